// The workspace list and the current workspace, cached in local storage so the interface starts
// where it was left, and reconciled with the database at start.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { Node } from '../bridge/contracts'
import { errorText, invoke } from '../bridge/invoke'
import { storeLogger as log } from '../bridge/logger'
import { randomUuid } from '../bridge/uuid'
import { sanitizeWorkspaceName, toCachedWorkspace, type CachedWorkspace } from '../text/noteText'
import { i18n } from '../i18n'
import { toast } from './notifications'
import { workspaceStorage } from '../settings/storage'

export type WorkspaceEntry = CachedWorkspace

// The cache is the user's to edit or break; an entry without a text id and name is dropped.
function cachedEntries(): WorkspaceEntry[] {
  return workspaceStorage.getAll<unknown>().flatMap((entry) => {
    if (typeof entry !== 'object' || entry === null) return []
    const w = entry as Partial<WorkspaceEntry>
    if (typeof w.id !== 'string' || typeof w.name !== 'string') return []
    return [
      {
        id: w.id,
        name: w.name,
        created_at: typeof w.created_at === 'number' ? w.created_at : 0,
        vault_path: typeof w.vault_path === 'string' ? w.vault_path : null,
        sync_enabled: w.sync_enabled === true,
      },
    ]
  })
}

/** The default workspace is null; "default" names it too. */
const normalisedId = (id: string | null | undefined): string | null => (id && id !== 'default' ? id : null)

const idsAndNames = (list: readonly WorkspaceEntry[]): string => JSON.stringify(list.map(({ id, name }) => ({ id, name })))

export const useWorkspacesStore = defineStore('workspaces', () => {
  const workspaces = ref<WorkspaceEntry[]>(cachedEntries())
  const currentWorkspaceId = ref<string | null>(normalisedId(workspaceStorage.getCurrent()))
  const loading = ref(false)
  const error = ref<string | null>(null)

  const currentWorkspace = computed(() => workspaces.value.find((w) => w.id === currentWorkspaceId.value))

  function writeCache(): void {
    workspaceStorage.setAll(workspaces.value)
    workspaceStorage.setCurrent(currentWorkspaceId.value)
  }

  async function initialize(): Promise<void> {
    loading.value = true
    error.value = null
    log.debug('[Workspace] Starting initialization...')
    log.debug(`[Workspace] localStorage cache: ${idsAndNames(workspaces.value)}`)
    log.debug(`[Workspace] localStorage currentWorkspaceId: ${currentWorkspaceId.value}`)
    try {
      const loaded = await invoke('get_workspaces')
      log.debug(`[Workspace] DB workspaces: ${idsAndNames(loaded)}`)
      workspaces.value = loaded.map(toCachedWorkspace)
      writeCache()
      log.debug(`[Workspace] After load, workspaces: ${idsAndNames(workspaces.value)}`)
      const stale = currentWorkspaceId.value
      if (stale !== null && !workspaces.value.some((w) => w.id === stale)) {
        currentWorkspaceId.value = null
        workspaceStorage.setCurrent(null)
        log.warn(`Invalid workspace ID "${stale}" in storage, falling back to default workspace`)
      }
      log.debug(`[Workspace] Final currentWorkspaceId: ${currentWorkspaceId.value}`)
    } catch (e) {
      error.value = errorText(e)
      log.error('Failed to load workspaces:', e)
    } finally {
      loading.value = false
    }
  }

  async function createWorkspace(name: string): Promise<WorkspaceEntry> {
    const cleaned = sanitizeWorkspaceName(name)
    const id = randomUuid()
    await invoke('create_workspace', { input: { id, name: cleaned, color: null } })
    const entry: WorkspaceEntry = {
      id,
      name: cleaned,
      created_at: Math.floor(Date.now() / 1000),
      vault_path: null,
      sync_enabled: false,
    }
    workspaces.value = [...workspaces.value, entry]
    writeCache()
    return entry
  }

  function switchWorkspace(id: string | null): void {
    currentWorkspaceId.value = normalisedId(id)
    writeCache()
  }

  /** A refused deletion rejects and leaves the entry and the current workspace as they were. */
  async function deleteWorkspace(id: string, deleteFiles = false): Promise<void> {
    try {
      await invoke('delete_workspace', { id, deleteFiles })
    } catch (e) {
      log.error('Failed to delete workspace from database:', e)
      throw e
    }
    workspaces.value = workspaces.value.filter((w) => w.id !== id)
    if (currentWorkspaceId.value === id) currentWorkspaceId.value = null
    writeCache()
  }

  async function renameWorkspace(id: string, newName: string): Promise<void> {
    const entry = workspaces.value.find((w) => w.id === id)
    if (!entry) return
    const oldName = entry.name
    const cleaned = sanitizeWorkspaceName(newName)
    const rename = (name: string) => {
      workspaces.value = workspaces.value.map((w) => (w.id === id ? { ...w, name } : w))
      writeCache()
    }
    rename(cleaned)
    try {
      await invoke('rename_workspace', { id, newName: cleaned })
    } catch (e) {
      log.error('[Workspaces] Failed to persist workspace rename:', e)
      rename(oldName)
      toast.error(i18n.global.t('toasts.workspaceRenameFailed', { name: oldName }), errorText(e))
      throw e
    }
  }

  async function recoverWorkspace(id: string): Promise<WorkspaceEntry | null> {
    const local = workspaces.value.find((w) => w.id === id)
    if (local) {
      log.debug('Workspace already exists locally:', id)
      return local
    }
    const loaded = await invoke('get_workspaces')
    const found = loaded.find((w) => w.id === id)
    if (!found) {
      log.debug('Workspace not found in database:', id)
      return null
    }
    const entry = toCachedWorkspace(found)
    workspaces.value = [...workspaces.value, entry]
    writeCache()
    log.debug('Recovered workspace:', entry.name)
    return entry
  }

  function getOrphanedWorkspaceIds(nodes: readonly Pick<Node, 'workspace_id'>[]): string[] {
    const known = new Set(workspaces.value.map((w) => w.id))
    const orphaned = new Set<string>()
    for (const n of nodes) if (n.workspace_id && !known.has(n.workspace_id)) orphaned.add(n.workspace_id)
    return [...orphaned]
  }

  return {
    workspaces,
    currentWorkspaceId,
    currentWorkspace,
    loading,
    error,
    initialize,
    createWorkspace,
    switchWorkspace,
    deleteWorkspace,
    renameWorkspace,
    recoverWorkspace,
    getOrphanedWorkspaceIds,
  }
})
