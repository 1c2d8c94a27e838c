// Dragging cards: a press becomes a drag after 3 canvas units, moves the card (or the whole
// selection it belongs to) in memory only, and stores each moved card once at the release.

import { getCurrentScope, onScopeDispose, ref, toValue, type MaybeRefOrGetter, type Ref } from 'vue'
import type { Node } from '../../bridge/contracts'
import { storylineDropActive as sharedDropFlag } from './storylineDrop'

/** Canvas units the pointer travels before a press becomes a drag. */
export const DRAG_THRESHOLD = 3

export interface Point {
  x: number
  y: number
}

export interface DragStart {
  x: number
  y: number
  nodeX: number
  nodeY: number
}

export interface NodeDragOptions {
  // The nodes store as Pinia hands it out: the selection is read at each press.
  store: {
    getNode: (id: string) => Node | undefined
    updateNodePosition: (
      id: string,
      x: number,
      y: number,
      options?: { skipLayoutTrigger?: boolean; skipPersist?: boolean },
    ) => Promise<void>
    persistNodePositions: (ids: Iterable<string>) => Promise<void>
    triggerLayoutUpdate: () => void
    selectNode: (id: string | null, additive?: boolean) => void
    readonly selectedNodeIds: readonly string[]
  }
  snapToGrid: (value: number) => number
  editingNodeId: MaybeRefOrGetter<string | null>
  editingTitleId: MaybeRefOrGetter<string | null>
  /** Cleared by every press on a card. */
  selectedEdge: Ref<unknown>
  // Drag-to-connect from an Alt-press; without `onEdgeCreate` an Alt-press does nothing.
  isCreatingEdge?: Ref<boolean>
  edgeStartNode?: Ref<string | null>
  edgePreviewEnd?: Ref<Point | null>
  onEdgePreviewMove?: (event: PointerEvent) => void
  onEdgeCreate?: (event: PointerEvent) => void
  /** Records the positions of the view's cards as one undo entry. */
  pushUndo: () => void
  screenToCanvas: (clientX: number, clientY: number) => Point
  zoomToNode: (id: string) => void
  setLastDragEndTime: (ms: number) => void
  onFullscreenOpen?: (id: string) => void
  /** On while the cards hover a storyline drop zone; the shared flag unless given. */
  storylineDropActive?: MaybeRefOrGetter<boolean>
}

