// The canvas's handlers for clicks on links in note content, the inline editor's blur and keys,
// double-clicks on the empty canvas and the context menu.

import type { Ref } from 'vue'
import type { CreateNodeInput, Node as NoteRecord } from '../bridge/contracts'
import { isExternalUrlAllowed } from '../bridge/invoke'
import { createLogger } from '../bridge/logger'

const log = createLogger('Canvas')

/** Focus moving into these keeps the inline editor open: they belong to the card being edited. */
const editorCompanions = '.collapsed-color-bar, .graph-llm-bar, .node-search-bar, .node-header'
/** A double-click on these is theirs, not the canvas's. */
const notEmptyCanvas = '.node-card, .edge-panel, .zoom-controls, .status-bar'
/** A double-click this soon after a pan, drag or resize ended is the gesture's tail. */
export const DOUBLE_CLICK_AFTER_DRAG_MS = 200

export interface CanvasContextMenu {
  open: (event: MouseEvent, nodeId: string) => void
  close: () => void
}

export interface CanvasInteractionOptions {
  editingNodeId: Readonly<Ref<string | null>>
  showNodeSearch: Readonly<Ref<boolean>>
  closeNodeSearch: () => void
  openNodeSearch: () => void
  saveEditor: () => unknown
  getNode: (id: string) => NoteRecord | undefined
  renderMermaidDiagrams: () => unknown
  fitNodeToContent: (nodeId: string) => unknown
  navigateToNode: (target: string) => unknown
  openExternal: (url: string) => unknown
  screenToCanvas: (clientX: number, clientY: number) => { x: number; y: number }
  snapToGrid: (value: number) => number
  createNode: (input: CreateNodeInput) => Promise<unknown>
  /** When the last pan, drag or resize ended, in `Date.now()` milliseconds. */
  lastDragEndTime: () => number
  contextMenu: CanvasContextMenu
  suppressPreviewPanel: () => void
  getSelectedNodeIds: () => readonly string[]
  selectNode: (id: string) => void
}

function elementOf(target: EventTarget | null): Element | null {
  if (target instanceof Element) return target
  return target instanceof globalThis.Node ? target.parentElement : null
}

export function useCanvasInteractions(options: CanvasInteractionOptions) {
  // Events the level-of-detail view already answered; the canvas's own handler sees them after.
  const handledByLod = new WeakSet<Event>()

  function handleContentClick(event: MouseEvent): void {
    const link = elementOf(event.target)?.closest('a')
    if (!link) return
    event.preventDefault()
    event.stopPropagation()
    if (link.classList.contains('wikilink')) {
      const target = link.getAttribute('data-target')
      if (target !== null) void options.navigateToNode(target)
      return
    }
    // The attribute as written: the resolved `href` would turn a relative text into a page address.
    const address = link.getAttribute('href')
    if (!address) return
    if (!isExternalUrlAllowed(address)) {
      log.warn('Refused to open a link that is not an absolute http, https, mailto or tel URL')
      return
    }
    void options.openExternal(address)
  }

  function saveEditing(event?: FocusEvent): void {
    if (event && options.showNodeSearch.value) return
    const next = elementOf(event?.relatedTarget ?? null)
    if (next?.closest(editorCompanions)) return
    if (options.showNodeSearch.value) options.closeNodeSearch()
    const editedId = options.editingNodeId.value
    void options.saveEditor()
    // No note record carries an auto-fit flag, so a save never refits the card.
    if (editedId !== null) setTimeout(() => void options.renderMermaidDiagrams(), 100)
  }

  function onEditorKeydown(event: KeyboardEvent): void {
    const mod = event.ctrlKey || event.metaKey
    if (mod && (event.key === 'f' || event.key === 'F')) {
      event.preventDefault()
      options.openNodeSearch()
      return
    }
    if (event.key === 'Escape') {
      if (options.showNodeSearch.value) options.closeNodeSearch()
      else saveEditing()
      return
    }
    if (mod && event.key === 'Enter') saveEditing()
    // Keys typed into the editor are the editor's: canvas shortcuts must not see them.
    event.stopPropagation()
  }

  function onCanvasDoubleClick(event: MouseEvent): void {
    if (elementOf(event.target)?.closest(notEmptyCanvas)) return
    if (Date.now() - options.lastDragEndTime() < DOUBLE_CLICK_AFTER_DRAG_MS) return
    const point = options.screenToCanvas(event.clientX, event.clientY)
    options
      .createNode({
        title: '',
        markdown_content: '',
        node_type: 'note',
        canvas_x: options.snapToGrid(point.x),
        canvas_y: options.snapToGrid(point.y),
      })
      .catch((e: unknown) => log.warn('Could not create a note from the double-click', e))
  }

  function openForNode(event: MouseEvent, nodeId: string): void {
    options.suppressPreviewPanel()
    options.contextMenu.open(event, nodeId)
    if (!options.getSelectedNodeIds().includes(nodeId)) options.selectNode(nodeId)
  }

  function onContextMenu(event: MouseEvent): void {
    event.preventDefault()
    if (handledByLod.has(event)) return
    const card = elementOf(event.target)?.closest('.node-card')
    const nodeId = card?.getAttribute('data-node-id')
    if (nodeId) openForNode(event, nodeId)
    else options.contextMenu.close()
  }

  function onLODNodeContextMenu(event: MouseEvent, nodeId: string): void {
    handledByLod.add(event)
    openForNode(event, nodeId)
  }

  function onLODCanvasContextMenu(event: MouseEvent): void {
    handledByLod.add(event)
    options.contextMenu.close()
  }

  const closeContextMenu = (): void => options.contextMenu.close()

  return {
    handleContentClick,
    saveEditing,
    onEditorKeydown,
    onCanvasDoubleClick,
    onContextMenu,
    closeContextMenu,
    onLODNodeContextMenu,
    onLODCanvasContextMenu,
  }
}
