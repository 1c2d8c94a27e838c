// Frame times and named spans of the canvas, kept in a fixed ring so that measuring costs the same
// on the hundredth gesture as on the first.

/** A frame longer than this missed a 60 Hz display's refresh. */
export const FRAME_BUDGET_MS = 16.7

export interface SpanAverage {
  name: string
  avgMs: number
}

export interface PerfSummary {
  frames: number
  p50: number
  p95: number
  worst: number
  /** Frames above the budget. */
  dropped: number
  /** Average time per span name, in the order the names were first recorded. */
  spans: SpanAverage[]
}

export interface FrameRecorder {
  recordFrame(ms: number): void
  recordSpan(name: string, ms: number): void
  summary(): PerfSummary | null
  reset(): void
}

/** The element at floor(p / 100 × count) of ascending `sorted`, never past the last; 0 when empty. */
export function percentile(sorted: ArrayLike<number>, p: number): number {
  const count = sorted.length
  if (count === 0) return 0
  return sorted[Math.min(Math.floor((p / 100) * count), count - 1)]!
}

export function createFrameRecorder(capacity = 240): FrameRecorder {
  const size = Math.max(1, Math.floor(capacity))
  const ring = new Float64Array(size)
  const sorted = new Float64Array(size)
  let next = 0
  let count = 0
  const spans = new Map<string, { total: number; count: number }>()

  return {
    recordFrame(ms) {
      ring[next] = ms
      next = (next + 1) % size
      if (count < size) count += 1
    },
    recordSpan(name, ms) {
      const span = spans.get(name)
      if (span) {
        span.total += ms
        span.count += 1
      } else {
        spans.set(name, { total: ms, count: 1 })
      }
    },
    summary() {
      if (count === 0) return null
      const view = sorted.subarray(0, count)
      view.set(ring.subarray(0, count))
      view.sort()
      let dropped = 0
      for (let i = 0; i < count; i++) if (view[i]! > FRAME_BUDGET_MS) dropped += 1
      return {
        frames: count,
        p50: percentile(view, 50),
        p95: percentile(view, 95),
        worst: view[count - 1]!,
        dropped,
        spans: [...spans].map(([name, s]) => ({ name, avgMs: s.total / s.count })),
      }
    },
    reset() {
      next = 0
      count = 0
      spans.clear()
    },
  }
}
