// The context menu's storyline and workspace commands against the real nodes store and the fake
// native side.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { useStorylineContextActions } from '../../src/panels/useStorylineContextActions'
import { useNodesStore } from '../../src/stores/nodes'
import { startStore } from '../stores/storeHarness'
import type { FakeNative } from '../fakeNative'

type Store = ReturnType<typeof useNodesStore>

let stop = () => {}
afterEach(() => stop())

// Notes A, B, C, D in the default workspace and two other workspaces; the menu opened on `menuOn`.
async function setup(opts: { selected?: string[]; menuOn?: string | null; affected?: string[] } = {}) {
  let notes: Record<string, string> = {}
  const { native, store } = await startStore((n: FakeNative) => {
    notes = Object.fromEntries(['A', 'B', 'C', 'D'].map((title) => [title, n.addNode({ title }).id]))
    n.addWorkspace({ id: 'w-research', name: 'Research' })
    n.addWorkspace({ id: 'w-draft', name: 'Draft' })
  })
  stop = () => store.$dispose()
  const name = Object.fromEntries(Object.entries(notes).map(([k, v]) => [v, k]))
  store.selectedNodeIds = (opts.selected ?? []).map((k) => notes[k]!)
  const close = vi.fn()
  const toasts: [string, string][] = []
  const menuOn = opts.menuOn === undefined ? 'A' : opts.menuOn
  const actions = useStorylineContextActions({
    store: store as unknown as Store,
    contextMenuNodeId: () => (menuOn === null ? null : notes[menuOn]!),
    ...(opts.affected ? { getAffectedNodeIds: () => opts.affected!.map((k) => notes[k]!) } : {}),
    closeContextMenu: close,
    showToast: (message, type) => toasts.push([type, message]),
  })
  const members = (storylineId: string) => store.storylineNodes.get(storylineId)?.map((id) => name[id]) ?? []
  return { native, store, notes, name, close, toasts, actions, members }
}

describe('which notes the commands act on', () => {
  it.each<[string, { selected?: string[]; menuOn?: string | null; affected?: string[] }, string[]]>([
    ['the menu note alone', { selected: [] }, ['A']],
    ['the whole selection when the menu note is one of several', { selected: ['C', 'A', 'B'] }, ['C', 'A', 'B']],
    ['the menu note alone when it is outside the selection', { selected: ['B', 'C'] }, ['A']],
    ['the note alone when it is the only one selected', { selected: ['A'] }, ['A']],
    ["the menu's own list first", { selected: ['B', 'C'], affected: ['D', 'B'] }, ['D', 'B']],
  ])('%s', async (_name, opts, expected) => {
    const { actions, store, members, toasts, close } = await setup(opts)
    const s = await store.createStoryline('Plot')
    await actions.addNodeToStoryline(s.id)
    expect(members(s.id)).toEqual(expected)
    expect(toasts).toEqual([['success', `Added ${expected.length} node(s) to storyline`]])
    expect(close).toHaveBeenCalledTimes(1)
  })

  it('does nothing without a note', async () => {
    const { actions, store, native, toasts, close } = await setup({ menuOn: null, selected: ['A', 'B'] })
    const s = await store.createStoryline('Plot')
    native.calls.length = 0
    await actions.addNodeToStoryline(s.id)
    await actions.createStorylineFromNode()
    await actions.moveNodesToWorkspace('w-draft')
    expect(native.calls).toEqual([])
    expect([toasts, close.mock.calls.length]).toEqual([[], 0])
  })
})

describe('adding to a storyline', () => {
  it('adds in order after the members already there, linking each to the one before', async () => {
    const { actions, store, notes, members } = await setup({ selected: ['C', 'A'] })
    const s = await store.createStoryline('Plot')
    await store.addNodeToStoryline(s.id, notes.D!)
    await actions.addNodeToStoryline(s.id)
    expect(members(s.id)).toEqual(['D', 'C', 'A'])
    const links = store.edges.filter((e) => e.storyline_id === s.id).map((e) => [e.source_node_id, e.target_node_id])
    expect(links).toEqual([[notes.D, notes.C], [notes.C, notes.A]])
  })

  it('reports a failure and leaves the menu open', async () => {
    const { actions, toasts, close } = await setup({ selected: ['A', 'B'] })
    await actions.addNodeToStoryline('no-such-storyline')
    expect(toasts).toEqual([['error', 'Failed to add: Database error: FOREIGN KEY constraint failed']])
    expect(close).not.toHaveBeenCalled()
    expect(console.error).toHaveBeenCalledWith('Failed to add nodes to storyline:', 'Database error: FOREIGN KEY constraint failed')
  })
})

