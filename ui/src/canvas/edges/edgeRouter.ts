// The edge router: turns the edges the canvas draws into paths between their cards in one of six
// styles. Each end leaves the side of its card that faces the other card, ends sharing a side are
// spread over ports, and orthogonal and diagonal routes keep clear of other cards and of each
// other. Pure and synchronous: no Vue, no DOM, no stores, so Node runs it as it is.
import {
  EdgeGridTracker, NodeSpatialGrid, cardHeight, cardWidth, type CardRect, type CellWindow,
} from './routingGrids'

export { DEFAULT_NODE_SIZE, EdgeGridTracker, NodeSpatialGrid, type CardRect } from './routingGrids'

export type EdgeStyle = 'orthogonal' | 'diagonal' | 'curved' | 'hyperbolic' | 'straight' | 'direct'
export type Side = 'right' | 'left' | 'bottom' | 'top'

export interface Point {
  x: number
  y: number
}

export interface EdgeRef {
  readonly id: string
  readonly source_node_id: string
  readonly target_node_id: string
}

export interface RouteInfo {
  edge: EdgeRef
  source: CardRect
  target: CardRect
  sourceSide: Side
  targetSide: Side
}

export interface PortAssignment {
  edgeId: string
  node: CardRect
  side: Side
  index: number
  total: number
}

export interface PortAssignments {
  sourceAssignments: Map<string, PortAssignment>
  targetAssignments: Map<string, PortAssignment>
}

export interface RouteRequest {
  startPort: Point
  startStandoff: Point
  endPort: Point
  endStandoff: Point
  sourceSide: Side
  targetSide: Side
  nodes: readonly CardRect[]
  excludeIds: ReadonlySet<string>
  gridTracker: EdgeGridTracker
}

export interface Route {
  id: string
  /** Corner points; a curve lists its control points in order. */
  path: Point[]
  svgPath: string
}

const portSpacing = 25
const portCornerMargin = 8
const standoffDistance = 80
const clearance = 40
const trackerCellSize = 12
/** Standoffs this close on an axis count as aligned; also the final extension of every route. */
const alignTolerance = 5
const endExtension = 5
const minDiagonalLeg = 10
/** Orthogonal: standoffs this close across the exit axis take the aligned route; routing order. */
const nearTolerance = 30
const diagonalRun = 40
const nearMargin = 50
const channelTries = 15
const diagonalShifts = 30

const outward: Record<Side, Point> = {
  right: { x: 1, y: 0 }, left: { x: -1, y: 0 }, bottom: { x: 0, y: 1 }, top: { x: 0, y: -1 },
}

const isHorizontal = (side: Side) => side === 'left' || side === 'right'
const sign = (v: number) => (v >= 0 ? 1 : -1)
const centre = (c: CardRect): Point => ({
  x: c.canvas_x + cardWidth(c) / 2, y: c.canvas_y + cardHeight(c) / 2,
})

// ---- the active spatial index ----

let activeIndex: NodeSpatialGrid | null = null

export function setActiveSpatialIndex(index: NodeSpatialGrid | null): void {
  activeIndex = index
}

export function clearActiveSpatialIndex(): void {
  activeIndex = null
}

export function getActiveSpatialIndex(): NodeSpatialGrid | null {
  return activeIndex
}

/**
 * Builds an index of `cards`, installs it for the duration of `run` and always removes it again,
 * so a throwing run cannot leave a stale index behind for the next one.
 */
export function withSpatialIndex<T>(cards: readonly CardRect[], run: () => T): T {
  const index = new NodeSpatialGrid()
  index.build(cards)
  const previous = activeIndex
  activeIndex = index
  try {
    return run()
  } finally {
    activeIndex = previous
  }
}

// ---- sides, ports and standoffs ----

/** The side of the card that faces the point; equal ratios take a vertical side, the centre "top". */
export function chooseSide(card: CardRect, x: number, y: number): Side {
  const c = centre(card)
  const dx = x - c.x
  const dy = y - c.y
  const rx = Math.abs(dx) / cardWidth(card)
  const ry = Math.abs(dy) / cardHeight(card)
  if (rx > ry) return dx > 0 ? 'right' : 'left'
  return dy > 0 ? 'bottom' : 'top'
}

function sideAngle(side: Side, dx: number, dy: number): number {
  switch (side) {
    case 'right': return Math.atan2(dy, dx)
    case 'left': return Math.atan2(dy, -dx)
    case 'bottom': return Math.atan2(dx, dy)
    case 'top': return Math.atan2(dx, -dy)
  }
}

const sideSlot: Record<Side, number> = { right: 0, left: 1, bottom: 2, top: 3 }

interface PortEnd { edgeId: string; node: CardRect; side: Side; angle: number; isSource: boolean }

