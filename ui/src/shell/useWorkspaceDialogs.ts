// The state and flows of the toolbar's workspace dialogs: New Workspace, Edit Workspace (with its
// file sync, OKF export and front-matter backfill, deletion and reset) and Import Vault. The frame
// owns one instance; the dialog components only render it.

import { computed, reactive, ref } from 'vue'
import type { Edge, Node, OkfBackfillReport } from '../bridge/contracts'
import {
  applyOkfBackfill,
  chooseFolder,
  errorText,
  exportNodesToFiles,
  exportOkfBundle,
  getWorkspace,
  linkNodesToFiles,
  setWorkspaceSync,
  setWorkspaceVaultPath,
  surveyOkfBackfill,
  syncAllWikilinks,
  syncMissingFiles,
} from '../bridge/invoke'
import { i18n } from '../i18n'
import { t } from '../i18n/translate'
import { useEdgesStore } from '../stores/edges'
import { fileSyncOf } from '../stores/fileSync'
import { useNodesStore } from '../stores/nodes'
import { vaultImportOf } from '../stores/vaultImport'
import type { WorkspaceEntry } from '../stores/workspaces'

/** The editor's working copy; `id` null is the default workspace. */
export interface WorkspaceForm {
  id: string | null
  name: string
  vault_path: string | null
  sync_enabled: boolean
}

export type ImportTarget = 'new' | 'current'

/** What the dialogs use of the nodes store. */
export interface WorkspaceDialogStore {
  readonly workspaces: readonly WorkspaceEntry[]
  readonly currentWorkspaceId: string | null
  readonly filteredNodes: readonly Node[]
  readonly filteredEdges: readonly Edge[]
  createWorkspace(name: string): Promise<WorkspaceEntry>
  switchWorkspace(id: string | null): Promise<void>
  renameWorkspace(id: string, newName: string): Promise<void>
  deleteWorkspace(id: string, deleteFiles?: boolean): Promise<void>
  resetDefaultWorkspace(): Promise<void>
  loadNodes(): Promise<void>
}

export type ToastKind = 'error' | 'warning' | 'success' | 'info'

export interface WorkspaceDialogOptions {
  store: WorkspaceDialogStore
  showToast: (message: string, kind: ToastKind, details?: string) => void
  /** The web view's own boxes; replaced in tests. */
  confirm?: (message: string) => boolean
  prompt?: (message: string) => string | null
}

const defaultForm = (): WorkspaceForm => ({ id: null, name: 'Default', vault_path: null, sync_enabled: false })

