// What every language-model provider offers and the records they exchange with the rest of the
// assistant. The four providers differ only behind this contract; the queue and the settings tab
// talk to them through it alone.

import type { LLMProviderConfig } from '../../settings/storage'

/** The stored settings of one provider; every field optional. The key travels only to `configure`. */
export type ProviderConfig = LLMProviderConfig

export type ChatRole = 'system' | 'user' | 'assistant' | 'tool'

/** One request of the model to run a tool. `arguments` is JSON object text, never a parsed object. */
export interface ToolCall {
  id: string
  type: 'function'
  function: { name: string; arguments: string }
}

export interface ChatMessage {
  role: ChatRole
  content: string
  /** Assistant messages only; absent when there are none. */
  tool_calls?: ToolCall[]
  /** Tool messages only: the id of the call whose result this carries. */
  tool_call_id?: string
}

/** One tool as offered to a model; each provider turns it into its service's form. */
export interface ToolDefinition {
  type: 'function'
  function: { name: string; description: string; parameters: Record<string, unknown> }
}

export interface ModelInfo {
  id: string
  name: string
}

export interface AvailabilityResult {
  available: boolean
  reason: string | null
}

export interface GenerateRequest {
  prompt: string
  system?: string
  /** Read only by the OpenAI-compatible provider. */
  maxTokens?: number
  /** Receives the whole answer received so far, each time it grows. */
  onProgress?: (textSoFar: string) => void
}

export interface GenerateResult {
  content: string
}

export interface ChatRequest {
  messages: ChatMessage[]
  tools?: ToolDefinition[]
}

export interface ChatResult {
  message: ChatMessage
}

/**
 * A provider's settings as shown: never the key. `apiKey` is "***" while a key is held and empty
 * text otherwise; the providers without a key leave out `apiKey` and `hasApiKey`.
 */
export interface ProviderConfigView {
  baseUrl: string
  model: string
  timeout: number
  apiKey?: string
  hasApiKey?: boolean
  contextLength?: number
  maxTokens?: number
}

export const MASKED_API_KEY = '***'

export interface LLMProvider {
  readonly id: string
  readonly name: string
  readonly requiresApiKey: boolean
  baseUrl: string
  model: string
  /** Milliseconds; the limit of `generate` and `chat`. */
  timeout: number
  /** Written by every `isAvailable`: null after a success. */
  lastAvailabilityError: string | null
  /** Takes the fields this provider knows; empty text or zero leaves a field as it is. */
  configure(config: ProviderConfig): void
  getConfig(): ProviderConfigView
  /** Never fails: a failure is false with its reason in `lastAvailabilityError`. */
  isAvailable(): Promise<boolean>
  /** Never fails: a failure is an empty list (Anthropic: its fixed list). */
  listModels(): Promise<ModelInfo[]>
  generate(request: GenerateRequest): Promise<GenerateResult>
  chat(request: ChatRequest): Promise<ChatResult>
}

export type ProviderId = 'ollama' | 'openai-compatible' | 'openai' | 'anthropic'

export interface ProviderDefaults {
  name: string
  requiresApiKey: boolean
  baseUrl: string
  model: string
  timeout: number
  contextLength?: number
  maxTokens?: number
}

/** Where a provider starts, and what a page reload returns it to before its stored settings apply. */
export const PROVIDER_DEFAULTS: Record<ProviderId, ProviderDefaults> = {
  ollama: {
    name: 'Ollama (Local)',
    requiresApiKey: false,
    baseUrl: 'http://localhost:11434',
    model: 'llama3.2',
    timeout: 300000,
    contextLength: 4096,
  },
  'openai-compatible': {
    name: 'OpenAI Compatible',
    requiresApiKey: false,
    baseUrl: 'http://localhost:1234/v1',
    model: '',
    timeout: 300000,
    contextLength: 4096,
  },
  openai: {
    name: 'OpenAI',
    requiresApiKey: true,
    baseUrl: 'https://api.openai.com/v1',
    model: 'gpt-4o-mini',
    timeout: 60000,
  },
  anthropic: {
    name: 'Anthropic (Claude)',
    requiresApiKey: true,
    baseUrl: 'https://api.anthropic.com',
    model: 'claude-3-5-sonnet-20241022',
    timeout: 60000,
    maxTokens: 4096,
  },
}

/** The text a provider without a key answers from `isAvailable`, without sending anything. */
export const NO_API_KEY_TEXT = 'No API key configured'

/**
 * Whether a configuration field replaces the current value: present and neither empty text nor
 * zero. An empty key in a saved record must not wipe a key the provider already holds.
 */
export function isGiven<T extends string | number>(value: T | null | undefined): value is T {
  return value !== undefined && value !== null && value !== '' && value !== 0
}
