// A scripted HTTP server on 127.0.0.1 for the provider tests: each route answers what the test
// wrote down, and every request is recorded as it arrived. Delays run on the real clock captured at
// import, so a test with fake timers still gets its chunks.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo, Socket } from 'node:net'

const realSetTimeout = globalThis.setTimeout

/** One piece of a body; `delayMs` is waited before it is written. */
export type BodyWrite = string | Uint8Array | { data: string | Uint8Array; delayMs?: number }

export interface ScriptedAnswer {
  status?: number
  headers?: Record<string, string>
  /** The body given whole. */
  body?: string | Uint8Array
  /** The body as separate writes, each flushed on its own. */
  writes?: BodyWrite[]
  /** Sends the head (and any writes) and then neither writes nor ends. */
  stall?: boolean
  /** Waited before the head is sent. */
  headDelayMs?: number
}

export interface RecordedRequest {
  method: string
  /** The path with its query, as the request line had it. */
  path: string
  /** Header names in lower case. */
  headers: Record<string, string>
  body: string
}

/** An answer, or a function of the request that gives one. */
export type Route = ScriptedAnswer | ((request: RecordedRequest) => ScriptedAnswer)

export interface LoopbackServer {
  /** The origin, e.g. "http://127.0.0.1:40123", without a trailing slash. */
  readonly url: string
  readonly requests: RecordedRequest[]
  /** Sets (or replaces) the answer for "METHOD /path"; the query is not part of the match. */
  route(method: string, path: string, answer: Route): void
  /** The requests made to one route, in order. */
  requestsTo(method: string, path: string): RecordedRequest[]
  close(): Promise<void>
}

const keyOf = (method: string, path: string) => `${method.toUpperCase()} ${path.split('?')[0]}`

/** A server-sent events body of the given payloads, each as one "data:" event. */
export function sseBody(payloads: (string | object)[], eol = '\n'): string {
  return payloads.map((p) => `data: ${typeof p === 'string' ? p : JSON.stringify(p)}${eol}${eol}`).join('')
}

/** Starts a server on a free loopback port; `routes` maps "METHOD /path" to its answer. */
export async function startLoopback(routes: Record<string, Route> = {}): Promise<LoopbackServer> {
  const table = new Map<string, Route>()
  for (const [key, answer] of Object.entries(routes)) {
    const [method, path] = key.split(' ')
    table.set(keyOf(method!, path!), answer)
  }
  const requests: RecordedRequest[] = []

  const answer = async (req: IncomingMessage, res: ServerResponse, recorded: RecordedRequest) => {
    const route = table.get(keyOf(recorded.method, recorded.path))
    if (!route) {
      res.writeHead(404, { 'content-type': 'text/plain' })
      res.end(`no route for ${recorded.method} ${recorded.path}`)
      return
    }
    const scripted = typeof route === 'function' ? route(recorded) : route
    if (scripted.headDelayMs) await sleep(scripted.headDelayMs)
    res.writeHead(scripted.status ?? 200, scripted.headers ?? { 'content-type': 'application/json' })
    if (scripted.writes || scripted.stall) res.flushHeaders()
    for (const write of scripted.writes ?? []) {
      const piece = typeof write === 'string' || ArrayBuffer.isView(write) ? { data: write } : write
      if (piece.delayMs) await sleep(piece.delayMs)
      if (res.destroyed) return
      res.write(piece.data)
    }
    if (scripted.stall) return
    res.end(scripted.body ?? '')
  }

  const server = createServer((req, res) => {
    const parts: Buffer[] = []
    req.on('data', (part: Buffer) => parts.push(part))
    req.on('end', () => {
      const headers: Record<string, string> = {}
      for (const [name, value] of Object.entries(req.headers)) {
        if (value !== undefined) headers[name] = Array.isArray(value) ? value.join(', ') : value
      }
      const recorded: RecordedRequest = {
        method: req.method ?? '',
        path: req.url ?? '',
        headers,
        body: Buffer.concat(parts).toString('utf8'),
      }
      requests.push(recorded)
      answer(req, res, recorded).catch(() => res.destroy())
    })
  })
  const listening = await listenOnLoopback(server)

  return {
    url: listening.url,
    requests,
    route(method, path, answerFor) {
      table.set(keyOf(method, path), answerFor)
    },
    requestsTo(method, path) {
      return requests.filter((r) => keyOf(r.method, r.path) === keyOf(method, path))
    },
    close: listening.close,
  }
}

/** Puts `server` on a free loopback port; `url` is its origin, and `close` ends open sockets too. */
export async function listenOnLoopback(server: Server): Promise<{ url: string; close(): Promise<void> }> {
  const sockets = new Set<Socket>()
  server.on('connection', (socket) => {
    sockets.add(socket)
    socket.on('close', () => sockets.delete(socket))
  })
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => resolve())
  })
  const { port } = server.address() as AddressInfo
  return {
    url: `http://127.0.0.1:${port}`,
    close() {
      // Stalled answers hold their sockets open; closing would otherwise wait for them for ever.
      for (const socket of sockets) socket.destroy()
      return new Promise<void>((resolve) => server.close(() => resolve()))
    },
  }
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => realSetTimeout(resolve, ms))
}
