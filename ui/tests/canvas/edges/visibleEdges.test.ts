import { afterEach, describe, expect, it } from 'vitest'
import { computed, createApp, h, nextTick, ref, shallowRef } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import type { EdgeLine } from '../../../src/canvas/edges/useEdgeLines'
import {
  edgeColorFor, edgeHighlightColorFor, edgeStrokeWidthFor, nextEdgeStyle, useEdgeStyles,
} from '../../../src/canvas/edges/useEdgeStyles'
import {
  arrowMarkerId, arrowMarkerSize, arrowMarkers, arrowShortening, shortenPathEnd, useVisibleEdges,
  type VisibleEdgeLine,
} from '../../../src/canvas/edges/useVisibleEdges'
import { dispatchSettingsChange } from '../../../src/settings/events'
import { canvasStorage, type EdgeStyle } from '../../../src/settings/storage'

const line = (id: string, s: string, t: string, extra: Partial<EdgeLine> = {}): EdgeLine => ({
  id, source_node_id: s, target_node_id: t, x1: 0, y1: 0, x2: 100, y2: 0, labelX: 50, labelY: 12,
  path: 'M0,0 L100,0', style: 'orthogonal', link_type: 'related', color: null, label: null,
  storyline_id: null, isBidirectional: false, isShortEdge: false, ...extra,
})

/** useVisibleEdges over plain refs, with the light theme's colours. */
function rig(lines: EdgeLine[], over: { totalEdgeCount?: number; hoverThreshold?: number } = {}) {
  const edgeLines = shallowRef<readonly EdgeLine[]>(lines)
  const nodes = new Map<string, Partial<Node>>()
  const inputs = {
    visibleNodeIds: ref<ReadonlySet<string>>(new Set()),
    hoveredNodeId: ref<string | null>(null),
    highlightedEdgeIds: ref<ReadonlySet<string>>(new Set()),
    selectedNodeIds: ref<string[]>([]),
    selectedEdge: ref<string | null>(null),
    highlightAllEdges: ref(false),
    edgeHideThreshold: ref(0),
    hideWikilinkEdges: ref(false),
    hideStorylineEdges: ref(false),
    edgeStrokeWidth: ref(1.5),
    edgeHoverThreshold: ref(over.hoverThreshold ?? 1500),
  }
  const visible = useVisibleEdges({
    edgeLines,
    totalEdgeCount: computed(() => over.totalEdgeCount ?? edgeLines.value.length),
    highlightColor: ref('#1a1a1a'),
    selectedColor: ref('#ff00ff'),
    getEdgeColor: (e) => edgeColorFor(e, 'light'),
    getEdgeHighlightColor: (c) => edgeHighlightColorFor(c, 'light'),
    getNode: (id) => nodes.get(id) as Node | undefined,
    ...inputs,
  })
  return { ...visible, ...inputs, edgeLines, nodes }
}

const ids = (lines: readonly VisibleEdgeLine[]) => lines.map((l) => l.id)

// A star around H with n spokes, and one line far from it.
const star = (n: number) => [
  ...Array.from({ length: n }, (_, i) => line(`h${i}`, 'H', `n${i}`)),
  line('far', 'X', 'Y'),
  line('next', 'n0', 'Z'),
]

