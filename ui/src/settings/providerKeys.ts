// Provider records that an older build or a hand edit stored with an `apiKey` field in local
// storage. At start-up each such key moves into its secret-store entry and the field goes, so that
// nothing that reads the provider settings can hand a key on. No key is ever logged: a failure line
// names the provider only.

import { createLogger } from '../bridge/logger'
import { errorText } from '../bridge/invoke'
import { getSecretStore, llmApiKeySecretName } from './secrets'
import { llmStorage } from './storage'

const log = createLogger('ProviderKeys')

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function failureName(error: unknown): string {
  const name: unknown = typeof error === 'object' && error !== null ? Reflect.get(error, 'name') : undefined
  return typeof name === 'string' && name !== '' ? name : 'unknown failure'
}

// A store's failure text is shown as it is, except for the key, should it ever carry it.
function withoutKey(text: string, key: string): string {
  return text.split(key).join('[key]')
}

/**
 * Whether the record's `apiKey` field may be removed: it is empty, or its key is now safe in the
 * secret store (moved there, or the entry already held a key, which stays). False leaves the field
 * in place, so a store that cannot take the key loses nothing; the next start tries again.
 */
async function secureKey(provider: string, key: unknown): Promise<boolean> {
  if (key === '' || key === null) return true
  if (typeof key !== 'string') {
    log.warn(`The stored settings of provider "${provider}" hold an API key field that is not text; it is left as it is`)
    return false
  }
  const store = getSecretStore()
  const name = llmApiKeySecretName(provider)
  try {
    // A failed read is not taken as "no entry": writing then could replace a newer key.
    const held = await store.get(name)
    if (held !== null && held !== '') return true
    await store.set(name, key)
    // Only a key the store gives back is safe to drop from local storage.
    if ((await store.get(name)) !== key) throw new Error('the secret store did not keep the key')
    log.info(`Moved the API key of provider "${provider}" to the secret store`)
    return true
  } catch (e) {
    log.warn(
      `Could not move the API key of provider "${provider}" to the secret store; it stays in the provider settings: ${withoutKey(errorText(e), key)}`,
    )
    return false
  }
}

/**
 * Moves every `apiKey` field of the stored provider records into the secret store and removes the
 * field; a record whose key cannot be stored keeps it. Run once at start-up, after the secret store
 * is installed and before anything reads the provider settings. Never rejects.
 */
export async function moveProviderKeysToSecretStore(): Promise<void> {
  try {
    const records = llmStorage.getStoredProviderRecords()
    if (!records) return
    const removable = new Map<string, unknown>()
    for (const [provider, record] of Object.entries(records)) {
      if (!isPlainObject(record) || !Object.hasOwn(record, 'apiKey')) continue
      if (await secureKey(provider, record.apiKey)) removable.set(provider, record.apiKey)
    }
    if (removable.size > 0) llmStorage.removeStoredApiKeys(removable)
  } catch (e) {
    // Local storage unreadable or full: the records stay as they are, keys included. The name of
    // the failure only: its text is the page's, and no key has any business in it.
    log.warn(`Could not tidy the stored provider settings: ${failureName(e)}`)
  }
}
