// The canvas's one view: a scale and two offsets, with the zoom steps, the dynamic minimum zoom,
// the transforms the layers follow and the copy of the view kept in local storage.
// A canvas point (x, y) is drawn at (x × scale + offsetX, y × scale + offsetY) in the viewport.

import { computed, getCurrentScope, onScopeDispose, readonly, ref, type Ref } from 'vue'
import type { Node } from '../../bridge/contracts'

export const ZOOM_LIMITS = { MIN: 0.005, MAX: 3 } as const

/** The size of a card whose width or height is missing. */
export const DEFAULT_NODE_SIZE = { WIDTH: 200, HEIGHT: 120 } as const

export const VIEW_STORAGE_KEY = 'kavex-canvas-view'

/** The dot grid's cell on screen; the grid moves modulo it and never scales. */
export const GRID_CELL_PX = 24

const SAVE_DELAY_MS = 500
// A zoom runs until the view has held still this long and for this many animation frames. The time
// alone would end it between two slow frames while wheel steps still come, and the cards the
// gesture holds back would then all mount in one frame.
const ZOOMING_FLAG_MS = 150
const ZOOMING_FLAG_FRAMES = 3
const ZOOM_STEP_IN = 1.25
const ZOOM_STEP_OUT = 0.8
// Fitting adds 50 canvas units on every side; the user may zoom out to a quarter of that fit,
// and always at least down to 0.1.
const MIN_ZOOM_SPAN_MARGIN = 100
const MIN_ZOOM_FIT_SHARE = 0.25
const MIN_ZOOM_CEILING = 0.1

export interface ContentSpan {
  minX: number
  minY: number
  width: number
  height: number
}

type Card = Pick<Node, 'canvas_x' | 'canvas_y' | 'width' | 'height'>

/** The bounding box of the cards' rectangles, or null when there are none. */
export function getContentBounds(nodes: readonly Card[]): ContentSpan | null {
  if (nodes.length === 0) return null
  let minX = Infinity
  let minY = Infinity
  let maxX = -Infinity
  let maxY = -Infinity
  for (const node of nodes) {
    minX = Math.min(minX, node.canvas_x)
    minY = Math.min(minY, node.canvas_y)
    maxX = Math.max(maxX, node.canvas_x + (node.width || DEFAULT_NODE_SIZE.WIDTH))
    maxY = Math.max(maxY, node.canvas_y + (node.height || DEFAULT_NODE_SIZE.HEIGHT))
  }
  return { minX, minY, width: maxX - minX, height: maxY - minY }
}

export interface ViewportRect {
  left: number
  top: number
  width: number
  height: number
}

export interface SavedView {
  scale: number
  offsetX: number
  offsetY: number
}

export interface ViewStateOptions {
  getCanvasRect: () => ViewportRect | null | undefined
  getContentSpan: () => ContentSpan | null | undefined
  defaultScale?: number
  /** The frames a zoom's end is counted in; the window's animation frames by default. */
  requestFrame?: (step: FrameRequestCallback) => number
  cancelFrame?: (handle: number) => void
}

/**
 * The saved view, or null when none counts. A zero or negative scale is refused as well: every
 * conversion divides by it, so such a view would leave the canvas unusable at every start.
 */
export function readSavedView(): SavedView | null {
  try {
    const text = localStorage.getItem(VIEW_STORAGE_KEY)
    if (text === null) return null
    const view = JSON.parse(text) as Partial<SavedView> | null
    if (typeof view !== 'object' || view === null) return null
    const { scale, offsetX, offsetY } = view
    if (typeof scale !== 'number' || typeof offsetX !== 'number' || typeof offsetY !== 'number') return null
    if (!(scale > 0) || !Number.isFinite(scale) || !Number.isFinite(offsetX) || !Number.isFinite(offsetY)) {
      return null
    }
    return { scale, offsetX, offsetY }
  } catch {
    return null
  }
}

/** min(0.1, max(0.005, fit × 0.25)), or the lower limit without a span or a viewport. */
export function computeMinZoom(span: ContentSpan | null | undefined, rect: ViewportRect | null | undefined): number {
  if (!span || !rect || span.width <= 0 || span.height <= 0) return ZOOM_LIMITS.MIN
  const fit = Math.min(
    rect.width / (span.width + MIN_ZOOM_SPAN_MARGIN),
    rect.height / (span.height + MIN_ZOOM_SPAN_MARGIN),
  )
  return Math.min(MIN_ZOOM_CEILING, Math.max(ZOOM_LIMITS.MIN, fit * MIN_ZOOM_FIT_SHARE))
}

export function clampScale(value: number, minimum: number): number {
  return Math.min(ZOOM_LIMITS.MAX, Math.max(minimum, value))
}

export interface ViewRefs {
  scale: Ref<number>
  offsetX: Ref<number>
  offsetY: Ref<number>
}

/**
 * Zooms by `factor` about (ax, ay) in viewport pixels: the canvas point under the anchor stays
 * under it. The scale is clamped to [minimum, 3].
 */
export function zoomAboutPoint(view: ViewRefs, minimum: number, factor: number, ax: number, ay: number): void {
  const current = view.scale.value
  const next = clampScale(current * factor, minimum)
  const q = next / current
  view.offsetX.value = ax - (ax - view.offsetX.value) * q
  view.offsetY.value = ay - (ay - view.offsetY.value) * q
  view.scale.value = next
}