/** Spreads the ends sharing a side of a card in the order of the directions to their other cards. */
export function assignPorts(infos: readonly RouteInfo[]): PortAssignments {
  // Groups by card id and side, handled in the order they first appear.
  const byCard = new Map<string, (PortEnd[] | undefined)[]>()
  const groups: PortEnd[][] = []
  const add = (edgeId: string, node: CardRect, side: Side, other: CardRect, isSource: boolean) => {
    let sides = byCard.get(node.id)
    if (!sides) byCard.set(node.id, (sides = [undefined, undefined, undefined, undefined]))
    let group = sides[sideSlot[side]]
    if (!group) {
      group = sides[sideSlot[side]] = []
      groups.push(group)
    }
    // Angles are measured from the centre of the group's first card.
    const c = centre(group.length > 0 ? group[0]!.node : node), o = centre(other)
    group.push({ edgeId, node, side, angle: sideAngle(side, o.x - c.x, o.y - c.y), isSource })
  }
  for (const info of infos) {
    add(info.edge.id, info.source, info.sourceSide, info.target, true)
    add(info.edge.id, info.target, info.targetSide, info.source, false)
  }
  const sourceAssignments = new Map<string, PortAssignment>()
  const targetAssignments = new Map<string, PortAssignment>()
  for (const group of groups) {
    group.sort((a, b) => a.angle - b.angle) // stable: equal angles keep the walking order
    const total = group.length
    for (let index = 0; index < total; index++) {
      const end = group[index]!
      const assignment = { edgeId: end.edgeId, node: end.node, side: end.side, index, total }
      ;(end.isSource ? sourceAssignments : targetAssignments).set(end.edgeId, assignment)
    }
  }
  return { sourceAssignments, targetAssignments }
}

export function portOffset(index: number, total: number): number {
  return total <= 1 ? 0 : (index - (total - 1) / 2) * portSpacing
}

export function portPosition(card: CardRect, side: Side, offset: number): Point {
  const w = cardWidth(card)
  const h = cardHeight(card)
  const cx = card.canvas_x + w / 2, cy = card.canvas_y + h / 2
  // A side shorter than its two corner margins keeps every port at its middle.
  const limit = Math.max(0, (isHorizontal(side) ? h : w) / 2 - portCornerMargin)
  const o = Math.max(-limit, Math.min(limit, offset))
  switch (side) {
    case 'right': return { x: card.canvas_x + w, y: cy + o }
    case 'left': return { x: card.canvas_x, y: cy + o }
    case 'bottom': return { x: cx + o, y: card.canvas_y + h }
    case 'top': return { x: cx + o, y: card.canvas_y }
  }
}

export function standoffPoint(point: Point, side: Side, distance: number): Point {
  const d = outward[side]
  return { x: point.x + d.x * distance, y: point.y + d.y * distance }
}

// ---- obstacles ----

interface Box { minX: number; minY: number; maxX: number; maxY: number }

function cardBox(c: CardRect, grow: number): Box {
  return {
    minX: c.canvas_x - grow, minY: c.canvas_y - grow,
    maxX: c.canvas_x + cardWidth(c) + grow, maxY: c.canvas_y + cardHeight(c) + grow,
  }
}

function pointsBox(points: readonly Point[], grow = 0): Box {
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity
  for (const p of points) {
    if (p.x < minX) minX = p.x
    if (p.y < minY) minY = p.y
    if (p.x > maxX) maxX = p.x
    if (p.y > maxY) maxY = p.y
  }
  return { minX: minX - grow, minY: minY - grow, maxX: maxX + grow, maxY: maxY + grow }
}

function cardsBox(cards: readonly CardRect[], grow: number): Box {
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity
  for (const c of cards) {
    const b = cardBox(c, 0)
    if (b.minX < minX) minX = b.minX
    if (b.minY < minY) minY = b.minY
    if (b.maxX > maxX) maxX = b.maxX
    if (b.maxY > maxY) maxY = b.maxY
  }
  return { minX: minX - grow, minY: minY - grow, maxX: maxX + grow, maxY: maxY + grow }
}

const boxesTouch = (a: Box, b: Box) =>
  a.minX <= b.maxX && a.maxX >= b.minX && a.minY <= b.maxY && a.maxY >= b.minY

/** True when the segment meets the card's rectangle grown by the clearance. */
export function segmentMeetsCard(p: Point, q: Point, card: CardRect): boolean {
  // Called for every candidate card of every query: plain numbers, nothing allocated.
  const gx0 = card.canvas_x - clearance, gy0 = card.canvas_y - clearance
  const gx1 = card.canvas_x + cardWidth(card) + clearance, gy1 = card.canvas_y + cardHeight(card) + clearance
  const px = p.x, py = p.y, qx = q.x, qy = q.y
  if (!(Math.min(px, qx) <= gx1 && Math.max(px, qx) >= gx0 && Math.min(py, qy) <= gy1 && Math.max(py, qy) >= gy0)) return false
  const dx = qx - px
  const dy = qy - py
  if (Math.abs(dx) < 1 || Math.abs(dy) < 1) return true
  const c1 = dx * (gy0 - py) - dy * (gx0 - px)
  const c2 = dx * (gy0 - py) - dy * (gx1 - px)
  const c3 = dx * (gy1 - py) - dy * (gx0 - px)
  const c4 = dx * (gy1 - py) - dy * (gx1 - px)
  return !((c1 > 0 && c2 > 0 && c3 > 0 && c4 > 0) || (c1 < 0 && c2 < 0 && c3 < 0 && c4 < 0))
}

// The segment the index's card test looks at: one shared test function instead of a closure
// per query (queries never nest).
let testFrom: Point = { x: 0, y: 0 }
let testTo: Point = { x: 0, y: 0 }
const meetsTestSegment = (c: CardRect) => segmentMeetsCard(testFrom, testTo, c)

