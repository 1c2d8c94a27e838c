// The literature service's client: one queue for the whole page, at least three seconds between
// requests, back-off on refusals and a one-day cache in local storage. It uses the page's own fetch
// (the page's policy admits the service's host), never the native relay.

import { createLogger } from './logger'

/** A paper record as the service returns it. */
export interface SemanticScholarPaper {
  paperId: string
  externalIds?: ({ DOI?: string } & Record<string, unknown>) | null
  title?: string | null
  authors?: { name?: string | null }[] | null
  year?: number | null
  abstract?: string | null
  venue?: string | null
  citationCount?: number | null
  referenceCount?: number | null
}

/** What the wait countdown reports. */
export interface CitationWaitStatus {
  isWaiting: boolean
  remainingSeconds: number
  reason: 'rate-limit' | 'backoff' | null
}

/** The result of a look-up made to verify a reference; it never fails. */
export type VerificationLookup =
  | { found: false }
  | { found: true; paper: SemanticScholarPaper }
  | { found: false; error: string }

/** The public address of the service. */
export const SEMANTIC_SCHOLAR_BASE = 'https://api.semanticscholar.org'

export interface SemanticScholarOptions {
  /** The service's base address; tests point it at a loopback fake. */
  baseUrl?: string
}

// The service refuses callers that ask more often than this.
const minSpacingMs = 3000
// Doubled on every retry: 10, 20 and 40 seconds.
const baseBackoffMs = 10_000
const maxRetries = 3
const cacheLifetimeMs = 86_400_000
const evictionBatch = 5
const referenceLimit = 100
const citationPageSize = 500
// A request that hangs would otherwise hold the queue for ever: past this it counts as failed.
export const REQUEST_TIME_LIMIT_MS = 30_000

const paperFields = 'paperId,externalIds,title,authors,year,abstract,venue,citationCount,referenceCount'
const listFields = 'paperId,title,authors,year,venue,externalIds'
const lookupFields = 'paperId,externalIds,title,authors,year,venue'

const log = createLogger('SemanticScholar')

interface Job {
  url: string
  attempt: number
  resolve: (response: Response) => void
  reject: (error: unknown) => void
}

interface CacheEntry {
  data: unknown
  timestamp: number
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

// The papers of a list answer's elements under `member`, keeping those that name a paper id.
function papersOf(list: unknown[], member: 'citedPaper' | 'citingPaper'): SemanticScholarPaper[] {
  const out: SemanticScholarPaper[] = []
  for (const element of list) {
    const paper = isObject(element) ? element[member] : undefined
    if (isObject(paper) && paper.paperId) out.push(paper as unknown as SemanticScholarPaper)
  }
  return out
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error))

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms))

// Statuses whose response may not carry a body when rebuilt.
const bodiless = new Set([204, 205, 304])

export class SemanticScholarClient {
  baseUrl: string
  lastRequestTime = 0
  requestQueue: Job[] = []
  isProcessingQueue = false
  readonly cachePrefix = 'kavex_ss_cache_'
  waitStatusCallback: ((status: CitationWaitStatus) => void) | null = null
  countdownInterval: ReturnType<typeof setInterval> | null = null

  constructor(options: SemanticScholarOptions = {}) {
    this.baseUrl = options.baseUrl ?? SEMANTIC_SCHOLAR_BASE
  }

  // ---- look-ups --------------------------------------------------------------------------------

  /** The paper with that DOI, or null when the service knows none. */
  async getPaperByDOI(doi: string): Promise<SemanticScholarPaper | null> {
    const key = `doi_${doi}`
    const cached = this.getFromCache<SemanticScholarPaper>(key)
    if (cached !== null) return cached
    return this.fetchPaper(`/graph/v1/paper/DOI:${encodeURIComponent(doi)}?fields=${paperFields}`, key)
  }

  /** The paper with that Semantic Scholar id, or null when the service knows none. */
  async getPaperById(paperId: string): Promise<SemanticScholarPaper | null> {
    const key = `paper_${paperId}`
    const cached = this.getFromCache<SemanticScholarPaper>(key)
    if (cached !== null) return cached
    return this.fetchPaper(`/graph/v1/paper/${encodeURIComponent(paperId)}?fields=${paperFields}`, key)
  }

  /** The papers a paper cites; empty when the service has no list for it. */
  async getReferences(paperId: string, limit = referenceLimit): Promise<SemanticScholarPaper[]> {
    const key = `refs_${paperId}`
    const cached = this.getFromCache<SemanticScholarPaper[]>(key)
    if (cached !== null) return cached
    const response = await this.rateLimitedFetch(
      `${this.baseUrl}/graph/v1/paper/${encodeURIComponent(paperId)}/references?fields=${listFields}&limit=${limit}`,
    )
    if (response.status === 404) return []
    if (!response.ok) throw new Error(`Semantic Scholar API error: ${response.status}`)
    const answer: unknown = await response.json()
    const list = isObject(answer) && Array.isArray(answer.data) ? papersOf(answer.data, 'citedPaper') : []
    this.setCache(key, list)
    return list
  }

