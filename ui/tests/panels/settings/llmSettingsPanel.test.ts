// The AI tab's provider settings over the fake native, with the four providers played by stubs
// (and once by the real OpenAI-compatible provider against a loopback server). Timers are fake, so
// the debounces, the test message's timing and the queue's retry waits run on the test's clock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { i18n } from '../../../src/i18n'
import { llmQueue } from '../../../src/panels/LlmQueue'
import { AnthropicProvider } from '../../../src/panels/llm/anthropic'
import type { GenerateRequest, GenerateResult } from '../../../src/panels/llm/contract'
import { OllamaProvider } from '../../../src/panels/llm/ollama'
import { OpenAIProvider } from '../../../src/panels/llm/openai'
import { OpenAICompatibleProvider } from '../../../src/panels/llm/openaiCompatible'
import { providerRegistry } from '../../../src/panels/llm/providerRegistry'
import LLMSettingsPanel from '../../../src/panels/settings/LLMSettingsPanel.vue'
import { DEFAULT_AGENT_PROMPT, DEFAULT_SYSTEM_PROMPT } from '../../../src/panels/useLLM'
import { installNativeSecretStore } from '../../../src/settings/nativeSecrets'
import { MemorySecretStore, setSecretStore } from '../../../src/settings/secrets'
import { useNotifications } from '../../../src/stores/notifications'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { toasts } from '../../stores/storeHarness'
import { sseBody, startLoopback, type LoopbackServer } from '../llm/loopback'
import { installRelayStandIns } from '../llm/relayStandIns'
import { StubProvider } from '../llm/stubProvider'
import { heardSettingsEvents } from './heardEvents'

const realSetTimeout = globalThis.setTimeout
const events = heardSettingsEvents()
const consoleLines: unknown[][] = []
const { clearAll } = useNotifications()

let native: FakeNative
let stubs: Record<'ollama' | 'openai-compatible' | 'openai' | 'anthropic', StubProvider>
let teardown: (() => void) | null = null
let server: LoopbackServer | undefined
// Generations a test holds open; a failed test must not leave the queue busy for the next one.
const heldOpen: (() => void)[] = []

beforeEach(() => {
  for (const level of ['log', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void consoleLines.push(args))
  }
  native = installFakeNative()
  installNativeSecretStore()
  localStorage.clear()
  clearAll()
  stubs = {
    ollama: new StubProvider('ollama', 'Ollama (Local)'),
    'openai-compatible': new StubProvider('openai-compatible', 'OpenAI Compatible'),
    openai: new StubProvider('openai', 'OpenAI', true),
    anthropic: new StubProvider('anthropic', 'Anthropic (Claude)', true),
  }
  for (const stub of Object.values(stubs)) providerRegistry.register(stub)
  providerRegistry.setActiveProvider('ollama')
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
})

afterEach(async () => {
  teardown?.()
  teardown = null
  for (const release of heldOpen.splice(0)) release()
  await vi.advanceTimersByTimeAsync(0)
  llmQueue.cancel()
  vi.useRealTimers()
  await server?.close()
  server = undefined
  for (const provider of [new OllamaProvider(), new OpenAICompatibleProvider(), new OpenAIProvider(), new AnthropicProvider()]) {
    providerRegistry.register(provider)
  }
  providerRegistry.setActiveProvider('ollama')
  uninstallFakeNative()
  setSecretStore(new MemorySecretStore())
  vi.restoreAllMocks()
  consoleLines.length = 0
  document.body.replaceChildren()
})

/** Lets promises and zero-delay work run without moving the clock. */
async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(0)
}

/** Waits on the real clock, for work that crosses a real socket. */
async function until(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 500 && !condition(); i++) {
    await new Promise((resolve) => realSetTimeout(resolve, 10))
    await vi.advanceTimersByTimeAsync(0)
  }
  expect(condition()).toBe(true)
}

const storedConfigs = () => JSON.parse(localStorage.getItem('kavex_llm_provider_configs') ?? '{}') as Record<string, unknown>

