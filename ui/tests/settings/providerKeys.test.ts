// Every key in these tests carries "SECRET", so that one look at the console and at local storage
// tells whether a key leaked.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { setLogLevel } from '../../src/bridge/logger'
import { SettingsKeys } from '../../src/settings/keys'
import { installNativeSecretStore } from '../../src/settings/nativeSecrets'
import { moveProviderKeysToSecretStore } from '../../src/settings/providerKeys'
import { MemorySecretStore, setSecretStore } from '../../src/settings/secrets'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'

let native: FakeNative
let consoleSpies: MockInstance[]

beforeEach(() => {
  native = installFakeNative()
  installNativeSecretStore()
  // Every line the move may write, the informational ones included.
  setLogLevel('debug')
  consoleSpies = (['log', 'debug', 'info', 'warn', 'error'] as const).map((level) =>
    vi.spyOn(console, level).mockImplementation(() => {}),
  )
})

afterEach(() => {
  const lines = consoleSpies.flatMap((spy) => spy.mock.calls.map((args) => args.map(String).join(' ')))
  vi.restoreAllMocks()
  setLogLevel('warn')
  uninstallFakeNative()
  setSecretStore(new MemorySecretStore())
  expect(lines.filter((line) => line.includes('SECRET'))).toEqual([])
})

function storeRecords(records: unknown): void {
  localStorage.setItem(SettingsKeys.llmProviderConfigs, JSON.stringify(records))
}

const stored = (): unknown => JSON.parse(localStorage.getItem(SettingsKeys.llmProviderConfigs)!)
const secrets = () => Object.fromEntries(native.secrets)
const warnings = () => consoleSpies[3]!.mock.calls.map((args) => String(args[0]))

