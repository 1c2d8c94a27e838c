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

export function fakeFrames(): Frames {
  let next = 1
  let queue = new Map<number, FrameRequestCallback>()
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    const id = next++
    queue.set(id, cb)
    return id
  })
  vi.stubGlobal('cancelAnimationFrame', (id: number) => queue.delete(id))
  const run = () => {
    const due = queue
    queue = new Map()
    for (const cb of due.values()) cb(Date.now())
    return due.size
  }
  return {
    run,
    drain(limit = 10_000) {
      let count = 0
      while (queue.size > 0 && count < limit) count += run()
      return count
    },
    pending: () => queue.size,
  }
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
