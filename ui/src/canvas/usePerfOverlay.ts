// The frame-time readout over the canvas: on while the user asks for it, measuring only while a
// gesture runs, so an idle canvas requests no frames and a shown summary stays put between gestures.

import { getCurrentScope, onScopeDispose, ref, shallowRef, watch, type Ref } from 'vue'
import { perfOverlayStorage } from '../settings/storage'
import { onSettingsChange } from '../settings/events'
import { createFrameRecorder, type PerfSummary } from './frameRecorder'

export function usePerfOverlay(gestureActive: Readonly<Ref<boolean>>) {
  const showPerfOverlay = ref(perfOverlayStorage.getShowPerfOverlay())
  const perfSummary = shallowRef<PerfSummary | null>(null)
  const recorder = createFrameRecorder()

  let frameId = 0
  let lastFrameAt: number | null = null

  function onFrame(now: number): void {
    if (lastFrameAt !== null) {
      recorder.recordFrame(now - lastFrameAt)
      perfSummary.value = recorder.summary()
    }
    lastFrameAt = now
    frameId = requestAnimationFrame(onFrame)
  }

  function start(): void {
    recorder.reset()
    lastFrameAt = null
    frameId = requestAnimationFrame(onFrame)
  }

  function stop(): void {
    if (frameId !== 0) cancelAnimationFrame(frameId)
    frameId = 0
  }

  // The event's detail is the new state; senders outside the settings page may pass any value.
  const stopListening = onSettingsChange('kavex-perf-overlay-change', (detail) => {
    showPerfOverlay.value = Boolean(detail)
  })

  watch(
    () => showPerfOverlay.value && gestureActive.value,
    (measuring) => (measuring ? start() : stop()),
    { immediate: true },
  )

  if (getCurrentScope()) {
    onScopeDispose(() => {
      stopListening()
      stop()
    })
  }

  /** Adds a span to the current measurement; outside one it is not kept. */
  function recordSpan(name: string, ms: number): void {
    if (frameId !== 0) recorder.recordSpan(name, ms)
  }

  return { showPerfOverlay, perfSummary, recordSpan }
}
