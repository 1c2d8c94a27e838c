// The one queue of language-model requests. A local model serves one request at a time and a
// hosted one limits the rate, so the whole interface sends one request at a time: by priority,
// retried with a growing wait when the failure looks passing, and cancellable.

import { reactive, ref, type Ref } from 'vue'
import { errorText } from '../bridge/invoke'
import { createLogger } from '../bridge/logger'
import { randomUuid } from '../bridge/uuid'
import type { ChatMessage, ChatResult, LLMProvider, ToolDefinition } from './llm/contract'
import { providerRegistry, type ProviderRegistry } from './llm/providerRegistry'

const log = createLogger('LLM Queue')

export const CANCELLED_TEXT = 'Cancelled'

/** Texts of a failure that may pass by itself: dropped connections, time limits, busy services. */
export const RETRYABLE_ERRORS: readonly string[] = [
  'ECONNRESET',
  'ETIMEDOUT',
  'ENOTFOUND',
  'rate_limit',
  'timeout',
  'overloaded',
  '503',
  '504',
  '502',
  '429',
  'unexpected EOF',
  'error reading a body',
]

export interface RetryOptions {
  /** Retries after the first attempt. */
  maxRetries: number
  initialDelayMs: number
  /** The cap before the jitter is added. */
  maxDelayMs: number
  backoffMultiplier: number
  /** When empty, every failure is retried. */
  retryableErrors: readonly string[]
  /** Called before each wait with the retry number from 1, the failure and the wait. */
  onRetry?: (retry: number, error: unknown, delayMs: number) => void
  /** Cuts a wait short; the retrying then fails with "Cancelled". */
  signal?: AbortSignal
  /** Uniform in [0, 1); replaced in tests so that the waits are known. */
  random?: () => number
}

export const DEFAULT_RETRY_OPTIONS: RetryOptions = {
  maxRetries: 3,
  initialDelayMs: 5000,
  maxDelayMs: 45000,
  backoffMultiplier: 3,
  retryableErrors: RETRYABLE_ERRORS,
}

function cancelledError(): Error {
  return new Error(CANCELLED_TEXT)
}

export function isRetryableError(error: unknown, retryableErrors: readonly string[]): boolean {
  const message = errorText(error).toLowerCase()
  return retryableErrors.some((text) => message.includes(text.toLowerCase()))
}

/**
 * The wait before retry `retryIndex` (from 0), in whole milliseconds. The jitter comes after the
 * cap, so that callers retrying together do not meet again even at the cap.
 */
export function backoffDelay(
  retryIndex: number,
  initialDelayMs: number,
  maxDelayMs: number,
  multiplier: number,
  random: () => number = Math.random,
): number {
  const capped = Math.min(initialDelayMs * multiplier ** retryIndex, maxDelayMs)
  return Math.floor(capped + capped * random() * 0.25)
}

/** Waits `ms`; fails with "Cancelled" at once when `signal` fires, or has already fired. */
export function cancellableSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(cancelledError())
      return
    }
    const onAbort = () => {
      clearTimeout(timer)
      reject(cancelledError())
    }
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort)
      resolve()
    }, ms)
    signal?.addEventListener('abort', onAbort, { once: true })
  })
}

/** Runs `operation`, retrying as `options` say; fails with the last failure. */
export async function withRetry<T>(operation: () => Promise<T>, options: Partial<RetryOptions> = {}): Promise<T> {
  const o: RetryOptions = { ...DEFAULT_RETRY_OPTIONS }
  for (const [key, value] of Object.entries(options)) {
    if (value !== undefined) Reflect.set(o, key, value)
  }
  let last: unknown
  for (let i = 0; i <= o.maxRetries; i++) {
    try {
      return await operation()
    } catch (e) {
      last = e
      if (i >= o.maxRetries) break
      if (o.retryableErrors.length > 0 && !isRetryableError(e, o.retryableErrors)) break
      const delay = backoffDelay(i, o.initialDelayMs, o.maxDelayMs, o.backoffMultiplier, o.random)
      o.onRetry?.(i + 1, e, delay)
      await cancellableSleep(delay, o.signal)
    }
  }
  throw last
}

export interface RequestOptions {
  onRetry?: (retry: number, error: unknown, delayMs: number) => void
}

interface LlmRequestBase {
  id: string
  priority: number
  onRetry?: RequestOptions['onRetry']
  createdAt: number
  reject: (error: Error) => void
}

interface GenerateRequestEntry extends LlmRequestBase {
  type: 'generate'
  prompt: string
  system?: string
  onProgress?: (textSoFar: string) => void
  resolve: (content: string) => void
}

interface ChatRequestEntry extends LlmRequestBase {
  type: 'chat'
  messages: ChatMessage[]
  tools?: ToolDefinition[]
  resolve: (result: ChatResult) => void
}

type LlmRequest = GenerateRequestEntry | ChatRequestEntry

export interface QueueStats {
  pending: number
  processing: boolean
  totalProcessed: number
  totalFailed: number
}

export interface LlmQueueOptions {
  registry?: ProviderRegistry
  random?: () => number
}

const chatPriority = 10