describe('a storyline from the notes', () => {
  it.each<[string, string[], string]>([
    ['one note: named after it', [], 'Story: A'],
    ['several: named by their number', ['B', 'A', 'D'], 'Story: 3 nodes'],
  ])('%s', async (_name, selected, title) => {
    const { actions, store, native, members, toasts, close } = await setup({ selected })
    await actions.createStorylineFromNode()
    const created = store.filteredStorylines.find((s) => s.title === title)!
    expect(created).toBeDefined()
    expect(created.workspace_id).toBeNull()
    expect(members(created.id)).toEqual(selected.length > 0 ? selected : ['A'])
    expect([...native.storylines.values()].map((s) => s.title)).toEqual([title])
    const n = Math.max(selected.length, 1)
    expect(toasts).toEqual([['success', `Created storyline with ${n} node(s)`]])
    expect(close).toHaveBeenCalledTimes(1)
  })

  it('is filed in the current workspace', async () => {
    const { actions, store, notes, native, members } = await setup()
    await store.moveNodesToWorkspace([notes.A!], 'w-draft')
    await store.switchWorkspace('w-draft')
    await actions.createStorylineFromNode()
    const [created] = [...native.storylines.values()]
    expect(created!.workspace_id).toBe('w-draft')
    expect(members(created!.id)).toEqual(['A'])
  })

  it('does nothing when the first note is not known', async () => {
    const { store, native, toasts } = await setup()
    const ghost = useStorylineContextActions({
      store: store as unknown as Store,
      contextMenuNodeId: () => 'not-a-note',
      closeContextMenu: () => {},
      showToast: (m, t) => toasts.push([t, m]),
    })
    native.calls.length = 0
    await ghost.createStorylineFromNode()
    expect(native.calls).toEqual([])
    expect(toasts).toEqual([])
  })

  it('reports a failure and leaves the menu open', async () => {
    const { actions, native, toasts, close } = await setup()
    native.handle('create_storyline', () => { throw 'Database error: disk I/O error' })
    await actions.createStorylineFromNode()
    expect(toasts).toEqual([['error', 'Failed: Database error: disk I/O error']])
    expect(close).not.toHaveBeenCalled()
    expect(console.error).toHaveBeenCalledWith('Failed to create storyline:', 'Database error: disk I/O error')
  })
})

describe('sending to a workspace', () => {
  it.each<[string, string | null, string]>([
    ['a listed workspace, by name', 'w-research', 'Research'],
    ['the default workspace', null, 'Default'],
    ['a workspace not in the list', 'w-gone', 'workspace'],
  ])('%s', async (_name, target, shown) => {
    const { actions, native, notes, toasts, close } = await setup({ selected: ['A', 'C'] })
    await actions.moveNodesToWorkspace(target)
    expect(native.callsOf('update_node_workspace')).toEqual([
      { id: notes.A, workspaceId: target }, { id: notes.C, workspaceId: target },
    ])
    expect(native.nodes.get(notes.C!)!.workspace_id).toBe(target)
    expect(toasts).toEqual([['success', `Moved 2 node(s) to ${shown}`]])
    expect(close).toHaveBeenCalledTimes(1)
  })

  it('reports a failure and leaves the menu open', async () => {
    const { actions, native, toasts, close } = await setup({ selected: ['A', 'B'] })
    native.handle('update_node_workspace', () => { throw 'Database error: database is locked' })
    await actions.moveNodesToWorkspace('w-draft')
    expect(toasts).toEqual([['error', 'Failed: 2 of 2 notes could not be moved: Database error: database is locked']])
    expect(close).not.toHaveBeenCalled()
    expect(console.error).toHaveBeenCalledWith('Failed to move nodes:', expect.stringContaining('could not be moved'))
  })
})
