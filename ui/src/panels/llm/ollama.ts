// A local Ollama server, reached with the page's own fetch: the page's security policy admits its
// default origin, so no native relay is needed. Generate streams NDJSON only when the caller wants
// progress; chat never streams.

import { errorText } from '../../bridge/invoke'
import {
  PROVIDER_DEFAULTS,
  isGiven,
  type ChatMessage,
  type ChatRequest,
  type ChatResult,
  type GenerateRequest,
  type GenerateResult,
  type LLMProvider,
  type ModelInfo,
  type ProviderConfig,
  type ProviderConfigView,
} from './contract'
import { probeAvailability } from './relayFetch'
import { normalizeToolCalls, parseTextToolCalls } from './textToolCalls'

const defaults = PROVIDER_DEFAULTS.ollama

export const OLLAMA_TIMED_OUT_TEXT = 'Request timed out'
export const OLLAMA_CONNECT_TEXT = 'Cannot connect to Ollama. Start it with: ollama serve'
const probeTimeoutMs = 10000
const listTimeoutMs = 5000

type JsonObject = Record<string, unknown>

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// The service reads call arguments as objects and refuses text, so a conversation that holds an
// earlier call could not be sent back otherwise.
function argumentsObject(text: string): JsonObject {
  try {
    const parsed: unknown = JSON.parse(text)
    return isObject(parsed) ? parsed : {}
  } catch {
    return {}
  }
}

function wireMessage(message: ChatMessage): unknown {
  if (message.role !== 'assistant' || !message.tool_calls) return message
  return {
    ...message,
    tool_calls: message.tool_calls.map((call) => ({
      ...call,
      function: { ...call.function, arguments: argumentsObject(call.function.arguments) },
    })),
  }
}

function ollamaErrorText(value: unknown): string {
  return `Ollama error: ${typeof value === 'string' ? value : JSON.stringify(value)}`
}

// Reads the NDJSON body, decoding across chunk borders so a character split between two reads is
// joined. Every line with a non-empty `response` extends the answer.
async function readAnswerStream(body: ReadableStream<Uint8Array>, onProgress: (text: string) => void): Promise<string> {
  const reader = body.getReader()
  const decoder = new TextDecoder('utf-8')
  let pending = ''
  let answer = ''
  const take = (line: string) => {
    const trimmed = line.trim()
    if (trimmed === '') return
    const piece: unknown = JSON.parse(trimmed)
    if (!isObject(piece)) return
    // A server that fails mid-stream says so in a line of its own; partial text is no answer.
    if ('error' in piece) throw new Error(ollamaErrorText(piece.error))
    if (typeof piece.response === 'string' && piece.response !== '') {
      answer += piece.response
      onProgress(answer)
    }
  }
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    pending += decoder.decode(value, { stream: true })
    let start = 0
    for (let end = pending.indexOf('\n'); end !== -1; end = pending.indexOf('\n', start)) {
      take(pending.slice(start, end))
      start = end + 1
    }
    pending = pending.slice(start)
  }
  take(pending + decoder.decode())
  return answer
}

export class OllamaProvider implements LLMProvider {
  readonly id = 'ollama'
  readonly name = defaults.name
  readonly requiresApiKey = false
  baseUrl = defaults.baseUrl
  model = defaults.model
  contextLength = defaults.contextLength ?? 4096
  timeout = defaults.timeout
  lastAvailabilityError: string | null = null

  configure(config: ProviderConfig): void {
    if (isGiven(config.baseUrl)) this.baseUrl = config.baseUrl
    if (isGiven(config.model)) this.model = config.model
    if (isGiven(config.contextLength)) this.contextLength = config.contextLength
    if (isGiven(config.timeout)) this.timeout = config.timeout
  }

  getConfig(): ProviderConfigView {
    return { baseUrl: this.baseUrl, model: this.model, contextLength: this.contextLength, timeout: this.timeout }
  }

