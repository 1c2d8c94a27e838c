import { describe, expect, it } from 'vitest'
import * as d3 from 'd3-force'
import { applyForceLayout, type LayoutCard, type LayoutEdge, type PositionMap } from '../../../src/canvas/layout/forceLayout'
import { applyHierarchicalLayout } from '../../../src/canvas/layout/hierarchicalLayout'
import { findPackingSlot, packGridLayout, packingRowWidth, PackingGrid, simpleGridLayout, type PackRect } from '../../../src/canvas/layout/gridLayouts'
import { computeRadialLayout, type RadialNode } from '../../../src/canvas/layout/radialLayout'

const card = (id: string, x = 0, y = 0, width = 200, height = 120): LayoutCard => ({ id, x, y, width, height })

/** A small deterministic source, so a failing random case can be run again. */
function random(seed: number): () => number {
  let s = seed >>> 0
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0
    return s / 2 ** 32
  }
}

/** The library on its own, configured by hand: what the layout must reproduce exactly. */
function libraryAlone(cards: LayoutCard[], edges: LayoutEdge[], ticks: number, theta: number): PositionMap {
  const nodes = cards.map((c) => ({ id: c.id, x: c.x, y: c.y, d: Math.hypot(c.width, c.height) }))
  const mean = (f: (c: LayoutCard) => number) => cards.reduce((s, c) => s + f(c), 0) / cards.length
  const mx = mean((c) => c.x + c.width / 2)
  const my = mean((c) => c.y + c.height / 2)
  d3.forceSimulation(nodes)
    .force('link', d3.forceLink(edges.map((e) => ({ ...e }))).id((n) => (n as { id: string }).id).distance(350).strength(1))
    .force('charge', d3.forceManyBody().strength(-20000).distanceMin(10).distanceMax(3000).theta(theta))
    .force('gravityX', d3.forceX(mx).strength(0.01))
    .force('gravityY', d3.forceY(my).strength(0.01))
    .force('collide', d3.forceCollide((n) => (n as { d: number }).d / 2 + Math.max(80, (n as { d: number }).d * 0.25)).strength(1).iterations(5))
    .stop()
    .tick(ticks)
  const ax = nodes.reduce((s, n, i) => s + n.x + cards[i]!.width / 2, 0) / cards.length
  const ay = nodes.reduce((s, n, i) => s + n.y + cards[i]!.height / 2, 0) / cards.length
  return new Map(nodes.map((n) => [n.id, { x: Math.round(n.x + mx - ax), y: Math.round(n.y + my - ay) }]))
}

function scattered(count: number, seed: number): { cards: LayoutCard[]; edges: LayoutEdge[] } {
  const next = random(seed)
  const cards = Array.from({ length: count }, (_, i) =>
    card(`n${i}`, Math.round(next() * 3000), Math.round(next() * 2000), 120 + Math.round(next() * 300), 80 + Math.round(next() * 200)),
  )
  const edges = Array.from({ length: count }, () => ({
    source: `n${Math.floor(next() * count)}`,
    target: `n${Math.floor(next() * count)}`,
  }))
  return { cards, edges }
}

