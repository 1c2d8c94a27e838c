import { afterEach, describe, expect, it } from 'vitest'
import {
  EdgeGridTracker, NodeSpatialGrid, assignPorts, chooseSide, clearActiveSpatialIndex, formatNumber,
  getActiveSpatialIndex, hasReversal, portOffset, routeEdges, simplifyPath, withSpatialIndex,
  type CardRect, type EdgeRef, type EdgeStyle, type Point, type RouteInfo,
} from '../../../src/canvas/edges/edgeRouter'

const card = (id: string, x: number, y: number, width = 200, height = 120): CardRect =>
  ({ id, canvas_x: x, canvas_y: y, width, height })

const edge = (id: string, source: string, target: string): EdgeRef =>
  ({ id, source_node_id: source, target_node_id: target })

function route(cards: CardRect[], edges: EdgeRef[], style: string, indexed = true) {
  const rects = new Map(cards.map((c) => [c.id, c]))
  return indexed
    ? withSpatialIndex(cards, () => routeEdges(edges, cards, rects, style))
    : routeEdges(edges, cards, rects, style)
}

const svgOf = (cards: CardRect[], edges: EdgeRef[], style: string) =>
  [...route(cards, edges, style).values()].map((r) => r.svgPath)

afterEach(() => clearActiveSpatialIndex())

// Two default cards: A at the origin, B to the right at the given x (level unless y is given).
const pair = (bx: number, by = 0) => [card('A', 0, 0), card('B', bx, by)]
const ab = [edge('e', 'A', 'B')]

describe('path texts of one edge', () => {
  it.each<[string, CardRect[], EdgeRef[], string, string[]]>([
    ['level orthogonal ports simplify to a straight line', pair(400), ab, 'orthogonal', ['M200,60 L395,60']],
    ['close level cards keep both standoffs in the diagonal style', pair(400), ab, 'diagonal',
      ['M200,60 L280,60 L320,60 L395,60']],
    ['straight without obstacles', pair(400), ab, 'straight', ['M 200 60 L 395,60']],
    ['direct: 4 outside the source, 12 short of the target, then 5 out', pair(400), ab, 'direct',
      ['M 204 60 L 383,60']],
    ['curved with ports 200 apart', pair(400), ab, 'curved', ['M 200 60 C 280 60, 320 60, 395,60']],
    ['curved: ports 300 apart give control points 100 out', pair(500), ab, 'curved',
      ['M 200 60 C 300 60, 400 60, 495,60']],
    ['curved: ports 100 apart give 40', pair(300), ab, 'curved', ['M 200 60 C 240 60, 260 60, 295,60']],
    ['hyperbolic: standoffs 100 apart give control points 70 beyond them', pair(460), ab, 'hyperbolic',
      ['M 200 60 L 280 60 C 350 60, 310 60, 380 60 L 455,60']],
    ['hyperbolic: standoffs 400 apart give 180', pair(760), ab, 'hyperbolic',
      ['M 200 60 L 280 60 C 460 60, 500 60, 680 60 L 755,60']],
    ['crossed standoffs take the Z through the ports\' midpoint', pair(240, 60), ab, 'orthogonal',
      ['M200,60 L220,60 L220,120 L235,120']],
    ['an unknown style routes orthogonally', pair(240, 60), ab, 'zigzag', ['M200,60 L220,60 L220,120 L235,120']],
    ['a card between level ports: the aligned route passes 60 beyond it',
      [...pair(800), card('C', 350, 0, 100, 120)], ab, 'orthogonal',
      ['M200,60 L280,60 L280,180 L720,180 L720,60 L795,60']],
    ['straight: a card centred on the line bends to the positive normal side',
      [...pair(800), card('C', 350, 0, 100, 120)], ab, 'straight', ['M 200 60 L 500 140 L 795,60']],
    ['straight: the bend lies away from the obstacles\' centre, at least 20 out',
      [...pair(800), card('C', 350, 30, 100, 120)], ab, 'straight', ['M 200 60 L 500 10 L 795,60']],
    ['diagonal, vertical-dominant: the head run is at least 40', pair(600, 300), ab, 'diagonal',
      ['M200,60 L280,60 L280,100 L520,340 L520,360 L595,360']],
    ['diagonal, horizontal-dominant: the tail run is at most 40', pair(600, 100), ab, 'diagonal',
      ['M200,60 L280,60 L380,60 L480,160 L520,160 L595,160']],
    ['direct between cards with one centre: both points there, then 5 out of the top',
      [card('A', 0, 0), card('B', 50, 30, 100, 60)], ab, 'direct', ['M 100 60 L 100,55']],
    ['two routes wanting one channel lie a cell of 12 apart', pair(600, 300),
      [edge('e1', 'A', 'B'), edge('e2', 'A', 'B')], 'orthogonal',
      ['M200,47.5 L396,47.5 L396,347.5 L595,347.5', 'M200,72.5 L408,72.5 L408,372.5 L595,372.5']],
  ])('%s', (_name, cards, edges, style, expected) => {
    expect(svgOf(cards, edges, style)).toEqual(expected)
    // Without an installed index every card is tested one by one, with the same outcome.
    expect([...route(cards, edges, style, false).values()].map((r) => r.svgPath)).toEqual(expected)
  })
})

