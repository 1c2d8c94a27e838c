// The Zotero client over the fake native: its requests go through the real relay wrapper and the
// `http_request` stand-in to a loopback library.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { HttpRequestInput } from '../../../src/bridge/contracts'
import { ZoteroClient, withZoteroRetry, zoteroClient, ZOTERO_API_BASE } from '../../../src/panels/literature/zoteroClient'
import { MemorySecretStore, setSecretStore } from '../../../src/settings/secrets'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { startLoopback } from '../llm/loopback'
import { storeZoteroCredentials } from './literatureSetup'
import { startZoteroFake, zoteroItem, zoteroItems, ZOTERO_KEY, ZOTERO_USER, type ZoteroFake } from './zoteroFake'

let native: FakeNative
let fake: ZoteroFake | undefined
const consoleLines: string[] = []

beforeEach(() => {
  for (const level of ['log', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void consoleLines.push(args.map(String).join(' ')))
  }
  native = installFakeNative()
  storeZoteroCredentials(native)
})

afterEach(async () => {
  await fake?.close()
  fake = undefined
  vi.useRealTimers()
  uninstallFakeNative()
  setSecretStore(new MemorySecretStore())
  vi.restoreAllMocks()
  consoleLines.length = 0
})

async function clientOf(library: Parameters<typeof startZoteroFake>[0] = {}) {
  fake = await startZoteroFake(library)
  return new ZoteroClient({ baseUrl: fake.url })
}

const relayed = () => native.callsOf('http_request').map((c) => (c as { input: HttpRequestInput }).input)

describe('requests', () => {
  it('the shared client talks to the public service', () => {
    expect(ZOTERO_API_BASE).toBe('https://api.zotero.org')
    expect(zoteroClient.baseUrl).toBe(ZOTERO_API_BASE)
  })

  it('sends the key and version headers, a content type only with a body, and the relay default time-out', async () => {
    const client = await clientOf()
    await client.getCollections()
    await client.createItem({ itemType: 'journalArticle', title: 'A' })
    const [get, post] = fake!.server.requests
    expect(get!.path).toBe(`/users/${ZOTERO_USER}/collections`)
    expect(get!.headers['zotero-api-key']).toBe(ZOTERO_KEY)
    expect(get!.headers['zotero-api-version']).toBe('3')
    expect(get!.headers['content-type']).toBeUndefined()
    expect(post!.headers['content-type']).toBe('application/json')
    expect(JSON.parse(post!.body)).toEqual([{ itemType: 'journalArticle', title: 'A' }])
    expect(relayed().map((i) => [i.method, i.timeout_ms, Object.keys(i.headers).sort()])).toEqual([
      ['GET', 60000, ['Zotero-API-Key', 'Zotero-API-Version']],
      ['POST', 60000, ['Content-Type', 'Zotero-API-Key', 'Zotero-API-Version']],
    ])
  })

  it('reads the credentials when each request is built', async () => {
    const client = await clientOf()
    await client.getCollections()
    native.secrets.set('kavex_zotero_api_key', 'zot-other')
    await client.getCollections()
    expect(fake!.server.requests.map((r) => r.headers['zotero-api-key'])).toEqual([ZOTERO_KEY, 'zot-other'])
  })

  it('a library of exactly 200 top items costs three pages: 100, 100 and none', async () => {
    const client = await clientOf({ items: zoteroItems(200) })
    const items = await client.getItems()
    expect(items).toHaveLength(200)
    expect(items[199]).toMatchObject({ key: 'K0200', title: 'Paper 200', itemType: 'journalArticle' })
    expect(fake!.gets()).toEqual([0, 100, 200].map((s) => `/users/${ZOTERO_USER}/items/top?itemType=-attachment&format=json&limit=100&start=${s}`))
  })

  it('flattens items, keeping the outer key, and drops attachments and items without data', async () => {
    const client = await clientOf({
      collectionItems: {
        COL1: [
          { key: 'OUTER', data: { key: 'INNER', itemType: 'book', title: 'Kept' } },
          { data: { key: 'ONLY', itemType: 'journalArticle', title: 'Inner key' } },
          zoteroItem('ATT1', { itemType: 'attachment', title: 'file.pdf' }),
          { key: 'NODATA' },
        ],
      },
    })
    const items = await client.getCollectionItems('COL1')
    expect(items.map((i) => [i.key, i.title])).toEqual([
      ['OUTER', 'Kept'],
      ['ONLY', 'Inner key'],
    ])
    expect(fake!.gets()).toEqual([`/users/${ZOTERO_USER}/collections/COL1/items?itemType=-attachment&format=json&limit=100&start=0`])
  })

  it('collects the DOIs as stored, letter case kept, empty ones left out', async () => {
    const client = await clientOf({
      items: [
        zoteroItem('A', { DOI: '10.1234/ABC' }),
        zoteroItem('B', { DOI: '10.1234/abc' }),
        zoteroItem('C', { DOI: '' }),
        zoteroItem('D', {}),
      ],
    })
    expect([...(await client.getAllDOIs())]).toEqual(['10.1234/ABC', '10.1234/abc'])
  })
})

