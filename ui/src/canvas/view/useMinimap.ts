// The minimap: every note as a small rectangle over the content's box, and the part the viewport
// shows. Marks follow the notes and the selection only; panning moves the viewport rectangle alone,
// so a pan frame never walks the notes.

import { computed, toRaw, toValue, type MaybeRefOrGetter } from 'vue'
import type { Node } from '../../bridge/contracts'

export const MINIMAP_SIZE = 150
export const MINIMAP_PADDING = 10

/** Shown when there is nothing to frame. */
const EMPTY_BOUNDS = { minX: 0, minY: 0, maxX: 1000, maxY: 800 } as const
/** Canvas units around the content, so that edge cards are not drawn against the border. */
const BOUNDS_MARGIN = 100
const CARD_WIDTH = 200
const CARD_HEIGHT = 120
const MIN_MARK_WIDTH = 3
const MIN_MARK_HEIGHT = 2
const FALLBACK_VIEWPORT = { x: 0, y: 0, width: 50, height: 40 } as const

export type MinimapNode = Pick<Node, 'id'> &
  Partial<{
    canvas_x: number | null
    canvas_y: number | null
    width: number | null
    height: number | null
    color_theme: string | null
  }>

export interface MinimapBounds {
  minX: number
  minY: number
  maxX: number
  maxY: number
  width: number
  height: number
}

export interface MinimapMark {
  id: string
  x: number
  y: number
  width: number
  height: number
  fill: string
  opacity: number
}

export interface MinimapRect {
  x: number
  y: number
  width: number
  height: number
}

export interface MinimapOptions {
  nodes: MaybeRefOrGetter<readonly MinimapNode[]>
  selectedNodeIds: MaybeRefOrGetter<readonly string[]>
  scale: MaybeRefOrGetter<number>
  offsetX: MaybeRefOrGetter<number>
  offsetY: MaybeRefOrGetter<number>
  getViewportSize: () => { width: number; height: number } | null
  /**
   * Raised whenever a note moves or is resized in place. Given, places and sizes are read without
   * tracking them (five dependencies per note, for thousands of notes, outweigh the marks
   * themselves) and are read again when it changes; colours stay tracked.
   */
  layoutVersion?: MaybeRefOrGetter<number>
}

const coordinate = (value: number | null | undefined): number => value ?? 0
const size = (value: number | null | undefined, fallback: number): number =>
  typeof value === 'number' && value > 0 ? value : fallback
const orElse = (value: number, fallback: number): number => (Number.isFinite(value) ? value : fallback)

export function useMinimap(options: MinimapOptions) {
  const inner = MINIMAP_SIZE - 2 * MINIMAP_PADDING
  const versioned = options.layoutVersion !== undefined
  /** The list, and the version that says when its notes' places changed. */
  const placed = (): readonly MinimapNode[] => {
    if (versioned) void toValue(options.layoutVersion)
    return toValue(options.nodes)
  }
  const geometryOf = versioned ? <T extends MinimapNode>(node: T): T => toRaw(node) : <T>(node: T): T => node

  const bounds = computed<MinimapBounds>(() => {
    let minX = Infinity
    let minY = Infinity
    let maxX = -Infinity
    let maxY = -Infinity
    for (const tracked of placed()) {
      const node = geometryOf(tracked)
      const x = coordinate(node.canvas_x)
      const y = coordinate(node.canvas_y)
      if (!Number.isFinite(x) || !Number.isFinite(y)) continue
      minX = Math.min(minX, x)
      minY = Math.min(minY, y)
      maxX = Math.max(maxX, x + size(node.width, CARD_WIDTH))
      maxY = Math.max(maxY, y + size(node.height, CARD_HEIGHT))
    }
    const box =
      minX === Infinity
        ? EMPTY_BOUNDS
        : { minX: minX - BOUNDS_MARGIN, minY: minY - BOUNDS_MARGIN, maxX: maxX + BOUNDS_MARGIN, maxY: maxY + BOUNDS_MARGIN }
    return { ...box, width: box.maxX - box.minX, height: box.maxY - box.minY }
  })

  const minimapScale = computed(() => Math.min(inner / bounds.value.width, inner / bounds.value.height))

  const nodeMarks = computed<MinimapMark[]>(() => {
    const { minX, minY } = bounds.value
    const s = minimapScale.value
    const selected = new Set(toValue(options.selectedNodeIds))
    return placed().map((tracked) => {
      const node = geometryOf(tracked)
      return {
        id: node.id,
        x: orElse((coordinate(node.canvas_x) - minX) * s + MINIMAP_PADDING, 0),
        y: orElse((coordinate(node.canvas_y) - minY) * s + MINIMAP_PADDING, 0),
        width: orElse(Math.max(size(node.width, CARD_WIDTH) * s, MIN_MARK_WIDTH), MIN_MARK_WIDTH),
        height: orElse(Math.max(size(node.height, CARD_HEIGHT) * s, MIN_MARK_HEIGHT), MIN_MARK_HEIGHT),
        fill: tracked.color_theme || 'var(--text-muted)',
        opacity: selected.has(node.id) ? 1 : 0.6,
      }
    })
  })

  const viewport = computed<MinimapRect>(() => {
    const view = options.getViewportSize()
    const scale = toValue(options.scale)
    const s = minimapScale.value
    if (!view || !view.width || !view.height || !scale || !Number.isFinite(s)) return { ...FALLBACK_VIEWPORT }
    const { minX, minY } = bounds.value
    const left = -toValue(options.offsetX) / scale
    const top = -toValue(options.offsetY) / scale
    return {
      x: orElse((left - minX) * s + MINIMAP_PADDING, FALLBACK_VIEWPORT.x),
      y: orElse((top - minY) * s + MINIMAP_PADDING, FALLBACK_VIEWPORT.y),
      width: orElse((view.width / scale) * s, FALLBACK_VIEWPORT.width),
      height: orElse((view.height / scale) * s, FALLBACK_VIEWPORT.height),
    }
  })

  /** The offsets that centre the canvas point under minimap pixel (x, y), or null without a viewport. */
  function handleClick(x: number, y: number): { offsetX: number; offsetY: number } | null {
    const view = options.getViewportSize()
    const s = minimapScale.value
    if (!view || !Number.isFinite(s) || s <= 0) return null
    const scale = toValue(options.scale)
    const canvasX = (x - MINIMAP_PADDING) / s + bounds.value.minX
    const canvasY = (y - MINIMAP_PADDING) / s + bounds.value.minY
    return { offsetX: view.width / 2 - canvasX * scale, offsetY: view.height / 2 - canvasY * scale }
  }

  return { MINIMAP_SIZE, MINIMAP_PADDING, bounds, minimapScale, viewport, nodeMarks, handleClick }
}
