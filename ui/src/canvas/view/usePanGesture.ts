// Dragging the empty background pans the view. The pan begins beyond 3 px and is applied at most
// once per animation frame; a drag pan is not saved (the wheel and zoom paths save the view).

import { ref } from 'vue'
import { whenScopeEnds } from './useViewState'

const PAN_THRESHOLD_PX = 3

export interface PanGestureOptions {
  getOffset: () => { x: number; y: number }
  setOffset: (x: number, y: number) => void
  onPanEnd?: () => void
}

export interface PanStart {
  clientX: number
  clientY: number
  offsetX: number
  offsetY: number
}

export function usePanGesture(options: PanGestureOptions) {
  const isPanning = ref(false)
  const panStart = ref<PanStart | null>(null)
  let listening = false
  let panned = false
  let delta = { dx: 0, dy: 0 }
  let frame: number | null = null
  let pressed: { element: Element; pointerId: number } | null = null
  let captured = false

  // Once the pan begins the viewport holds the pointer until it ends: the browser then sends its
  // moves there without testing what lies under them, which over hundreds of cards and links cost
  // more per move than drawing the frame. A press that never moves far enough holds nothing, so a
  // click on what lies in the viewport (the menu's backdrop, say) still reaches it.
  function capture(): void {
    if (!pressed) return
    try {
      pressed.element.setPointerCapture(pressed.pointerId)
      captured = true
    } catch {
      // A pointer the browser no longer tracks (or a made-up event): the pan works without it.
    }
  }

  function release(): void {
    const held = pressed
    pressed = null
    if (!held || !captured) return
    captured = false
    if (held.element.hasPointerCapture(held.pointerId)) held.element.releasePointerCapture(held.pointerId)
  }

  function applyDelta(): void {
    const start = panStart.value
    if (start) options.setOffset(start.offsetX + delta.dx, start.offsetY + delta.dy)
  }

  function onPanMove(event: PointerEvent): void {
    const start = panStart.value
    if (!start) return
    const dx = event.clientX - start.clientX
    const dy = event.clientY - start.clientY
    if (!panned && Math.abs(dx) <= PAN_THRESHOLD_PX && Math.abs(dy) <= PAN_THRESHOLD_PX) return
    if (!panned) capture()
    panned = true
    isPanning.value = true
    delta = { dx, dy }
    if (frame === null) {
      frame = requestAnimationFrame(() => {
        frame = null
        applyDelta()
      })
    }
  }

  function removeListeners(): void {
    release()
    if (!listening) return
    document.removeEventListener('pointermove', onPanMove)
    document.removeEventListener('pointerup', stopPan)
    document.removeEventListener('pointercancel', stopPan)
    listening = false
  }

  function stopPan(): void {
    if (frame !== null) cancelAnimationFrame(frame)
    frame = null
    if (panned) {
      applyDelta()
      options.onPanEnd?.()
    }
    panned = false
    isPanning.value = false
    panStart.value = null
    removeListeners()
  }

  function startPan(event: PointerEvent | MouseEvent): void {
    if (panStart.value) stopPan()
    const offset = options.getOffset()
    panStart.value = { clientX: event.clientX, clientY: event.clientY, offsetX: offset.x, offsetY: offset.y }
    panned = false
    delta = { dx: 0, dy: 0 }
    const element = event.currentTarget
    pressed = 'pointerId' in event && element instanceof Element ? { element, pointerId: event.pointerId } : null
    document.addEventListener('pointermove', onPanMove)
    document.addEventListener('pointerup', stopPan)
    document.addEventListener('pointercancel', stopPan)
    listening = true
  }

  whenScopeEnds(() => {
    if (frame !== null) cancelAnimationFrame(frame)
    frame = null
    removeListeners()
  })

  return { isPanning, panStart, startPan, onPanMove, stopPan }
}
