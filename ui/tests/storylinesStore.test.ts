import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useEdgesStore } from '../src/stores/edges'
import { useStorylinesStore } from '../src/stores/storylines'
import { installFakeNative, uninstallFakeNative, type FakeNative } from './fakeNative'

let native: FakeNative
let current: string | null

beforeEach(() => {
  setActivePinia(createPinia())
  native = installFakeNative()
  current = null
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  uninstallFakeNative()
})

// The two stores wired as the nodes store wires them, notes A, B, C, N in the fake.
async function setup(members: string[] = []) {
  const notes = Object.fromEntries(['A', 'B', 'C', 'N'].map((t) => [t, native.addNode({ title: t }).id]))
  const edges = useEdgesStore()
  const store = useStorylinesStore()
  store.setDependencies({
    getCurrentWorkspaceId: () => current,
    getEdges: () => edges.edges,
    createEdge: (input) => edges.createEdge(input),
    deleteEdge: (id) => edges.deleteEdge(id),
  })
  const s = await store.createStoryline('Plot', null, '#c00')
  for (const m of members) await store.addNodeToStoryline(s.id, notes[m]!)
  const name = Object.fromEntries(Object.entries(notes).map(([k, v]) => [v, k]))
  // The storyline links as "from>to" in titles, sorted; any other link is left out.
  const links = () =>
    edges.edges
      .filter((e) => e.storyline_id === s.id)
      .map((e) => `${name[e.source_node_id]}>${name[e.target_node_id]}`)
      .sort()
  return { store, edges, s, notes, links, name }
}

