// OpenAI's hosted chat completions, through the relay. No streaming, and tool calls come only from
// the service's own field: the hosted models never write them into their text.

import {
  PROVIDER_DEFAULTS,
  type ChatMessage,
  type ChatRequest,
  type ChatResult,
  type GenerateRequest,
  type GenerateResult,
  type LLMProvider,
  type ModelInfo,
  type ToolCall,
  type ToolDefinition,
} from './contract'
import { KeyedRelayProvider, LIST_TIMEOUT_MS, isObject } from './keyedProvider'

const defaults = PROVIDER_DEFAULTS.openai

export const OPENAI_NO_KEY_TEXT = 'OpenAI API key not configured'
type JsonObject = Record<string, unknown>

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

export class OpenAIProvider extends KeyedRelayProvider implements LLMProvider {
  readonly id = 'openai'
  readonly name = defaults.name

  constructor() {
    super(defaults)
  }

  protected authHeaders(): Record<string, string> {
    return { Authorization: `Bearer ${this.apiKey}` }
  }

  isAvailable(): Promise<boolean> {
    return this.probe('/chat/completions')
  }

  async listModels(): Promise<ModelInfo[]> {
    if (!this.apiKey) return []
    try {
      const response = await this.send('GET', '/models', LIST_TIMEOUT_MS)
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

  private complete(body: JsonObject): Promise<unknown> {
    return this.post('/chat/completions', body, OPENAI_NO_KEY_TEXT, 'OpenAI error')
  }
}
