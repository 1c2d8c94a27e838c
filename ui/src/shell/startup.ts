// The start-up sequence of the frame and the page hooks the native menu calls once it has ended.

import type { Node, Workspace } from '../bridge/contracts'
import { getWorkspace, syncAllWikilinks, syncMissingFiles } from '../bridge/invoke'
import { mcpStorage } from '../settings/storage'

export interface StartupDeps {
  addSteppingListeners(): void
  checkForUpdate(): Promise<void>
  initializeThemes(): Promise<void>
  initializeNodes(): Promise<void>
  startMcpServer(): Promise<void>
  currentWorkspaceId(): string | null
  getWorkspace(id: string): Promise<Workspace | null>
  watchVault(path: string): Promise<void>
  syncMissingFiles(workspaceId: string, vaultPath: string): Promise<Node[]>
  loadNodes(): Promise<void>
  syncAllWikilinks(workspaceId: string): Promise<number>
  loadEdges(): Promise<void>
  openSettings(): void
}

/** The steps that read the native side directly; the frame adds the ones that go through stores. */
export const nativeStartupSteps: Pick<StartupDeps, 'getWorkspace' | 'syncMissingFiles' | 'syncAllWikilinks'> = {
  getWorkspace,
  syncMissingFiles,
  syncAllWikilinks,
}

export const BACKGROUND_SYNC_DELAY_MS = 500

export const PAGE_HOOKS = [
  '__KAVEX_OPEN_SETTINGS',
  '__KAVEX_ZOOM_IN',
  '__KAVEX_ZOOM_OUT',
  '__KAVEX_ZOOM_RESET',
] as const

declare global {
  interface Window {
    __KAVEX_OPEN_SETTINGS?: () => void
    __KAVEX_ZOOM_IN?: () => void
    __KAVEX_ZOOM_OUT?: () => void
    __KAVEX_ZOOM_RESET?: () => void
  }
}

export function definePageHooks(openSettings: () => void): void {
  window.__KAVEX_OPEN_SETTINGS = openSettings
  window.__KAVEX_ZOOM_IN = () => document.dispatchEvent(new CustomEvent('kavex:zoom-in'))
  window.__KAVEX_ZOOM_OUT = () => document.dispatchEvent(new CustomEvent('kavex:zoom-out'))
  window.__KAVEX_ZOOM_RESET = () => document.dispatchEvent(new CustomEvent('kavex:zoom-reset'))
}

export function removePageHooks(): void {
  for (const name of PAGE_HOOKS) Reflect.deleteProperty(window, name)
}

/** The file watcher and a sync of the vault with the notes, for a workspace that asks for it. */
export async function backgroundSync(deps: StartupDeps, workspaceId: string): Promise<void> {
  let watching = false
  try {
    const workspace = await deps.getWorkspace(workspaceId)
    const syncEnabled = workspace?.sync_enabled ?? false
    const vaultPath = workspace?.vault_path ?? null
    console.log('[App] Workspace sync settings:', { sync_enabled: syncEnabled, vault_path: vaultPath })
    if (syncEnabled !== true || !vaultPath) {
      console.log('[App] Skipping file watcher - sync not enabled or no vault path')
      return
    }
    console.log('[App] Starting file watcher for:', vaultPath)
    await deps.watchVault(vaultPath)
    watching = true
    console.log('[App] Syncing files in background...')
    const created = await deps.syncMissingFiles(workspaceId, vaultPath)
    if (created.length > 0) {
      console.log(`[App] Found ${created.length} new files, reloading nodes`)
      await deps.loadNodes()
    }
    const edges = await deps.syncAllWikilinks(workspaceId)
    if (edges > 0) console.log(`[App] Created ${edges} edges from wikilinks`)
    await deps.loadEdges()
    console.log('[App] Background sync complete')
  } catch (e) {
    if (watching) console.error('[App] Failed to sync:', e)
    else console.error('[App] Failed to start file watcher:', e)
  }
}

/**
 * Runs once the frame's children have mounted. A failing themes or nodes load stops it before the
 * page hooks exist, so the native menu then finds nothing to call.
 */
export async function runStartup(deps: StartupDeps): Promise<void> {
  deps.addSteppingListeners()
  void deps.checkForUpdate().catch(() => {})
  await deps.initializeThemes()
  await deps.initializeNodes()
  if (mcpStorage.getEnabled()) {
    try {
      await deps.startMcpServer()
    } catch (e) {
      console.error('[App] Failed to auto-start MCP server:', e)
    }
  }
  const workspaceId = deps.currentWorkspaceId()
  if (workspaceId) {
    setTimeout(() => void backgroundSync(deps, workspaceId), BACKGROUND_SYNC_DELAY_MS)
  }
  definePageHooks(deps.openSettings)
}