describe('applyForceLayout', () => {
  it.each([
    ['a few cards', 6, 0.7],
    ['more than 200 cards', 201, 0.9],
  ])('gives what the library alone gives with the same forces and ticks: %s', async (_name, count, theta) => {
    const { cards, edges } = scattered(count, count)
    const ours = await applyForceLayout(cards, edges, { iterations: 12 })
    expect(ours).toEqual(libraryAlone(cards, edges, 12, theta))
    // One tick more or less is a different layout: the count passed is the count run.
    expect(ours).not.toEqual(libraryAlone(cards, edges, 11, theta))
  })

  it('keeps the mean card centre, rounds every corner and leaves the cards alone', async () => {
    const cards = [card('a', 0, 0), card('b', 10, 5, 300, 90), card('c', 400, 900)]
    const before = JSON.stringify(cards)
    const result = await applyForceLayout(cards, [{ source: 'a', target: 'b' }, { source: 'a', target: 'gone' }], { iterations: 50 })
    expect([...result.keys()]).toEqual(['a', 'b', 'c'])
    const xs = cards.map((c) => result.get(c.id)!.x + c.width / 2)
    const ys = cards.map((c) => result.get(c.id)!.y + c.height / 2)
    expect(Math.abs(xs.reduce((s, v) => s + v, 0) / 3 - (100 + 160 + 500) / 3)).toBeLessThanOrEqual(0.5)
    expect(Math.abs(ys.reduce((s, v) => s + v, 0) / 3 - (60 + 50 + 960) / 3)).toBeLessThanOrEqual(0.5)
    for (const p of result.values()) expect([Number.isInteger(p.x), Number.isInteger(p.y)]).toEqual([true, true])
    expect(JSON.stringify(cards)).toBe(before)
  })

  it('gives an empty map for no cards', async () => {
    expect(await applyForceLayout([], [])).toEqual(new Map())
  })
})

describe('applyHierarchicalLayout', () => {
  it('puts each link one layer down and centres the bounding box on the cards’ mean centre', async () => {
    const cards = [card('root', 0, 0), card('left', 500, 0), card('right', 1000, 0), card('leaf', 1500, 0)]
    const edges = [
      { source: 'root', target: 'left' },
      { source: 'root', target: 'right' },
      { source: 'root', target: 'right' }, // twice: still one edge
      { source: 'left', target: 'leaf' },
      { source: 'left', target: 'nobody' },
    ]
    const result = await applyHierarchicalLayout(cards, edges)
    const at = (id: string) => result.get(id)!
    expect(at('left').y).toBe(at('right').y)
    expect(at('left').y - at('root').y).toBe(120 + 60)
    expect(at('leaf').y - at('left').y).toBe(120 + 60)
    expect(Math.abs(at('left').x - at('right').x)).toBeGreaterThanOrEqual(200 + 24)
    const xs = [...result.values()].map((p) => p.x)
    const ys = [...result.values()].map((p) => p.y)
    // Mean centre of the input: (850, 60).
    expect(Math.abs((Math.min(...xs) + Math.max(...xs) + 200) / 2 - 850)).toBeLessThanOrEqual(0.5)
    expect(Math.abs((Math.min(...ys) + Math.max(...ys) + 120) / 2 - 60)).toBeLessThanOrEqual(0.5)
  })

  it('takes a given centre and gives an empty map for no cards', async () => {
    const result = await applyHierarchicalLayout([card('a', 77, 99, 100, 50)], [], { centerX: 1000, centerY: -500 })
    expect(result).toEqual(new Map([['a', { x: 950, y: -525 }]]))
    expect(await applyHierarchicalLayout([], [])).toEqual(new Map())
  })
})