  /** The papers that cite a paper, gathered page by page. */
  async getCitations(paperId: string): Promise<SemanticScholarPaper[]> {
    const key = `cites_${paperId}`
    const cached = this.getFromCache<SemanticScholarPaper[]>(key)
    if (cached !== null) return cached
    const gathered: SemanticScholarPaper[] = []
    for (let offset = 0; ; offset += citationPageSize) {
      const response = await this.rateLimitedFetch(
        `${this.baseUrl}/graph/v1/paper/${encodeURIComponent(paperId)}/citations?fields=${listFields}` +
          `&limit=${citationPageSize}&offset=${offset}`,
      )
      if (response.status === 404) break
      if (!response.ok) throw new Error(`Semantic Scholar API error: ${response.status}`)
      const answer: unknown = await response.json()
      if (!isObject(answer) || !Array.isArray(answer.data)) break
      gathered.push(...papersOf(answer.data, 'citingPaper'))
      if (answer.data.length < citationPageSize) break
    }
    this.setCache(key, gathered)
    return gathered
  }

  /** The service's best match for a reference, by DOI when it has one, else by title. */
  async lookupForVerification(reference: { doi?: string | null; title: string }): Promise<VerificationLookup> {
    const byDoi = !!reference.doi
    const url = byDoi
      ? `${this.baseUrl}/graph/v1/paper/DOI:${encodeURIComponent(reference.doi!)}?fields=${lookupFields}`
      : `${this.baseUrl}/graph/v1/paper/search/match?query=${encodeURIComponent(reference.title)}&fields=${lookupFields}`
    try {
      const response = await this.rateLimitedFetch(url)
      if (response.status === 404) return { found: false }
      if (!response.ok) return { found: false, error: `lookup failed: HTTP ${response.status}` }
      const answer: unknown = await response.json()
      if (byDoi) return isObject(answer) ? { found: true, paper: answer as unknown as SemanticScholarPaper } : { found: false }
      const first = isObject(answer) && Array.isArray(answer.data) ? answer.data[0] : undefined
      return isObject(first) ? { found: true, paper: first as unknown as SemanticScholarPaper } : { found: false }
    } catch (error) {
      return { found: false, error: messageOf(error) }
    }
  }

  getCachedPaperByDOI(doi: string): SemanticScholarPaper | null {
    return this.getFromCache(`doi_${doi}`)
  }

  getCachedPaperById(paperId: string): SemanticScholarPaper | null {
    return this.getFromCache(`paper_${paperId}`)
  }

  getCachedReferences(paperId: string): SemanticScholarPaper[] | null {
    return this.getFromCache(`refs_${paperId}`)
  }

  getCachedCitations(paperId: string): SemanticScholarPaper[] | null {
    return this.getFromCache(`cites_${paperId}`)
  }

  setWaitStatusCallback(callback: ((status: CitationWaitStatus) => void) | null): void {
    this.waitStatusCallback = callback
  }

  private async fetchPaper(path: string, key: string): Promise<SemanticScholarPaper | null> {
    const response = await this.rateLimitedFetch(`${this.baseUrl}${path}`)
    if (response.status === 404) return null
    if (!response.ok) throw new Error(`Semantic Scholar API error: ${response.status}`)
    const paper = (await response.json()) as SemanticScholarPaper
    this.setCache(key, paper)
    return paper
  }

  // ---- the queue -------------------------------------------------------------------------------

  /**
   * Queues a GET of `url` behind every request asked before it. Resolves to the response (a 429
   * too, once the retries are spent); fails when the request could not be sent after them.
   */
  rateLimitedFetch(url: string, attempt = 0): Promise<Response> {
    return new Promise<Response>((resolve, reject) => {
      this.requestQueue.push({ url, attempt, resolve, reject })
      if (!this.isProcessingQueue) this.processQueue()
    })
  }

  processQueue(): void {
    const job = this.requestQueue.shift()
    if (job === undefined) {
      this.isProcessingQueue = false
      return
    }
    this.isProcessingQueue = true
    void this.runJob(job)
  }

  private async runJob(job: Job): Promise<void> {
    const wait = Math.max(0, minSpacingMs - (Date.now() - this.lastRequestTime))
    if (wait > 0) {
      this.startCountdown(wait, 'rate-limit')
      await sleep(wait)
      this.stopCountdown()
    }
    this.lastRequestTime = Date.now()
    let response: Response
    try {
      response = await this.send(job.url)
    } catch (error) {
      if (job.attempt < maxRetries) {
        const delay = baseBackoffMs * 2 ** job.attempt
        log.warn(`Rate limit hit (CORS blocked), waiting ${delay / 1000}s before retry ${job.attempt + 1}/${maxRetries}...`)
        await this.backOff(job, delay)
        return
      }
      log.error(`Request failed after ${maxRetries} retries:`, error)
      job.reject(error)
      this.processQueue()
      return
    }
    if (response.status === 429 && job.attempt < maxRetries) {
      const delay = baseBackoffMs * 2 ** job.attempt
      log.warn(`Rate limited (429), waiting ${delay / 1000}s before retry ${job.attempt + 1}/${maxRetries}...`)
      await this.backOff(job, delay)
      return
    }
    job.resolve(response)
    this.processQueue()
  }

