// Which edge lines are shown and how each is emphasised: the user's hide switches, the limits that
// keep very large graphs drawable, the highlights around hovered and selected notes, and the
// arrowheads. Between evaluations it keeps only the last shown form of each line, handed out again
// while nothing about that line changed, so the edge layer patches only the lines that did.

import { computed, type Ref } from 'vue'
import type { Node } from '../../bridge/contracts'
import { useDisplayStore } from '../../stores/display'
import type { CanvasEdge } from '../view/canvasEdge'
import { formatNumber } from './edgeRouter'
import type { EdgeLine } from './useEdgeLines'
import type { EdgeColorInput } from './useEdgeStyles'

export interface VisibleEdgeLine extends EdgeLine {
  linePath: string
  isHighlighted: boolean
  isSelected: boolean
  isNeighborEdge: boolean
  opacity: number
  color: string
  edgeHighlightColor: string
  renderStrokeWidth: number
  glowStrokeWidth: number
  arrowMarkerId: string
}

export interface HiddenEdgesReport {
  count: number
  threshold: number
  reason: 'limit' | 'hover'
}

export interface ArrowMarker {
  id: string
  color: string
}

export interface VisibleEdgesOptions {
  edgeLines: Readonly<Ref<readonly EdgeLine[]>>
  totalEdgeCount: Readonly<Ref<number>>
  visibleNodeIds: Readonly<Ref<ReadonlySet<string>>>
  hoveredNodeId: Readonly<Ref<string | null>>
  highlightedEdgeIds: Readonly<Ref<ReadonlySet<string>>>
  selectedNodeIds: Readonly<Ref<readonly string[]>>
  selectedEdge: Readonly<Ref<string | null>>
  highlightAllEdges: Readonly<Ref<boolean>>
  edgeHideThreshold: Readonly<Ref<number>>
  hideWikilinkEdges: Readonly<Ref<boolean>>
  hideStorylineEdges: Readonly<Ref<boolean>>
  edgeStrokeWidth: Readonly<Ref<number>>
  highlightColor: Readonly<Ref<string>>
  selectedColor: Readonly<Ref<string>>
  getEdgeColor: (edge: EdgeColorInput) => string
  getEdgeHighlightColor: (nodeColor: string | null | undefined) => string
  getNode: (id: string) => Node | undefined
  /** The display store's hover threshold unless given. */
  edgeHoverThreshold?: Readonly<Ref<number>>
}

/** Above this many candidates only lines with an end in the viewport are drawn. */
const VIEWPORT_ONLY_ABOVE = 500

/** The arrowhead's size in canvas units for a line width. */
export function arrowMarkerSize(edgeStrokeWidth: number): number {
  return Math.max(20, 4 * 1.3 * edgeStrokeWidth)
}

/** How far a line with an arrowhead stops short of its end, so the tip and not the line reaches it. */
export function arrowShortening(edgeStrokeWidth: number): number {
  return 0.9 * arrowMarkerSize(edgeStrokeWidth) - 5
}

export function arrowMarkerId(color: string): string {
  return `arrow-${color.replace(/[^A-Za-z0-9]/g, '')}`
}

const NUM = '(-?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)'
const TAIL = new RegExp(`${NUM}[\\s,]+${NUM}[\\s,]*(?:[A-Za-z][\\s,]*)?${NUM}[\\s,]+${NUM}\\s*$`, 'd')

/**
 * Moves the path's last point back towards the one before it by `d`, never closer than 0.01; a
 * path whose last two points cannot be read, or whose last leg is shorter than 0.01, is unchanged.
 */
export function shortenPathEnd(path: string, d: number): string {
  if (!(d > 0)) return path
  const m = TAIL.exec(path)
  if (!m) return path
  const [px, py, lx, ly] = [m[1], m[2], m[3], m[4]].map(Number) as [number, number, number, number]
  const vx = lx - px
  const vy = ly - py
  const len = Math.hypot(vx, vy)
  if (!(len > 0.01)) return path
  const keep = Math.max(len - d, 0.01) / len
  const x = px + vx * keep
  const y = py + vy * keep
  const start = m.indices![3]![0]
  return `${path.slice(0, start)}${formatNumber(x)},${formatNumber(y)}`
}

/** One marker per distinct colour among the highlight colour and the lines' own and highlight colours. */
export function arrowMarkers(lines: readonly VisibleEdgeLine[], highlightColor: string): ArrowMarker[] {
  const seen = new Map<string, ArrowMarker>()
  const add = (color: string) => {
    if (!seen.has(color)) seen.set(color, { id: arrowMarkerId(color), color })
  }
  add(highlightColor)
  for (const line of lines) {
    add(line.color)
    add(line.edgeHighlightColor)
  }
  return [...seen.values()]
}

/** What a shown line is made of: the same line with the same inputs is shown the same way. */
interface ShownFrom {
  line: EdgeLine
  isHighlighted: boolean
  isSelected: boolean
  isNeighborEdge: boolean
  color: string
  edgeHighlightColor: string
  width: number
  shown: VisibleEdgeLine
}

