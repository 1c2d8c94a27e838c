import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Edge } from '../src/bridge/contracts'
import { useNotifications } from '../src/stores/notifications'
import { edgeKey, useEdgesStore } from '../src/stores/edges'
import { installFakeNative, uninstallFakeNative, type FakeNative } from './fakeNative'

let native: FakeNative
const { notifications, clearAll } = useNotifications()

beforeEach(() => {
  setActivePinia(createPinia())
  native = installFakeNative()
  clearAll()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  uninstallFakeNative()
  clearAll()
})

const toasts = () => notifications.map((n) => ({ type: n.type, message: n.message, details: n.details }))

function twoNotes() {
  return [native.addNode({ title: 'A' }), native.addNode({ title: 'B' }), native.addNode({ title: 'C' })] as const
}

describe('loading', () => {
  it('merges opposite wikilinks first, then loads the workspace and keeps one edge per key', async () => {
    native.addWorkspace({ id: 'w', name: 'W' })
    const a = native.addNode({ title: 'A', workspace_id: 'w' })
    const b = native.addNode({ title: 'B', workspace_id: 'w' })
    const other = native.addNode({ title: 'O' })
    native.addEdge({ source_node_id: a.id, target_node_id: b.id, link_type: 'wikilink' })
    native.addEdge({ source_node_id: b.id, target_node_id: a.id, link_type: 'wikilink' })
    native.addEdge({ source_node_id: a.id, target_node_id: other.id })
    const store = useEdgesStore()
    await store.loadEdges('w')
    expect(native.calls.map((c) => c.cmd)).toEqual(['merge_bidirectional_edges', 'get_edges'])
    expect(native.callsOf('get_edges')).toEqual([{ workspaceId: 'w' }])
    expect(store.edges).toHaveLength(1)
    expect(store.edges[0]).toMatchObject({ source_node_id: a.id, target_node_id: b.id, directed: false })
    expect(store.loading).toBe(false)
    expect(store.error).toBeNull()
  })

  it.each([
    ['both undirected: only the first', false, 1],
    ['both directed: both', true, 2],
  ])('A to B and B to A of one type, %s', async (_, directed, kept) => {
    const [a, b] = twoNotes()
    const first = native.addEdge({ source_node_id: a.id, target_node_id: b.id, directed })
    native.addEdge({ source_node_id: b.id, target_node_id: a.id, directed })
    const store = useEdgesStore()
    await store.loadEdges(null)
    expect(store.edges).toHaveLength(kept)
    expect(store.edges[0]!.id).toBe(first.id)
  })

  it.each([
    [{ source_node_id: 'b', target_node_id: 'a', link_type: 'x', directed: true }, 'b:a:x'],
    [{ source_node_id: 'b', target_node_id: 'a', link_type: 'x', directed: false }, 'a:b:x'],
    [{ source_node_id: 'b', target_node_id: 'B', link_type: 'x', directed: false }, 'B:b:x'],
    [{ source_node_id: '10', target_node_id: '9', link_type: 'x', directed: false }, '10:9:x'],
  ])('the key of %o is %s', (edge, key) => {
    expect(edgeKey(edge)).toBe(key)
  })

  it('treats "default" as the default workspace', async () => {
    await useEdgesStore().loadEdges('default')
    expect(native.callsOf('get_edges')).toEqual([{ workspaceId: null }])
  })

  it('goes on after a failed merge and empties the list after a failed load', async () => {
    const [a, b] = twoNotes()
    native.addEdge({ source_node_id: a.id, target_node_id: b.id })
    native.handle('merge_bidirectional_edges', () => {
      throw 'merge failed'
    })
    const store = useEdgesStore()
    await store.loadEdges(null)
    expect(store.edges).toHaveLength(1)
    native.handle('get_edges', () => {
      throw 'Database error: disk I/O error'
    })
    await store.loadEdges(null)
    expect(store.edges).toEqual([])
    expect(store.error).toBe('Database error: disk I/O error')
    expect(store.loading).toBe(false)
  })

  it('lets only the latest of two overlapping loads fill the list', async () => {
    native.addWorkspace({ id: 'slow', name: 'S' })
    const [a, b] = twoNotes()
    const x = native.addNode({ title: 'X', workspace_id: 'slow' })
    const y = native.addNode({ title: 'Y', workspace_id: 'slow' })
    native.addEdge({ source_node_id: x.id, target_node_id: y.id })
    const fast = native.addEdge({ source_node_id: a.id, target_node_id: b.id })
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    const real = native.edges
    native.handle('get_edges', async ({ workspaceId }) => {
      if (workspaceId === 'slow') await gate
      return [...real.values()].filter((e) => native.nodes.get(e.source_node_id)!.workspace_id === workspaceId)
    })
    const store = useEdgesStore()
    const left = store.loadEdges('slow')
    await store.loadEdges(null)
    release()
    await left
    expect(store.edges.map((e) => e.id)).toEqual([fast.id])
  })

  // A restore that loaded the links again went on with a list of before it when another load
  // overtook its own.
  it('returns from a load overtaken by a later one only once the later one filled the list', async () => {
    const [a, b, c] = twoNotes()
    native.addEdge({ source_node_id: a.id, target_node_id: b.id })
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    const real = native.edges
    native.handle('get_edges', async () => {
      const answer = [...real.values()]
      if (native.callsOf('get_edges').length === 2) await gate
      return answer
    })
    const store = useEdgesStore()
    let returned = false
    const first = store.loadEdges(null).then(() => (returned = true))
    while (native.callsOf('get_edges').length === 0) await Promise.resolve()
    const later = native.addEdge({ source_node_id: b.id, target_node_id: c.id })
    const second = store.loadEdges(null)
    for (let i = 0; i < 50; i++) await Promise.resolve()
    expect(returned).toBe(false)
    release()
    await first
    expect(store.edges.map((e) => e.id)).toContain(later.id)
    await second
  })
})