function segmentObstacles(p: Point, q: Point, req: RouteRequest): CardRect[] {
  // Candidates overlap the segment's box grown by one more than the clearance: a card exactly at
  // the clearance touches, and the test without an index counts it.
  if (!activeIndex) return req.nodes.filter((c) => !req.excludeIds.has(c.id) && segmentMeetsCard(p, q, c))
  testFrom = p
  testTo = q
  return activeIndex.nearSegment(p.x, p.y, q.x, q.y, clearance + 1, req.excludeIds, meetsTestSegment)
}

// The same answer as segmentObstacles(...).length > 0, stopping at the first card met.
function hasObstacles(p: Point, q: Point, req: RouteRequest): boolean {
  if (!activeIndex) return req.nodes.some((c) => !req.excludeIds.has(c.id) && segmentMeetsCard(p, q, c))
  testFrom = p
  testTo = q
  return activeIndex.someNearSegment(p.x, p.y, q.x, q.y, clearance + 1, req.excludeIds, meetsTestSegment)
}

/** Whether a card in the region (through the index, grown by 1; else every card) passes `test`. */
function anyCardInRegion(region: Box, req: RouteRequest, test: (c: CardRect) => boolean): boolean {
  return activeIndex
    ? activeIndex.someInRegion(region.minX - 1, region.minY - 1, region.maxX + 1, region.maxY + 1, req.excludeIds, test)
    : req.nodes.some((c) => !req.excludeIds.has(c.id) && test(c))
}

function cardsNear(region: Box, req: RouteRequest, margin = nearMargin): CardRect[] {
  const minX = region.minX - margin, minY = region.minY - margin
  const maxX = region.maxX + margin, maxY = region.maxY + margin
  if (activeIndex) return activeIndex.queryRegion(minX, minY, maxX, maxY, req.excludeIds)
  return req.nodes.filter((c) => {
    if (req.excludeIds.has(c.id)) return false
    const b = cardBox(c, 0)
    return b.minX < maxX && b.maxX > minX && b.minY < maxY && b.maxY > minY
  })
}

function curveObstacles(p0: Point, p1: Point, p2: Point, p3: Point, req: RouteRequest): CardRect[] {
  const samples: Point[] = []
  for (let i = 0; i <= 10; i++) samples.push(bezierPoint(p0, p1, p2, p3, i / 10))
  const found = new Set<CardRect>()
  for (let i = 0; i < 10; i++) for (const c of segmentObstacles(samples[i]!, samples[i + 1]!, req)) found.add(c)
  return [...found]
}

export function bezierPoint(p0: Point, p1: Point, p2: Point, p3: Point, t: number): Point {
  const u = 1 - t
  const a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t
  return { x: a * p0.x + b * p1.x + c * p2.x + d * p3.x, y: a * p0.y + b * p1.y + c * p2.y + d * p3.y }
}

// ---- clean-up ----

/** Drops near-repeated points, flat turns and back-and-forth spikes; two points or fewer stay. */
export function simplifyPath(points: readonly Point[]): Point[] {
  if (points.length <= 2) return [...points]
  const distinct: Point[] = [points[0]!]
  for (let i = 1; i < points.length; i++) {
    const p = points[i]!
    const last = distinct[distinct.length - 1]!
    if (Math.abs(p.x - last.x) < 1 && Math.abs(p.y - last.y) < 1) continue
    distinct.push(p)
  }
  let list = dropMiddles(distinct, (a, b, c) =>
    Math.abs((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x)) < 1)
  let dropped = true
  while (list.length > 2 && dropped) {
    const next = dropMiddles(list, isSpike)
    dropped = next.length < list.length
    list = next
  }
  return list
}

function dropMiddles(list: readonly Point[], drop: (a: Point, b: Point, c: Point) => boolean): Point[] {
  if (list.length <= 2) return [...list]
  const kept: Point[] = [list[0]!]
  for (let i = 1; i < list.length - 1; i++) {
    if (!drop(kept[kept.length - 1]!, list[i]!, list[i + 1]!)) kept.push(list[i]!)
  }
  kept.push(list[list.length - 1]!)
  return kept
}

function isSpike(a: Point, b: Point, c: Point): boolean {
  const ax = b.x - a.x, ay = b.y - a.y, bx = c.x - b.x, by = c.y - b.y
  const opposite = (u: number, v: number) => (u > 5 && v < -5) || (u < -5 && v > 5)
  if (Math.abs(ay) < 1 && Math.abs(by) < 1) return opposite(ax, bx)
  if (Math.abs(ax) < 1 && Math.abs(bx) < 1) return opposite(ay, by)
  return false
}

/** True when a route doubles back on itself along one line. */
export function hasReversal(points: readonly Point[]): boolean {
  for (let i = 0; i + 2 < points.length; i++) {
    const a = points[i]!, b = points[i + 1]!, c = points[i + 2]!
    const ax = b.x - a.x, ay = b.y - a.y, bx = c.x - b.x, by = c.y - b.y
    if (Math.abs(ax) + Math.abs(ay) < 1 || Math.abs(bx) + Math.abs(by) < 1) continue
    if (Math.abs(ay) < 1 && Math.abs(by) < 1 && ax * bx < 0) return true
    if (Math.abs(ax) < 1 && Math.abs(bx) < 1 && ay * by < 0) return true
  }
  return false
}

