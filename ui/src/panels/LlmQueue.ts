// NOT BUILT YET: the assistant work replaces this with its shared request queue (limits, retries);
// until then requests simply run one after another.

export class LlmRequestQueue {
  #tail: Promise<unknown> = Promise.resolve()

  /** Runs `task` once every request queued before it has settled. */
  run<T>(task: () => Promise<T>): Promise<T> {
    const next = this.#tail.then(task, task)
    this.#tail = next.catch(() => undefined)
    return next
  }
}

export const LlmQueue = new LlmRequestQueue()