describe('createEdge', () => {
  it('refuses a self link and calls nothing', async () => {
    const [a] = twoNotes()
    await expect(useEdgesStore().createEdge({ source_node_id: a.id, target_node_id: a.id })).rejects.toThrow(
      'Cannot create self-referencing edge',
    )
    expect(native.calls).toEqual([])
  })

  it('returns the existing edge of the same direction and type, and creates the opposite one', async () => {
    const [a, b] = twoNotes()
    native.addEdge({ source_node_id: a.id, target_node_id: b.id })
    const store = useEdgesStore()
    await store.loadEdges(null)
    native.calls.length = 0
    const again = await store.createEdge({ source_node_id: a.id, target_node_id: b.id, link_type: 'related' })
    expect(again).toBe(store.edges[0])
    expect(native.calls).toEqual([])
    const back = await store.createEdge({ source_node_id: b.id, target_node_id: a.id, link_type: 'related' })
    expect(native.callsOf('create_edge')).toEqual([
      { input: { source_node_id: b.id, target_node_id: a.id, link_type: 'related' } },
    ])
    expect(store.edges.at(-1)).toEqual(back)
  })

  it('counts an edge without link type as "related"', async () => {
    const [a, b] = twoNotes()
    const store = useEdgesStore()
    store.edges = [{ ...native.addEdge({ source_node_id: a.id, target_node_id: b.id }), link_type: '' }]
    const found = await store.createEdge({ source_node_id: a.id, target_node_id: b.id })
    expect(found).toBe(store.edges[0])
    expect(native.callsOf('create_edge')).toEqual([])
  })

  it.each([
    ['source', 'ghost', 'b', 'Source node ghost does not exist'],
    ['target', 'a', 'ghost', 'Target node ghost does not exist'],
    ['both (the source is named)', 'ghost', 'ghost2', 'Source node ghost does not exist'],
  ])('with the node test installed refuses an unknown %s', async (_, source, target, text) => {
    const store = useEdgesStore()
    store.setNodeExistsCallback((id) => id === 'a' || id === 'b')
    await expect(store.createEdge({ source_node_id: source, target_node_id: target })).rejects.toThrow(text)
    expect(native.calls).toEqual([])
  })

  it('appends the new edge as a new list', async () => {
    const [a, b] = twoNotes()
    const store = useEdgesStore()
    const before = store.edges
    const edge = await store.createEdge({ source_node_id: a.id, target_node_id: b.id, label: 'why', color: '#f00' })
    expect(store.edges).not.toBe(before)
    expect(store.edges).toEqual([edge])
    expect(edge).toMatchObject({ label: 'why', color: '#f00', link_type: 'related' })
  })

  it('shows the toast and rejects with the native text when the database refuses', async () => {
    const [a, b] = twoNotes()
    native.addEdge({ source_node_id: a.id, target_node_id: b.id })
    const store = useEdgesStore()
    await expect(store.createEdge({ source_node_id: a.id, target_node_id: b.id })).rejects.toMatch(
      /^Database error: UNIQUE constraint failed/,
    )
    expect(store.edges).toEqual([])
    expect(toasts()).toEqual([
      { type: 'error', message: 'Could not create the link', details: expect.stringMatching(/UNIQUE constraint/) },
    ])
  })

  it('joins a second request for the same link while the first is under way', async () => {
    const [a, b] = twoNotes()
    const store = useEdgesStore()
    const input = { source_node_id: a.id, target_node_id: b.id }
    const [first, second] = await Promise.all([store.createEdge(input), store.createEdge(input)])
    expect(second).toEqual(first)
    expect(native.callsOf('create_edge')).toHaveLength(1)
    expect(store.edges).toHaveLength(1)
    expect(toasts()).toEqual([])
  })
})