describe('sides and ports', () => {
  it('spreads three ends on one side top to bottom in the order of their other cards', () => {
    const cards = [card('A', 0, 0), card('up', 600, -200), card('level', 600, 0), card('down', 600, 200), card('lone', -600, 0)]
    const routes = route(cards, [edge('d', 'A', 'down'), edge('u', 'A', 'up'), edge('l', 'A', 'level'), edge('x', 'lone', 'A')], 'straight')
    expect(['u', 'l', 'd'].map((id) => routes.get(id)!.path[0])).toEqual([{ x: 200, y: 35 }, { x: 200, y: 60 }, { x: 200, y: 85 }])
    expect(routes.get('x')!.path[0]).toEqual({ x: -400, y: 60 }) // a lone end leaves the middle
  })

  it('clamps ports on the left side of a card 24 high to ±4', () => {
    const cards = [card('T', 0, 0, 100, 24), card('X1', -3000, -148), card('X2', -3000, -48), card('X3', -3000, 52)]
    const routes = route(cards, ['X1', 'X2', 'X3'].map((x) => edge(x, 'T', x)), 'straight')
    expect(['X1', 'X2', 'X3'].map((id) => routes.get(id)!.path[0])).toEqual([{ x: 0, y: 8 }, { x: 0, y: 12 }, { x: 0, y: 16 }])
  })

  it.each<[number, number, string]>([
    [100, 60, 'top'], // the centre
    [300, 180, 'bottom'], // |dx| / width equal to |dy| / height
    [-100, -60, 'top'],
    [301, 180, 'right'],
    [-101, 60, 'left'],
  ])('a point at (%d, %d) faces the %s side', (x, y, side) => {
    expect(chooseSide(card('A', 0, 0), x, y)).toBe(side)
  })

  it('counts a missing or zero size as 200 × 120', () => {
    const bare: CardRect = { id: 'A', canvas_x: 0, canvas_y: 0, width: 0, height: null }
    expect(chooseSide(bare, 100, 60)).toBe('top')
    const routes = route([bare, card('B', 400, 0)], ab, 'orthogonal')
    expect(routes.get('e')!.svgPath).toBe('M200,60 L395,60')
  })

  it('keeps equal angles in list order and offsets two ends by ±12.5', () => {
    const a = card('A', 0, 0), b = card('B', 600, 0)
    const infos: RouteInfo[] = ['p', 'q'].map((id) => ({ edge: edge(id, 'A', 'B'), source: a, target: b, sourceSide: 'right', targetSide: 'left' }))
    const { sourceAssignments } = assignPorts(infos)
    expect(['p', 'q'].map((id) => sourceAssignments.get(id)!.index)).toEqual([0, 1])
    expect([portOffset(0, 2), portOffset(1, 2), portOffset(0, 1)]).toEqual([-12.5, 12.5, 0])
  })
})