describe('packGridLayout', () => {
  const gap = 24

  it.each([1, 2, 3, 4, 5, 6, 7, 8])('random sizes %#: every card placed, a gap apart, within the row', (seed) => {
    const next = random(seed)
    const count = 5 + Math.floor(next() * 60)
    const cards = Array.from({ length: count }, (_, i) => card(`c${i}`, 0, 0, 40 + Math.round(next() * 500), 30 + Math.round(next() * 400)))
    const edges = Array.from({ length: count }, () => ({ source: `c${Math.floor(next() * count)}`, target: `c${Math.floor(next() * count)}` }))
    const [originX, originY] = [Math.round(next() * 100), Math.round(next() * 100)]
    const result = packGridLayout(cards, edges, originX, originY, gap)
    expect([...result.keys()]).toEqual(cards.map((c) => c.id))
    const rowEnd = originX + packingRowWidth(cards, gap)
    const rects = cards.map((c) => ({ ...result.get(c.id)!, w: c.width, h: c.height }))
    for (const r of rects) {
      expect(r.x).toBeGreaterThanOrEqual(originX)
      expect(r.y).toBeGreaterThanOrEqual(originY)
      expect(r.x + r.w).toBeLessThanOrEqual(rowEnd + 1e-9)
    }
    for (let i = 0; i < rects.length; i++) {
      for (let j = i + 1; j < rects.length; j++) {
        const [a, b] = [rects[i]!, rects[j]!]
        const apart = a.x + a.w + gap <= b.x || b.x + b.w + gap <= a.x || a.y + a.h + gap <= b.y || b.y + b.h + gap <= a.y
        expect(apart, `${cards[i]!.id} and ${cards[j]!.id}`).toBe(true)
      }
    }
  })

  it('places the best-linked card first, at the origin, and fills rows left to right', () => {
    // 1.2 × √(3 × 110 × 110) ≈ 228.6: two 100-wide cards fit a row, the third starts the next.
    const cards = [card('a', 0, 0, 100, 100), card('b', 0, 0, 100, 100), card('hub', 0, 0, 100, 100)]
    const edges = [{ source: 'a', target: 'hub' }, { source: 'hub', target: 'b' }]
    expect(packGridLayout(cards, edges, 0, 0, 10)).toEqual(
      new Map([
        ['a', { x: 110, y: 0 }],
        ['b', { x: 0, y: 110 }],
        ['hub', { x: 0, y: 0 }],
      ]),
    )
  })

  it('makes the row at least as wide as the widest card', () => {
    expect(packingRowWidth([card('wide', 0, 0, 2000, 10), card('s', 0, 0, 10, 10)], 24)).toBe(2024)
    const result = packGridLayout([card('wide', 0, 0, 2000, 10), card('s', 0, 0, 10, 10)], [], 0, 0, 24)
    expect(result.get('wide')).toEqual({ x: 0, y: 0 })
    expect(result.get('s')).toEqual({ x: 0, y: 34 })
  })
})

describe('findPackingSlot', () => {
  const slot = (placed: PackRect[], w: number, h: number, rowWidth: number, neighbourCentres: { x: number; y: number }[] = []) => {
    const grid = new PackingGrid(500, 10)
    for (const r of placed) grid.add(r)
    return findPackingSlot(w, h, { grid, placed, originX: 0, originY: 0, rowWidth, gap: 10, neighbourCentres })
  }
  it.each([
    ['fills the hole between two cards before a better-packed slot', [{ x: 0, y: 0, w: 100, h: 100 }, { x: 0, y: 300, w: 100, h: 100 }], [], { x: 0, y: 110 }],
    ['takes the upper row first without neighbours', [{ x: 0, y: 0, w: 400, h: 100 }], [], { x: 410, y: 0 }],
    ['goes nearer a placed neighbour when that is more than 50 closer', [{ x: 0, y: 0, w: 400, h: 100 }], [{ x: 50, y: 400 }], { x: 0, y: 110 }],
    ['offers the slot flush with the right end of the card above', [{ x: 0, y: 0, w: 400, h: 100 }], [{ x: 255, y: 105 }], { x: 300, y: 110 }],
    // 6717 beside P against 6712 flush below it: within 50, so the upper row still wins.
    ['keeps the pack order when the neighbour is about as near', [{ x: 0, y: 0, w: 400, h: 100 }], [{ x: 5000, y: 5000 }], { x: 410, y: 0 }],
  ])('%s', (_name, placed, neighbours, want) => {
    expect(slot(placed, 100, 100, 1000, neighbours)).toEqual(want)
  })

  it('starts a new row below everything when no slot fits the row', () => {
    expect(slot([{ x: 0, y: 0, w: 40, h: 40 }, { x: 0, y: 50, w: 40, h: 70 }], 100, 100, 50)).toEqual({ x: 0, y: 130 })
  })
})

