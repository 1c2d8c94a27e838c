import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick, ref, shallowReactive, type Ref } from 'vue'
import CanvasPerfOverlay from '../../src/canvas/CanvasPerfOverlay.vue'
import { createFrameRecorder, percentile, type PerfSummary } from '../../src/canvas/frameRecorder'
import { usePerfOverlay } from '../../src/canvas/usePerfOverlay'
import { i18n } from '../../src/i18n'
import { dispatchSettingsChange } from '../../src/settings/events'

describe('percentile', () => {
  const tenths = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]
  it.each([
    [tenths, 0, 1],
    [tenths, 50, 6], // floor(0.5 × 10) = 5
    [tenths, 95, 10], // floor(9.5) = 9
    [tenths, 100, 10], // index 10 is past the end: the last
    [[7], 50, 7],
    [[7], 99, 7],
    [[], 50, 0],
  ])('of %j at %d is %d', (sorted, p, expected) => {
    expect(percentile(sorted, p)).toBe(expected)
  })
})

describe('the frame recorder', () => {
  it('has nothing to say before the first frame', () => {
    expect(createFrameRecorder().summary()).toBeNull()
  })

  it('keeps the last 240 frames', () => {
    const recorder = createFrameRecorder()
    for (let ms = 1; ms <= 300; ms++) recorder.recordFrame(ms)
    // Frames 61 … 300 remain.
    expect(recorder.summary()).toMatchObject({ frames: 240, p50: 181, p95: 289, worst: 300 })
  })

  it('counts frames above 16.7 ms as dropped, whatever order they came in', () => {
    const recorder = createFrameRecorder(8)
    for (const ms of [16.8, 5, 16.7, 40, 3]) recorder.recordFrame(ms)
    expect(recorder.summary()).toMatchObject({ frames: 5, p50: 16.7, worst: 40, dropped: 2 })
  })

  it('averages spans per name and forgets everything on reset', () => {
    const recorder = createFrameRecorder()
    recorder.recordFrame(10)
    recorder.recordSpan('canvas draw', 2)
    recorder.recordSpan('canvas draw', 4)
    recorder.recordSpan('layout', 1)
    expect(recorder.summary()!.spans).toEqual([
      { name: 'canvas draw', avgMs: 3 },
      { name: 'layout', avgMs: 1 },
    ])
    recorder.reset()
    expect(recorder.summary()).toBeNull()
    recorder.recordFrame(5)
    expect(recorder.summary()).toMatchObject({ frames: 1, worst: 5, spans: [] })
  })
})

