import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computeMinZoom, useViewState, zoomAboutPoint, type ContentSpan, type ViewportRect } from '../../../src/canvas/view/useViewState'
import { ref } from 'vue'
import { frameQueue, mountWith, savedView, type Frames } from './viewStateHarness'

const viewport: ViewportRect = { left: 0, top: 0, width: 1000, height: 800 }

function mountView(opts: { rect?: ViewportRect | null; span?: ContentSpan | null; defaultScale?: number } = {}) {
  const rect = opts.rect === undefined ? viewport : opts.rect
  const span = opts.span ?? null
  return mountWith(() =>
    useViewState({ getCanvasRect: () => rect, getContentSpan: () => span, defaultScale: opts.defaultScale }),
  )
}

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('the saved view', () => {
  it.each([
    ['a valid view', '{"scale":2,"offsetX":-30,"offsetY":40.5}', { scale: 2, offsetX: -30, offsetY: 40.5, saved: true }],
    ['no key', null, { scale: 1, offsetX: 0, offsetY: 0, saved: false }],
    ['bad JSON', '{"scale":2,', { scale: 1, offsetX: 0, offsetY: 0, saved: false }],
    ['the scale as a text', '{"scale":"2","offsetX":5,"offsetY":5}', { scale: 1, offsetX: 0, offsetY: 0, saved: false }],
    ['an offset missing', '{"scale":2,"offsetX":5}', { scale: 1, offsetX: 0, offsetY: 0, saved: false }],
    ['JSON null', 'null', { scale: 1, offsetX: 0, offsetY: 0, saved: false }],
    ['an array', '[2,0,0]', { scale: 1, offsetX: 0, offsetY: 0, saved: false }],
    // Every conversion divides by the scale: a zero or negative one would leave the canvas unusable.
    ['a zero scale', '{"scale":0,"offsetX":5,"offsetY":5}', { scale: 1, offsetX: 0, offsetY: 0, saved: false }],
    ['a negative scale', '{"scale":-1,"offsetX":5,"offsetY":5}', { scale: 1, offsetX: 0, offsetY: 0, saved: false }],
  ])('%s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem('kavex-canvas-view', stored)
    const { result: view, unmount } = mountView()
    expect({
      scale: view.scale.value,
      offsetX: view.offsetX.value,
      offsetY: view.offsetY.value,
      saved: view.hasSavedView.value,
    }).toEqual(expected)
    unmount()
  })

  it('starts from the default scale without a saved view, and a storage that throws counts as none', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    const { result: view, unmount } = mountView({ defaultScale: 0.5 })
    expect(view.scale.value).toBe(0.5)
    expect(view.hasSavedView.value).toBe(false)
    unmount()
  })

  it('writes the view 500 ms after the last request, and nothing once the canvas is gone', () => {
    const { result: view, unmount } = mountView()
    view.scale.value = 1.5
    view.offsetX.value = 10
    view.scheduleSaveViewState()
    vi.advanceTimersByTime(400)
    view.offsetY.value = -20
    view.scheduleSaveViewState()
    vi.advanceTimersByTime(499)
    expect(savedView()).toBeNull()
    vi.advanceTimersByTime(1)
    expect(JSON.parse(savedView()!)).toEqual({ scale: 1.5, offsetX: 10, offsetY: -20 })

    localStorage.clear()
    view.scheduleSaveViewState()
    unmount()
    vi.advanceTimersByTime(1000)
    expect(savedView()).toBeNull()
  })

  it('a storage that refuses the write is ignored', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota')
    })
    const { result: view, unmount } = mountView()
    expect(() => view.saveViewState()).not.toThrow()
    unmount()
  })
})

describe('the minimum zoom', () => {
  it.each([
    ['content 3900 × 1900 in 1000 × 800', { minX: 0, minY: 0, width: 3900, height: 1900 }, viewport, 0.0625],
    ['content 100 × 100: never above 0.1', { minX: 0, minY: 0, width: 100, height: 100 }, viewport, 0.1],
    ['huge content: never below 0.005', { minX: 0, minY: 0, width: 1e7, height: 10 }, viewport, 0.005],
    ['no content', null, viewport, 0.005],
    ['no viewport', { minX: 0, minY: 0, width: 100, height: 100 }, null, 0.005],
    ['a span of width 0', { minX: 5, minY: 5, width: 0, height: 100 }, viewport, 0.005],
  ])('%s', (_name, span, rect, expected) => {
    expect(computeMinZoom(span, rect)).toBeCloseTo(expected, 12)
  })

  it('is evaluated on every use, so new content changes how far the view zooms out', () => {
    let span: ContentSpan | null = { minX: 0, minY: 0, width: 100, height: 100 }
    const { result: view, unmount } = mountWith(() =>
      useViewState({ getCanvasRect: () => viewport, getContentSpan: () => span }),
    )
    expect(view.minZoom()).toBe(0.1)
    span = { minX: 0, minY: 0, width: 3900, height: 1900 }
    expect(view.minZoom()).toBeCloseTo(0.0625, 12)
    unmount()
  })
})

