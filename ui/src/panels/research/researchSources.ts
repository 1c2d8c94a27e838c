// The sources the assistant's research draws on: the notes of the workspace, the web search
// service and Wikipedia, each giving the same result records, and a keyword extractor for the text
// they return. Nothing here throws: a failed or empty retrieval is an empty list or no text, after
// an optional line in the caller's log and a "[Research]" line on the console. No model is asked.

import DOMPurify from 'dompurify'
import { errorText, invoke } from '../../bridge/invoke'
import { createLogger } from '../../bridge/logger'
import { llmStorage } from '../../settings/storage'
import { relayFetch } from '../llm/relayFetch'

export type ResearchSource = 'local' | 'web' | 'wikipedia'

export const DEFAULT_RESEARCH_SOURCES: readonly ResearchSource[] = ['local', 'web', 'wikipedia']

/** One retrieved item. `url` is absent on local items; `nodeId` is present only on them. */
export interface ResearchResult {
  source: ResearchSource
  title: string
  content: string
  url?: string
  nodeId?: string
}

/** Appends one line to the caller's visible log. */
export type ResearchLog = (line: string) => void

/** What the local search reads of a note. */
export interface LocalNodeInput {
  id: string
  title: string
  markdown_content?: string | null
}

/** The English Wikipedia origin: scheme and host, no path. */
export const WIKIPEDIA_API_ORIGIN = 'https://en.wikipedia.org'

let wikipediaOrigin = WIKIPEDIA_API_ORIGIN

/** Points the Wikipedia requests at another origin (a test's server); the origin given is kept. */
export function setWikipediaEndpoint(origin: string): void {
  wikipediaOrigin = origin.replace(/\/+$/, '')
}

/** The origin the Wikipedia requests go to now. */
export function wikipediaEndpoint(): string {
  return wikipediaOrigin
}

// Sizes kept small enough for a model's context.
const nodeExcerptLength = 500
const articleLength = 8000
const maxConcepts = 15

// An extract this short, or one that lists meanings, is taken for a disambiguation page.
const disambiguationBelow = 200
const alternativeWinsAbove = 500
const firstExtractKeptAbove = 50

const searchTimeoutMs = 10000
const articleTimeoutMs = 15000
const alternativeTimeoutMs = 10000

const log = createLogger('Research')

// Snippets mark matches with <span> tags: keep their text, drop every tag and attribute.
const snippetPurifier = DOMPurify(window)
snippetPurifier.setConfig({ ALLOWED_TAGS: [], ALLOWED_ATTR: [] })

/** The stored web-search key, or null when none (or only the empty text) is stored. */
export async function readSearchApiKey(): Promise<string | null> {
  try {
    const key = await llmStorage.getSearchApiKey()
    return key === '' ? null : key
  } catch {
    return null
  }
}

/** The article's address on the English Wikipedia site. */
export function wikipediaArticleUrl(title: string): string {
  return `${WIKIPEDIA_API_ORIGIN}/wiki/${encodeURIComponent(title.replace(/ /g, '_'))}`
}

/**
 * The notes that mention the query, best first, at most `limit`: 100 / 50 when the title / text
 * holds the whole query, 10 / 5 for each query word (longer than two characters) in the title /
 * text, plus 20 times the share of the words found anywhere. Equal scores keep the list's order.
 */
export function searchLocalNodes(query: string, nodes: readonly LocalNodeInput[], limit: number): ResearchResult[] {
  const lowered = query.toLowerCase()
  // The empty text is inside every text: it would rank every note alike.
  if (lowered === '' || !(limit > 0)) return []
  const words = lowered.split(/\s+/).filter((w) => w.length > 2)
  const scored: { node: LocalNodeInput; score: number }[] = []
  for (const node of nodes) {
    const title = node.title.toLowerCase()
    const text = (node.markdown_content ?? '').toLowerCase()
    let score = 0
    if (title.includes(lowered)) score += 100
    if (text.includes(lowered)) score += 50
    let found = 0
    for (const word of words) {
      const inTitle = title.includes(word)
      const inText = text.includes(word)
      if (inTitle) score += 10
      if (inText) score += 5
      // A word holds no white space, so it is in "title text" exactly when it is in one of them.
      if (inTitle || inText) found++
    }
    if (words.length > 0) score += (20 * found) / words.length
    if (score > 0) scored.push({ node, score })
  }
  scored.sort((a, b) => b.score - a.score)
  return scored.slice(0, limit).map(({ node }) => ({
    source: 'local',
    title: node.title,
    content: (node.markdown_content ?? '').slice(0, nodeExcerptLength),
    nodeId: node.id,
  }))
}

/** Web results of the search service (at most five); empty without a stored key or on failure. */
export async function searchWeb(query: string, onLog?: ResearchLog): Promise<ResearchResult[]> {
  const apiKey = await readSearchApiKey()
  if (apiKey === null) {
    onLog?.('> Web search: No API key configured')
    return []
  }
  onLog?.(`> Web search: "${query}"`)
  try {
    const records = await invoke('web_search', { query, apiKey })
    return records.map((r) => ({ source: 'web', title: r.title, content: r.content, url: r.url }))
  } catch (e) {
    log.error('Tavily search error:', e)
    onLog?.(`> Web search failed: ${errorText(e)}`)
    return []
  }
}

