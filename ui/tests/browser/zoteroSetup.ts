// The Citations tab page's fake native: three paper notes with DOIs, and a Zotero library of one
// user answered by an in-page `http_request` stand-in, as the native relay would answer (the page's
// policy admits no other origin, and the relay is not the page's fetch).
import type { HttpRequestInput } from '../../src/bridge/contracts'
import { zoteroClient } from '../../src/panels/literature/zoteroClient'
import { installLiteraturePage } from './literaturePage'

export const RIG_USER = '12345'
// Made up: the stand-in accepts this key and refuses any other.
export const RIG_KEY = 'zot-rig-key-0001'
const LIBRARY = 'http://zotero.rig'

const native = installLiteraturePage()
for (const n of [1, 2, 3]) {
  native.addNode({
    title: `Paper ${n}`,
    canvas_x: (n - 1) * 380,
    canvas_y: 0,
    width: 320,
    height: 220,
    node_type: 'citation',
    markdown_content: `---\ndoi: 10.5555/rig.${n}\n---\n\n# Paper ${n}\n`,
  })
}
zoteroClient.baseUrl = LIBRARY

const item = (key: string, title: string, lastName: string) => ({
  key,
  version: 1,
  data: { key, itemType: 'journalArticle', title, date: '2021', publicationTitle: 'Rig Journal', creators: [{ creatorType: 'author', firstName: 'Ada', lastName }] },
})
const collections = [
  { key: 'RDG1', data: { key: 'RDG1', name: 'Reading', parentCollection: false } },
  { key: 'ARC1', data: { key: 'ARC1', name: 'Archive', parentCollection: false } },
  { key: 'SUB1', data: { key: 'SUB1', name: 'Later', parentCollection: 'RDG1' } },
]
const collectionItems: Record<string, unknown[]> = {
  RDG1: [item('ZA1', 'Zotero Paper A', 'Lovelace'), item('ZB2', 'Zotero Paper B', 'Byron'), item('ZC3', 'Zotero Paper C', 'Somerville')],
  ARC1: [],
}

/** What each relayed request asked, keeping of the key only whether it was the accepted one. */
const calls: { url: string; method: string; key: 'accepted' | 'other' | 'none'; headers: string[] }[] = []
Reflect.set(window, '__zoteroRelay', calls)

native.handle('http_request', async ({ input }: { input: HttpRequestInput }) => {
  const sent = input.headers['Zotero-API-Key']
  calls.push({ url: input.url, method: input.method, key: sent === undefined ? 'none' : sent === RIG_KEY ? 'accepted' : 'other', headers: Object.keys(input.headers) })
  // A little time per answer, as a service takes: the import's progress shows meanwhile.
  await new Promise((resolve) => setTimeout(resolve, 150))
  if (!input.url.startsWith(`${LIBRARY}/`)) throw `could not connect: ${new URL(input.url).host}`
  const url = new URL(input.url)
  const json = (body: unknown, status = 200) => ({ status, body: JSON.stringify(body) })
  if (!url.pathname.startsWith(`/users/${RIG_USER}/`)) return json({ message: 'User not found' }, 404)
  if (sent !== RIG_KEY) return json({ message: 'Invalid key' }, 403)
  const rest = url.pathname.slice(`/users/${RIG_USER}`.length)
  if (rest === '/collections') return json(url.searchParams.get('limit') === '1' ? collections.slice(0, 1) : collections)
  const listed = /^\/collections\/([^/]+)\/items$/.exec(rest)
  if (listed) {
    const start = Number(url.searchParams.get('start') ?? 0)
    return json((collectionItems[decodeURIComponent(listed[1]!)] ?? []).slice(start, start + 100))
  }
  if (rest === '/items/top') return json([])
  return json({ message: 'Not found' }, 404)
})
