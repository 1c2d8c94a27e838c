// Properties of the router over generated card fields, from fixed seeds so a failure replays.
import { describe, expect, it } from 'vitest'
import {
  NodeSpatialGrid, chooseSide, routeEdges, segmentMeetsCard, withSpatialIndex,
  type CardRect, type EdgeRef, type EdgeStyle, type Point, type Side,
} from '../../../src/canvas/edges/edgeRouter'
import { mulberry32 } from '../../../bench/seededRandom'

interface Field { cards: CardRect[]; edges: EdgeRef[]; cell: Map<string, [number, number]> }

// Cards in the cells of a grid, each jittered inside its cell so that neighbouring cards keep at
// least `gap` between them: the corridors between rows and columns are always free.
function field(seed: number, cols: number, rows: number, edgeCount: number, gap = 260): Field {
  const rnd = mulberry32(seed)
  const cellW = 300 + gap, cellH = 150 + gap
  const cards: CardRect[] = []
  const cell = new Map<string, [number, number]>()
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const width = 100 + Math.round(rnd() * 200)
      const height = 40 + Math.round(rnd() * 110)
      const id = `n${r}-${c}`
      cards.push({
        id,
        canvas_x: c * cellW + Math.round(rnd() * (cellW - gap - width)),
        canvas_y: r * cellH + Math.round(rnd() * (cellH - gap - height)),
        width, height,
      })
      cell.set(id, [c, r])
    }
  }
  const edges: EdgeRef[] = []
  for (let i = 0; i < edgeCount; i++) {
    const s = cards[Math.floor(rnd() * cards.length)]!
    const t = cards[Math.floor(rnd() * cards.length)]!
    if (s !== t) edges.push({ id: `e${i}`, source_node_id: s.id, target_node_id: t.id })
  }
  return { cards, edges, cell }
}

const centre = (c: CardRect): Point => ({ x: c.canvas_x + c.width! / 2, y: c.canvas_y + c.height! / 2 })

function onSide(card: CardRect, side: Side, p: Point, out: number): boolean {
  const x0 = card.canvas_x, y0 = card.canvas_y, x1 = x0 + card.width!, y1 = y0 + card.height!
  const near = (a: number, b: number) => Math.abs(a - b) < 1e-9
  switch (side) {
    case 'right': return near(p.x, x1 + out) && p.y >= y0 && p.y <= y1
    case 'left': return near(p.x, x0 - out) && p.y >= y0 && p.y <= y1
    case 'bottom': return near(p.y, y1 + out) && p.x >= x0 && p.x <= x1
    case 'top': return near(p.y, y0 - out) && p.x >= x0 && p.x <= x1
  }
}

const num = String.raw`-?\d+(?:\.\d+)?`
const pairC = `${num},${num}`
const pairS = `${num} ${num}`
const shapes: Record<EdgeStyle, RegExp> = {
  orthogonal: new RegExp(`^M${pairC}(?: L${pairC})+$`),
  diagonal: new RegExp(`^M${pairC}(?: L${pairC})+$`),
  straight: new RegExp(`^M ${pairS}(?: L ${pairS})? L ${pairC}$`),
  direct: new RegExp(`^M ${pairS} L ${pairC}$`),
  curved: new RegExp(`^M ${pairS} C ${pairS}, ${pairS}, ${pairC}$`),
  hyperbolic: new RegExp(`^M ${pairS} L ${pairS} C ${pairS}, ${pairS}, ${pairS} L ${pairC}$`),
}
const allStyles = Object.keys(shapes) as EdgeStyle[]

describe.each([1, 2, 3, 4, 5, 6, 7, 8])('generated field, seed %i', (seed) => {
  const { cards, edges } = field(seed, 6, 5, 40)
  const rects = new Map(cards.map((c) => [c.id, c]))

  it.each(allStyles)('%s: ends on the facing sides, text well formed and equal to the points', (style) => {
    const routes = withSpatialIndex(cards, () => routeEdges(edges, cards, rects, style))
    expect(routes.size).toBe(edges.length)
    for (const e of edges) {
      const r = routes.get(e.id)!
      const s = rects.get(e.source_node_id)!, t = rects.get(e.target_node_id)!
      const sc = centre(s), tc = centre(t)
      expect(r.svgPath, `${e.id}: ${r.svgPath}`).toMatch(shapes[style])
      const numbers = (r.svgPath.match(new RegExp(num, 'g')) ?? []).map(Number)
      expect(numbers).toEqual(r.path.flatMap((p) => [p.x, p.y]))
      if (style === 'direct') continue
      expect(onSide(s, chooseSide(s, tc.x, tc.y), r.path[0]!, 0), `${e.id} start`).toBe(true)
      expect(onSide(t, chooseSide(t, sc.x, sc.y), r.path.at(-1)!, 5), `${e.id} end`).toBe(true)
    }
  })
})

