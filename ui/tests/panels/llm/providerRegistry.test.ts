import { describe, expect, it, vi } from 'vitest'
import type { LLMProvider, ProviderConfig } from '../../../src/panels/llm/contract'
import { ProviderRegistry, providerRegistry } from '../../../src/panels/llm/providerRegistry'

function stub(id: string, configure: (config: ProviderConfig) => void = () => {}): LLMProvider {
  return {
    id,
    name: `${id} name`,
    requiresApiKey: false,
    baseUrl: '',
    model: '',
    timeout: 1,
    lastAvailabilityError: null,
    configure,
    getConfig: () => ({ baseUrl: '', model: '', timeout: 1 }),
    isAvailable: async () => true,
    listModels: async () => [],
    generate: async () => ({ content: '' }),
    chat: async () => ({ message: { role: 'assistant', content: '' } }),
  }
}

function registryOf(...ids: string[]): ProviderRegistry {
  const registry = new ProviderRegistry()
  for (const id of ids) registry.register(stub(id))
  return registry
}

describe('ProviderRegistry', () => {
  it('setActiveProvider: an unknown id changes nothing; the active id again still bumps the version', () => {
    const registry = registryOf('ollama', 'b')
    expect(registry.setActiveProvider('missing')).toBe(false)
    expect([registry.getActiveProviderId(), registry.configVersion.value]).toEqual(['ollama', 0])
    expect(registry.setActiveProvider('ollama')).toBe(true)
    expect(registry.configVersion.value).toBe(1)
    expect(registry.setActiveProvider('b')).toBe(true)
    expect([registry.getActiveProvider()?.id, registry.configVersion.value]).toEqual(['b', 2])
  })

  it('configureProvider reaches the provider and bumps the version; an unknown id does neither', () => {
    const configure = vi.fn()
    const registry = new ProviderRegistry()
    registry.register(stub('a', configure))
    registry.configureProvider('missing', { model: 'm' })
    expect(registry.configVersion.value).toBe(0)
    registry.configureProvider('a', { model: 'm' })
    expect(configure).toHaveBeenCalledWith({ model: 'm' })
    expect(registry.configVersion.value).toBe(1)
  })

  it('a second registration of an id replaces the first in its place', () => {
    const registry = registryOf('a', 'b')
    const replacement = stub('a')
    registry.register(replacement)
    expect(registry.getProviders().map((p) => p.id)).toEqual(['a', 'b'])
    expect(registry.getProvider('a')).toBe(replacement)
    expect(registry.getProvider('c')).toBeUndefined()
  })
})

describe('providerRegistry', () => {
  it('holds the four providers in their order, Ollama active', () => {
    expect(providerRegistry.getProviders().map((p) => [p.id, p.name, p.requiresApiKey])).toEqual([
      ['ollama', 'Ollama (Local)', false],
      ['openai-compatible', 'OpenAI Compatible', false],
      ['openai', 'OpenAI', true],
      ['anthropic', 'Anthropic (Claude)', true],
    ])
    expect(providerRegistry.getActiveProviderId()).toBe('ollama')
  })

  // Fresh instances: the shared registry's providers keep what earlier tests gave them.
  it.each([
    ['openai-compatible', false],
    ['openai', true],
    ['anthropic', true],
  ])('%s shows a held key as "***" only, and an empty key keeps it: %s', (id, keeps) => {
    const Provider = providerRegistry.getProvider(id)!.constructor as new () => LLMProvider
    const provider = new Provider()
    expect(provider.getConfig()).toMatchObject({ apiKey: '', hasApiKey: false })
    provider.configure({ apiKey: 'sk-secret-123', model: 'm1', timeout: 5000 })
    const shown = provider.getConfig()
    expect(shown).toMatchObject({ apiKey: '***', hasApiKey: true, model: 'm1', timeout: 5000 })
    expect(JSON.stringify(shown)).not.toContain('sk-secret-123')
    provider.configure({ apiKey: '', model: '', timeout: 0 })
    expect(provider.getConfig()).toMatchObject({
      apiKey: keeps ? '***' : '',
      hasApiKey: keeps,
      model: 'm1',
      timeout: 5000,
    })
  })
})