describe('moving stored API keys to the secret store', () => {
  it.each<[string, Record<string, unknown>, Record<string, string>, Record<string, unknown>, Record<string, string>]>([
    [
      'a key without an entry moves',
      { openai: { apiKey: 'sk-SECRET1', model: 'gpt-4o', maxTokens: 100 } },
      {},
      { openai: { model: 'gpt-4o', maxTokens: 100 } },
      { kavex_llm_api_key_openai: 'sk-SECRET1' },
    ],
    [
      // The entry was written later than the field: it is the key in use.
      'an entry that holds a key keeps it; the field goes',
      { openai: { apiKey: 'sk-SECRET-OLD', model: 'gpt-4o' } },
      { kavex_llm_api_key_openai: 'sk-SECRET-NEW' },
      { openai: { model: 'gpt-4o' } },
      { kavex_llm_api_key_openai: 'sk-SECRET-NEW' },
    ],
    ['an empty field is only removed', { openai: { apiKey: '', model: 'm' } }, {}, { openai: { model: 'm' } }, {}],
    ['a null field is only removed', { openai: { apiKey: null } }, {}, { openai: {} }, {}],
    [
      'several providers, each by its own rule; records without a key stay as they are',
      {
        openai: { apiKey: 'sk-SECRET2' },
        anthropic: { apiKey: 'sk-ant-SECRET3', baseUrl: 'https://api.example.org' },
        ollama: { baseUrl: 'http://127.0.0.1:11434', model: 'llama3' },
        groq: { apiKey: '' },
        mistral: { apiKey: 'SECRET-mistral' },
      },
      { kavex_llm_api_key_anthropic: 'sk-ant-SECRET-KEPT' },
      {
        openai: {},
        anthropic: { baseUrl: 'https://api.example.org' },
        ollama: { baseUrl: 'http://127.0.0.1:11434', model: 'llama3' },
        groq: {},
        mistral: {},
      },
      {
        kavex_llm_api_key_anthropic: 'sk-ant-SECRET-KEPT',
        kavex_llm_api_key_openai: 'sk-SECRET2',
        kavex_llm_api_key_mistral: 'SECRET-mistral',
      },
    ],
    [
      // Not a key any provider takes, and nothing to lose by leaving it.
      'a field that is no text stays',
      { openai: { apiKey: 12345, model: 'm' } },
      {},
      { openai: { apiKey: 12345, model: 'm' } },
      {},
    ],
  ])('%s', async (_name, records, entries, after, entriesAfter) => {
    storeRecords(records)
    for (const [name, value] of Object.entries(entries)) native.secrets.set(name, value)
    await moveProviderKeysToSecretStore()
    expect(stored()).toEqual(after)
    expect(secrets()).toEqual(entriesAfter)
  })

  it.each<[string, string | null]>([
    ['absent', null],
    ['records without keys', '{"ollama":{"baseUrl":"http://127.0.0.1:11434"},"openai":{"model":"gpt"}}'],
    ['unparsable', '{"openai":{"apiKey":"sk-SECRET4"'],
    ['a list', '[{"apiKey":"sk-SECRET5"}]'],
    ['a bare text', '"sk-SECRET6"'],
    ['a record that is no object', '{"openai":"sk-SECRET7"}'],
  ])('leaves %s provider settings untouched', async (_name, text) => {
    if (text !== null) localStorage.setItem(SettingsKeys.llmProviderConfigs, text)
    await moveProviderKeysToSecretStore()
    expect(localStorage.getItem(SettingsKeys.llmProviderConfigs)).toBe(text)
    expect(native.calls).toEqual([])
  })

  it('leaves no key in local storage once moved', async () => {
    storeRecords({ openai: { apiKey: 'sk-SECRET8' }, anthropic: { apiKey: 'sk-ant-SECRET9' } })
    await moveProviderKeysToSecretStore()
    const everything = Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`)
    expect(everything.filter((entry) => entry.includes('SECRET'))).toEqual([])
  })
})

describe('when the secret store cannot take a key, the field stays', () => {
  it.each<[string, (native: FakeNative) => void, string[]]>([
    [
      'the write fails',
      (n) =>
        n.handle('secret_set', () => {
          throw 'Secret store error: keyring locked'
        }),
      ['secret_get', 'secret_set'],
    ],
    [
      // Unknown is not "no entry": writing could replace a newer key.
      'the entry cannot be read',
      (n) =>
        n.handle('secret_get', () => {
          throw 'Secret store error: keyring locked'
        }),
      ['secret_get'],
    ],
    ['the write answers but keeps nothing', (n) => n.handle('secret_set', () => null), ['secret_get', 'secret_set', 'secret_get']],
    [
      'the failure text carries the key',
      (n) =>
        n.handle('secret_set', ({ value }) => {
          throw `Secret store error: refused ${value}`
        }),
      ['secret_get', 'secret_set'],
    ],
  ])('%s', async (_name, breakStore, commands) => {
    storeRecords({ openai: { apiKey: 'sk-SECRET10', model: 'gpt' } })
    breakStore(native)
    await moveProviderKeysToSecretStore()
    expect(stored()).toEqual({ openai: { apiKey: 'sk-SECRET10', model: 'gpt' } })
    expect(native.calls.map((c) => c.cmd)).toEqual(commands)
    expect(warnings()).toHaveLength(1)
    expect(warnings()[0]).toMatch(/^\[ProviderKeys\] Could not move the API key of provider "openai" to the secret store/)
  })

  it('a provider whose key cannot be stored does not hold back the others, and the next start moves it', async () => {
    // The fake refuses names the native store refuses, as a provider id with a space makes.
    storeRecords({ 'my provider': { apiKey: 'SECRET11' }, openai: { apiKey: 'sk-SECRET12' } })
    await moveProviderKeysToSecretStore()
    expect(stored()).toEqual({ 'my provider': { apiKey: 'SECRET11' }, openai: {} })
    expect(secrets()).toEqual({ kavex_llm_api_key_openai: 'sk-SECRET12' })
    expect(warnings()).toEqual([
      '[ProviderKeys] Could not move the API key of provider "my provider" to the secret store; it stays in the provider settings: Invalid secret name: kavex_llm_api_key_my provider',
    ])

    native.handle('secret_get', ({ name }) => native.secrets.get(name) ?? null)
    await moveProviderKeysToSecretStore()
    expect(stored()).toEqual({ 'my provider': {}, openai: {} })
    expect(native.secrets.get('kavex_llm_api_key_my provider')).toBe('SECRET11')
  })

  it('never rejects when local storage itself fails', async () => {
    storeRecords({ openai: { apiKey: 'sk-SECRET13' } })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
    })
    await expect(moveProviderKeysToSecretStore()).resolves.toBeUndefined()
    // The key is in the store and still in the field: a copy too many, nothing lost.
    expect(native.secrets.get('kavex_llm_api_key_openai')).toBe('sk-SECRET13')
    expect(warnings()).toEqual(['[ProviderKeys] Could not tidy the stored provider settings: QuotaExceededError'])
  })
})
