// The wheel over the canvas: it pans or zooms by the zoom-mode setting, read at every event. A
// trackpad pinch arrives as wheel events with Ctrl held; those zoom at once and carry on by
// inertia. Also the page hook a host may call with magnify gestures.

import { onMounted, onUnmounted, ref, type Ref } from 'vue'
import { canvasStorage } from '../../settings/storage'
import { whenScopeEnds, zoomAboutPoint } from './useViewState'

declare global {
  interface Window {
    __KAVEX_PINCH_ZOOM?: (magnification: number, clientX: number, clientY: number) => void
  }
}

// A motion counts as horizontal when its sideways part exceeds this share of the vertical one.
const HORIZONTAL_SHARE = 0.3
const CTRL_ZOOM_RATE = 0.008
const PLAIN_ZOOM_RATE = 0.003
// Ctrl-wheel events closer than this make one burst whose velocity is smoothed.
const BURST_GAP_MS = 100
const VELOCITY_KEEP = 0.3
const VELOCITY_TAKE = 0.7
// The inertia starts this long after an event, once the burst has been quiet for QUIET_MS.
const INERTIA_DELAY_MS = 50
const QUIET_MS = 45
const INERTIA_DECAY = 0.92
const INERTIA_START_MIN = 0.5
const INERTIA_STOP_BELOW = 0.3
// Calls of the page hook further apart than this belong to different gestures.
const HOOK_GESTURE_GAP_MS = 200

export interface WheelZoomOptions {
  canvasRef: Readonly<Ref<HTMLElement | null | undefined>>
  scale: Ref<number>
  offsetX: Ref<number>
  offsetY: Ref<number>
  isZooming: Ref<boolean>
  minZoom: () => number
  startZooming: () => void
  scheduleSaveViewState: () => void
}

/**
 * Wheel over note text that can scroll: 'scroll' while the text can still move that way (the
 * element scrolls itself), 'swallow' at its end (the canvas must not move either); null when the
 * canvas handles the event.
 */
function noteTextScroll(event: WheelEvent): 'scroll' | 'swallow' | null {
  if (event.ctrlKey) return null
  const target = event.target
  if (!(target instanceof Element)) return null
  const text = target.closest('.node-content, .inline-editor')
  if (!text || text.scrollHeight <= text.clientHeight) return null
  const atTop = text.scrollTop <= 0
  const atBottom = text.scrollTop + text.clientHeight >= text.scrollHeight - 1
  if ((event.deltaY < 0 && !atTop) || (event.deltaY > 0 && !atBottom)) return 'scroll'
  return 'swallow'
}

