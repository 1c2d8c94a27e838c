// One drawable line per edge of the canvas: its ports, its path in the workspace's edge style and
// its label anchor. Routing is the canvas's heaviest work, so the lines and the routes are each
// kept until something they were made from changes; neither is kept while a card is dragged, so a
// drag re-routes on every move and the drop routes afresh.

import { computed, toRaw, watch, type Ref } from 'vue'
import type { Edge, Node } from '../../bridge/contracts'
import {
  assignPorts,
  bezierPoint,
  chooseSide,
  formatNumber,
  portOffset,
  portPosition,
  routeEdges,
  standoffPoint,
  withSpatialIndex,
  type CardRect,
  type EdgeStyle,
  type Point,
  type Route,
  type RouteInfo,
} from './edgeRouter'

export interface EdgeLine {
  id: string
  source_node_id: string
  target_node_id: string
  x1: number
  y1: number
  x2: number
  y2: number
  labelX: number
  labelY: number
  path: string
  style: EdgeStyle
  link_type: string
  color: string | null
  label: string | null
  storyline_id: string | null
  isBidirectional: boolean
  isShortEdge: boolean
}

export interface EdgeLinesOptions {
  store: {
    readonly nodeLayoutVersion: number
    readonly edges: readonly Edge[]
    readonly filteredEdges: readonly Edge[]
  }
  displayNodes: Readonly<Ref<readonly Node[]>>
  neighborhoodMode: Readonly<Ref<boolean>>
  focusNodeId: Readonly<Ref<string | null>>
  isMassiveGraph: Readonly<Ref<boolean>>
  isHugeGraph: Readonly<Ref<boolean>>
  isLODMode: Readonly<Ref<boolean>>
  globalEdgeStyle: Readonly<Ref<EdgeStyle>>
  getNodeHeight: (node: Node, useCollapsed?: boolean) => number
  isDragging: Readonly<Ref<boolean>>
  isMoving: Readonly<Ref<boolean>>
}

/** Ports closer than this get no arrowhead: it would cover the whole line. */
const SHORT_EDGE = 50
/** Labels sit this far beside their line rather than on it. */
const LABEL_OFFSET = 12
/** Drawing order: midpoints further apart than this on y are ordered by y, else by x. */
const ROW_TOLERANCE = 50
const END_GAP = 5

const pairText = (p: Point) => `${formatNumber(p.x)},${formatNumber(p.y)}`
const distance = (a: Point, b: Point) => Math.hypot(b.x - a.x, b.y - a.y)

/** The card rectangle edges meet: tag nodes are pills, others their width and anchoring height. */
export function edgeCardRect(node: Node, getNodeHeight: (node: Node, useCollapsed?: boolean) => number): CardRect {
  const id = toRaw(node).id
  if (node.node_type === 'tag') {
    return { id, canvas_x: node.canvas_x, canvas_y: node.canvas_y, width: Math.min(8 * (node.title ?? '').length + 20, 120), height: 24 }
  }
  return { id, canvas_x: node.canvas_x, canvas_y: node.canvas_y, width: node.width || 200, height: getNodeHeight(node, false) }
}

/** The point halfway along a polyline; a zero-length segment gives its start. */
export function polylineMidpoint(points: readonly Point[]): Point {
  if (points.length === 0) return { x: 0, y: 0 }
  if (points.length === 1) return { ...points[0]! }
  let total = 0
  for (let i = 1; i < points.length; i++) total += distance(points[i - 1]!, points[i]!)
  const half = total / 2
  let walked = 0
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1]!
    const b = points[i]!
    const len = distance(a, b)
    if (walked + len >= half) {
      if (len === 0) return { ...a }
      const t = (half - walked) / len
      return { x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t }
    }
    walked += len
  }
  return { ...points[points.length - 1]! }
}

/** Where a line's label goes: the middle of its curve or polyline, moved beside it. */
export function labelAnchor(style: EdgeStyle, points: readonly Point[], sp: Point, tp: Point): Point {
  let mid: Point
  if (style === 'curved' && points.length === 4) mid = bezierPoint(points[0]!, points[1]!, points[2]!, points[3]!, 0.5)
  else if (style === 'hyperbolic' && points.length === 6) mid = bezierPoint(points[1]!, points[2]!, points[3]!, points[4]!, 0.5)
  else mid = polylineMidpoint(points)
  const dx = tp.x - sp.x
  const dy = tp.y - sp.y
  const len = Math.hypot(dx, dy) || 1
  return { x: mid.x + (-dy / len) * LABEL_OFFSET, y: mid.y + (dx / len) * LABEL_OFFSET }
}

