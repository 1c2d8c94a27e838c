// The reading methods, request in and whole response out, over the in-memory graph: unscoped on
// the open workspace, and scoped to a workspace through `set_workspace` first.
import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import type { McpRequest } from '../../../src/panels/mcp/mcpProtocol'
import { McpRequestDispatcher } from '../../../src/panels/mcp/McpRequestDispatcher'
import { computeConnectedComponents } from '../../../src/panels/mcp/graphQueries'
import { createMcpCanvasAdapter, type CanvasHandle } from '../../../src/panels/mcpAdapters'
import type { McpUndo } from '../../../src/panels/useMcp'
import { fakeGraph, type FakeGraph } from './fakeMcpAdapter'

// Default workspace: n1..n6 with e1..e5 (a self-loop on n3, n6 alone); workspace w1 "Research":
// r1, r2 with er, and r3 deleted.
const texts = {
  n1: '---\ndate: 2024-01-02\ndate_end: "2024-03-04"\n---\nAlpha links to Beta',
  n2: 'Beta mentions GRAPH theory',
  n3: null,
  n4: '---\ndate_end: 2025\n---\nends without a start',
  n5: '---\ndate: 2023\n---\n',
  n6: 'alone',
  r1: null,
  r2: null,
} as const
type Id = keyof typeof texts

function world(): FakeGraph {
  const g = fakeGraph()
  g.workspaces.push({ id: 'w1', name: 'Research' })
  const n1 = { canvas_x: 10, canvas_y: -20, width: 240, height: 130, created_at: 1700, updated_at: 1800 }
  g.addNode({ id: 'n1', title: 'Alpha', ...n1, markdown_content: texts.n1, tags: '["idea","draft"]', color_theme: '#ef4444' })
  g.addNode({ id: 'n2', title: 'Beta', node_type: 'citation', markdown_content: texts.n2, tags: 'not json' })
  g.addNode({ id: 'n3', title: 'Gamma', node_type: '', tags: '{"a":1}', color_theme: '#3b82f6' })
  g.addNode({ id: 'n4', title: 'Delta', markdown_content: texts.n4 })
  g.addNode({ id: 'n5', title: '', markdown_content: texts.n5 })
  g.addNode({ id: 'n6', title: 'Orphan', markdown_content: texts.n6 })
  g.addNode({ id: 'r1', title: 'Remote one', workspace_id: 'w1' })
  g.addNode({ id: 'r2', title: 'Remote two', workspace_id: 'w1', color_theme: '#ef4444' })
  g.addNode({ id: 'r3', title: 'Remote gone', workspace_id: 'w1', deleted_at: 5 })
  // n2 comes first in the edge walk, n1 first in the note list: the two rankings tell them apart.
  g.addEdge('n2', 'n1', { id: 'e1' })
  g.addEdge('n2', 'n3', { id: 'e2', link_type: 'wikilink', label: 'cites', directed: false })
  g.addEdge('n1', 'n3', { id: 'e3' })
  g.addEdge('n3', 'n3', { id: 'e4' })
  g.addEdge('n4', 'n5', { id: 'e5' })
  g.addEdge('r1', 'r2', { id: 'er' })
  g.addStoryline({ id: 's1', title: 'Plot', description: 'How it goes', color: '#22c55e' }, ['n2', 'n1'])
  g.addStoryline({ id: 's2', title: 'Remote plot', workspace_id: 'w1' }, ['r1'])
  return g
}

// A hub with ten leaves (a component of 11) and a chain of exactly 10.
function addStarAndChain(g: FakeGraph): void {
  g.addNode({ id: 'h', title: 'Hub' })
  for (let i = 1; i <= 10; i++) {
    g.addNode({ id: `l${i}`, title: `Leaf ${i}` })
    g.addEdge('h', `l${i}`, { id: `el${i}` })
  }
  for (let i = 1; i <= 10; i++) g.addNode({ id: `t${i}`, title: `Link ${i}` })
  for (let i = 1; i < 10; i++) g.addEdge(`t${i}`, `t${i + 1}`, { id: `et${i}` })
}

