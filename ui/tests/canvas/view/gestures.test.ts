import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { useCanvasGestures } from '../../../src/canvas/view/useCanvasGestures'
import { useViewState } from '../../../src/canvas/view/useViewState'
import { fakeFrames, frameQueue, mountWith, savedView, viewportElement, type FrameQueue, type Frames } from './viewStateHarness'

let frames: Frames
// The frames the zoom flag counts its end in, kept apart from those the gestures step in.
let zoomFrames: FrameQueue
let el: HTMLElement

beforeEach(() => {
  vi.useFakeTimers()
  frames = fakeFrames()
  zoomFrames = frameQueue()
  el = viewportElement(100, 50, 1000, 800)
})
afterEach(() => {
  el.remove()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

function mountGestures() {
  const panEnds: number[] = []
  const mounted = mountWith(() => {
    const canvasRef = ref<HTMLElement | null>(el)
    const view = useViewState({
      getCanvasRect: () => el.getBoundingClientRect(),
      getContentSpan: () => null,
      requestFrame: zoomFrames.request,
      cancelFrame: zoomFrames.cancel,
    })
    const gestureActive = ref(false)
    const gestures = useCanvasGestures({
      canvasRef,
      ...view,
      onPanEnd: () => panEnds.push(Date.now()),
      gestureActive,
    })
    return { view, gestures, gestureActive }
  })
  return { ...mounted.result, unmount: mounted.unmount, panEnds }
}

const pointer = (type: string, init: PointerEventInit) =>
  new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse', ...init })
const move = (init: PointerEventInit) => document.dispatchEvent(pointer('pointermove', init))
const up = (init: PointerEventInit = {}) => document.dispatchEvent(pointer('pointerup', init))

describe('the background pan', () => {
  it('a drag of 3 px or less is no pan', () => {
    const { view, gestures, panEnds, unmount } = mountGestures()
    gestures.startPan(pointer('pointerdown', { clientX: 200, clientY: 200 }))
    move({ clientX: 203, clientY: 197 })
    frames.run()
    up({ clientX: 203, clientY: 197 })
    expect([view.offsetX.value, view.offsetY.value]).toEqual([0, 0])
    expect(gestures.isPanning.value).toBe(false)
    expect(panEnds).toEqual([])
    unmount()
  })

  it('moves the view once per frame, applies the newest delta at release, and saves nothing', () => {
    const { view, gestures, gestureActive, panEnds, unmount } = mountGestures()
    view.offsetX.value = 10
    view.offsetY.value = 20
    gestures.startPan(pointer('pointerdown', { clientX: 200, clientY: 200 }))
    move({ clientX: 210, clientY: 200 })
    expect(gestures.isPanning.value).toBe(true)
    expect(gestureActive.value).toBe(true)
    move({ clientX: 230, clientY: 190 })
    expect(frames.pending()).toBe(1)
    expect(view.offsetX.value).toBe(10)
    frames.run()
    expect([view.offsetX.value, view.offsetY.value]).toEqual([40, 10])
    move({ clientX: 250, clientY: 260 })
    up({ clientX: 250, clientY: 260 })
    expect(frames.pending()).toBe(0)
    expect([view.offsetX.value, view.offsetY.value]).toEqual([60, 80])
    expect(panEnds).toHaveLength(1)
    expect(gestures.isPanning.value).toBe(false)
    expect(gestureActive.value).toBe(false)
    // The listeners are gone: later moves change nothing.
    move({ clientX: 500, clientY: 500 })
    frames.run()
    expect([view.offsetX.value, view.offsetY.value]).toEqual([60, 80])
    vi.advanceTimersByTime(1000)
    expect(savedView()).toBeNull()
    unmount()
  })

  it('a cancelled pointer ends the pan like a release', () => {
    const { view, gestures, panEnds, unmount } = mountGestures()
    gestures.startPan(pointer('pointerdown', { clientX: 0, clientY: 0 }))
    move({ clientX: 0, clientY: 40 })
    document.dispatchEvent(pointer('pointercancel', {}))
    expect(view.offsetY.value).toBe(40)
    expect(panEnds).toHaveLength(1)
    expect(gestures.isPanning.value).toBe(false)
    unmount()
  })
})

describe('the pan keeps its pointer', () => {
  // The viewport takes the pressed pointer for the pan's length, so the browser sends its moves
  // there without testing what lies under it; the test stands in for the browser's capture.
  let captures = 0
  function capturingViewport(fails = false) {
    captures = 0
    const held = new Set<number>()
    el.setPointerCapture = (id: number) => {
      captures++
      if (fails) throw new DOMException('no such pointer', 'NotFoundError')
      held.add(id)
    }
    el.releasePointerCapture = (id: number) => void held.delete(id)
    el.hasPointerCapture = (id: number) => held.has(id)
    return held
  }
  const pressOn = (gestures: ReturnType<typeof mountGestures>['gestures']) => {
    const onDown = (e: PointerEvent) => gestures.startPan(e)
    el.addEventListener('pointerdown', onDown)
    el.dispatchEvent(pointer('pointerdown', { clientX: 200, clientY: 200 }))
    el.removeEventListener('pointerdown', onDown)
  }

  it.each([
    ['a release', () => up({ clientX: 240, clientY: 200 })],
    ['a cancelled pointer', () => document.dispatchEvent(pointer('pointercancel', {}))],
  ])('holds the pointer from the start of the pan and lets it go at %s', (_, end) => {
    const held = capturingViewport()
    const { gestures, unmount } = mountGestures()
    pressOn(gestures)
    // Within the 3 px a press may still be a click on what lies under it.
    move({ clientX: 202, clientY: 197 })
    expect(held.size).toBe(0)
    move({ clientX: 240, clientY: 200 })
    frames.run()
    expect([...held]).toEqual([1])
    end()
    expect(held.size).toBe(0)
    unmount()
  })

  it('holds nothing for a press released where it began', () => {
    const held = capturingViewport()
    const { gestures, unmount } = mountGestures()
    pressOn(gestures)
    move({ clientX: 201, clientY: 201 })
    up({ clientX: 201, clientY: 201 })
    expect(held.size).toBe(0)
    expect(gestures.isPanning.value).toBe(false)
    unmount()
  })

  it('pans all the same when the browser refuses the pointer', () => {
    capturingViewport(true)
    const { view, gestures, panEnds, unmount } = mountGestures()
    pressOn(gestures)
    move({ clientX: 220, clientY: 215 })
    move({ clientX: 240, clientY: 230 })
    frames.run()
    up({ clientX: 240, clientY: 230 })
    expect([view.offsetX.value, view.offsetY.value]).toEqual([40, 30])
    // Asked once, not again on every move.
    expect(captures).toBe(1)
    expect(panEnds).toHaveLength(1)
    unmount()
  })
})

describe('the two-finger pinch', () => {
  const touch = (type: string, pointerId: number, clientX: number, clientY: number) =>
    pointer(type, { pointerId, pointerType: 'touch', clientX, clientY })

  it('zooms by the spread and keeps the canvas point under the midpoint; a lift ends it and saves', () => {
    const { view, gestures, gestureActive, unmount } = mountGestures()
    view.offsetX.value = 30
    view.offsetY.value = -20
    // Fingers at client (400, 300) and (600, 300): midpoint (500, 300), i.e. (400, 250) in the viewport.
    expect(gestures.beginContact(touch('pointerdown', 1, 400, 300))).toBe(false)
    expect(gestures.beginContact(touch('pointerdown', 2, 600, 300))).toBe(true)
    expect(gestureActive.value).toBe(true)
    const anchor = { x: (400 - 30) / 1, y: (250 + 20) / 1 }

    // Spread to 400 px and move the midpoint by (+50, +40).
    document.dispatchEvent(touch('pointermove', 1, 350, 340))
    document.dispatchEvent(touch('pointermove', 2, 750, 340))
    expect(frames.pending()).toBe(1)
    frames.run()
    expect(view.scale.value).toBeCloseTo(2, 12)
    // The anchored canvas point now sits under the new midpoint (450, 290) in the viewport.
    expect(anchor.x * view.scale.value + view.offsetX.value).toBeCloseTo(450, 9)
    expect(anchor.y * view.scale.value + view.offsetY.value).toBeCloseTo(290, 9)

    // A third finger changes nothing, nor do its moves.
    const third = touch('pointerdown', 3, 100, 100)
    expect(gestures.beginContact(third)).toBe(true)
    document.dispatchEvent(touch('pointermove', 3, 900, 700))
    frames.run()
    expect(view.scale.value).toBeCloseTo(2, 12)
    document.dispatchEvent(touch('pointerup', 3, 900, 700))
    expect(gestures.isPinching.value).toBe(true)

    document.dispatchEvent(touch('pointermove', 2, 550, 340)) // spread 200: back to scale 1
    document.dispatchEvent(touch('pointerup', 2, 550, 340))
    // The pending change is applied at the end without waiting for the frame.
    expect(frames.pending()).toBe(0)
    expect(view.scale.value).toBeCloseTo(1, 12)
    expect(gestures.isPinching.value).toBe(false)
    // The zoom it made ends 150 ms and three frames later.
    vi.advanceTimersByTime(150)
    zoomFrames.run()
    zoomFrames.run()
    expect(gestureActive.value).toBe(true)
    zoomFrames.run()
    expect(gestureActive.value).toBe(false)
    vi.advanceTimersByTime(350)
    expect(JSON.parse(savedView()!).scale).toBeCloseTo(1, 12)
    unmount()
  })

  it('mouse pointers are no contacts, and fingers on one spot start nothing', () => {
    const { view, gestures, unmount } = mountGestures()
    expect(gestures.beginContact(pointer('pointerdown', { pointerId: 1, clientX: 100, clientY: 100 }))).toBe(false)
    expect(gestures.beginContact(pointer('pointerdown', { pointerId: 2, clientX: 300, clientY: 100 }))).toBe(false)
    expect(gestures.beginContact(touch('pointerdown', 5, 300, 300))).toBe(false)
    expect(gestures.beginContact(touch('pointerdown', 6, 300, 300))).toBe(false)
    document.dispatchEvent(touch('pointermove', 6, 500, 300))
    frames.run()
    expect(view.scale.value).toBe(1)
    unmount()
  })

  it('a pinch starting stops a running pan', () => {
    const { view, gestures, panEnds, unmount } = mountGestures()
    const first = touch('pointerdown', 1, 400, 300)
    expect(gestures.beginContact(first)).toBe(false)
    gestures.startPan(first)
    document.dispatchEvent(touch('pointermove', 1, 420, 300))
    expect(gestures.isPanning.value).toBe(true)
    expect(gestures.beginContact(touch('pointerdown', 2, 620, 300))).toBe(true)
    expect(gestures.isPanning.value).toBe(false)
    expect(panEnds).toHaveLength(1)
    expect(view.offsetX.value).toBe(20)
    unmount()
  })

  it('the scale stays within the limits', () => {
    const { view, gestures, unmount } = mountGestures()
    gestures.beginContact(touch('pointerdown', 1, 400, 300))
    gestures.beginContact(touch('pointerdown', 2, 410, 300))
    document.dispatchEvent(touch('pointermove', 2, 2000, 300))
    frames.run()
    expect(view.scale.value).toBe(3)
    unmount()
  })
})