async function mountPanel(keys: Record<string, string> = {}) {
  for (const [k, v] of Object.entries(keys)) localStorage.setItem(k, v)
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(LLMSettingsPanel).use(i18n)
  app.mount(host)
  teardown = () => app.unmount()
  await flush()
  events.length = 0

  const el = <T extends HTMLElement = HTMLElement>(selector: string) => host.querySelector<T>(selector)
  const text = (selector: string) => el(selector)?.textContent?.trim() ?? null
  const field = (selector: string) => el<HTMLInputElement>(selector)!
  const type = async (selector: string, value: string) => {
    field(selector).value = value
    field(selector).dispatchEvent(new Event('input'))
    await flush()
  }
  const click = async (selector: string) => {
    el(selector)!.click()
    await flush()
  }
  const choose = async (id: string) => {
    const select = field('#llm-provider') as unknown as HTMLSelectElement
    select.value = id
    select.dispatchEvent(new Event('change'))
    await flush()
  }
  const dot = (selector: string) => {
    const d = el(selector)
    return d ? [d.className.replace('status-dot', '').replace(/\s*\b(connection|key|search)-status\b\s*/, '').trim(), d.dataset.tooltip] : null
  }
  return { host, el, text, field, type, click, choose, dot }
}

type Panel = Awaited<ReturnType<typeof mountPanel>>