/** The edges drawn once: storyline edges all, others once per ends and link type. */
export function dedupeEdges(edges: readonly Edge[]): Edge[] {
  const seen = new Set<string>()
  const out: Edge[] = []
  for (const e of edges) {
    if (e.storyline_id) {
      out.push(e)
      continue
    }
    const ends = e.directed === false ? [e.source_node_id, e.target_node_id].sort() : [e.source_node_id, e.target_node_id]
    const key = JSON.stringify([ends[0], ends[1], e.link_type ?? ''])
    if (seen.has(key)) continue
    seen.add(key)
    out.push(e)
  }
  return out
}

/** Ids of the edges that have a reverse twin of the same link type: neither gets an arrowhead. */
export function mutualEdgeIds(edges: readonly Edge[]): Set<string> {
  const key = (s: string, t: string, type: string) => JSON.stringify([s, t, type])
  const firstOf = new Map<string, string[]>()
  const mutualKeys = new Set<string>()
  for (const e of edges) {
    const type = e.link_type ?? ''
    if (firstOf.has(key(e.target_node_id, e.source_node_id, type))) {
      mutualKeys.add(key(e.source_node_id, e.target_node_id, type))
      mutualKeys.add(key(e.target_node_id, e.source_node_id, type))
    }
    const k = key(e.source_node_id, e.target_node_id, type)
    const list = firstOf.get(k)
    if (list) list.push(e.id)
    else firstOf.set(k, [e.id])
  }
  const ids = new Set<string>()
  for (const k of mutualKeys) for (const id of firstOf.get(k) ?? []) ids.add(id)
  return ids
}

// What a cache was made from, as one comparable text.
const edgeListKey = (edges: readonly Edge[]) => edges.map((e) => `${e.id}\u0000${e.source_node_id}\u0000${e.target_node_id}`).join('\u0001')
// The edge fields a line copies or draws by: a relabelled or recoloured edge must not keep its old
// line from the cache.
const edgeLookKey = (edges: readonly Edge[]) =>
  edges.map((e) => JSON.stringify([e.link_type, e.color, e.label, e.storyline_id, e.directed])).join('\u0001')

function centreLines(edges: readonly Edge[], byId: ReadonlyMap<string, Node>): EdgeLine[] {
  const out: EdgeLine[] = []
  for (const e of edges) {
    const s = byId.get(e.source_node_id)
    const t = byId.get(e.target_node_id)
    if (!s || !t) continue
    const a = { x: s.canvas_x + (s.width || 200) / 2, y: s.canvas_y + (s.height || 120) / 2 }
    const b = { x: t.canvas_x + (t.width || 200) / 2, y: t.canvas_y + (t.height || 120) / 2 }
    out.push({
      id: e.id,
      source_node_id: e.source_node_id,
      target_node_id: e.target_node_id,
      x1: a.x,
      y1: a.y,
      x2: b.x,
      y2: b.y,
      labelX: (a.x + b.x) / 2,
      labelY: (a.y + b.y) / 2,
      path: `M${pairText(a)} L${pairText(b)}`,
      style: 'straight',
      link_type: e.link_type,
      color: e.color,
      label: e.label,
      storyline_id: e.storyline_id,
      isBidirectional: e.directed === false,
      isShortEdge: distance(a, b) < SHORT_EDGE,
    })
  }
  return out
}

