import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  LlmRequestQueue,
  RETRYABLE_ERRORS,
  backoffDelay,
  cancellableSleep,
  isRetryableError,
  withRetry,
} from '../../../src/panels/LlmQueue'
import type { ChatRequest, GenerateRequest, LLMProvider } from '../../../src/panels/llm/contract'
import { ProviderRegistry } from '../../../src/panels/llm/providerRegistry'

interface Deferred<T> {
  promise: Promise<T>
  resolve: (value: T) => void
  reject: (error: unknown) => void
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

type Answer = () => Promise<string>

// A provider whose every call is recorded and answered by the next scripted answer, or "ok".
function stubProvider(id: string) {
  const calls: { kind: 'generate' | 'chat'; request: GenerateRequest | ChatRequest }[] = []
  const answers: Answer[] = []
  const next = () => (answers.shift() ?? (async () => 'ok'))()
  const provider: LLMProvider = {
    id,
    name: id,
    requiresApiKey: false,
    baseUrl: '',
    model: '',
    timeout: 1000,
    lastAvailabilityError: null,
    configure: () => {},
    getConfig: () => ({ baseUrl: '', model: '', timeout: 1000 }),
    isAvailable: async () => true,
    listModels: async () => [],
    generate: async (request) => {
      calls.push({ kind: 'generate', request })
      return { content: await next() }
    },
    chat: async (request) => {
      calls.push({ kind: 'chat', request })
      return { message: { role: 'assistant', content: await next() } }
    },
  }
  return { provider, calls, answers }
}

function setup(random = () => 0) {
  const registry = new ProviderRegistry()
  const main = stubProvider('main')
  const other = stubProvider('other')
  registry.register(main.provider)
  registry.register(other.provider)
  registry.setActiveProvider('main')
  const queue = new LlmRequestQueue({ registry, random })
  return { registry, queue, main, other }
}

// The settled state of a promise, read without waiting for it.
function track<T>(promise: Promise<T>) {
  const state: { value?: T; error?: Error; settled: boolean } = { settled: false }
  promise.then(
    (value) => Object.assign(state, { value, settled: true }),
    (error: Error) => Object.assign(state, { error, settled: true }),
  )
  return state
}

const flush = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('backoffDelay', () => {
  it.each([
    [0, 0, 5000],
    [1, 0, 15000],
    [2, 0, 45000],
    [3, 0, 45000], // capped
    [0, 0.999999, 6249],
    [1, 0.999999, 18749],
    [2, 0.999999, 56249], // the jitter comes after the cap
    [0, 0.5, 5625],
  ])('retry index %i at random %f waits %i ms', (index, random, expected) => {
    expect(backoffDelay(index, 5000, 45000, 3, () => random)).toBe(expected)
  })
})

describe('isRetryableError', () => {
  it.each<[unknown, boolean]>([
    [new Error('HTTP 429: slow down'), true],
    [new Error('Anthropic: OVERLOADED'), true],
    [new Error('Request Timeout'), true],
    ['read ECONNRESET', true],
    [new Error('error reading a body from connection'), true],
    [new Error('Invalid API key provided'), false],
    [new Error('timed out after 60s'), false],
  ])('%s: %s', (error, expected) => {
    expect(isRetryableError(error, RETRYABLE_ERRORS)).toBe(expected)
  })
})

describe('cancellableSleep and withRetry', () => {
  it('a signal that has already fired fails the wait at once', async () => {
    const abort = new AbortController()
    abort.abort()
    await expect(cancellableSleep(1000, abort.signal)).rejects.toThrow(/^Cancelled$/)
  })

  it('retries everything when no retryable texts are set, and not past maxRetries', async () => {
    let attempts = 0
    const run = track(
      withRetry(
        async () => {
          attempts++
          throw new Error(`plain failure ${attempts}`)
        },
        { retryableErrors: [], maxRetries: 1, initialDelayMs: 10, random: () => 0 },
      ),
    )
    await vi.advanceTimersByTimeAsync(10)
    expect(attempts).toBe(2)
    expect(run.error?.message).toBe('plain failure 2')
  })
})

describe('LlmRequestQueue', () => {
  it('retries a passing failure after 5000, 15000 and 45000 ms, then fails with the fourth error', async () => {
    const { queue, main } = setup()
    let attempt = 0
    for (let i = 0; i < 4; i++) {
      main.answers.push(async () => {
        throw new Error(`Ollama error: 503 (attempt ${++attempt})`)
      })
    }
    const onRetry = vi.fn()
    const result = track(queue.generate('p', undefined, 0, undefined, { onRetry }))
    await flush()
    expect(main.calls).toHaveLength(1)
    for (const [wait, attemptsAfter] of [
      [5000, 2],
      [15000, 3],
      [45000, 4],
    ] as const) {
      await vi.advanceTimersByTimeAsync(wait - 1)
      expect(main.calls).toHaveLength(attemptsAfter - 1)
      await vi.advanceTimersByTimeAsync(1)
      expect(main.calls).toHaveLength(attemptsAfter)
    }
    await flush()
    expect(result.error?.message).toBe('Ollama error: 503 (attempt 4)')
    expect(onRetry.mock.calls.map(([retry, error, delay]) => [retry, (error as Error).message, delay])).toEqual([
      [1, 'Ollama error: 503 (attempt 1)', 5000],
      [2, 'Ollama error: 503 (attempt 2)', 15000],
      [3, 'Ollama error: 503 (attempt 3)', 45000],
    ])
    expect(vi.mocked(console.warn).mock.calls.map((c) => c[0])).toEqual([
      '[LLM Queue] Retry 1 after 5000ms: Ollama error: 503 (attempt 1)',
      '[LLM Queue] Retry 2 after 15000ms: Ollama error: 503 (attempt 2)',
      '[LLM Queue] Retry 3 after 45000ms: Ollama error: 503 (attempt 3)',
    ])
    expect(queue.getStats()).toEqual({ pending: 0, processing: false, totalProcessed: 0, totalFailed: 1 })
  })

  it('hands a failure without a retryable text back after one attempt; a thrown text becomes an error', async () => {
    const { queue, main } = setup()
    main.answers.push(() => Promise.reject('Invalid API key'))
    const result = track(queue.generate('p'))
    await flush()
    expect(main.calls).toHaveLength(1)
    expect(result.error).toBeInstanceOf(Error)
    expect(result.error?.message).toBe('Invalid API key')
  })

  it('starts waiting requests by priority: chat and the connection test before the generations, D T A B C', async () => {
    const { queue, main } = setup()
    const running = deferred<string>()
    main.answers.push(() => running.promise)
    const order: string[] = []
    void queue.generate('R')
    await flush()
    const wait = [
      queue.generate('A'),
      queue.generate('B', undefined, 0),
      queue.generate('C'),
      queue.chat([{ role: 'user', content: 'D' }]),
      queue.generate('T', undefined, 10),
    ]
    expect(queue.getStats().pending).toBe(5)
    running.resolve('done')
    await Promise.all(wait)
    for (const call of main.calls.slice(1)) {
      order.push('prompt' in call.request ? call.request.prompt : call.request.messages[0]!.content)
    }
    expect(order).toEqual(['D', 'T', 'A', 'B', 'C'])
  })

  it('cancel rejects every waiting request at once and the one in flight when its call returns', async () => {
    const { queue, main } = setup()
    const running = deferred<string>()
    main.answers.push(() => running.promise)
    const inFlight = track(queue.generate('R'))
    await flush()
    const waiting = [track(queue.generate('A')), track(queue.chat([])), track(queue.generate('C', undefined, 5))]
    queue.cancel()
    await flush()
    expect(waiting.map((w) => w.error?.message)).toEqual(['Cancelled', 'Cancelled', 'Cancelled'])
    expect(inFlight.settled).toBe(false)
    expect(queue.getStats()).toMatchObject({ pending: 0, processing: true })
    running.resolve('late answer')
    await flush()
    expect(inFlight.error?.message).toBe('Cancelled')
    expect(main.calls).toHaveLength(1)
    // A success dropped by a cancel counts in neither figure.
    expect(queue.getStats()).toEqual({ pending: 0, processing: false, totalProcessed: 0, totalFailed: 0 })
  })

  it('cancelCurrent during a backoff wait ends that request at once and starts the next', async () => {
    const { queue, main } = setup()
    main.answers.push(() => Promise.reject(new Error('HTTP 429')))
    const first = track(queue.generate('first'))
    const second = track(queue.generate('second'))
    await flush()
    await vi.advanceTimersByTimeAsync(1000)
    queue.cancelCurrent()
    await flush()
    expect(first.error?.message).toBe('Cancelled')
    expect(second.value).toBe('ok')
    expect(main.calls.map((c) => (c.request as GenerateRequest).prompt)).toEqual(['first', 'second'])
    expect(queue.getStats()).toMatchObject({ totalProcessed: 1, totalFailed: 1 })
  })

  it('a cancel of the request in flight or of an idle queue leaves later requests alone', async () => {
    const { queue, main } = setup()
    queue.cancelCurrent()
    expect(await queue.generate('after idle cancel')).toBe('ok')
    const running = deferred<string>()
    main.answers.push(() => running.promise)
    const dropped = track(queue.generate('dropped'))
    const next = queue.generate('next')
    await flush()
    queue.cancelCurrent()
    running.resolve('reply')
    expect(await next).toBe('ok')
    expect(dropped.error?.message).toBe('Cancelled')
  })

  it('sends a waiting request to the provider active when it starts', async () => {
    const { queue, main, other, registry } = setup()
    const running = deferred<string>()
    main.answers.push(() => running.promise)
    void queue.generate('first')
    const later = queue.generate('later')
    await flush()
    registry.setActiveProvider('other')
    running.resolve('x')
    await later
    expect(main.calls).toHaveLength(1)
    expect(other.calls.map((c) => (c.request as GenerateRequest).prompt)).toEqual(['later'])
  })

  it('passes on what the provider reads: prompt, system and progress; messages cut to their four fields', async () => {
    const { queue, main } = setup()
    const onProgress = vi.fn()
    expect(await queue.generate('p', 'sys', 0, onProgress)).toBe('ok')
    expect(await queue.generate('bare')).toBe('ok')
    const tools = [{ type: 'function' as const, function: { name: 't', description: 'd', parameters: {} } }]
    const transcriptEntry = {
      role: 'assistant' as const,
      content: '',
      tool_calls: [{ id: 'c1', type: 'function' as const, function: { name: 't', arguments: '{}' } }],
      shownAt: 123,
    }
    const result = await queue.chat([transcriptEntry, { role: 'tool', content: 'r', tool_call_id: 'c1' }], tools)
    expect(result).toEqual({ message: { role: 'assistant', content: 'ok' } })
    expect(main.calls.map((c) => c.request)).toEqual([
      { prompt: 'p', system: 'sys', onProgress },
      { prompt: 'bare' },
      {
        messages: [
          { role: 'assistant', content: '', tool_calls: transcriptEntry.tool_calls },
          { role: 'tool', content: 'r', tool_call_id: 'c1' },
        ],
        tools,
      },
    ])
    expect(Object.keys((main.calls[1]!.request as GenerateRequest))).toEqual(['prompt'])
  })
})
