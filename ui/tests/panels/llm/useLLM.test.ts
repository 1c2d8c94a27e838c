// The canvas's model access: the stored provider made active and configured with its key from the
// secret store, requests that wait for that, the model and context shown, and the built-in prompts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AnthropicProvider } from '../../../src/panels/llm/anthropic'
import type { ProviderConfig } from '../../../src/panels/llm/contract'
import { OllamaProvider } from '../../../src/panels/llm/ollama'
import { OpenAIProvider } from '../../../src/panels/llm/openai'
import { OpenAICompatibleProvider } from '../../../src/panels/llm/openaiCompatible'
import { providerRegistry } from '../../../src/panels/llm/providerRegistry'
import { DEFAULT_AGENT_PROMPT, DEFAULT_SYSTEM_PROMPT, useLLM } from '../../../src/panels/useLLM'
import { installNativeSecretStore } from '../../../src/settings/nativeSecrets'
import { setSecretStore, MemorySecretStore } from '../../../src/settings/secrets'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { sseBody, startLoopback, type LoopbackServer } from './loopback'
import { installRelayStandIns } from './relayStandIns'
import { StubProvider } from './stubProvider'

const consoleLines: unknown[][] = []
let native: FakeNative
let server: LoopbackServer | undefined

// The registry lives as long as the page: every test starts from fresh providers and "ollama".
function freshRegistry(): void {
  providerRegistry.register(new OllamaProvider())
  providerRegistry.register(new OpenAICompatibleProvider())
  providerRegistry.register(new OpenAIProvider())
  providerRegistry.register(new AnthropicProvider())
  providerRegistry.setActiveProvider('ollama')
}

/** A stub registered as the active provider's stand-in under the id "stub". */
function activeStub(): StubProvider {
  const stub = new StubProvider('stub')
  providerRegistry.register(stub)
  localStorage.setItem('kavex_llm_provider', 'stub')
  return stub
}

beforeEach(() => {
  for (const level of ['log', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void consoleLines.push(args))
  }
  native = installFakeNative()
  installNativeSecretStore()
  localStorage.clear()
  freshRegistry()
})

afterEach(async () => {
  await server?.close()
  server = undefined
  providerRegistry.providers.delete('stub')
  uninstallFakeNative()
  setSecretStore(new MemorySecretStore())
  vi.restoreAllMocks()
  consoleLines.length = 0
})

const storeConfigs = (configs: Record<string, unknown>) =>
  localStorage.setItem('kavex_llm_provider_configs', JSON.stringify(configs))

describe('provider set-up', () => {
  it.each<[string, Record<string, string>, Record<string, unknown>, Record<string, string>, string, [string, ProviderConfig][]]>([
    ['nothing stored: ollama, unconfigured', {}, {}, {}, 'ollama', []],
    ['an unknown id leaves ollama in place', { kavex_llm_provider: 'nobody' }, { nobody: { model: 'x' } }, {}, 'ollama', []],
    [
      'the stored record with its key from the secret store',
      { kavex_llm_provider: 'openai' },
      { openai: { model: 'gpt-x', timeout: 90000 } },
      { kavex_llm_api_key_openai: 'sk-stored-1' },
      'openai',
      [['openai', { model: 'gpt-x', timeout: 90000, apiKey: 'sk-stored-1' }]],
    ],
    [
      'a key alone is no configuration',
      { kavex_llm_provider: 'anthropic' },
      {},
      { kavex_llm_api_key_anthropic: 'sk-ant-2' },
      'anthropic',
      [],
    ],
    [
      'no key stored: none passed, so a held key would stay',
      { kavex_llm_provider: 'openai-compatible' },
      { 'openai-compatible': { baseUrl: 'http://127.0.0.1:9/v1' } },
      {},
      'openai-compatible',
      [['openai-compatible', { baseUrl: 'http://127.0.0.1:9/v1' }]],
    ],
  ])('%s', async (_name, keys, configs, secrets, active, configured) => {
    for (const [k, v] of Object.entries(keys)) localStorage.setItem(k, v)
    storeConfigs(configs)
    for (const [name, value] of Object.entries(secrets)) native.secrets.set(name, value)
    const spy = vi.spyOn(providerRegistry, 'configureProvider')
    const llm = useLLM()
    // The switch is made at once; the configuration waits for the secret store.
    expect(llm.getActiveProviderId()).toBe(active)
    await llm.ready
    expect(spy.mock.calls).toEqual(configured)
    expect(llm.getActiveProvider()?.id).toBe(active)
  })

  it('a generation asked for at once waits for the key, which reaches only the request header', async () => {
    const key = 'sk-live-93c1'
    server = await startLoopback({
      'POST /v1/chat/completions': {
        headers: { 'content-type': 'text/event-stream' },
        body: sseBody([{ choices: [{ delta: { content: 'Hi there' } }] }, '[DONE]']),
      },
    })
    installRelayStandIns(native)
    localStorage.setItem('kavex_llm_provider', 'openai-compatible')
    storeConfigs({ 'openai-compatible': { baseUrl: `${server.url}/v1`, model: 'local' } })
    native.secrets.set('kavex_llm_api_key_openai-compatible', key)

    const llm = useLLM()
    const progress: string[] = []
    await expect(llm.simpleGenerate('Hello', undefined, (t) => progress.push(t))).resolves.toBe('Hi there')

    const [request] = server.requests
    expect(request!.headers.authorization).toBe(`Bearer ${key}`)
    expect(JSON.parse(request!.body).messages[0]).toEqual({ role: 'system', content: DEFAULT_SYSTEM_PROMPT })
    expect(progress.at(-1)).toBe('Hi there')
    expect(JSON.stringify(localStorage)).not.toContain(key)
    expect(JSON.stringify(consoleLines)).not.toContain(key)
    expect(JSON.stringify(providerRegistry.getActiveProvider()!.getConfig())).not.toContain(key)
  })
})

