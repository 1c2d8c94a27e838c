// Resizing cards from their eight handles: the card follows a preview while the pointer moves, a
// multi-selection takes the same size, and sizes are stored once at the release.

import { getCurrentScope, onScopeDispose, ref, toValue, type MaybeRefOrGetter } from 'vue'
import type { Node } from '../../bridge/contracts'
import type { SizeRecord } from '../../stores/undo'

export const MIN_CARD_WIDTH = 120
export const MIN_CARD_HEIGHT = 60
/** Screen pixels the pointer travels before a handle press counts as a resize worth undoing. */
export const RESIZE_UNDO_THRESHOLD = 3
const DEFAULT_WIDTH = 200
const DEFAULT_HEIGHT = 120

export type ResizeDirection = 'n' | 's' | 'e' | 'w' | 'nw' | 'ne' | 'se' | 'sw'

export interface ResizeStart {
  x: number
  y: number
  width: number
  height: number
  nodeX: number
  nodeY: number
}

export interface ResizePreview {
  width: number
  height: number
  x: number
  y: number
}

export interface NodeResizeOptions {
  store: {
    getNode: (id: string) => Node | undefined
    updateNodeSize: (id: string, width: number, height: number) => Promise<void>
    updateNodePosition: (id: string, x: number, y: number) => Promise<void>
    readonly selectedNodeIds: readonly string[]
  }
  scale: MaybeRefOrGetter<number>
  gridLockEnabled: MaybeRefOrGetter<boolean>
  snapToGrid: (value: number) => number
  neighborhoodMode: MaybeRefOrGetter<boolean>
  focusNodeId: MaybeRefOrGetter<string | null>
  /** Lays the neighbourhood out again around the focus. */
  layoutNeighborhood: (focusId: string) => unknown
  setLastDragEndTime: (ms: number) => void
  pushSizeUndo: (sizes: ReadonlyMap<string, SizeRecord>) => void
  /** The node as displayed (its neighbourhood position in that view). */
  getVisualNode: (id: string) => Pick<Node, 'canvas_x' | 'canvas_y'> | undefined
}

const widthOf = (n: Pick<Node, 'width'>) => n.width || DEFAULT_WIDTH
const heightOf = (n: Pick<Node, 'height'>) => n.height || DEFAULT_HEIGHT