describe('changes that stay local when the database refuses', () => {
  async function loaded() {
    const [a, b, c] = twoNotes()
    const ab = native.addEdge({ source_node_id: a.id, target_node_id: b.id, label: 'old' })
    const bc = native.addEdge({ source_node_id: b.id, target_node_id: c.id })
    const store = useEdgesStore()
    await store.loadEdges(null)
    return { store, ab, bc }
  }

  it('deletes an id the database does not know from the list too', async () => {
    const store = useEdgesStore()
    store.edges = [{ id: 'local-only', source_node_id: 'a', target_node_id: 'b' } as Edge]
    await store.deleteEdge('local-only')
    expect(store.edges).toEqual([])
    expect(toasts()).toEqual([])
  })

  it('puts a link whose deletion failed back where it was, with the toast', async () => {
    const { store, ab, bc } = await loaded()
    native.handle('delete_edge', () => {
      throw 'Database error: database is locked'
    })
    await store.deleteEdge(ab.id)
    expect(store.edges.map((e) => e.id)).toEqual([ab.id, bc.id])
    expect(toasts()).toEqual([
      { type: 'error', message: 'Could not delete the link', details: 'Database error: database is locked' },
    ])
  })

  it.each([
    ['updateEdgeLabel', 'label', 'new', 'update_edge_label'],
    ['updateEdgeDirected', 'directed', false, 'update_edge_directed'],
  ] as const)('%s keeps the local value and shows the toast', async (action, field, value, cmd) => {
    const { store, ab } = await loaded()
    native.handle(cmd, () => {
      throw 'Database error: database is locked'
    })
    await (store[action] as (id: string, v: unknown) => Promise<void>)(ab.id, value)
    expect(store.getEdge(ab.id)![field]).toBe(value)
    expect(native.edges.get(ab.id)![field]).not.toBe(value)
    expect(toasts()).toEqual([
      { type: 'error', message: 'Could not update the link', details: 'Database error: database is locked' },
    ])
  })

  it.each([
    ['deleteEdge', 'delete_edge', (s: ReturnType<typeof useEdgesStore>, id: string) => s.deleteEdge(id, { raise: true })],
    ['updateEdgeLabel', 'update_edge_label', (s: ReturnType<typeof useEdgesStore>, id: string) => s.updateEdgeLabel(id, 'x', { raise: true })],
    ['updateEdgeDirected', 'update_edge_directed', (s: ReturnType<typeof useEdgesStore>, id: string) => s.updateEdgeDirected(id, false, { raise: true })],
    ['updateEdgeColor', 'update_edge_color', (s: ReturnType<typeof useEdgesStore>, id: string) => s.updateEdgeColor(id, '#fff', { raise: true })],
  ] as const)('%s with raise rejects with the native text after its own handling', async (_, cmd, call) => {
    const { store, ab } = await loaded()
    native.handle(cmd, () => {
      throw 'Database error: database is locked'
    })
    const before = toasts().length
    await expect(call(store, ab.id)).rejects.toBe('Database error: database is locked')
    // Colour changes show no toast of their own; the others show theirs before rejecting.
    expect(toasts().length - before).toBe(cmd === 'update_edge_color' ? 0 : 1)
  })

  it('stores label and direction on success and shows nothing', async () => {
    const { store, ab } = await loaded()
    await store.updateEdgeLabel(ab.id, 'new')
    await store.updateEdgeDirected(ab.id, false)
    expect(native.edges.get(ab.id)).toMatchObject({ label: 'new', directed: false })
    expect(store.getEdge(ab.id)).toMatchObject({ label: 'new', directed: false })
    expect(toasts()).toEqual([])
  })

  // Restoring a link kavex.db still held used to fail on its uniqueness rule and show the raw text.
  it.each<[string, boolean, (ab: Edge) => Edge]>([
    ['the same record', false, (ab) => ab],
    ['an old id for the same ends and type, bound again under a new one', false, (ab) => ({ ...ab, id: 'old-id' })],
    ['a link the database no longer holds', true, (ab) => ({ ...ab, id: 'gone', link_type: 'cites' })],
  ])('restoring %s asks the database: %s', async (_, restored, make) => {
    const { store, ab } = await loaded()
    const edge = make(ab)
    const before = store.edges.map((e) => e.id)
    await store.restoreEdge(edge)
    expect(native.callsOf('restore_edge')).toEqual(restored ? [{ edge }] : [])
    expect(store.edges.map((e) => e.id)).toEqual(restored ? [...before, edge.id] : before)
    expect(toasts()).toEqual([])
  })

  it('shows a refused restore with its text and draws nothing for it', async () => {
    const { store, ab } = await loaded()
    native.handle('restore_edge', () => {
      throw 'Database error: FOREIGN KEY constraint failed'
    })
    await store.restoreEdge({ ...ab, id: 'gone', link_type: 'cites' })
    expect(store.edges.map((e) => e.id)).not.toContain('gone')
    expect(toasts()).toEqual([
      { type: 'error', message: 'Could not restore the link', details: 'Database error: FOREIGN KEY constraint failed' },
    ])
  })
})

