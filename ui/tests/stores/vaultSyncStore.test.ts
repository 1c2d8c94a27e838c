// The file sync as the nodes store wires it: outside edits, moves and deletions reach the store's
// notes and go on to the native side through the store's own actions.
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { FileChangeType } from '../../src/bridge/contracts'
import { fileSyncOf } from '../../src/stores/fileSync'
import { useWorkspacesStore } from '../../src/stores/workspaces'
import type { FakeNative } from '../fakeNative'
import { startStore, toasts } from './storeHarness'

async function flush(): Promise<void> {
  for (let i = 0; i < 300; i++) await Promise.resolve()
}

async function syncedStore() {
  const started = await startStore((n) => {
    n.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/v', sync_enabled: true })
    n.files.set('/v/a.md', 'old\n')
    n.files.set('/v/b.md', 'b\n')
    n.addNode({ title: 'a', file_path: '/v/a.md', markdown_content: 'old\n', checksum: n.checksumOf('old\n'), workspace_id: 'w1' })
    n.addNode({ title: 'b', file_path: '/v/b.md', markdown_content: 'b\n', checksum: n.checksumOf('b\n'), workspace_id: 'w1' })
  })
  useWorkspacesStore().switchWorkspace('w1')
  await fileSyncOf(started.store).watchVault('/v')
  started.native.calls.length = 0
  vi.useFakeTimers()
  return started
}

function emit(native: FakeNative, type: FileChangeType, path: string) {
  const text = native.files.get(path)
  native.emit('vault-file-changed', {
    path,
    change_type: type,
    new_checksum: type === 'Deleted' ? null : native.checksumOf(text!),
  })
}

afterEach(() => vi.useRealTimers())

describe('the nodes store with the file sync', () => {
  it('an outside edit renames and tags the note through the store, then reloads the edges once', async () => {
    const { native, store } = await syncedStore()
    native.files.set('/v/a.md', '---\ntitle: Renamed\ntags: [x, y]\n---\nlinks [[b]]\n')
    emit(native, 'Modified', '/v/a.md')
    await flush()
    const note = store.nodes.find((n) => n.title === 'Renamed')!
    expect(note).toMatchObject({ tags: '["x","y"]', markdown_content: '---\ntitle: Renamed\ntags: [x, y]\n---\nlinks [[b]]\n' })
    expect(native.callsOf('update_node_title')).toEqual([{ id: note.id, title: 'Renamed' }])
    expect(native.callsOf('update_node_tags')).toEqual([{ id: note.id, tags: ['x', 'y'] }])
    expect(native.nodes.get(note.id)).toMatchObject({ title: 'Renamed', tags: '["x","y"]' })
    expect(native.callsOf('get_edges')).toEqual([])
    await vi.advanceTimersByTimeAsync(300)
    await flush()
    expect(native.callsOf('get_edges')).toEqual([{ workspaceId: 'w1' }])
    expect(store.edges.map((e) => [e.source_node_id, e.link_type])).toEqual([[note.id, 'wikilink']])
    expect(toasts()).toEqual([{ type: 'info', message: 'External change', details: '1 new link detected' }])
  })

  it('a file moved to another name: the old note is deleted natively, the new file becomes a note', async () => {
    const { native, store } = await syncedStore()
    const old = store.nodes.find((n) => n.title === 'a')!.id
    native.files.set('/v/c.md', native.files.get('/v/a.md')!)
    native.files.delete('/v/a.md')
    emit(native, 'Deleted', '/v/a.md')
    emit(native, 'Created', '/v/c.md')
    await flush()
    await vi.advanceTimersByTimeAsync(500)
    await flush()
    expect(store.nodes.map((n) => n.title).sort()).toEqual(['b', 'c'])
    expect(native.callsOf('delete_node')).toEqual([{ id: old }])
    expect(native.nodes.get(old)!.deleted_at).not.toBeNull()
  })

  // A second file sync over the same store would keep the first watcher running past the switch.
  it('the page has one watcher: a switch to a workspace without a vault stops the one started here', async () => {
    const { native, store } = await syncedStore()
    await store.switchWorkspace(null)
    native.calls.length = 0
    native.files.set('/v/a.md', 'theirs\n')
    emit(native, 'Modified', '/v/a.md')
    await flush()
    expect(store.nodes.find((n) => n.title === 'a')!.markdown_content).toBe('old\n')
    expect(native.calls).toEqual([])
  })

  it('the note open in the editor keeps its text against an outside edit', async () => {
    const { native, store } = await syncedStore()
    const note = store.nodes.find((n) => n.title === 'a')!
    store.editingNodeId = note.id
    native.files.set('/v/a.md', 'theirs\n')
    emit(native, 'Modified', '/v/a.md')
    await flush()
    expect(note.markdown_content).toBe('old\n')
    expect(native.calls.map((c) => c.cmd)).toEqual([])
    expect(toasts()).toEqual([
      { type: 'info', message: 'External change not applied', details: '"a" is open for editing. Your version is kept.' },
    ])
  })
})