describe('which lines show', () => {
  it('above the edge limit nothing is drawn and the report says so', () => {
    const r = rig([line('a', 'A', 'B')], { totalEdgeCount: 150 })
    r.edgeHideThreshold.value = 100
    expect(r.visibleEdgeLines.value).toEqual([])
    expect(r.hiddenEdges.value).toEqual({ count: 150, threshold: 100, reason: 'limit' })
    r.edgeHideThreshold.value = 0
    expect(ids(r.visibleEdgeLines.value)).toEqual(['a'])
    expect(r.hiddenEdges.value).toBeNull()
  })

  it('above the hover threshold: none until a note is hovered, then its lines and its neighbours\'', () => {
    const r = rig(star(1998), { hoverThreshold: 1500 })
    expect(r.visibleEdgeLines.value).toEqual([])
    expect(r.hiddenEdges.value).toEqual({ count: 2000, threshold: 1500, reason: 'hover' })
    r.hoveredNodeId.value = 'n0'
    const shown = r.visibleEdgeLines.value
    // n0's own two lines, then every line of its neighbour H: 1999 in all, never the far one.
    expect(shown).toHaveLength(1999)
    expect(ids(shown)).not.toContain('far')
    expect(shown.find((l) => l.id === 'h0')!.opacity).toBe(0.3)
    expect(shown.find((l) => l.id === 'h5')).toMatchObject({ isNeighborEdge: true, opacity: 0.2 })
    expect(r.hiddenEdges.value).toBeNull()
    r.hoveredNodeId.value = null
    r.selectedNodeIds.value = ['X']
    expect(ids(r.visibleEdgeLines.value)).toEqual(['far'])
  })

  it('above 500 candidates only lines with an end in the viewport, when the viewport holds any node', () => {
    const r = rig(star(600))
    expect(r.visibleEdgeLines.value).toHaveLength(602)
    r.visibleNodeIds.value = new Set(['X', 'n3'])
    expect(ids(r.visibleEdgeLines.value)).toEqual(['h3', 'far'])
    const few = rig(star(10))
    few.visibleNodeIds.value = new Set(['X'])
    expect(few.visibleEdgeLines.value).toHaveLength(12)
  })

  it.each<[string, 'hideWikilinkEdges' | 'hideStorylineEdges', string[]]>([
    ['wikilink links hidden', 'hideWikilinkEdges', ['plain', 'story']],
    ['storyline links hidden', 'hideStorylineEdges', ['plain', 'wiki']],
  ])('%s', (_name, flag, shown) => {
    const r = rig([line('plain', 'A', 'B'), line('wiki', 'A', 'C', { link_type: 'wikilink' }), line('story', 'B', 'C', { storyline_id: 's' })])
    r[flag].value = true
    expect(ids(r.visibleEdgeLines.value)).toEqual(shown)
  })
})

