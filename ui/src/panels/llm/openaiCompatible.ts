// Any server that speaks the chat-completions protocol: a local model server or a hosted gateway.
// Answers always stream as server-sent events through the native relay; the probe and the model
// list are plain relayed requests. The key is optional and the user must choose the model.

import {
  MASKED_API_KEY,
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
import { probeAvailability, relayFetch } from './relayFetch'
import { relayStream } from './relayStream'
import { createSseAccumulator, describeHttpStatus, extractErrorMessage, type SseAccumulator } from './sse'
import { normalizeStreamedToolCalls, parseTextToolCalls, stripChannelTokens } from './textToolCalls'

const defaults = PROVIDER_DEFAULTS['openai-compatible']

export const NO_MODEL_SELECTED_TEXT = 'No model selected'
export const INCOMPLETE_RESPONSE_TEXT = 'The response ended before it was complete'
const probeTimeoutMs = 5000
const listTimeoutMs = 10000

type JsonObject = Record<string, unknown>
const isObject = (value: unknown): value is JsonObject => typeof value === 'object' && value !== null

export class OpenAICompatibleProvider implements LLMProvider {
  readonly id = 'openai-compatible'
  readonly name = defaults.name
  readonly requiresApiKey = defaults.requiresApiKey
  baseUrl = defaults.baseUrl
  model = defaults.model
  timeout = defaults.timeout
  /** Never sent; reported for the assistant's context budget. */
  contextLength = defaults.contextLength!
  lastAvailabilityError: string | null = null
  // Private, so that no copy of the provider (a log line, a serialised object) carries the key.
  #apiKey = ''

  /** The key field is taken whenever present: clearing it in the settings removes the key. */
  configure(config: ProviderConfig): void {
    if (config.apiKey !== undefined) this.#apiKey = config.apiKey
    if (isGiven(config.baseUrl)) this.baseUrl = config.baseUrl
    if (isGiven(config.model)) this.model = config.model
    if (isGiven(config.timeout)) this.timeout = config.timeout
    if (isGiven(config.contextLength)) this.contextLength = config.contextLength
  }

  getConfig(): ProviderConfigView {
    const hasApiKey = this.#apiKey !== ''
    return {
      apiKey: hasApiKey ? MASKED_API_KEY : '',
      baseUrl: this.baseUrl,
      model: this.model,
      timeout: this.timeout,
      contextLength: this.contextLength,
      hasApiKey,
    }
  }

  /** Sent on every request, the model list included: gateways refuse that too without them. */
  getHeaders(): Record<string, string> {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' }
    if (this.#apiKey !== '') headers.Authorization = `Bearer ${this.#apiKey}`
    return headers
  }

  async isAvailable(): Promise<boolean> {
    const body = {
      ...(this.model !== '' ? { model: this.model } : {}),
      messages: [{ role: 'user', content: 'ping' }],
      max_tokens: 1,
    }
    const result = await probeAvailability(() =>
      relayFetch(this.#url('/chat/completions'), {
        method: 'POST',
        headers: this.getHeaders(),
        body: JSON.stringify(body),
        connectTimeout: probeTimeoutMs,
      }),
    )
    this.lastAvailabilityError = result.reason
    return result.available
  }

  async listModels(): Promise<ModelInfo[]> {
    try {
      const response = await relayFetch(this.#url('/models'), {
        method: 'GET',
        headers: this.getHeaders(),
        connectTimeout: listTimeoutMs,
      })
      if (!response.ok) return []
      const answer = await response.json()
      const entries = isObject(answer) && Array.isArray(answer.data) ? answer.data : []
      const models: ModelInfo[] = []
      for (const entry of entries) {
        if (!isObject(entry) || typeof entry.id !== 'string' || entry.id === '') continue
        const name = typeof entry.name === 'string' && entry.name !== '' ? entry.name : entry.id
        models.push({ id: entry.id, name })
      }
      return models.sort((a, b) => a.name.localeCompare(b.name))
    } catch {
      return []
    }
  }

  async generate(request: GenerateRequest): Promise<GenerateResult> {
    if (this.model === '') throw new Error(NO_MODEL_SELECTED_TEXT)
    const messages: ChatMessage[] = []
    if (request.system) messages.push({ role: 'system', content: request.system })
    messages.push({ role: 'user', content: request.prompt })
    const body = {
      model: this.model,
      messages,
      ...(request.maxTokens !== undefined ? { max_tokens: request.maxTokens } : {}),
      stream: true,
    }
    const stream = await this.#stream(body, request.onProgress)
    if (!stream.done()) throw new Error(INCOMPLETE_RESPONSE_TEXT)
    return { content: stream.text() }
  }

  async chat(request: ChatRequest): Promise<ChatResult> {
    if (this.model === '') throw new Error(NO_MODEL_SELECTED_TEXT)
    const tools = (request.tools ?? []).map((tool) => ({
      type: 'function',
      function: {
        name: tool.function.name,
        description: tool.function.description,
        parameters: tool.function.parameters,
      },
    }))
    // Some local models write channel tokens into their replies; sent back, they confuse the next turn.
    const messages = request.messages.map((message) =>
      typeof message.content === 'string' ? { ...message, content: stripChannelTokens(message.content) } : { ...message },
    )
    const body = {
      model: this.model,
      messages,
      stream: true,
      ...(tools.length > 0 ? { tools, tool_choice: 'auto' } : {}),
    }
    // A chat stream cut before its end marker still answers what arrived.
    const stream = await this.#stream(body)
    const message: ChatMessage = { role: 'assistant', content: stream.text() }
    const calls = normalizeStreamedToolCalls(
      stream.toolCalls().map((call) => ({ id: call.id ?? '', index: call.index, function: call.function })),
    )
    if (calls.length > 0) {
      message.tool_calls = calls
    } else if (message.content !== '') {
      const written = parseTextToolCalls(message.content)
      if (written.length > 0) {
        message.tool_calls = written
        message.content = ''
      }
    }
    return { message }
  }

  // Paths go after the base; a trailing slash typed into the base must not double the separator.
  #url(path: string): string {
    return `${this.baseUrl.replace(/\/+$/, '')}${path}`
  }

  // Streams one completion request into an accumulator and fails on an error status or an error
  // event. The raw body is kept only to word a failed status.
  async #stream(body: unknown, onProgress?: (text: string) => void): Promise<SseAccumulator> {
    const accumulator = createSseAccumulator()
    const raw: string[] = []
    const status = await relayStream(this.#url('/chat/completions'), {
      method: 'POST',
      headers: this.getHeaders(),
      body: JSON.stringify(body),
      connectTimeout: this.timeout,
      onChunk: (chunk) => {
        raw.push(chunk)
        const before = accumulator.text().length
        accumulator.push(chunk)
        if (onProgress && accumulator.text().length > before) onProgress(accumulator.text())
      },
    })
    accumulator.flush()
    if (status < 200 || status > 299) {
      const reason = accumulator.error() ?? extractErrorMessage(raw.join('')) ?? describeHttpStatus(status)
      throw new Error(`API error ${status}: ${reason}`)
    }
    const streamError = accumulator.error()
    if (streamError !== null) throw new Error(`API error: ${streamError}`)
    return accumulator
  }
}
