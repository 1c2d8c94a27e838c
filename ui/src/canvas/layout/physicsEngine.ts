// The page's side of the live physics worker. Each engine starts a worker of its own from the
// worker's own file of the bundle: the page's content policy refuses blob: and data: scripts.

import type { PhysicsInit, PhysicsStepAnswer, PhysicsStepInput } from './physicsModel'

export interface PhysicsEngine {
  /** Posts one step; resolves with its answer. The worker answers steps in the order sent. */
  step(input: PhysicsStepInput): Promise<PhysicsStepAnswer>
  /** Terminates the worker; steps still waiting are never answered. */
  dispose(): void
}

/** What an engine needs of a worker. */
export type PhysicsWorkerLike = Pick<Worker, 'postMessage' | 'terminate' | 'addEventListener'>

export function createPhysicsWorker(): Worker {
  return new Worker(new URL('./physicsWorker.ts', import.meta.url), { type: 'module' })
}

/** Starts a worker, posts the start fields (copied) and returns at once. */
export function createPhysicsEngine(
  init: PhysicsInit,
  createWorker: () => PhysicsWorkerLike = createPhysicsWorker,
): PhysicsEngine {
  const worker = createWorker()
  let waiting: ((answer: PhysicsStepAnswer) => void)[] = []
  worker.addEventListener('message', (event) => waiting.shift()?.((event as MessageEvent<PhysicsStepAnswer>).data))
  worker.addEventListener('error', (event) => {
    console.error('[Physics] The physics worker failed:', (event as ErrorEvent).message ?? event)
  })
  worker.postMessage({ type: 'init', init })
  return {
    step(input) {
      return new Promise((resolve) => {
        waiting.push(resolve)
        worker.postMessage({ type: 'step', input })
      })
    },
    dispose() {
      waiting = []
      worker.terminate()
    },
  }
}
