// @vitest-environment node
import { beforeAll, describe, expect, it, vi } from 'vitest'
import type { PhysicsStepAnswer } from '../../../src/canvas/layout/physicsModel'

// The shared set-up clears local storage before each test; Node has none.
vi.stubGlobal('localStorage', { clear() {} })

// The worker's global scope as the entry sees it: it sets `onmessage` and answers by `postMessage`.
const posted: { message: PhysicsStepAnswer; transfer: Transferable[] }[] = []
const scope = {
  onmessage: null as ((event: { data: unknown }) => void) | null,
  postMessage(message: PhysicsStepAnswer, transfer: Transferable[]) {
    posted.push({ message, transfer })
  },
}

beforeAll(async () => {
  vi.stubGlobal('self', scope)
  await import('../../../src/canvas/layout/physicsWorker')
})

const send = (data: unknown) => scope.onmessage!({ data })
const initOf = (slots: number) => ({
  type: 'init',
  init: {
    xy: Float64Array.from({ length: 2 * slots }, (_, i) => i * 37),
    radius: new Float64Array(slots).fill(10),
    anchor: new Uint8Array(slots),
    links: Int32Array.from(slots > 1 ? [0, 1] : []),
  },
})
const step = { type: 'step', input: { pinned: null } }

describe('the physics worker', () => {
  it('answers nothing before a model, nothing to a start, and each step once with its buffer transferred', () => {
    send(step)
    send(initOf(3))
    expect(posted).toEqual([])

    send(step)
    send({ type: 'step', input: { pinned: { index: 2, x: 5, y: 6 } } })
    expect(posted).toHaveLength(2)
    for (const { message, transfer } of posted) {
      expect(message.xy).toBeInstanceOf(Float64Array)
      expect(message.xy).toHaveLength(6)
      expect(typeof message.resting).toBe('boolean')
      expect(transfer).toEqual([message.xy.buffer])
    }
    expect([posted[1]!.message.xy[4], posted[1]!.message.xy[5]]).toEqual([5, 6])
  })

  it('replaces its model on a new start and ignores messages it does not know', () => {
    posted.length = 0
    send(initOf(5))
    // Plain arrays are not the start fields: the model of five slots stays.
    send({ type: 'init', init: { xy: [0, 0], radius: [1], anchor: [0], links: [] } })
    for (const junk of [null, 'step', { type: 'reset' }, { init: initOf(1).init }]) send(junk)
    send(step)
    expect(posted.map((p) => p.message.xy.length)).toEqual([10])
  })
})
