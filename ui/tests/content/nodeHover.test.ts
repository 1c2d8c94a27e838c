// The hover state: the tooltip's plain text, the edge counts, the highlighted neighbours and edges,
// and when the tooltip shows.
import { describe, expect, it } from 'vitest'
import { effectScope, ref } from 'vue'
import type { Edge, Node } from '../../src/bridge/contracts'
import { edgeStatsOf, tooltipText, useNodeHover } from '../../src/content/useNodeHover'

describe('tooltip text', () => {
  it.each<[string, string | null, string]>([
    ['a heading, an empty line and a bold start', '# Title\n\n**Bold** rest', 'Title\nBold rest'],
    ['an image becomes [image], before links are read', 'See ![a cat](cat.png) and [the docs](https://x.org)', 'See [image] and the docs'],
    ['hashtags and every heading level lose their "#"', '###### Deep\n#tag and ## mid', 'Deep\ntag and mid'],
    ['italic and bold with stars and underscores', '*a* _b_ __c__ **d**', 'a b c d'],
    ['code goes with its content', 'run `rm -rf` now ```x``` done', 'run  now  done'],
    ['list marks of every kind become "- "', '- one\n  * two\n+\tthree', '- one\n- two\n- three'],
    ['runs of empty lines become one break', 'a\n\n\n\nb\r\n\r\nc', 'a\nb\nc'],
    ['front matter stays', '---\ntitle: T\n---\nBody', '---\ntitle: T\n---\nBody'],
    ['blank text', '  \n\n ', ''],
    ['no text', null, ''],
  ])('%s', (_, markdown, expected) => {
    expect(tooltipText(markdown)).toBe(expected)
  })

  it('is cut to 200 characters after trimming, never through a surrogate pair', () => {
    expect(tooltipText(`   ${'x'.repeat(250)}`)).toBe('x'.repeat(200))
    const cut = tooltipText(`${'x'.repeat(199)}😀tail`)
    expect(cut).toBe('x'.repeat(199))
  })
})

const edge = (id: string, source: string, target: string): Edge =>
  ({ id, source_node_id: source, target_node_id: target, directed: true }) as Edge

describe('edge statistics', () => {
  it('counts edges as stored and neighbours by direction, both ways counting once', () => {
    const edges = [edge('1', 'b', 'a'), edge('2', 'a', 'c'), edge('3', 'a', 'b'), edge('4', 'd', 'a'), edge('5', 'd', 'a'), edge('6', 'x', 'y')]
    const stats = edgeStatsOf('a', edges)
    expect({ ...stats, neighbours: Object.fromEntries(stats.neighbours) }).toEqual({
      incoming: 3,
      outgoing: 2,
      bidirectional: 1,
      total: 5,
      neighbours: { b: 'both', c: 'out', d: 'in' },
    })
  })
})

function hoverOver(nodes: Node[], edges: Edge[]) {
  const state = {
    isCollapsed: ref(false),
    isLODMode: ref(false),
    selectedNodeIds: ref<string[]>([]),
    filteredEdges: ref(edges),
    hoverTooltipEnabled: ref(true),
    isPanning: ref(false),
  }
  const scope = effectScope()
  const hover = scope.run(() => useNodeHover({ ...state, getNode: (id) => nodes.find((n) => n.id === id) }))!
  return { hover, state }
}

const node = (id: string, markdown_content = '') => ({ id, title: id, markdown_content }) as Node
const at = (x: number, y: number) => ({ clientX: x, clientY: y }) as PointerEvent
const sorted = (ids: Set<string>) => [...ids].sort()

describe('useNodeHover', () => {
  it('lights the edges touching the hovered and selected notes and the notes at their other ends', () => {
    const nodes = ['a', 'b', 'c', 'd', 'e'].map((id) => node(id))
    const { hover, state } = hoverOver(nodes, [edge('ab', 'a', 'b'), edge('ca', 'c', 'a'), edge('de', 'd', 'e'), edge('cd', 'c', 'd')])
    expect([sorted(hover.highlightedEdgeIds.value), sorted(hover.highlightedNodeIds.value)]).toEqual([[], []])
    hover.onNodePointerEnter(at(1, 2), 'a')
    expect([sorted(hover.activeNodeIds.value), sorted(hover.highlightedEdgeIds.value), sorted(hover.highlightedNodeIds.value)])
      .toEqual([['a'], ['ab', 'ca'], ['b', 'c']])
    state.selectedNodeIds.value = ['e']
    expect([sorted(hover.activeNodeIds.value), sorted(hover.highlightedEdgeIds.value), sorted(hover.highlightedNodeIds.value)])
      .toEqual([['a', 'e'], ['ab', 'ca', 'de'], ['b', 'c', 'd']])
    hover.onNodePointerLeave()
    expect([sorted(hover.highlightedEdgeIds.value), sorted(hover.highlightedNodeIds.value), hover.hoveredNodeEdgeStats.value])
      .toEqual([['de'], ['d'], null])
  })

  it('tracks the pointer, but not while the canvas is panned', () => {
    const { hover, state } = hoverOver([node('a'), node('b')], [])
    hover.onNodePointerEnter(at(10, 20), 'a')
    hover.onNodePointerMove(at(11, 21))
    state.isPanning.value = true
    hover.onNodePointerEnter(at(50, 50), 'b')
    hover.onNodePointerMove(at(60, 60))
    expect([hover.hoveredNodeId.value, hover.hoverMousePos.value]).toEqual(['a', { x: 11, y: 21 }])
  })

  it.each<[string, { collapsed?: boolean; lod?: boolean; off?: boolean; external?: boolean; hovered?: boolean }, boolean]>([
    ['a hovered expanded card', { hovered: true }, false],
    ['a hovered collapsed card', { hovered: true, collapsed: true }, true],
    ['a hovered bubble', { hovered: true, lod: true }, true],
    ['collapsed, nothing hovered', { collapsed: true }, false],
    ['a note hovered in a storyline list', { external: true }, true],
    ['the setting off', { hovered: true, collapsed: true, external: true, off: true }, false],
  ])('the tooltip for %s: %s', (_, flags, shown) => {
    const { hover, state } = hoverOver([node('a', '# A'), node('s', '**S**')], [])
    state.isCollapsed.value = flags.collapsed === true
    state.isLODMode.value = flags.lod === true
    state.hoverTooltipEnabled.value = flags.off !== true
    if (flags.hovered) hover.onNodePointerEnter(at(0, 0), 'a')
    if (flags.external) hover.setExternalHover(node('s', '**S**'))
    expect(hover.showHoverTooltip.value).toBe(shown)
  })

  it('an outside hover wins over the canvas hover for the tooltip and has no edge counts', () => {
    const { hover } = hoverOver([node('a', '# A'), node('b')], [edge('ab', 'a', 'b')])
    hover.setExternalHover(node('s', '**S**'))
    expect([hover.hoveredNode.value?.id, hover.tooltipContent.value, hover.hoveredNodeEdgeStats.value]).toEqual(['s', 'S', null])
    hover.onNodePointerEnter(at(0, 0), 'a')
    expect([hover.hoveredNode.value?.id, hover.hoveredNodeEdgeStats.value?.total]).toEqual(['s', 1])
    hover.setExternalHover(null)
    expect([hover.hoveredNode.value?.id, hover.tooltipContent.value]).toEqual(['a', 'A'])
  })
})