describe('failures', () => {
  it.each<[string, number, string, string]>([
    ['a 403 with a JSON message', 403, '{"message":"Invalid key"}', 'Invalid key'],
    ['a 500 with plain text', 500, 'An error occurred', 'Zotero API error: 500'],
    ['a 404 whose JSON has no message', 404, '{"error":"gone"}', 'Zotero API error: 404'],
    ['a 429 with an empty body', 429, '', 'Zotero API error: 429'],
  ])('%s fails with the service text or the status', async (_name, status, body, text) => {
    const client = await clientOf()
    fake!.server.route('GET', `/users/${ZOTERO_USER}/collections`, { status, body })
    await expect(client.getCollections()).rejects.toThrow(new Error(text))
  })

  it('an answer that is not JSON fails the request', async () => {
    const client = await clientOf()
    fake!.server.route('GET', `/users/${ZOTERO_USER}/collections`, { status: 200, body: '<html>' })
    await expect(client.getCollections()).rejects.toThrow(/^Invalid JSON response: /)
  })

  it.each<[string, string | null, string]>([
    ['no user id', null, ZOTERO_KEY],
    ['no key', ZOTERO_USER, ''],
  ])('%s: not configured, and nothing is sent', async (_name, user, key) => {
    const client = await clientOf()
    if (user === null) localStorage.removeItem('kavex_zotero_user_id')
    if (key === '') native.secrets.delete('kavex_zotero_api_key')
    await expect(client.getItems()).rejects.toThrow(
      new Error('Zotero API not configured. Please add User ID and API Key in settings.'),
    )
    expect(native.callsOf('http_request')).toEqual([])
  })

  it.each(['12 34', 'abc', '12a', '../12345', '١٢٣'])('the user id %j is refused before anything is sent', async (id) => {
    const client = await clientOf()
    localStorage.setItem('kavex_zotero_user_id', id)
    for (const call of [() => client.getCollections(), () => client.getItems(), () => client.createItem({ title: 'x' })]) {
      await expect(call()).rejects.toThrow(new Error('Invalid Zotero User ID. User ID must be numeric.'))
    }
    expect(native.callsOf('http_request')).toEqual([])
  })

  it.each<[string, unknown, string | null]>([
    ['a successful entry', { successful: { '0': { key: 'NEWKEY' } }, failed: {} }, 'NEWKEY'],
    ['an empty successful map and one failure', { successful: {}, failed: { '0': { key: 'x', code: 400, message: 'Invalid creator type' } } }, 'Invalid creator type'],
    ['both maps empty', { successful: {}, failed: {} }, 'Unknown error creating item'],
    ['an empty body', '', 'Unknown error creating item'],
  ])('creating an item answered with %s', async (_name, answer, outcome) => {
    const client = await clientOf({ create: () => ({ status: 200, body: typeof answer === 'string' ? answer : JSON.stringify(answer) }) })
    const made = client.createItem({ title: 'x' })
    if (outcome === 'NEWKEY') await expect(made).resolves.toBe('NEWKEY')
    else await expect(made).rejects.toThrow(new Error(outcome!))
  })

  it('a relay failure reaches the caller as the relay text, and no line logs the key', async () => {
    // A port that was free a moment ago: nothing listens there.
    const gone = await startLoopback()
    const url = gone.url
    await gone.close()
    const client = new ZoteroClient({ baseUrl: url })
    await expect(client.getItems()).rejects.toThrow(/could not connect/)
    fake = await startZoteroFake()
    await new ZoteroClient({ baseUrl: fake.url }).getCollections()
    expect(consoleLines.join('\n')).toMatch(/Request to http:\/\/127\.0\.0\.1:\d+ failed/)
    expect(consoleLines.join('\n')).not.toContain(ZOTERO_KEY)
  })
})

describe('withZoteroRetry', () => {
  const refused = () => new Error('Zotero API error: 429')

  it('waits 2000 and then 4000 ms after two refusals and resolves with the third run', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const operation = vi.fn<() => Promise<string>>().mockRejectedValueOnce(refused()).mockRejectedValueOnce(refused()).mockResolvedValue('ok')
    const onRetry = vi.fn()
    const result = withZoteroRetry(operation, { onRetry })
    await vi.advanceTimersByTimeAsync(1999)
    expect(operation).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(operation).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(3999)
    expect(operation).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(1)
    await expect(result).resolves.toBe('ok')
    expect(operation).toHaveBeenCalledTimes(3)
    expect(onRetry.mock.calls).toEqual([
      [2000, 2],
      [4000, 1],
    ])
  })

  it('passes on the third refusal, and any other failure at once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const always = vi.fn(() => Promise.reject(refused()))
    const result = withZoteroRetry(always)
    result.catch(() => {})
    await vi.advanceTimersByTimeAsync(6000)
    await expect(result).rejects.toThrow('Zotero API error: 429')
    expect(always).toHaveBeenCalledTimes(3)

    const other = vi.fn(() => Promise.reject(new Error('Zotero API error: 500')))
    await expect(withZoteroRetry(other)).rejects.toThrow('Zotero API error: 500')
    expect(other).toHaveBeenCalledTimes(1)
  })
})
