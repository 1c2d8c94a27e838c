// What the canvas's layers share, made once per canvas before any of them: the nodes store and its
// lists, the edges store, the viewport element, the one view, the notes on display, the note being
// edited, the canvas's settings, undo, notifications and the few timings the layers agree on. A
// layer takes this and the layers made before it. What a layer may not import (the panels the
// canvas hosts) it asks for through `requests`, which the frame answers.

import { inject, onBeforeUnmount, onMounted, computed, ref, type Ref } from 'vue'
import { storeToRefs } from 'pinia'
import type { Node } from '../../bridge/contracts'
import { useNodeEditor } from '../../content/useNodeEditor'
import { editLocksOf } from '../../stores/editLocks'
import { useEdgesStore } from '../../stores/edges'
import { useNodesStore } from '../../stores/nodes'
import { useUndo } from '../../stores/undo'
import { useCanvasSettings } from './useCanvasSettings'
import { getContentBounds, useViewState } from './useViewState'

export type ShowToast = (message: string, kind?: 'info' | 'success' | 'warning' | 'error') => void
export type NodesStore = ReturnType<typeof useNodesStore>
export type EdgesStore = ReturnType<typeof useEdgesStore>
type StoreRefs = ReturnType<typeof storeToRefs<NodesStore>>

/** Which notes the canvas shows and where: all of the view's, or one note's neighbourhood. */
export interface CanvasDisplay {
  readonly displayNodes: Readonly<Ref<readonly Node[]>>
  readonly neighborhoodMode: Ref<boolean>
  readonly focusNodeId: Ref<string | null>
  /** The note as shown: in the neighbourhood view, at its place there. */
  getVisualNode: (id: string) => Node | undefined
  /** Arranges the neighbourhood of a note around it; false without the note or the viewport. */
  layout: (id: string) => boolean
}

/** What the display is made from: the store, and the view it centres its arrangement in. */
export interface CanvasDisplayOptions {
  store: NodesStore
  scale: Ref<number>
  offsetX: Ref<number>
  offsetY: Ref<number>
  getCanvasRect: () => DOMRect | null
}

/** What a layer asks of the frame, which hosts what the layers may not import. */
export interface CanvasRequests {
  openFullscreen: (id: string) => void
}

export interface CanvasContext<D extends CanvasDisplay = CanvasDisplay>
  extends Pick<StoreRefs, 'filteredNodes' | 'filteredEdges' | 'selectedNodeIds' | 'nodeLayoutVersion' | 'currentWorkspaceId'> {
  readonly store: NodesStore
  /** Every change to a link goes through it. */
  readonly edges: EdgesStore
  readonly canvasRef: Ref<HTMLElement | null>
  /** The viewport's box; read once per press while a button is held. */
  getCanvasRect: () => DOMRect | null
  readonly view: ReturnType<typeof useViewState>
  readonly display: D
  readonly editor: ReturnType<typeof useNodeEditor>
  readonly settings: ReturnType<typeof useCanvasSettings>
  readonly undo: ReturnType<typeof useUndo>
  showToast: ShowToast
  /** The shell's notifications, or null in a frame that shows none. */
  readonly providedToast: ShowToast | null
  /** On while a pan, pinch or wheel zoom runs. */
  readonly gestureActive: Ref<boolean>
  /** When the last pan, drag or resize ended, in `Date.now()` milliseconds. */
  lastDragEndTime: () => number
  setLastDragEndTime: (ms: number) => void
  /** A one-shot timer that does nothing once the viewport element is gone. */
  later: (ms: number, action: () => void) => void
  /** Work for the canvas's own mount and unmount, which run before those of the layers' helpers. */
  onCanvasMounted: (work: () => void) => void
  onCanvasUnmount: (work: () => void) => void
  readonly requests: CanvasRequests
}

export interface CanvasContextOptions<D extends CanvasDisplay> {
  /** Makes the display from the store and the view, once both exist. */
  display: (o: CanvasDisplayOptions) => D
}

