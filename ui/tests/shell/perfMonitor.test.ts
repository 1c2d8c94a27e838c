import { afterEach, describe, expect, it, vi } from 'vitest'
import { PerfMonitor } from '../../src/shell/perfMonitor'

describe('PerfMonitor', () => {
  afterEach(() => vi.restoreAllMocks())

  function withFrames() {
    const frames: FrameRequestCallback[] = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb))
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => {})
    const lines: string[] = []
    vi.spyOn(console, 'log').mockImplementation((...a) => void lines.push(a.join(' ')))
    vi.spyOn(console, 'table').mockImplementation(() => {})
    const runFrame = (t: number) => frames.shift()?.(t)
    return { lines, runFrame }
  }

  it('answers without data and refuses a second start', () => {
    const { lines } = withFrames()
    const monitor = new PerfMonitor()
    expect(monitor.stop()).toBeNull()
    expect(monitor.report()).toBeNull()
    monitor.start()
    monitor.start()
    monitor.reset()
    expect(monitor.stop()).toBeNull()
    expect(lines).toEqual([
      '[PerfMonitor] Not running.',
      '[PerfMonitor] No data. Call start() first.',
      '[PerfMonitor] Started. Interact with the canvas, then call window.perfMonitor.stop()',
      '[PerfMonitor] Already running. Call stop() first.',
      '[PerfMonitor] Reset.',
      '[PerfMonitor] Not running.',
    ])
  })

  it('splits frames into idle and interaction, counts jank, and summarises', () => {
    const { lines, runFrame } = withFrames()
    const monitor = new PerfMonitor()
    monitor.start()
    // The first frame only sets the reference; then idle 10, 20 and a 60 ms jank frame.
    for (const t of [0, 10, 30, 90]) runFrame(t)
    document.dispatchEvent(new Event('pointerdown'))
    for (const t of [110, 130]) runFrame(t)
    document.dispatchEvent(new Event('pointerup'))
    const report = monitor.stop()!
    expect(report.totalFrames).toBe(5)
    expect(report.idleFrames).toEqual({ count: 3, avgFPS: '33.3', avgFrameTime: '30.0ms', p95FrameTime: '60.0ms', maxFrameTime: '60.0ms' })
    expect(report.interactionFrames).toMatchObject({ count: 2, avgFPS: '50.0', avgFrameTime: '20.0ms' })
    expect(report.jankFrames).toBe(1)
    expect(report.interactionCount).toBe(1)
    expect(report.summary).toBe('Idle: 33 FPS | Interaction: 50 FPS | Jank: 1')
    expect(lines).toContain('Summary: Idle: 33 FPS | Interaction: 50 FPS | Jank: 1')
    // Stopped: no more counting, but the data stay for report().
    document.dispatchEvent(new Event('keydown'))
    expect(monitor.report()!.interactionCount).toBe(1)
  })
})