export function useWorkspaceDialogs(options: WorkspaceDialogOptions) {
  const { store, showToast } = options
  // The watcher, the imports and the links of the page the dialogs belong to.
  const nodes = useNodesStore()
  const edges = useEdgesStore()
  const fileSync = fileSyncOf(nodes)
  const vaultImport = vaultImportOf(nodes)
  const ask = options.confirm ?? ((message: string) => window.confirm(message))
  const askText = options.prompt ?? ((message: string) => window.prompt(message))

  // ---- New Workspace ----
  const newWorkspaceOpen = ref(false)
  const newWorkspaceName = ref('')
  const creating = ref(false)

  // ---- Edit Workspace ----
  const editorOpen = ref(false)
  const form = reactive<WorkspaceForm>(defaultForm())
  const saving = ref(false)
  const syncing = ref(false)
  const okfExporting = ref(false)
  const okfApplying = ref(false)
  const lastSurvey = ref<OkfBackfillReport | null>(null)

  // ---- deletion ----
  const deleteConfirmOpen = ref(false)
  const keepFiles = ref(true)
  const deleting = ref(false)

  // ---- Import Vault ----
  const importOpen = ref(false)
  const importPath = ref('')
  const importTarget = ref<ImportTarget>('new')
  const importName = ref('')
  const deleteOriginals = ref(false)
  const importing = ref(false)

  const canCreate = computed(() => newWorkspaceName.value.trim() !== '')
  const canImport = computed(
    () => importPath.value.trim() !== '' && !(importTarget.value === 'new' && importName.value.trim() === ''),
  )
  /** The name of the workspace being edited as it is stored, for the deletion's question and toasts. */
  const editedName = computed(() => store.workspaces.find((w) => w.id === form.id)?.name ?? form.name)
  const visibleCounts = computed(() => ({ nodes: store.filteredNodes.length, edges: store.filteredEdges.length }))

  function openNewWorkspace(): void {
    newWorkspaceOpen.value = true
  }

  function closeNewWorkspace(): void {
    newWorkspaceOpen.value = false
  }

  // The other workspaces' notes stay in memory: the filter already shows the new one empty, and
  // counts, link checks and restores still need them.
  async function createWorkspace(): Promise<void> {
    const name = newWorkspaceName.value.trim()
    if (name === '' || creating.value) return
    creating.value = true
    try {
      const created = await store.createWorkspace(name)
      await store.switchWorkspace(created.id)
      newWorkspaceName.value = ''
      newWorkspaceOpen.value = false
    } catch (e) {
      console.error('Failed to create workspace:', e)
      showToast(`${t('toasts.workspaceCreateFailed')}: ${errorText(e)}`, 'error')
    } finally {
      creating.value = false
    }
  }

  async function openEditor(): Promise<void> {
    const current = store.workspaces.find((w) => w.id === store.currentWorkspaceId)
    let copy = defaultForm()
    if (current) {
      try {
        const stored = await getWorkspace(current.id)
        copy = {
          id: current.id,
          name: current.name,
          vault_path: stored?.vault_path ?? null,
          sync_enabled: stored?.sync_enabled ?? false,
        }
      } catch (e) {
        console.error('Failed to read workspace:', e)
        return
      }
    }
    Object.assign(form, copy)
    lastSurvey.value = null
    editorOpen.value = true
  }

  function closeEditor(): void {
    editorOpen.value = false
  }

  function clearVaultPath(): void {
    form.vault_path = null
    form.sync_enabled = false
  }

  async function selectVaultFolder(): Promise<void> {
    try {
      const chosen = await chooseFolder(t('settings.selectVaultFolder'))
      if (chosen) form.vault_path = chosen
    } catch (e) {
      console.error('Failed to select folder:', e)
    }
  }

  async function save(): Promise<void> {
    if (saving.value) return
    saving.value = true
    try {
      const id = form.id
      if (id !== null) {
        try {
          await store.renameWorkspace(id, form.name)
        } catch {
          return // the store has shown why and put the old name back
        }
        try {
          await setWorkspaceVaultPath(id, form.vault_path)
          await setWorkspaceSync(id, form.sync_enabled)
          if (form.sync_enabled && form.vault_path) await fileSync.watchVault(form.vault_path)
          else await fileSync.stopWatching()
        } catch (e) {
          console.error('Failed to save workspace settings:', e)
          showToast(t('workspace.saveSettingsFailed'), 'error', errorText(e))
          return
        }
      }
      editorOpen.value = false
      showToast(t('toasts.workspaceUpdated'), 'success')
    } finally {
      saving.value = false
    }
  }

  async function syncFiles(): Promise<void> {
    const id = form.id
    const path = form.vault_path
    if (id === null || !path || syncing.value) return
    syncing.value = true
    try {
      const visible = store.filteredNodes
      console.log(`[App] Nodes with file paths before: ${visible.filter((n) => n.file_path).length}/${visible.length}`)
      const linked = await linkNodesToFiles(id, path)
      if (linked > 0) {
        console.log(`[App] Linked ${linked} nodes to their files`)
        await store.loadNodes()
      }
      const refreshed = await vaultImport.refreshWorkspace()
      console.log(`[App] Refreshed ${refreshed} existing nodes`)
      const exported = await exportNodesToFiles(id)
      if (exported > 0) {
        console.log(`[App] Exported ${exported} nodes to files`)
        await store.loadNodes()
      }
      const imported = await syncMissingFiles(id, path)
      if (imported.length > 0) await store.loadNodes()
      const links = await syncAllWikilinks(id)
      await edges.loadEdges(store.currentWorkspaceId)
      if (refreshed + imported.length + exported + links > 0) {
        showToast(
          t('workspace.synced', { updated: refreshed, exported, imported: imported.length, links }),
          'success',
        )
      } else {
        showToast(t('workspace.allSynced'), 'info')
      }
    } catch (e) {
      console.error('[App] Failed to sync files:', e)
      showToast(errorText(e), 'error')
    } finally {
      syncing.value = false
    }
  }

  async function exportOkf(): Promise<void> {
    if (okfExporting.value) return
    okfExporting.value = true
    try {
      const exported = await exportOkfBundle(form.id)
      if (exported !== null) {
        const { count: n, path } = exported
        showToast(i18n.global.t('toasts.okfExportedTo', { n, path }, n), 'success')
      }
    } catch (e) {
      showToast(`${t('settings.okfExport')}: ${errorText(e)}`, 'error')
    } finally {
      okfExporting.value = false
    }
  }

  async function surveyOkf(): Promise<void> {
    try {
      lastSurvey.value = await surveyOkfBackfill(form.id)
    } catch (e) {
      showToast(`${t('settings.okfBackfill')}: ${errorText(e)}`, 'error')
    }
  }

  async function applyOkf(): Promise<void> {
    if (lastSurvey.value === null || okfApplying.value) return
    okfApplying.value = true
    try {
      const count = await applyOkfBackfill(form.id)
      showToast(t('toasts.okfBackfilled', { count }), 'success')
      lastSurvey.value = null
    } catch (e) {
      showToast(`${t('settings.okfBackfill')}: ${errorText(e)}`, 'error')
    } finally {
      okfApplying.value = false
    }
  }

  function askDelete(): void {
    if (form.id === null) return
    keepFiles.value = true
    deleteConfirmOpen.value = true
  }

  function closeDeleteConfirm(): void {
    if (!deleting.value) deleteConfirmOpen.value = false
  }

  // Announced only once the workspace is really gone; a refusal keeps both dialogs for another try.
  async function confirmDelete(): Promise<void> {
    const id = form.id
    if (id === null || deleting.value) return
    const name = editedName.value
    const wasCurrent = store.currentWorkspaceId === id
    deleting.value = true
    try {
      await store.deleteWorkspace(id, !keepFiles.value)
    } catch (e) {
      showToast(t('workspace.deleteFailed', { name }), 'error', errorText(e))
      deleting.value = false
      return
    }
    deleteConfirmOpen.value = false
    editorOpen.value = false
    showToast(t('toasts.workspaceDeleted', { name }), 'info')
    // The page is on the default workspace now: its links are loaded, and the deleted workspace's
    // vault watcher stops, which would otherwise turn new vault files into default-workspace notes.
    if (wasCurrent) {
      await store.switchWorkspace(null).catch((e) => console.error('Failed to switch to the default workspace:', e))
    }
    deleting.value = false
  }

  async function resetDefault(): Promise<void> {
    if (!ask(t('workspace.resetConfirm'))) return
    try {
      await store.resetDefaultWorkspace()
    } catch (e) {
      showToast(errorText(e), 'error')
      return
    }
    editorOpen.value = false
    showToast(t('toasts.workspaceReset'), 'success')
  }

  function openImport(): void {
    importOpen.value = true
  }

  function closeImport(): void {
    importOpen.value = false
  }

  async function browseVault(): Promise<void> {
    try {
      const chosen = await chooseFolder(t('workspace.selectVault'))
      if (chosen) importPath.value = chosen
    } catch (e) {
      console.error('Dialog error:', e)
      const typed = askText(t('workspace.enterVaultPath'))
      if (typed) importPath.value = typed
    }
  }

  async function importVault(): Promise<void> {
    if (!canImport.value || importing.value) return
    importing.value = true
    try {
      let workspaceId: string | undefined
      if (importTarget.value === 'new') {
        const created = await store.createWorkspace(importName.value.trim())
        await store.switchWorkspace(created.id)
        workspaceId = created.id
      }
      const imported = await vaultImport.importVault(importPath.value.trim(), deleteOriginals.value, workspaceId)
      await store.switchWorkspace(store.currentWorkspaceId)
      importOpen.value = false
      importPath.value = ''
      importName.value = ''
      importTarget.value = 'new'
      deleteOriginals.value = false
      showToast(t('toasts.importSuccess', { count: imported.length }), 'success')
    } catch (e) {
      console.error('Import failed:', e)
      showToast(`${t('toasts.importFailed')}: ${errorText(e)}`, 'error')
    } finally {
      importing.value = false
    }
  }

  return {
    newWorkspaceOpen,
    newWorkspaceName,
    creating,
    canCreate,
    openNewWorkspace,
    closeNewWorkspace,
    createWorkspace,

    editorOpen,
    form,
    saving,
    syncing,
    okfExporting,
    okfApplying,
    lastSurvey,
    editedName,
    visibleCounts,
    openEditor,
    closeEditor,
    clearVaultPath,
    selectVaultFolder,
    save,
    syncFiles,
    exportOkf,
    surveyOkf,
    applyOkf,

    deleteConfirmOpen,
    keepFiles,
    deleting,
    askDelete,
    closeDeleteConfirm,
    confirmDelete,
    resetDefault,

    importOpen,
    importPath,
    importTarget,
    importName,
    deleteOriginals,
    importing,
    canImport,
    openImport,
    closeImport,
    browseVault,
    importVault,
  }
}

export type WorkspaceDialogs = ReturnType<typeof useWorkspaceDialogs>
