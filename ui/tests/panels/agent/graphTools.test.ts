// The graph editing tools through the registry, over the fake graph and, for refused writes, over
// the real stores with a failing native command.
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Node } from '../../../src/bridge/contracts'
import { registerCrudTools, registerUpdateTools, resetNodePlacementForTests } from '../../../src/panels/agent/graphTools'
import type { ToolContextOptions } from '../../../src/panels/createToolContext'
import { markError } from '../../../src/panels/llm/errors'
import { NodeService } from '../../../src/stores/services'
import { startStore } from '../../stores/storeHarness'
import type { FakeGraph } from '../mcp/fakeMcpAdapter'
import { realToolStore } from './realToolContext'
import { toolHarness, type ToolHarness } from './toolHarness'

beforeAll(() => {
  registerCrudTools()
  registerUpdateTools()
})

beforeEach(() => resetNodePlacementForTests())

const grid = (v: number) => Math.round(v / 20) * 20

/** A node service over the fake graph; `undo` lists what it recorded, `deleteNodesCalls` its batch deletions. */
function serviceOver(g: FakeGraph) {
  const undo: [string, string[]][] = []
  const deleteNodesCalls: string[][] = []
  const service = new NodeService(
    {
      getNode: (id) => g.adapter.getNode(id),
      deleteNode: (id) => g.adapter.deleteNode(id),
      deleteNodes: async (ids) => {
        deleteNodesCalls.push([...ids])
        for (const id of ids) await g.adapter.deleteNode(id)
      },
      updateNodePosition: (id, x, y) => g.adapter.updateNodePosition(id, x, y),
    },
    {
      pushDeletionUndo: (node) => void undo.push(['delete', [node.id]]),
      pushPositionUndo: (before) => void undo.push(['move', [...before.keys()]]),
    },
    () => g.adapter.getFilteredEdges(),
  )
  return { service, undo, deleteNodesCalls }
}

const titles = (h: ToolHarness) => h.graph.nodes.map((n) => n.title)
const toolLines = (h: ToolHarness, name: string) => h.logs.filter((l) => !l.startsWith(`> ${name}(`) && !l.startsWith('  → '))

describe('create_node', () => {
  it('places the first five notes of the page in rows of 4 from the view centre of each call', async () => {
    const h = toolHarness()
    const centres = [
      { x: 1000, y: 500 },
      { x: 1000, y: 500 },
      { x: 1000, y: 500 },
      { x: 1000, y: 500 },
      { x: -40, y: 60 }, // the view moved before the fifth call
    ]
    const asked: [number, number][] = []
    for (const [i, centre] of centres.entries()) {
      // The fifth gives x alone, snapped: its y is still the counter's second row.
      const args = i === 4 ? { title: 'N5', x: 33 } : { title: `N${i + 1}` }
      const result = await h.run('create_node', args, {
        snapToGrid: i === 4 ? grid : (v) => v,
        screenToCanvas: (x, y) => {
          asked.push([x, y])
          return centre
        },
      })
      expect(result).toBe(`Created node "N${i + 1}" with id ${h.graph.nodes[i]!.id}`)
    }
    expect(h.graph.nodes.map((n) => [n.canvas_x, n.canvas_y])).toEqual([
      [1000, 500],
      [1250, 500],
      [1500, 500],
      [1750, 500],
      [40, 240],
    ])
    expect(asked).toEqual(centres.map(() => [window.innerWidth / 2, window.innerHeight / 2]))
  })

  it('counts a failed call: the next note takes the slot after it', async () => {
    const h = toolHarness()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    h.graph.failing.set('createNode', 'UNIQUE constraint failed: nodes.file_path')
    expect(await h.run('create_node', { title: 'First' })).toBe('Error creating node: UNIQUE constraint failed: nodes.file_path')
    expect(errors).toHaveBeenCalledWith('[create_node] Error:', 'UNIQUE constraint failed: nodes.file_path')
    h.graph.failing.clear()
    await h.run('create_node', { title: 'Second' }, { screenToCanvas: () => ({ x: 0, y: 0 }) })
    expect(h.graph.nodes.map((n) => [n.title, n.canvas_x, n.canvas_y])).toEqual([['Second', 250, 0]])
  })

  // Each case is the page's first call, so its slot offset is 0; the centre is (510, 370).
  it.each<[string, Record<string, unknown>, Partial<Node>, string?]>([
    ['the centre, snapped', { title: 'A' }, { canvas_x: 520, canvas_y: 380 }],
    ['a given y, snapped', { title: 'A', y: -33 }, { canvas_x: 520, canvas_y: -40 }],
    ['given coordinates of 0', { title: 'A', x: 0, y: 0 }, { canvas_x: 0, canvas_y: 0 }],
    ['numeric text for a coordinate', { title: 'A', x: '100', y: 'left' }, { canvas_x: 100, canvas_y: 380 }],
    ['no title: the empty text', { content: 'Body' }, { title: '', markdown_content: 'Body' }],
    ['escaped line breaks cleaned up', { title: 'A', content: 'one\\ntwo' }, { markdown_content: 'one\ntwo' }],
    ['a date alone: front matter of one line', { title: 'A', date: '1969-07-20' }, { markdown_content: '---\ndate: 1969-07-20\n---' }],
    ['a date range before the body', { title: 'A', content: 'Body', date: '1500', date_end: ' 1600 ' },
      { markdown_content: '---\ndate: 1500\ndate_end: 1600\n---\nBody' }],
    ['tags as given', { title: 'A', tags: ['x', 'y'] }, { tags: '["x","y"]' }],
    ['null for the optional fields', { title: 'A', content: null, tags: null, date: null, x: null }, { markdown_content: null, tags: null, canvas_x: 520 }],
  ])('%s', async (_, args, expected) => {
    const h = toolHarness()
    await h.run('create_node', args, { screenToCanvas: () => ({ x: 510, y: 370 }), snapToGrid: grid })
    expect(h.graph.nodes).toHaveLength(1)
    expect(h.graph.nodes[0]).toMatchObject({ node_type: 'note', ...expected })
  })

  it('refuses tags that are not a list of texts without creating anything', async () => {
    const h = toolHarness()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await h.run('create_node', { title: 'A', tags: 'x, y' })).toBe('Error creating node: tags must be a list of texts')
    expect(h.graph.nodes).toEqual([])
  })
})

