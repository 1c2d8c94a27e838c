// One HTTP request of the interface. Inside the desktop shell it goes through the native relay,
// which the page's security policy does not restrict; outside it (a browser, the test rig) the
// page's own fetch serves. Callers read both answers through the same members.

import type { HttpRequestInput } from '../../bridge/contracts'
import { errorText, invoke, isDesktopShell } from '../../bridge/invoke'
import { createLogger } from '../../bridge/logger'
import type { AvailabilityResult } from './contract'

const log = createLogger('Relay')

export const DEFAULT_RELAY_TIMEOUT_MS = 60000
const bodyPreviewLength = 200

export interface RelayFetchOptions {
  method?: string
  /** A header collection, a list of name-value pairs or a plain map. */
  headers?: HeadersInit
  body?: string
  /** The relay's limit on the whole exchange; the page's fetch has none. */
  connectTimeout?: number
}

/** The members of an answer that callers read; the page's `Response` has them too. */
export interface RelayResponse {
  ok: boolean
  status: number
  statusText: string
  headers: Headers
  json(): Promise<unknown>
  text(): Promise<string>
}

/**
 * True when the desktop shell's object is on the page. The shell puts it there before any page
 * script runs, so the answer never changes while the page lives; it is read at each call so that
 * a test can install a fake shell after this module has loaded.
 */
export function inDesktopShell(): boolean {
  return isDesktopShell()
}

function headerMap(headers: HeadersInit | undefined): Record<string, string> {
  if (!headers) return {}
  if (Array.isArray(headers)) return Object.fromEntries(headers.map(([name, value]) => [name, value]))
  if (typeof Headers !== 'undefined' && headers instanceof Headers) return Object.fromEntries(headers.entries())
  return { ...(headers as Record<string, string>) }
}

// The origin only: a path or query may hold something the user typed, and the headers hold keys.
function originOf(url: string): string {
  try {
    return new URL(url).origin
  } catch {
    return '(not a URL)'
  }
}

function relayedResponse(status: number, body: string): RelayResponse {
  return {
    ok: status >= 200 && status <= 299,
    status,
    statusText: '',
    headers: new Headers(),
    json: async () => {
      try {
        return JSON.parse(body) as unknown
      } catch (e) {
        log.error('Failed to parse API response as JSON:', body.slice(0, bodyPreviewLength))
        throw new Error(`Invalid JSON response: ${errorText(e)}`)
      }
    },
    text: async () => body,
  }
}

/**
 * Sends one request. Any status is an answer: a 404 gives `ok` false, not a failure. Inside the
 * shell a failure to send rejects with the relay's own text, unchanged.
 */
export async function relayFetch(url: string, options: RelayFetchOptions = {}): Promise<RelayResponse> {
  if (!inDesktopShell()) {
    const { connectTimeout: _unused, ...init } = options
    return fetch(url, init)
  }
  const input: HttpRequestInput = {
    url,
    method: options.method ?? 'GET',
    headers: headerMap(options.headers),
    ...(options.body !== undefined ? { body: options.body } : {}),
    timeout_ms: options.connectTimeout || DEFAULT_RELAY_TIMEOUT_MS,
  }
  try {
    const answer = await invoke('http_request', { input })
    return relayedResponse(answer.status, answer.body)
  } catch (e) {
    log.error(`Request to ${originOf(url)} failed: ${errorText(e)}`)
    throw e
  }
}

/**
 * Sends one minimal request and tells whether the service answered with success; never fails.
 * The reason carries the status and the start of the body, which services fill with their cause.
 */
export async function probeAvailability(
  send: () => Promise<Pick<RelayResponse, 'ok' | 'status'> & { text?: () => Promise<string> }>,
): Promise<AvailabilityResult> {
  let response
  try {
    response = await send()
  } catch (e) {
    return { available: false, reason: errorText(e) }
  }
  if (response.ok) return { available: true, reason: null }
  let body = ''
  try {
    if (typeof response.text === 'function') body = await response.text()
  } catch {
    // A body that cannot be read leaves the status alone to speak.
  }
  const reason = body ? `HTTP ${response.status}: ${body.slice(0, bodyPreviewLength)}` : `HTTP ${response.status}`
  return { available: false, reason }
}