const plain = { node_type: 'note', canvas_x: 0, canvas_y: 0, width: 200, height: 100, created_at: 1000, updated_at: 1000 }
const note = (id: string, title: string, more: Record<string, unknown> = {}) => ({ id, title, ...plain, ...more })
const summary: Record<Id, Record<string, unknown>> = {
  n1: {
    id: 'n1', title: 'Alpha', node_type: 'note', canvas_x: 10, canvas_y: -20, width: 240, height: 130, created_at: 1700,
    updated_at: 1800, tags: ['idea', 'draft'], date: '2024-01-02', date_end: '2024-03-04',
  },
  n2: note('n2', 'Beta', { node_type: 'citation', tags: [] }),
  n3: note('n3', 'Gamma', { node_type: '', tags: [] }),
  n4: note('n4', 'Delta'),
  n5: note('n5', '', { date: '2023' }),
  n6: note('n6', 'Orphan'),
  r1: note('r1', 'Remote one'),
  r2: note('r2', 'Remote two'),
}
const full = (id: Id) => ({ ...summary[id], markdown_content: texts[id] })
const defaults: Id[] = ['n1', 'n2', 'n3', 'n4', 'n5', 'n6']

const edge = (id: string, source: string, target: string, more: Record<string, unknown> = {}) => ({
  id, source_node_id: source, target_node_id: target, label: null, link_type: 'related', directed: true, ...more,
})
const edges = {
  e1: edge('e1', 'n2', 'n1'),
  e2: edge('e2', 'n2', 'n3', { label: 'cites', link_type: 'wikilink', directed: false }),
  e3: edge('e3', 'n1', 'n3'),
  e4: edge('e4', 'n3', 'n3'),
  e5: edge('e5', 'n4', 'n5'),
  er: edge('er', 'r1', 'r2'),
}
const brief = (id: string, title: string) => ({ id, title })

const colorError =
  'Not a color: "chartreuse-ish". Use one of red, orange, yellow, green, blue, purple, pink, gray, grey, a hex or rgba value, or null to reset.'

const ok = (result: unknown) => ({ jsonrpc: '2.0', id: 1, result })
const fail = (code: number, message: string) => ({ jsonrpc: '2.0', id: 1, error: { code, message } })

interface Case {
  /** `set_workspace` with this text first, and the workspace id it must scope to. */
  scope?: [workspace: string, id: string | null]
  prepare?: (g: FakeGraph) => void
  viewport?: 'canvas' | 'closed canvas' | 'none'
  /** The result's members, in order. */
  keys?: string[]
}

