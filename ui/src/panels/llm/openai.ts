// OpenAI's hosted chat completions, through the relay. No streaming, and tool calls come only from
// the service's own field: the hosted models never write them into their text.

import {
  MASKED_API_KEY,
  NO_API_KEY_TEXT,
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
  type ToolCall,
  type ToolDefinition,
} from './contract'
import { probeAvailability, relayFetch, type RelayResponse } from './relayFetch'

const defaults = PROVIDER_DEFAULTS.openai

export const OPENAI_NO_KEY_TEXT = 'OpenAI API key not configured'
const probeTimeoutMs = 10000
const listTimeoutMs = 10000

type JsonObject = Record<string, unknown>

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * `text` with every occurrence of `key` masked. Services quote a refused key back in their error
 * bodies, and those texts reach the user, the log and the queue's retry line.
 */
export function maskKey(text: string, key: string): string {
  return key === '' ? text : text.split(key).join(MASKED_API_KEY)
}

/** The service's own wording of a failure, when its error body has one; `key` masked in it. */
export async function serviceErrorMessage(response: RelayResponse, key: string): Promise<string | null> {
  let parsed: unknown
  try {
    parsed = JSON.parse(await response.text())
  } catch {
    return null
  }
  const message = isObject(parsed) && isObject(parsed.error) ? parsed.error.message : undefined
  return typeof message === 'string' && message !== '' ? maskKey(message, key) : null
}

// Only the three members the service reads, whatever else a definition carries.
function wireTool(tool: ToolDefinition): ToolDefinition {
  const { name, description, parameters } = tool.function
  return { type: 'function', function: { name, description, parameters } }
}

function readToolCall(entry: unknown): ToolCall {
  const call = isObject(entry) ? entry : {}
  const fn = isObject(call.function) ? call.function : {}
  return {
    id: typeof call.id === 'string' ? call.id : '',
    type: 'function',
    function: {
      name: typeof fn.name === 'string' ? fn.name : '',
      arguments: typeof fn.arguments === 'string' ? fn.arguments : '',
    },
  }
}

function firstChoiceMessage(data: unknown): JsonObject {
  const choices = isObject(data) && Array.isArray(data.choices) ? data.choices : []
  const first: unknown = choices[0]
  return isObject(first) && isObject(first.message) ? first.message : {}
}

export class OpenAIProvider implements LLMProvider {
  readonly id = 'openai'
  readonly name = defaults.name
  readonly requiresApiKey = true
  apiKey = ''
  baseUrl = defaults.baseUrl
  model = defaults.model
  timeout = defaults.timeout
  lastAvailabilityError: string | null = null

  configure(config: ProviderConfig): void {
    if (isGiven(config.apiKey)) this.apiKey = config.apiKey
    if (isGiven(config.baseUrl)) this.baseUrl = config.baseUrl
    if (isGiven(config.model)) this.model = config.model
    if (isGiven(config.timeout)) this.timeout = config.timeout
  }

  getConfig(): ProviderConfigView {
    return {
      apiKey: this.apiKey ? MASKED_API_KEY : '',
      baseUrl: this.baseUrl,
      model: this.model,
      timeout: this.timeout,
      hasApiKey: this.apiKey !== '',
    }
  }

  async isAvailable(): Promise<boolean> {
    if (!this.apiKey) {
      this.lastAvailabilityError = NO_API_KEY_TEXT
      return false
    }
    const body = { model: this.model, max_tokens: 1, messages: [{ role: 'user', content: 'hi' }] }
    const result = await probeAvailability(() => this.send('POST', '/chat/completions', probeTimeoutMs, body))
    this.lastAvailabilityError = result.reason === null ? null : maskKey(result.reason, this.apiKey)
    return result.available
  }

  async listModels(): Promise<ModelInfo[]> {
    if (!this.apiKey) return []
    try {
      const response = await this.send('GET', '/models', listTimeoutMs)
      if (!response.ok) return []
      const data: unknown = await response.json()
      const entries = isObject(data) && Array.isArray(data.data) ? data.data : []
      return entries
        .map((entry: unknown) => (isObject(entry) && typeof entry.id === 'string' ? entry.id : ''))
        .filter((id) => id.startsWith('gpt'))
        .map((id) => ({ id, name: id }))
        .sort((a, b) => a.name.localeCompare(b.name))
    } catch {
      return []
    }
  }

  async generate(request: GenerateRequest): Promise<GenerateResult> {
    const messages: { role: string; content: string }[] = []
    if (request.system) messages.push({ role: 'system', content: request.system })
    messages.push({ role: 'user', content: request.prompt })
    const answer = firstChoiceMessage(await this.complete({ model: this.model, messages }))
    return { content: typeof answer.content === 'string' ? answer.content : '' }
  }

  async chat(request: ChatRequest): Promise<ChatResult> {
    const tools = request.tools?.length ? request.tools.map(wireTool) : undefined
    const answer = firstChoiceMessage(
      await this.complete({ model: this.model, messages: request.messages, ...(tools ? { tools } : {}) }),
    )
    const message: ChatMessage = {
      role: 'assistant',
      content: typeof answer.content === 'string' ? answer.content : '',
    }
    if (Array.isArray(answer.tool_calls)) message.tool_calls = answer.tool_calls.map(readToolCall)
    return { message }
  }

  private async complete(body: JsonObject): Promise<unknown> {
    if (!this.apiKey) throw new Error(OPENAI_NO_KEY_TEXT)
    const response = await this.send('POST', '/chat/completions', this.timeout, body)
    if (!response.ok) {
      throw new Error((await serviceErrorMessage(response, this.apiKey)) ?? `OpenAI error: ${response.status}`)
    }
    return response.json()
  }

  // The key goes only into requests to this provider's own base address.
  private send(method: 'GET' | 'POST', path: string, timeoutMs: number, body?: unknown): Promise<RelayResponse> {
    const headers: Record<string, string> = { Authorization: `Bearer ${this.apiKey}` }
    if (body !== undefined) headers['Content-Type'] = 'application/json'
    return relayFetch(`${this.baseUrl}${path}`, {
      method,
      headers,
      ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
      connectTimeout: timeoutMs,
    })
  }
}
