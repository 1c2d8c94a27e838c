// The one place that builds requests to the Zotero Web API (version 3). Every request goes through
// the native relay, so the page's security policy needs no entry for the service. The user id and
// the key are read from the stored credentials each time a request is built: the key stays in the
// secret store between requests and is never logged.

import { errorText } from '../../bridge/invoke'
import { zoteroStorage } from '../../settings/storage'
import { relayFetch } from '../llm/relayFetch'

export const ZOTERO_API_BASE = 'https://api.zotero.org'
const API_VERSION = '3'
const PAGE_SIZE = 100

export const ZOTERO_NOT_CONFIGURED = 'Zotero API not configured. Please add User ID and API Key in settings.'
export const ZOTERO_INVALID_USER_ID = 'Invalid Zotero User ID. User ID must be numeric.'

// Zotero user ids are numbers; anything else would end up in the request's path.
const numericId = /^[0-9]+$/

/** The stored credentials: the user id in local storage, the key in the secret store. */
export const ZoteroCredentials = zoteroStorage

export function isNumericUserId(id: string): boolean {
  return numericId.test(id)
}

/** A creator as the service sends it: a two-field name or a single-field one. */
export interface ZoteroCreatorData {
  creatorType?: string
  firstName?: string
  lastName?: string
  name?: string
}

/** An item's data object with its key beside it; members this program reads are typed. */
export interface ZoteroItemData {
  key: string
  itemType?: string
  title?: string
  creators?: ZoteroCreatorData[]
  date?: string
  publicationTitle?: string
  publisher?: string
  volume?: string
  issue?: string
  pages?: string
  DOI?: string
  url?: string
  abstractNote?: string
  collections?: string[]
  [member: string]: unknown
}

/** A collection as the service sends it; only these members are read. */
export interface ZoteroCollectionData {
  key: string
  data: { name?: string; parentCollection?: string | false; [member: string]: unknown }
  [member: string]: unknown
}

export interface ZoteroRetryOptions {
  maxRetries?: number
  baseDelayMs?: number
  onRetry?: (delayMs: number, retriesLeft: number) => void
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

/** The service's own message in an error answer, when it sent one as JSON. */
function serviceMessage(body: string): string | null {
  try {
    const parsed: unknown = JSON.parse(body)
    return isObject(parsed) && typeof parsed.message === 'string' && parsed.message !== '' ? parsed.message : null
  } catch {
    return null
  }
}

/** An item with its data flattened; null for attachments and items without data. */
function flattenItem(item: unknown): ZoteroItemData | null {
  if (!isObject(item) || !isObject(item.data)) return null
  if (item.data.itemType === 'attachment') return null
  const key = typeof item.key === 'string' ? item.key : typeof item.data.key === 'string' ? item.data.key : ''
  return { ...item.data, key }
}

function firstValue(map: unknown): unknown {
  if (!isObject(map)) return undefined
  const keys = Object.keys(map)
  return keys.length > 0 ? map[keys[0]!] : undefined
}

export class ZoteroClient {
  /** The service's address without a trailing slash; tests point it at a loopback fake. */
  baseUrl: string

  constructor(options: { baseUrl?: string } = {}) {
    this.baseUrl = options.baseUrl ?? ZOTERO_API_BASE
  }

  get userId(): string {
    return ZoteroCredentials.getUserId()
  }

  get apiKey(): Promise<string> {
    return ZoteroCredentials.getApiKey()
  }

  get isConfigured(): Promise<boolean> {
    return ZoteroCredentials.isConfigured()
  }