  async isAvailable(): Promise<boolean> {
    const result = await probeAvailability(() =>
      fetch(`${this.baseUrl}/api/chat`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          model: this.model,
          messages: [{ role: 'user', content: 'hi' }],
          stream: false,
          options: { num_predict: 1 },
        }),
        signal: AbortSignal.timeout(probeTimeoutMs),
      }),
    )
    this.lastAvailabilityError = result.reason
    return result.available
  }

  async listModels(): Promise<ModelInfo[]> {
    try {
      const response = await fetch(`${this.baseUrl}/api/tags`, { signal: AbortSignal.timeout(listTimeoutMs) })
      if (!response.ok) return []
      const data: unknown = await response.json()
      const models = isObject(data) && Array.isArray(data.models) ? data.models : []
      return models
        .map((entry: unknown) => (isObject(entry) && typeof entry.name === 'string' ? entry.name : ''))
        .filter((name) => name !== '')
        .map((name) => ({ id: name, name }))
    } catch {
      return []
    }
  }

  async generate(request: GenerateRequest): Promise<GenerateResult> {
    const { onProgress } = request
    const body = {
      model: this.model,
      prompt: request.prompt,
      ...(request.system !== undefined ? { system: request.system } : {}),
      stream: onProgress !== undefined,
      options: { num_ctx: this.contextLength },
    }
    const content = await this.exchange('/api/generate', body, async (response) => {
      if (onProgress) return response.body ? readAnswerStream(response.body, onProgress) : ''
      const data: unknown = await response.json()
      return isObject(data) && typeof data.response === 'string' ? data.response : ''
    })
    return { content }
  }

  async chat(request: ChatRequest): Promise<ChatResult> {
    const body = {
      model: this.model,
      messages: request.messages.map(wireMessage),
      ...(request.tools !== undefined ? { tools: request.tools } : {}),
      stream: false,
      options: { num_ctx: this.contextLength },
    }
    const data = await this.exchange('/api/chat', body, (response) => response.json() as Promise<unknown>)
    const answer = isObject(data) && isObject(data.message) ? data.message : {}
    const message: ChatMessage = {
      role: typeof answer.role === 'string' && answer.role !== '' ? (answer.role as ChatMessage['role']) : 'assistant',
      content: typeof answer.content === 'string' ? answer.content : '',
    }
    if (Array.isArray(answer.tool_calls)) {
      message.tool_calls = normalizeToolCalls(answer.tool_calls)
    } else if (message.content !== '') {
      const written = parseTextToolCalls(message.content)
      if (written.length > 0) {
        message.tool_calls = written
        message.content = ''
      }
    }
    return { message }
  }

  // One POST under one deadline that covers the head and the whole body: a server that sends its
  // head and then stalls would otherwise hold the request queue for ever.
  private async exchange<T>(path: string, body: unknown, read: (response: Response) => Promise<T>): Promise<T> {
    const controller = new AbortController()
    let timedOut = false
    let timer: ReturnType<typeof setTimeout> | undefined
    const deadline = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        timedOut = true
        controller.abort()
        reject(new Error(OLLAMA_TIMED_OUT_TEXT))
      }, this.timeout)
    })
    deadline.catch(() => undefined)
    try {
      let response: Response
      try {
        response = await Promise.race([
          fetch(`${this.baseUrl}${path}`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(body),
            signal: controller.signal,
          }),
          deadline,
        ])
      } catch {
        // Before the head every cause (no server, refused address, the page's policy) looks alike.
        throw new Error(timedOut ? OLLAMA_TIMED_OUT_TEXT : OLLAMA_CONNECT_TEXT)
      }
      if (!response.ok) {
        response.body?.cancel().catch(() => undefined)
        throw new Error(`Ollama error: ${response.status}`)
      }
      return await Promise.race([read(response), deadline])
    } catch (e) {
      if (timedOut) throw new Error(OLLAMA_TIMED_OUT_TEXT)
      throw e instanceof Error ? e : new Error(errorText(e))
    } finally {
      clearTimeout(timer)
      // Frees the connection of a body left unread (an error line, a failed parse).
      controller.abort()
    }
  }
}