function markSegments(points: readonly Point[], tracker: EdgeGridTracker): void {
  for (let i = 0; i + 1 < points.length; i++) {
    const p = points[i]!, q = points[i + 1]!
    tracker.mark(p.x, p.y, q.x, q.y)
  }
}

const canPlace = (p: Point, q: Point, t: EdgeGridTracker) => t.canPlace(p.x, p.y, q.x, q.y)

// ---- orthogonal ----

function crossed(req: RouteRequest): { horizontally: boolean; vertically: boolean } {
  const s = req.startStandoff, e = req.endStandoff
  return {
    horizontally: (req.sourceSide === 'right' && s.x > e.x) || (req.sourceSide === 'left' && s.x < e.x),
    vertically: (req.sourceSide === 'bottom' && s.y > e.y) || (req.sourceSide === 'top' && s.y < e.y),
  }
}

function midpointRoute(req: RouteRequest): Point[] {
  const sp = req.startPort, ep = req.endPort
  const mx = (sp.x + ep.x) / 2, my = (sp.y + ep.y) / 2
  return isHorizontal(req.sourceSide)
    ? [sp, { x: mx, y: sp.y }, { x: mx, y: ep.y }, ep]
    : [sp, { x: sp.x, y: my }, { x: ep.x, y: my }, ep]
}

function crossedStandoffRoute(req: RouteRequest): Point[] | null {
  const { horizontally, vertically } = crossed(req)
  const sp = req.startPort, ep = req.endPort
  const mx = (sp.x + ep.x) / 2, my = (sp.y + ep.y) / 2
  const sh = isHorizontal(req.sourceSide), th = isHorizontal(req.targetSide)
  const throughX = [sp, { x: mx, y: sp.y }, { x: mx, y: ep.y }, ep]
  const throughY = [sp, { x: sp.x, y: my }, { x: ep.x, y: my }, ep]
  if (horizontally && sh && th) return throughX
  if (vertically && !sh && !th) return throughY
  if (!(horizontally || vertically)) return null
  if (sh && !th) return throughY
  if (!sh && th) return throughX
  return null
}

function directStandoffRoute(req: RouteRequest): Point[] | null {
  const s = req.startStandoff, e = req.endStandoff, t = req.gridTracker
  const sh = isHorizontal(req.sourceSide), th = isHorizontal(req.targetSide)
  const alignedVertically = Math.abs(s.x - e.x) < alignTolerance
  const alignedHorizontally = Math.abs(s.y - e.y) < alignTolerance
  if (((alignedVertically && !sh && !th) || (alignedHorizontally && sh && th))
    && !hasObstacles(s, e, req) && canPlace(s, e, t)) {
    return [req.startPort, s, e, req.endPort]
  }
  if (sh !== th) {
    const corner = sh ? { x: e.x, y: s.y } : { x: s.x, y: e.y }
    if (!hasObstacles(s, corner, req) && !hasObstacles(corner, e, req)
      && canPlace(s, corner, t) && canPlace(corner, e, t)) {
      return [req.startPort, s, corner, e, req.endPort]
    }
  }
  return null
}

type Axis = 'x' | 'y'
const across = (axis: Axis): Axis => (axis === 'x' ? 'y' : 'x')
const withCoord = (p: Point, axis: Axis, v: number): Point => (axis === 'x' ? { x: v, y: p.y } : { x: p.x, y: v })

function alignedRoute(req: RouteRequest, axis: Axis): Point[] {
  const s = req.startStandoff, e = req.endStandoff
  const other = across(axis)
  let points: Point[]
  const obstacles = segmentObstacles(s, e, req)
  if (obstacles.length === 0) {
    const m = (s[axis] + e[axis]) / 2
    points = [req.startPort, s, withCoord(s, axis, m), withCoord(e, axis, m), e, req.endPort]
  } else {
    const b = cardsBox(obstacles, 60)
    const lo = other === 'x' ? b.minX : b.minY
    const hi = other === 'x' ? b.maxX : b.maxY
    const mid = (s[other] + e[other]) / 2
    const level = Math.abs(lo - mid) < Math.abs(hi - mid) ? lo : hi
    points = [req.startPort, s, withCoord(s, other, level), withCoord(e, other, level), e, req.endPort]
  }
  const simple = simplifyPath(points)
  markSegments(simple, req.gridTracker)
  return simple
}

function detourAround(p: Point, q: Point, horizontalLeg: boolean, req: RouteRequest): Point[] {
  const obstacles = segmentObstacles(p, q, req)
  if (obstacles.length === 0) return []
  const b = cardsBox(obstacles, 70)
  const coord: Axis = horizontalLeg ? 'y' : 'x'
  const lowEdge = horizontalLeg ? b.minY : b.minX
  const highEdge = horizontalLeg ? b.maxY : b.maxX
  const cost = (level: number) => Math.abs(p[coord] - level) + Math.abs(q[coord] - level)
  const first = cost(lowEdge) <= cost(highEdge) ? lowEdge : highEdge
  const second = first === lowEdge ? highEdge : lowEdge
  const candidate = (level: number) => [withCoord(p, coord, level), withCoord(q, coord, level)]
  const hits = (pts: Point[]) =>
    segmentObstacles(p, pts[0]!, req).length + segmentObstacles(pts[0]!, pts[1]!, req).length
    + segmentObstacles(pts[1]!, q, req).length
  const free = (pts: Point[]) =>
    !hasObstacles(p, pts[0]!, req) && !hasObstacles(pts[0]!, pts[1]!, req) && !hasObstacles(pts[1]!, q, req)
  const one = candidate(first)
  if (free(one)) return one
  const two = candidate(second)
  if (free(two)) return two
  return hits(two) < hits(one) ? two : one
}