describe('emphasis', () => {
  it.each<[string, (r: ReturnType<typeof rig>) => void, Partial<VisibleEdgeLine>]>([
    ['plain', () => {}, { isHighlighted: false, opacity: 0.3, color: '#64748b', edgeHighlightColor: '#64748b', renderStrokeWidth: 1.5, glowStrokeWidth: 6, arrowMarkerId: 'arrow-64748b' }],
    ['highlighted around a selected note', (r) => { r.selectedNodeIds.value = ['A']; r.highlightedEdgeIds.value = new Set(['e']) },
      { isHighlighted: true, opacity: 1, edgeHighlightColor: '#ff00ff', renderStrokeWidth: 1.5 * 1.3, arrowMarkerId: 'arrow-ff00ff' }],
    ['highlighted around a hovered note of a light colour', (r) => { r.hoveredNodeId.value = 'A'; r.nodes.set('A', { color_theme: '#fee2e2' }); r.highlightedEdgeIds.value = new Set(['e']) },
      { edgeHighlightColor: '#1a1a1a' }],
    ['highlighted around a hovered note of a dark colour', (r) => { r.hoveredNodeId.value = 'A'; r.nodes.set('A', { color_theme: '#7c3aed' }); r.highlightedEdgeIds.value = new Set(['e']) },
      { edgeHighlightColor: '#7c3aed', arrowMarkerId: 'arrow-7c3aed' }],
    ['highlighted with no note active', (r) => { r.highlightedEdgeIds.value = new Set(['e']) }, { edgeHighlightColor: '#1a1a1a' }],
    ['all highlighted keeps each line\'s own colour', (r) => { r.highlightAllEdges.value = true; r.selectedNodeIds.value = ['A'] },
      { isHighlighted: true, edgeHighlightColor: '#64748b', opacity: 1 }],
    ['selected edge', (r) => { r.selectedEdge.value = 'e' }, { isSelected: true, renderStrokeWidth: 1.5 * 1.3, glowStrokeWidth: 4 * 1.5 * 1.3, opacity: 0.3 }],
  ])('%s', (_name, setUp, expected) => {
    const r = rig([line('e', 'A', 'B')])
    setUp(r)
    expect(r.visibleEdgeLines.value[0]).toMatchObject(expected)
  })

  it.each<[string, Partial<EdgeLine>, string]>([
    ['an arrowed line stops 13 short at zoom 1', {}, 'M0,0 L87,0'],
    ['an undirected line keeps its path', { isBidirectional: true }, 'M0,0 L100,0'],
    ['a short line keeps its path', { isShortEdge: true }, 'M0,0 L100,0'],
  ])('%s', (_name, extra, linePath) => {
    expect(rig([line('e', 'A', 'B', extra)]).visibleEdgeLines.value[0]!.linePath).toBe(linePath)
  })

  // The edge layer skips a line whose shown form is the same object as before: a hover or a move
  // of the viewport must hand back the untouched lines as they were, and never a stale one.
  it.each<[string, (r: ReturnType<typeof rig>) => void, string[]]>([
    ['a hover keeps the lines away from the hovered note', (r) => { r.hoveredNodeId.value = 'n0'; r.highlightedEdgeIds.value = new Set(['h0', 'next']) }, ['h0', 'next', 'h1']],
    ['a selected edge changes that line only', (r) => { r.selectedEdge.value = 'far' }, ['far']],
    ['a new route changes that line only', (r) => { r.edgeLines.value = r.edgeLines.value.map((l) => (l.id === 'far' ? { ...l, path: 'M0,0 L0,100' } : l)) }, ['far']],
    ['a new line width changes every line', (r) => { r.edgeStrokeWidth.value = 3 }, ['h0', 'h1', 'far', 'next']],
    ['a new viewport with the same lines changes none', (r) => { r.visibleNodeIds.value = new Set(['X']) }, []],
  ])('%s', (_name, change, changed) => {
    const r = rig(star(2))
    const before = new Map(r.visibleEdgeLines.value.map((l) => [l.id, l]))
    change(r)
    const after = r.visibleEdgeLines.value
    expect(after.filter((l) => before.get(l.id) !== l).map((l) => l.id).sort()).toEqual([...changed].sort())
    // A line handed back as before is exactly what a fresh evaluation shows now.
    const fresh = rig(r.edgeLines.value as EdgeLine[])
    fresh.hoveredNodeId.value = r.hoveredNodeId.value
    fresh.highlightedEdgeIds.value = r.highlightedEdgeIds.value
    fresh.selectedEdge.value = r.selectedEdge.value
    fresh.edgeStrokeWidth.value = r.edgeStrokeWidth.value
    fresh.visibleNodeIds.value = r.visibleNodeIds.value
    expect(after).toEqual(fresh.visibleEdgeLines.value)
  })

  it('a rerouted line is shortened anew', () => {
    const r = rig([line('e', 'A', 'B')])
    expect(r.visibleEdgeLines.value[0]!.linePath).toBe('M0,0 L87,0')
    r.edgeLines.value = [line('e', 'A', 'B', { path: 'M0,0 L0,100' })]
    expect(r.visibleEdgeLines.value[0]!.linePath).toBe('M0,0 L0,87')
  })

  it('bubble-canvas edges are every line, unfiltered, with its colour', () => {
    const r = rig([line('e', 'A', 'B', { color: '#3b82f6', link_type: 'wikilink' })], { totalEdgeCount: 9 })
    r.edgeHideThreshold.value = 1
    r.hideWikilinkEdges.value = true
    expect(r.canvasEdges.value).toEqual([{ id: 'e', source: 'A', target: 'B', x1: 0, y1: 0, x2: 100, y2: 0, color: '#1d4ed8' }])
  })
})

describe('sizes at a zoom', () => {
  it.each([
    [1, 1.5, 20, 13],
    [3, 0.5, 20, 13],
    [0.01, 30, 156, 135.4],
    [0.1, 15, 78, 65.2],
  ])('zoom %s: stroke %s, marker %s, shortening %s', (zoom, stroke, marker, shortening) => {
    const w = edgeStrokeWidthFor(zoom)
    expect(w).toBeCloseTo(stroke)
    expect(arrowMarkerSize(w)).toBeCloseTo(marker)
    expect(arrowShortening(w)).toBeCloseTo(shortening)
  })
})

