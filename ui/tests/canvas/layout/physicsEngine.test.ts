import { afterEach, describe, expect, it, vi } from 'vitest'
import { createPhysicsEngine, createPhysicsWorker, type PhysicsWorkerLike } from '../../../src/canvas/layout/physicsEngine'
import type { PhysicsInit, PhysicsStepAnswer } from '../../../src/canvas/layout/physicsModel'

class FakeWorker extends EventTarget implements PhysicsWorkerLike {
  readonly posts: { message: unknown; transfer: unknown }[] = []
  terminated = false
  postMessage(message: unknown, transfer?: unknown): void {
    this.posts.push({ message, transfer })
  }
  terminate(): void {
    this.terminated = true
  }
  answer(answer: PhysicsStepAnswer): void {
    this.dispatchEvent(new MessageEvent('message', { data: answer }))
  }
}

const init: PhysicsInit = {
  xy: Float64Array.of(0, 0, 100, 0),
  radius: Float64Array.of(10, 10),
  anchor: Uint8Array.of(0, 1),
  links: Int32Array.of(0, 1),
}
const answer = (x: number): PhysicsStepAnswer => ({ xy: Float64Array.of(x, 0, 100, 0), resting: false })

afterEach(() => vi.unstubAllGlobals())

describe('createPhysicsEngine', () => {
  it('posts the start fields first, copied, then each step; answers resolve the steps in order', async () => {
    const worker = new FakeWorker()
    const engine = createPhysicsEngine(init, () => worker)
    expect(worker.posts).toEqual([{ message: { type: 'init', init }, transfer: undefined }])

    const first = engine.step({ pinned: { index: 0, x: 5, y: 6 } })
    const second = engine.step({ pinned: null })
    expect(worker.posts.slice(1).map((p) => p.message)).toEqual([
      { type: 'step', input: { pinned: { index: 0, x: 5, y: 6 } } },
      { type: 'step', input: { pinned: null } },
    ])
    worker.answer(answer(1))
    worker.answer(answer(2))
    expect((await first).xy[0]).toBe(1)
    expect((await second).xy[0]).toBe(2)
  })

  it('gives every engine a worker of its own and terminates it on dispose', async () => {
    const workers: FakeWorker[] = []
    const make = () => {
      const w = new FakeWorker()
      workers.push(w)
      return w
    }
    const a = createPhysicsEngine(init, make)
    const b = createPhysicsEngine(init, make)
    expect(workers).toHaveLength(2)

    let settled = false
    void a.step({ pinned: null }).then(() => (settled = true))
    a.dispose()
    workers[0]!.answer(answer(1))
    await Promise.resolve()
    expect(settled).toBe(false)
    expect(workers.map((w) => w.terminated)).toEqual([true, false])
    b.dispose()
    expect(workers[1]!.terminated).toBe(true)
  })
})

describe('createPhysicsWorker', () => {
  it("starts a module worker from the worker's own file, not from a blob or data URL", () => {
    const started: { url: unknown; options: unknown }[] = []
    vi.stubGlobal(
      'Worker',
      class {
        constructor(url: unknown, options: unknown) {
          started.push({ url, options })
        }
      },
    )
    createPhysicsWorker()
    expect(started).toHaveLength(1)
    const url = new URL(String(started[0]!.url))
    expect(url.protocol).not.toMatch(/^(blob|data):$/)
    expect(url.pathname).toMatch(/\/physicsWorker\.ts$/)
    expect(started[0]!.options).toEqual({ type: 'module' })
  })
})