export function useWheelZoom(options: WheelZoomOptions) {
  const view = { scale: options.scale, offsetX: options.offsetX, offsetY: options.offsetY }
  const isMouseOnCanvas = ref(false)

  const rect = () => options.canvasRef.value?.getBoundingClientRect() ?? null
  const zoomAbout = (factor: number, ax: number, ay: number) =>
    zoomAboutPoint(view, options.minZoom(), factor, ax, ay)

  // Ctrl-wheel burst and its inertia.
  let velocity = 0
  let lastCtrlTime = -Infinity
  let ctrlAnchor = { x: 0, y: 0 }
  let inertiaFrame: number | null = null
  const inertiaTimers = new Set<ReturnType<typeof setTimeout>>()

  // Plain wheel zooms within one frame make one step.
  let pendingDelta = 0
  let pendingAnchor = { x: 0, y: 0 }
  let plainFrame: number | null = null

  // Page hook.
  let lastPointer: { x: number; y: number } | null = null
  let hookBaseline = 1
  let lastHookTime = -Infinity

  function zoomByRatio(ratio: number, x: number, y: number): void {
    if (!(ratio > 0)) return
    zoomAbout(ratio, x, y)
    options.scheduleSaveViewState()
  }

  function stopInertia(): void {
    if (inertiaFrame !== null) cancelAnimationFrame(inertiaFrame)
    inertiaFrame = null
    velocity = 0
  }

  function inertiaStep(): void {
    if (Math.abs(velocity) < INERTIA_STOP_BELOW) {
      velocity = 0
      inertiaFrame = null
      options.scheduleSaveViewState()
      return
    }
    options.startZooming()
    zoomAbout(Math.exp(-velocity * CTRL_ZOOM_RATE), ctrlAnchor.x, ctrlAnchor.y)
    velocity *= INERTIA_DECAY
    inertiaFrame = requestAnimationFrame(inertiaStep)
  }

  function startInertia(): void {
    if (inertiaFrame !== null) return
    if (Math.abs(velocity) < INERTIA_START_MIN) {
      velocity = 0
      return
    }
    inertiaFrame = requestAnimationFrame(inertiaStep)
  }

  function ctrlZoom(event: WheelEvent, ax: number, ay: number): void {
    if (inertiaFrame !== null) stopInertia()
    options.startZooming()
    const now = Date.now()
    velocity =
      now - lastCtrlTime < BURST_GAP_MS ? velocity * VELOCITY_KEEP + event.deltaY * VELOCITY_TAKE : event.deltaY
    lastCtrlTime = now
    ctrlAnchor = { x: ax, y: ay }
    zoomAbout(Math.exp(-event.deltaY * CTRL_ZOOM_RATE), ax, ay)
    const timer = setTimeout(() => {
      inertiaTimers.delete(timer)
      if (Date.now() - lastCtrlTime >= QUIET_MS) startInertia()
    }, INERTIA_DELAY_MS)
    inertiaTimers.add(timer)
  }

  function plainZoomFrame(): void {
    plainFrame = null
    options.startZooming()
    zoomAbout(Math.exp(-pendingDelta * PLAIN_ZOOM_RATE), pendingAnchor.x, pendingAnchor.y)
    pendingDelta = 0
    options.scheduleSaveViewState()
  }

  function onWheel(event: WheelEvent): void {
    const text = noteTextScroll(event)
    if (text === 'scroll') return
    event.preventDefault()
    if (text === 'swallow') {
      event.stopPropagation()
      return
    }
    const box = rect()
    if (!box) return
    const ax = event.clientX - box.left
    const ay = event.clientY - box.top
    const horizontal = Math.abs(event.deltaX) > Math.abs(event.deltaY) * HORIZONTAL_SHARE
    const zooms =
      canvasStorage.getZoomMode() === 'pinch' ? event.ctrlKey : event.ctrlKey || !horizontal
    if (!zooms) {
      options.isZooming.value = false
      options.offsetX.value -= event.deltaX
      options.offsetY.value -= event.deltaY
      options.scheduleSaveViewState()
      return
    }
    if (event.ctrlKey) {
      ctrlZoom(event, ax, ay)
      return
    }
    // The step itself waits for the frame; the gesture runs from the event on, so that a frame
    // between the events never finds the zoom over.
    options.startZooming()
    pendingDelta += event.deltaY
    pendingAnchor = { x: ax, y: ay }
    if (plainFrame === null) plainFrame = requestAnimationFrame(plainZoomFrame)
  }

  function onCanvasPointerMove(event: PointerEvent | MouseEvent): void {
    lastPointer = { x: event.clientX, y: event.clientY }
  }

  function onCanvasPointerEnter(): void {
    isMouseOnCanvas.value = true
  }

  function onCanvasPointerLeave(): void {
    isMouseOnCanvas.value = false
  }

  function pinchHook(magnification: number, clientX: number, clientY: number): void {
    const box = rect()
    if (!box || !(magnification > 0)) return
    const anchor = lastPointer ?? { x: clientX, y: clientY }
    const now = Date.now()
    const newGesture = now - lastHookTime > HOOK_GESTURE_GAP_MS
    lastHookTime = now
    if (newGesture) {
      hookBaseline = magnification
      return
    }
    if (magnification === 1) {
      hookBaseline = 1
      return
    }
    const ratio = magnification / hookBaseline
    hookBaseline = magnification
    options.startZooming()
    zoomByRatio(ratio, anchor.x - box.left, anchor.y - box.top)
  }

  onMounted(() => {
    window.__KAVEX_PINCH_ZOOM = pinchHook
  })
  onUnmounted(() => {
    // Another canvas may have taken the hook since; only our own is removed.
    if (window.__KAVEX_PINCH_ZOOM === pinchHook) delete window.__KAVEX_PINCH_ZOOM
  })
  whenScopeEnds(() => {
    stopInertia()
    if (plainFrame !== null) cancelAnimationFrame(plainFrame)
    plainFrame = null
    for (const timer of inertiaTimers) clearTimeout(timer)
    inertiaTimers.clear()
  })

  return {
    isMouseOnCanvas,
    zoomByRatio,
    onWheel,
    onCanvasPointerMove,
    onCanvasPointerEnter,
    onCanvasPointerLeave,
  }
}