describe('shortenPathEnd', () => {
  it.each<[string, string, number, string]>([
    ['orthogonal', 'M200,60 L395,60', 13, 'M200,60 L382,60'],
    ['vertical last leg', 'M0,0 L0,100 L50,100 L50,200', 20, 'M0,0 L0,100 L50,100 L50,180'],
    ['blank-separated with a comma-written last pair', 'M 200 60 L 395,60', 13, 'M 200 60 L 382,60'],
    ['a curve: back from its last control point', 'M 200 60 C 280 60, 320 60, 395,60', 13, 'M 200 60 C 280 60, 320 60, 382,60'],
    ['hyperbolic', 'M 0 0 L 80 0 C 100 0, 300 0, 320 0 L 400,0', 10, 'M 0 0 L 80 0 C 100 0, 300 0, 320 0 L 390,0'],
    ['negative and fractional numbers', 'M-10.5,-20 L-10.5,-120', 0.5, 'M-10.5,-20 L-10.5,-119.5'],
    ['an exponent', 'M0,0 L1e2,0', 10, 'M0,0 L90,0'],
    ['a gap longer than the leg stops 0.01 from the previous point', 'M0,0 L10,0', 13, 'M0,0 L0.01,0'],
    ['no shortening', 'M0,0 L10,0', 0, 'M0,0 L10,0'],
    ['a negative shortening', 'M0,0 L10,0', -3, 'M0,0 L10,0'],
    ['a single pair', 'M10,10', 5, 'M10,10'],
    ['a last leg under 0.01', 'M0,0 L0.005,0', 5, 'M0,0 L0.005,0'],
    ['text that is not a path', 'garbage', 5, 'garbage'],
    ['the empty path', '', 5, ''],
  ])('%s', (_name, path, d, expected) => {
    expect(shortenPathEnd(path, d)).toBe(expected)
  })
})

describe('colours', () => {
  it.each<[string, { link_type?: string | null; color?: string | null }, string, string]>([
    ['own colour in a light theme is darkened', { color: '#3b82f6' }, 'light', '#1d4ed8'],
    ['own colour in upper case is darkened too', { color: '#3B82F6' }, 'light', '#1d4ed8'],
    ['own colour stays in a dark theme', { color: '#3b82f6' }, 'dark', '#3b82f6'],
    ['own colour not in the map stays', { color: '#123456' }, 'light', '#123456'],
    ['a colour without "#" gives way to the link type', { color: 'red', link_type: 'cites' }, 'light', '#1d4ed8'],
    ['link type colour, light', { link_type: 'blocks' }, 'light', '#b91c1c'],
    ['link type colour, cyber', { link_type: 'blocks' }, 'cyber', '#ef4444'],
    ['a link type that is a colour', { link_type: '#22c55e' }, 'light', '#15803d'],
    ['unknown link type, no colour: the default, light', { link_type: 'whatever' }, 'light', '#0891b2'],
    ['unknown link type, no colour: the default, dark', { link_type: 'whatever' }, 'pitch-black', '#00ffcc'],
    ['an inherited object key is no link type', { link_type: 'constructor' }, 'light', '#0891b2'],
  ])('edge colour: %s', (_name, edge, theme, colour) => {
    expect(edgeColorFor(edge, theme)).toBe(colour)
  })

  it.each<[string | null, string, string]>([
    [null, 'light', '#1a1a1a'],
    [null, 'dark', '#00ffcc'],
    ['#fee2e2', 'light', '#1a1a1a'],
    ['#fee2e2', 'cyber', '#ff3366'],
    ['#fee2e2', 'dark', '#fee2e2'],
    ['#fee2e2', 'my-sepia', '#1a1a1a'],
    ['#7c3aed', 'light', '#7c3aed'],
    ['#ffffff', 'cyber', '#00ffcc'],
    ['rgba(1, 2, 3, 0.5)', 'light', 'rgba(1, 2, 3, 0.5)'],
    ['#fff', 'light', '#fff'],
  ])('highlight colour of a note coloured %s in %s', (color, theme, expected) => {
    expect(edgeHighlightColorFor(color, theme)).toBe(expected)
  })

  it('marker ids keep letters and digits only; one marker per distinct colour', () => {
    expect(arrowMarkerId('rgba(0, 255, 204, 0.5)')).toBe('arrow-rgba025520405')
    const lines = [
      { color: '#64748b', edgeHighlightColor: '#64748b' },
      { color: '#64748b', edgeHighlightColor: '#ff00ff' },
      { color: '#1a1a1a', edgeHighlightColor: '#1a1a1a' },
    ] as VisibleEdgeLine[]
    expect(arrowMarkers(lines, '#1a1a1a')).toEqual([
      { id: 'arrow-1a1a1a', color: '#1a1a1a' },
      { id: 'arrow-64748b', color: '#64748b' },
      { id: 'arrow-ff00ff', color: '#ff00ff' },
    ])
  })
})

