// One streamed HTTP request through the native relay: the body reaches `onChunk` piece by piece
// through a shell channel while it arrives, and the call answers the status once it has ended.
// The page's own fetch cannot serve here: its security policy admits no model server but Ollama.

import { createChannel, invoke } from '../../bridge/invoke'
import { DEFAULT_RELAY_TIMEOUT_MS } from './relayFetch'

export interface RelayStreamOptions {
  method?: string
  headers?: Record<string, string>
  body?: string
  /** The relay's limit on the whole exchange, the body included. */
  connectTimeout?: number
  /** Gets each piece of the body's text, in order; pieces never split a character. */
  onChunk: (chunk: string) => void
}

/**
 * Sends one request and answers its status after the whole body has gone through `onChunk`.
 * Rejects with the relay's own text when the request cannot be made or the stream breaks, and
 * outside the desktop shell, which alone has the relay.
 */
export async function relayStream(url: string, options: RelayStreamOptions): Promise<number> {
  const onChunk = await createChannel<string>(options.onChunk)
  return invoke('http_stream_request', {
    input: {
      url,
      method: options.method ?? 'POST',
      headers: { ...options.headers },
      ...(options.body !== undefined ? { body: options.body } : {}),
      timeout_ms: options.connectTimeout || DEFAULT_RELAY_TIMEOUT_MS,
    },
    onChunk,
  })
}