describe('links', () => {
  const prepare = (g: FakeGraph) => {
    const a = g.addNode({ id: 'a', title: 'Alpha' })
    const b = g.addNode({ id: 'b', title: 'Beta' })
    g.addNode({ id: 'c', title: 'Gamma' })
    g.addEdge(a.id, b.id, { id: 'ab', label: 'old', color: '#000' })
  }

  it.each<[string, Record<string, unknown>, string, unknown[][]]>([
    ['both found, label and colour passed', { from_title: 'beta', to_title: 'Gamma', label: 'leads to', color: '#ff0000' },
      'Created edge from "beta" to "Gamma"', [[{ source_node_id: 'b', target_node_id: 'c', label: 'leads to', color: '#ff0000' }]]],
    ['no label or colour given', { from_title: 'Beta', to_title: 'Gamma' }, 'Created edge from "Beta" to "Gamma"',
      [[{ source_node_id: 'b', target_node_id: 'c' }]]],
    ['the source is looked up first', { from_title: 'X', to_title: 'Y' }, 'Error: Node "X" not found', []],
    ['a missing target', { from_title: 'Alpha', to_title: 'Y' }, 'Error: Node "Y" not found', []],
    ['the store refuses a self link', { from_title: 'Alpha', to_title: 'alpha' },
      'Error executing create_edge: Cannot create self-referencing edge', [[{ source_node_id: 'a', target_node_id: 'a' }]]],
  ])('create_edge: %s', async (_, args, result, calls) => {
    const h = toolHarness(prepare)
    expect(await h.run('create_edge', args)).toBe(result)
    expect(h.graph.callsOf('createEdge')).toEqual(calls)
  })

  it('create_edges_batch skips a missing end, logs each entry and counts both', async () => {
    const h = toolHarness(prepare)
    const result = await h.run('create_edges_batch', {
      edges: [
        { from_title: 'Beta', to_title: 'Gamma', label: 'causes' },
        { from_title: 'Alpha', to_title: 'Zeta' },
        { from_title: 'Gamma', to_title: 'Alpha' },
      ],
    })
    expect(result).toBe('Created 2 edges, 1 failed: Skip: "Zeta" not found')
    expect(toolLines(h, 'create_edges_batch')).toEqual([
      '> Creating 3 edges...',
      '    → "Beta" → "Gamma" [causes]',
      '    ! "Zeta" not found',
      '    → "Gamma" → "Alpha"',
      '> Done: 2 edges created, 1 failed',
    ])
    expect(h.graph.edges.map((e) => [e.source_node_id, e.target_node_id, e.label])).toEqual([
      ['a', 'b', 'old'],
      ['b', 'c', 'causes'],
      ['c', 'a', null],
    ])
  })

  it('create_edges_batch without failures names none; a refused third link keeps the first two', async () => {
    const h = toolHarness(prepare)
    expect(await h.run('create_edges_batch', { edges: [{ from_title: 'Beta', to_title: 'Gamma' }] })).toBe('Created 1 edges')
    const refused = await h.run('create_edges_batch', {
      edges: [
        { from_title: 'Gamma', to_title: 'Alpha' },
        { from_title: 'Gamma', to_title: 'Beta' },
        { from_title: 'Beta', to_title: 'Beta' },
      ],
    })
    expect(refused).toBe('Error executing create_edges_batch: Cannot create self-referencing edge')
    expect(h.graph.edges).toHaveLength(4)
    expect(await h.run('create_edges_batch', {})).toMatch(/^Error executing create_edges_batch: /)
  })

  it.each<[string, Record<string, unknown>, string, { label: string | null; color: string | null }]>([
    ['a label', { label: 'causes' }, 'Updated edge "Alpha" -> "Beta": label="causes"', { label: 'causes', color: '#000' }],
    ['an empty label clears it', { label: '' }, 'Updated edge "Alpha" -> "Beta": label="(none)"', { label: null, color: '#000' }],
    ['a colour', { color: '#ff0000' }, 'Updated edge "Alpha" -> "Beta": color="#ff0000"', { label: 'old', color: '#ff0000' }],
    ['an empty colour restores the default', { color: '' }, 'Updated edge "Alpha" -> "Beta": color="default"', { label: 'old', color: null }],
    ['both', { label: 'x', color: '#fff' }, 'Updated edge "Alpha" -> "Beta": label="x", color="#fff"', { label: 'x', color: '#fff' }],
    ['neither', { label: null }, 'No updates provided (specify label or color)', { label: 'old', color: '#000' }],
  ])('update_edge: %s', async (_, change, result, edge) => {
    const h = toolHarness(prepare)
    expect(await h.run('update_edge', { from_title: 'Alpha', to_title: 'Beta', ...change })).toBe(result)
    expect(h.graph.edges[0]).toMatchObject(edge)
  })

  it.each([
    ['finds the link in either direction', { from_title: 'Beta', to_title: 'Alpha', label: 'back' }, 'Updated edge "Beta" -> "Alpha": label="back"'],
    ['two notes without a link', { from_title: 'Alpha', to_title: 'Gamma', label: 'x' }, 'Error: No edge between "Alpha" and "Gamma"'],
    ['a missing note', { from_title: 'Alpha', to_title: 'Omega', label: 'x' }, 'Error: Node "Omega" not found'],
  ])('update_edge %s', async (_, args, result) => {
    expect(await toolHarness(prepare).run('update_edge', args)).toBe(result)
  })

  it('update_edge reports a refused colour through the registry, not as updated', async () => {
    const h = toolHarness(prepare)
    h.graph.failing.set('updateEdgeColor', 'database is locked')
    expect(await h.run('update_edge', { from_title: 'Alpha', to_title: 'Beta', color: '#fff' })).toBe(
      'Error executing update_edge: database is locked',
    )
    expect(h.logs).toContain(markError('update_edge: database is locked'))
  })
})

