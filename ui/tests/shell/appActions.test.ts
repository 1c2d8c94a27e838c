// The actions the application's keys run, on the real nodes store over the fake native.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { NodeService } from '../../src/stores/services'
import { deleteSelectedNotes, escapeChain, resetNodeSizes } from '../../src/shell/useAppShortcuts'
import { settle, startStore, toasts } from '../stores/storeHarness'

afterEach(() => vi.useRealTimers())

describe('reset sizes', () => {
  it('sets every visible note to 200 x 120 and toasts once all requests have finished', async () => {
    const { native, store } = await startStore((n) => {
      n.addWorkspace({ id: 'w1', name: 'Other' })
      n.addNode({ title: 'A', width: 400, height: 300 })
      n.addNode({ title: 'B', width: 90, height: 60 })
      n.addNode({ title: 'Elsewhere', width: 500, height: 500, workspace_id: 'w1' })
    })
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    native.handle('update_node_size', async () => {
      await gate
      return null
    })
    const version = store.nodeLayoutVersion
    const done = resetNodeSizes(store)
    await settle(native)
    // All requests are out together; nothing is announced before they finish.
    expect(native.callsOf('update_node_size').map((c) => [c.width, c.height])).toEqual([[200, 120], [200, 120]])
    expect(toasts()).toEqual([])
    const beforeEnd = store.nodeLayoutVersion
    release()
    await done
    expect(store.nodeLayoutVersion).toBe(beforeEnd + 1)
    expect(beforeEnd).toBeGreaterThan(version)
    expect(toasts()).toEqual([{ type: 'info', message: 'Reset 2 node sizes to default' }])
    expect(native.nodes.get(store.nodes.find((n) => n.title === 'Elsewhere')!.id)!.width).toBe(500)
  })

  it('still toasts when a request fails', async () => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'A', width: 400 }))
    native.handle('update_node_size', () => {
      throw 'Database error: disk full'
    })
    await resetNodeSizes(store)
    expect(toasts()).toEqual([{ type: 'info', message: 'Reset 1 node sizes to default' }])
  })
})

describe('Delete outside the canvas', () => {
  it('deletes each selected note through the service, one failure leaving the others', async () => {
    const { native, store } = await startStore((n) => {
      for (const t of ['A', 'B', 'C']) n.addNode({ title: t })
    })
    const [a, b, c] = store.nodes.map((n) => n.id) as [string, string, string]
    native.handle('delete_node', ({ id }) => {
      if (id === b) throw 'Database error: disk full'
      native.nodes.delete(id)
      return null
    })
    const recorded: string[] = []
    const service = new NodeService(
      store,
      { pushDeletionUndo: (node) => recorded.push(node.title), pushPositionUndo: () => {} },
      () => store.filteredEdges,
    )
    await deleteSelectedNotes([a, b, c], service)
    expect(native.callsOf('delete_node').map((x) => x.id)).toEqual([a, b, c])
    expect(store.nodes.map((n) => n.title)).toEqual(['B'])
    expect(recorded).toEqual(['A', 'C'])
  })
})

describe('the Escape chain', () => {
  it.each<[string, { settings: boolean; search: boolean; selected: boolean }, string | null]>([
    ['settings first', { settings: true, search: true, selected: true }, 'closeSettings'],
    ['then the search', { settings: false, search: true, selected: true }, 'closeSearch'],
    ['then the selection', { settings: false, search: false, selected: true }, 'clearSelection'],
    ['else nothing', { settings: false, search: false, selected: false }, null],
  ])('%s', (_, state, expected) => {
    const done: string[] = []
    escapeChain({
      isSettingsOpen: () => state.settings,
      closeSettings: () => done.push('closeSettings'),
      isSearchShown: () => state.search,
      closeSearch: () => done.push('closeSearch'),
      hasSelection: () => state.selected,
      clearSelection: () => done.push('clearSelection'),
    })()
    expect(done).toEqual(expected ? [expected] : [])
  })
})
