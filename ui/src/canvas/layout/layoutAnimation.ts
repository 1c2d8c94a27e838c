// How a layout's result reaches the store: small results glide there (each frame in memory only,
// stored once at the end), large ones are set in batches, a few hundred cards a frame.

import { ref, type Ref } from 'vue'
import type { NodePosition } from '../../bridge/contracts'
import type { PositionMap } from './forceLayout'

export interface AnimationStore {
  getNode: (id: string) => { canvas_x: number; canvas_y: number } | undefined
  /** Sets positions without storing them; one layout version step per call. */
  setNodePositionsInMemory: (positions: ReadonlyMap<string, { x: number; y: number }>) => void
  /** Stores the cards' current positions, in one call. */
  persistNodePositions: (ids: Iterable<string>) => unknown
}

export interface PendingAnimation {
  targets: PositionMap
  apply: AnimationStore['setNodePositionsInMemory']
  persist: AnimationStore['persistNodePositions']
}

export interface AnimationFrames {
  request: (callback: (time: number) => void) => number
  cancel: (id: number) => void
  now: () => number
}

const pageFrames: AnimationFrames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (id) => cancelAnimationFrame(id),
  now: () => performance.now(),
}

/** One per canvas: the pending frame, the flag the edge drawing watches and what is in flight. */
export interface LayoutAnimation {
  /** True while a frame is pending. */
  readonly running: Ref<boolean>
  /** The pending frame request; setting it sets `running`. */
  animationId: number | null
  pending: PendingAnimation | null
  readonly frames: AnimationFrames
}

export function createLayoutAnimation(frames: AnimationFrames = pageFrames): LayoutAnimation {
  const running = ref(false)
  let id: number | null = null
  return {
    running,
    get animationId() {
      return id
    },
    set animationId(value: number | null) {
      id = value
      running.value = value !== null
    },
    pending: null,
    frames,
  }
}

export const easeOutCubic = (t: number): number => 1 - (1 - t) ** 3

/** Stops the animation where it is: cards stay at their last frame, nothing is stored. */
function cancel(handle: LayoutAnimation): PendingAnimation | null {
  if (handle.animationId !== null) handle.frames.cancel(handle.animationId)
  handle.animationId = null
  const pending = handle.pending
  handle.pending = null
  return pending
}

function persistAll(pending: PendingAnimation): void {
  pending.persist(pending.targets.keys())
}

/**
 * Moves the target cards from where they are to the targets over `durationMs`, easing out; when the
 * last frame has set them, their positions are stored once, together. A running animation is cancelled.
 */
export function animateToPositions(
  handle: LayoutAnimation,
  targets: PositionMap,
  store: AnimationStore,
  durationMs = 400,
): void {
  cancel(handle)
  const starts = new Map<string, { x: number; y: number }>()
  const moving: PositionMap = new Map()
  for (const [id, target] of targets) {
    const node = store.getNode(id)
    if (!node) continue
    starts.set(id, { x: node.canvas_x, y: node.canvas_y })
    moving.set(id, target)
  }
  const pending: PendingAnimation = { targets: moving, apply: store.setNodePositionsInMemory, persist: store.persistNodePositions }
  if (moving.size === 0) return
  handle.pending = pending
  const began = handle.frames.now()
  const step = () => {
    const t = durationMs > 0 ? Math.min((handle.frames.now() - began) / durationMs, 1) : 1
    const e = easeOutCubic(t)
    const frame: PositionMap = new Map()
    for (const [id, target] of moving) {
      const start = starts.get(id)!
      frame.set(id, { x: start.x + (target.x - start.x) * e, y: start.y + (target.y - start.y) * e })
    }
    pending.apply(frame)
    if (t < 1) {
      handle.animationId = handle.frames.request(step)
      return
    }
    handle.animationId = null
    handle.pending = null
    persistAll(pending)
  }
  handle.animationId = handle.frames.request(step)
}

/** Ends a running animation at once: its targets are set in memory and stored. */
export function settle(handle: LayoutAnimation): void {
  const pending = cancel(handle)
  if (!pending) return
  pending.apply(pending.targets)
  persistAll(pending)
}

/**
 * Sets every position through `set`, `batch` entries a call: the first batch now, each further
 * one on the next animation frame. Resolves after the last batch.
 */
export function applyPositionsInBatches(
  positions: ReadonlyMap<string, { x: number; y: number }>,
  set: (batch: NodePosition[]) => unknown,
  batch = 100,
  request: (callback: () => void) => unknown = (callback) => requestAnimationFrame(() => callback()),
): Promise<void> {
  const entries = [...positions]
  const size = Math.max(1, Math.floor(batch))
  return new Promise((resolve, reject) => {
    let next = 0
    const run = () => {
      try {
        const end = Math.min(entries.length, next + size)
        const batch: NodePosition[] = []
        for (; next < end; next++) {
          const [id, p] = entries[next]!
          batch.push({ id, x: p.x, y: p.y })
        }
        set(batch)
      } catch (e) {
        // A setter that throws ends the batches; the caller's guard must not stay up for ever.
        reject(e)
        return
      }
      if (next < entries.length) request(run)
      else resolve()
    }
    run()
  })
}
