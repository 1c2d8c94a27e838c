import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { useViewState } from '../../../src/canvas/view/useViewState'
import { useWheelZoom } from '../../../src/canvas/view/useWheelZoom'
import { canvasStorage } from '../../../src/settings/storage'
import { fakeFrames, frameQueue, mountWith, savedView, viewportElement, type FrameQueue, type Frames } from './viewStateHarness'

let frames: Frames
// The frames the zoom flag counts its end in, kept apart from those the gestures step in.
let zoomFrames: FrameQueue
let el: HTMLElement

beforeEach(() => {
  vi.useFakeTimers()
  frames = fakeFrames()
  zoomFrames = frameQueue()
  // The viewport sits at (100, 50) in the page: anchors are relative to it.
  el = viewportElement(100, 50, 1000, 800)
})
afterEach(() => {
  el.remove()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

function mountWheel(canvas: HTMLElement | null = el) {
  return mountWith(() => {
    const canvasRef = ref<HTMLElement | null>(canvas)
    const view = useViewState({
      getCanvasRect: () => canvasRef.value?.getBoundingClientRect() ?? null,
      getContentSpan: () => null,
      requestFrame: zoomFrames.request,
      cancelFrame: zoomFrames.cancel,
    })
    const wheel = useWheelZoom({ canvasRef, ...view })
    return { view, wheel }
  })
}

function wheelEvent(init: WheelEventInit, target: EventTarget = el): WheelEvent {
  const event = new WheelEvent('wheel', { cancelable: true, bubbles: true, clientX: 400, clientY: 350, ...init })
  Object.defineProperty(event, 'target', { value: target })
  return event
}

/** The canvas point under viewport pixel (ax, ay). */
const canvasPointAt = (view: ReturnType<typeof useViewState>, ax: number, ay: number) => ({
  x: (ax - view.offsetX.value) / view.scale.value,
  y: (ay - view.offsetY.value) / view.scale.value,
})

describe('the wheel in mode "scroll"', () => {
  it('deltaY 100 zooms by exp(−0.3) ≈ 0.741 about the pointer in the next frame, then saves', () => {
    const { result, unmount } = mountWheel()
    const { view, wheel } = result
    const before = canvasPointAt(view, 300, 300)
    const event = wheelEvent({ deltaY: 100 })
    wheel.onWheel(event)
    expect(event.defaultPrevented).toBe(true)
    // The step waits for the frame; the zoom runs from the event on.
    expect([view.scale.value, view.isZooming.value]).toEqual([1, true])
    expect(frames.run()).toBe(1)
    expect(view.scale.value).toBeCloseTo(0.741, 3)
    expect(canvasPointAt(view, 300, 300).x).toBeCloseTo(before.x, 9)
    expect(canvasPointAt(view, 300, 300).y).toBeCloseTo(before.y, 9)
    expect(view.isZooming.value).toBe(true)
    expect(savedView()).toBeNull()
    vi.advanceTimersByTime(500)
    expect(JSON.parse(savedView()!).scale).toBeCloseTo(Math.exp(-0.3), 12)
    unmount()
  })

  it('several events within one frame make one step from their sum, about the newest pointer', () => {
    const { result, unmount } = mountWheel()
    const { view, wheel } = result
    wheel.onWheel(wheelEvent({ deltaY: 60, clientX: 200, clientY: 100 }))
    wheel.onWheel(wheelEvent({ deltaY: 40, clientX: 600, clientY: 450 }))
    expect(frames.pending()).toBe(1)
    const before = canvasPointAt(view, 500, 400)
    frames.run()
    expect(view.scale.value).toBeCloseTo(Math.exp(-0.3), 12)
    expect(canvasPointAt(view, 500, 400).x).toBeCloseTo(before.x, 9)
    expect(frames.pending()).toBe(0)
    unmount()
  })
})

describe('pan or zoom by mode and direction', () => {
  it.each([
    // mode, deltaX, deltaY, ctrl, what happens
    ['scroll', 50, 10, false, 'pan'],
    ['scroll', 3, 10, false, 'zoom'], // |3| ≤ 0.3 × 10: vertical
    ['scroll', 4, 10, false, 'pan'], // |4| > 3: horizontal
    ['scroll', 50, 10, true, 'zoom'],
    ['pinch', 0, 100, false, 'pan'],
    ['pinch', 50, 10, false, 'pan'],
    ['pinch', 0, 100, true, 'zoom'],
  ] as const)('mode %s, delta (%d, %d), Ctrl %s: %s', (mode, deltaX, deltaY, ctrlKey, expected) => {
    canvasStorage.setZoomMode(mode)
    const { result, unmount } = mountWheel()
    const { view, wheel } = result
    wheel.onWheel(wheelEvent({ deltaX, deltaY, ctrlKey }))
    frames.run()
    if (expected === 'pan') {
      expect([view.scale.value, view.offsetX.value, view.offsetY.value]).toEqual([1, 0 - deltaX, 0 - deltaY])
      expect(view.isZooming.value).toBe(false)
    } else {
      expect(view.scale.value).not.toBe(1)
    }
    vi.advanceTimersByTime(500)
    if (expected === 'pan') expect(JSON.parse(savedView()!)).toEqual({ scale: 1, offsetX: 0 - deltaX, offsetY: 0 - deltaY })
    unmount()
  })

  it('the mode is read at every event', () => {
    const { result, unmount } = mountWheel()
    const { view, wheel } = result
    canvasStorage.setZoomMode('pinch')
    wheel.onWheel(wheelEvent({ deltaY: 100 }))
    expect(view.offsetY.value).toBe(-100)
    canvasStorage.setZoomMode('scroll')
    wheel.onWheel(wheelEvent({ deltaY: 100 }))
    frames.run()
    expect(view.scale.value).toBeCloseTo(Math.exp(-0.3), 12)
    unmount()
  })
})

describe('Ctrl + wheel and its inertia', () => {
  it('in mode "pinch", Ctrl + deltaY 100 zooms at once by exp(−0.8) ≈ 0.449 about the pointer', () => {
    canvasStorage.setZoomMode('pinch')
    const { result, unmount } = mountWheel()
    const { view, wheel } = result
    const before = canvasPointAt(view, 300, 300)
    wheel.onWheel(wheelEvent({ deltaY: 100, ctrlKey: true }))
    expect(view.scale.value).toBeCloseTo(0.449, 3)
    expect(canvasPointAt(view, 300, 300).x).toBeCloseTo(before.x, 9)
    unmount()
  })

  it('runs one step per frame, ×0.92 each, until the velocity is under 0.3; then saves once', () => {
    const { result, unmount } = mountWheel()
    const { view, wheel } = result
    wheel.onWheel(wheelEvent({ deltaY: -10, ctrlKey: true }))
    const afterEvent = view.scale.value
    expect(afterEvent).toBeCloseTo(Math.exp(0.08), 12)
    vi.advanceTimersByTime(49)
    expect(frames.pending()).toBe(0)
    vi.advanceTimersByTime(1)
    expect(frames.pending()).toBe(1)

    let velocity = -10
    let expected = afterEvent
    let steps = 0
    while (Math.abs(velocity) >= 0.3) {
      expected *= Math.exp(-velocity * 0.008)
      velocity *= 0.92
      steps++
    }
    expect(steps).toBe(43)
    expect(frames.drain()).toBe(steps + 1) // the last frame only sees the velocity is spent
    expect(view.scale.value).toBeCloseTo(expected, 9)
    expect(savedView()).toBeNull()
    vi.advanceTimersByTime(500)
    expect(JSON.parse(savedView()!).scale).toBeCloseTo(expected, 9)
    unmount()
  })

  it('smooths the velocity within 100 ms: 0.3 × previous + 0.7 × new', () => {
    const { result, unmount } = mountWheel()
    const { view, wheel } = result
    wheel.onWheel(wheelEvent({ deltaY: -10, ctrlKey: true }))
    vi.advanceTimersByTime(20)
    wheel.onWheel(wheelEvent({ deltaY: -20, ctrlKey: true }))
    // The first event's check comes 30 ms after the second: not quiet for 45 ms, no inertia yet.
    vi.advanceTimersByTime(30)
    expect(frames.pending()).toBe(0)
    vi.advanceTimersByTime(20)
    expect(frames.pending()).toBe(1)
    const beforeFrame = view.scale.value
    frames.run()
    expect(view.scale.value / beforeFrame).toBeCloseTo(Math.exp(17 * 0.008), 12)
    unmount()
  })

  it('a burst ending under 0.5 starts no inertia and saves nothing', () => {
    const { result, unmount } = mountWheel()
    const { wheel } = result
    wheel.onWheel(wheelEvent({ deltaY: 0.4, ctrlKey: true }))
    vi.advanceTimersByTime(1000)
    expect(frames.pending()).toBe(0)
    expect(savedView()).toBeNull()
    unmount()
  })

  it('a new Ctrl event stops a running inertia', () => {
    const { result, unmount } = mountWheel()
    const { view, wheel } = result
    wheel.onWheel(wheelEvent({ deltaY: -50, ctrlKey: true }))
    vi.advanceTimersByTime(50)
    frames.run()
    frames.run()
    expect(frames.pending()).toBe(1)
    wheel.onWheel(wheelEvent({ deltaY: 0.2, ctrlKey: true }))
    expect(frames.pending()).toBe(0)
    const scale = view.scale.value
    vi.advanceTimersByTime(1000)
    frames.drain()
    expect(view.scale.value).toBe(scale)
    unmount()
  })

  it('ends with the canvas: no frame or timer keeps running', () => {
    const { result, unmount } = mountWheel()
    result.wheel.onWheel(wheelEvent({ deltaY: -50, ctrlKey: true }))
    result.wheel.onWheel(wheelEvent({ deltaY: 30 }))
    unmount()
    vi.advanceTimersByTime(1000)
    expect(frames.pending()).toBe(0)
    expect(zoomFrames.pending()).toBe(0)
  })
})

describe('wheel over note text', () => {
  function noteText(scrollTop: number, scrollable = true) {
    const card = document.createElement('div')
    card.className = 'node-content'
    const inner = document.createElement('p')
    card.appendChild(inner)
    el.appendChild(card)
    Object.defineProperty(card, 'scrollHeight', { value: scrollable ? 500 : 100 })
    Object.defineProperty(card, 'clientHeight', { value: 100 })
    card.scrollTop = scrollTop
    return inner
  }

  it.each([
    // scrollTop, deltaY, ctrl, scrollable, outcome
    [200, 100, false, true, 'text scrolls'],
    [200, -100, false, true, 'text scrolls'],
    [0, 100, false, true, 'text scrolls'],
    [0, -100, false, true, 'swallowed'], // at the top
    [399.5, 100, false, true, 'swallowed'], // 399.5 + 100 ≥ 500 − 1: at the bottom
    [398, 100, false, true, 'text scrolls'],
    [200, 100, true, true, 'canvas'], // Ctrl always reaches the canvas
    [0, 100, false, false, 'canvas'], // a text that cannot scroll does not stop the event
  ] as const)('scrollTop %d, deltaY %d, Ctrl %s, scrollable %s: %s', (top, deltaY, ctrlKey, scrollable, outcome) => {
    const { result, unmount } = mountWheel()
    const { view, wheel } = result
    const event = wheelEvent({ deltaY, ctrlKey }, noteText(top, scrollable))
    const stop = vi.spyOn(event, 'stopPropagation')
    wheel.onWheel(event)
    frames.run()
    const moved = view.scale.value !== 1 || view.offsetY.value !== 0
    expect({ prevented: event.defaultPrevented, stopped: stop.mock.calls.length > 0, moved }).toEqual({
      'text scrolls': { prevented: false, stopped: false, moved: false },
      swallowed: { prevented: true, stopped: true, moved: false },
      canvas: { prevented: true, stopped: false, moved: true },
    }[outcome])
    unmount()
  })

  it('without the viewport element the wheel only prevents the default', () => {
    const { result, unmount } = mountWheel(null)
    const event = wheelEvent({ deltaY: 100 })
    result.wheel.onWheel(event)
    frames.run()
    expect(event.defaultPrevented).toBe(true)
    expect(result.view.scale.value).toBe(1)
    expect(frames.pending()).toBe(0)
    unmount()
  })
})

describe('the page pinch hook', () => {
  it('is there only while the canvas is mounted', () => {
    expect(window.__KAVEX_PINCH_ZOOM).toBeUndefined()
    const { unmount } = mountWheel()
    expect(typeof window.__KAVEX_PINCH_ZOOM).toBe('function')
    unmount()
    expect('__KAVEX_PINCH_ZOOM' in window).toBe(false)
  })

  it('a call after a pause of more than 200 ms only sets the baseline; the next zooms by the ratio', () => {
    const { result, unmount } = mountWheel()
    const { view, wheel } = result
    const hook = window.__KAVEX_PINCH_ZOOM!
    // The anchor is the last pointer seen over the viewport, in client coordinates.
    wheel.onCanvasPointerMove(new PointerEvent('pointermove', { clientX: 500, clientY: 450 }))
    const before = canvasPointAt(view, 400, 400)

    hook(2, 0, 0)
    expect(view.scale.value).toBe(1)
    vi.advanceTimersByTime(100)
    hook(2.4, 0, 0)
    expect(view.scale.value).toBeCloseTo(1.2, 12)
    expect(canvasPointAt(view, 400, 400).x).toBeCloseTo(before.x, 9)
    expect(view.isZooming.value).toBe(true)

    vi.advanceTimersByTime(200)
    hook(1.1, 0, 0) // exactly 200 ms later: the same gesture
    expect(view.scale.value).toBeCloseTo(1.2 * (1.1 / 2.4), 12)
    vi.advanceTimersByTime(201)
    hook(3, 0, 0) // a new gesture
    expect(view.scale.value).toBeCloseTo(1.2 * (1.1 / 2.4), 12)
    vi.advanceTimersByTime(500)
    expect(JSON.parse(savedView()!).scale).toBeCloseTo(1.2 * (1.1 / 2.4), 12)
    unmount()
  })

  it('magnification 1 resets the baseline without zooming; 0 or less, or no viewport, does nothing', () => {
    const { result, unmount } = mountWheel()
    const { view } = result
    const hook = window.__KAVEX_PINCH_ZOOM!
    hook(1.5, 600, 500) // no pointer seen yet: the given position anchors
    vi.advanceTimersByTime(50)
    hook(1, 600, 500)
    expect(view.scale.value).toBe(1)
    vi.advanceTimersByTime(50)
    hook(1.2, 600, 500)
    expect(view.scale.value).toBeCloseTo(1.2, 12)
    const before = canvasPointAt(view, 500, 450)
    hook(1.44, 600, 500)
    expect(canvasPointAt(view, 500, 450).x).toBeCloseTo(before.x, 9)
    const scale = view.scale.value
    hook(0, 600, 500)
    hook(-2, 600, 500)
    hook(Number.NaN, 600, 500)
    expect(view.scale.value).toBe(scale)
    unmount()

    const bare = mountWheel(null)
    window.__KAVEX_PINCH_ZOOM!(2, 0, 0)
    window.__KAVEX_PINCH_ZOOM!(4, 0, 0)
    expect(bare.result.view.scale.value).toBe(1)
    bare.unmount()
  })

  it('zoomByRatio ignores ratios of 0 or less; enter and leave track the pointer', () => {
    const { result, unmount } = mountWheel()
    const { view, wheel } = result
    wheel.zoomByRatio(0, 10, 10)
    wheel.zoomByRatio(-1, 10, 10)
    expect(view.scale.value).toBe(1)
    wheel.zoomByRatio(2, 10, 10)
    expect([view.scale.value, view.offsetX.value]).toEqual([2, -10])
    wheel.onCanvasPointerEnter()
    expect(wheel.isMouseOnCanvas.value).toBe(true)
    wheel.onCanvasPointerLeave()
    expect(wheel.isMouseOnCanvas.value).toBe(false)
    unmount()
  })
})