function apiUrl(query: string): string {
  return `${wikipediaOrigin}/w/api.php?${query}`
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** Wikipedia's search hits in its order, at most `limit`. */
export async function searchWikipedia(query: string, limit: number, onLog?: ResearchLog): Promise<ResearchResult[]> {
  onLog?.(`> Wikipedia search: "${query}"`)
  const url = apiUrl(
    `action=query&list=search&srsearch=${encodeURIComponent(query)}&format=json&origin=*&srlimit=${String(limit)}`,
  )
  try {
    const response = await relayFetch(url, { connectTimeout: searchTimeoutMs })
    if (!response.ok) return []
    const body = await response.json()
    const hits = isRecord(body) && isRecord(body.query) ? body.query.search : undefined
    if (!Array.isArray(hits)) return []
    const results: ResearchResult[] = []
    for (const hit of hits) {
      if (results.length >= limit) break
      if (!isRecord(hit) || typeof hit.title !== 'string') continue
      const snippet = typeof hit.snippet === 'string' ? hit.snippet : ''
      results.push({
        source: 'wikipedia',
        title: hit.title,
        content: snippetPurifier.sanitize(snippet),
        url: wikipediaArticleUrl(hit.title),
      })
    }
    return results
  } catch (e) {
    log.error('Wikipedia search error:', e)
    return []
  }
}

function extractUrl(title: string): string {
  const titles = encodeURIComponent(title)
  return apiUrl(`action=query&titles=${titles}&prop=extracts&exintro=false&explaintext=true&format=json&origin=*`)
}

// The first page's extract of an answer; null for a missing page or an empty extract.
function firstExtract(body: unknown): string | null {
  const pages = isRecord(body) && isRecord(body.query) ? body.query.pages : undefined
  if (!isRecord(pages)) return null
  const key = Object.keys(pages)[0]
  if (key === undefined || key === '-1') return null
  const page = pages[key]
  const extract = isRecord(page) ? page.extract : undefined
  return typeof extract === 'string' && extract !== '' ? extract : null
}

/** The article's whole plain-text extract, or null; never logs. */
export async function fetchWikipediaExtract(title: string): Promise<string | null> {
  try {
    const response = await relayFetch(extractUrl(title), { connectTimeout: alternativeTimeoutMs })
    if (!response.ok) return null
    return firstExtract(await response.json())
  } catch {
    return null
  }
}

/**
 * The article's plain text, at most 8000 characters, or null. A short extract, or one that lists
 * meanings, sends the search to a few likelier titles first.
 */
export async function fetchWikipediaArticle(title: string, onLog?: ResearchLog): Promise<string | null> {
  onLog?.(`> Fetching Wikipedia article: "${title}"`)
  try {
    const response = await relayFetch(extractUrl(title), { connectTimeout: articleTimeoutMs })
    if (!response.ok) return null
    const extract = firstExtract(await response.json())
    if (extract === null) return null
    if (extract.length >= disambiguationBelow && !extract.includes('may refer to')) {
      return extract.slice(0, articleLength)
    }
    onLog?.(`> "${title}" appears to be a disambiguation page, trying alternatives...`)
    const alternatives = [`${title} (historiography)`, `${title} (history)`, `Early ${title}`, `${title} period`]
    for (const alternative of alternatives) {
      const text = await fetchWikipediaExtract(alternative)
      if (text !== null && text.length > alternativeWinsAbove) {
        onLog?.(`> Found: "${alternative}"`)
        return text.slice(0, articleLength)
      }
    }
    return extract.length > firstExtractKeptAbove ? extract.slice(0, articleLength) : null
  } catch (e) {
    log.error('Wikipedia article fetch error:', e)
    return null
  }
}

// The token with every character but ASCII letters and "-" removed.
function cleanToken(token: string): string {
  for (let i = 0; i < token.length; i++) {
    const c = token.charCodeAt(i)
    const kept = (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 45
    if (!kept) return token.replace(/[^A-Za-z-]/g, '')
  }
  return token
}

const isUpper = (c: number) => c >= 65 && c <= 90
const isLower = (c: number) => c >= 97 && c <= 122

/**
 * Recurring capitalised terms of the text, most frequent first (ties in first-seen order), at most
 * 15: capitalised words of three or more letters and a capitalised word with the lower-case word
 * of three or more letters after it, each kept only when it occurs at least twice.
 */
export function extractKeyConcepts(text: string): string[] {
  const tokens = text.split(/\s+/)
  const counts = new Map<string, number>()
  const count = (candidate: string) => counts.set(candidate, (counts.get(candidate) ?? 0) + 1)
  let next = tokens.length > 0 ? cleanToken(tokens[0]!) : ''
  for (let i = 0; i < tokens.length; i++) {
    const word = next
    next = i + 1 < tokens.length ? cleanToken(tokens[i + 1]!) : ''
    if (!(isUpper(word.charCodeAt(0)) && isLower(word.charCodeAt(1)))) continue
    if (word.length >= 3) count(word)
    if (next.length >= 3 && isLower(next.charCodeAt(0))) count(`${word} ${next}`)
  }
  const kept: [string, number][] = []
  for (const entry of counts) if (entry[1] >= 2) kept.push(entry)
  kept.sort((a, b) => b[1] - a[1])
  return kept.slice(0, maxConcepts).map(([candidate]) => candidate)
}