describe('delete_edges', () => {
  const prepare = (g: FakeGraph) => {
    for (const id of ['a', 'b', 'c', 'd']) g.addNode({ id, title: id.toUpperCase() })
    g.addEdge('a', 'b')
    g.addEdge('c', 'a')
    g.addEdge('b', 'c')
  }

  it.each<[string, Record<string, unknown>, string, number]>([
    ['no filter: nothing deleted', {}, 'Error: filter required ("all" or a note title)', 3],
    ['an empty filter: nothing deleted', { filter: '' }, 'Error: filter required ("all" or a note title)', 3],
    ['a blank filter: nothing deleted', { filter: '  ' }, 'Error: filter required ("all" or a note title)', 3],
    ['"all"', { filter: 'all' }, 'Deleted 3 edges', 0],
    ['the links of one note, at either end', { filter: 'a' }, 'Deleted 2 edges', 1],
    ['a note without links', { filter: 'D' }, 'No edges to delete', 3],
    ['an unknown title, without "Error:"', { filter: 'Q' }, 'Node "Q" not found', 3],
  ])('%s', async (_, args, result, left) => {
    const h = toolHarness(prepare)
    expect(await h.run('delete_edges', args)).toBe(result)
    expect(h.graph.edges).toHaveLength(left)
  })

  it('logs the deletion and counts none that the store refused', async () => {
    const h = toolHarness(prepare)
    h.graph.failing.set('deleteEdge', 'database is locked')
    expect(await h.run('delete_edges', { filter: 'all' })).toBe('Deleted 0 edges')
    expect(h.graph.callsOf('deleteEdge')).toHaveLength(3)
    expect(toolLines(h, 'delete_edges')).toEqual(['> Deleting 3 edges...'])
  })
})

