import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed, nextTick, reactive, ref, shallowRef } from 'vue'
import type { Edge, Node } from '../../../src/bridge/contracts'
import * as router from '../../../src/canvas/edges/edgeRouter'
import { createNodeHeight } from '../../../src/canvas/cards/cardRules'
import {
  dedupeEdges, edgeCardRect, labelAnchor, mutualEdgeIds, polylineMidpoint, useEdgeLines, type EdgeLine,
} from '../../../src/canvas/edges/useEdgeLines'
import { useVisibleEdges } from '../../../src/canvas/edges/useVisibleEdges'
import type { EdgeStyle } from '../../../src/settings/storage'

// The real router, counted: every test asks how often the lines routed.
vi.mock('../../../src/canvas/edges/edgeRouter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../../src/canvas/edges/edgeRouter')>()
  return { ...actual, routeEdges: vi.fn(actual.routeEdges) }
})
const routeEdges = vi.mocked(router.routeEdges)

const node = (id: string, x: number, y: number, extra: Partial<Node> = {}): Node => ({
  id, title: id, file_path: null, markdown_content: '', node_type: 'note', canvas_x: x, canvas_y: y,
  width: 200, height: 120, z_index: 0, color_theme: null, is_collapsed: false, tags: null,
  workspace_id: null, checksum: null, created_at: 0, updated_at: 0, deleted_at: null, ...extra,
})

const edge = (id: string, s: string, t: string, extra: Partial<Edge> = {}): Edge => ({
  id, source_node_id: s, target_node_id: t, label: null, link_type: 'related', weight: 1, color: null,
  storyline_id: null, created_at: 0, directed: true, ...extra,
})

/** A fake nodes store and the canvas's inputs around useEdgeLines. */
function rig(nodes: Node[], edges: Edge[], style: EdgeStyle = 'orthogonal') {
  const store = reactive({ nodeLayoutVersion: 0, edges: [...edges], filteredEdges: [...edges] })
  const displayNodes = shallowRef<readonly Node[]>(nodes)
  const flags = {
    neighborhoodMode: ref(false),
    focusNodeId: ref<string | null>(null),
    isMassiveGraph: ref(false),
    isHugeGraph: ref(false),
    isLODMode: ref(false),
    globalEdgeStyle: ref<EdgeStyle>(style),
    isDragging: ref(false),
    isMoving: ref(false),
  }
  const getNodeHeight = vi.fn(createNodeHeight(() => false))
  const { edgeLines } = useEdgeLines({ store, displayNodes, getNodeHeight, ...flags })
  const setEdges = (list: Edge[]) => {
    store.edges = [...list]
    store.filteredEdges = [...list]
  }
  const move = (id: string, x: number, y: number) => {
    displayNodes.value = displayNodes.value.map((n) => (n.id === id ? { ...n, canvas_x: x, canvas_y: y } : n))
  }
  return { store, displayNodes, edgeLines, setEdges, move, getNodeHeight, ...flags }
}

const byId = (lines: readonly EdgeLine[]) => Object.fromEntries(lines.map((l) => [l.id, l]))

beforeEach(() => {
  routeEdges.mockClear()
})
afterEach(() => router.clearActiveSpatialIndex())

// Three cards in a row, linked in a chain, plus one card far below.
const row = () => [node('A', 0, 0), node('B', 400, 0), node('C', 800, 0), node('D', 0, 600)]
const chain = () => [edge('ab', 'A', 'B'), edge('bc', 'B', 'C')]

