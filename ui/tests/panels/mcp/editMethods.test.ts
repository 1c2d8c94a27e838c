// The editing methods, request in and whole response out, over the in-memory graph, with every
// changing call and every undo entry they make; then the failure rulings through the real adapter
// and stores.
import { describe, expect, it } from 'vitest'
import type { CommandName, Node } from '../../../src/bridge/contracts'
import { invoke } from '../../../src/bridge/invoke'
import { McpRequestDispatcher } from '../../../src/panels/mcp/McpRequestDispatcher'
import type { McpParams, McpZotero } from '../../../src/panels/mcp/mcpProtocol'
import { createMcpStoreAdapter } from '../../../src/panels/mcpAdapters'
import type { McpUndo } from '../../../src/panels/useMcp'
import { useEdgesStore } from '../../../src/stores/edges'
import { useStorylinesStore } from '../../../src/stores/storylines'
import { freshPage, startStore } from '../../stores/storeHarness'
import { useNodesStore } from '../../../src/stores/nodes'
import { duplicateEdgeText, fakeGraph, type FakeGraph } from './fakeMcpAdapter'

// Default workspace (open): a "Alpha" at (0, 0), b "Beta" at (100, 50), c "Gamma"; ab a->b related,
// bc b->c wikilink; storyline plot [a, b]. Workspace w1 "Research": r, r2 with rr r->r2 wikilink and
// rx r2->r related; storyline far.
function world(): FakeGraph {
  const g = fakeGraph()
  g.workspaces.push({ id: 'w1', name: 'Research' })
  g.addNode({ id: 'a', title: 'Alpha', markdown_content: 'Body' })
  g.addNode({ id: 'b', title: 'Beta', canvas_x: 100, canvas_y: 50 })
  g.addNode({ id: 'c', title: 'Gamma', canvas_x: 200 })
  g.addNode({ id: 'r', title: 'Remote', workspace_id: 'w1', canvas_x: 7, canvas_y: 8 })
  g.addNode({ id: 'r2', title: 'Remote two', workspace_id: 'w1' })
  g.addEdge('a', 'b', { id: 'ab' })
  g.addEdge('b', 'c', { id: 'bc', link_type: 'wikilink' })
  g.addEdge('r', 'r2', { id: 'rr', link_type: 'wikilink' })
  g.addEdge('r2', 'r', { id: 'rx' })
  g.addStoryline({ id: 'plot', title: 'Plot', description: 'Desc', color: '#ef4444' }, ['a', 'b'])
  g.addStoryline({ id: 'far', title: 'Far', workspace_id: 'w1' })
  return g
}

const colorError = (v: string) =>
  `Not a color: "${v}". Use one of red, orange, yellow, green, blue, purple, pink, gray, grey, a hex or rgba value, or null to reset.`
const offlineText = 'Offline: nothing is stored until the notes load again'

interface Case {
  name: string
  method: string
  params?: McpParams
  /** The workspace a `set_workspace` names before the request. */
  scope?: string
  seed?: (g: FakeGraph) => void
  /** Answers of the Zotero adapter; 'none' leaves the dispatcher without one. */
  zotero?: 'none' | ((ids: readonly string[]) => Promise<unknown>)
  result?: unknown
  error?: [number, string]
  /** Every changing call in order, as [operation, ...arguments] (edge loads of a scope left out). */
  calls?: unknown[][]
  undo?: unknown[][]
  check?: (g: FakeGraph) => void
}

// Floating-point noise of the circle maths off, and -0 as 0.
const tidy = (v: unknown): unknown =>
  typeof v === 'number' ? Math.round(v * 1e6) / 1e6 + 0 : Array.isArray(v) ? v.map(tidy) : v

function recordingUndo(log: unknown[][]): McpUndo {
  return {
    pushPositionUndo: (positions) => void log.push(['position', Object.fromEntries(positions)]),
    pushDeletionUndo: (node, edges) => void log.push(['deletion', { ...node }, edges.map((e) => ({ ...e }))]),
    pushCreationUndo: (ids) => void log.push(['creation', [...ids]]),
  }
}

async function answer(c: Case) {
  const g = world()
  c.seed?.(g)
  const undoLog: unknown[][] = []
  const viewport = {
    getViewport: () => ({ x: 0, y: 0, zoom: 1 }),
    focusNode: (id: string) => void g.calls.push({ op: 'focusNode', args: [id] }),
  }
  const addNodes = c.zotero === 'none' ? undefined : c.zotero
  const zotero: McpZotero | undefined =
    c.zotero === 'none'
      ? undefined
      : {
          addNodes: async (ids) => {
            g.calls.push({ op: 'zotero.addNodes', args: [ids] })
            return addNodes ? addNodes(ids) : { added: ids.length, duplicates: 0, skipped: 0, errors: [] }
          },
        }
  const dispatcher = McpRequestDispatcher(g.adapter, viewport, recordingUndo(undoLog), zotero)
  if (c.scope !== undefined) {
    const set = await dispatcher.handleRequest({ id: 0, method: 'set_workspace', params: { workspace: c.scope } }, 'conn')
    expect(set).toMatchObject({ result: { success: true } })
  }
  g.calls.length = 0
  const response = await dispatcher.handleRequest({ jsonrpc: '2.0', id: 7, method: c.method, params: c.params }, 'conn')
  const calls = g.calls.filter((x) => x.op !== 'loadWorkspaceEdges').map((x) => tidy([x.op, ...x.args]))
  return { g, response, calls, undoLog }
}

const edgeOf = (id: string) => world().edges.find((e) => e.id === id)!
const nodeIn = (g: FakeGraph, id: string): Node | undefined => g.nodes.find((n) => n.id === id)
const ring = (g: FakeGraph) => {
  for (const id of ['d', 'e']) g.addNode({ id, title: id.toUpperCase() })
}
// ab related, ab2 cites and ba the other way: one group of two.
const mixedPair = (g: FakeGraph) => {
  g.addEdge('a', 'b', { id: 'ab2', link_type: 'cites' })
  g.addEdge('b', 'a', { id: 'ba' })
}
// Two groups whose extra members are wikilinks and others, interleaved with a lone edge.
const wikilinkGroups = (g: FakeGraph) => {
  g.edges = []
  g.addEdge('a', 'b', { id: 'ab' })
  g.addEdge('c', 'a', { id: 'ca', link_type: 'wikilink' })
  g.addEdge('a', 'b', { id: 'ab2', link_type: 'wikilink' })
  g.addEdge('b', 'c', { id: 'bc' })
  g.addEdge('a', 'b', { id: 'ab3' })
  g.addEdge('c', 'a', { id: 'ca2', link_type: 'wikilink' })
  g.addEdge('a', 'b', { id: 'ab4', link_type: 'cites' })
}