describe('the zoom steps', () => {
  it('zoomIn caps at 3, zoomOut floors at the minimum, setScale clamps; the offsets stay', () => {
    const span = { minX: 0, minY: 0, width: 3900, height: 1900 } // minimum 0.0625
    const { result: view, unmount } = mountView({ span })
    view.offsetX.value = 70
    view.offsetY.value = -30
    view.scale.value = 2.9
    view.zoomIn()
    expect(view.scale.value).toBe(3)
    view.scale.value = 2
    view.zoomIn()
    expect(view.scale.value).toBe(2.5)
    view.scale.value = 0.07
    view.zoomOut()
    expect(view.scale.value).toBe(0.0625)
    view.setScale(10)
    expect(view.scale.value).toBe(3)
    view.setScale(0.001)
    expect(view.scale.value).toBe(0.0625)
    view.setScale(1)
    expect(view.scale.value).toBe(1)
    expect([view.offsetX.value, view.offsetY.value]).toEqual([70, -30])
    vi.advanceTimersByTime(500)
    expect(JSON.parse(savedView()!)).toEqual({ scale: 1, offsetX: 70, offsetY: -30 })
    unmount()
  })
})

describe('the zoom flag', () => {
  function zooming() {
    const frames = frameQueue()
    const { result: view, unmount } = mountWith(() =>
      useViewState({
        getCanvasRect: () => viewport,
        getContentSpan: () => null,
        requestFrame: frames.request,
        cancelFrame: frames.cancel,
      }),
    )
    return { view, frames, unmount }
  }
  /** `ms` milliseconds with a frame every 16 ms. */
  function atPace(frames: Frames, ms: number): void {
    for (let t = 16; t <= ms; t += 16) {
      vi.advanceTimersByTime(16)
      frames.run()
    }
  }

  it('holds for 150 ms after the latest zoom while the frames keep pace', () => {
    const { view, frames, unmount } = zooming()
    view.startZooming()
    atPace(frames, 96)
    view.startZooming()
    atPace(frames, 144)
    expect(view.isZooming.value).toBe(true)
    vi.advanceTimersByTime(6)
    expect(view.isZooming.value).toBe(false)
    expect(frames.pending()).toBe(0)
    unmount()
  })

  it('between slow frames holds until three frames have passed without a zoom', () => {
    const { view, frames, unmount } = zooming()
    view.startZooming()
    vi.advanceTimersByTime(400)
    frames.run()
    // A wheel step between the first frame and the next.
    view.startZooming()
    vi.advanceTimersByTime(400)
    frames.run()
    frames.run()
    expect(view.isZooming.value).toBe(true)
    frames.run()
    expect(view.isZooming.value).toBe(false)
    expect(frames.pending()).toBe(0)
    unmount()
  })
})

describe('zoom about a point', () => {
  it.each([
    ['zoom in', 2, 1],
    ['zoom out', 0.5, 1],
    ['clamped at 3', 10, 2],
  ])('%s keeps the canvas point under the anchor', (_name, factor, startScale) => {
    const view = { scale: ref(startScale), offsetX: ref(120), offsetY: ref(-40) }
    const [ax, ay] = [300, 250]
    const before = { x: (ax - view.offsetX.value) / view.scale.value, y: (ay - view.offsetY.value) / view.scale.value }
    zoomAboutPoint(view, 0.005, factor, ax, ay)
    expect(view.scale.value).toBeCloseTo(Math.min(3, startScale * factor), 12)
    expect((ax - view.offsetX.value) / view.scale.value).toBeCloseTo(before.x, 9)
    expect((ay - view.offsetY.value) / view.scale.value).toBeCloseTo(before.y, 9)
  })
})

describe('conversions, centring and the transforms', () => {
  it('maps client points through the viewport rectangle both ways', () => {
    const rect = { left: 50, top: 20, width: 800, height: 600 }
    const { result: view, unmount } = mountView({ rect })
    view.scale.value = 2
    view.offsetX.value = 100
    view.offsetY.value = -50
    expect(view.screenToCanvas(350, 170)).toEqual({ x: 100, y: 100 })
    expect(view.canvasToScreen(100, 100)).toEqual({ x: 350, y: 170 })
    expect(view.getViewportCenter()).toEqual({ x: 150, y: 175 })
    view.centerGrid()
    expect([view.offsetX.value, view.offsetY.value, view.scale.value]).toEqual([400, 300, 2])
    unmount()
  })

  it('without a viewport the conversions yield (0, 0) and centring does nothing', () => {
    const { result: view, unmount } = mountView({ rect: null })
    view.offsetX.value = 7
    expect(view.screenToCanvas(300, 300)).toEqual({ x: 0, y: 0 })
    expect(view.canvasToScreen(300, 300)).toEqual({ x: 0, y: 0 })
    expect(view.getViewportCenter()).toEqual({ x: 0, y: 0 })
    view.centerGrid()
    expect(view.offsetX.value).toBe(7)
    unmount()
  })

  it.each([
    [0, 0, 'translate(0px, 0px)'],
    [30, 47, 'translate(6px, 23px)'],
    [-5, -24, 'translate(19px, 0px)'],
    [-100, 2.5, 'translate(20px, 2.5px)'],
  ])('the grid follows offsets (%d, %d) modulo its cell', (x, y, grid) => {
    const { result: view, unmount } = mountView()
    view.offsetX.value = x
    view.offsetY.value = y
    view.scale.value = 0.5
    expect(view.gridTransform.value).toBe(grid)
    expect(view.transform.value).toBe(`translate(${x}px, ${y}px) scale(0.5)`)
    unmount()
  })
})