describe('simpleGridLayout', () => {
  it('puts the cards in input order on ⌈√n⌉ columns of mean-size cells, centred on the point', () => {
    const cards = [card('a', 0, 0, 100, 50), card('b', 0, 0, 300, 150), card('c'), card('d'), card('e')]
    // Mean 200 × 112, gap 360: cells 560 × 472, three columns and two rows around (1000, 2000).
    const result = simpleGridLayout(cards, { gap: 360, centerX: 1000, centerY: 2000 })
    const left = 1000 - 1.5 * 560
    const top = 2000 - 472
    expect([...result]).toEqual([
      ['a', { x: left, y: top }],
      ['b', { x: left + 560, y: top }],
      ['c', { x: left + 1120, y: top }],
      ['d', { x: left, y: top + 472 }],
      ['e', { x: left + 560, y: top + 472 }],
    ])
  })
})

describe('computeRadialLayout', () => {
  const node = (id: string, canvas_x = 0, canvas_y = 0, width = 200, height = 120): RadialNode => ({ id, canvas_x, canvas_y, width, height })
  const edge = (source_node_id: string, target_node_id: string) => ({ source_node_id, target_node_id })
  /** Radius and angle of a card's centre around the focus centre (100, 60). */
  const polar = (p: { x: number; y: number }) => {
    const dx = p.x + 100 - 100
    const dy = p.y + 60 - 60
    return { r: Math.hypot(dx, dy), a: Math.atan2(dy, dx) }
  }

  it('puts six of seven neighbours on the first ring of 300 and the seventh on a sub-ring of about 573', () => {
    const nodes = [node('focus'), ...Array.from({ length: 7 }, (_, i) => node(`n${i}`, 5000 + i, 5000))]
    const edges = nodes.slice(1).map((n) => edge('focus', n.id))
    const result = computeRadialLayout(['focus'], nodes, edges, 'compact')!
    expect(result.targets.get('focus')).toEqual({ x: 0, y: 0 })
    for (let k = 0; k < 6; k++) {
      const { r, a } = polar(result.targets.get(`n${k}`)!)
      expect(r).toBeCloseTo(300, 0)
      const want = -Math.PI / 2 + (k * 2 * Math.PI) / 6
      expect(Math.cos(a)).toBeCloseTo(Math.cos(want), 2)
      expect(Math.sin(a)).toBeCloseTo(Math.sin(want), 2)
    }
    const seventh = polar(result.targets.get('n6')!)
    expect(seventh.r).toBeCloseTo(300 + Math.hypot(200, 120) + 40, 0) // 573.2
    expect(seventh.a).toBeCloseTo(-Math.PI / 2 + 0.1, 2)
    // By angle: the first ring from straight above clockwise, the sub-ring card just after the top,
    // the focus at angle 0.
    expect(result.zOrder).toEqual(['n0', 'n6', 'n1', 'focus', 'n2', 'n3', 'n4', 'n5'])
  })

  it('starts wider with spacious spacing and places unreached cards as one more level', () => {
    const nodes = [node('f'), node('a'), node('b'), node('lonely', 9000, 9000)]
    const result = computeRadialLayout(['f'], nodes, [edge('a', 'f'), edge('a', 'b')], 'spacious')!
    expect(polar(result.targets.get('a')!).r).toBeCloseTo(500, 0)
    // Level 2 at max(2 × 400, 500 + 400); the unreached level at max(3 × 400, 900 + 400).
    expect(polar(result.targets.get('b')!).r).toBeCloseTo(900, 0)
    expect(polar(result.targets.get('lonely')!).r).toBeCloseTo(1300, 0)
    expect(result.zOrder).toHaveLength(4)
  })

  it.each([
    ['nothing selected', []],
    ['two selected', ['f', 'a']],
    ['a selected card that is not there', ['gone']],
  ])('gives no result with %s', (_name, selected) => {
    expect(computeRadialLayout(selected, [node('f'), node('a')], [edge('f', 'a')])).toBeNull()
  })
})