const cases: Case[] = [
  // ---- create_node
  {
    name: 'create_node with only a title takes the defaults',
    method: 'create_node',
    params: { title: 'New' },
    result: { id: 'n1' },
    calls: [['createNode', { title: 'New', markdown_content: '', canvas_x: 100, canvas_y: 100 }]],
    undo: [['creation', ['n1']]],
  },
  {
    name: 'create_node hands every field on and writes the dates into the front matter',
    method: 'create_node',
    params: { title: 'Dated', content: 'Text', x: 5, y: -6, node_type: 'idea', tags: ['t'], date: '2024-05-01', date_end: '2024-05-03' },
    result: { id: 'n1' },
    calls: [
      [
        'createNode',
        {
          title: 'Dated',
          markdown_content: '---\ndate: 2024-05-01\ndate_end: 2024-05-03\n---\nText',
          canvas_x: 5,
          canvas_y: -6,
          node_type: 'idea',
          tags: ['t'],
        },
      ],
    ],
    undo: [['creation', ['n1']]],
  },
  {
    name: 'create_node with a date and no content stores the front-matter block alone',
    method: 'create_node',
    params: { title: 'When', date: '2024-05-01', content: null },
    result: { id: 'n1' },
    calls: [['createNode', { title: 'When', markdown_content: '---\ndate: 2024-05-01\n---\n', canvas_x: 100, canvas_y: 100 }]],
    undo: [['creation', ['n1']]],
    check: (g) => expect(nodeIn(g, 'n1')?.markdown_content).toBe('---\ndate: 2024-05-01\n---'),
  },
  {
    name: 'create_node warns of the titles the view already has, apart from case',
    method: 'create_node',
    params: { title: 'alpha' },
    seed: (g) => {
      g.addNode({ id: 'a2', title: 'ALPHA' })
      g.addNode({ id: 'r3', title: 'Alpha', workspace_id: 'w1' })
    },
    result: { id: 'n1', warning: 'Node created, but 2 existing node(s) have the same title "alpha"', duplicate_ids: ['a', 'a2'] },
    calls: [['createNode', { title: 'alpha', markdown_content: '', canvas_x: 100, canvas_y: 100 }]],
    undo: [['creation', ['n1']]],
  },
  {
    name: 'create_node of a scoped connection goes into its workspace, not the open one, without undo',
    method: 'create_node',
    params: { title: 'Remote' },
    scope: 'research',
    result: { id: 'n1', warning: 'Node created, but 1 existing node(s) have the same title "Remote"', duplicate_ids: ['r'] },
    calls: [['createNode', { title: 'Remote', markdown_content: '', canvas_x: 100, canvas_y: 100, workspace_id: 'w1' }]],
    check: (g) => expect(nodeIn(g, 'n1')?.workspace_id).toBe('w1'),
  },
  {
    name: 'create_node scoped to the default workspace while another is open',
    method: 'create_node',
    params: { title: 'Home', x: 1, y: 2 },
    scope: 'DEFAULT',
    seed: (g) => void (g.current = 'w1'),
    result: { id: 'n1' },
    calls: [['createNode', { title: 'Home', markdown_content: '', canvas_x: 1, canvas_y: 2, workspace_id: 'default' }]],
    check: (g) => expect(nodeIn(g, 'n1')?.workspace_id).toBeNull(),
  },
  {
    name: 'create_node: a store failure is an internal error with its text',
    method: 'create_node',
    params: { title: 'New' },
    seed: (g) => g.failing.set('createNode', 'Database error: disk I/O error'),
    error: [-32603, 'Database error: disk I/O error'],
    calls: [['createNode', { title: 'New', markdown_content: '', canvas_x: 100, canvas_y: 100 }]],
  },

  // ---- update_node
  {
    name: 'update_node runs title, text, tags and move in that order, the old position kept for undo',
    method: 'update_node',
    params: { id: 'a', updates: { x: 10, y: 20, tags: ['x'], content: 'New body', title: 'A2' } },
    result: { success: true },
    calls: [
      ['updateNodeTitle', 'a', 'A2'],
      ['updateNodeContent', 'a', 'New body'],
      ['updateNodeTags', 'a', ['x']],
      ['updateNodePosition', 'a', 10, 20],
    ],
    undo: [['position', { a: { x: 0, y: 0 } }]],
  },
  {
    name: 'update_node moves only with both x and y',
    method: 'update_node',
    params: { id: 'a', updates: { x: 10 } },
    result: { success: true },
  },
  {
    name: 'update_node with date "" drops the date line, and the block when it was its only line',
    method: 'update_node',
    params: { id: 'a', updates: { date: '' } },
    seed: (g) => void (nodeIn(g, 'a')!.markdown_content = '---\ndate: 2024-01-01\n---\nBody\n\nmore'),
    result: { success: true },
    calls: [['updateNodeContent', 'a', 'Body\n\nmore']],
  },
  {
    name: 'update_node sets a date on the current text and keeps the other keys',
    method: 'update_node',
    params: { id: 'a', updates: { date_end: '2024-02-01' } },
    seed: (g) => void (nodeIn(g, 'a')!.markdown_content = '---\nsource: x\ndate: 2024-01-01\n---\nBody'),
    result: { success: true },
    calls: [['updateNodeContent', 'a', '---\nsource: x\ndate: 2024-01-01\ndate_end: 2024-02-01\n---\nBody']],
  },
  {
    name: 'update_node applies a date to the content it is given',
    method: 'update_node',
    params: { id: 'a', updates: { content: 'Fresh', date: '2024-03-03' } },
    result: { success: true },
    calls: [['updateNodeContent', 'a', '---\ndate: 2024-03-03\n---\nFresh']],
  },
  {
    name: 'update_node of an unknown id',
    method: 'update_node',
    params: { id: 'zz', updates: { title: 'T' } },
    error: [-32602, 'Node not found: zz'],
  },
  {
    name: 'update_node of a scoped connection does not see the open workspace',
    method: 'update_node',
    params: { id: 'a', updates: { title: 'T' } },
    scope: 'w1',
    error: [-32602, 'Node not found: a'],
  },
  {
    name: 'update_node of a scoped connection moves without undo',
    method: 'update_node',
    params: { id: 'r', updates: { x: 1, y: 2 } },
    scope: 'w1',
    result: { success: true },
    calls: [['updateNodePosition', 'r', 1, 2]],
  },
  {
    name: 'update_node stops at a failed step and keeps the steps before it',
    method: 'update_node',
    params: { id: 'a', updates: { title: 'T', content: 'c', x: 1, y: 2 } },
    seed: (g) => g.failing.set('updateNodeContent', 'File is locked by another application'),
    error: [-32603, 'File is locked by another application'],
    calls: [
      ['updateNodeTitle', 'a', 'T'],
      ['updateNodeContent', 'a', 'c'],
    ],
    check: (g) => expect(nodeIn(g, 'a')?.title).toBe('T'),
  },

  // ---- batch_update_nodes
  {
    name: 'batch_update_nodes counts an unknown id as failed and goes on',
    method: 'batch_update_nodes',
    params: { updates: [{ id: 'zz', title: 'x', x: 5, y: 5 }, { id: 'a', title: 'A2', x: 1, y: 2 }] },
    result: { success: false, updated: 1, failed: 1, errors: [{ id: 'zz', error: 'Node not found' }] },
    calls: [
      ['updateNodeTitle', 'a', 'A2'],
      ['updateNodePosition', 'a', 1, 2],
    ],
    undo: [['position', { a: { x: 0, y: 0 } }]],
  },
  {
    name: 'batch_update_nodes reports a failed entry with its text and goes on',
    method: 'batch_update_nodes',
    params: { updates: [{ id: 'a', title: 'X' }, { id: 'b', content: '---\ndate: 1\n---\nC', date: '2' }] },
    seed: (g) => g.failing.set('updateNodeTitle', 'File is locked by another application'),
    result: { success: false, updated: 1, failed: 1, errors: [{ id: 'a', error: 'File is locked by another application' }] },
    calls: [
      ['updateNodeTitle', 'a', 'X'],
      ['updateNodeContent', 'b', '---\ndate: 1\n---\nC'],
    ],
  },
  {
    name: 'batch_update_nodes records one position entry for all the moves, before any change',
    method: 'batch_update_nodes',
    params: { updates: [{ id: 'b', x: 1, y: 2 }, { id: 'a', x: 3, y: 4 }, { id: 'c', y: 9 }] },
    result: { success: true, updated: 3, failed: 0 },
    calls: [
      ['updateNodePosition', 'b', 1, 2],
      ['updateNodePosition', 'a', 3, 4],
    ],
    undo: [['position', { b: { x: 100, y: 50 }, a: { x: 0, y: 0 } }]],
  },
  {
    name: 'batch_update_nodes without a list fails inside',
    method: 'batch_update_nodes',
    params: {},
    error: [-32603, 'updates is not a list'],
  },

  // ---- delete_node
  {
    name: 'delete_node keeps a copy of the note and of its edges for undo',
    method: 'delete_node',
    params: { id: 'b' },
    result: { success: true },
    calls: [['deleteNode', 'b']],
    undo: [['deletion', world().nodes[1], [edgeOf('ab'), edgeOf('bc')]]],
  },
  { name: 'delete_node of an unknown id', method: 'delete_node', params: { id: 'zz' }, error: [-32602, 'Node not found: zz'] },
  {
    name: 'delete_node of a scoped connection records nothing',
    method: 'delete_node',
    params: { id: 'r' },
    scope: 'Research',
    result: { success: true },
    calls: [['deleteNode', 'r']],
  },

  // ---- sizes, moves, colours
  {
    name: 'resize_node hands the sizes to the store',
    method: 'resize_node',
    params: { id: 'a', width: 300, height: 150 },
    result: { success: true },
    calls: [['updateNodeSize', 'a', 300, 150]],
  },
  { name: 'resize_node of an unknown id', method: 'resize_node', params: { id: 'zz', width: 1, height: 1 }, error: [-32602, 'Node not found: zz'] },
  {
    name: 'batch_resize_nodes without ids resizes every note of the view',
    method: 'batch_resize_nodes',
    params: { width: 80, height: 60 },
    result: { success: true, count: 3 },
    calls: [
      ['updateNodeSize', 'a', 80, 60],
      ['updateNodeSize', 'b', 80, 60],
      ['updateNodeSize', 'c', 80, 60],
    ],
  },
  {
    name: 'batch_resize_nodes with an empty list resizes every note of the scope',
    method: 'batch_resize_nodes',
    params: { node_ids: [], width: 80, height: 60 },
    scope: 'w1',
    result: { success: true, count: 2 },
    calls: [
      ['updateNodeSize', 'r', 80, 60],
      ['updateNodeSize', 'r2', 80, 60],
    ],
  },
  {
    name: 'batch_resize_nodes skips unknown ids',
    method: 'batch_resize_nodes',
    params: { node_ids: ['zz', 'b'], width: 80, height: 60 },
    result: { success: true, count: 1 },
    calls: [['updateNodeSize', 'b', 80, 60]],
  },
  {
    name: 'batch_resize_nodes does not take a single id for all notes',
    method: 'batch_resize_nodes',
    params: { node_ids: 'b', width: 80, height: 60 },
    error: [-32603, 'node_ids is not a list'],
  },
  {
    name: 'batch_move_nodes records the old places of the known notes, then moves them',
    method: 'batch_move_nodes',
    params: { moves: [{ id: 'a', x: 1, y: 2 }, { id: 'zz', x: 0, y: 0 }, { id: 'b', x: 3, y: 4 }] },
    result: { success: true, count: 2 },
    calls: [
      ['updateNodePosition', 'a', 1, 2],
      ['updateNodePosition', 'b', 3, 4],
    ],
    undo: [['position', { a: { x: 0, y: 0 }, b: { x: 100, y: 50 } }]],
  },
  { name: 'batch_move_nodes with no moves records nothing', method: 'batch_move_nodes', params: { moves: [] }, result: { success: true, count: 0 } },
  {
    name: 'batch_move_nodes of a scoped connection records nothing',
    method: 'batch_move_nodes',
    params: { moves: [{ id: 'r', x: 1, y: 2 }] },
    scope: 'w1',
    result: { success: true, count: 1 },
    calls: [['updateNodePosition', 'r', 1, 2]],
  },
  {
    name: 'set_node_color takes a colour name in any case',
    method: 'set_node_color',
    params: { id: 'a', color: ' RED ' },
    result: { success: true },
    calls: [['updateNodeColor', 'a', '#ef4444']],
  },
  {
    name: 'set_node_color "null" clears',
    method: 'set_node_color',
    params: { id: 'a', color: 'null' },
    result: { success: true },
    calls: [['updateNodeColor', 'a', null]],
  },
  { name: 'set_node_color refuses a non-colour', method: 'set_node_color', params: { id: 'a', color: 'nope' }, error: [-32602, colorError('nope')] },
  { name: 'set_node_color looks the note up first', method: 'set_node_color', params: { id: 'zz', color: 'nope' }, error: [-32602, 'Node not found: zz'] },
  {
    name: 'batch_set_node_colors skips unknown ids and keeps a hex value as given',
    method: 'batch_set_node_colors',
    params: { node_ids: ['a', 'zz', 'b'], color: ' #ABC ' },
    result: { success: true, count: 2 },
    calls: [
      ['updateNodeColor', 'a', '#ABC'],
      ['updateNodeColor', 'b', '#ABC'],
    ],
  },
  {
    name: 'batch_set_node_colors refuses a non-colour before any change',
    method: 'batch_set_node_colors',
    params: { node_ids: ['a'], color: 'mauve-ish' },
    error: [-32602, colorError('mauve-ish')],
  },

  // ---- create_edge, update_edge
  {
    name: 'create_edge takes the defaults and answers the new id',
    method: 'create_edge',
    params: { source_node_id: 'a', target_node_id: 'c', label: 'why' },
    result: { id: 'e1' },
    calls: [['createEdge', { source_node_id: 'a', target_node_id: 'c', label: 'why', link_type: 'related', directed: true }]],
  },
  {
    name: 'create_edge normalises the colour; an empty link type is "related"',
    method: 'create_edge',
    params: { source_node_id: 'c', target_node_id: 'a', link_type: '', directed: false, color: 'Blue' },
    result: { id: 'e1' },
    calls: [
      [
        'createEdge',
        { source_node_id: 'c', target_node_id: 'a', label: undefined, link_type: 'related', directed: false, color: '#3b82f6' },
      ],
    ],
  },
  {
    name: 'create_edge of a pair already linked with that type answers the existing edge',
    method: 'create_edge',
    params: { source_node_id: 'a', target_node_id: 'b' },
    result: { id: 'ab' },
    calls: [['createEdge', { source_node_id: 'a', target_node_id: 'b', label: undefined, link_type: 'related', directed: true }]],
    check: (g) => expect(g.edges).toHaveLength(4),
  },
  { name: 'create_edge checks the source first', method: 'create_edge', params: { source_node_id: 'zz', target_node_id: 'yy' }, error: [-32602, 'Source node not found: zz'] },
  { name: 'create_edge checks the target', method: 'create_edge', params: { source_node_id: 'a', target_node_id: 'yy' }, error: [-32602, 'Target node not found: yy'] },
  {
    name: 'create_edge refuses a bad colour before creating',
    method: 'create_edge',
    params: { source_node_id: 'a', target_node_id: 'c', color: 'nope' },
    error: [-32602, colorError('nope')],
  },
  {
    name: 'create_edge from a note to itself is refused by the edges store',
    method: 'create_edge',
    params: { source_node_id: 'a', target_node_id: 'a' },
    error: [-32603, 'Cannot create self-referencing edge'],
    calls: [['createEdge', { source_node_id: 'a', target_node_id: 'a', label: undefined, link_type: 'related', directed: true }]],
  },
  {
    name: 'create_edge of a scoped connection calls the native command, which refuses a twin',
    method: 'create_edge',
    params: { source_node_id: 'r', target_node_id: 'r2', link_type: 'wikilink' },
    scope: 'w1',
    error: [-32603, duplicateEdgeText],
    calls: [['createEdgeRaw', { source_node_id: 'r', target_node_id: 'r2', label: undefined, link_type: 'wikilink', directed: true }]],
  },
  {
    name: 'create_edge of a scoped connection does not reach the open workspace',
    method: 'create_edge',
    params: { source_node_id: 'a', target_node_id: 'r' },
    scope: 'w1',
    error: [-32602, 'Source node not found: a'],
  },
  {
    name: 'update_edge sets direction, label and colour in that order; an empty label goes as ""',
    method: 'update_edge',
    params: { id: 'ab', color: 'green', label: '', directed: false },
    result: { success: true },
    calls: [
      ['updateEdgeDirected', 'ab', false],
      ['updateEdgeLabel', 'ab', ''],
      ['updateEdgeColor', 'ab', '#22c55e'],
    ],
  },
  {
    name: 'update_edge changes the direction before a bad colour fails',
    method: 'update_edge',
    params: { id: 'ab', directed: false, color: 'nope' },
    error: [-32602, colorError('nope')],
    calls: [['updateEdgeDirected', 'ab', false]],
    check: (g) => expect(g.edges.find((e) => e.id === 'ab')?.directed).toBe(false),
  },
  {
    name: 'update_edge with a null colour clears it',
    method: 'update_edge',
    params: { id: 'ab', color: null },
    result: { success: true },
    calls: [['updateEdgeColor', 'ab', null]],
  },
  { name: 'update_edge of an edge outside the view', method: 'update_edge', params: { id: 'rr', label: 'x' }, error: [-32602, 'Edge not found: rr'] },

  // ---- deleting edges
  {
    name: 'delete_edge goes through the edges store when unscoped, wikilinks too',
    method: 'delete_edge',
    params: { id: 'bc' },
    result: { success: true },
    calls: [['deleteEdge', 'bc']],
  },
  { name: 'delete_edge of an unknown id', method: 'delete_edge', params: { id: 'zz' }, error: [-32602, 'Edge not found: zz'] },
  {
    name: 'delete_edge of a scoped wikilink reads both notes again and reloads the edges after',
    method: 'delete_edge',
    params: { id: 'rr' },
    scope: 'w1',
    result: { success: true },
    calls: [
      ['deleteEdgeRaw', 'rr'],
      ['refreshNodeTexts', ['r', 'r2']],
      ['reloadEdgesIfOpen', 'w1'],
    ],
  },
  {
    name: 'delete_edge of a scoped related edge needs no reading again',
    method: 'delete_edge',
    params: { id: 'rx' },
    scope: 'w1',
    result: { success: true },
    calls: [['deleteEdgeRaw', 'rx']],
  },
  {
    name: 'batch_create_edges skips entries with an unknown end and makes the rest directed, without colour',
    method: 'batch_create_edges',
    params: {
      edges: [
        { source_node_id: 'a', target_node_id: 'c', label: 'x', color: 'red' },
        { source_node_id: 'zz', target_node_id: 'a' },
        { source_node_id: 'c', target_node_id: 'b', link_type: 'cites' },
      ],
    },
    result: { success: true, count: 2, ids: ['e1', 'e2'] },
    calls: [
      ['createEdge', { source_node_id: 'a', target_node_id: 'c', label: 'x', link_type: 'related', directed: true }],
      ['createEdge', { source_node_id: 'c', target_node_id: 'b', label: undefined, link_type: 'cites', directed: true }],
    ],
  },
  {
    name: 'batch_create_edges fails at a refused creation and keeps the edges made before',
    method: 'batch_create_edges',
    params: { edges: [{ source_node_id: 'a', target_node_id: 'c' }, { source_node_id: 'b', target_node_id: 'b' }] },
    error: [-32603, 'Cannot create self-referencing edge'],
    calls: [
      ['createEdge', { source_node_id: 'a', target_node_id: 'c', label: undefined, link_type: 'related', directed: true }],
      ['createEdge', { source_node_id: 'b', target_node_id: 'b', label: undefined, link_type: 'related', directed: true }],
    ],
    check: (g) => expect(g.edges.map((e) => e.id)).toContain('e1'),
  },
  {
    name: 'batch_delete_edges looks each id up again: one given twice goes once',
    method: 'batch_delete_edges',
    params: { edge_ids: ['ab', 'zz', 'ab'] },
    result: { success: true, count: 1 },
    calls: [['deleteEdge', 'ab']],
  },
  {
    name: 'batch_delete_edges of a scoped connection deletes an id given twice once, though its list still holds it',
    method: 'batch_delete_edges',
    params: { edge_ids: ['rr', 'rx', 'rr'] },
    scope: 'w1',
    result: { success: true, count: 2 },
    calls: [
      ['deleteEdgeRaw', 'rr'],
      ['deleteEdgeRaw', 'rx'],
      ['refreshNodeTexts', ['r', 'r2']],
      ['reloadEdgesIfOpen', 'w1'],
    ],
  },
  {
    name: 'batch_delete_edges that fails after a scoped wikilink still reads the notes again and reloads',
    method: 'batch_delete_edges',
    params: { edge_ids: ['rr', 'rx'] },
    scope: 'w1',
    seed: (g) => {
      const raw = g.adapter.deleteEdgeRaw
      g.adapter.deleteEdgeRaw = async (id) => {
        await raw(id)
        if (id === 'rx') throw 'Database error: database is locked'
      }
    },
    error: [-32603, 'Database error: database is locked'],
    calls: [
      ['deleteEdgeRaw', 'rr'],
      ['deleteEdgeRaw', 'rx'],
      ['refreshNodeTexts', ['r', 'r2']],
      ['reloadEdgesIfOpen', 'w1'],
    ],
  },
  {
    name: 'delete_edges_for_node deletes both directions by default',
    method: 'delete_edges_for_node',
    params: { node_id: 'b' },
    result: { success: true, count: 2 },
    calls: [
      ['deleteEdge', 'ab'],
      ['deleteEdge', 'bc'],
    ],
  },
  {
    name: 'delete_edges_for_node "outgoing"',
    method: 'delete_edges_for_node',
    params: { node_id: 'b', direction: 'outgoing' },
    result: { success: true, count: 1 },
    calls: [['deleteEdge', 'bc']],
  },
  {
    name: 'delete_edges_for_node "incoming"',
    method: 'delete_edges_for_node',
    params: { node_id: 'b', direction: 'incoming' },
    result: { success: true, count: 1 },
    calls: [['deleteEdge', 'ab']],
  },
  {
    name: 'delete_edges_for_node does not look the note up',
    method: 'delete_edges_for_node',
    params: { node_id: 'zz' },
    result: { success: true, count: 0 },
  },
  {
    name: 'delete_edges_for_node of a scoped connection, a wikilink among them',
    method: 'delete_edges_for_node',
    params: { node_id: 'r', direction: 'sideways' },
    scope: 'w1',
    result: { success: true, count: 2 },
    calls: [
      ['deleteEdgeRaw', 'rr'],
      ['deleteEdgeRaw', 'rx'],
      ['refreshNodeTexts', ['r', 'r2']],
      ['reloadEdgesIfOpen', 'w1'],
    ],
  },

  // ---- duplicates
  {
    name: 'get_duplicate_edges groups by ordered ends whatever the link type',
    method: 'get_duplicate_edges',
    seed: mixedPair,
    result: {
      duplicates_found: 1,
      duplicate_groups: [{ source_node_id: 'a', target_node_id: 'b', edge_ids: ['ab', 'ab2'], count: 2 }],
    },
  },
  {
    name: 'cleanup_duplicate_edges keeps the first of a group and removes the other',
    method: 'cleanup_duplicate_edges',
    seed: mixedPair,
    result: { success: true, duplicates_found: 1, duplicates_removed: 1, edges_kept: ['ab'] },
    calls: [['deleteEdge', 'ab2']],
  },
  {
    name: 'get_duplicate_edges reports wikilinks in their groups',
    method: 'get_duplicate_edges',
    seed: wikilinkGroups,
    result: {
      duplicates_found: 4,
      duplicate_groups: [
        { source_node_id: 'a', target_node_id: 'b', edge_ids: ['ab', 'ab2', 'ab3', 'ab4'], count: 4 },
        { source_node_id: 'c', target_node_id: 'a', edge_ids: ['ca', 'ca2'], count: 2 },
      ],
    },
  },
  {
    name: 'cleanup_duplicate_edges never removes a wikilink and lists every kept edge in view order',
    method: 'cleanup_duplicate_edges',
    seed: wikilinkGroups,
    result: { success: true, duplicates_found: 4, duplicates_removed: 2, edges_kept: ['ab', 'ca', 'ab2', 'ca2'] },
    calls: [
      ['deleteEdge', 'ab3'],
      ['deleteEdge', 'ab4'],
    ],
  },
  {
    name: 'cleanup_duplicate_edges of a scoped connection deletes through the native command',
    method: 'cleanup_duplicate_edges',
    scope: 'w1',
    seed: (g) => void g.addEdge('r', 'r2', { id: 'rr2' }),
    result: { success: true, duplicates_found: 1, duplicates_removed: 1, edges_kept: ['rr'] },
    calls: [['deleteEdgeRaw', 'rr2']],
  },
  {
    name: 'cleanup_duplicate_edges fails with a failed deletion',
    method: 'cleanup_duplicate_edges',
    seed: (g) => {
      mixedPair(g)
      g.failing.set('deleteEdge', 'Database error: database is locked')
    },
    error: [-32603, 'Database error: database is locked'],
    calls: [['deleteEdge', 'ab2']],
  },

  // ---- arrange_radial
  {
    name: 'arrange_radial puts the first id straight above the stored corner, then clockwise, without undo',
    method: 'arrange_radial',
    params: { center_node_id: 'a', node_ids: ['b', 'c', 'd', 'e'], radius: 100 },
    seed: ring,
    result: { success: true, count: 4 },
    calls: [
      ['updateNodePosition', 'b', 0, -100],
      ['updateNodePosition', 'c', 100, 0],
      ['updateNodePosition', 'd', 0, 100],
      ['updateNodePosition', 'e', -100, 0],
    ],
  },
  {
    name: 'arrange_radial keeps the slot of an unknown id',
    method: 'arrange_radial',
    params: { center_node_id: 'a', node_ids: ['b', 'zz', 'c', 'yy'], radius: 100 },
    result: { success: true, count: 2 },
    calls: [
      ['updateNodePosition', 'b', 0, -100],
      ['updateNodePosition', 'c', 0, 100],
    ],
  },
  {
    name: 'arrange_radial without ids takes the distinct neighbours in edge order, radius 0 meaning 300',
    method: 'arrange_radial',
    params: { center_node_id: 'b', radius: 0 },
    seed: (g) => void g.addEdge('c', 'b', { id: 'cb' }),
    result: { success: true, count: 2 },
    calls: [
      ['updateNodePosition', 'a', 100, -250],
      ['updateNodePosition', 'c', 100, 350],
    ],
  },
  {
    name: 'arrange_radial around a note without edges moves nothing',
    method: 'arrange_radial',
    params: { center_node_id: 'lone', node_ids: [] },
    seed: (g) => void g.addNode({ id: 'lone', title: 'Lone' }),
    result: { success: true, count: 0 },
  },
  {
    name: 'arrange_radial of an unknown centre',
    method: 'arrange_radial',
    params: { center_node_id: 'zz' },
    error: [-32602, 'Center node not found: zz'],
  },

  // ---- storylines
  {
    name: 'create_storyline in the open workspace',
    method: 'create_storyline',
    params: { title: 'New plot', description: 'd', color: 'purple' },
    result: { id: 's1' },
    calls: [['createStoryline', 'New plot', 'd', '#8b5cf6', undefined]],
  },
  {
    name: 'create_storyline of a scoped connection goes into its workspace',
    method: 'create_storyline',
    params: { title: 'Far two' },
    scope: 'w1',
    result: { id: 's1' },
    calls: [['createStoryline', 'Far two', undefined, undefined, 'w1']],
  },
  { name: 'create_storyline refuses a bad colour', method: 'create_storyline', params: { title: 'T', color: 'nope' }, error: [-32602, colorError('nope')] },
  {
    name: 'update_storyline keeps what is not given',
    method: 'update_storyline',
    params: { id: 'plot', title: 'P2' },
    result: { success: true },
    calls: [['updateStoryline', 'plot', 'P2', 'Desc', '#ef4444']],
  },
  {
    name: 'update_storyline with a null colour clears it',
    method: 'update_storyline',
    params: { id: 'plot', color: null, description: 'New' },
    result: { success: true },
    calls: [['updateStoryline', 'plot', 'Plot', 'New', null]],
  },
  { name: 'update_storyline of an unknown id', method: 'update_storyline', params: { id: 'zz' }, error: [-32602, 'Storyline not found: zz'] },
  {
    name: 'update_storyline of a scoped connection does not see the open workspace',
    method: 'update_storyline',
    params: { id: 'plot', title: 'x' },
    scope: 'w1',
    error: [-32602, 'Storyline not found: plot'],
  },
  { name: 'delete_storyline', method: 'delete_storyline', params: { id: 'plot' }, result: { success: true }, calls: [['deleteStoryline', 'plot']] },
  { name: 'delete_storyline of an unknown id', method: 'delete_storyline', params: { id: 'zz' }, error: [-32602, 'Storyline not found: zz'] },
  {
    name: 'add_node_to_storyline passes the position on',
    method: 'add_node_to_storyline',
    params: { storyline_id: 'plot', node_id: 'c', position: 0 },
    result: { success: true },
    calls: [['addNodeToStoryline', 'plot', 'c', 0]],
  },
  {
    name: 'add_node_to_storyline without a position appends',
    method: 'add_node_to_storyline',
    params: { storyline_id: 'plot', node_id: 'c' },
    result: { success: true },
    calls: [['addNodeToStoryline', 'plot', 'c', undefined]],
    check: (g) => expect(g.members.get('plot')).toEqual(['a', 'b', 'c']),
  },
  {
    name: 'add_node_to_storyline checks the storyline before the note',
    method: 'add_node_to_storyline',
    params: { storyline_id: 'zz', node_id: 'yy' },
    error: [-32602, 'Storyline not found: zz'],
  },
  {
    name: 'add_node_to_storyline of an unknown note',
    method: 'add_node_to_storyline',
    params: { storyline_id: 'plot', node_id: 'yy' },
    error: [-32602, 'Node not found: yy'],
  },
  {
    name: 'remove_node_from_storyline does not look the note up',
    method: 'remove_node_from_storyline',
    params: { storyline_id: 'plot', node_id: 'zz' },
    result: { success: true },
    calls: [['removeNodeFromStoryline', 'plot', 'zz']],
  },
  {
    name: 'remove_node_from_storyline of an unknown storyline',
    method: 'remove_node_from_storyline',
    params: { storyline_id: 'zz', node_id: 'a' },
    error: [-32602, 'Storyline not found: zz'],
  },
  {
    name: 'reorder_storyline_nodes',
    method: 'reorder_storyline_nodes',
    params: { storyline_id: 'plot', node_ids: ['b', 'a'] },
    result: { success: true },
    calls: [['reorderStorylineNodes', 'plot', ['b', 'a']]],
  },
  {
    name: 'reorder_storyline_nodes of an unknown storyline',
    method: 'reorder_storyline_nodes',
    params: { storyline_id: 'zz', node_ids: [] },
    error: [-32602, 'Storyline not found: zz'],
  },

  // ---- Zotero and focus
  {
    name: 'add_to_zotero with an empty list',
    method: 'add_to_zotero',
    params: { node_ids: [] },
    error: [-32602, 'node_ids (a non-empty array of node ids) required'],
  },
  {
    name: 'add_to_zotero with ids that are not texts',
    method: 'add_to_zotero',
    params: { node_ids: ['a', 3] },
    error: [-32602, 'node_ids (a non-empty array of node ids) required'],
  },
  {
    name: 'add_to_zotero without a Zotero adapter',
    method: 'add_to_zotero',
    params: { node_ids: ['a'] },
    zotero: 'none',
    error: [-32603, 'Adding to Zotero is not available in this application'],
  },
  {
    name: 'add_to_zotero with no known id answers zero counts and one text per id',
    method: 'add_to_zotero',
    params: { node_ids: ['x', 'y'] },
    result: { added: 0, duplicates: 0, skipped: 0, errors: ['Node not found: x', 'Node not found: y'] },
  },
  {
    name: 'add_to_zotero hands the ids found on, the not-found texts first',
    method: 'add_to_zotero',
    params: { node_ids: ['a', 'zz', 'b'] },
    zotero: async () => ({ added: 1, duplicates: 1, skipped: 0, errors: ['Not a citation node: Beta'] }),
    result: { added: 1, duplicates: 1, skipped: 0, errors: ['Node not found: zz', 'Not a citation node: Beta'] },
    calls: [['zotero.addNodes', ['a', 'b']]],
  },
  {
    name: 'add_to_zotero: a refusal of the adapter is an internal error',
    method: 'add_to_zotero',
    params: { node_ids: ['a'] },
    zotero: async () => {
      throw new Error('The canvas is not open')
    },
    error: [-32603, 'The canvas is not open'],
    calls: [['zotero.addNodes', ['a']]],
  },
  {
    name: 'focus_node of a scoped connection reaches a note of another workspace',
    method: 'focus_node',
    params: { id: 'a' },
    scope: 'w1',
    result: { success: true },
    calls: [['focusNode', 'a']],
  },
  { name: 'focus_node of an unknown id', method: 'focus_node', params: { id: 'zz' }, error: [-32602, 'Node not found: zz'] },
]