describe('what gets a route', () => {
  it('leaves out edges with a missing card and repeated ids', () => {
    const routes = route(pair(400), [edge('e', 'A', 'B'), edge('ghost', 'A', 'nobody'), edge('e', 'B', 'A')], 'orthogonal')
    expect([...routes.keys()]).toEqual(['e'])
    expect(routes.get('e')!.path[0]).toEqual({ x: 200, y: 60 }) // the first of the repeated ids
  })

  it('leaves out edges whose card has no finite position instead of writing NaN into the path', () => {
    const routes = route([card('A', Number.NaN, 0), card('B', 400, 0)], ab, 'curved')
    expect(routes.size).toBe(0)
  })

  it.each<EdgeStyle>(['orthogonal', 'diagonal', 'curved', 'hyperbolic', 'straight', 'direct'])(
    'ends every %s route 5 beyond the target side', (style) => {
      const cards = [card('A', 0, 0), card('N', 0, -600), card('S', 50, 600), card('E', 700, 90), card('W', -800, -70)]
      const routes = route(cards, ['N', 'S', 'E', 'W'].map((t) => edge(t, 'A', t)), style)
      const ends = ['N', 'S', 'E', 'W'].map((id) => routes.get(id)!.path.at(-1)!)
      if (style === 'direct') {
        // 12 short of the rectangle along the line, then 5 further out of the side.
        expect(ends[0]!.y).toBeCloseTo(-480 + 12 + 5, 6)
      } else {
        expect([ends[0]!.y, ends[1]!.y, ends[2]!.x, ends[3]!.x]).toEqual([-475, 595, 695, -595])
      }
    })
})

describe('the grid tracker', () => {
  it.each<[string, number[], number]>([
    ['free at the wanted place', [], 96],
    ['one cell toward the larger coordinate first', [96], 108],
    ['then the smaller', [96, 108], 84],
    ['then two cells up', [96, 108, 84], 120],
    ['all 16 candidates taken: the wanted place', Array.from({ length: 16 }, (_, k) => 96 + (k % 2 ? 1 : -1) * Math.ceil(k / 2) * 12), 96],
  ])('findFreeChannel: %s', (_name, taken, expected) => {
    for (const window of [undefined, { col: -20, row: -20, cols: 40, rows: 40 }]) {
      const t = new EdgeGridTracker(12, window)
      for (const x of taken) t.mark(x, 0, x, 240)
      const before = JSON.stringify(t.markedCells())
      expect(t.findFreeChannel(100, false, 0, 240, 15)).toBe(expected)
      expect(JSON.stringify(t.markedCells())).toBe(before) // marks nothing
    }
  })

  it('answers the same for cells inside and outside its flat window', () => {
    // The window ends at column 9: the segments cross its border.
    const t = new EdgeGridTracker(12, { col: 0, row: 0, cols: 10, rows: 10 })
    t.mark(60, 60, 180, 60)
    t.mark(24, 24, 204, 204)
    expect([t.canPlace(0, 60, 240, 60), t.canPlace(150, 58, 170, 58), t.canPlace(120, 60, 120, 300)]).toEqual([false, false, true])
    expect(t.canPlace(180, 180, 220, 220)).toBe(false) // the diagonal's cells beyond the window
    expect(t.canPlace(170, 60, 240, 60)).toBe(false) // columns 14 and 15: outside the window, marked
    expect(t.canPlace(190, 60, 240, 60)).toBe(true)
    expect(t.markedCells().filter(([c]) => c >= 10).length).toBeGreaterThan(0)
    t.mark(24, 36, 96, 36) // wholly inside the window
    t.mark(12, 12, 12, 96)
    expect([t.canPlace(48, 36, 60, 36), t.canPlace(108, 36, 118, 36), t.canPlace(12, 90, 12, 100), t.canPlace(12, 104, 12, 110)])
      .toEqual([false, true, false, true])
    expect([t.canPlace(0, 48, 0, 48), t.canPlace(0, 48, 20, 48)]).toEqual([true, true]) // crossing the vertical is allowed
    expect(t.canPlace(12, 0, 12, 20)).toBe(false) // running along it is not
  })

  it('hands its flat table on cleared, keeping the marks outside the window', () => {
    const window = { col: 0, row: 0, cols: 10, rows: 10 }
    const t = new EdgeGridTracker(12, window)
    t.mark(0, 60, 240, 60) // columns 0 to 20: half inside the window
    t.release()
    expect([t.canPlace(0, 60, 100, 60), t.canPlace(180, 60, 240, 60)]).toEqual([true, false])
    const next = new EdgeGridTracker(12, window)
    expect(next.markedCells()).toEqual([])
    expect(next.canPlace(0, 60, 240, 60)).toBe(true)
    next.mark(24, 24, 24, 96)
    expect(next.markedCells().map(([c, r]) => [c, r])).toEqual([[2, 2], [2, 3], [2, 4], [2, 5], [2, 6], [2, 7], [2, 8]])
  })

  it('lets a vertical route cross a horizontal one but not share its cells', () => {
    const t = new EdgeGridTracker(12)
    t.mark(0, 60, 240, 60)
    expect(t.canPlace(120, 0, 120, 240)).toBe(true)
    expect(t.canPlace(100, 65, 200, 65)).toBe(false) // 65 / 12 = 5.42: the same row
    expect(t.canPlace(100, 66, 200, 66)).toBe(true) // 66 / 12 = 5.5 rounds up: the next row
    expect([t.snap(6), t.snap(-6), t.index(18)]).toEqual([12, -0, 2]) // halves round upward
  })

  it.each<[number, number, number, number, string]>([
    [0, 0, 10, 0.5, 'h'], [0, 0, 0.5, 10, 'v'], [0, 0, 10, 10, 'd+'], [10, 10, 0, 0, 'd+'], [0, 10, 10, 0, 'd-'],
  ])('direction of (%d, %d) → (%d, %d) is %s', (x1, y1, x2, y2, d) => {
    expect(new EdgeGridTracker(12).getDirection(x1, y1, x2, y2)).toBe(d)
  })
})

