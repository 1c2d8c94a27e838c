// The application's window key handler: undo and redo, reload, search, settings, the Escape chain,
// the size reset and the Delete that the canvas handler leaves to it. The canvas registers its own
// handler first, so this one runs after it for the same press.

import { onMounted, onUnmounted } from 'vue'
import type { Node } from '../bridge/contracts'
import { t } from '../i18n/translate'
import { toast } from '../stores/notifications'
import { flushPendingSaves } from '../stores/flushRegistry'
import { isDialogOpen, isInsidePanel, isTextField, withCommandKey } from '../canvas/keyTargets'
import { typing as pageTyping, type TypingWatch } from '../canvas/typingWatch'

/** The longest a reload or the page going away waits for pending saves. */
export const RELOAD_FLUSH_TIMEOUT_MS = 2000

export interface AppShortcutOptions {
  onUndo: () => unknown
  onRedo: () => unknown
  onSearch: () => unknown
  onSettings: () => unknown
  onEscape: () => unknown
  onResetSizes: () => unknown
  onDelete: () => unknown
  /** The page reload; the window's own unless a test gives another. */
  reload?: () => void
  /** Whether the user is still typing; the page's own watch unless a test gives another. */
  typing?: TypingWatch
}

export function createAppKeyHandler(options: AppShortcutOptions): (e: KeyboardEvent) => void {
  const reload = options.reload ?? (() => window.location.reload())
  const typing = options.typing ?? pageTyping
  let reloading = false

  async function flushThenReload(): Promise<void> {
    if (reloading) return
    reloading = true
    try {
      await flushPendingSaves(RELOAD_FLUSH_TIMEOUT_MS)
    } catch (e) {
      console.warn('[App] Pending saves could not be flushed before the reload:', e)
    }
    reload()
  }

  return (e: KeyboardEvent) => {
    const mod = withCommandKey(e)
    const inText = isTextField(e.target)
    const key = e.key

    if (mod && !e.shiftKey && (key === 'z' || key === 'Z') && !inText) {
      e.preventDefault()
      options.onUndo()
      return
    }
    if (mod && ((e.shiftKey && (key === 'z' || key === 'Z')) || key === 'y' || key === 'Y') && !inText) {
      e.preventDefault()
      options.onRedo()
      return
    }

    // Lower case only: Ctrl+Shift+R belongs to the canvas's refresh from files.
    if (mod && key === 'r') {
      e.preventDefault()
      void flushThenReload()
    }
    if (mod && key === 'k') {
      e.preventDefault()
      options.onSearch()
    }
    if (mod && key === ',') {
      e.preventDefault()
      options.onSettings()
    }
    if (key === 'Escape') options.onEscape()
    // The single-key commands below wait while the user is still typing.
    if (typing.holds(e)) return
    if ((key === 'R' || key === 'r') && e.shiftKey && !e.ctrlKey && !e.metaKey && !inText) {
      e.preventDefault()
      options.onResetSizes()
    }
    // Only where the canvas handler stopped before its own Delete, so a press deletes once.
    if ((key === 'Delete' || key === 'Backspace') && !inText && (isDialogOpen(e.target) || isInsidePanel(e.target))) {
      e.preventDefault()
      options.onDelete()
    }
  }
}

/** Installs the application handler on the window while the calling component is mounted. */
export function useAppShortcuts(options: AppShortcutOptions) {
  const onKeydown = createAppKeyHandler(options)
  const onPagehide = () => void flushPendingSaves(RELOAD_FLUSH_TIMEOUT_MS)
  let stopWatching = (): void => {}
  onMounted(() => {
    stopWatching = (options.typing ?? pageTyping).listen(window)
    window.addEventListener('keydown', onKeydown)
    window.addEventListener('pagehide', onPagehide)
  })
  onUnmounted(() => {
    window.removeEventListener('keydown', onKeydown)
    window.removeEventListener('pagehide', onPagehide)
    stopWatching()
  })
  return { onKeydown }
}

export interface EscapeChainOptions {
  isSettingsOpen: () => boolean
  closeSettings: () => void
  isSearchShown: () => boolean
  closeSearch: () => void
  hasSelection: () => boolean
  clearSelection: () => void
}

/** The settings dialog first, then the search overlay, then the selection. */
export function escapeChain(o: EscapeChainOptions): () => void {
  return () => {
    if (o.isSettingsOpen()) o.closeSettings()
    else if (o.isSearchShown()) o.closeSearch()
    else if (o.hasSelection()) o.clearSelection()
  }
}

export interface SizeResetStore {
  readonly filteredNodes: readonly Node[]
  updateNodeSize(id: string, width: number, height: number): Promise<void>
  nodeLayoutVersion: number
}

/** Every visible note back to 200 × 120, all requests at once; one toast when all have finished. */
export async function resetNodeSizes(store: SizeResetStore): Promise<void> {
  const ids = store.filteredNodes.map((n) => n.id)
  await Promise.allSettled(ids.map((id) => store.updateNodeSize(id, 200, 120)))
  store.nodeLayoutVersion++
  toast.info(t('toasts.resetNodeSizes', { count: ids.length }))
}

/** One deletion through the service per selected note; the store reports its own failures. */
export async function deleteSelectedNotes(
  selectedIds: readonly string[],
  service: { deleteNode(id: string): Promise<void> },
): Promise<void> {
  await Promise.allSettled([...selectedIds].map((id) => service.deleteNode(id)))
}