describe('delete_node and delete_matching', () => {
  it.each([
    ['with the node service, undoable', true, [['delete', ['n2']]]],
    ['without it, through the store', false, []],
  ])('delete_node %s', async (_, withService, undo) => {
    const h = toolHarness((g) => {
      g.addNode({ title: 'Keep' })
      g.addNode({ title: 'Drop' })
    })
    const s = serviceOver(h.graph)
    expect(await h.run('delete_node', { title: 'drop' }, withService ? { service: s.service } : {})).toBe('Deleted node "drop"')
    expect(titles(h)).toEqual(['Keep'])
    expect(s.undo).toEqual(undo)
    expect(await h.run('delete_node', { title: 'Gone' })).toBe('Error: Node "Gone" not found')
  })

  const prepare = (g: FakeGraph) => {
    g.addNode({ title: 'Item 1', markdown_content: 'x' })
    g.addNode({ title: 'Item 2', markdown_content: 'x' })
    g.addNode({ title: 'Plain', markdown_content: '  \n' })
    g.addNode({ title: 'Item 10 of 3', markdown_content: 'x' })
    g.addNode({ title: 'Year 12345678901234567891', markdown_content: null })
  }

  const required = 'Error: filter required ("all", "even", "odd", "empty" or a search term)'
  it.each<[string, unknown, string, string[]]>([
    ['"even": the first number, no digits counting as even', 'even', 'Deleted 3 nodes (even)', ['Item 2', 'Plain', 'Item 10 of 3']],
    ['"odd", also for a number too long to convert exactly', 'odd', 'Deleted 2 nodes (odd)', ['Item 1', 'Year 12345678901234567891']],
    ['"empty": absent or blank content', 'empty', 'Deleted 2 nodes (empty)', ['Plain', 'Year 12345678901234567891']],
    ['a search term, ignoring case', 'ITEM', 'Deleted 3 nodes (ITEM)', ['Item 1', 'Item 2', 'Item 10 of 3']],
    ['"all" when given', 'all', 'Deleted 5 nodes (all)', ['Item 1', 'Item 2', 'Plain', 'Item 10 of 3', 'Year 12345678901234567891']],
    ['no match', 'zzz', 'No nodes match filter "zzz"', []],
    ['no filter', undefined, required, []],
    ['an empty filter', '', required, []],
  ])('%s', async (_, filter, result, deleted) => {
    const h = toolHarness(prepare)
    const s = serviceOver(h.graph)
    const before = titles(h)
    expect(await h.run('delete_matching', filter === undefined ? {} : { filter }, { service: s.service })).toBe(result)
    expect(titles(h)).toEqual(before.filter((t) => !deleted.includes(t)))
    // One batch through the service, one undo entry per note.
    expect(s.deleteNodesCalls).toHaveLength(deleted.length > 0 ? 1 : 0)
    expect(s.undo).toHaveLength(deleted.length)
    expect(toolLines(h, 'delete_matching')).toEqual(deleted.length > 0 ? [`> Deleting ${deleted.length} nodes...`] : [])
  })

  it('refuses to delete without the node service, which keeps it undoable', async () => {
    const h = toolHarness(prepare)
    expect(await h.run('delete_matching', { filter: 'all' })).toBe('Error: deleting notes needs the node service')
    expect(h.graph.nodes).toHaveLength(5)
    expect(h.graph.callsOf('deleteNode')).toEqual([])
  })
})