describe('usePerfOverlay', () => {
  let frames: Map<number, FrameRequestCallback>
  let nextId: number
  let unmount = () => {}

  beforeEach(() => {
    frames = new Map()
    nextId = 1
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
      frames.set(nextId, cb)
      return nextId++
    })
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id))
  })
  afterEach(() => {
    unmount()
    vi.unstubAllGlobals()
  })

  /** Runs the pending frames as the frame that starts at `time`. */
  function frameAt(time: number): void {
    const due = [...frames.values()]
    frames.clear()
    for (const cb of due) cb(time)
  }

  function mount(gesture: Ref<boolean>) {
    let overlay!: ReturnType<typeof usePerfOverlay>
    const app = createApp(
      defineComponent({
        setup() {
          overlay = usePerfOverlay(gesture)
          return () => h('div')
        },
      }),
    )
    app.mount(document.createElement('div'))
    unmount = () => app.unmount()
    return overlay
  }

  it('starts from the stored setting and follows the change event', async () => {
    localStorage.setItem('kavex_show_perf_overlay', 'true')
    const overlay = mount(ref(false))
    expect(overlay.showPerfOverlay.value).toBe(true)
    for (const [detail, on] of [[false, false], [1, true], [null, false], ['yes', true]] as const) {
      window.dispatchEvent(new CustomEvent('kavex-perf-overlay-change', { detail }))
      expect(overlay.showPerfOverlay.value).toBe(on)
    }
  })

  it('measures only while shown and a gesture runs, and keeps the last summary', async () => {
    const gesture = ref(false)
    const overlay = mount(gesture)
    dispatchSettingsChange('kavex-perf-overlay-change', true)
    await nextTick()
    expect(frames.size).toBe(0)

    gesture.value = true
    await nextTick()
    frameAt(1000) // the first frame only marks the start
    expect(overlay.perfSummary.value).toBeNull()
    overlay.recordSpan('canvas draw', 3)
    frameAt(1010)
    frameAt(1040)
    expect(overlay.perfSummary.value).toMatchObject({ frames: 2, worst: 30, dropped: 1, spans: [{ name: 'canvas draw', avgMs: 3 }] })

    gesture.value = false
    await nextTick()
    expect(frames.size).toBe(0)
    const last = overlay.perfSummary.value
    overlay.recordSpan('ignored', 50)

    // A new gesture starts a new measurement; until its second frame the old summary stays.
    gesture.value = true
    await nextTick()
    frameAt(5000)
    expect(overlay.perfSummary.value).toBe(last)
    frameAt(5005)
    expect(overlay.perfSummary.value).toMatchObject({ frames: 1, worst: 5, spans: [] })

    dispatchSettingsChange('kavex-perf-overlay-change', false)
    await nextTick()
    expect(frames.size).toBe(0)
  })

  it('stops its loop and its listener on unmount', async () => {
    const gesture = ref(true)
    localStorage.setItem('kavex_show_perf_overlay', 'true')
    const overlay = mount(gesture)
    expect(frames.size).toBe(1)
    unmount()
    unmount = () => {}
    expect(frames.size).toBe(0)
    window.dispatchEvent(new CustomEvent('kavex-perf-overlay-change', { detail: false }))
    expect(overlay.showPerfOverlay.value).toBe(true)
  })
})

describe('the performance readout', () => {
  let unmount = () => {}
  afterEach(() => unmount())

  function show(summary: PerfSummary | null) {
    const state = shallowReactive({ summary, visibleNodes: 12, edges: 40, mode: 'bubbles (canvas)' })
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp({ render: () => h(CanvasPerfOverlay, state) }).use(i18n)
    app.mount(host)
    unmount = () => {
      app.unmount()
      host.remove()
    }
    const rows = () =>
      [...host.querySelectorAll('.perf-row')].map((row) =>
        [...row.children].map((cell) => `${cell.textContent!.trim()}${cell.classList.contains('over') ? ' [over]' : ''}`),
      )
    return { host, state, rows }
  }

  it('asks for a gesture until there is a summary', async () => {
    const { host, state, rows } = show(null)
    expect(host.querySelector('.perf-overlay')).not.toBeNull()
    expect(rows()).toEqual([['bubbles (canvas)', '12 nodes · 40 edges'], []])
    expect(host.querySelector('.perf-idle')!.textContent).toBe('pan or zoom to measure')
    state.summary = { frames: 3, p50: 1, p95: 1, worst: 1, dropped: 0, spans: [] }
    await nextTick()
    expect(host.textContent).not.toContain('pan or zoom to measure')
  })

  it('gives times with one decimal, marks those over budget, and lists spans slowest first', () => {
    const { rows } = show({
      frames: 10,
      p50: 8,
      p95: 16.7,
      worst: 33.333,
      dropped: 2,
      spans: [
        { name: 'canvas draw', avgMs: 1.234 },
        { name: 'layout', avgMs: 5 },
      ],
    })
    expect(rows()).toEqual([
      ['bubbles (canvas)', '12 nodes · 40 edges'],
      ['frame p50', '8.0 ms'],
      ['frame p95', '16.7 ms'],
      ['worst', '33.3 ms [over]'],
      ['dropped', '2 / 10 [over]'],
      ['layout', '5.00 ms'],
      ['canvas draw', '1.23 ms'],
    ])
  })

  it('does not mark a measurement without dropped frames', () => {
    const { rows } = show({ frames: 4, p50: 2, p95: 3, worst: 16.7, dropped: 0, spans: [] })
    expect(rows()[4]).toEqual(['dropped', '0 / 4'])
  })
})