function channelRoute(req: RouteRequest, axis: Axis): Point[] {
  const s = req.startStandoff, e = req.endStandoff, t = req.gridTracker
  const other = across(axis)
  if (Math.abs(s[other] - e[other]) < nearTolerance) return alignedRoute(req, axis)
  const wanted = t.snap(s[axis] + (e[axis] - s[axis]) / 2)
  // The channel is a line across the exit axis: vertical for an x axis, horizontal for y.
  let channel = t.findFreeChannel(wanted, axis === 'y', Math.min(s[other], e[other]), Math.max(s[other], e[other]), channelTries)
  let p1 = withCoord(s, axis, channel)
  let p2 = withCoord(e, axis, channel)
  const channelBox = pointsBox([p1, p2])
  const blocked = anyCardInRegion(pointsBox([p1, p2], clearance), req, (c) => boxesTouch(channelBox, cardBox(c, clearance)))
  if (blocked) {
    const near = cardsNear(pointsBox([s, e]), req)
    if (near.length > 0) {
      const b = cardsBox(near, 60)
      const lo = (axis === 'x' ? b.minX : b.minY) - 20
      const hi = (axis === 'x' ? b.maxX : b.maxY) + 20
      channel = Math.abs(lo - channel) < Math.abs(hi - channel) ? lo : hi
      p1 = withCoord(s, axis, channel)
      p2 = withCoord(e, axis, channel)
    }
  }
  const alongIsHorizontal = axis === 'x'
  const points = [
    req.startPort, s,
    ...detourAround(s, p1, alongIsHorizontal, req), p1,
    ...detourAround(p1, p2, !alongIsHorizontal, req), p2,
    ...detourAround(p2, e, alongIsHorizontal, req), e,
    req.endPort,
  ]
  markSegments(points, t)
  return simplifyPath(points)
}

/** Stages in order: crossed standoffs, straight or L, channel, and the midpoint route at worst. */
export function routeOrthogonal(req: RouteRequest): Point[] {
  const t = req.gridTracker
  for (const stage of [crossedStandoffRoute, directStandoffRoute]) {
    const points = stage(req)
    if (!points) continue
    const simple = simplifyPath(points)
    markSegments(simple, t) // a rejected route's marks stay
    if (!hasReversal(simple)) return simple
  }
  const channel = channelRoute(req, isHorizontal(req.sourceSide) ? 'x' : 'y')
  if (!hasReversal(channel)) return channel
  const midpoint = midpointRoute(req)
  markSegments(midpoint, t)
  return midpoint
}

// ---- diagonal ----

export function diagonalBends(s: Point, e: Point, shift: number): [Point, Point] {
  const dx = e.x - s.x, dy = e.y - s.y
  const major = Math.abs(dx) >= Math.abs(dy)
  const diag = major ? Math.abs(dy) : Math.abs(dx)
  const rest = (major ? Math.abs(dx) : Math.abs(dy)) - diag
  const tail = Math.min(diagonalRun, rest / 2)
  let head = rest - tail
  if (head < diagonalRun && rest >= diagonalRun) head = diagonalRun
  if (major) {
    const b1 = { x: s.x + head * sign(dx) + shift, y: s.y }
    return [b1, { x: b1.x + diag * sign(dx), y: e.y }]
  }
  const b1 = { x: s.x, y: s.y + head * sign(dy) + shift }
  return [b1, { x: e.x, y: b1.y + diag * sign(dy) }]
}

function boxDetour(
  req: RouteRequest, obstacles: readonly CardRect[], horizontal: boolean, dx: number, dy: number, margin: number,
): Point[] {
  const s = req.startStandoff, e = req.endStandoff
  const b = cardsBox(obstacles, margin)
  const middle = horizontal
    ? [{ x: s.x, y: dy >= 0 ? b.maxY : b.minY }, { x: e.x, y: dy >= 0 ? b.maxY : b.minY }]
    : [{ x: dx >= 0 ? b.maxX : b.minX, y: s.y }, { x: dx >= 0 ? b.maxX : b.minX, y: e.y }]
  const between = [s, ...middle, e]
  markSegments(between, req.gridTracker)
  return [req.startPort, ...between, req.endPort]
}

const within1 = (a: Point, b: Point) => Math.abs(a.x - b.x) < 1 && Math.abs(a.y - b.y) < 1