  /** Sends one request; resolves to the parsed answer, an empty object for an empty body. */
  async request(method: string, path: string, body?: unknown): Promise<unknown> {
    const userId = this.userId
    const apiKey = await this.apiKey
    if (userId === '' || apiKey === '') throw new Error(ZOTERO_NOT_CONFIGURED)
    if (!isNumericUserId(userId)) throw new Error(ZOTERO_INVALID_USER_ID)
    const headers: Record<string, string> = { 'Zotero-API-Key': apiKey, 'Zotero-API-Version': API_VERSION }
    if (body !== undefined) headers['Content-Type'] = 'application/json'
    const response = await relayFetch(`${this.baseUrl}/users/${encodeURIComponent(userId)}${path}`, {
      method,
      headers,
      ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
    })
    const text = await response.text()
    if (!response.ok) throw new Error(serviceMessage(text) ?? `Zotero API error: ${response.status}`)
    if (text === '') return {}
    try {
      return JSON.parse(text) as unknown
    } catch (e) {
      throw new Error(`Invalid JSON response: ${errorText(e)}`)
    }
  }

  /** Every element of every page of a listing whose path already carries a query. */
  private async allPages(path: string): Promise<unknown[]> {
    const all: unknown[] = []
    for (let start = 0; ; start += PAGE_SIZE) {
      const page = await this.request('GET', `${path}&limit=${PAGE_SIZE}&start=${start}`)
      const elements = Array.isArray(page) ? page : []
      all.push(...elements)
      if (elements.length < PAGE_SIZE) return all
    }
  }

  async getCollections(): Promise<ZoteroCollectionData[]> {
    const answer = await this.request('GET', '/collections')
    return Array.isArray(answer) ? answer.filter(isObject).map((c) => c as ZoteroCollectionData) : []
  }

  async getCollectionItems(collectionKey: string): Promise<ZoteroItemData[]> {
    const items = await this.allPages(
      `/collections/${encodeURIComponent(collectionKey)}/items?itemType=-attachment&format=json`,
    )
    return items.map(flattenItem).filter((i): i is ZoteroItemData => i !== null)
  }

  async getItems(): Promise<ZoteroItemData[]> {
    const items = await this.allPages('/items/top?itemType=-attachment&format=json')
    return items.map(flattenItem).filter((i): i is ZoteroItemData => i !== null)
  }

  /** The DOIs the library holds, exactly as stored (letter case counts). */
  async getAllDOIs(): Promise<Set<string>> {
    const items = await this.allPages('/items/top?itemType=-attachment&format=json')
    const dois = new Set<string>()
    for (const item of items) {
      const doi = isObject(item) && isObject(item.data) ? item.data.DOI : undefined
      if (typeof doi === 'string' && doi !== '') dois.add(doi)
    }
    return dois
  }

  /** Adds one item; resolves to the key the service gave it. */
  async createItem(itemData: Record<string, unknown>): Promise<string> {
    const answer = await this.request('POST', '/items', [itemData])
    const made = isObject(answer) ? firstValue(answer.successful) : undefined
    if (isObject(made) && typeof made.key === 'string') return made.key
    if (typeof made === 'string') return made
    const failed = isObject(answer) ? firstValue(answer.failed) : undefined
    if (isObject(failed) && typeof failed.message === 'string' && failed.message !== '') throw new Error(failed.message)
    throw new Error('Unknown error creating item')
  }
}

/** The client the whole interface shares. */
export const zoteroClient = new ZoteroClient()

/**
 * Runs the operation; a failure whose text holds "429" is tried again after 1, 2, … times the base
 * delay, up to `maxRetries` runs in all. Any other failure, and the last 429, is passed on.
 */
export async function withZoteroRetry<T>(operation: () => Promise<T>, options: ZoteroRetryOptions = {}): Promise<T> {
  const maxRetries = options.maxRetries ?? 3
  const baseDelayMs = options.baseDelayMs ?? 2000
  let retriesLeft = maxRetries
  let lastError: unknown
  while (retriesLeft > 0) {
    try {
      return await operation()
    } catch (e) {
      lastError = e
      if (!errorText(e).includes('429') || retriesLeft <= 1) throw e
      const delay = (maxRetries + 1 - retriesLeft) * baseDelayMs
      options.onRetry?.(delay, retriesLeft - 1)
      await new Promise<void>((resolve) => setTimeout(resolve, delay))
      retriesLeft -= 1
    }
  }
  throw lastError ?? new Error('Max retries exceeded')
}
