// The live physics worker: one model at a time. "init" replaces the model and is not answered;
// each "step" is answered once, in order, with the centres' buffer transferred, not copied. A step
// before any model gets no answer.

import { createPhysicsModel, type PhysicsInit, type PhysicsModel, type PhysicsStepAnswer, type PhysicsStepInput } from './physicsModel'

export type PhysicsMessage = { type: 'init'; init: PhysicsInit } | { type: 'step'; input: PhysicsStepInput }

/** What the handler needs of the worker's global scope. */
export interface PhysicsWorkerScope {
  onmessage: ((event: MessageEvent) => void) | null
  postMessage(message: PhysicsStepAnswer, transfer: Transferable[]): void
}

function isInit(value: unknown): value is PhysicsInit {
  if (typeof value !== 'object' || value === null) return false
  const init = value as Record<string, unknown>
  return (
    init.xy instanceof Float64Array &&
    init.radius instanceof Float64Array &&
    init.anchor instanceof Uint8Array &&
    init.links instanceof Int32Array
  )
}

/** Handles one message's data; answers go to `post`. */
export function createPhysicsMessageHandler(post: (answer: PhysicsStepAnswer) => void): (data: unknown) => void {
  let model: PhysicsModel | null = null
  return (data) => {
    if (typeof data !== 'object' || data === null) return
    const message = data as { type?: unknown; init?: unknown; input?: unknown }
    if (message.type === 'init') {
      if (isInit(message.init)) model = createPhysicsModel(message.init)
    } else if (message.type === 'step' && model) {
      post(model.step((message.input ?? null) as PhysicsStepInput | null))
    }
  }
}

export function installPhysicsWorker(scope: PhysicsWorkerScope): void {
  const handle = createPhysicsMessageHandler((answer) => scope.postMessage(answer, [answer.xy.buffer]))
  scope.onmessage = (event) => handle(event.data)
}

installPhysicsWorker(self as unknown as PhysicsWorkerScope)
