// Shared by the viewport tests: animation frames that run when the test says so, a viewport
// element with a chosen rectangle, and mounting composables inside a real component.
import { vi } from 'vitest'
import { createApp, defineComponent, h } from 'vue'

export interface Frames {
  /** Runs the frames requested so far (not those they request); returns how many ran. */
  run(): number
  /** Runs frames until none is requested; returns how many ran. */
  drain(limit?: number): number
  pending(): number
}

export interface FrameQueue extends Frames {
  request(cb: FrameRequestCallback): number
  cancel(id: number): void
}

/** Frames of a queue of their own, handed to a composable that takes its frame source. */
export function frameQueue(): FrameQueue {
  let next = 1
  let queue = new Map<number, FrameRequestCallback>()
  const run = () => {
    const due = queue
    queue = new Map()
    for (const cb of due.values()) cb(Date.now())
    return due.size
  }
  return {
    request(cb) {
      const id = next++
      queue.set(id, cb)
      return id
    },
    cancel: (id) => void queue.delete(id),
    run,
    drain(limit = 10_000) {
      let count = 0
      while (queue.size > 0 && count < limit) count += run()
      return count
    },
    pending: () => queue.size,
  }
}

/** The window's animation frames, replaced by a queue. */
export function fakeFrames(): Frames {
  const frames = frameQueue()
  vi.stubGlobal('requestAnimationFrame', frames.request)
  vi.stubGlobal('cancelAnimationFrame', frames.cancel)
  return frames
}

/** A viewport element at (left, top) of the given size, attached to the document. */
export function viewportElement(left = 0, top = 0, width = 1000, height = 800): HTMLElement {
  const el = document.createElement('div')
  el.className = 'canvas-viewport'
  el.getBoundingClientRect = () =>
    ({ left, top, width, height, x: left, y: top, right: left + width, bottom: top + height }) as DOMRect
  document.body.appendChild(el)
  return el
}

/** Runs `setup` inside a mounted component; unmount ends it like a canvas going away. */
export function mountWith<T>(setup: () => T): { result: T; unmount: () => void } {
  let result!: T
  const app = createApp(
    defineComponent({
      setup() {
        result = setup()
        return () => h('div')
      },
    }),
  )
  app.mount(document.createElement('div'))
  return { result, unmount: () => app.unmount() }
}

export const savedView = () => localStorage.getItem('kavex-canvas-view')