describe('model and context length', () => {
  it('fall back to llama3.2 and 4096, and follow later configurations', async () => {
    localStorage.setItem('kavex_llm_provider', 'openai-compatible')
    const llm = useLLM()
    await llm.ready
    expect([llm.model.value, llm.contextLength.value]).toEqual(['llama3.2', 4096])
    providerRegistry.configureProvider('openai-compatible', { model: 'qwen2.5', contextLength: 32768 })
    expect([llm.model.value, llm.contextLength.value]).toEqual(['qwen2.5', 32768])
    // OpenAI reports no context length at all.
    providerRegistry.setActiveProvider('openai')
    expect([llm.model.value, llm.contextLength.value]).toEqual(['gpt-4o-mini', 4096])
  })
})

describe('generation and chat', () => {
  it.each([
    ['a stored empty prompt means the built-in one', '', undefined, DEFAULT_SYSTEM_PROMPT],
    ['an empty system text means the stored prompt', 'Write tersely.', '', 'Write tersely.'],
    ['a given system text wins', 'Write tersely.', 'Be a poet.', 'Be a poet.'],
  ])('%s', async (_name, stored, system, sent) => {
    localStorage.setItem('kavex_llm_prompt', stored)
    const stub = activeStub()
    const llm = useLLM()
    await llm.simpleGenerate('Say something', system)
    expect(stub.generated.map((r) => [r.prompt, r.system])).toEqual([['Say something', sent]])
  })

  it('writes an edited system prompt back at once', async () => {
    const llm = useLLM()
    expect(llm.systemPrompt.value).toBe(DEFAULT_SYSTEM_PROMPT)
    llm.systemPrompt.value = 'Short answers.'
    await vi.waitFor(() => expect(localStorage.getItem('kavex_llm_prompt')).toBe('Short answers.'))
  })

  it('fails with what the provider failed with, adding nothing', async () => {
    const stub = activeStub()
    stub.generateWith = async () => {
      throw new Error('Invalid API key')
    }
    await expect(useLLM().simpleGenerate('x')).rejects.toThrow(/^Invalid API key$/)
  })

  it('chats with the agent tools and answers the reply message', async () => {
    const stub = activeStub()
    stub.chatWith = async () => ({ message: { role: 'assistant', content: '', tool_calls: [{ id: 'c1', type: 'function', function: { name: 'done', arguments: '{}' } }] } })
    const llm = useLLM()
    const reply = await llm.chatWithTools([{ role: 'user', content: 'Hi' }])
    expect(reply.tool_calls?.[0]?.function.name).toBe('done')
    expect(stub.chats).toEqual([{ messages: [{ role: 'user', content: 'Hi' }], tools: llm.agentTools.value }])
  })
})

describe('agent state', () => {
  it('logs, stops with its line and clears everything', () => {
    const llm = useLLM()
    llm.isRunning.value = true
    llm.addLog('Working')
    llm.stop()
    expect([llm.isRunning.value, llm.log.value]).toEqual([false, ['Working', 'Agent stopped by user']])
    llm.isRunning.value = true
    llm.tasks.value = [{}]
    llm.conversationHistory.value = [{ role: 'user', content: 'a' }]
    llm.transcript.value = [{ id: 'turn-1', role: 'user', text: 'a', actions: [], status: 'ok' }]
    llm.clearState()
    expect([llm.isRunning.value, llm.log.value, llm.tasks.value, llm.conversationHistory.value, llm.transcript.value]).toEqual([
      false,
      [],
      [],
      [],
      [],
    ])
  })
})

describe('built-in prompts', () => {
  const inOrder = (text: string, parts: string[]) => {
    const at = parts.map((p) => text.indexOf(p))
    expect(at.every((i) => i >= 0), `missing one of ${JSON.stringify(parts)}`).toBe(true)
    expect([...at].sort((a, b) => a - b)).toEqual(at)
  }

  it('the writing prompt: directness, forbidden openers, the format, the closing line', () => {
    expect(DEFAULT_SYSTEM_PROMPT.startsWith('Output content directly. No preamble. No explanation.')).toBe(true)
    inOrder(DEFAULT_SYSTEM_PROMPT, ['FORBIDDEN (never use these):', '"Here is..."', 'YAML or JSON wrappers', 'FORMAT:', 'OKF v0.2', '[[wikilinks]]'])
    expect(DEFAULT_SYSTEM_PROMPT.endsWith('START YOUR RESPONSE WITH THE ACTUAL CONTENT IMMEDIATELY.')).toBe(true)
  })

  it('the agent rules: five sections in order', () => {
    expect(DEFAULT_AGENT_PROMPT.startsWith('CONTENT RULES:')).toBe(true)
    inOrder(DEFAULT_AGENT_PROMPT, ['CONTENT RULES:', 'NODE RULES:', 'tag_nodes', 'EDGE RULES:', '"contains"', 'BEHAVIOR:', 'create_nodes_batch', 'QUESTIONS:', 'query_nodes'])
  })
})