export function useVisibleEdges(o: VisibleEdgesOptions) {
  const display = o.edgeHoverThreshold ? null : useDisplayStore()
  const hoverThreshold = o.edgeHoverThreshold ?? computed(() => display!.edgeHoverThreshold)

  const candidates = computed(() => {
    let lines = o.edgeLines.value.filter(
      (l) => !(o.hideWikilinkEdges.value && l.link_type === 'wikilink') && !(o.hideStorylineEdges.value && l.storyline_id),
    )
    const inView = o.visibleNodeIds.value
    if (lines.length > VIEWPORT_ONLY_ABOVE && inView.size > 0) {
      lines = lines.filter((l) => inView.has(l.source_node_id) || inView.has(l.target_node_id))
    }
    return lines
  })

  const overLimit = computed(() => o.edgeHideThreshold.value > 0 && o.totalEdgeCount.value > o.edgeHideThreshold.value)

  const activeIds = computed(() => {
    const ids = new Set<string>(o.selectedNodeIds.value)
    if (o.hoveredNodeId.value !== null) ids.add(o.hoveredNodeId.value)
    return ids
  })

  let shownBefore = new Map<string, ShownFrom>()

  const visibleEdgeLines = computed<VisibleEdgeLine[]>(() => {
    if (overLimit.value) return []
    const active = activeIds.value
    const neighbours = new Set<string>()
    for (const l of candidates.value) {
      if (active.has(l.source_node_id)) neighbours.add(l.target_node_id)
      if (active.has(l.target_node_id)) neighbours.add(l.source_node_id)
    }
    const touches = (l: EdgeLine, set: ReadonlySet<string>) => set.has(l.source_node_id) || set.has(l.target_node_id)
    let lines = candidates.value
    if (lines.length > hoverThreshold.value) {
      if (active.size === 0) return []
      lines = lines.filter((l) => touches(l, active) || touches(l, neighbours))
    }

    const selected = new Set(o.selectedNodeIds.value)
    const hovered = o.hoveredNodeId.value
    const hoverColor = hovered !== null ? o.getEdgeHighlightColor(o.getNode(hovered)?.color_theme) : null
    const width = o.edgeStrokeWidth.value
    const shortening = arrowShortening(width)
    const all = o.highlightAllEdges.value
    const highlighted = o.highlightedEdgeIds.value
    const selectedEdge = o.selectedEdge.value
    const before = shownBefore
    const now = new Map<string, ShownFrom>()
    shownBefore = now
    return lines.map((l) => {
      const isHighlighted = all || highlighted.has(l.id)
      const isSelected = selectedEdge === l.id
      const isNeighborEdge = !touches(l, active) && touches(l, neighbours)
      const color = o.getEdgeColor({ link_type: l.link_type ?? '', color: l.color })
      let edgeHighlightColor = color
      if (isHighlighted && !all) {
        if (touches(l, selected)) edgeHighlightColor = o.selectedColor.value
        else if (hoverColor !== null) edgeHighlightColor = hoverColor
        else edgeHighlightColor = o.highlightColor.value
      }
      const kept = before.get(l.id)
      if (
        kept !== undefined && kept.line === l && kept.isHighlighted === isHighlighted && kept.isSelected === isSelected &&
        kept.isNeighborEdge === isNeighborEdge && kept.color === color && kept.edgeHighlightColor === edgeHighlightColor &&
        kept.width === width
      ) {
        now.set(l.id, kept)
        return kept.shown
      }
      const renderStrokeWidth = isSelected || isHighlighted ? width * 1.3 : width
      // The shortened end is read back from the route: the same route keeps its shortened form.
      const linePath = l.isBidirectional || l.isShortEdge
        ? l.path
        : kept !== undefined && kept.line.path === l.path && kept.width === width
          ? kept.shown.linePath
          : shortenPathEnd(l.path, shortening)
      const shown: VisibleEdgeLine = {
        ...l,
        linePath,
        isHighlighted,
        isSelected,
        isNeighborEdge,
        opacity: isHighlighted ? 1 : isNeighborEdge ? 0.2 : 0.3,
        color,
        edgeHighlightColor,
        renderStrokeWidth,
        glowStrokeWidth: 4 * renderStrokeWidth,
        arrowMarkerId: arrowMarkerId(isHighlighted ? edgeHighlightColor : color),
      }
      now.set(l.id, { line: l, isHighlighted, isSelected, isNeighborEdge, color, edgeHighlightColor, width, shown })
      return shown
    })
  })

  const hiddenEdges = computed<HiddenEdgesReport | null>(() => {
    if (overLimit.value) return { count: o.totalEdgeCount.value, threshold: o.edgeHideThreshold.value, reason: 'limit' }
    const count = candidates.value.length
    if (count > hoverThreshold.value && activeIds.value.size === 0) {
      return { count, threshold: hoverThreshold.value, reason: 'hover' }
    }
    return null
  })

  const canvasEdges = computed<CanvasEdge[]>(() =>
    o.edgeLines.value.map((l) => ({
      id: l.id,
      source: l.source_node_id,
      target: l.target_node_id,
      x1: l.x1,
      y1: l.y1,
      x2: l.x2,
      y2: l.y2,
      color: o.getEdgeColor({ link_type: l.link_type ?? '', color: l.color }),
    })),
  )

  return { visibleEdgeLines, hiddenEdges, canvasEdges }
}
