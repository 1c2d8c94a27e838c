// Stand-ins for the native relay commands on the fake native: they carry the request out against a
// real (loopback) server and answer as the native commands do. `http_request` answers
// { status, body }; `http_stream_request` sends the body's text through its "onChunk" channel, each
// message a text of whole characters, and answers the status. Failures are texts, as natively.
// The native address guard is left out: the tests' servers are on 127.0.0.1.

import { request as httpRequest, type IncomingMessage } from 'node:http'
import type { HttpRequestInput } from '../../../src/bridge/contracts'
import type { FakeNative } from '../../fakeNative'

const realSetTimeout = globalThis.setTimeout
const realClearTimeout = globalThis.clearTimeout

/**
 * How the streamed body is cut into channel messages: "live" forwards each piece as it arrives
 * from the server (characters split between pieces held back, as natively); a function gets the
 * whole body once it has ended and gives the messages.
 */
export type Chunking = 'live' | ((body: string) => string[])

/** The body as one message. */
export const whole = (body: string): string[] => (body === '' ? [] : [body])

/** One message per character (one byte each for ASCII text). */
export const perChar = (body: string): string[] => Array.from(body)

/** The body cut at the given positions (code units); empty pieces are not sent. */
export const splitAt =
  (...positions: number[]) =>
  (body: string): string[] => {
    const cuts = [0, ...positions.filter((p) => p > 0 && p < body.length).sort((a, b) => a - b), body.length]
    const pieces: string[] = []
    for (let i = 1; i < cuts.length; i++) if (cuts[i]! > cuts[i - 1]!) pieces.push(body.slice(cuts[i - 1], cuts[i]))
    return pieces
  }

export interface RelayStandIns {
  /** Changes how later streamed bodies are cut. */
  setChunking(chunking: Chunking): void
  /** Every channel message sent, in order, over all streamed calls. */
  readonly messages: string[]
}

interface Exchange {
  status: number
  /** Resolves with the whole body; rejects with the failure text. */
  body: Promise<string>
}

const DEFAULT_TIMEOUT_MS = 60_000

// Performs one request; `onText` gets the decoded body piece by piece. The timeout covers the
// whole exchange.
function perform(input: HttpRequestInput, method: string, onText?: (text: string) => void): Promise<Exchange> {
  const timeoutMs = input.timeout_ms ?? DEFAULT_TIMEOUT_MS
  const timedOut = `timed out after ${Math.floor(timeoutMs / 1000)}s`
  return new Promise<Exchange>((resolveHead, rejectHead) => {
    let url: URL
    try {
      url = new URL(input.url)
    } catch {
      rejectHead(`Invalid URL: ${input.url}`)
      return
    }
    let settleBody: { resolve: (t: string) => void; reject: (e: string) => void } | undefined
    let failed = false
    const fail = (text: string) => {
      if (failed) return
      failed = true
      if (settleBody) settleBody.reject(text)
      else rejectHead(text)
    }
    const timer = realSetTimeout(() => {
      fail(timedOut)
      req.destroy()
    }, timeoutMs)
    const req = httpRequest(
      url,
      { method, headers: input.headers },
      (res: IncomingMessage) => {
        const decoder = new TextDecoder('utf-8')
        let text = ''
        const body = new Promise<string>((resolve, reject) => {
          settleBody = { resolve, reject }
        })
        body.catch(() => {})
        res.on('data', (part: Buffer) => {
          const piece = decoder.decode(part, { stream: true })
          text += piece
          if (piece !== '') onText?.(piece)
        })
        res.on('end', () => {
          realClearTimeout(timer)
          const rest = decoder.decode()
          text += rest
          if (rest !== '') onText?.(rest)
          settleBody?.resolve(text)
        })
        res.on('error', (e) => fail(`request failed: ${e.message}`))
        res.on('aborted', () => fail('request failed: the connection was closed'))
        resolveHead({ status: res.statusCode ?? 0, body })
      },
    )
    req.on('error', (e) => {
      realClearTimeout(timer)
      fail(settleBody ? `request failed: ${e.message}` : `could not connect: ${e.message}`)
    })
    if (input.body !== undefined) req.write(input.body)
    req.end()
  })
}

/** Installs both stand-ins on `native`; streamed bodies are cut by `chunking` ("live" by default). */
export function installRelayStandIns(native: FakeNative, chunking: Chunking = 'live'): RelayStandIns {
  let current = chunking
  const messages: string[] = []
  native.handle('http_request', async ({ input }) => {
    const method = input.method.toUpperCase()
    if (!['GET', 'PUT', 'POST', 'PATCH', 'DELETE'].includes(method)) throw `Unsupported HTTP method: ${input.method}`
    const exchange = await perform(input, method)
    return { status: exchange.status, body: await exchange.body }
  })

  native.handle('http_stream_request', async ({ input, onChunk: channel }) => {
    const method = input.method.toUpperCase()
    if (method !== 'GET' && method !== 'POST') throw `Unsupported method for streaming: ${method}`
    const cut = current
    const send = (text: string) => {
      messages.push(text)
      channel.onmessage(text)
    }
    const exchange = await perform(input, method, cut === 'live' ? send : undefined)
    const body = await exchange.body
    if (cut !== 'live') for (const piece of cut(body)) send(piece)
    return exchange.status
  })

  return {
    setChunking(next) {
      current = next
    },
    messages,
  }
}