/** Runs `stop` when the owning component or scope ends; outside any scope there is nothing to end. */
export function whenScopeEnds(stop: () => void): void {
  if (getCurrentScope()) onScopeDispose(stop)
}

export function useViewState(options: ViewStateOptions) {
  const saved = readSavedView()
  const scale = ref(saved ? saved.scale : (options.defaultScale ?? 1))
  const offsetX = ref(saved ? saved.offsetX : 0)
  const offsetY = ref(saved ? saved.offsetY : 0)
  const isZooming = ref(false)
  const hasSavedView = readonly(ref(saved !== null))

  const transform = computed(() => `translate(${offsetX.value}px, ${offsetY.value}px) scale(${scale.value})`)
  const gridTransform = computed(() => {
    const gx = ((offsetX.value % GRID_CELL_PX) + GRID_CELL_PX) % GRID_CELL_PX
    const gy = ((offsetY.value % GRID_CELL_PX) + GRID_CELL_PX) % GRID_CELL_PX
    return `translate(${gx}px, ${gy}px)`
  })

  let saveTimer: ReturnType<typeof setTimeout> | null = null
  let zoomingTimer: ReturnType<typeof setTimeout> | null = null
  let zoomingFrame: number | null = null
  let stillFrames = 0
  const requestFrame = options.requestFrame ?? ((step: FrameRequestCallback) => requestAnimationFrame(step))
  const cancelFrame = options.cancelFrame ?? ((handle: number) => cancelAnimationFrame(handle))

  function saveViewState(): void {
    try {
      localStorage.setItem(
        VIEW_STORAGE_KEY,
        JSON.stringify({ scale: scale.value, offsetX: offsetX.value, offsetY: offsetY.value }),
      )
    } catch {
      // A full or refused storage only means the view is not restored next time.
    }
  }

  function scheduleSaveViewState(): void {
    if (saveTimer !== null) clearTimeout(saveTimer)
    saveTimer = setTimeout(() => {
      saveTimer = null
      saveViewState()
    }, SAVE_DELAY_MS)
  }

  function startZooming(): void {
    isZooming.value = true
    stillFrames = 0
    if (zoomingTimer !== null) clearTimeout(zoomingTimer)
    zoomingTimer = setTimeout(() => {
      zoomingTimer = null
      endZoomingIfStill()
    }, ZOOMING_FLAG_MS)
    if (zoomingFrame === null) zoomingFrame = requestFrame(countStillFrame)
  }

  function countStillFrame(): void {
    zoomingFrame = null
    stillFrames++
    if (!endZoomingIfStill()) zoomingFrame = requestFrame(countStillFrame)
  }

  function endZoomingIfStill(): boolean {
    if (zoomingTimer !== null || stillFrames < ZOOMING_FLAG_FRAMES) return false
    isZooming.value = false
    if (zoomingFrame !== null) cancelFrame(zoomingFrame)
    zoomingFrame = null
    return true
  }

  function minZoom(): number {
    return computeMinZoom(options.getContentSpan(), options.getCanvasRect())
  }

  function zoomIn(): void {
    scale.value = Math.min(scale.value * ZOOM_STEP_IN, ZOOM_LIMITS.MAX)
    scheduleSaveViewState()
  }

  function zoomOut(): void {
    scale.value = Math.max(scale.value * ZOOM_STEP_OUT, minZoom())
    scheduleSaveViewState()
  }

  function setScale(value: number): void {
    if (!Number.isFinite(value)) return
    scale.value = clampScale(value, minZoom())
    scheduleSaveViewState()
  }

  function centerGrid(): void {
    const rect = options.getCanvasRect()
    if (!rect) return
    offsetX.value = rect.width / 2
    offsetY.value = rect.height / 2
  }

  function screenToCanvas(clientX: number, clientY: number): { x: number; y: number } {
    const rect = options.getCanvasRect()
    if (!rect) return { x: 0, y: 0 }
    return {
      x: (clientX - rect.left - offsetX.value) / scale.value,
      y: (clientY - rect.top - offsetY.value) / scale.value,
    }
  }

  function canvasToScreen(x: number, y: number): { x: number; y: number } {
    const rect = options.getCanvasRect()
    if (!rect) return { x: 0, y: 0 }
    return { x: x * scale.value + offsetX.value + rect.left, y: y * scale.value + offsetY.value + rect.top }
  }

  function getViewportCenter(): { x: number; y: number } {
    const rect = options.getCanvasRect()
    if (!rect) return { x: 0, y: 0 }
    return {
      x: (rect.width / 2 - offsetX.value) / scale.value,
      y: (rect.height / 2 - offsetY.value) / scale.value,
    }
  }

  whenScopeEnds(() => {
    if (saveTimer !== null) clearTimeout(saveTimer)
    if (zoomingTimer !== null) clearTimeout(zoomingTimer)
    if (zoomingFrame !== null) cancelFrame(zoomingFrame)
    saveTimer = null
    zoomingTimer = null
    zoomingFrame = null
  })

  return {
    scale,
    offsetX,
    offsetY,
    isZooming,
    hasSavedView,
    transform,
    gridTransform,
    saveViewState,
    scheduleSaveViewState,
    centerGrid,
    zoomIn,
    zoomOut,
    minZoom,
    setScale,
    startZooming,
    screenToCanvas,
    canvasToScreen,
    getViewportCenter,
  }
}
