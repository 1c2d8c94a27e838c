// Anthropic's hosted Messages API, through the relay. The assistant speaks in OpenAI-shaped
// conversations; this provider turns them into content blocks and back. No streaming, and no tool
// calls read out of reply text.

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
  type ToolCall,
  type ToolDefinition,
} from './contract'
import { KeyedRelayProvider, LIST_TIMEOUT_MS, isObject } from './keyedProvider'

const defaults = PROVIDER_DEFAULTS.anthropic

export const ANTHROPIC_NO_KEY_TEXT = 'Anthropic API key not configured'
export const ANTHROPIC_VERSION = '2023-06-01'

/** Offered when the service lists no models, so the user can still pick one. */
export const ANTHROPIC_FALLBACK_MODELS: readonly ModelInfo[] = [
  { id: 'claude-sonnet-4-20250514', name: 'Claude Sonnet 4' },
  { id: 'claude-3-7-sonnet-20250219', name: 'Claude 3.7 Sonnet' },
  { id: 'claude-3-5-sonnet-20241022', name: 'Claude 3.5 Sonnet' },
  { id: 'claude-3-5-haiku-20241022', name: 'Claude 3.5 Haiku' },
  { id: 'claude-3-opus-20240229', name: 'Claude 3 Opus' },
  { id: 'claude-3-haiku-20240307', name: 'Claude 3 Haiku' },
]

type JsonObject = Record<string, unknown>

export type AnthropicBlock =
  | { type: 'text'; text: string }
  | { type: 'tool_use'; id: string; name: string; input: JsonObject }
  | { type: 'tool_result'; tool_use_id: string; content: string }

export interface AnthropicMessage {
  role: 'user' | 'assistant'
  content: string | AnthropicBlock[]
}

// The service takes only an object as a call's input; arguments it cannot read become none.
function inputOf(argumentsText: string): JsonObject {
  try {
    const parsed: unknown = JSON.parse(argumentsText)
    return isObject(parsed) ? parsed : {}
  } catch {
    return {}
  }
}

/**
 * The conversation in the service's form: the last system message becomes the top-level system
 * text; the results of one turn's calls travel together in one user message.
 */
export function toAnthropicConversation(messages: readonly ChatMessage[]): {
  system: string | undefined
  messages: AnthropicMessage[]
} {
  let system: string | undefined
  const out: AnthropicMessage[] = []
  for (const message of messages) {
    switch (message.role) {
      case 'system':
        system = message.content
        break
      case 'assistant':
        if (message.tool_calls?.length) {
          const blocks: AnthropicBlock[] = message.content ? [{ type: 'text', text: message.content }] : []
          for (const call of message.tool_calls) {
            blocks.push({
              type: 'tool_use',
              id: call.id ?? '',
              name: call.function.name,
              input: inputOf(call.function.arguments),
            })
          }
          out.push({ role: 'assistant', content: blocks })
        } else if (message.content) {
          out.push({ role: 'assistant', content: message.content })
        }
        break
      case 'tool': {
        const block: AnthropicBlock = {
          type: 'tool_result',
          tool_use_id: message.tool_call_id ?? '',
          content: message.content,
        }
        const last = out[out.length - 1]
        if (last?.role === 'user' && Array.isArray(last.content)) last.content.push(block)
        else out.push({ role: 'user', content: [block] })
        break
      }
      default:
        out.push({ role: 'user', content: message.content })
    }
  }
  return { system, messages: out }
}

function wireTool(tool: ToolDefinition): { name: string; description: string; input_schema: JsonObject } {
  const { name, description, parameters } = tool.function
  return { name, description, input_schema: parameters }
}

function contentBlocks(data: unknown): JsonObject[] {
  const content = isObject(data) && Array.isArray(data.content) ? data.content : []
  return content.filter(isObject)
}

export class AnthropicProvider extends KeyedRelayProvider implements LLMProvider {
  readonly id = 'anthropic'
  readonly name = defaults.name
  maxTokens = defaults.maxTokens ?? 4096

  constructor() {
    super(defaults)
  }

  protected authHeaders(): Record<string, string> {
    return { 'x-api-key': this.apiKey, 'anthropic-version': ANTHROPIC_VERSION }
  }

  override configure(config: ProviderConfig): void {
    super.configure(config)
    if (isGiven(config.maxTokens)) this.maxTokens = config.maxTokens
  }

  override getConfig(): ProviderConfigView {
    return { ...super.getConfig(), maxTokens: this.maxTokens }
  }

  isAvailable(): Promise<boolean> {
    return this.probe('/v1/messages')
  }

  async listModels(): Promise<ModelInfo[]> {
    if (!this.apiKey) return []
    try {
      const response = await this.send('GET', '/v1/models', LIST_TIMEOUT_MS)
      if (response.ok) {
        const data: unknown = await response.json()
        const entries = isObject(data) && Array.isArray(data.data) ? data.data.filter(isObject) : []
        const models = entries
          .filter((entry) => typeof entry.id === 'string' && entry.id !== '')
          .map((entry) => {
            const id = entry.id as string
            const shown = entry.display_name
            return { id, name: typeof shown === 'string' && shown !== '' ? shown : id }
          })
          .sort((a, b) => a.name.localeCompare(b.name))
        if (models.length > 0) return models
      }
    } catch {
      // The fixed list below stands in for any failure.
    }
    return [...ANTHROPIC_FALLBACK_MODELS]
  }

  async generate(request: GenerateRequest): Promise<GenerateResult> {
    const data = await this.messages({
      model: this.model,
      max_tokens: this.maxTokens,
      ...(request.system !== undefined ? { system: request.system } : {}),
      messages: [{ role: 'user', content: request.prompt }],
    })
    const first = contentBlocks(data)[0]
    return { content: first && typeof first.text === 'string' ? first.text : '' }
  }

  async chat(request: ChatRequest): Promise<ChatResult> {
    const conversation = toAnthropicConversation(request.messages)
    const data = await this.messages({
      model: this.model,
      max_tokens: this.maxTokens,
      ...(conversation.system !== undefined ? { system: conversation.system } : {}),
      messages: conversation.messages,
      ...(request.tools?.length ? { tools: request.tools.map(wireTool) } : {}),
    })
    const message: ChatMessage = { role: 'assistant', content: '' }
    const calls: ToolCall[] = []
    for (const block of contentBlocks(data)) {
      if (block.type === 'text' && typeof block.text === 'string') {
        message.content += block.text
      } else if (block.type === 'tool_use') {
        calls.push({
          id: typeof block.id === 'string' ? block.id : '',
          type: 'function',
          function: {
            name: typeof block.name === 'string' ? block.name : '',
            arguments: JSON.stringify(block.input ?? {}),
          },
        })
      }
    }
    if (calls.length > 0) message.tool_calls = calls
    return { message }
  }

  private messages(body: JsonObject): Promise<unknown> {
    return this.post('/v1/messages', body, ANTHROPIC_NO_KEY_TEXT, 'Anthropic error')
  }
}