describe('update_node', () => {
  const dated = '---\ndate: 1969-07-20\n---\nBody'
  const nothing = 'Nothing to update on "a": pass new_content, date, date_end or tags'
  it.each<[string, Record<string, unknown>, string, string | null, string | null, number]>([
    ['new content, cleaned up', { new_content: 'one\\ntwo' }, 'Updated node "a"', 'one\ntwo', null, 1],
    ['a date added above the body', { date: '1969-07-20' }, 'Updated node "a"', dated, null, 1],
    ['a date range with new content', { new_content: 'New', date: '1500', date_end: '1600' }, 'Updated node "a"',
      '---\ndate: 1500\ndate_end: 1600\n---\nNew', null, 1],
    ['tags alone leave the content', { tags: ['x'] }, 'Updated node "a"', 'Body', '["x"]', 0],
    ['null values are left out', { date: null, tags: null }, nothing, 'Body', null, 0],
    ['nothing given', {}, nothing, 'Body', null, 0],
  ])('%s', async (_, change, result, content, tags, contentWrites) => {
    const h = toolHarness((g) => g.addNode({ title: 'A', markdown_content: 'Body' }))
    expect(await h.run('update_node', { title: 'a', ...change })).toBe(result)
    expect(h.graph.nodes[0]).toMatchObject({ markdown_content: content, tags })
    expect(h.graph.callsOf('updateNodeContent')).toHaveLength(contentWrites)
  })

  it('an empty date removes its line, and a front matter left empty with it', async () => {
    const h = toolHarness((g) => {
      g.addNode({ title: 'Only', markdown_content: dated })
      g.addNode({ title: 'Two', markdown_content: '---\ndate: 1969-07-20\nsource: x\n---\nBody' })
    })
    await h.run('update_node', { title: 'Only', date: '' })
    await h.run('update_node', { title: 'Two', date: '  ' })
    expect(h.graph.nodes.map((n) => n.markdown_content)).toEqual(['Body', '---\nsource: x\n---\nBody'])
  })

  it.each([
    ['an unknown title', { title: 'Q', new_content: 'x' }, 'Error: Node "Q" not found'],
    ['tags that are not a list, before any write', { title: 'A', new_content: 'x', tags: 'x' }, 'Error executing update_node: tags must be a list of texts'],
  ])('refuses %s', async (_, args, result) => {
    const h = toolHarness((g) => g.addNode({ title: 'A', markdown_content: 'Body' }))
    expect(await h.run('update_node', args)).toBe(result)
    expect(h.graph.calls).toEqual([])
  })
})

describe('move_node', () => {
  it.each<[string, Record<string, unknown>, string, [number, number]]>([
    ['numbers, not snapped', { x: 7, y: -13 }, 'Moved "A" to (7, -13)', [7, -13]],
    ['numeric text', { x: '120', y: '40.5' }, 'Moved "A" to (120, 40.5)', [120, 40.5]],
    ['a position that is not a number, as passed', { x: 'left', y: 5 }, 'Error: Invalid position (left, 5)', [1, 2]],
    ['a missing coordinate', { x: 10 }, 'Error: Invalid position (10, undefined)', [1, 2]],
    ['an empty text', { x: '', y: 5 }, 'Error: Invalid position (, 5)', [1, 2]],
  ])('%s', async (_, position, result, at) => {
    const h = toolHarness((g) => g.addNode({ title: 'A', canvas_x: 1, canvas_y: 2 }))
    expect(await h.run('move_node', { title: 'A', ...position }, { snapToGrid: grid })).toBe(result)
    expect([h.graph.nodes[0]!.canvas_x, h.graph.nodes[0]!.canvas_y]).toEqual(at)
  })

  it('moves through the node service when there is one, recording the old position', async () => {
    const h = toolHarness((g) => g.addNode({ id: 'a', title: 'A' }))
    const s = serviceOver(h.graph)
    expect(await h.run('move_node', { title: 'A', x: 5, y: 6 }, { service: s.service })).toBe('Moved "A" to (5, 6)')
    expect(s.undo).toEqual([['move', ['a']]])
    expect(await h.run('move_node', { title: 'B', x: 5, y: 6 })).toBe('Error: Node "B" not found')
  })
})

