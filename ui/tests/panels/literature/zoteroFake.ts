// A Zotero library on 127.0.0.1 for the client, the add and import flows and the settings panel:
// one user's top items (paged by limit and start as the service pages them), collections with
// their items, and item creation that records what was posted. Routes a test needs to break are
// replaced through `server.route`.

import { startLoopback, type LoopbackServer, type RecordedRequest, type ScriptedAnswer } from '../llm/loopback'

export const ZOTERO_USER = '12345'
export const ZOTERO_KEY = 'zot-SECRET-key-9f3a'

/** One item as the service sends it: key, version and the data object. */
export function zoteroItem(key: string, data: Record<string, unknown>): Record<string, unknown> {
  return { key, version: 1, data: { key, itemType: 'journalArticle', ...data } }
}

/** `n` journal articles "Paper 1" … "Paper n", keys "K0001" …; `doi(i)` gives the i-th its DOI. */
export function zoteroItems(n: number, doi?: (i: number) => string | undefined): Record<string, unknown>[] {
  return Array.from({ length: n }, (_, i) => {
    const d = doi?.(i + 1)
    return zoteroItem(`K${String(i + 1).padStart(4, '0')}`, { title: `Paper ${i + 1}`, ...(d ? { DOI: d } : {}) })
  })
}

export interface ZoteroLibrary {
  items?: Record<string, unknown>[]
  collections?: Record<string, unknown>[]
  /** Items by collection key. */
  collectionItems?: Record<string, Record<string, unknown>[]>
  /** The answer to each POST of an item; the default makes it with a new key. */
  create?: (item: Record<string, unknown>, request: RecordedRequest) => ScriptedAnswer
}

export interface ZoteroFake {
  readonly server: LoopbackServer
  readonly url: string
  /** The items posted, in order. */
  readonly posted: Record<string, unknown>[]
  /** The GET requests, path and query as sent. */
  gets(): string[]
  close(): Promise<void>
}

const json = (body: unknown, status = 200): ScriptedAnswer => ({ status, body: JSON.stringify(body) })

function page(list: unknown[], request: RecordedRequest): ScriptedAnswer {
  const query = new URL(request.path, 'http://x').searchParams
  const start = Number(query.get('start') ?? 0)
  const limit = Number(query.get('limit') ?? 25)
  return json(list.slice(start, start + limit))
}

export async function startZoteroFake(library: ZoteroLibrary = {}, userId = ZOTERO_USER): Promise<ZoteroFake> {
  const posted: Record<string, unknown>[] = []
  let made = 0
  const base = `/users/${userId}`
  const server = await startLoopback({
    [`GET ${base}/items/top`]: (r) => page(library.items ?? [], r),
    [`GET ${base}/collections`]: () => json(library.collections ?? []),
    [`POST ${base}/items`]: (r) => {
      const [item] = JSON.parse(r.body) as Record<string, unknown>[]
      posted.push(item!)
      if (library.create) return library.create(item!, r)
      made++
      const key = `NEW${made}`
      return json({ successful: { '0': { key, version: 1, data: { ...item, key } } }, success: { '0': key }, unchanged: {}, failed: {} })
    },
  })
  for (const [key, items] of Object.entries(library.collectionItems ?? {})) {
    server.route('GET', `${base}/collections/${key}/items`, (r) => page(items, r))
  }
  return {
    server,
    url: server.url,
    posted,
    gets: () => server.requests.filter((r) => r.method === 'GET').map((r) => r.path),
    close: () => server.close(),
  }
}