describe('routing runs', () => {
  it('routes once, then not again while only the selection or hover changes', () => {
    const r = rig(row(), chain())
    const selected = ref<string[]>([])
    const hovered = ref<string | null>(null)
    const visible = useVisibleEdges({
      edgeLines: r.edgeLines, totalEdgeCount: computed(() => 2), visibleNodeIds: ref(new Set<string>()),
      hoveredNodeId: hovered, highlightedEdgeIds: ref(new Set<string>()), selectedNodeIds: selected,
      selectedEdge: ref(null), highlightAllEdges: ref(false), edgeHideThreshold: ref(0),
      hideWikilinkEdges: ref(false), hideStorylineEdges: ref(false), edgeStrokeWidth: ref(1.5),
      highlightColor: ref('#1a1a1a'), selectedColor: ref('#1a1a1a'), getEdgeColor: () => '#0891b2',
      getEdgeHighlightColor: () => '#1a1a1a', getNode: () => undefined, edgeHoverThreshold: ref(1500),
    })
    expect(visible.visibleEdgeLines.value).toHaveLength(2)
    expect(routeEdges).toHaveBeenCalledTimes(1)
    const first = r.edgeLines.value
    selected.value = ['A']
    hovered.value = 'B'
    expect(visible.visibleEdgeLines.value.find((l) => l.id === 'ab')?.opacity).toBe(0.3)
    expect(r.edgeLines.value).toBe(first)
    expect(routeEdges).toHaveBeenCalledTimes(1)
  })

  it('routes on every evaluation during a drag and afresh after the drop', async () => {
    const r = rig(row(), chain())
    void r.edgeLines.value
    expect(routeEdges).toHaveBeenCalledTimes(1)
    r.isDragging.value = true
    for (const x of [410, 420, 430]) {
      r.move('B', x, 0)
      void r.edgeLines.value
    }
    expect(routeEdges).toHaveBeenCalledTimes(4)
    // Back where it started: still routed, nothing made before the drag is reused.
    r.move('B', 400, 0)
    void r.edgeLines.value
    expect(routeEdges).toHaveBeenCalledTimes(5)
    r.isDragging.value = false
    await nextTick()
    const dropped = r.edgeLines.value
    expect(routeEdges).toHaveBeenCalledTimes(6)
    expect(r.edgeLines.value).toBe(dropped)
    expect(routeEdges).toHaveBeenCalledTimes(6)
  })

  it.each<[string, (r: ReturnType<typeof rig>) => void]>([
    ['a card moves', (r) => r.move('C', 820, 0)],
    ['the layout version changes', (r) => { r.store.nodeLayoutVersion++ }],
    ['the style changes', (r) => { r.globalEdgeStyle.value = 'diagonal' }],
    ['a layout animates (direct)', (r) => { r.isMoving.value = true }],
    ['an edge is added', (r) => r.setEdges([...chain(), edge('ac', 'A', 'C')])],
    ['an edge changes its ends', (r) => r.setEdges([edge('ab', 'A', 'C'), edge('bc', 'B', 'C')])],
  ])('routes again when %s', (_name, change) => {
    const r = rig(row(), chain())
    void r.edgeLines.value
    change(r)
    void r.edgeLines.value
    expect(routeEdges).toHaveBeenCalledTimes(2)
  })

  it('a relabelled, recoloured or undirected edge is redrawn without routing again', () => {
    const r = rig(row(), chain())
    void r.edgeLines.value
    r.setEdges([edge('ab', 'A', 'B', { label: 'depends on', color: '#ef4444', directed: false }), edge('bc', 'B', 'C')])
    const ab = byId(r.edgeLines.value).ab!
    expect([ab.label, ab.color, ab.isBidirectional]).toEqual(['depends on', '#ef4444', true])
    expect(routeEdges).toHaveBeenCalledTimes(1)
  })

  it('the shared spatial index is gone after a run, also after a run that threw', () => {
    const r = rig(row(), chain())
    let seen: unknown = null
    routeEdges.mockImplementationOnce((...args) => {
      seen = router.getActiveSpatialIndex()
      throw new Error('router failed')
    })
    expect(() => r.edgeLines.value).toThrow('router failed')
    expect(seen).toBeInstanceOf(router.NodeSpatialGrid)
    expect(router.getActiveSpatialIndex()).toBeNull()
    r.store.nodeLayoutVersion++
    expect(r.edgeLines.value).toHaveLength(2)
    expect(router.getActiveSpatialIndex()).toBeNull()
  })
})