describe('storyline links follow membership', () => {
  it.each([
    ['at 0', 0, ['A>B', 'N>A'], ['N', 'A', 'B']],
    ['in the middle', 1, ['A>N', 'N>B'], ['A', 'N', 'B']],
    ['at the end', undefined, ['A>B', 'B>N'], ['A', 'B', 'N']],
    ['past the end, clamped as the database does', 9, ['A>B', 'B>N'], ['A', 'B', 'N']],
  ])('adding a note %s of A, B', async (_, position, expected, order) => {
    const { store, s, notes, links, name } = await setup(['A', 'B'])
    await store.addNodeToStoryline(s.id, notes.N!, position)
    expect(links()).toEqual(expected)
    expect(store.getStorylineNodeIds(s.id).map((id) => name[id])).toEqual(order)
    // The database agrees after a reload.
    await store.loadStorylines()
    expect(store.getStorylineNodeIds(s.id).map((id) => name[id])).toEqual(order)
  })

  it('gives new storyline links the storyline colour and the "related" type', async () => {
    const { edges, s, notes } = await setup(['A', 'B'])
    expect(edges.edges).toEqual([
      expect.objectContaining({
        source_node_id: notes.A, target_node_id: notes.B, link_type: 'related', storyline_id: s.id, color: '#c00',
      }),
    ])
  })

  it.each([
    ['the middle note', 'B', ['A>C']],
    ['the first note', 'A', ['B>C']],
    ['the last note', 'C', ['A>B']],
  ])('removing %s of A, B, C', async (_, removed, expected) => {
    const { store, s, notes, links, name } = await setup(['A', 'B', 'C'])
    await store.removeNodeFromStoryline(s.id, notes[removed]!)
    expect(links()).toEqual(expected)
    expect(store.getStorylineNodeIds(s.id).map((id) => name[id])).toEqual(['A', 'B', 'C'].filter((t) => t !== removed))
    expect(native.memberships.map((m) => name[m.node_id])).toEqual(['A', 'B', 'C'].filter((t) => t !== removed))
  })

  it('reordering to C, A, B leaves exactly C to A and A to B', async () => {
    const { store, s, notes, links } = await setup(['A', 'B', 'C'])
    const version = store.storylineNodesVersion
    await store.reorderStorylineNodes(s.id, [notes.C!, notes.A!, notes.B!])
    expect(links()).toEqual(['A>B', 'C>A'])
    expect(store.storylineNodesVersion).toBe(version + 1)
    expect(native.callsOf('reorder_storyline_nodes')).toEqual([{ storylineId: s.id, nodeIds: [notes.C, notes.A, notes.B] }])
  })

  it('keeps the new order when persisting it fails', async () => {
    const { store, s, notes, links } = await setup(['A', 'B'])
    native.handle('reorder_storyline_nodes', () => {
      throw 'Database error: database is locked'
    })
    await store.reorderStorylineNodes(s.id, [notes.B!, notes.A!])
    expect(store.getStorylineNodeIds(s.id)).toEqual([notes.B, notes.A])
    expect(links()).toEqual(['B>A'])
  })

  it('adding a member twice changes neither the list nor the links, nor the database', async () => {
    const { store, s, notes, links } = await setup(['A', 'B', 'C'])
    await store.addNodeToStoryline(s.id, notes.A!, 2)
    expect(store.getStorylineNodeIds(s.id)).toEqual([notes.A, notes.B, notes.C])
    expect(links()).toEqual(['A>B', 'B>C'])
    await store.loadStorylines()
    expect(store.getStorylineNodeIds(s.id)).toEqual([notes.A, notes.B, notes.C])
  })

  it('a "related" link of its own between two members stands in for the storyline link', async () => {
    const { store, edges, s, notes, links } = await setup()
    native.addEdge({ source_node_id: notes.A!, target_node_id: notes.B! })
    await edges.loadEdges(null)
    await store.addNodeToStoryline(s.id, notes.A!)
    await store.addNodeToStoryline(s.id, notes.B!)
    expect(links()).toEqual([])
    native.calls.length = 0
    await store.repairStorylineEdges(s.id)
    await store.repairStorylineEdges(s.id)
    // Found missing each time; the edges store answers with the existing link and calls nothing.
    expect(native.callsOf('create_edge')).toEqual([])
    expect(edges.edges).toHaveLength(1)
  })

  it('repair deletes links of pairs that are no longer neighbours and creates the missing ones', async () => {
    const { store, edges, s, notes, links } = await setup(['A', 'B', 'C'])
    await edges.createEdge({ source_node_id: notes.A!, target_node_id: notes.C!, storyline_id: s.id })
    const stray = edges.edges.find((e) => e.source_node_id === notes.B && e.target_node_id === notes.C)!
    await edges.deleteEdge(stray.id)
    expect(links()).toEqual(['A>B', 'A>C'])
    await store.repairStorylineEdges(s.id)
    expect(links()).toEqual(['A>B', 'B>C'])
  })

  it('repair of a one-member storyline changes nothing, old links included', async () => {
    const { store, edges, s, notes, links } = await setup(['A'])
    await edges.createEdge({ source_node_id: notes.A!, target_node_id: notes.B!, storyline_id: s.id })
    native.calls.length = 0
    await store.repairStorylineEdges(s.id)
    expect(native.calls).toEqual([])
    expect(links()).toEqual(['A>B'])
  })

  it('fetching the members repairs the links and raises the version', async () => {
    const { store, edges, s, notes, links } = await setup(['A', 'B'])
    await edges.deleteEdge(edges.edges[0]!.id)
    const version = store.storylineNodesVersion
    const nodes = await store.getStorylineNodes(s.id)
    expect(nodes.map((n) => n.id)).toEqual([notes.A, notes.B])
    expect(store.storylineNodesVersion).toBe(version + 1)
    expect(links()).toEqual(['A>B'])
  })

  it('recolours its links at once and in the database', async () => {
    const { store, edges, s } = await setup(['A', 'B', 'C'])
    await store.updateStorylineEdgeColors(s.id, '#0f0')
    expect(edges.edges.map((e) => e.color)).toEqual(['#0f0', '#0f0'])
    expect([...native.edges.values()].map((e) => e.color)).toEqual(['#0f0', '#0f0'])
  })
})