describe('changes made only when the database takes them', () => {
  it('changes the link type, or reaches the caller with the clash text', async () => {
    const [a, b] = twoNotes()
    const related = native.addEdge({ source_node_id: a.id, target_node_id: b.id })
    native.addEdge({ source_node_id: a.id, target_node_id: b.id, link_type: 'cites' })
    const store = useEdgesStore()
    await store.loadEdges(null)
    await expect(store.updateEdgeLinkType(related.id, 'cites')).rejects.toBe(
      'An edge of that type already connects these nodes',
    )
    expect(store.getEdge(related.id)!.link_type).toBe('related')
    await store.updateEdgeLinkType(related.id, 'mentions')
    expect(store.getEdge(related.id)!.link_type).toBe('mentions')
  })

  it('changes the colour only on success', async () => {
    const [a, b] = twoNotes()
    const edge = native.addEdge({ source_node_id: a.id, target_node_id: b.id })
    const store = useEdgesStore()
    await store.loadEdges(null)
    native.handle('update_edge_color', () => {
      throw 'Database error: database is locked'
    })
    await expect(store.updateEdgeColor(edge.id, '#123456')).rejects.toBe('Database error: database is locked')
    expect(store.getEdge(edge.id)!.color).toBeNull()
  })
})

describe('clean-ups and lookups', () => {
  it('drops the edges whose ends are not both in the set', () => {
    const store = useEdgesStore()
    const e = (id: string, s: string, t: string) => ({ id, source_node_id: s, target_node_id: t }) as Edge
    store.edges = [e('1', 'a', 'b'), e('2', 'a', 'x'), e('3', 'x', 'b')]
    expect(store.cleanupOrphanEdges(new Set(['a', 'b']))).toBe(2)
    expect(store.edges.map((x) => x.id)).toEqual(['1'])
  })

  it('adds the database and the local removals', async () => {
    const [a, b] = twoNotes()
    native.addEdge({ source_node_id: a.id, target_node_id: b.id, created_at: 1 })
    native.addEdge({ source_node_id: a.id, target_node_id: b.id, created_at: 2 })
    const store = useEdgesStore()
    const e = (id: string) => ({ id, source_node_id: 'p', target_node_id: 'q', link_type: 'x', directed: true }) as Edge
    store.edges = [e('l1'), e('l2'), e('l3')]
    expect(await store.deduplicateEdges()).toBe(3)
    expect(native.edges.size).toBe(1)
    expect(store.edges.map((x) => x.id)).toEqual(['l1'])
    native.handle('deduplicate_edges', () => {
      throw 'fail'
    })
    expect(await store.deduplicateEdges()).toBe(0)
  })

  it('cleans orphans in the database, and counts 0 when that fails', async () => {
    const [a, b] = twoNotes()
    native.addEdge({ source_node_id: a.id, target_node_id: b.id })
    native.addEdge({ source_node_id: a.id, target_node_id: 'deleted-note' })
    const store = useEdgesStore()
    expect(await store.cleanupOrphanEdgesDb()).toBe(1)
    native.handle('cleanup_orphan_edges', () => {
      throw 'Database error: database is locked'
    })
    expect(await store.cleanupOrphanEdgesDb()).toBe(0)
  })

  it.each([
    ['outgoing', ['out']],
    ['incoming', ['in']],
    ['both', ['out', 'in']],
  ] as const)('entity links of a note, %s', (direction, ids) => {
    const store = useEdgesStore()
    const e = (id: string, s: string, t: string, link_type: string) => ({ id, source_node_id: s, target_node_id: t, link_type }) as Edge
    store.edges = [e('out', 'n', 'x', 'mentions'), e('in', 'y', 'n', 'defines'), e('plain', 'n', 'z', 'related')]
    expect(store.getEntityEdgesForNode('n', direction).map((x) => x.id)).toEqual(ids)
  })
})