export function useEdgeLines(o: EdgeLinesOptions) {
  let lineCache: { key: string; lines: EdgeLine[] } | null = null
  let routeCache: { key: string; routes: Map<string, Route> } | null = null

  // The drop routes afresh: the drag's routes were never kept, and neither was anything made
  // before the drag started.
  watch(o.isDragging, (dragging, was) => {
    if (was && !dragging) {
      lineCache = null
      routeCache = null
    }
  })

  const edgeLines = computed<EdgeLine[]>(() => {
    const layoutVersion = o.store.nodeLayoutVersion
    void o.store.edges.length
    const seen = new Set<string>()
    let edges = o.store.filteredEdges.filter((e) => !seen.has(e.id) && seen.add(e.id) !== undefined)
    const focus = o.focusNodeId.value
    if (o.neighborhoodMode.value && focus !== null) {
      edges = edges.filter((e) => e.source_node_id === focus || e.target_node_id === focus)
    }
    const nodes = o.displayNodes.value
    // Ids never change: read untracked, they cost no dependency per note.
    const byId = new Map<string, Node>()
    for (const n of nodes) byId.set(toRaw(n).id, n)

    if (o.isLODMode.value || o.isMassiveGraph.value) return centreLines(edges, byId)

    const style: EdgeStyle = o.isMoving.value ? 'direct' : o.globalEdgeStyle.value
    const huge = o.isHugeGraph.value
    const dragging = o.isDragging.value
    let positionSum = 0
    for (const n of nodes) positionSum += n.canvas_x + 31 * n.canvas_y

    const listKey = edgeListKey(edges)
    const lineKey = JSON.stringify([listKey, edgeLookKey(edges), style, huge, layoutVersion, positionSum, nodes.length])
    if (!dragging && lineCache?.key === lineKey) return lineCache.lines

    const rects = new Map<string, CardRect>()
    for (const n of nodes) {
      const rect = edgeCardRect(n, o.getNodeHeight)
      rects.set(rect.id, rect)
    }
    const drawn = dedupeEdges(edges.filter((e) => rects.has(e.source_node_id) && rects.has(e.target_node_id)))
    const mutual = mutualEdgeIds(drawn)

    const infos: RouteInfo[] = drawn.map((edge) => {
      const source = rects.get(edge.source_node_id)!
      const target = rects.get(edge.target_node_id)!
      const sc = { x: source.canvas_x + source.width! / 2, y: source.canvas_y + source.height! / 2 }
      const tc = { x: target.canvas_x + target.width! / 2, y: target.canvas_y + target.height! / 2 }
      return { edge, source, target, sourceSide: chooseSide(source, tc.x, tc.y), targetSide: chooseSide(target, sc.x, sc.y) }
    })
    const { sourceAssignments, targetAssignments } = assignPorts(infos)

    let routes: Map<string, Route> | null = null
    if (!huge) {
      const routeKey = JSON.stringify([edgeListKey(drawn), style, layoutVersion, positionSum])
      if (!dragging && routeCache?.key === routeKey) {
        routes = routeCache.routes
      } else {
        const cards = [...rects.values()]
        // The shared index is installed and removed within this one call, whatever happens.
        routes = withSpatialIndex(cards, () => routeEdges(drawn, cards, rects, style))
        routeCache = dragging ? null : { key: routeKey, routes }
      }
    }

    const mid = (info: RouteInfo) => ({
      x: (info.source.canvas_x + info.target.canvas_x) / 2,
      y: (info.source.canvas_y + info.target.canvas_y) / 2,
    })
    const ordered = infos
      .map((info) => ({ info, m: mid(info) }))
      .sort((a, b) => (Math.abs(a.m.y - b.m.y) > ROW_TOLERANCE ? a.m.y - b.m.y : a.m.x - b.m.x))

    const lines: EdgeLine[] = []
    for (const { info } of ordered) {
      const e = info.edge as Edge
      const sa = sourceAssignments.get(e.id)
      const ta = targetAssignments.get(e.id)
      const sp = portPosition(info.source, info.sourceSide, sa ? portOffset(sa.index, sa.total) : 0)
      const tp = portPosition(info.target, info.targetSide, ta ? portOffset(ta.index, ta.total) : 0)
      const arrow = e.directed !== false && !mutual.has(e.id)
      let path: string
      let points: Point[]
      // The router gets exactly these edges and cards; a card it could not place (a position that
      // is not a number) leaves its edge a straight line between the ports.
      const route = routes?.get(e.id)
      if (route) {
        points = route.path
        path = route.svgPath
      } else {
        const end = arrow ? standoffPoint(tp, info.targetSide, END_GAP) : tp
        points = [sp, end]
        path = `M${pairText(sp)} L${pairText(end)}`
      }
      const anchor = labelAnchor(style, points, sp, tp)
      lines.push({
        id: e.id,
        source_node_id: e.source_node_id,
        target_node_id: e.target_node_id,
        x1: sp.x,
        y1: sp.y,
        x2: tp.x,
        y2: tp.y,
        labelX: anchor.x,
        labelY: anchor.y,
        path,
        style,
        link_type: e.link_type,
        color: e.color,
        label: e.label,
        storyline_id: e.storyline_id,
        isBidirectional: !arrow,
        isShortEdge: distance(sp, tp) < SHORT_EDGE,
      })
    }
    lineCache = dragging ? null : { key: lineKey, lines }
    return lines
  })

  return { edgeLines }
}