export function routeDiagonal(req: RouteRequest): Point[] {
  const s = req.startStandoff, e = req.endStandoff, t = req.gridTracker
  const sp = req.startPort, ep = req.endPort
  const dx = e.x - s.x, dy = e.y - s.y
  const horizontal = Math.abs(dx) >= Math.abs(dy)
  const { horizontally, vertically } = crossed(req)
  if (horizontally || vertically) {
    const Dx = ep.x - sp.x, Dy = ep.y - sp.y
    const m = Math.min(Math.abs(Dx), Math.abs(Dy))
    if (m < minDiagonalLeg) return midpointRoute(req)
    let b1: Point, b2: Point
    if (Math.abs(Dx) >= Math.abs(Dy)) {
      b1 = { x: sp.x + sign(Dx) * (Math.abs(Dx) - m) / 2, y: sp.y }
      b2 = { x: b1.x + sign(Dx) * m, y: sp.y + sign(Dy) * m }
    } else {
      b1 = { x: sp.x, y: sp.y + sign(Dy) * (Math.abs(Dy) - m) / 2 }
      b2 = { x: sp.x + sign(Dx) * m, y: b1.y + sign(Dy) * m }
    }
    return [sp, b1, b2, ep]
  }
  if (Math.abs(dx) < alignTolerance && Math.abs(dy) < alignTolerance) return [sp, ep]
  if (Math.abs(dx) < minDiagonalLeg || Math.abs(dy) < minDiagonalLeg) {
    const obstacles = segmentObstacles(s, e, req)
    if (obstacles.length === 0) {
      t.mark(s.x, s.y, e.x, e.y)
      return [sp, s, e, ep]
    }
    return boxDetour(req, obstacles, horizontal, dx, dy, 60)
  }
  const pieces = (b1: Point, b2: Point): [Point, Point][] =>
    within1(b1, b2) ? [[s, b1], [b2, e]] : [[s, b1], [b1, b2], [b2, e]]
  let bends: [Point, Point] | null = null
  for (let k = 0; k <= diagonalShifts && !bends; k++) {
    const shift = k === 0 ? 0 : (k % 2 === 1 ? 1 : -1) * Math.ceil(k / 2) * trackerCellSize
    const [b1, b2] = diagonalBends(s, e, shift)
    const ps = pieces(b1, b2)
    // Obstacles first: both must hold, and a blocked piece usually fails at its first card.
    if (ps.every(([p, q]) => !hasObstacles(p, q, req)) && ps.every(([p, q]) => canPlace(p, q, t))) bends = [b1, b2]
  }
  if (!bends) {
    const near = cardsNear(pointsBox([s, e]), req)
    if (near.length > 0) return boxDetour(req, near, horizontal, dx, dy, 60)
    bends = diagonalBends(s, e, 0)
  }
  const [b1, b2] = bends
  if (pieces(b1, b2).some(([p, q]) => hasObstacles(p, q, req))) {
    const near = cardsNear(pointsBox([s, b1, b2, e], nearMargin), req)
    if (near.length > 0) return boxDetour(req, near, horizontal, dx, dy, 70)
  }
  for (const [p, q] of pieces(b1, b2)) t.mark(p.x, p.y, q.x, q.y)
  const route = [sp, s, b1, b2, e, ep]
  return hasReversal(route) ? midpointRoute(req) : route
}

// ---- the other styles ----

function directLine(source: CardRect, target: CardRect): Point[] {
  const S = centre(source), T = centre(target)
  const D = Math.hypot(T.x - S.x, T.y - S.y)
  if (D === 0) return [S, { ...T }]
  const ux = (T.x - S.x) / D, uy = (T.y - S.y) / D
  const reach = (halfW: number, halfH: number) =>
    Math.min(ux === 0 ? Infinity : halfW / Math.abs(ux), uy === 0 ? Infinity : halfH / Math.abs(uy))
  const back = reach(cardWidth(target) / 2 + 12, cardHeight(target) / 2 + 12)
  const forth = reach(cardWidth(source) / 2 + 4, cardHeight(source) / 2 + 4)
  return [{ x: S.x + ux * forth, y: S.y + uy * forth }, { x: T.x - ux * back, y: T.y - uy * back }]
}

function unitNormal(a: Point, b: Point): Point {
  const nx = -(b.y - a.y), ny = b.x - a.x
  const len = Math.hypot(nx, ny) || 1
  return { x: nx / len, y: ny / len }
}

function straightLine(req: RouteRequest): Point[] {
  const sp = req.startPort, ep = req.endPort
  const obstacles = segmentObstacles(sp, ep, req)
  if (obstacles.length === 0) return [sp, ep]
  const box = cardsBox(obstacles, 5)
  const m = { x: (sp.x + ep.x) / 2, y: (sp.y + ep.y) / 2 }
  const n = unitNormal(sp, ep)
  const bc = { x: (box.minX + box.maxX) / 2, y: (box.minY + box.maxY) / 2 }
  const k = n.x * (bc.x - m.x) + n.y * (bc.y - m.y)
  const away = k > 0 ? -1 : 1
  const dist = Math.max(
    Math.abs(n.x) * (box.maxX - box.minX) / 2 + Math.abs(n.y) * (box.maxY - box.minY) / 2 - Math.abs(k) + 15, 20)
  return [sp, { x: m.x + n.x * away * dist, y: m.y + n.y * away * dist }, ep]
}

/** Side of the line a → b away from the obstacles' box centre: +1 when the centre lies on the line. */
function awaySign(a: Point, b: Point, box: Box): number {
  const n = unitNormal(a, b)
  const bc = { x: (box.minX + box.maxX) / 2, y: (box.minY + box.maxY) / 2 }
  const m = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }
  return n.x * (bc.x - m.x) + n.y * (bc.y - m.y) > 0 ? -1 : 1
}