describe('storylines', () => {
  it.each([
    ['createStoryline', (s: ReturnType<typeof useStorylinesStore>) => s.createStoryline('x')],
    ['addNodeToStoryline', (s: ReturnType<typeof useStorylinesStore>) => s.addNodeToStoryline('s', 'n')],
    ['removeNodeFromStoryline', (s: ReturnType<typeof useStorylinesStore>) => s.removeNodeFromStoryline('s', 'n')],
    ['reorderStorylineNodes', (s: ReturnType<typeof useStorylinesStore>) => s.reorderStorylineNodes('s', [])],
  ] as const)('%s without dependencies fails and calls nothing', async (_, call) => {
    await expect(call(useStorylinesStore())).rejects.toThrow('Storylines store not initialized')
    expect(native.calls).toEqual([])
  })

  it('loads, repairs and recolours nothing without dependencies', async () => {
    const store = useStorylinesStore()
    await store.loadStorylines()
    await store.repairStorylineEdges('s')
    await store.updateStorylineEdgeColors('s', '#fff')
    expect(native.calls).toEqual([])
  })

  it('shows only the storylines of the current workspace, in the default one those without', async () => {
    const { store } = await setup()
    native.addWorkspace({ id: 'w', name: 'W' })
    await store.createStoryline('In W', null, null, 'w')
    await store.createStoryline('Explicitly default', null, null, null)
    expect(store.filteredStorylines.map((s) => s.title)).toEqual(['Plot', 'Explicitly default'])
    expect(native.callsOf('create_storyline').at(-1)).toEqual({ input: { title: 'Explicitly default', description: null, color: null } })
    current = 'w'
    await store.loadStorylines()
    expect(store.filteredStorylines.map((s) => s.title)).toEqual(['In W'])
    expect(native.callsOf('get_storylines').at(-1)).toEqual({ workspaceId: 'w' })
  })

  it('creates in the current workspace when none is given', async () => {
    const { store } = await setup()
    current = 'w'
    native.addWorkspace({ id: 'w', name: 'W' })
    const s = await store.createStoryline('Here')
    expect(s.workspace_id).toBe('w')
    expect(store.getStorylineNodeIds(s.id)).toEqual([])
  })

  it('updates, and leaves everything as it was when the database refuses', async () => {
    const { store, s } = await setup()
    await store.updateStoryline(s.id, 'New', '', '')
    expect(store.storylines[0]).toMatchObject({ title: 'New', description: null, color: null })
    native.handle('update_storyline', () => {
      throw 'Database error: database is locked'
    })
    await expect(store.updateStoryline(s.id, 'Newer', 'd', '#fff')).rejects.toBe('Database error: database is locked')
    expect(store.storylines[0]!.title).toBe('New')
    native.handle('delete_storyline', () => {
      throw 'Database error: database is locked'
    })
    await expect(store.deleteStoryline(s.id)).rejects.toBe('Database error: database is locked')
    expect(store.storylines).toHaveLength(1)
  })

  it('deletes a storyline and its member list, its links staying as they were', async () => {
    const { store, edges, s } = await setup(['A', 'B'])
    await store.deleteStoryline(s.id)
    expect(store.storylines).toEqual([])
    expect(store.storylineNodes.has(s.id)).toBe(false)
    expect(edges.edges[0]!.storyline_id).toBe(s.id)
    expect([...native.edges.values()][0]!.storyline_id).toBeNull()
  })

  it('reorders the list at once, named ones first, and keeps it when persisting fails', async () => {
    const { store, s } = await setup()
    const b = await store.createStoryline('B')
    const c = await store.createStoryline('C')
    native.handle('reorder_storylines', () => {
      throw 'Database error: database is locked'
    })
    await store.reorderStorylines([c.id, 'unknown', s.id])
    expect(store.storylines.map((x) => x.id)).toEqual([c.id, s.id, b.id])
  })

  it('names the storylines of a note', async () => {
    const { store, s, notes } = await setup(['A'])
    await store.createStoryline('Other')
    expect(store.getStorylinesForNode(notes.A!).map((x) => x.id)).toEqual([s.id])
    expect(store.getStorylinesForNode(notes.B!)).toEqual([])
  })

  it('gives a storyline whose members cannot be read an empty list', async () => {
    const { store, s } = await setup(['A', 'B'])
    native.handle('get_storyline_nodes', () => {
      throw 'Database error: database is locked'
    })
    await store.loadStorylines()
    expect(store.getStorylineNodeIds(s.id)).toEqual([])
  })
})