describe('lines', () => {
  it('a level orthogonal link between two default cards', () => {
    const r = rig([node('A', 0, 0), node('B', 400, 0)], [edge('ab', 'A', 'B', { label: 'x' })])
    expect(r.edgeLines.value).toEqual([{
      id: 'ab', source_node_id: 'A', target_node_id: 'B', x1: 200, y1: 60, x2: 400, y2: 60,
      // Halfway along the route (200 → 395), moved 12 along the normal of the ports' direction.
      labelX: 297.5, labelY: 72, path: 'M200,60 L395,60', style: 'orthogonal', link_type: 'related',
      color: null, label: 'x', storyline_id: null, isBidirectional: false, isShortEdge: false,
    }])
  })

  it.each<[string, Edge[], Record<string, boolean>]>([
    ['A → B and B → A of one link type: no arrowheads', [edge('ab', 'A', 'B'), edge('ba', 'B', 'A')], { ab: true, ba: true }],
    ['A → B and B → A of different link types: arrowheads', [edge('ab', 'A', 'B'), edge('ba', 'B', 'A', { link_type: 'cites' })], { ab: false, ba: false }],
    ['a missing link type pairs with the empty one', [edge('ab', 'A', 'B', { link_type: undefined as unknown as string }), edge('ba', 'B', 'A', { link_type: '' })], { ab: true, ba: true }],
    ['an undirected edge has no arrowhead', [edge('ab', 'A', 'B', { directed: false })], { ab: true }],
  ])('%s', (_name, edges, bidirectional) => {
    const r = rig([node('A', 0, 0), node('B', 400, 0)], edges)
    const lines = byId(r.edgeLines.value)
    expect(Object.fromEntries(Object.entries(lines).map(([id, l]) => [id, l.isBidirectional]))).toEqual(bidirectional)
  })

  it.each<[string, Edge[], string[]]>([
    ['two undirected edges of one type between the same notes: once', [edge('u1', 'A', 'B', { directed: false }), edge('u2', 'B', 'A', { directed: false })], ['u1']],
    ['two directed A → B of different types: both', [edge('d1', 'A', 'B'), edge('d2', 'A', 'B', { link_type: 'cites' })], ['d1', 'd2']],
    ['two directed A → B of one type: the first', [edge('d1', 'A', 'B'), edge('d2', 'A', 'B')], ['d1']],
    ['storyline edges are never merged away', [edge('d1', 'A', 'B'), edge('s1', 'A', 'B', { storyline_id: 'st' }), edge('s2', 'A', 'B', { storyline_id: 'st' })], ['d1', 's1', 's2']],
    ['a repeated id is drawn once, the first', [edge('d1', 'A', 'B'), edge('d1', 'B', 'A', { link_type: 'cites' })], ['d1']],
    ['an edge to a note not displayed is not drawn', [edge('d1', 'A', 'B'), edge('gone', 'A', 'Z')], ['d1']],
  ])('%s', (_name, edges, ids) => {
    const r = rig([node('A', 0, 0), node('B', 400, 0)], edges)
    expect(r.edgeLines.value.map((l) => l.id).sort()).toEqual(ids)
    if (ids[0] === 'd1' && ids.length === 1) expect(byId(r.edgeLines.value).d1!.source_node_id).toBe('A')
  })

  it('two links leaving one side are spread over ports 25 apart', () => {
    const r = rig([node('A', 0, 0), node('B', 400, 0)], [edge('d1', 'A', 'B'), edge('d2', 'A', 'B', { link_type: 'cites' })])
    const { d1, d2 } = byId(r.edgeLines.value)
    expect([d1!.x1, d2!.x1]).toEqual([200, 200])
    expect(Math.abs(d1!.y1 - d2!.y1)).toBe(25)
    expect(Math.abs(d1!.y2 - d2!.y2)).toBe(25)
  })

  it('only the focus node\'s edges in neighbourhood mode', () => {
    const r = rig(row(), chain())
    r.neighborhoodMode.value = true
    r.focusNodeId.value = 'C'
    expect(r.edgeLines.value.map((l) => l.id)).toEqual(['bc'])
  })

  it.each<[string, 'isLODMode' | 'isMassiveGraph']>([['bubble mode', 'isLODMode'], ['a massive graph', 'isMassiveGraph']])(
    '%s: centre lines, nothing routed or cached', (_name, flag) => {
      const r = rig([node('A', 0, 0), node('B', 400, 0, { width: 0, height: 0 }), node('C', 0, 30, { width: 100, height: 20 })],
        [edge('ab', 'A', 'B', { directed: false }), edge('ac', 'A', 'C')])
      r[flag].value = true
      const { ab, ac } = byId(r.edgeLines.value)
      expect(ab).toMatchObject({ path: 'M100,60 L500,60', x1: 100, y1: 60, x2: 500, y2: 60, labelX: 300, labelY: 60, style: 'straight', isBidirectional: true, isShortEdge: false })
      expect(ac).toMatchObject({ path: 'M100,60 L50,40', isBidirectional: false, isShortEdge: false })
      expect(routeEdges).not.toHaveBeenCalled()
      r.move('B', 600, 0)
      expect(byId(r.edgeLines.value).ab!.path).toBe('M100,60 L700,60')
      expect(routeEdges).not.toHaveBeenCalled()
    })

  it('a huge graph: straight lines between the ports, the arrowed ones ending 5 out of the target', () => {
    const r = rig([node('A', 0, 0), node('B', 400, 0), node('C', 0, 400)],
      [edge('ab', 'A', 'B'), edge('ac', 'A', 'C', { directed: false })], 'curved')
    r.isHugeGraph.value = true
    const { ab, ac } = byId(r.edgeLines.value)
    expect(ab!.path).toBe('M200,60 L395,60')
    expect(ac!.path).toBe('M100,120 L100,400')
    expect(ab!.style).toBe('curved')
    expect(routeEdges).not.toHaveBeenCalled()
  })

  it('style "direct" while a layout animates', () => {
    const r = rig([node('A', 0, 0), node('B', 400, 0)], [edge('ab', 'A', 'B')], 'curved')
    r.isMoving.value = true
    expect(r.edgeLines.value[0]).toMatchObject({ style: 'direct', path: 'M 204 60 L 383,60' })
  })

  it('ports under 50 apart make a short edge', () => {
    const r = rig([node('A', 0, 0), node('B', 230, 0)], [edge('ab', 'A', 'B')])
    expect(r.edgeLines.value[0]!.isShortEdge).toBe(true)
  })

  it('tag nodes are pills; other cards anchor to getNodeHeight without the collapsed height', () => {
    const tag = node('T', 400, 0, { node_type: 'tag', title: 'ab', width: 0, height: 0 })
    const tall = node('N', 0, 0, { height: 0, markdown_content: 'a\nb\nc' + 'x'.repeat(96) })
    const r = rig([tall, tag], [edge('nt', 'N', 'T')])
    const line = r.edgeLines.value[0]!
    // The pill is min(8 × 2 + 20, 120) = 36 × 24: its left port at mid-height 12.
    expect([line.x2, line.y2]).toEqual([400, 12])
    // 3 lines, 99 characters: 3 × 24 + 2 × 20 + 80 = 192, the right port at 96.
    expect([line.x1, line.y1]).toEqual([200, 96])
    expect(r.getNodeHeight).toHaveBeenCalledWith(expect.objectContaining({ id: 'N' }), false)
    expect(edgeCardRect(node('L', 0, 0, { node_type: 'tag', title: 'x'.repeat(40) }), () => 0)).toMatchObject({ width: 120, height: 24 })
  })

  it('drawn by the midpoint of their cards: by y when rows differ by more than 50, else by x', () => {
    const nodes = [node('A', 0, 0), node('B', 400, 0), node('C', 800, 40), node('D', 0, 600), node('E', 400, 600)]
    const r = rig(nodes, [edge('de', 'D', 'E'), edge('bc', 'B', 'C'), edge('ab', 'A', 'B')])
    expect(r.edgeLines.value.map((l) => l.id)).toEqual(['ab', 'bc', 'de'])
  })
})

