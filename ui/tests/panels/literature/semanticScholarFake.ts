// A scripted literature service on 127.0.0.1 and a driver for the client's clock.
//
// The client waits on timers (three seconds between requests, back-off, the time limit) and on
// real I/O. Tests fake the timers and advance them; between steps `settle` waits, on real ticks,
// until every request in flight has been answered or is held by a stalled route, so a step never
// runs ahead of the I/O it depends on. The fake watches the page's fetch while it is open for that.

import { createServer, type ServerResponse } from 'node:http'
import { vi } from 'vitest'
import type { SemanticScholarPaper } from '../../../src/bridge/semanticScholar'
import { listenOnLoopback } from '../llm/loopback'

/** One scripted answer; `body` is sent as JSON unless it is text. */
export interface FakeAnswer {
  status?: number
  body?: unknown
  /** Never answers: the request hangs until the client gives up on it. */
  stall?: boolean
}

export interface FakeRequest {
  /** The path with its query, as the request line had it (ids still percent-encoded). */
  path: string
  /** The path without its query, percent-decoded. */
  pathname: string
  query: URLSearchParams
  /** Header names in lower case. */
  headers: Record<string, string>
}

/**
 * A route's answer: one answer; a list answered in turn (the last one repeats); or a function of
 * the request.
 */
export type FakeRoute = FakeAnswer | FakeAnswer[] | ((request: FakeRequest) => FakeAnswer)

/** Routes by decoded path without the query, e.g. "/graph/v1/paper/DOI:10.1234/abc". */
export type FakeRoutes = Record<string, FakeRoute>

export interface SemanticScholarFake {
  /** The origin to hand the client as its base address. */
  readonly baseUrl: string
  /** The paths asked of this fake, with their queries, in the order they arrived. */
  readonly requests: string[]
  /** Every fetch the page made while the fake was open (this fake or not): path and clock time. */
  readonly sent: { path: string; at: number }[]
  /** Replaces or adds routes. */
  route(routes: FakeRoutes): void
  close(): Promise<void>
}

const realSetTimeout = globalThis.setTimeout
const realTick = () => new Promise<void>((resolve) => setImmediate(resolve))

// Fetches in flight and the requests the fake is holding unanswered; `settle` waits until the two
// agree.
let inFlight = 0
let held = 0
let watchers = 0
let unwatchedFetch: typeof fetch | null = null
let sendLogs: { path: string; at: number }[][] = []

function watchFetch(log: { path: string; at: number }[]): void {
  sendLogs.push(log)
  if (watchers++ > 0) return
  const original = globalThis.fetch
  unwatchedFetch = original
  globalThis.fetch = async (input, init) => {
    const url = new URL(input instanceof Request ? input.url : String(input))
    for (const l of sendLogs) l.push({ path: url.pathname + url.search, at: Date.now() })
    inFlight++
    try {
      const response = await original(input, init)
      // Read here, so that the body's I/O is part of the time in flight.
      const body = await response.arrayBuffer()
      return new Response([204, 205, 304].includes(response.status) ? null : body, {
        status: response.status,
        statusText: response.statusText,
        headers: response.headers,
      })
    } finally {
      inFlight--
    }
  }
}

function unwatchFetch(log: { path: string; at: number }[]): void {
  sendLogs = sendLogs.filter((l) => l !== log)
  if (--watchers > 0 || unwatchedFetch === null) return
  globalThis.fetch = unwatchedFetch
  unwatchedFetch = null
}

/** Waits on real ticks until no request is on its way and the client has reached its next wait. */
export async function settle(): Promise<void> {
  for (let turn = 0; inFlight !== held; turn++) {
    if (turn > 20_000) throw new Error(`the fake's requests did not settle (${inFlight} in flight, ${held} held)`)
    await (turn < 50 ? realTick() : new Promise<void>((resolve) => realSetTimeout(resolve, 1)))
  }
  // What follows an answer is promise work; a few turns let it reach its next timer.
  for (let i = 0; i < 5; i++) await realTick()
}

/** Advances the faked clock by `ms` in steps of `step`, settling the I/O after every step. */
export async function advance(ms: number, step = 100): Promise<void> {
  await settle()
  for (let done = 0; done < ms; done += step) {
    await vi.advanceTimersByTimeAsync(Math.min(step, ms - done))
    await settle()
  }
}

/**
 * Runs the clock until `work` has settled (at most `limitMs` of clock time) and gives its result;
 * for a test that only needs the outcome of a run that waits between requests.
 */
