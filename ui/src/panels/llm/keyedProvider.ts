// What the two hosted services share: a key held in memory and sent only in the headers of
// requests to the provider's own base address, the settings they take, a probe that sends
// nothing without a key, and the service's own wording of a failure with the key masked in it.

import {
  MASKED_API_KEY,
  NO_API_KEY_TEXT,
  isGiven,
  type ProviderConfig,
  type ProviderConfigView,
  type ProviderDefaults,
} from './contract'
import { probeAvailability, relayFetch, type RelayResponse } from './relayFetch'

export const PROBE_TIMEOUT_MS = 10000
export const LIST_TIMEOUT_MS = 10000

type JsonObject = Record<string, unknown>

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * `text` with every occurrence of `key` masked. Services quote a refused key back in their error
 * bodies, and those texts reach the user, the log and the queue's retry line.
 */
export function maskKey(text: string, key: string): string {
  return key === '' ? text : text.split(key).join(MASKED_API_KEY)
}

/** The service's own wording of a failure, when its error body has one; `key` masked in it. */
export async function serviceErrorMessage(response: RelayResponse, key: string): Promise<string | null> {
  let parsed: unknown
  try {
    parsed = JSON.parse(await response.text())
  } catch {
    return null
  }
  const message = isObject(parsed) && isObject(parsed.error) ? parsed.error.message : undefined
  return typeof message === 'string' && message !== '' ? maskKey(message, key) : null
}

export abstract class KeyedRelayProvider {
  readonly requiresApiKey = true
  protected apiKey = ''
  baseUrl: string
  model: string
  timeout: number
  lastAvailabilityError: string | null = null

  constructor(defaults: ProviderDefaults) {
    this.baseUrl = defaults.baseUrl
    this.model = defaults.model
    this.timeout = defaults.timeout
  }

  /** The headers that carry the key (and whatever else the service asks on every request). */
  protected abstract authHeaders(): Record<string, string>

  configure(config: ProviderConfig): void {
    if (isGiven(config.apiKey)) this.apiKey = config.apiKey
    if (isGiven(config.baseUrl)) this.baseUrl = config.baseUrl
    if (isGiven(config.model)) this.model = config.model
    if (isGiven(config.timeout)) this.timeout = config.timeout
  }

  getConfig(): ProviderConfigView {
    return {
      apiKey: this.apiKey ? MASKED_API_KEY : '',
      baseUrl: this.baseUrl,
      model: this.model,
      timeout: this.timeout,
      hasApiKey: this.apiKey !== '',
    }
  }

  /** A one-token request to `path`; without a key nothing is sent. */
  protected async probe(path: string): Promise<boolean> {
    if (!this.apiKey) {
      this.lastAvailabilityError = NO_API_KEY_TEXT
      return false
    }
    const body = { model: this.model, max_tokens: 1, messages: [{ role: 'user', content: 'hi' }] }
    const result = await probeAvailability(() => this.send('POST', path, PROBE_TIMEOUT_MS, body))
    this.lastAvailabilityError = result.reason === null ? null : maskKey(result.reason, this.apiKey)
    return result.available
  }

  /** POSTs `body` to `path` and reads the answer; a refusal fails with the service's words. */
  protected async post(path: string, body: JsonObject, noKeyText: string, failureText: string): Promise<unknown> {
    if (!this.apiKey) throw new Error(noKeyText)
    const response = await this.send('POST', path, this.timeout, body)
    if (!response.ok) throw new Error((await serviceErrorMessage(response, this.apiKey)) ?? `${failureText}: ${response.status}`)
    return response.json()
  }

  // The key goes only into requests to this provider's own base address.
  protected send(method: 'GET' | 'POST', path: string, timeoutMs: number, body?: unknown): Promise<RelayResponse> {
    const headers = this.authHeaders()
    if (body !== undefined) headers['Content-Type'] = 'application/json'
    return relayFetch(`${this.baseUrl}${path}`, {
      method,
      headers,
      ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
      connectTimeout: timeoutMs,
    })
  }
}