const cases: [name: string, request: Omit<McpRequest, 'id'>, response: unknown, options?: Case][] = [
  // Listing
  ['no params: the first 50 notes', { method: 'list_nodes' },
    ok([...defaults.map((id) => summary[id]), ...Array.from({ length: 44 }, (_, i) => note(`m${i}`, `Many ${i}`))]),
    { prepare: (g) => { for (let i = 0; i < 55; i++) g.addNode({ id: `m${i}`, title: `Many ${i}` }) } }],
  ['null params are no params', { method: 'list_nodes', params: null }, ok(defaults.map((id) => summary[id]))],
  ['null limit and offset', { method: 'list_nodes', params: { limit: null, offset: null } }, ok(defaults.map((id) => summary[id]))],
  ['a page with content', { method: 'list_nodes', params: { limit: 2, offset: 1, include_content: true } }, ok([full('n2'), full('n3')])],
  ['content only for true', { method: 'list_nodes', params: { limit: 1, include_content: 'yes' } }, ok([summary.n1])],
  ['offset at the end', { method: 'list_nodes', params: { offset: 6 } }, ok([])],
  ['offset past the end', { method: 'list_nodes', params: { offset: 99 } }, ok([])],
  ['a negative limit takes nothing', { method: 'list_nodes', params: { limit: -1 } }, ok([])],
  ['scoped: the workspace notes, not deleted ones', { method: 'list_nodes' }, ok([summary.r1, summary.r2]),
    { scope: ['Research', 'w1'] }],
  ['unscoped follows the open workspace', { method: 'list_nodes' }, ok([summary.r1, summary.r2]),
    { prepare: (g) => void (g.current = 'w1') }],
  ['scoped to the default workspace while another is open', { method: 'list_nodes' }, ok(defaults.map((id) => summary[id])),
    { scope: ['DEFAULT', null], prepare: (g) => void (g.current = 'w1') }],

  // One note
  ['get_node with content, members in order', { method: 'get_node', params: { id: 'n1' } }, ok(full('n1')),
    { keys: ['id', 'title', 'node_type', 'canvas_x', 'canvas_y', 'width', 'height', 'created_at', 'updated_at',
      'markdown_content', 'tags', 'date', 'date_end'] }],
  ['no tags text: no tags; date_end without date: neither', { method: 'get_node', params: { id: 'n4' } }, ok(full('n4')),
    { keys: ['id', 'title', 'node_type', 'canvas_x', 'canvas_y', 'width', 'height', 'created_at', 'updated_at', 'markdown_content'] }],
  ['unparsable and non-array tags give []', { method: 'get_node', params: { id: 'n2' } }, ok(full('n2'))],
  ['unscoped get_node reaches any workspace', { method: 'get_node', params: { id: 'r1' } }, ok(full('r1'))],
  ['unknown node', { method: 'get_node', params: { id: 'nope' } }, fail(-32602, 'Node not found: nope')],
  ['no id', { method: 'get_node' }, fail(-32602, 'Node not found: undefined')],
  ['scoped: a note of another workspace is not found', { method: 'get_node', params: { id: 'n1' } },
    fail(-32602, 'Node not found: n1'), { scope: ['research', 'w1'] }],
  ['scoped: a deleted note is not found', { method: 'get_node', params: { id: 'r3' } },
    fail(-32602, 'Node not found: r3'), { scope: ['w1', 'w1'] }],
  ['scoped: its own note', { method: 'get_node', params: { id: 'r2' } }, ok(full('r2')), { scope: ['w1', 'w1'] }],

  // Neighbours
  ['neighbours at depth 1', { method: 'get_node_neighbors', params: { id: 'n1' } },
    ok({ node: full('n1'), neighbors: [full('n2'), full('n3')], edges: [edges.e1, edges.e3] }), { keys: ['node', 'neighbors', 'edges'] }],
  ['neighbours in visiting order, edges in view order, null depth is 1', { method: 'get_node_neighbors', params: { id: 'n3', depth: null } },
    ok({ node: full('n3'), neighbors: [full('n2'), full('n1')], edges: [edges.e2, edges.e3, edges.e4] })],
  ['depth 2 collects the edges among the neighbours', { method: 'get_node_neighbors', params: { id: 'n1', depth: 2 } },
    ok({ node: full('n1'), neighbors: [full('n2'), full('n3')], edges: [edges.e1, edges.e2, edges.e3, edges.e4] })],
  ['depth 0: the node alone', { method: 'get_node_neighbors', params: { id: 'n1', depth: 0 } },
    ok({ node: full('n1'), neighbors: [], edges: [] })],
  ['depth 10 walks 3 levels, edges both ways', { method: 'get_node_neighbors', params: { id: 't4', depth: 10 } },
    ok({
      node: note('t4', 'Link 4', { markdown_content: null }),
      neighbors: [3, 5, 2, 6, 1, 7].map((i) => note(`t${i}`, `Link ${i}`, { markdown_content: null })),
      edges: [1, 2, 3, 4, 5, 6].map((i) => edge(`et${i}`, `t${i}`, `t${i + 1}`)),
    }), { prepare: addStarAndChain }],
  ['neighbours of an unknown node', { method: 'get_node_neighbors', params: { id: 'nope' } }, fail(-32602, 'Node not found: nope')],

  // Structure
  ['summary: counts, types, ranking by first-met order', { method: 'get_graph_summary' },
    ok({
      node_count: 6,
      edge_count: 5,
      node_types: { note: 5, citation: 1 },
      top_connected: [
        { id: 'n3', title: 'Gamma', connections: 4 }, { id: 'n2', title: 'Beta', connections: 2 },
        { id: 'n1', title: 'Alpha', connections: 2 }, { id: 'n4', title: 'Delta', connections: 1 },
        { id: 'n5', title: 'Unknown', connections: 1 },
      ],
      content_format: 'markdown',
    }), { keys: ['node_count', 'edge_count', 'node_types', 'top_connected', 'content_format'] }],
  ['summary of a scope, its edges loaded for it', { method: 'get_graph_summary' },
    ok({
      node_count: 2, edge_count: 1, node_types: { note: 2 },
      top_connected: [{ id: 'r1', title: 'Remote one', connections: 1 }, { id: 'r2', title: 'Remote two', connections: 1 }],
      content_format: 'markdown',
    }), { scope: ['Research', 'w1'] }],
  ['structure: the view\'s notes ranked in note order, a title per edge', { method: 'get_graph_structure' },
    ok({
      n3: { title: 'Gamma', connections: ['Beta', 'Alpha', 'Gamma'] },
      n1: { title: 'Alpha', connections: ['Beta', 'Gamma'] },
      n2: { title: 'Beta', connections: ['Alpha', 'Gamma'] },
      n4: { title: 'Delta', connections: [] },
      n5: { title: '', connections: ['Delta'] },
      n6: { title: 'Orphan', connections: [] },
    }), { keys: ['n3', 'n1', 'n2', 'n4', 'n5', 'n6'] }],
  ['structure: the same neighbour once per edge, cut at limit', { method: 'get_graph_structure', params: { limit: 2 } },
    ok({
      n3: { title: 'Gamma', connections: ['Beta', 'Alpha', 'Gamma', 'Alpha'] },
      n1: { title: 'Alpha', connections: ['Beta', 'Gamma', 'Gamma'] },
    }), { keys: ['n3', 'n1'], prepare: (g) => void g.addEdge('n3', 'n1', { id: 'e6', link_type: 'wikilink' }) }],
  ['structure: a self-loop counts twice', { method: 'get_graph_structure', params: { limit: 4 } },
    ok({
      n3: { title: 'Gamma', connections: ['Beta', 'Alpha', 'Gamma'] },
      n1: { title: 'Alpha', connections: ['Beta', 'Gamma'] },
      n2: { title: 'Beta', connections: ['Alpha', 'Gamma'] },
      n6: { title: 'Orphan', connections: ['Orphan'] },
    }), { keys: ['n3', 'n1', 'n2', 'n6'], prepare: (g) => void g.addEdge('n6', 'n6', { id: 'e7' }) }],
  ['hubs: limit 0 means 10, ties in first-met order', { method: 'get_hub_nodes', params: { limit: 0 } },
    ok([
      { id: 'h', title: 'Hub', connections: 10 }, { id: 'n3', title: 'Gamma', connections: 4 },
      { id: 'n2', title: 'Beta', connections: 2 }, { id: 'n1', title: 'Alpha', connections: 2 },
      { id: 't2', title: 'Link 2', connections: 2 }, { id: 't3', title: 'Link 3', connections: 2 },
      { id: 't4', title: 'Link 4', connections: 2 }, { id: 't5', title: 'Link 5', connections: 2 },
      { id: 't6', title: 'Link 6', connections: 2 }, { id: 't7', title: 'Link 7', connections: 2 },
    ]), { prepare: addStarAndChain }],
  ['hubs cut at limit', { method: 'get_hub_nodes', params: { limit: 2 } },
    ok([{ id: 'n3', title: 'Gamma', connections: 4 }, { id: 'n2', title: 'Beta', connections: 2 }])],
  ['components: breadth first, largest first, Unknown titles', { method: 'get_connected_components' },
    ok({
      component_count: 3,
      components: [
        { size: 3, nodes: [brief('n1', 'Alpha'), brief('n2', 'Beta'), brief('n3', 'Gamma')] },
        { size: 2, nodes: [brief('n4', 'Delta'), brief('n5', 'Unknown')] },
        { size: 1, nodes: [brief('n6', 'Orphan')] },
      ],
    })],
  ['components over 10 members give a sample of 5; 10 are listed', { method: 'get_connected_components' },
    ok({
      component_count: 5,
      components: [
        { size: 11, sample_nodes: [brief('h', 'Hub'), ...[1, 2, 3, 4].map((i) => brief(`l${i}`, `Leaf ${i}`))] },
        { size: 10, nodes: Array.from({ length: 10 }, (_, i) => brief(`t${i + 1}`, `Link ${i + 1}`)) },
        { size: 3, nodes: [brief('n1', 'Alpha'), brief('n2', 'Beta'), brief('n3', 'Gamma')] },
        { size: 2, nodes: [brief('n4', 'Delta'), brief('n5', 'Unknown')] },
        { size: 1, nodes: [brief('n6', 'Orphan')] },
      ],
    }), { prepare: addStarAndChain }],
  ['orphans', { method: 'get_orphan_nodes' }, ok([brief('n6', 'Orphan')])],
  ['leaves: by source and target, whatever the direction flag', { method: 'get_leaf_nodes' }, ok([brief('n5', '')])],
  ['roots', { method: 'get_root_nodes' }, ok([brief('n2', 'Beta'), brief('n4', 'Delta')])],

  // Search and colour
  ['search in titles and texts, any case', { method: 'search_nodes', params: { query: 'BETA' } },
    ok([brief('n1', 'Alpha'), brief('n2', 'Beta')])],
  ['search in a text', { method: 'search_nodes', params: { query: 'graph' } }, ok([brief('n2', 'Beta')])],
  ['search of a scope', { method: 'search_nodes', params: { query: 'remote' } },
    ok([brief('r1', 'Remote one'), brief('r2', 'Remote two')]), { scope: ['Research', 'w1'] }],
  ['search without a query fails inside', { method: 'search_nodes' }, fail(-32603, 'query must be a text')],
  ['a colour name in capitals', { method: 'get_nodes_by_color', params: { color: 'RED' } }, ok([brief('n1', 'Alpha')])],
  ['"null" finds the notes without colour', { method: 'get_nodes_by_color', params: { color: 'null' } },
    ok([brief('n2', 'Beta'), brief('n4', 'Delta'), brief('n5', ''), brief('n6', 'Orphan')])],
  ['a hex value', { method: 'get_nodes_by_color', params: { color: ' #3b82f6 ' } }, ok([brief('n3', 'Gamma')])],
  ['a colour in a scope', { method: 'get_nodes_by_color', params: { color: 'red' } }, ok([brief('r2', 'Remote two')]),
    { scope: ['Research', 'w1'] }],
  ['not a colour', { method: 'get_nodes_by_color', params: { color: 'chartreuse-ish' } }, fail(-32602, colorError)],

  // Edges
  ['edges of the view', { method: 'get_edges' }, ok([edges.e1, edges.e2, edges.e3, edges.e4, edges.e5])],
  ['edges touching a note, paged', { method: 'get_edges', params: { node_id: 'n3', offset: 1, limit: 1 } }, ok([edges.e3])],
  ['edges touching a note', { method: 'get_edges', params: { node_id: 'n3', limit: null } }, ok([edges.e2, edges.e3, edges.e4])],
  ['edges past the end', { method: 'get_edges', params: { offset: 5 } }, ok([])],
  ['edges of a scope', { method: 'get_edges' }, ok([edges.er]), { scope: ['Research', 'w1'] }],

  // Storylines
  ['storylines of the open workspace', { method: 'list_storylines' },
    ok([{ id: 's1', title: 'Plot', description: 'How it goes', color: '#22c55e' }])],
  ['storylines of a scope', { method: 'list_storylines' },
    ok([{ id: 's2', title: 'Remote plot', description: null, color: null }]), { scope: ['Research', 'w1'] }],
  ['one storyline', { method: 'get_storyline', params: { id: 's1' } },
    ok({ id: 's1', title: 'Plot', description: 'How it goes', color: '#22c55e' }), { keys: ['id', 'title', 'description', 'color'] }],
  ['a storyline of another workspace', { method: 'get_storyline', params: { id: 's2' } }, fail(-32602, 'Storyline not found: s2')],
  ['storyline notes with positions', { method: 'get_storyline_nodes', params: { storyline_id: 's1' } },
    ok([{ id: 'n2', title: 'Beta', position: 0 }, { id: 'n1', title: 'Alpha', position: 1 }])],
  ['storyline notes in a scope', { method: 'get_storyline_nodes', params: { storyline_id: 's2' } },
    ok([{ id: 'r1', title: 'Remote one', position: 0 }]), { scope: ['Research', 'w1'] }],
  ['storyline notes without an id', { method: 'get_storyline_nodes' }, fail(-32602, 'Storyline not found: undefined')],
  ['a string rejection is its own message', { method: 'get_storyline_nodes', params: { storyline_id: 's1' } },
    fail(-32603, 'Storyline table is locked'), { prepare: (g) => void g.failing.set('getStorylineNodes', 'Storyline table is locked') }],

  // Viewport
  ['the canvas viewport', { method: 'get_viewport' }, ok({ x: 12.5, y: -40, zoom: 0.75 }), { viewport: 'canvas', keys: ['x', 'y', 'zoom'] }],
  ['no canvas mounted', { method: 'get_viewport' }, ok({ x: 0, y: 0, zoom: 1 }), { viewport: 'closed canvas' }],
  ['no viewport adapter', { method: 'get_viewport' }, ok({ x: 0, y: 0, zoom: 1 }), { viewport: 'none' }],
]

