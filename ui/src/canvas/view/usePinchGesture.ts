// Two-finger pinch with touch or pen: the canvas point under the fingers' midpoint follows the
// midpoint, so the view zooms by the spread and pans as the fingers move together. A third
// contact changes nothing; the pinch ends, and the view is saved, when fewer than two remain.

import { ref, type Ref } from 'vue'
import { clampScale, whenScopeEnds } from './useViewState'

export interface PinchGestureOptions {
  canvasRef: Readonly<Ref<HTMLElement | null | undefined>>
  scale: Ref<number>
  offsetX: Ref<number>
  offsetY: Ref<number>
  startZooming: () => void
  scheduleSaveViewState: () => void
  onPinchStart?: () => void
  minZoom: () => number
}

interface Spread {
  distance: number
  midX: number
  midY: number
}

const countsAsContact = (event: PointerEvent) => event.pointerType === 'touch' || event.pointerType === 'pen'

export function usePinchGesture(options: PinchGestureOptions) {
  const isPinching = ref(false)
  // Client positions by pointer id, in the order the contacts came down.
  const contacts = new Map<number, { x: number; y: number }>()
  let listening = false
  let startDistance = 0
  let startScale = 1
  let anchor: { x: number; y: number } | null = null
  let pending: Spread | null = null
  let frame: number | null = null

  /** Distance and midpoint (in viewport pixels) of the first two contacts. */
  function spread(): Spread | null {
    const box = options.canvasRef.value?.getBoundingClientRect()
    const [a, b] = contacts.values()
    if (!box || !a || !b) return null
    return {
      distance: Math.hypot(b.x - a.x, b.y - a.y),
      midX: (a.x + b.x) / 2 - box.left,
      midY: (a.y + b.y) / 2 - box.top,
    }
  }

  function apply(change: Spread): void {
    if (!anchor) return
    const scale = clampScale((startScale * change.distance) / startDistance, options.minZoom())
    options.scale.value = scale
    options.offsetX.value = change.midX - anchor.x * scale
    options.offsetY.value = change.midY - anchor.y * scale
  }

  function startPinch(): void {
    const start = spread()
    if (!start || start.distance === 0) return
    const scale = options.scale.value
    anchor = {
      x: (start.midX - options.offsetX.value) / scale,
      y: (start.midY - options.offsetY.value) / scale,
    }
    startDistance = start.distance
    startScale = scale
    isPinching.value = true
    options.startZooming()
    options.onPinchStart?.()
  }

  function endPinch(): void {
    if (frame !== null) cancelAnimationFrame(frame)
    frame = null
    if (pending) apply(pending)
    pending = null
    isPinching.value = false
    anchor = null
    options.scheduleSaveViewState()
  }

  function onMove(event: PointerEvent): void {
    const contact = contacts.get(event.pointerId)
    if (!contact) return
    contact.x = event.clientX
    contact.y = event.clientY
    if (!isPinching.value) return
    const change = spread()
    if (!change || change.distance === 0) return
    pending = change
    if (frame === null) {
      frame = requestAnimationFrame(() => {
        frame = null
        if (pending) apply(pending)
        pending = null
      })
    }
  }

  function onUp(event: PointerEvent): void {
    if (!contacts.delete(event.pointerId)) return
    if (isPinching.value && contacts.size < 2) endPinch()
    if (contacts.size === 0) removeListeners()
  }

  function removeListeners(): void {
    if (!listening) return
    document.removeEventListener('pointermove', onMove)
    document.removeEventListener('pointerup', onUp)
    document.removeEventListener('pointercancel', onUp)
    listening = false
  }

  function onPointerDown(event: PointerEvent): void {
    if (!countsAsContact(event)) return
    contacts.set(event.pointerId, { x: event.clientX, y: event.clientY })
    if (!listening) {
      document.addEventListener('pointermove', onMove)
      document.addEventListener('pointerup', onUp)
      document.addEventListener('pointercancel', onUp)
      listening = true
    }
    if (contacts.size === 2 && !isPinching.value) startPinch()
  }

  /** Forgets every contact and removes the document listeners, without saving. */
  function stopListening(): void {
    if (frame !== null) cancelAnimationFrame(frame)
    frame = null
    pending = null
    anchor = null
    isPinching.value = false
    contacts.clear()
    removeListeners()
  }

  whenScopeEnds(stopListening)

  return { isPinching, onPointerDown, stopListening }
}