export function useNodeResize(options: NodeResizeOptions) {
  const { store } = options
  const resizingNode = ref<string | null>(null)
  const resizeDirection = ref<ResizeDirection>('se')
  const resizeStart = ref<ResizeStart>({ x: 0, y: 0, width: DEFAULT_WIDTH, height: DEFAULT_HEIGHT, nodeX: 0, nodeY: 0 })
  const resizePreview = ref<ResizePreview>({ width: DEFAULT_WIDTH, height: DEFAULT_HEIGHT, x: 0, y: 0 })
  // The other selected cards, each with its size at the press so the release can store the change.
  let multiResize = new Map<string, ResizePreview>()
  let pendingUndo: Map<string, SizeRecord> | null = null
  let detach: (() => void) | null = null

  function removeListeners(): void {
    detach?.()
    detach = null
  }

  function onResizePointerDown(event: PointerEvent, id: string, direction: ResizeDirection = 'se'): void {
    event.stopPropagation()
    // A secondary press opens the context menu; its release may never come back as a pointerup.
    if (event.button !== 0) return
    event.preventDefault()
    const node = store.getNode(id)
    if (!node) return
    const shown = options.getVisualNode(id) ?? node
    const selection = store.selectedNodeIds
    const multi = selection.length > 1 && selection.includes(id)
    const undo = new Map<string, SizeRecord>()
    for (const sid of multi ? selection : [id]) {
      const n = store.getNode(sid)
      if (n) undo.set(sid, { width: widthOf(n), height: heightOf(n), x: n.canvas_x, y: n.canvas_y })
    }
    pendingUndo = undo
    resizingNode.value = id
    resizeDirection.value = direction
    resizeStart.value = {
      x: event.clientX,
      y: event.clientY,
      width: widthOf(node),
      height: heightOf(node),
      nodeX: shown.canvas_x,
      nodeY: shown.canvas_y,
    }
    resizePreview.value = { width: widthOf(node), height: heightOf(node), x: shown.canvas_x, y: shown.canvas_y }
    multiResize = new Map()
    if (multi) {
      for (const sid of selection) {
        const n = store.getNode(sid)
        if (!n || sid === id) continue
        const p = options.getVisualNode(sid) ?? n
        multiResize.set(sid, { width: widthOf(n), height: heightOf(n), x: p.canvas_x, y: p.canvas_y })
      }
    }
    removeListeners()
    document.addEventListener('pointermove', onResizeMove)
    document.addEventListener('pointerup', stopResize)
    detach = () => {
      document.removeEventListener('pointermove', onResizeMove)
      document.removeEventListener('pointerup', stopResize)
    }
  }

  function onResizeMove(event: PointerEvent): void {
    const start = resizeStart.value
    if (pendingUndo) {
      if (Math.hypot(event.clientX - start.x, event.clientY - start.y) < RESIZE_UNDO_THRESHOLD) return
      options.pushSizeUndo(pendingUndo)
      pendingUndo = null
    }
    if (resizingNode.value === null) return
    const scale = toValue(options.scale) || 1
    const dx = (event.clientX - start.x) / scale
    const dy = (event.clientY - start.y) / scale
    const direction = resizeDirection.value
    let { width: w, height: h } = start
    let x = start.nodeX
    let y = start.nodeY
    if (direction.includes('e')) {
      w = Math.max(MIN_CARD_WIDTH, start.width + dx)
    } else if (direction.includes('w')) {
      w = Math.max(MIN_CARD_WIDTH, start.width - dx)
      x = start.nodeX + (start.width - w)
    }
    if (direction.includes('s')) {
      h = Math.max(MIN_CARD_HEIGHT, start.height + dy)
    } else if (direction.includes('n')) {
      h = Math.max(MIN_CARD_HEIGHT, start.height - dy)
      y = start.nodeY + (start.height - h)
    }
    if (toValue(options.gridLockEnabled)) {
      const snap = options.snapToGrid
      w = snap(w)
      h = snap(h)
      x = snap(x)
      y = snap(y)
    }
    resizePreview.value = { width: w, height: h, x, y }
    for (const id of multiResize.keys()) {
      const n = store.getNode(id)
      if (n) {
        n.width = w
        n.height = h
      }
    }
  }

  function stopResize(): void {
    // Until the pointer passed the threshold nothing was resized, so the other cards keep theirs.
    const resized = pendingUndo === null
    pendingUndo = null
    const id = resizingNode.value
    if (id !== null) {
      const { width, height, x, y } = resizePreview.value
      void store.updateNodeSize(id, width, height)
      if (!toValue(options.neighborhoodMode)) void store.updateNodePosition(id, x, y)
      for (const [other, before] of resized ? multiResize : []) {
        const n = store.getNode(other)
        if (!n) continue
        // The store skips a size it already holds; put the old one back so the new one is stored.
        n.width = before.width
        n.height = before.height
        void store.updateNodeSize(other, width, height)
      }
      const focus = toValue(options.focusNodeId)
      if (toValue(options.neighborhoodMode) && focus !== null) {
        setTimeout(() => options.layoutNeighborhood(focus), 10)
      }
    }
    resizingNode.value = null
    multiResize = new Map()
    options.setLastDragEndTime(Date.now())
    removeListeners()
  }

  if (getCurrentScope()) onScopeDispose(removeListeners)

  return { resizingNode, resizeDirection, resizeStart, resizePreview, onResizePointerDown, onResizeMove, stopResize }
}