export function useNodeDrag(options: NodeDragOptions) {
  const { store } = options
  const draggingNode = ref<string | null>(null)
  const dragStart = ref<DragStart>({ x: 0, y: 0, nodeX: 0, nodeY: 0 })
  const multiDragInitial = ref(new Map<string, Point>())
  let pending: string | null = null
  let detach: (() => void) | null = null

  function removeListeners(): void {
    detach?.()
    detach = null
  }

  function listen(move: (e: PointerEvent) => void, up: (e: PointerEvent) => void, cancel?: () => void): void {
    removeListeners()
    document.addEventListener('pointermove', move)
    document.addEventListener('pointerup', up)
    if (cancel) {
      document.addEventListener('pointercancel', cancel)
      window.addEventListener('blur', cancel)
    }
    detach = () => {
      document.removeEventListener('pointermove', move)
      document.removeEventListener('pointerup', up)
      if (cancel) {
        document.removeEventListener('pointercancel', cancel)
        window.removeEventListener('blur', cancel)
      }
    }
  }

  function startConnecting(event: PointerEvent, id: string): void {
    const { isCreatingEdge, edgeStartNode, edgePreviewEnd, onEdgePreviewMove, onEdgeCreate } = options
    if (!onEdgeCreate || !store.getNode(id)) return
    if (isCreatingEdge) isCreatingEdge.value = true
    if (edgeStartNode) edgeStartNode.value = id
    if (edgePreviewEnd) edgePreviewEnd.value = options.screenToCanvas(event.clientX, event.clientY)
    listen(
      (e) => onEdgePreviewMove?.(e),
      (e) => {
        removeListeners()
        onEdgeCreate(e)
      },
    )
  }

  function onNodePointerDown(event: PointerEvent, id: string): void {
    event.stopPropagation()
    // A secondary press belongs to the context menu, whose release the web view may never report
    // as a pointerup: a drag left waiting would carry the selection along to the menu's entries.
    if (event.button !== 0) return
    if (event.shiftKey || event.altKey) event.preventDefault()
    if (toValue(options.editingNodeId) === id || toValue(options.editingTitleId) === id) return
    const command = event.ctrlKey || event.metaKey
    if (command && !event.shiftKey && !event.altKey) {
      if (options.onFullscreenOpen) options.onFullscreenOpen(id)
      else options.zoomToNode(id)
      return
    }
    if (event.altKey) {
      startConnecting(event, id)
      return
    }
    const node = store.getNode(id)
    if (!node) return
    pending = id
    if (!store.selectedNodeIds.includes(id)) store.selectNode(id, event.shiftKey || command)
    options.selectedEdge.value = null
    const p = options.screenToCanvas(event.clientX, event.clientY)
    dragStart.value = { x: p.x, y: p.y, nodeX: node.canvas_x, nodeY: node.canvas_y }
    const starts = new Map<string, Point>()
    const selection = store.selectedNodeIds
    if (selection.length > 1 && selection.includes(id)) {
      for (const sid of selection) {
        const n = store.getNode(sid)
        if (n) starts.set(sid, { x: n.canvas_x, y: n.canvas_y })
      }
    }
    multiDragInitial.value = starts
    listen(onNodeDrag, stopNodeDrag, cancelNodeDrag)
  }

  function onNodeDrag(event: PointerEvent): void {
    // A release outside the window never reaches us; the next move without buttons ends it.
    if (event.buttons === 0) {
      cancelNodeDrag()
      return
    }
    if (pending === null && draggingNode.value === null) return
    const p = options.screenToCanvas(event.clientX, event.clientY)
    const start = dragStart.value
    const dx = p.x - start.x
    const dy = p.y - start.y
    if (draggingNode.value === null) {
      if (Math.hypot(dx, dy) < DRAG_THRESHOLD) return
      options.pushUndo()
      draggingNode.value = pending
      pending = null
      document.body.classList.add('node-dragging')
      // A selection the press began would otherwise grow over whatever the drag passes.
      window.getSelection()?.removeAllRanges()
    }
    const snap = options.snapToGrid
    const inMemory = { skipLayoutTrigger: true, skipPersist: true }
    const starts = multiDragInitial.value
    if (starts.size > 0) {
      for (const [id, s] of starts) void store.updateNodePosition(id, snap(s.x + dx), snap(s.y + dy), inMemory)
    } else {
      void store.updateNodePosition(draggingNode.value!, snap(start.nodeX + dx), snap(start.nodeY + dy), inMemory)
    }
  }

  // The cards a drag moved, each with where it started; empty when the press never became a drag.
  function movedCards(): Map<string, Point> {
    const dragged = draggingNode.value
    if (dragged === null) return new Map()
    if (multiDragInitial.value.size > 0) return new Map(multiDragInitial.value)
    return new Map([[dragged, { x: dragStart.value.nodeX, y: dragStart.value.nodeY }]])
  }

  function finish(): void {
    pending = null
    draggingNode.value = null
    multiDragInitial.value = new Map()
    document.body.classList.remove('node-dragging')
    removeListeners()
  }

  function stopNodeDrag(event: PointerEvent): void {
    pending = null
    const moved = movedCards()
    const dropFlag = options.storylineDropActive ?? sharedDropFlag
    if (toValue(dropFlag) && moved.size > 0) {
      for (const [id, s] of moved) void store.updateNodePosition(id, s.x, s.y)
      window.dispatchEvent(
        new CustomEvent('node-dropped-on-storyline', {
          detail: { nodeIds: [...moved.keys()], x: event.clientX, y: event.clientY },
        }),
      )
    }
    void store.persistNodePositions(moved.keys())
    store.triggerLayoutUpdate()
    options.setLastDragEndTime(Date.now())
    finish()
  }

  // Lost pointer or focus: keep where the cards got to, without the ending of a real release.
  function cancelNodeDrag(): void {
    void store.persistNodePositions(movedCards().keys())
    finish()
  }

  // A canvas that goes away mid-drag keeps the cards where they got to.
  if (getCurrentScope()) onScopeDispose(cancelNodeDrag)

  return { draggingNode, dragStart, multiDragInitial, onNodePointerDown, onNodeDrag, stopNodeDrag }
}