describe('edge styles', () => {
  afterEach(() => localStorage.clear())

  it.each<[EdgeStyle, EdgeStyle]>([
    ['orthogonal', 'diagonal'], ['diagonal', 'curved'], ['curved', 'hyperbolic'],
    ['hyperbolic', 'straight'], ['straight', 'direct'], ['direct', 'orthogonal'],
  ])('%s cycles to %s', (from, to) => {
    expect(nextEdgeStyle(from)).toBe(to)
  })

  function mountStyles(workspace: string | null) {
    const workspaceId = ref<string | null>(workspace)
    const changed: [string, string | null][] = []
    let styles!: ReturnType<typeof useEdgeStyles>
    const app = createApp({
      setup() {
        styles = useEdgeStyles({
          store: { updateEdgeColor: (id, color) => { changed.push([id, color]) } },
          selectedEdgeId: ref('e1'),
          currentTheme: ref('light'),
          scale: ref(1),
          workspaceId,
        })
        return () => h('div')
      },
    })
    app.mount(document.createElement('div'))
    return { styles, workspaceId, changed, app }
  }

  it('reads the workspace\'s style, cycles and stores it for that workspace, and follows a workspace switch', async () => {
    canvasStorage.setEdgeStyle('direct', 'ws-1')
    canvasStorage.setEdgeStyle('curved', 'ws-2')
    const { styles, workspaceId, app } = mountStyles('ws-1')
    expect(styles.globalEdgeStyle.value).toBe('direct')
    styles.cycleEdgeStyle()
    expect(styles.globalEdgeStyle.value).toBe('orthogonal')
    expect(canvasStorage.getEdgeStyle('ws-1')).toBe('orthogonal')
    expect(canvasStorage.getEdgeStyle('ws-2')).toBe('curved')
    workspaceId.value = 'ws-2'
    await nextTick()
    expect(styles.globalEdgeStyle.value).toBe('curved')
    app.unmount()
  })

  it('a stored value that is no style reads as hyperbolic; the settings event replaces it while mounted', () => {
    localStorage.setItem(canvasStorage._key('kavex_canvas_edge_style', 'ws-3'), 'zigzag')
    const { styles, app } = mountStyles('ws-3')
    expect(styles.globalEdgeStyle.value).toBe('hyperbolic')
    dispatchSettingsChange('kavex-edge-style-change', 'straight')
    expect(styles.globalEdgeStyle.value).toBe('straight')
    window.dispatchEvent(new CustomEvent('kavex-edge-style-change', { detail: '' }))
    expect(styles.globalEdgeStyle.value).toBe('straight')
    app.unmount()
    dispatchSettingsChange('kavex-edge-style-change', 'diagonal')
    expect(styles.globalEdgeStyle.value).toBe('straight')
  })

  it('colours the selected edge through the store; theme-bound colours', () => {
    const { styles, changed, app } = mountStyles(null)
    styles.changeEdgeColor('#b91c1c')
    expect(changed).toEqual([['e1', '#b91c1c']])
    expect([styles.highlightColor.value, styles.selectedColor.value, styles.edgeColorPalette.value[0]]).toEqual(['#1a1a1a', '#1a1a1a', '#0891b2'])
    app.unmount()
  })
})