describe('the controls', () => {
  it('lists the providers in order and shows the controls top to bottom with their texts', async () => {
    const p = await mountPanel({ kavex_llm_provider: 'openai-compatible' })
    const options = [...p.host.querySelectorAll('#llm-provider option')].map((o) => [(o as HTMLOptionElement).value, o.textContent])
    expect(options).toEqual([
      ['ollama', 'Ollama (Local)'],
      ['openai-compatible', 'OpenAI Compatible'],
      ['openai', 'OpenAI'],
      ['anthropic', 'Anthropic (Claude)'],
    ])
    const labels = [...p.host.querySelectorAll('.settings-label')].map((l) => l.textContent!.trim())
    expect(labels).toEqual([
      'Provider',
      'Test message',
      'API Key (optional)',
      'Base URL',
      'Model',
      'Max Tokens',
      'Context Window',
      'Timeout (seconds)',
      'Neighbor Context',
      'Web Search API Key (Tavily)',
      'System Prompt (simple generation)',
      'Agent Prompt (graph builder)',
    ])
    const warning = p.el('.llm-cost-warning')!
    expect(warning.querySelector('strong')!.textContent).toBe('API costs may apply')
    expect(warning.textContent).toContain("LLM providers may charge based on token usage. Monitor your usage at the provider's dashboard.")
    // Between the provider and the test message.
    expect(p.el('#llm-provider')!.compareDocumentPosition(warning) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
    expect(warning.compareDocumentPosition(p.el('#llm-test-prompt')!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
    expect(p.field('#llm-test-prompt').value).toBe('Reply with one short sentence: what is a knowledge graph?')
    expect(p.text('.test-send')).toBe('Send')
    expect(p.text('.test-hint')).toBe('Sends this prompt to the provider the way the agent does and shows the reply and its timing.')
    expect(p.text('.max-tokens-hint')).toBe('Maximum tokens in response')
    expect(p.text('.search-hint')).toBe('Free: 1000 searches/month, no credit card. Get key at tavily.com')
  })

  it.each([
    ['ollama', null, null, null, 'Ollama URL', 'http://localhost:11434', 'http://localhost:11434', 'llama3.2'],
    [
      'openai-compatible',
      'API Key (optional)',
      'Optional - leave empty if not required',
      'Required by some endpoints (e.g., hosted APIs)',
      'Base URL',
      'API base URL',
      'http://localhost:1234/v1',
      '',
    ],
    ['openai', 'API Key', 'Enter your API key', 'Get your key at platform.openai.com', 'Base URL', 'API base URL', 'https://api.openai.com/v1', 'gpt-4o'],
    [
      'anthropic',
      'API Key',
      'Enter your API key',
      'Get your key at console.anthropic.com',
      'Base URL',
      'API base URL',
      'https://api.anthropic.com',
      'claude-3-5-sonnet-20241022',
    ],
  ])('%s with nothing stored: key %j, base address and model defaults', async (id, keyLabel, keyPlaceholder, keyHint, urlLabel, urlPlaceholder, url, model) => {
    const p = await mountPanel({ kavex_llm_provider: id })
    expect(p.text('.llm-api-key .settings-label')).toBe(keyLabel)
    expect(p.el<HTMLInputElement>('#llm-api-key')?.placeholder ?? null).toBe(keyPlaceholder)
    expect(p.text('.key-hint')).toBe(keyHint)
    expect(p.text('label[for="llm-base-url"]')).toBe(urlLabel)
    expect(p.field('#llm-base-url').placeholder).toBe(urlPlaceholder)
    expect([p.field('#llm-base-url').value, p.field('#llm-model').value]).toEqual([url, model])
    expect([p.field('#llm-timeout').value, p.field('#llm-context').value, p.text('.max-tokens-value')]).toEqual(['300', '4096', '4.0k'])
  })
})

describe('choosing a provider and saving its settings', () => {
  it('stores and activates the choice, checks it, and stores every shown value of the first change', async () => {
    const p = await mountPanel()
    expect(stubs.ollama.availabilityChecks).toBe(1)
    await p.choose('openai')
    expect(localStorage.getItem('kavex_llm_provider')).toBe('openai')
    expect(providerRegistry.getActiveProviderId()).toBe('openai')
    expect(stubs.openai.availabilityChecks).toBe(1)
    expect(events.filter(([name]) => name === 'kavex-llm-config-change').length).toBeGreaterThan(0)
    const shown = { baseUrl: 'https://api.openai.com/v1', model: 'gpt-4o', timeout: 300000, maxTokens: 4096, contextLength: 4096 }
    // The other model came with the switch and is stored with the rest.
    expect(storedConfigs().openai).toEqual(shown)
    // The base address changed with it too: one more check once it has rested.
    await vi.advanceTimersByTimeAsync(500)
    expect(stubs.openai.availabilityChecks).toBe(2)

    events.length = 0
    await p.type('#llm-timeout', '45')
    expect(storedConfigs().openai).toEqual({ ...shown, timeout: 45000 })
    expect(stubs.openai.configured.at(-1)).toEqual({ ...shown, timeout: 45000, apiKey: '' })
    expect(events).toEqual([['kavex-llm-config-change', null]])
    expect(p.field('#llm-timeout').value).toBe('45')
  })

  it('keeps what another provider stored when saving one', async () => {
    localStorage.setItem('kavex_llm_provider_configs', JSON.stringify({ anthropic: { model: 'claude-x', maxTokens: 2048 } }))
    const p = await mountPanel()
    await p.type('#llm-model', 'llama3.1:8b')
    expect(storedConfigs()).toEqual({
      anthropic: { model: 'claude-x', maxTokens: 2048 },
      ollama: { baseUrl: 'http://localhost:11434', model: 'llama3.1:8b', timeout: 300000, maxTokens: 4096, contextLength: 4096 },
    })
    await p.choose('anthropic')
    expect(p.field('#llm-model').value).toBe('claude-x')
    expect(p.text('.max-tokens-value')).toBe('2.0k')
  })

  it.each([
    ['1536', '1.5k'],
    ['512', '512'],
    ['16384', '16.0k'],
  ])('max tokens %s is shown as %s and stored as the number', async (value, shownText) => {
    const p = await mountPanel()
    await p.type('#llm-max-tokens', value)
    expect(p.text('.max-tokens-value')).toBe(shownText)
    expect((storedConfigs().ollama as { maxTokens: number }).maxTokens).toBe(Number(value))
  })

  it('labels the presets in thousands, highlights the one in use and stores a chosen one', async () => {
    const p = await mountPanel()
    const labels = (selector: string) => [...p.host.querySelectorAll(`${selector} .llm-preset`)].map((b) => b.textContent!.trim())
    const active = (selector: string) => p.text(`${selector} .llm-preset.active`)
    expect(labels('.max-tokens-presets')).toEqual(['512', '1k', '2k', '4k', '8k', '16k', '32k'])
    expect(labels('.context-presets')).toEqual(['4k', '8k', '16k', '32k', '64k', '128k'])
    expect([active('.max-tokens-presets'), active('.context-presets')]).toEqual(['4k', '4k'])
    const press = async (selector: string, label: string) => {
      ;[...p.host.querySelectorAll<HTMLElement>(`${selector} .llm-preset`)].find((b) => b.textContent!.trim() === label)!.click()
      await flush()
    }
    await press('.max-tokens-presets', '16k')
    await press('.context-presets', '128k')
    expect([active('.max-tokens-presets'), active('.context-presets'), p.field('#llm-context').value]).toEqual(['16k', '128k', '131072'])
    expect(storedConfigs().ollama).toMatchObject({ maxTokens: 16384, contextLength: 131072 })
  })

  it('stores the neighbour context budget, shown in thousands or as Off', async () => {
    const p = await mountPanel()
    expect(p.text('.neighbor-context-value')).toBe('25k')
    await p.type('#llm-neighbor-context', '0')
    expect([p.text('.neighbor-context-value'), localStorage.getItem('kavex_chain_context_limit')]).toEqual(['Off', '0'])
    await p.type('#llm-neighbor-context', '30000')
    expect([p.text('.neighbor-context-value'), localStorage.getItem('kavex_chain_context_limit')]).toEqual(['30k', '30000'])
  })

  it('shows the built-in prompts as placeholders, stores edits at once and resets to the empty text', async () => {
    localStorage.setItem('kavex_llm_agent_prompt', 'My rules')
    const p = await mountPanel()
    expect(p.field('#llm-system-prompt').placeholder).toBe(DEFAULT_SYSTEM_PROMPT)
    expect(p.field('#llm-agent-prompt').placeholder).toBe(DEFAULT_AGENT_PROMPT)
    expect([p.field('#llm-system-prompt').value, p.field('#llm-agent-prompt').value]).toEqual(['', 'My rules'])
    await p.type('#llm-system-prompt', 'Be brief.')
    expect(localStorage.getItem('kavex_llm_prompt')).toBe('Be brief.')
    await p.click('.reset-agent-prompt')
    expect([p.field('#llm-agent-prompt').value, localStorage.getItem('kavex_llm_agent_prompt')]).toEqual(['', ''])
  })
})

describe('the connection check', () => {
  it('runs on mount, from refresh and once 500 ms after the last base address edit, with the shown values', async () => {
    const p = await mountPanel()
    const stub = stubs.ollama
    expect(stub.availabilityChecks).toBe(1)
    await p.click('.refresh-models')
    expect(stub.availabilityChecks).toBe(2)
    for (const url of ['http://127.0.0.1:1', 'http://127.0.0.1:11', 'http://127.0.0.1:114']) {
      await p.type('#llm-base-url', url)
      await vi.advanceTimersByTimeAsync(200)
    }
    await vi.advanceTimersByTimeAsync(299)
    expect(stub.availabilityChecks).toBe(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(stub.availabilityChecks).toBe(3)
    expect(stub.configured.at(-1)).toEqual({
      apiKey: '',
      baseUrl: 'http://127.0.0.1:114',
      model: 'llama3.2',
      timeout: 300000,
      maxTokens: 4096,
      contextLength: 4096,
    })
  })

  it.each<[string, boolean | Error, string, string, string | null, string]>([
    ['online', true, 'online', 'Connected', null, '2 models available'],
    ['refused', false, 'offline', 'Not connected', 'HTTP 503: busy', 'Type model name or click refresh to fetch available models'],
    ['failing', new Error('connection refused'), 'offline', 'Not connected', 'connection refused', 'Type model name or click refresh to fetch available models'],
  ])('a provider %s: status, error and model list', async (_name, availability, dotClass, tooltip, error, hint) => {
    stubs.ollama.availability = availability
    stubs.ollama.models = [
      { id: 'm1', name: 'Model One' },
      { id: 'm2', name: '' },
    ]
    const p = await mountPanel()
    expect(p.dot('.connection-status')).toEqual([dotClass, tooltip])
    expect(p.text('.availability-error')).toBe(error)
    expect(p.text('.model-hint')).toBe(hint)
    const suggestions = [...p.host.querySelectorAll('#llm-model-options option')].map((o) => [(o as HTMLOptionElement).value, o.textContent])
    expect(suggestions).toEqual(availability === true ? [['m1', 'Model One'], ['m2', 'm2']] : [])
  })

  it('shows "Checking..." and holds the model field while a check runs', async () => {
    let answer!: (available: boolean) => void
    stubs.ollama.isAvailable = () => new Promise<boolean>((resolve) => (answer = resolve))
    const p = await mountPanel()
    expect(p.dot('.connection-status')).toEqual(['checking', 'Checking...'])
    expect([p.field('#llm-model').disabled, p.el<HTMLButtonElement>('.refresh-models')!.disabled]).toEqual([true, true])
    answer(true)
    await flush()
    expect(p.dot('.connection-status')).toEqual(['online', 'Connected'])
    expect(p.field('#llm-model').disabled).toBe(false)
  })

  it('a provider id nobody has is simply offline', async () => {
    const p = await mountPanel({ kavex_llm_provider: 'gone' })
    expect(p.dot('.connection-status')).toEqual(['offline', 'Not connected'])
  })
})

describe('the API key', () => {
  const key = 'sk-proj-5d1e77'

  async function typeKeySlowly(p: Panel, value: string) {
    for (let n = 1; n <= value.length; n++) {
      await p.type('#llm-api-key', value.slice(0, n))
      await vi.advanceTimersByTimeAsync(300)
    }
  }

  it('validates once, 800 ms after the last keystroke, and keeps the key in the secret store only', async () => {
    const p = await mountPanel({ kavex_llm_provider: 'openai' })
    const stub = stubs.openai
    expect(stub.availabilityChecks).toBe(1)
    await typeKeySlowly(p, key)
    // 300 ms have passed since the last keystroke.
    await vi.advanceTimersByTimeAsync(499)
    expect(stub.availabilityChecks).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(stub.availabilityChecks).toBe(2)
    expect(p.dot('.key-status')).toEqual(['valid', 'Valid'])
    expect(p.dot('.connection-status')).toEqual(['online', 'Connected'])
    expect(toasts()).toEqual([{ type: 'success', message: 'Connected to OpenAI' }])

    expect(native.secrets.get('kavex_llm_api_key_openai')).toBe(key)
    expect(stub.configured.at(-1)).toMatchObject({ apiKey: key })
    for (const place of [JSON.stringify(localStorage), JSON.stringify(consoleLines), JSON.stringify(events), JSON.stringify(toasts())]) {
      expect(place).not.toContain(key)
    }
  })

  it.each<[string, boolean | Error]>([
    ['refused', false],
    ['failing', new Error('401 Unauthorized')],
  ])('a key %s shows Invalid and the error toast; the key stays stored', async (_name, availability) => {
    const p = await mountPanel({ kavex_llm_provider: 'anthropic' })
    stubs.anthropic.availability = availability
    await p.type('#llm-api-key', 'sk-ant-x')
    await p.click('.validate-key')
    expect(p.dot('.key-status')).toEqual(['invalid', 'Invalid'])
    expect(toasts()).toEqual([{ type: 'error', message: 'Failed to connect to provider' }])
    expect(native.secrets.get('kavex_llm_api_key_anthropic')).toBe('sk-ant-x')
    // The button validated at once; the pending debounce did not run a second time.
    await vi.advanceTimersByTimeAsync(800)
    expect(stubs.anthropic.availabilityChecks).toBe(2)
  })

  it('a key that validates clears the failure the check without it showed', async () => {
    const p = await mountPanel({ kavex_llm_provider: 'openai' })
    stubs.openai.availability = false
    await p.type('#llm-base-url', 'http://127.0.0.1:9/v1')
    await vi.advanceTimersByTimeAsync(500)
    expect(p.dot('.connection-status')![0]).toBe('offline')
    expect(p.el('.availability-error')).not.toBeNull()
    stubs.openai.availability = true
    await p.type('#llm-api-key', key)
    await vi.advanceTimersByTimeAsync(800)
    expect(p.dot('.connection-status')![0]).toBe('online')
    expect(p.el('.availability-error')).toBeNull()
    expect(p.dot('.key-status')![0]).toBe('valid')
    // Judged against the old address, the key has no status at a new one.
    await p.type('#llm-base-url', 'http://127.0.0.1:10/v1')
    expect(p.el('.key-status')).toBeNull()
  })

  it('a stored key is loaded, validated 800 ms after mount, and cleared back to no status', async () => {
    native.secrets.set('kavex_llm_api_key_openai', key)
    const p = await mountPanel({ kavex_llm_provider: 'openai' })
    expect(p.field('#llm-api-key').value).toBe(key)
    // The mount check already had the key.
    expect(stubs.openai.configured[0]).toMatchObject({ apiKey: key })
    expect(p.el('.key-status')).toBeNull()
    await vi.advanceTimersByTimeAsync(800)
    expect(p.dot('.key-status')).toEqual(['valid', 'Valid'])
    await p.type('#llm-api-key', '')
    expect(p.el('.validate-key')).toBeNull()
    await vi.advanceTimersByTimeAsync(800)
    expect(p.el('.key-status')).toBeNull()
    expect(native.secrets.has('kavex_llm_api_key_openai')).toBe(false)
  })
})

describe('the web-search key', () => {
  it('is stored on every change and tested with one search', async () => {
    const searches: unknown[] = []
    let outcome: 'ok' | 'refused' = 'ok'
    native.handle('web_search', (args) => {
      searches.push(args)
      if (outcome === 'refused') throw 'Invalid Tavily API key. Check your key in Settings.'
      return [{ title: 't', url: 'https://example.org', content: '' }]
    })
    const p = await mountPanel()
    expect(p.el('.test-search-key')).toBeNull()
    await p.type('#llm-search-key', 'tvly-abc')
    expect(native.secrets.get('kavex_search_api_key')).toBe('tvly-abc')
    await p.click('.test-search-key')
    expect(searches).toEqual([{ query: 'test', apiKey: 'tvly-abc' }])
    expect(p.dot('.search-status')).toEqual(['valid', 'Valid'])
    await p.type('#llm-search-key', 'tvly-abd')
    expect(p.el('.search-status')).toBeNull()
    outcome = 'refused'
    await p.click('.test-search-key')
    expect(p.dot('.search-status')).toEqual(['invalid', 'Invalid'])
    expect(JSON.stringify(localStorage)).not.toContain('tvly-')
  })
})

describe('the test message', () => {
  /** The stub's next generation, answered when the test says so. */
  function heldGeneration() {
    const held: { request?: GenerateRequest; finish?: (text: string) => void; fail?: (e: Error) => void } = {}
    stubs.ollama.generateWith = (request) =>
      new Promise<GenerateResult>((resolve, reject) => {
        held.request = request
        held.finish = (content) => resolve({ content })
        held.fail = reject
        heldOpen.push(() => resolve({ content: '' }))
      })
    return held
  }

  it('streams the reply and reports first byte, total, characters and attempts', async () => {
    const p = await mountPanel()
    const held = heldGeneration()
    await p.click('.test-send')
    expect([p.text('.test-send'), p.el<HTMLButtonElement>('.test-send')!.disabled]).toEqual(['Sending...', true])
    expect([held.request!.prompt, held.request!.system]).toEqual(['Reply with one short sentence: what is a knowledge graph?', undefined])
    vi.advanceTimersByTime(500)
    held.request!.onProgress!('')
    vi.advanceTimersByTime(1000)
    held.request!.onProgress!('A knowledge')
    await nextTick()
    expect(p.text('.test-reply')).toBe('A knowledge')
    vi.advanceTimersByTime(1500)
    held.finish!('A knowledge graph.\nOf ideas.')
    await flush()
    expect(p.text('.test-timing')).toBe('First byte after 1.5 s, finished in 3.0 s, 28 characters, 1 attempt(s)')
    expect(p.el('.test-reply')!.textContent).toBe('A knowledge graph.\nOf ideas.')
    expect([p.text('.test-send'), p.el('.test-hint'), p.el('.test-error')]).toEqual(['Send', null, null])
  })

  it('shows "-" for a first byte that never came', async () => {
    const p = await mountPanel()
    await p.click('.test-send')
    expect(p.text('.test-timing')).toBe('First byte after - s, finished in 0.0 s, 2 characters, 1 attempt(s)')
  })

  it('counts the attempts of a test that failed twice and then succeeded', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0)
    let calls = 0
    stubs.ollama.generateWith = async () => {
      if (++calls < 3) throw new Error('Ollama error: 503')
      return { content: 'Fine.' }
    }
    const p = await mountPanel()
    await p.click('.test-send')
    await vi.advanceTimersByTimeAsync(5000)
    await vi.advanceTimersByTimeAsync(15000)
    expect(p.text('.test-timing')).toBe('First byte after - s, finished in 20.0 s, 5 characters, 3 attempt(s)')
  })

  it('shows a failure with its attempts and time, keeping what had streamed', async () => {
    const p = await mountPanel()
    const held = heldGeneration()
    await p.click('.test-send')
    held.request!.onProgress!('Partial')
    vi.advanceTimersByTime(2000)
    held.fail!(new Error('Invalid API key'))
    await flush()
    expect(p.text('.test-error')).toBe('Invalid API key (on the first attempt, after 2 s)')
    expect([p.text('.test-reply'), p.el('.test-timing'), p.el('.test-hint')]).toEqual(['Partial', null, null])
  })

  it('goes ahead of waiting plain generations', async () => {
    const p = await mountPanel()
    const held = heldGeneration()
    const running = llmQueue.generate('running')
    await flush()
    stubs.ollama.generateWith = async (request) => ({ content: `re: ${request.prompt}` })
    const waiting = [llmQueue.generate('waiting 1'), llmQueue.generate('waiting 2')]
    await p.click('.test-send')
    held.finish!('done')
    await Promise.all([running, ...waiting])
    expect(stubs.ollama.generated.map((r) => r.prompt)).toEqual([
      'running',
      'Reply with one short sentence: what is a knowledge graph?',
      'waiting 1',
      'waiting 2',
    ])
  })

  it('sends nothing for a blank prompt', async () => {
    const p = await mountPanel()
    await p.type('#llm-test-prompt', '   ')
    await p.click('.test-send')
    expect(stubs.ollama.generated).toEqual([])
  })
})

describe('against a real OpenAI-compatible server', () => {
  it('checks without a key, validates the typed key, lists models and streams the test reply', async () => {
    const key = 'sk-e2e-41f0'
    server = await startLoopback({
      'GET /v1/models': { body: JSON.stringify({ data: [{ id: 'local-b' }, { id: 'local-a' }] }) },
      'POST /v1/chat/completions': (request) =>
        JSON.parse(request.body).stream
          ? {
              headers: { 'content-type': 'text/event-stream' },
              body: sseBody([{ choices: [{ delta: { content: 'A graph ' } }] }, { choices: [{ delta: { content: 'of ideas.' } }] }, '[DONE]']),
            }
          : { body: JSON.stringify({ choices: [{ message: { content: 'p' } }] }) },
    })
    installRelayStandIns(native)
    providerRegistry.register(new OpenAICompatibleProvider())
    providerRegistry.setActiveProvider('openai-compatible')
    localStorage.setItem('kavex_llm_provider_configs', JSON.stringify({ 'openai-compatible': { baseUrl: `${server.url}/v1`, model: 'local-a' } }))

    const p = await mountPanel({ kavex_llm_provider: 'openai-compatible' })
    await until(() => p.dot('.connection-status')?.[0] === 'online')
    expect(server.requests.every((r) => r.headers.authorization === undefined)).toBe(true)
    expect(p.text('.model-hint')).toBe('2 models available')

    await p.type('#llm-api-key', key)
    await vi.advanceTimersByTimeAsync(800)
    await until(() => p.dot('.key-status')?.[0] === 'valid')
    expect(toasts()).toEqual([{ type: 'success', message: 'Connected to OpenAI Compatible' }])
    // The models are listed after the notice.
    await until(() => server!.requests.at(-1)?.path === '/v1/models')
    const keyed = server.requests.slice(-2)
    expect(keyed.map((r) => [r.method, r.path, r.headers.authorization])).toEqual([
      ['POST', '/v1/chat/completions', `Bearer ${key}`],
      ['GET', '/v1/models', `Bearer ${key}`],
    ])

    await p.click('.test-send')
    await until(() => p.el('.test-timing') !== null)
    expect(p.text('.test-reply')).toBe('A graph of ideas.')
    expect(p.text('.test-timing')).toMatch(/^First byte after \d+\.\d s, finished in \d+\.\d s, 17 characters, 1 attempt\(s\)$/)
    const streamed = server.requests.at(-1)!
    expect(JSON.parse(streamed.body)).toMatchObject({ model: 'local-a', stream: true })
    expect(streamed.headers.authorization).toBe(`Bearer ${key}`)

    expect(native.secrets.get('kavex_llm_api_key_openai-compatible')).toBe(key)
    for (const place of [JSON.stringify(localStorage), JSON.stringify(consoleLines), JSON.stringify(events)]) {
      expect(place).not.toContain(key)
    }
  })
})