// Only the four fields a provider reads, and only those with a value: a body never carries a
// stray field of a transcript entry.
function reduceMessage(message: ChatMessage): ChatMessage {
  const out: ChatMessage = { role: message.role, content: message.content }
  if (message.tool_calls !== undefined) out.tool_calls = message.tool_calls
  if (message.tool_call_id !== undefined) out.tool_call_id = message.tool_call_id
  return out
}

export class LlmRequestQueue {
  readonly #registry: ProviderRegistry
  readonly #random: (() => number) | undefined
  #waiting: LlmRequest[] = []
  /** Set by a cancel; belongs to the request in flight and is cleared when the next one starts. */
  #cancelled = false
  #abort: AbortController | null = null
  readonly processing: Ref<boolean> = ref(false)
  readonly currentRequest: Ref<string | null> = ref(null)
  readonly stats = reactive({ totalProcessed: 0, totalFailed: 0 })

  constructor(options: LlmQueueOptions = {}) {
    this.#registry = options.registry ?? providerRegistry
    this.#random = options.random
  }

  /** One prompt; resolves to the reply text. */
  generate(
    prompt: string,
    system?: string,
    priority = 0,
    onProgress?: (textSoFar: string) => void,
    options: RequestOptions = {},
  ): Promise<string> {
    return new Promise((resolve, reject) => {
      this.#enqueue({
        type: 'generate',
        id: randomUuid(),
        prompt,
        ...(system !== undefined ? { system } : {}),
        ...(onProgress ? { onProgress } : {}),
        priority,
        ...(options.onRetry ? { onRetry: options.onRetry } : {}),
        createdAt: Date.now(),
        resolve,
        reject,
      })
    })
  }

  /** A conversation, always ahead of waiting generations; resolves to the provider's whole result. */
  chat(messages: readonly ChatMessage[], tools?: readonly ToolDefinition[], options: RequestOptions = {}): Promise<ChatResult> {
    return new Promise((resolve, reject) => {
      this.#enqueue({
        type: 'chat',
        id: randomUuid(),
        messages: messages.map(reduceMessage),
        ...(tools ? { tools: [...tools] } : {}),
        priority: chatPriority,
        ...(options.onRetry ? { onRetry: options.onRetry } : {}),
        createdAt: Date.now(),
        resolve,
        reject,
      })
    })
  }

  /** Drops the reply of the request in flight and cuts its retry wait short; the others stay. */
  cancelCurrent(): void {
    this.#cancelled = true
    this.#abort?.abort()
  }

  /** `cancelCurrent`, and every waiting request rejected with "Cancelled". */
  cancel(): void {
    this.cancelCurrent()
    const dropped = this.#waiting
    this.#waiting = []
    for (const request of dropped) request.reject(cancelledError())
  }

  getStats(): QueueStats {
    return {
      pending: this.#waiting.length,
      processing: this.processing.value,
      totalProcessed: this.stats.totalProcessed,
      totalFailed: this.stats.totalFailed,
    }
  }

  // Before the first strictly lower priority, so equal priorities keep their arrival order.
  #enqueue(request: LlmRequest): void {
    const at = this.#waiting.findIndex((waiting) => waiting.priority < request.priority)
    if (at === -1) this.#waiting.push(request)
    else this.#waiting.splice(at, 0, request)
    this.#processNext()
  }

  #processNext(): void {
    if (this.processing.value) return
    const request = this.#waiting.shift()
    if (!request) return
    this.processing.value = true
    this.#cancelled = false
    const abort = new AbortController()
    this.#abort = abort
    this.currentRequest.value = request.id
    // The provider active when the request starts, not when it was queued.
    void this.#run(request, this.#registry.getActiveProvider(), abort.signal)
  }

  async #run(request: LlmRequest, provider: LLMProvider | undefined, signal: AbortSignal): Promise<void> {
    try {
      const result = await withRetry(() => this.#attempt(request, provider), {
        signal,
        random: this.#random,
        onRetry: (retry, error, delayMs) => {
          log.warn(`Retry ${retry} after ${delayMs}ms: ${errorText(error)}`)
          request.onRetry?.(retry, error, delayMs)
        },
      })
      if (this.#cancelled) {
        request.reject(cancelledError())
      } else {
        this.stats.totalProcessed++
        if (request.type === 'generate') request.resolve((result as { content: string }).content)
        else request.resolve(result as ChatResult)
      }
    } catch (e) {
      this.stats.totalFailed++
      request.reject(e instanceof Error ? e : new Error(errorText(e)))
    } finally {
      this.processing.value = false
      this.currentRequest.value = null
      this.#abort = null
      this.#processNext()
    }
  }

  async #attempt(request: LlmRequest, provider: LLMProvider | undefined): Promise<unknown> {
    if (this.#cancelled) throw cancelledError()
    if (!provider) throw new Error('No language-model provider is active')
    if (request.type === 'generate') {
      return provider.generate({
        prompt: request.prompt,
        ...(request.system !== undefined ? { system: request.system } : {}),
        ...(request.onProgress ? { onProgress: request.onProgress } : {}),
      })
    }
    return provider.chat({ messages: request.messages, ...(request.tools ? { tools: request.tools } : {}) })
  }
}

export const llmQueue = new LlmRequestQueue()

/** The name the canvas and the settings tab use for the same single queue. */
export const LlmQueue = llmQueue
export type LlmQueue = LlmRequestQueue