export async function runClock<T>(work: Promise<T>, limitMs = 30 * 60_000, step = 500): Promise<T> {
  let outcome: { ok: true; value: T } | { ok: false; error: unknown } | null = null
  work.then(
    (value) => (outcome = { ok: true, value }),
    (error: unknown) => (outcome = { ok: false, error }),
  )
  await settle()
  for (let done = 0; outcome === null; done += step) {
    if (done > limitMs) throw new Error(`the work did not end within ${limitMs} ms of clock time`)
    await vi.advanceTimersByTimeAsync(step)
    await settle()
  }
  const result = outcome as { ok: true; value: T } | { ok: false; error: unknown }
  if (!result.ok) throw result.error
  return result.value
}

/** The faked timers the client uses; I/O stays real. */
export function useClientClock(now = Date.UTC(2025, 0, 1)): void {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now })
}

/** A base address on 127.0.0.1 where nothing listens: every request to it is refused. */
export async function refusedBaseUrl(): Promise<string> {
  const { url, close } = await listenOnLoopback(createServer())
  await close()
  return url
}

/** Starts the fake on a free loopback port with routes, or with one handler for every request. */
export async function startSemanticScholarFake(
  routes: FakeRoutes | ((request: FakeRequest) => FakeAnswer) = {},
): Promise<SemanticScholarFake> {
  const table = new Map<string, FakeRoute>()
  const turns = new Map<string, number>()
  const handler = typeof routes === 'function' ? routes : null
  const addRoutes = (more: FakeRoutes) => {
    for (const [path, answer] of Object.entries(more)) {
      table.set(path, answer)
      turns.delete(path)
    }
  }
  if (typeof routes !== 'function') addRoutes(routes)

  const requests: string[] = []
  const sent: { path: string; at: number }[] = []

  function answerFor(request: FakeRequest): FakeAnswer {
    if (handler) return handler(request)
    const route = table.get(request.pathname)
    if (route === undefined) return { status: 404, body: { error: `no route for ${request.pathname}` } }
    if (typeof route === 'function') return route(request)
    if (!Array.isArray(route)) return route
    const turn = turns.get(request.pathname) ?? 0
    turns.set(request.pathname, turn + 1)
    return route[Math.min(turn, route.length - 1)] ?? { status: 500 }
  }

  function write(res: ServerResponse, answer: FakeAnswer): void {
    const text = typeof answer.body === 'string' ? answer.body : answer.body === undefined ? '' : JSON.stringify(answer.body)
    // Any origin may read the answers, as the browser rig's page is served from another port.
    res.writeHead(answer.status ?? 200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' })
    res.end(text)
  }

  const server = createServer((req, res) => {
    const path = req.url ?? '/'
    requests.push(path)
    const url = new URL(path, 'http://127.0.0.1')
    let pathname = url.pathname
    try {
      pathname = decodeURIComponent(url.pathname)
    } catch {
      // Left as it came.
    }
    const headers: Record<string, string> = {}
    for (const [name, value] of Object.entries(req.headers)) if (typeof value === 'string') headers[name] = value
    const answer = answerFor({ path, pathname, query: url.searchParams, headers })
    if (answer.stall) {
      held++
      req.socket.once('close', () => held--)
      return
    }
    write(res, answer)
  })
  const listening = await listenOnLoopback(server)
  watchFetch(sent)

  return {
    baseUrl: listening.url,
    requests,
    sent,
    route: addRoutes,
    close() {
      unwatchFetch(sent)
      return listening.close()
    },
  }
}

// ---- answers --------------------------------------------------------------------------------------

/** A paper record; `id` doubles as a title unless one is given. */
export function paper(id: string, extra: Partial<SemanticScholarPaper> = {}): SemanticScholarPaper {
  return { paperId: id, title: `Paper ${id}`, authors: [{ name: 'A. Author' }], year: 2020, venue: 'Venue', ...extra }
}

/** A references answer: `{data: [{citedPaper}]}`. */
export const referencesAnswer = (papers: SemanticScholarPaper[]): FakeAnswer => ({
  body: { data: papers.map((citedPaper) => ({ citedPaper })) },
})

/** A citations handler that pages `papers` by the request's offset and limit. */
export const citationsAnswer =
  (papers: SemanticScholarPaper[]) =>
  (request: FakeRequest): FakeAnswer => {
    const offset = Number(request.query.get('offset') ?? 0)
    const limit = Number(request.query.get('limit') ?? 500)
    return { body: { data: papers.slice(offset, offset + limit).map((citingPaper) => ({ citingPaper })) } }
  }

/** The routes of one paper found by DOI: the paper as `id`, its references and its citing papers. */
export function paperRoutes(doi: string, id: string, references: SemanticScholarPaper[], citing: SemanticScholarPaper[]): FakeRoutes {
  return {
    [`/graph/v1/paper/DOI:${doi}`]: { body: paper(id, { externalIds: { DOI: doi } }) },
    [`/graph/v1/paper/${id}/references`]: referencesAnswer(references),
    [`/graph/v1/paper/${id}/citations`]: citationsAnswer(citing),
  }
}
