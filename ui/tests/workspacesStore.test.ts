import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useNotifications } from '../src/stores/notifications'
import { useWorkspacesStore } from '../src/stores/workspaces'
import { installFakeNative, uninstallFakeNative, type FakeNative } from './fakeNative'

let native: FakeNative
const { notifications, clearAll } = useNotifications()

beforeEach(() => {
  setActivePinia(createPinia())
  native = installFakeNative()
  clearAll()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  uninstallFakeNative()
  clearAll()
})

const cached = () => JSON.parse(localStorage.getItem('kavex-workspaces') ?? 'null')
const storedCurrent = () => localStorage.getItem('kavex-current-workspace')

function seedCache(list: unknown, current: string | null) {
  localStorage.setItem('kavex-workspaces', JSON.stringify(list))
  if (current !== null) localStorage.setItem('kavex-current-workspace', current)
}

// create_workspace and rename_workspace are not carried out natively yet; these answer as they will.
const refusal = 'Database error: database is locked'

// The database refuses every workspace write, as a locked file would make it.
function refuseWorkspaceWrites() {
  for (const cmd of ['create_workspace', 'rename_workspace', 'delete_workspace'] as const) {
    native.handle(cmd, () => {
      throw refusal
    })
  }
}

function serveWorkspaceWrites() {
  native.handle('create_workspace', ({ input }) => native.addWorkspace({ id: input.id, name: input.name }))
  native.handle('rename_workspace', ({ id, newName }) => {
    native.addWorkspace({ ...native.workspaces.get(id)!, name: newName })
    return null
  })
  native.handle('delete_workspace', ({ id }) => {
    native.workspaces.delete(id)
    return null
  })
}

describe('start', () => {
  it('starts from the cache, then takes the database list and caches it', async () => {
    seedCache([{ id: 'old', name: 'Old', created_at: 1, vault_path: null, sync_enabled: false }], 'w1')
    native.addWorkspace({ id: 'w1', name: 'One', color: '#fff', vault_path: '/v', sync_enabled: true, created_at: 5 })
    const store = useWorkspacesStore()
    expect(store.workspaces.map((w) => w.id)).toEqual(['old'])
    expect(store.currentWorkspaceId).toBe('w1')
    await store.initialize()
    expect(store.workspaces).toEqual([{ id: 'w1', name: 'One', created_at: 5, vault_path: '/v', sync_enabled: true }])
    expect(cached()).toEqual(store.workspaces)
    expect(store.currentWorkspace?.name).toBe('One')
    expect(storedCurrent()).toBe('w1')
  })

  it('replaces a stale stored id by the default workspace, with the warning', async () => {
    seedCache([], 'gone')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    const store = useWorkspacesStore()
    await store.initialize()
    expect(store.currentWorkspaceId).toBeNull()
    expect(storedCurrent()).toBe('')
    expect(warn).toHaveBeenCalledWith(
      '[Store] Invalid workspace ID "gone" in storage, falling back to default workspace',
    )
  })

  it('keeps the cached list when loading fails', async () => {
    seedCache([{ id: 'c', name: 'Cached', created_at: 1, vault_path: null, sync_enabled: false }], 'c')
    native.handle('get_workspaces', () => {
      throw 'Database error: database is locked'
    })
    const store = useWorkspacesStore()
    await store.initialize()
    expect(store.workspaces.map((w) => w.id)).toEqual(['c'])
    expect(store.currentWorkspaceId).toBe('c')
    expect(store.error).toBe('Database error: database is locked')
    expect(store.loading).toBe(false)
  })

  it.each([
    ['not a list', '{"id":"x"}', []],
    ['entries of the wrong shape', '[1, null, {"id": 2, "name": "n"}, {"id": "ok", "name": "Ok"}]', ['ok']],
    ['not JSON', '[{', []],
  ])('reads a cache that is %s as what it can use', (_, text, ids) => {
    localStorage.setItem('kavex-workspaces', text)
    expect(useWorkspacesStore().workspaces.map((w) => w.id)).toEqual(ids)
  })

  it('treats a stored "default" as the default workspace', () => {
    seedCache([], 'default')
    expect(useWorkspacesStore().currentWorkspaceId).toBeNull()
  })
})