describe('MCP editing methods', () => {
  it.each(cases)('$name', async (c) => {
    const { g, response, calls, undoLog } = await answer(c)
    const expected = c.error
      ? { jsonrpc: '2.0', id: 7, error: { code: c.error[0], message: c.error[1] } }
      : { jsonrpc: '2.0', id: 7, result: c.result }
    expect(response).toEqual(expected)
    expect(calls).toEqual(c.calls ?? [])
    expect(undoLog).toEqual(c.undo ?? [])
    c.check?.(g)
  })

  it.each([
    ['create_node', { title: 'New' }],
    ['update_node', { id: 'a', updates: { title: 'T' } }],
    ['batch_move_nodes', { moves: [{ id: 'a', x: 1, y: 1 }] }],
    ['set_node_color', { id: 'a', color: 'nope' }],
    ['delete_edge', { id: 'zz' }],
    ['cleanup_duplicate_edges', {}],
    ['arrange_radial', { center_node_id: 'a' }],
    ['create_storyline', { title: 'S' }],
    ['reorder_storyline_nodes', { storyline_id: 'plot', node_ids: [] }],
  ])('while the notes are offline, %s changes nothing and says why', async (method, params) => {
    const g = world()
    g.offline = offlineText
    const undoLog: unknown[][] = []
    const dispatcher = McpRequestDispatcher(g.adapter, undefined, recordingUndo(undoLog))
    const response = await dispatcher.handleRequest({ id: 3, method, params })
    expect(response).toEqual({ jsonrpc: '2.0', id: 3, error: { code: -32603, message: offlineText } })
    expect(g.calls).toEqual([])
    expect(undoLog).toEqual([])
  })

  it('while the notes are offline, reading duplicates and focusing still answer', async () => {
    const g = world()
    g.offline = offlineText
    const focused: string[] = []
    const viewport = { getViewport: () => ({ x: 0, y: 0, zoom: 1 }), focusNode: (id: string) => void focused.push(id) }
    const dispatcher = McpRequestDispatcher(g.adapter, viewport)
    expect(await dispatcher.handleRequest({ id: 1, method: 'get_duplicate_edges' })).toEqual({
      jsonrpc: '2.0',
      id: 1,
      result: { duplicates_found: 0, duplicate_groups: [] },
    })
    expect(await dispatcher.handleRequest({ id: 2, method: 'focus_node', params: { id: 'a' } })).toEqual({
      jsonrpc: '2.0',
      id: 2,
      result: { success: true },
    })
    expect(focused).toEqual(['a'])
  })
})