function recorder(): { undo: McpUndo; calls: unknown[][] } {
  const calls: unknown[][] = []
  return {
    calls,
    undo: {
      pushPositionUndo: (...args) => void calls.push(['position', ...args]),
      pushDeletionUndo: (...args) => void calls.push(['deletion', ...args]),
      pushCreationUndo: (...args) => void calls.push(['creation', ...args]),
    },
  }
}

const canvasHandle: CanvasHandle = {
  getViewport: () => ({ x: 12.5, y: -40, zoom: 0.75 }),
  focusNode: () => {},
  addNodesToZotero: async () => ({}),
}

describe('MCP read methods', () => {
  it.each(cases)('%s', async (_name, request, response, options = {}) => {
    const g = world()
    options.prepare?.(g)
    const viewport =
      options.viewport === 'none' ? undefined : createMcpCanvasAdapter(ref(options.viewport === 'closed canvas' ? null : canvasHandle)).viewport
    const { undo, calls } = recorder()
    const dispatcher = McpRequestDispatcher(g.adapter, viewport, undo, undefined)
    if (options.scope) {
      const set = await dispatcher.handleRequest({ jsonrpc: '2.0', id: 0, method: 'set_workspace', params: { workspace: options.scope[0] } }, 'c1')
      expect(set).toMatchObject({ result: { success: true } })
    }

    const answer = await dispatcher.handleRequest({ jsonrpc: '2.0', id: 1, ...request }, 'c1')

    expect(answer).toStrictEqual(response)
    if (options.keys) expect(Object.keys((answer as { result: object }).result)).toEqual(options.keys)
    // A scoped request loads its workspace's edges once; reading never touches the undo history.
    expect(g.callsOf('loadWorkspaceEdges')).toEqual(options.scope ? [[options.scope[1]]] : [])
    expect(calls).toEqual([])
  })

  it('a node summary lists its members in order without content too', async () => {
    const g = world()
    const answer = await McpRequestDispatcher(g.adapter).handleRequest({ jsonrpc: '2.0', id: 1, method: 'list_nodes', params: { limit: 1 } })
    const [first] = (answer as { result: object[] }).result
    expect(Object.keys(first!)).toEqual([
      'id', 'title', 'node_type', 'canvas_x', 'canvas_y', 'width', 'height', 'created_at', 'updated_at', 'tags', 'date', 'date_end',
    ])
  })
})

