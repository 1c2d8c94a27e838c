// The canvas's window key handler. Registered before the application's, it runs first for every
// press; it stays out of text fields, the side panels and open dialogs, except for the export, and
// lets the keys of a user still typing go by (see typingWatch).

import { onMounted, onUnmounted, type Ref } from 'vue'
import { isDialogOpen, isInsidePanel, isTextField, withCommandKey } from './keyTargets'
import { typing as pageTyping, type TypingWatch } from './typingWatch'
import { applyFontScale } from './cards/fontScale'

export interface CanvasShortcutOptions {
  selectedNodeIds: Readonly<Ref<readonly string[]>>
  selectedEdge: Readonly<Ref<unknown>>
  deleteSelectedNodes: () => unknown
  deleteSelectedEdge: () => unknown
  selectAllNodes: () => unknown
  copySelectedNodes: () => unknown
  pasteNodes: () => unknown
  startEditingAndSearch: (nodeId: string) => unknown
  layoutNodes: () => unknown
  fitToContent: () => unknown
  toggleNeighborhoodMode: (nodeId: string | null) => unknown
  togglePhysics: () => unknown
  fontScale: Ref<number>
  increaseFontScale: () => unknown
  decreaseFontScale: () => unknown
  refreshFromFiles: () => unknown
  exportGraphAsYaml: () => unknown
  showHelp: () => unknown
  /** Whether the user is still typing; the page's own watch unless a test gives another. */
  typing?: TypingWatch
}

// Text the user selected on the page; then Ctrl/Cmd+C copies that text, not the notes.
function pageHasTextSelection(): boolean {
  return (window.getSelection()?.toString() ?? '').trim() !== ''
}

export function createCanvasKeyHandler(o: CanvasShortcutOptions): (e: KeyboardEvent) => void {
  const typing = o.typing ?? pageTyping
  return (e: KeyboardEvent) => {
    const mod = withCommandKey(e)
    const key = e.key

    if (mod && !e.shiftKey && (key === 'e' || key === 'E')) {
      e.preventDefault()
      o.exportGraphAsYaml()
      return
    }
    if (isTextField(e.target) || isInsidePanel(e.target)) return
    if (isDialogOpen(e.target)) return
    // The key keeps its own meaning (Enter or Space on a focused button); only the commands wait.
    if (typing.holds(e)) return

    const selected = o.selectedNodeIds.value
    if (mod && (key === 'f' || key === 'F') && selected.length === 1) {
      e.preventDefault()
      o.startEditingAndSearch(selected[0]!)
      return
    }
    if (key === '?') {
      e.preventDefault()
      o.showHelp()
      return
    }

    if (key === 'Delete' || key === 'Backspace') {
      e.preventDefault()
      if (selected.length > 0) o.deleteSelectedNodes()
      else if (o.selectedEdge.value) o.deleteSelectedEdge()
    }
    if (key === 'L' || key === 'l') {
      e.preventDefault()
      o.layoutNodes()
    }
    if (key === 'N' || key === 'n') {
      e.preventDefault()
      o.toggleNeighborhoodMode(selected[0] ?? null)
    }
    if ((key === 'P' || key === 'p') && !mod) {
      e.preventDefault()
      o.togglePhysics()
    }
    if ((key === 'F' || key === 'f') && !mod) {
      e.preventDefault()
      o.fitToContent()
    }
    if ((key === 'A' || key === 'a') && mod) {
      e.preventDefault()
      o.selectAllNodes()
    }
    if ((key === 'C' || key === 'c') && mod && !e.shiftKey && selected.length > 0 && !pageHasTextSelection()) {
      e.preventDefault()
      o.copySelectedNodes()
    }
    if ((key === 'V' || key === 'v') && mod) {
      e.preventDefault()
      o.pasteNodes()
    }
    // Ctrl only, not Cmd.
    if ((key === 'R' || key === 'r') && e.ctrlKey && e.shiftKey) {
      e.preventDefault()
      o.refreshFromFiles()
    }
    if ((key === '+' || key === '=') && mod) {
      e.preventDefault()
      o.increaseFontScale()
    }
    if (key === '-' && mod) {
      e.preventDefault()
      o.decreaseFontScale()
    }
    if (key === '0' && mod) {
      e.preventDefault()
      o.fontScale.value = 1
      applyFontScale(1)
    }
  }
}

/** Installs the canvas handler on the window while the calling component is mounted. */
export function useKeyboardShortcuts(options: CanvasShortcutOptions): void {
  const onKeydown = createCanvasKeyHandler(options)
  let stopWatching = (): void => {}
  onMounted(() => {
    stopWatching = (options.typing ?? pageTyping).listen(window)
    window.addEventListener('keydown', onKeydown)
  })
  onUnmounted(() => {
    window.removeEventListener('keydown', onKeydown)
    stopWatching()
  })
}