describe('the spatial index changes nothing but speed', () => {
  // Dense clusters and long edges across them: queries along long diagonals walk the cells under
  // the segment instead of its whole box, and must find the same cards.
  it.each(allStyles)('%s', (style) => {
    for (const seed of [31, 32, 33]) {
      const { cards, edges } = field(seed, 9, 9, 120, 60)
      const rects = new Map(cards.map((c) => [c.id, c]))
      const plain = routeEdges(edges, cards, rects, style)
      const indexed = withSpatialIndex(cards, () => routeEdges(edges, cards, rects, style))
      expect([...indexed.values()].map((r) => r.svgPath)).toEqual([...plain.values()].map((r) => r.svgPath))
      // One card far out spreads the field beyond the index's flat table, so the index answers
      // from its maps, and the route tracker's window no longer fits either.
      const far = { id: 'far', canvas_x: 150_000, canvas_y: -120_000, width: 200, height: 120 }
      const spread = [...cards, far]
      const spreadRects = new Map(spread.map((c) => [c.id, c]))
      const toFar = [...edges, { id: 'to-far', source_node_id: edges[0]!.source_node_id, target_node_id: 'far' }]
      const wide = withSpatialIndex(spread, () => routeEdges(toFar, spread, spreadRects, style))
      const widePlain = routeEdges(toFar, spread, spreadRects, style)
      expect([...wide.values()].map((r) => r.svgPath)).toEqual([...widePlain.values()].map((r) => r.svgPath))
    }
  })
})

it.each(['orthogonal', 'diagonal'])('%s: no run sees the marks of the run before it', (style) => {
  // The runs lend one another the tracker's table: a second field routed in between, and a
  // first run that throws halfway, must leave the next run of the first field unchanged.
  const a = field(41, 6, 6, 80), b = field(42, 8, 4, 120)
  const run = (f: Field) => {
    const rects = new Map(f.cards.map((c) => [c.id, c]))
    return [...withSpatialIndex(f.cards, () => routeEdges(f.edges, f.cards, rects, style)).values()].map((r) => r.svgPath)
  }
  const first = run(a)
  run(b)
  const throwing = new Map(b.cards.map((c) => [c.id, c]))
  // Its id reads fine while the edges are collected and their ports spread, and throws when the
  // edge's own route is built, after the routes before it have marked the table.
  let reads = 0
  const poisoned = b.edges.map((e, i) => (i !== 60 ? e : {
    ...e,
    get id(): string {
      if (++reads > 4) throw new Error('halfway')
      return e.id
    },
  }))
  expect(() => withSpatialIndex(b.cards, () => routeEdges(poisoned, b.cards, throwing, style))).toThrow()
  expect(run(a)).toEqual(first)
})

