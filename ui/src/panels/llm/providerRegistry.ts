// The one registry of language-model providers and which of them is active. The queue asks it for
// the active provider when a request starts, so a switch applies to every request not yet started.

import { ref, type Ref } from 'vue'
import { AnthropicProvider } from './anthropic'
import type { LLMProvider, ProviderConfig } from './contract'
import { OllamaProvider } from './ollama'
import { OpenAIProvider } from './openai'
import { OpenAICompatibleProvider } from './openaiCompatible'

export class ProviderRegistry {
  /** In registration order, which is also the order of the settings' provider list. */
  readonly providers = new Map<string, LLMProvider>()
  activeProviderId = 'ollama'
  /** Bumped on every switch and configuration, so what is derived from a provider's settings follows. */
  readonly configVersion: Ref<number> = ref(0)

  /** A second provider with the same id replaces the first, keeping its place in the order. */
  register(provider: LLMProvider): void {
    this.providers.set(provider.id, provider)
  }

  getProviders(): LLMProvider[] {
    return [...this.providers.values()]
  }

  getProvider(id: string): LLMProvider | undefined {
    return this.providers.get(id)
  }

  /** Undefined only when the active id names no provider, which `setActiveProvider` never allows. */
  getActiveProvider(): LLMProvider | undefined {
    return this.providers.get(this.activeProviderId)
  }

  getActiveProviderId(): string {
    return this.activeProviderId
  }

  /** False, and nothing changed, for an id no provider has; the active id again still counts. */
  setActiveProvider(id: string): boolean {
    if (!this.providers.has(id)) return false
    this.activeProviderId = id
    this.configVersion.value++
    return true
  }

  configureProvider(id: string, config: ProviderConfig): void {
    const provider = this.providers.get(id)
    if (!provider) return
    provider.configure(config)
    this.configVersion.value++
  }
}

function builtInRegistry(): ProviderRegistry {
  const registry = new ProviderRegistry()
  registry.register(new OllamaProvider())
  registry.register(new OpenAICompatibleProvider())
  registry.register(new OpenAIProvider())
  registry.register(new AnthropicProvider())
  return registry
}

export const providerRegistry = builtInRegistry()