  // The queue goes on while this job waits; its retry then joins the end of the queue.
  private async backOff(job: Job, delay: number): Promise<void> {
    this.processQueue()
    this.startCountdown(delay, 'backoff')
    await sleep(delay)
    this.stopCountdown()
    this.rateLimitedFetch(job.url, job.attempt + 1).then(job.resolve, job.reject)
  }

  // The whole exchange, body included, within the time limit: the response handed on is already
  // read, so a body that stops arriving cannot hang a caller either.
  private async send(url: string): Promise<Response> {
    const controller = new AbortController()
    const timer = setTimeout(
      () => controller.abort(new Error(`Semantic Scholar request timed out after ${REQUEST_TIME_LIMIT_MS / 1000} s`)),
      REQUEST_TIME_LIMIT_MS,
    )
    try {
      const response = await globalThis.fetch(url, { headers: { Accept: 'application/json' }, signal: controller.signal })
      const body = await response.text()
      return new Response(bodiless.has(response.status) ? null : body, {
        status: response.status,
        statusText: response.statusText,
        headers: response.headers,
      })
    } catch (error) {
      // An abort surfaces as the reason given, or as the runtime's own abort error.
      throw controller.signal.aborted && controller.signal.reason !== undefined ? controller.signal.reason : error
    } finally {
      clearTimeout(timer)
    }
  }

  // ---- the countdown ---------------------------------------------------------------------------

  startCountdown(ms: number, reason: 'rate-limit' | 'backoff'): void {
    if (!this.waitStatusCallback) return
    const end = Date.now() + ms
    this.clearCountdownTimer()
    this.report({ isWaiting: true, remainingSeconds: Math.ceil(ms / 1000), reason })
    this.countdownInterval = setInterval(() => {
      const remaining = Math.max(0, end - Date.now())
      this.report({ isWaiting: remaining > 0, remainingSeconds: Math.ceil(remaining / 1000), reason: remaining > 0 ? reason : null })
      if (remaining === 0) this.clearCountdownTimer()
    }, 1000)
  }

  stopCountdown(): void {
    if (!this.waitStatusCallback) return
    this.clearCountdownTimer()
    this.report({ isWaiting: false, remainingSeconds: 0, reason: null })
  }

  private clearCountdownTimer(): void {
    if (this.countdownInterval !== null) clearInterval(this.countdownInterval)
    this.countdownInterval = null
  }

  private report(status: CitationWaitStatus): void {
    this.waitStatusCallback?.(status)
  }

  // ---- the cache -------------------------------------------------------------------------------

  getFromCache<T>(key: string): T | null {
    const storageKey = this.cachePrefix + key
    let entry: unknown
    try {
      const item = localStorage.getItem(storageKey)
      if (item === null) return null
      entry = JSON.parse(item)
    } catch {
      return null
    }
    if (!isObject(entry) || typeof entry.timestamp !== 'number' || !('data' in entry)) return null
    if (Date.now() - entry.timestamp > cacheLifetimeMs) {
      try {
        localStorage.removeItem(storageKey)
      } catch {
        // Storage that cannot be written is read as holding nothing.
      }
      return null
    }
    return entry.data as T
  }

  setCache(key: string, data: unknown): void {
    const item = JSON.stringify({ data, timestamp: Date.now() } satisfies CacheEntry)
    const store = () => localStorage.setItem(this.cachePrefix + key, item)
    try {
      store()
      return
    } catch {
      // Storage is full: make room, oldest first.
    }
    try {
      this.evictOldestCacheEntries(evictionBatch)
      store()
      return
    } catch {
      // Still full: this cache's entries go.
    }
    try {
      this.clearCache()
      store()
    } catch (error) {
      log.warn('Cache unavailable:', error)
    }
  }

  evictOldestCacheEntries(count: number): void {
    const entries: { key: string; timestamp: number }[] = []
    for (const key of this.cacheKeys()) {
      let timestamp = 0
      try {
        const entry: unknown = JSON.parse(localStorage.getItem(key) ?? '')
        if (isObject(entry) && typeof entry.timestamp === 'number') timestamp = entry.timestamp
      } catch {
        // Unreadable entries count as the oldest.
      }
      entries.push({ key, timestamp })
    }
    entries.sort((a, b) => a.timestamp - b.timestamp)
    const evicted = entries.slice(0, count)
    for (const { key } of evicted) localStorage.removeItem(key)
    log.warn(`Evicted ${evicted.length} old cache entries`)
  }

  /** Removes every cached answer of this client. */
  clearCache(): void {
    for (const key of this.cacheKeys()) localStorage.removeItem(key)
  }

  // Collected first: removing while walking the storage would shift the indexes.
  private cacheKeys(): string[] {
    const keys: string[] = []
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i)
      if (key?.startsWith(this.cachePrefix)) keys.push(key)
    }
    return keys
  }
}

/** The one client of the page: every caller shares its queue and cache. */
export const semanticScholarClient = new SemanticScholarClient()
