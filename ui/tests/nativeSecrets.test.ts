import { afterEach, describe, expect, it } from 'vitest'
import {
  MemorySecretStore,
  getSecretStore,
  llmApiKeySecretName,
  readSecret,
  setSecretStore,
  writeSecret,
} from '../src/settings/secrets'
import { NativeSecretStore, installNativeSecretStore } from '../src/settings/nativeSecrets'
import { installFakeNative, uninstallFakeNative } from './fakeNative'

afterEach(() => {
  uninstallFakeNative()
  setSecretStore(new MemorySecretStore())
})

describe('the native secret store', () => {
  it('reads, writes and removes entries through the three secret commands', async () => {
    const native = installFakeNative()
    installNativeSecretStore()
    expect(getSecretStore()).toBeInstanceOf(NativeSecretStore)
    const name = llmApiKeySecretName('openai')
    await writeSecret(name, 'sk-1')
    expect(await readSecret(name)).toBe('sk-1')
    await writeSecret(name, '')
    expect(await readSecret(name)).toBe('')
    expect(native.calls).toEqual([
      { cmd: 'secret_set', args: { name: 'kavex_llm_api_key_openai', value: 'sk-1' } },
      { cmd: 'secret_get', args: { name: 'kavex_llm_api_key_openai' } },
      { cmd: 'secret_delete', args: { name: 'kavex_llm_api_key_openai' } },
      { cmd: 'secret_get', args: { name: 'kavex_llm_api_key_openai' } },
    ])
    expect(localStorage.length).toBe(0)
  })

  it('reads a failing store as absent', async () => {
    const native = installFakeNative()
    installNativeSecretStore()
    native.handle('secret_get', () => {
      throw 'Secret store error: no keyring'
    })
    expect(await readSecret('kavex_search_api_key')).toBe('')
  })

  it('keeps the memory store outside the desktop shell', () => {
    const memory = new MemorySecretStore()
    setSecretStore(memory)
    installNativeSecretStore()
    expect(getSecretStore()).toBe(memory)
  })
})