describe('line helpers', () => {
  it.each<[string, { x: number; y: number }[], { x: number; y: number }]>([
    ['one segment', [{ x: 0, y: 0 }, { x: 10, y: 0 }], { x: 5, y: 0 }],
    ['an L: half of 20 is the corner', [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }], { x: 10, y: 0 }],
    ['three segments', [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }, { x: 20, y: 10 }], { x: 10, y: 5 }],
    ['a zero-length segment gives its start', [{ x: 3, y: 4 }, { x: 3, y: 4 }], { x: 3, y: 4 }],
  ])('polyline midpoint: %s', (_name, points, mid) => {
    expect(polylineMidpoint(points)).toEqual(mid)
  })

  it.each<[string, EdgeStyle, { x: number; y: number }[], { x: number; y: number }]>([
    ['curved: t = 0.5 of the four points', 'curved', [{ x: 0, y: 0 }, { x: 80, y: 0 }, { x: 120, y: 0 }, { x: 200, y: 0 }], { x: 100, y: 12 }],
    ['hyperbolic: the curve between the standoffs', 'hyperbolic',
      [{ x: -50, y: 0 }, { x: 0, y: 0 }, { x: 80, y: 0 }, { x: 120, y: 0 }, { x: 200, y: 0 }, { x: 400, y: 0 }], { x: 100, y: 12 }],
    ['curved with five points falls back to the polyline', 'curved', [{ x: 0, y: 0 }, { x: 100, y: 0 }, { x: 200, y: 0 }, { x: 300, y: 0 }, { x: 400, y: 0 }], { x: 200, y: 12 }],
  ])('label anchor: %s', (_name, style, points, anchor) => {
    const a = labelAnchor(style, points, { x: 0, y: 0 }, { x: 200, y: 0 })
    expect(a.x).toBeCloseTo(anchor.x)
    expect(a.y).toBeCloseTo(anchor.y)
  })

  it('label anchor with coinciding ports is moved by the zero normal', () => {
    expect(labelAnchor('straight', [{ x: 0, y: 0 }, { x: 10, y: 0 }], { x: 5, y: 5 }, { x: 5, y: 5 })).toEqual({ x: 5, y: 0 })
  })

  it('dedupe keys keep ids containing separators apart', () => {
    const list = [edge('x', 'a|b', 'c'), edge('y', 'a', 'b|c')]
    expect(dedupeEdges(list).map((e) => e.id)).toEqual(['x', 'y'])
    expect([...mutualEdgeIds([edge('x', 'a', 'b'), edge('y', 'b', 'a'), edge('z', 'a', 'b', { link_type: 'cites' })])].sort()).toEqual(['x', 'y'])
  })
})