export function useCanvasContext<D extends CanvasDisplay>(o: CanvasContextOptions<D>): CanvasContext<D> {
  const mounting: (() => void)[] = []
  const unmounting: (() => void)[] = []
  // Registered before any helper exists, so the canvas's own mount work runs first.
  onMounted(() => {
    window.addEventListener('resize', forgetPressRect)
    window.addEventListener('blur', onPressEnd)
    for (const [name, fn] of pressListeners) document.addEventListener(name, fn, true)
    for (const work of mounting) work()
  })
  onBeforeUnmount(() => {
    window.removeEventListener('resize', forgetPressRect)
    window.removeEventListener('blur', onPressEnd)
    for (const [name, fn] of pressListeners) document.removeEventListener(name, fn, true)
    for (const work of unmounting) work()
  })

  const providedToast = inject<ShowToast | null>('showToast', null)
  const showToast: ShowToast = (message, kind) => providedToast?.(message, kind)
  const store = useNodesStore()
  const edges = useEdgesStore()
  const { filteredNodes, filteredEdges, selectedNodeIds, nodeLayoutVersion, currentWorkspaceId } = storeToRefs(store)
  const canvasRef = ref<HTMLElement | null>(null)

  // A gesture converts every pointer move to canvas units; the viewport does not move while a
  // button is held, so its place is read once per press rather than forcing a layout on each move.
  let pressRect: DOMRect | null = null
  let pressHeld = false
  function getCanvasRect(): DOMRect | null {
    if (pressHeld && pressRect) return pressRect
    const rect = canvasRef.value?.getBoundingClientRect() ?? null
    if (pressHeld) pressRect = rect
    return rect
  }
  function onPress(): void {
    pressHeld = true
    pressRect = null
  }
  function onPressEnd(event?: Event): void {
    if (event instanceof PointerEvent && event.type === 'pointermove' && event.buttons !== 0) return
    pressHeld = false
    pressRect = null
  }
  function forgetPressRect(): void {
    pressRect = null
  }
  const pressListeners: [string, (event: Event) => void][] = [
    ['pointerdown', onPress],
    ['pointerup', onPressEnd],
    ['pointercancel', onPressEnd],
    ['pointermove', onPressEnd],
  ]

  const undo = useUndo()
  // The wheel asks for the content span on every step; a moved note shows in the layout version.
  const contentSpan = computed(() => (void nodeLayoutVersion.value, getContentBounds(filteredNodes.value)))
  const view = useViewState({ getCanvasRect, getContentSpan: () => contentSpan.value })
  const display = o.display({ store, scale: view.scale, offsetX: view.offsetX, offsetY: view.offsetY, getCanvasRect })
  const editor = useNodeEditor({
    store: {
      getNode: (id) => store.getNode(id),
      updateNodeContent: (id, content) => store.updateNodeContent(id, content),
      updateNodeTitle: (id, title) => store.updateNodeTitle(id, title),
      setEditingNode: (id) => store.setEditingNode(id),
      beginEdit: (id) => editLocksOf(store).startEditing(id),
      endEdit: (id) => editLocksOf(store).stopEditing(id),
    },
  })
  const settings = useCanvasSettings(currentWorkspaceId.value)

  let lastDragEnd = 0
  const requests: CanvasRequests = { openFullscreen: () => {} }

  return {
    store,
    edges,
    filteredNodes,
    filteredEdges,
    selectedNodeIds,
    nodeLayoutVersion,
    currentWorkspaceId,
    canvasRef,
    getCanvasRect,
    view,
    display,
    editor,
    settings,
    undo,
    showToast,
    providedToast,
    gestureActive: ref(false),
    lastDragEndTime: () => lastDragEnd,
    setLastDragEndTime: (ms) => {
      lastDragEnd = ms
    },
    later: (ms, action) => {
      setTimeout(() => {
        if (canvasRef.value) action()
      }, ms)
    },
    onCanvasMounted: (work) => void mounting.push(work),
    onCanvasUnmount: (work) => void unmounting.push(work),
    requests,
  }
}