function pushOut(c: Point, port: Point, side: Side, f: number): Point {
  switch (side) {
    case 'right': return { x: Math.max(c.x, port.x + f), y: c.y }
    case 'left': return { x: Math.min(c.x, port.x - f), y: c.y }
    case 'bottom': return { x: c.x, y: Math.max(c.y, port.y + f) }
    case 'top': return { x: c.x, y: Math.min(c.y, port.y - f) }
  }
}

function curvedLine(req: RouteRequest): Point[] {
  const sp = req.startPort, ep = req.endPort
  const f = Math.min(0.4 * Math.hypot(ep.x - sp.x, ep.y - sp.y), 100)
  let c1 = standoffPoint(sp, req.sourceSide, f)
  let c2 = standoffPoint(ep, req.targetSide, f)
  const obstacles = curveObstacles(sp, c1, c2, ep, req)
  if (obstacles.length > 0) {
    const box = cardsBox(obstacles, 70)
    const n = unitNormal(sp, ep)
    const s = awaySign(sp, ep, box)
    const H = Math.max(1.5 * f, 80)
    c1 = pushOut({ x: sp.x + n.x * H * s, y: sp.y + n.y * H * s }, sp, req.sourceSide, f)
    c2 = pushOut({ x: ep.x + n.x * H * s, y: ep.y + n.y * H * s }, ep, req.targetSide, f)
  }
  return [sp, c1, c2, ep]
}

function hyperbolicLine(req: RouteRequest): Point[] {
  const s = req.startStandoff, e = req.endStandoff
  const d1 = outward[req.sourceSide], d2 = outward[req.targetSide]
  let z = Math.min(0.7 * Math.hypot(e.x - s.x, e.y - s.y), 180)
  let c1 = { x: s.x + d1.x * z, y: s.y + d1.y * z }
  let c2 = { x: e.x + d2.x * z, y: e.y + d2.y * z }
  const obstacles = curveObstacles(s, c1, c2, e, req)
  if (obstacles.length > 0) {
    const box = cardsBox(obstacles, 70)
    const n = unitNormal(s, e)
    const k = awaySign(s, e, box) * 60
    z = Math.max(1.5 * z, 120)
    c1 = { x: s.x + d1.x * z + n.x * k, y: s.y + d1.y * z + n.y * k }
    c2 = { x: e.x + d2.x * z + n.x * k, y: e.y + d2.y * z + n.y * k }
  }
  return [req.startPort, s, c1, c2, e, req.endPort]
}

// ---- path text ----

/** Shortest round-trip decimal without an exponent; -0 is written 0. */
export function formatNumber(v: number): string {
  if (v === 0) return '0'
  const text = String(v)
  const e = text.indexOf('e')
  if (e < 0) return text
  const negative = v < 0
  const mantissa = text.slice(negative ? 1 : 0, e)
  const exponent = Number(text.slice(e + 1))
  const dot = mantissa.indexOf('.')
  const digits = mantissa.replace('.', '')
  const point = (dot < 0 ? mantissa.length : dot) + exponent
  let plain: string
  if (point <= 0) plain = `0.${'0'.repeat(-point)}${digits}`
  else if (point >= digits.length) plain = digits + '0'.repeat(point - digits.length)
  else plain = `${digits.slice(0, point)}.${digits.slice(point)}`
  return negative ? `-${plain}` : plain
}

const pair = (p: Point) => `${formatNumber(p.x)},${formatNumber(p.y)}`
const spaced = (p: Point) => `${formatNumber(p.x)} ${formatNumber(p.y)}`

/** The path text of a finished route, its last pair always written x,y. */
export function pathText(style: EdgeStyle, points: readonly Point[]): string {
  const last = points.length - 1
  const at = (i: number) => (i === last ? pair(points[i]!) : spaced(points[i]!))
  switch (style) {
    case 'curved':
      if (points.length === 4) return `M ${at(0)} C ${at(1)}, ${at(2)}, ${at(3)}`
      break
    case 'hyperbolic':
      if (points.length === 6) return `M ${at(0)} L ${at(1)} C ${at(2)}, ${at(3)}, ${at(4)} L ${at(5)}`
      break
    case 'direct':
    case 'straight':
      return points.map((_, i) => `${i === 0 ? 'M' : 'L'} ${at(i)}`).join(' ')
    default:
      break
  }
  return points.map((p, i) => `${i === 0 ? 'M' : 'L'}${pair(p)}`).join(' ')
}

/** Moves the last point 5 out of the target side, so no route ends on a card's border. */
export function extendEndPoint(points: Point[], targetSide: Side): Point[] {
  if (points.length < 2) return points
  const extended = points.slice()
  extended[extended.length - 1] = standoffPoint(points[points.length - 1]!, targetSide, endExtension)
  return extended
}

// ---- the run ----

const styles: readonly EdgeStyle[] = ['orthogonal', 'diagonal', 'curved', 'hyperbolic', 'straight', 'direct']

function knownStyle(style: string | undefined): EdgeStyle {
  return styles.includes(style as EdgeStyle) ? (style as EdgeStyle) : 'orthogonal'
}

const placed = (c: CardRect) =>
  Number.isFinite(c.canvas_x) && Number.isFinite(c.canvas_y)
  && Number.isFinite(cardWidth(c)) && Number.isFinite(cardHeight(c))