describe('batch_update', () => {
  const prepare = (g: FakeGraph) => {
    g.addNode({ id: 'a', title: 'A', canvas_x: 10, canvas_y: 20 })
    g.addNode({ id: 'b', title: 'B', canvas_x: 30, canvas_y: 40, markdown_content: 'old' })
  }

  it.each([
    ['no list', {}],
    ['a text instead of a list', { updates: 'A' }],
    ['an empty list', { updates: [] }],
  ])('answers "No updates provided" for %s', async (_, args) => {
    expect(await toolHarness(prepare).run('batch_update', args)).toBe('No updates provided')
  })

  it('renames, rewrites and moves; later entries find a note by the title an earlier one gave it', async () => {
    const h = toolHarness(prepare)
    const result = await h.run('batch_update', {
      updates: [
        { title: 'A', set_title: 'Alpha' },
        { title: 'alpha', set_content: 'one\\ntwo', x: 100 },
        { title: 'B', y: 400 },
        { title: 'B', set_title: '' },
        { title: 'Missing', set_content: 'x' },
        { title: 'Other', x: 1 },
      ],
    })
    expect(result).toBe('Updated 3 node(s). Not found: Missing, Other')
    expect(h.graph.nodes.map((n) => [n.title, n.markdown_content, n.canvas_x, n.canvas_y])).toEqual([
      ['Alpha', 'one\\ntwo', 100, 20],
      ['B', 'old', 30, 400],
    ])
    expect(h.graph.callsOf('updateNodeTitle')).toEqual([['a', 'Alpha']])
  })

  it('moves every note in one call of the node service: one undo step', async () => {
    const h = toolHarness(prepare)
    const s = serviceOver(h.graph)
    const result = await h.run('batch_update', { updates: [{ title: 'A', x: 1, y: 2 }, { title: 'B', x: 3 }] }, { service: s.service })
    expect(result).toBe('Updated 2 node(s)')
    expect(s.undo).toEqual([['move', ['a', 'b']]])
    expect(h.graph.callsOf('updateNodePosition')).toEqual([['a', 1, 2], ['b', 3, 40]])
  })
})

describe('refused writes over the real stores', () => {
  // The canvas hands the tools the nodes store and the links store; the context adds the raise.
  async function realStores() {
    const { native, store } = await startStore((n) => {
      const a = n.addNode({ title: 'A', markdown_content: 'Body' })
      const b = n.addNode({ title: 'B' })
      const c = n.addNode({ title: 'C' })
      n.addEdge({ id: 'ab', source_node_id: a.id, target_node_id: b.id })
      n.addEdge({ id: 'bc', source_node_id: b.id, target_node_id: c.id })
    })
    const h = toolHarness()
    const over: Partial<ToolContextOptions> = { store: realToolStore(store) }
    return { native, store, h, run: (name: string, args: Record<string, unknown>) => h.run(name, args, over) }
  }

  it.each([
    ['update_node', 'save_node_content', { title: 'A', new_content: 'New' }],
    ['update_node', 'update_node_tags', { title: 'A', tags: ['x'] }],
    ['move_node', 'update_node_position', { title: 'A', x: 5, y: 6 }],
    ['batch_update', 'update_node_title', { updates: [{ title: 'A', set_title: 'Alpha' }] }],
    ['batch_update', 'save_node_content', { updates: [{ title: 'A', set_content: 'New' }] }],
    ['batch_update', 'update_node_position', { updates: [{ title: 'A', x: 5 }] }],
    ['update_edge', 'update_edge_label', { from_title: 'A', to_title: 'B', label: 'why' }],
    ['update_edge', 'update_edge_color', { from_title: 'A', to_title: 'B', color: '#fff' }],
  ] as const)('%s answers the refusal of %s as an error', async (tool, command, args) => {
    const { native, h, run } = await realStores()
    native.handle(command, () => {
      throw 'disk I/O error'
    })
    expect(await run(tool, args)).toBe(`Error executing ${tool}: disk I/O error`)
    expect(h.logs).toContain(markError(`${tool}: disk I/O error`))
  })

  it('delete_edges counts only the links the native side deleted', async () => {
    const { native, store, run } = await realStores()
    native.handle('delete_edge', ({ id }) => {
      if (id === 'ab') throw 'database is locked'
      native.edges.delete(id)
      return null
    })
    expect(await run('delete_edges', { filter: 'all' })).toBe('Deleted 1 edges')
    expect(store.filteredEdges.map((e) => e.id)).toEqual(['ab'])
  })
})
