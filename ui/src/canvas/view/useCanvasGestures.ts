// The background's pointer gestures together: a pan by one pointer and a pinch by two touch or
// pen contacts. A pinch that starts stops the pan; `gestureActive` follows every gesture flag.

import { watchEffect, type Ref } from 'vue'
import { usePanGesture } from './usePanGesture'
import { usePinchGesture } from './usePinchGesture'

export interface CanvasGesturesOptions {
  canvasRef: Readonly<Ref<HTMLElement | null | undefined>>
  scale: Ref<number>
  offsetX: Ref<number>
  offsetY: Ref<number>
  isZooming: Readonly<Ref<boolean>>
  minZoom: () => number
  startZooming: () => void
  scheduleSaveViewState: () => void
  onPanEnd?: () => void
  gestureActive: Ref<boolean>
}

export function useCanvasGestures(options: CanvasGesturesOptions) {
  const pan = usePanGesture({
    getOffset: () => ({ x: options.offsetX.value, y: options.offsetY.value }),
    setOffset: (x, y) => {
      options.offsetX.value = x
      options.offsetY.value = y
    },
    onPanEnd: options.onPanEnd,
  })
  const pinch = usePinchGesture({
    canvasRef: options.canvasRef,
    scale: options.scale,
    offsetX: options.offsetX,
    offsetY: options.offsetY,
    startZooming: options.startZooming,
    scheduleSaveViewState: options.scheduleSaveViewState,
    onPinchStart: () => pan.stopPan(),
    minZoom: options.minZoom,
  })

  watchEffect(
    () => {
      options.gestureActive.value = options.isZooming.value || pinch.isPinching.value || pan.isPanning.value
    },
    { flush: 'sync' },
  )

  /** Hands a press to the contact tracking; true while a pinch runs (the press goes no further). */
  function beginContact(event: PointerEvent): boolean {
    pinch.onPointerDown(event)
    return pinch.isPinching.value
  }

  return {
    isPanning: pan.isPanning,
    isPinching: pinch.isPinching,
    startPan: pan.startPan,
    stopPan: pan.stopPan,
    beginContact,
  }
}
