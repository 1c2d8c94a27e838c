// A provider that answers what the test scripts and records what it was asked, for tests of the
// code above the providers (the model access, the settings tab).

import type {
  ChatRequest,
  ChatResult,
  GenerateRequest,
  GenerateResult,
  LLMProvider,
  ModelInfo,
  ProviderConfig,
  ProviderConfigView,
} from '../../../src/panels/llm/contract'

export class StubProvider implements LLMProvider {
  baseUrl = ''
  model = ''
  timeout = 60000
  contextLength: number | undefined
  apiKey = ''
  lastAvailabilityError: string | null = null

  /** Every record given to `configure`, in order. */
  readonly configured: ProviderConfig[] = []
  readonly generated: GenerateRequest[] = []
  readonly chats: ChatRequest[] = []
  availabilityChecks = 0
  /** What `isAvailable` answers; an error is thrown. */
  availability: boolean | Error = true
  unavailableReason = 'HTTP 503: busy'
  models: ModelInfo[] = []
  generateWith: (request: GenerateRequest) => Promise<GenerateResult> = async () => ({ content: 'ok' })
  chatWith: (request: ChatRequest) => Promise<ChatResult> = async () => ({ message: { role: 'assistant', content: 'ok' } })

  constructor(
    readonly id: string,
    readonly name: string = id,
    readonly requiresApiKey = false,
  ) {}

  configure(config: ProviderConfig): void {
    this.configured.push({ ...config })
    if (config.baseUrl) this.baseUrl = config.baseUrl
    if (config.model) this.model = config.model
    if (config.timeout) this.timeout = config.timeout
    if (config.contextLength) this.contextLength = config.contextLength
    if (config.apiKey !== undefined) this.apiKey = config.apiKey
  }

  getConfig(): ProviderConfigView {
    return {
      baseUrl: this.baseUrl,
      model: this.model,
      timeout: this.timeout,
      ...(this.contextLength !== undefined ? { contextLength: this.contextLength } : {}),
    }
  }

  async isAvailable(): Promise<boolean> {
    this.availabilityChecks++
    if (this.availability instanceof Error) throw this.availability
    this.lastAvailabilityError = this.availability ? null : this.unavailableReason
    return this.availability
  }

  async listModels(): Promise<ModelInfo[]> {
    return this.models
  }

  generate(request: GenerateRequest): Promise<GenerateResult> {
    this.generated.push(request)
    return this.generateWith(request)
  }

  chat(request: ChatRequest): Promise<ChatResult> {
    this.chats.push(request)
    return this.chatWith(request)
  }
}