// The cells routes are likely to touch: the edges' cards and a margin for detours around them.
function trackerWindow(infos: readonly RouteInfo[]): CellWindow | undefined {
  if (infos.length === 0) return undefined
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity
  for (const { source, target } of infos) {
    for (const c of [source, target]) {
      minX = Math.min(minX, c.canvas_x)
      minY = Math.min(minY, c.canvas_y)
      maxX = Math.max(maxX, c.canvas_x + cardWidth(c))
      maxY = Math.max(maxY, c.canvas_y + cardHeight(c))
    }
  }
  const margin = 600
  const col = Math.floor((minX - margin) / trackerCellSize), row = Math.floor((minY - margin) / trackerCellSize)
  return {
    col, row,
    cols: Math.ceil((maxX + margin) / trackerCellSize) - col + 1,
    rows: Math.ceil((maxY + margin) / trackerCellSize) - row + 1,
  }
}

interface OrderedInfo { info: RouteInfo; cls: number; dx: number; dy: number; tx: number; ty: number }

function directionClass(info: RouteInfo): OrderedInfo {
  const s = info.source, t = info.target
  const sx = s.canvas_x + cardWidth(s) / 2, sy = s.canvas_y + cardHeight(s) / 2
  const tx = t.canvas_x + cardWidth(t) / 2, ty = t.canvas_y + cardHeight(t) / 2
  const dx = tx - sx, dy = ty - sy
  const horizontalish = Math.abs(dx) > Math.abs(dy)
  const cls = horizontalish ? (dx > 0 ? 0 : 2) : (dy > 0 ? 1 : 3)
  return { info, cls, dx, dy, tx, ty }
}

function compareOrder(a: OrderedInfo, b: OrderedInfo): number {
  if (a.cls !== b.cls) return a.cls - b.cls
  const vertical = a.cls === 1 || a.cls === 3
  const da = Math.abs(vertical ? a.dx : a.dy), db = Math.abs(vertical ? b.dx : b.dy)
  if (Math.abs(da - db) > nearTolerance) return da - db
  return vertical ? a.tx - b.tx : a.ty - b.ty
}

// The run is split into small functions on purpose: one large body keeps the engine from
// optimising it, and every card and route then goes through slow generic code.
function collectInfos(edges: readonly EdgeRef[], nodeRects: ReadonlyMap<string, CardRect>): RouteInfo[] {
  const infos: RouteInfo[] = []
  const taken = new Set<string>()
  for (const edge of edges) {
    const source = nodeRects.get(edge.source_node_id)
    const target = nodeRects.get(edge.target_node_id)
    if (!source || !target || taken.has(edge.id) || !placed(source) || !placed(target)) continue
    taken.add(edge.id)
    const sc = centre(source), tc = centre(target)
    infos.push({ edge, source, target, sourceSide: chooseSide(source, tc.x, tc.y), targetSide: chooseSide(target, sc.x, sc.y) })
  }
  return infos
}

function routeOne(
  shape: EdgeStyle, info: RouteInfo, ports: PortAssignments, nodes: readonly CardRect[], tracker: EdgeGridTracker,
): Route {
  const id = info.edge.id
  const sa = ports.sourceAssignments.get(id), ta = ports.targetAssignments.get(id)
  const startPort = portPosition(info.source, info.sourceSide, sa ? portOffset(sa.index, sa.total) : 0)
  const endPort = portPosition(info.target, info.targetSide, ta ? portOffset(ta.index, ta.total) : 0)
  const req: RouteRequest = {
    startPort, endPort,
    startStandoff: standoffPoint(startPort, info.sourceSide, standoffDistance),
    endStandoff: standoffPoint(endPort, info.targetSide, standoffDistance),
    sourceSide: info.sourceSide, targetSide: info.targetSide,
    nodes, excludeIds: new Set([info.source.id, info.target.id]), gridTracker: tracker,
  }
  const points = shapeFor(shape, req, info)
  const path = extendEndPoint(points, info.targetSide)
  return { id, path, svgPath: pathText(shape, path) }
}

/**
 * Routes every edge whose two cards are in `nodeRects`, in `style` (unknown: orthogonal).
 * `nodes` are the obstacles, tested one by one only when no spatial index is active.
 * Repeated edge ids after the first and edges with a missing or unplaced card get no route.
 */
export function routeEdges(
  edges: readonly EdgeRef[],
  nodes: readonly CardRect[],
  nodeRects: ReadonlyMap<string, CardRect>,
  style?: string,
): Map<string, Route> {
  const shape = knownStyle(style)
  const infos = collectInfos(edges, nodeRects)
  const ports = assignPorts(infos)
  const tracker = new EdgeGridTracker(trackerCellSize, trackerWindow(infos))
  const ordered = infos.map(directionClass)
  ordered.sort(compareOrder)
  const routes = new Map<string, Route>()
  try {
    for (let i = 0; i < ordered.length; i++) {
      const info = ordered[i]!.info
      routes.set(info.edge.id, routeOne(shape, info, ports, nodes, tracker))
    }
  } finally {
    tracker.release()
  }
  return routes
}

function shapeFor(style: EdgeStyle, req: RouteRequest, info: RouteInfo): Point[] {
  switch (style) {
    case 'direct': return directLine(info.source, info.target)
    case 'straight': return straightLine(req)
    case 'curved': return curvedLine(req)
    case 'hyperbolic': return hyperbolicLine(req)
    case 'diagonal': return routeDiagonal(req)
    case 'orthogonal': return routeOrthogonal(req)
  }
}