// ---- through the real adapter and stores ---------------------------------------------------------

function realDispatcher(store: ReturnType<typeof useNodesStore>) {
  const adapter = createMcpStoreAdapter({ store, edgesStore: useEdgesStore(), storylinesStore: useStorylinesStore(), invoke })
  return McpRequestDispatcher(adapter)
}

const lockedText = 'File is locked by another application'

describe('MCP editing through the stores', () => {
  async function lockedWorld() {
    return startStore((n) => {
      const a = n.addNode({ title: 'Locked', markdown_content: 'old' })
      const b = n.addNode({ title: 'Other' })
      n.addEdge({ id: 'e1', source_node_id: a.id, target_node_id: b.id })
    })
  }

  it('update_node of a note whose file is locked answers the native text, not success', async () => {
    const { native, store } = await lockedWorld()
    native.handle('save_node_content', () => {
      throw lockedText
    })
    native.handle('update_node_content', () => {
      throw lockedText
    })
    const id = store.nodes.find((n) => n.title === 'Locked')!.id
    const response = await realDispatcher(store).handleRequest({ id: 1, method: 'update_node', params: { id, updates: { content: 'new' } } })
    expect(response).toEqual({ jsonrpc: '2.0', id: 1, error: { code: -32603, message: lockedText } })
  })

  // Each store operation that only logs a failure for the canvas raises it for a client.
  it.each<[string, CommandName, (ids: { a: string; b: string }) => McpParams]>([
    ['update_node', 'update_node_title', ({ a }) => ({ id: a, updates: { title: 'New' } })],
    ['update_node', 'update_node_tags', ({ a }) => ({ id: a, updates: { tags: ['t'] } })],
    ['update_node', 'update_node_position', ({ a }) => ({ id: a, updates: { x: 5, y: 6 } })],
    ['resize_node', 'update_node_size', ({ a }) => ({ id: a, width: 300, height: 300 })],
    ['set_node_color', 'update_node_color', ({ a }) => ({ id: a, color: 'red' })],
    ['update_edge', 'update_edge_directed', () => ({ id: 'e1', directed: false })],
    ['update_edge', 'update_edge_label', () => ({ id: 'e1', label: 'x' })],
    ['update_edge', 'update_edge_color', () => ({ id: 'e1', color: 'red' })],
    ['delete_edge', 'delete_edge', () => ({ id: 'e1' })],
  ])('%s with a failing %s answers the native text', async (method, command, paramsOf) => {
    const { native, store } = await lockedWorld()
    native.handle(command, () => {
      throw lockedText
    })
    const a = store.nodes.find((n) => n.title === 'Locked')!.id
    const b = store.nodes.find((n) => n.title === 'Other')!.id
    const response = await realDispatcher(store).handleRequest({ id: 1, method, params: paramsOf({ a, b }) })
    expect(response).toEqual({ jsonrpc: '2.0', id: 1, error: { code: -32603, message: lockedText } })
    expect(native.callsOf(command)).toHaveLength(1)
  })

  it('while the notes are offline, a change is refused with the offline text and nothing is kept', async () => {
    const native = freshPage()
    native.handle('get_nodes', () => {
      throw 'database is locked'
    })
    const store = useNodesStore()
    await store.initialize()
    native.calls.length = 0
    const dispatcher = realDispatcher(store)
    const refused = { code: -32603, message: offlineText }
    expect(await dispatcher.handleRequest({ id: 1, method: 'update_node', params: { id: '1', updates: { content: 'x' } } })).toEqual({
      jsonrpc: '2.0',
      id: 1,
      error: refused,
    })
    expect(await dispatcher.handleRequest({ id: 2, method: 'create_node', params: { title: 'Local' } })).toEqual({
      jsonrpc: '2.0',
      id: 2,
      error: refused,
    })
    expect(store.nodes.map((n) => [n.id, n.markdown_content])).toEqual([
      ['1', '# Welcome\n\nThis is your first node.'],
      ['2', '## Getting Started\n\nDrag nodes to arrange them.'],
    ])
    expect(native.calls).toEqual([])
  })

  describe('a scoped deletion of a wikilink', () => {
    async function linkedWorld(open: string | null) {
      const started = await startStore((n) => {
        n.addWorkspace({ id: 'w1', name: 'Research' })
        const a = n.addNode({ title: 'Source', markdown_content: 'See [[Target]] here', workspace_id: 'w1' })
        const b = n.addNode({ title: 'Target', markdown_content: 'back', workspace_id: 'w1' })
        n.addEdge({ id: 'wl', source_node_id: a.id, target_node_id: b.id, link_type: 'wikilink' })
      })
      if (open !== null) await started.store.switchWorkspace(open)
      started.native.calls.length = 0
      const dispatcher = realDispatcher(started.store)
      await dispatcher.handleRequest({ id: 0, method: 'set_workspace', params: { workspace: 'Research' } }, 'conn')
      const source = started.store.nodes.find((n) => n.title === 'Source')!
      return { ...started, dispatcher, source }
    }

    it('takes the rewritten text into the held note without saving it, and reloads the open canvas', async () => {
      const { native, store, dispatcher, source } = await linkedWorld('w1')
      expect(useEdgesStore().edges.map((e) => e.id)).toEqual(['wl'])
      const response = await dispatcher.handleRequest({ id: 1, method: 'delete_edge', params: { id: 'wl' } }, 'conn')
      expect(response).toEqual({ jsonrpc: '2.0', id: 1, result: { success: true } })
      expect(store.getNode(source.id)?.markdown_content).toBe(native.nodes.get(source.id)?.markdown_content)
      expect(store.getNode(source.id)?.markdown_content).not.toContain('[[')
      expect(native.callsOf('save_node_content')).toEqual([])
      expect(native.callsOf('update_node_content')).toEqual([])
      expect(useEdgesStore().edges).toEqual([])
    })

    it('leaves the edges of another open workspace alone', async () => {
      const { native, store, dispatcher, source } = await linkedWorld(null)
      const response = await dispatcher.handleRequest({ id: 1, method: 'batch_delete_edges', params: { edge_ids: ['wl'] } }, 'conn')
      expect(response).toEqual({ jsonrpc: '2.0', id: 1, result: { success: true, count: 1 } })
      expect(store.getNode(source.id)?.markdown_content).not.toContain('[[')
      expect(native.callsOf('merge_bidirectional_edges')).toEqual([])
      expect(native.callsOf('get_edges')).toEqual([{ workspaceId: 'w1' }])
    })
  })
})