describe('computeConnectedComponents', () => {
  it('follows edge ends outside the list, titled by getNode or "Unknown"', () => {
    const listed = [{ id: 'a', title: 'A' }, { id: 'b', title: 'B' }, { id: 'c', title: 'C' }]
    const held = new Map([['x', { title: 'Held elsewhere' }]])
    const result = computeConnectedComponents({
      getFilteredNodes: () => listed,
      // x and y are not listed: both are reached from a, and y leads no further (not on to c).
      getFilteredEdges: () => [
        { source_node_id: 'a', target_node_id: 'x' },
        { source_node_id: 'y', target_node_id: 'a' },
        { source_node_id: 'y', target_node_id: 'c' },
        { source_node_id: 'b', target_node_id: 'b' },
      ],
      getNode: (id) => held.get(id),
    })
    expect(result).toStrictEqual({
      component_count: 3,
      components: [
        { size: 3, nodes: [{ id: 'a', title: 'A' }, { id: 'x', title: 'Held elsewhere' }, { id: 'y', title: 'Unknown' }] },
        { size: 1, nodes: [{ id: 'b', title: 'B' }] },
        { size: 1, nodes: [{ id: 'c', title: 'C' }] },
      ],
    })
  })

  it('an empty graph has no components', () => {
    expect(computeConnectedComponents({ getFilteredNodes: () => [], getFilteredEdges: () => [], getNode: () => undefined }))
      .toStrictEqual({ component_count: 0, components: [] })
  })
})