describe('the spatial index', () => {
  it('finds each overlapping card once, strictly, without the excluded ones', () => {
    const g = new NodeSpatialGrid()
    g.build([card('big', 0, 0, 700, 500), card('small', 900, 900, 50, 50), card('edge', 1000, 0)])
    expect(g.queryRegion(100, 100, 650, 450, ['small']).map((c) => c.id)).toEqual(['big'])
    expect(g.queryRegion(950, 950, 960, 960).map((c) => c.id)).toEqual([]) // touching is not overlapping
    expect(g.queryRegion(-1e7, -1e7, 1e7, 1e7, new Set(['big'])).map((c) => c.id).sort()).toEqual(['edge', 'small'])
  })

  it('is removed again when routing throws', () => {
    expect(() => withSpatialIndex([card('A', 0, 0)], () => { throw new Error('boom') })).toThrow('boom')
    expect(getActiveSpatialIndex()).toBeNull()
  })
})

describe('clean-up', () => {
  const pts = (...xy: number[]): Point[] => Array.from({ length: xy.length / 2 }, (_, i) => ({ x: xy[2 * i]!, y: xy[2 * i + 1]! }))
  it.each<[string, Point[], Point[]]>([
    ['one point stays', pts(3, 4), pts(3, 4)],
    ['two points stay, however close', pts(0, 0, 0.5, 0.5), pts(0, 0, 0.5, 0.5)],
    ['a point within 1 of its predecessor goes', pts(0, 0, 50, 0, 50.5, 0.5, 50, 80), pts(0, 0, 50, 0, 50, 80)],
    ['the middle of three collinear points goes', pts(0, 0, 10, 10, 30, 30), pts(0, 0, 30, 30)],
    ['a horizontal spike 20 right and 10 back goes', pts(0, 0, 20, 0, 10, 0.5, 10, 50), pts(0, 0, 10, 0.5, 10, 50)],
    ['a turn is kept', pts(0, 0, 10, 0, 10, 10), pts(0, 0, 10, 0, 10, 10)],
  ])('simplifyPath: %s', (_name, input, expected) => {
    expect(simplifyPath(input)).toEqual(expected)
  })

  it.each<[Point[], boolean]>([
    [pts(0, 0, 10, 0, 5, 0), true],
    [pts(0, 0, 10, 0, 10, 10), false],
    [pts(0, 0, 0, 10, 0, 2), true],
    [pts(0, 0, 10, 0, 10, 0.5, 20, 0.5), false], // a leg shorter than 1 is no reversal
  ])('hasReversal(%j) is %s', (points, expected) => {
    expect(hasReversal(points)).toBe(expected)
  })

  it.each<[number, string]>([
    [0, '0'], [-0, '0'], [12.5, '12.5'], [-395, '-395'], [1e-7, '0.0000001'], [-1.5e-10, '-0.00000000015'], [1e21, '1000000000000000000000'],
  ])('formatNumber(%d) is %s', (v, text) => {
    expect(formatNumber(v)).toBe(text)
  })
})
