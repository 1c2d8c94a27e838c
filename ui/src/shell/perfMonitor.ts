// A developer's frame-time probe, driven from the web view's console as window.perfMonitor.

type FrameType = 'idle' | 'interaction'

interface Frame {
  timestamp: number
  duration: number
  type: FrameType
}

export interface FrameStats {
  count: number
  avgFPS: string
  avgFrameTime: string
  p95FrameTime: string
  maxFrameTime: string
}

export interface PerfReport {
  duration: string
  totalFrames: number
  idleFrames: FrameStats
  interactionFrames: FrameStats
  jankFrames: number
  interactionCount: number
  domMutationCount: number
  summary: string
}

const JANK_MS = 50

interface Measurement {
  frames: Frame[]
  startTime: number
  endTime: number | null
  interactionCount: number
  mutationCount: number
}

function stats(durations: number[]): { count: number; avg: number; p95: number; max: number; fps: number } {
  const sorted = [...durations].sort((a, b) => a - b)
  const count = sorted.length
  if (count === 0) return { count, avg: 0, p95: 0, max: 0, fps: 0 }
  const avg = sorted.reduce((s, d) => s + d, 0) / count
  return { count, avg, p95: sorted[Math.floor(0.95 * count)]!, max: sorted[count - 1]!, fps: avg > 0 ? 1000 / avg : 0 }
}

function shown(s: ReturnType<typeof stats>): FrameStats {
  return {
    count: s.count,
    avgFPS: s.fps.toFixed(1),
    avgFrameTime: `${s.avg.toFixed(1)}ms`,
    p95FrameTime: `${s.p95.toFixed(1)}ms`,
    maxFrameTime: `${s.max.toFixed(1)}ms`,
  }
}

export class PerfMonitor {
  #data: Measurement | null = null
  #running = false
  #interacting = false
  #lastFrame: number | null = null
  #frameHandle = 0
  #observer: MutationObserver | null = null

  readonly #onPress = () => {
    this.#interacting = true
    if (this.#data) this.#data.interactionCount += 1
  }
  readonly #onRelease = () => {
    this.#interacting = false
  }

  start(): void {
    if (this.#running) {
      console.log('[PerfMonitor] Already running. Call stop() first.')
      return
    }
    const data: Measurement = { frames: [], startTime: performance.now(), endTime: null, interactionCount: 0, mutationCount: 0 }
    this.#data = data
    this.#running = true
    this.#lastFrame = null
    const tick = (now: number) => {
      if (!this.#running) return
      if (this.#lastFrame !== null) {
        data.frames.push({ timestamp: now, duration: now - this.#lastFrame, type: this.#interacting ? 'interaction' : 'idle' })
      }
      this.#lastFrame = now
      this.#frameHandle = requestAnimationFrame(tick)
    }
    this.#frameHandle = requestAnimationFrame(tick)
    this.#observer = new MutationObserver((records) => {
      data.mutationCount += records.length
    })
    this.#observer.observe(document.body, { childList: true, subtree: true, attributes: true })
    for (const name of ['pointerdown', 'wheel', 'keydown']) document.addEventListener(name, this.#onPress)
    document.addEventListener('pointerup', this.#onRelease)
    console.log('[PerfMonitor] Started. Interact with the canvas, then call window.perfMonitor.stop()')
  }

  stop(): PerfReport | null {
    if (!this.#data) {
      console.log('[PerfMonitor] Not running.')
      return null
    }
    if (this.#running) {
      this.#data.endTime = performance.now()
      this.#halt()
    }
    return this.report()
  }

  report(): PerfReport | null {
    const data = this.#data
    if (!data) {
      console.log('[PerfMonitor] No data. Call start() first.')
      return null
    }
    const of = (type: FrameType) => stats(data.frames.filter((f) => f.type === type).map((f) => f.duration))
    const idle = of('idle')
    const interaction = of('interaction')
    const jank = data.frames.filter((f) => f.duration > JANK_MS).length
    const end = data.endTime ?? performance.now()
    const summary = `Idle: ${Math.round(idle.fps)} FPS | Interaction: ${Math.round(interaction.fps)} FPS | Jank: ${jank}`
    const result: PerfReport = {
      duration: `${((end - data.startTime) / 1000).toFixed(1)}s`,
      totalFrames: data.frames.length,
      idleFrames: shown(idle),
      interactionFrames: shown(interaction),
      jankFrames: jank,
      interactionCount: data.interactionCount,
      domMutationCount: data.mutationCount,
      summary,
    }
    console.log('[PerfMonitor] Performance Report:')
    console.table(result.idleFrames)
    console.table(result.interactionFrames)
    console.log(`Summary: ${summary}`)
    console.log(`DOM mutations: ${data.mutationCount}, Interactions: ${data.interactionCount}`)
    return result
  }

  reset(): void {
    if (this.#running) this.#halt()
    this.#data = null
    console.log('[PerfMonitor] Reset.')
  }

  #halt(): void {
    this.#running = false
    cancelAnimationFrame(this.#frameHandle)
    this.#observer?.disconnect()
    this.#observer = null
    for (const name of ['pointerdown', 'wheel', 'keydown']) document.removeEventListener(name, this.#onPress)
    document.removeEventListener('pointerup', this.#onRelease)
    this.#interacting = false
  }
}

declare global {
  interface Window {
    perfMonitor?: PerfMonitor
  }
}

export function installPerfMonitor(): PerfMonitor {
  const monitor = new PerfMonitor()
  window.perfMonitor = monitor
  return monitor
}
