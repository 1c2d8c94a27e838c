// The secrets the user types (API keys) live behind this interface, never in local storage, logs,
// events or toasts. The desktop shell installs the native protected store at start
// (`installNativeSecretStore`); elsewhere (the browser rig, tests) they are held in memory for the
// life of the page.

/** A protected per-user store of named secrets. Every call may fail; callers treat failure as absent. */
export interface SecretStore {
  get(name: string): Promise<string | null>
  set(name: string, value: string): Promise<void>
  remove(name: string): Promise<void>
}

export class MemorySecretStore implements SecretStore {
  readonly #values = new Map<string, string>()

  async get(name: string): Promise<string | null> {
    return this.#values.get(name) ?? null
  }

  async set(name: string, value: string): Promise<void> {
    this.#values.set(name, value)
  }

  async remove(name: string): Promise<void> {
    this.#values.delete(name)
  }
}

let current: SecretStore = new MemorySecretStore()

export function setSecretStore(store: SecretStore): void {
  current = store
}

export function getSecretStore(): SecretStore {
  return current
}

/** The secret, or the empty text when it is absent or the store cannot supply it. */
export async function readSecret(name: string): Promise<string> {
  try {
    return (await current.get(name)) ?? ''
  } catch {
    return ''
  }
}

/** Stores the secret; the empty text removes it. */
export async function writeSecret(name: string, value: string): Promise<void> {
  if (value === '') await current.remove(name)
  else await current.set(name, value)
}

export function llmApiKeySecretName(provider: string): string {
  return `kavex_llm_api_key_${provider}`
}