describe('changes', () => {
  it('creates a workspace with a cleaned name and a new id, and caches it', async () => {
    serveWorkspaceWrites()
    const store = useWorkspacesStore()
    const entry = await store.createWorkspace('  <b>Research</b> ')
    expect(entry).toMatchObject({ name: 'Research', vault_path: null, sync_enabled: false })
    expect(entry.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(native.callsOf('create_workspace')).toEqual([{ input: { id: entry.id, name: 'Research', color: null } }])
    expect(cached()).toEqual([entry])
  })

  it.each([
    ['150 characters', 'n'.repeat(150), 'n'.repeat(100)],
    ['only spaces', '     ', 'Untitled Workspace'],
    ['only tags', '<i></i><b></b>', 'Untitled Workspace'],
  ])('stores a name of %s cleaned', async (_, name, stored) => {
    serveWorkspaceWrites()
    const store = useWorkspacesStore()
    const entry = await store.createWorkspace(name)
    expect(entry.name).toBe(stored)
    await store.renameWorkspace(entry.id, name)
    expect(native.callsOf('rename_workspace')).toEqual([{ id: entry.id, newName: stored }])
  })

  it('changes nothing when the database refuses a new workspace', async () => {
    refuseWorkspaceWrites()
    const store = useWorkspacesStore()
    await expect(store.createWorkspace('W')).rejects.toBe(refusal)
    expect(store.workspaces).toEqual([])
    expect(localStorage.getItem('kavex-workspaces')).toBeNull()
  })

  it('switches and caches the choice, "default" and null alike', () => {
    const store = useWorkspacesStore()
    store.switchWorkspace('w')
    expect(storedCurrent()).toBe('w')
    store.switchWorkspace('default')
    expect(store.currentWorkspaceId).toBeNull()
    expect(storedCurrent()).toBe('')
  })

  it('renames at once, and rolls back with a toast when the database refuses', async () => {
    seedCache([{ id: 'w', name: 'Old', created_at: 1, vault_path: null, sync_enabled: false }], null)
    refuseWorkspaceWrites()
    const store = useWorkspacesStore()
    await expect(store.renameWorkspace('w', 'New')).rejects.toBe(refusal)
    expect(store.workspaces[0]!.name).toBe('Old')
    expect(cached()[0].name).toBe('Old')
    expect(notifications.map((n) => [n.type, n.message, n.details])).toEqual([
      ['error', 'Could not rename "Old"', refusal],
    ])
  })

  it('renames nothing for an unknown id', async () => {
    await useWorkspacesStore().renameWorkspace('ghost', 'New')
    expect(native.calls).toEqual([])
  })

  it('deletes the entry and falls back to the default when it was the current one', async () => {
    serveWorkspaceWrites()
    const store = useWorkspacesStore()
    const a = await store.createWorkspace('A')
    const b = await store.createWorkspace('B')
    store.switchWorkspace(a.id)
    await store.deleteWorkspace(a.id)
    expect(native.callsOf('delete_workspace')).toEqual([{ id: a.id, deleteFiles: false }])
    expect(store.workspaces.map((w) => w.id)).toEqual([b.id])
    expect(store.currentWorkspaceId).toBeNull()
    expect(cached().map((w: { id: string }) => w.id)).toEqual([b.id])
    expect(storedCurrent()).toBe('')
  })

  it('keeps the entry and the current workspace when the deletion fails', async () => {
    seedCache([{ id: 'w', name: 'W', created_at: 1, vault_path: null, sync_enabled: false }], 'w')
    refuseWorkspaceWrites()
    const store = useWorkspacesStore()
    await expect(store.deleteWorkspace('w', true)).rejects.toBe(refusal)
    expect(native.callsOf('delete_workspace')).toEqual([{ id: 'w', deleteFiles: true }])
    expect(store.workspaces.map((w) => w.id)).toEqual(['w'])
    expect(store.currentWorkspaceId).toBe('w')
    expect(storedCurrent()).toBe('w')
  })

  it('recovers a workspace the database has and the list lacks', async () => {
    native.addWorkspace({ id: 'w', name: 'Found', created_at: 3 })
    const store = useWorkspacesStore()
    expect(await store.recoverWorkspace('nowhere')).toBeNull()
    const found = await store.recoverWorkspace('w')
    expect(found).toEqual({ id: 'w', name: 'Found', created_at: 3, vault_path: null, sync_enabled: false })
    expect(cached()).toEqual([found])
    native.calls.length = 0
    expect(await store.recoverWorkspace('w')).toEqual(found)
    expect(native.calls).toEqual([])
  })

  it('names the workspace ids of notes that no entry has', () => {
    seedCache([{ id: 'known', name: 'K', created_at: 1, vault_path: null, sync_enabled: false }], null)
    const ids = useWorkspacesStore().getOrphanedWorkspaceIds([
      { workspace_id: 'known' }, { workspace_id: 'lost' }, { workspace_id: null }, { workspace_id: 'lost' },
    ])
    expect(ids).toEqual(['lost'])
  })
})