it('answers the same from its flat table as from its maps', () => {
  const rnd = mulberry32(7)
  const cards: CardRect[] = Array.from({ length: 400 }, (_, i) => ({
    id: `c${i}`, canvas_x: Math.round((rnd() - 0.5) * 8000), canvas_y: Math.round((rnd() - 0.5) * 8000),
    width: rnd() < 0.1 ? 0 : 50 + Math.round(rnd() * 500), height: 30 + Math.round(rnd() * 300),
  }))
  const flat = new NodeSpatialGrid()
  flat.build(cards)
  // The same cards and one far out: too wide for a table, so this one keeps its cells in maps.
  const maps = new NodeSpatialGrid()
  maps.build([...cards, { id: 'far', canvas_x: 9e7, canvas_y: 9e7, width: 200, height: 120 }])
  const cellsOf = (g: NodeSpatialGrid) => [...g.grid].flatMap(([row, byCol]) =>
    [...byCol].map(([col, list]) => `${row},${col}:${list.filter((i) => i < 400).join(' ')}`)).filter((c) => !c.endsWith(':')).sort()
  expect(cellsOf(flat)).toEqual(cellsOf(maps))
  const ids = (found: CardRect[]) => found.map((c) => c.id).sort()
  const skip = new Set(['c3', 'c10'])
  for (let i = 0; i < 400; i++) {
    const x = (rnd() - 0.5) * 10_000, y = (rnd() - 0.5) * 10_000
    const w = rnd() < 0.8 ? rnd() * 600 : rnd() * 20_000, h = rnd() < 0.8 ? rnd() * 600 : rnd() * 20_000
    expect(ids(flat.queryRegion(x, y, x + w, y + h, skip))).toEqual(ids(maps.queryRegion(x, y, x + w, y + h, skip)))
    const meets = (c: CardRect) => segmentMeetsCard({ x, y }, { x: x + w, y: y - h }, c)
    expect(ids(flat.nearSegment(x, y, x + w, y - h, 41, skip, meets))).toEqual(ids(maps.nearSegment(x, y, x + w, y - h, 41, skip, meets)))
  }
})

it('finds along a long segment the same cards as over its whole box', () => {
  const rnd = mulberry32(99)
  const cards: CardRect[] = Array.from({ length: 3000 }, (_, i) => ({
    id: `c${i}`, canvas_x: Math.round(rnd() * 40_000), canvas_y: Math.round(rnd() * 40_000),
    width: 50 + Math.round(rnd() * 250), height: 30 + Math.round(rnd() * 120),
  }))
  const index = new NodeSpatialGrid()
  index.build(cards)
  const none = new Set<string>()
  for (let i = 0; i < 300; i++) {
    const p = { x: rnd() * 40_000, y: rnd() * 40_000 }
    const q = { x: rnd() * 40_000, y: rnd() * 40_000 }
    const meets = (c: CardRect) => segmentMeetsCard(p, q, c)
    const byBox = index.queryRegion(Math.min(p.x, q.x) - 41, Math.min(p.y, q.y) - 41, Math.max(p.x, q.x) + 41, Math.max(p.y, q.y) + 41, none).filter(meets)
    const along = index.nearSegment(p.x, p.y, q.x, q.y, 41, none, meets)
    expect(along.map((c) => c.id).sort()).toEqual(byBox.map((c) => c.id).sort())
    expect(index.someNearSegment(p.x, p.y, q.x, q.y, 41, none, meets)).toBe(byBox.length > 0)
  }
})

describe.each(['orthogonal', 'diagonal'])('%s routes keep clear of cards', (style) => {
  // Edges between cards of neighbouring cells: the free corridors give every such edge a free
  // route, so no segment between the standoffs may meet another card's rectangle grown by 40.
  it.each([11, 12, 13, 14, 15, 16, 17, 18, 19, 20])('seed %i', (seed) => {
    const { cards, cell } = field(seed, 6, 6, 0, 300)
    const rnd = mulberry32(seed * 7919)
    const edges: EdgeRef[] = []
    for (let i = 0; i < 30; i++) {
      const s = cards[Math.floor(rnd() * cards.length)]!
      const [c, r] = cell.get(s.id)!
      const [dc, dr] = ([[1, 0], [0, 1], [-1, 0], [0, -1]] as const)[Math.floor(rnd() * 4)]!
      const t = cards.find((x) => cell.get(x.id)![0] === c + dc && cell.get(x.id)![1] === r + dr)
      if (t) edges.push({ id: `e${i}`, source_node_id: s.id, target_node_id: t.id })
    }
    const rects = new Map(cards.map((c) => [c.id, c]))
    const routes = withSpatialIndex(cards, () => routeEdges(edges, cards, rects, style))
    expect(edges.length).toBeGreaterThan(10)
    for (const e of edges) {
      const path = routes.get(e.id)!.path
      for (let i = 0; i + 1 < path.length; i++) {
        for (const card of cards) {
          if (card.id === e.source_node_id || card.id === e.target_node_id) continue
          expect(segmentMeetsCard(path[i]!, path[i + 1]!, card), `${e.id} segment ${i} meets ${card.id}`).toBe(false)
        }
      }
    }
  })
})
