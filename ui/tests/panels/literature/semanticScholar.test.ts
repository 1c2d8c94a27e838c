// The literature client against a scripted service on 127.0.0.1, with its timers faked and its I/O
// real: the spacing and order of requests, the back-off and its countdown, the time limit, the
// cache with its expiry and eviction, paging and the verification look-up.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { SemanticScholarClient, type CitationWaitStatus } from '../../../src/bridge/semanticScholar'
import { scholarFakeEachTest } from './literatureSetup'
import {
  advance,
  citationsAnswer,
  paper,
  refusedBaseUrl,
  referencesAnswer,
  runClock,
  useClientClock,
  type FakeRoutes,
} from './semanticScholarFake'

const paperFields = 'fields=paperId,externalIds,title,authors,year,abstract,venue,citationCount,referenceCount'
const byDoi = (doi: string) => `/graph/v1/paper/DOI:${doi}`

const scholar = scholarFakeEachTest()
let t0 = 0

async function clientWith(routes: FakeRoutes) {
  const fake = await scholar.start(routes)
  return new SemanticScholarClient({ baseUrl: fake.baseUrl })
}
// [path without query, ms after the start] of every fetch the page made.
const sends = () => scholar.fake.sent.map((s) => [s.path.split('?')[0], s.at - t0])

beforeEach(() => {
  useClientClock()
  t0 = Date.now()
})

// A promise's outcome, read without awaiting it.
function outcome<T>(promise: Promise<T>) {
  const seen: { value?: T; error?: unknown; done: boolean } = { done: false }
  promise.then(
    (value) => Object.assign(seen, { value, done: true }),
    (error: unknown) => Object.assign(seen, { error, done: true }),
  )
  return seen
}

describe('the request queue', () => {
  it('sends look-ups asked together 3000 ms apart in the order asked, reporting the wait', async () => {
    const client = await clientWith({
      [byDoi('10.1000/a')]: { body: paper('a') },
      [byDoi('10.1000/b')]: { body: paper('b') },
      [byDoi('10.1000/c')]: { body: paper('c') },
    })
    const reports: CitationWaitStatus[] = []
    client.setWaitStatusCallback((s) => reports.push(s))
    const a = outcome(client.getPaperByDOI('10.1000/a'))
    const b = outcome(client.getPaperByDOI('10.1000/b'))
    const c = outcome(client.getPaperByDOI('10.1000/c'))
    await advance(6000)
    expect(sends()).toEqual([
      ['/graph/v1/paper/DOI:10.1000%2Fa', 0],
      ['/graph/v1/paper/DOI:10.1000%2Fb', 3000],
      ['/graph/v1/paper/DOI:10.1000%2Fc', 6000],
    ])
    expect([a.value?.paperId, b.value?.paperId, c.value?.paperId]).toEqual(['a', 'b', 'c'])
    // The first leaves at once; each of the others counts down its three seconds.
    const wait = (n: number) => ({ isWaiting: true, remainingSeconds: n, reason: 'rate-limit' })
    const idle = { isWaiting: false, remainingSeconds: 0, reason: null }
    expect(reports).toEqual([wait(3), wait(2), wait(1), idle, idle, wait(3), wait(2), wait(1), idle, idle])
    expect(scholar.fake.requests[0]).toBe(`/graph/v1/paper/DOI:10.1000%2Fa?${paperFields}`)
  })

  it('asks with the header Accept: application/json', async () => {
    const seen: { accept?: string }[] = []
    const fake = await scholar.start((r) => {
      seen.push({ accept: r.headers.accept })
      return { body: paper('a') }
    })
    await new SemanticScholarClient({ baseUrl: fake.baseUrl }).getPaperById('a')
    expect(seen).toEqual([{ accept: 'application/json' }])
  })

  it('lets the queue go on while a refused request backs off; its retry queues behind the others', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const client = await clientWith({
      [byDoi('10.1000/a')]: [{ status: 429 }, { body: paper('a') }],
      [byDoi('10.1000/b')]: { body: paper('b') },
      [byDoi('10.1000/c')]: { body: paper('c') },
      [byDoi('10.1000/d')]: { body: paper('d') },
      [byDoi('10.1000/e')]: { body: paper('e') },
    })
    const reports: CitationWaitStatus[] = []
    client.setWaitStatusCallback((s) => reports.push(s))
    const a = outcome(client.getPaperByDOI('10.1000/a'))
    void client.getPaperByDOI('10.1000/b')
    void client.getPaperByDOI('10.1000/c')
    await advance(9500)
    // D and E are asked while A still waits; E is queued when A's retry joins.
    void client.getPaperByDOI('10.1000/d')
    void client.getPaperByDOI('10.1000/e')
    await advance(7000)
    expect(sends()).toEqual([
      ['/graph/v1/paper/DOI:10.1000%2Fa', 0],
      ['/graph/v1/paper/DOI:10.1000%2Fb', 3000],
      ['/graph/v1/paper/DOI:10.1000%2Fc', 6000],
      ['/graph/v1/paper/DOI:10.1000%2Fd', 9500],
      ['/graph/v1/paper/DOI:10.1000%2Fe', 12500],
      ['/graph/v1/paper/DOI:10.1000%2Fa', 15500],
    ])
    expect(a.value?.paperId).toBe('a')
    expect(warn.mock.calls).toEqual([['[SemanticScholar] Rate limited (429), waiting 10s before retry 1/3...']])
    // The queue goes on first (B's wait is reported), then A's back-off replaces that countdown.
    expect(reports.slice(0, 2)).toEqual([
      { isWaiting: true, remainingSeconds: 3, reason: 'rate-limit' },
      { isWaiting: true, remainingSeconds: 10, reason: 'backoff' },
    ])
  })

  it.each([
    [
      'four 429 answers: the fourth is returned and the caller fails with its status',
      async () => ({ client: await clientWith({ [byDoi('10.1000/a')]: { status: 429 } }), path: '/graph/v1/paper/DOI:10.1000%2Fa' }),
      'Rate limited (429)',
      'Semantic Scholar API error: 429',
    ],
    [
      'a refused connection: the fourth failure reaches the caller',
      async () => {
        await scholar.start({})
        return { client: new SemanticScholarClient({ baseUrl: await refusedBaseUrl() }), path: '/graph/v1/paper/DOI:10.1000%2Fa' }
      },
      'Rate limit hit (CORS blocked)',
      'fetch failed',
    ],
  ])('%s, after waits of 10, 20 and 40 s', async (_, setUp, warning, failure) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { client, path } = await setUp()
    const reports: CitationWaitStatus[] = []
    client.setWaitStatusCallback((s) => reports.push(s))
    const asked = outcome(client.getPaperByDOI('10.1000/a'))
    await advance(70_000, 1000)
    expect(sends()).toEqual([[path, 0], [path, 10_000], [path, 30_000], [path, 70_000]])
    expect(asked.done).toBe(true)
    expect((asked.error as Error).message).toBe(failure)
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      `[SemanticScholar] ${warning}, waiting 10s before retry 1/3...`,
      `[SemanticScholar] ${warning}, waiting 20s before retry 2/3...`,
      `[SemanticScholar] ${warning}, waiting 40s before retry 3/3...`,
    ])
    const finalLog = error.mock.calls.filter((c) => c[0] === '[SemanticScholar] Request failed after 3 retries:')
    expect(finalLog.length).toBe(warning.includes('CORS') ? 1 : 0)
    const backoffStarts = reports.filter((r, i) => r.isWaiting && (i === 0 || !reports[i - 1]!.isWaiting))
    expect(backoffStarts.map((r) => [r.remainingSeconds, r.reason])).toEqual([[10, 'backoff'], [20, 'backoff'], [40, 'backoff']])
    // Every second of a wait is reported, rounded up.
    expect(reports.slice(0, 11).map((r) => r.remainingSeconds)).toEqual([10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0])
  })

  it('gives up on a request after 30 s, backs off as for a failed send, and lets the queue go on', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const client = await clientWith({
      [byDoi('10.1000/a')]: [{ stall: true }, { body: paper('a') }],
      [byDoi('10.1000/b')]: { body: paper('b') },
    })
    const a = outcome(client.getPaperByDOI('10.1000/a'))
    const b = outcome(client.getPaperByDOI('10.1000/b'))
    await advance(29_000, 1000)
    expect(b.done).toBe(false)
    await advance(11_000, 1000)
    expect(sends()).toEqual([
      ['/graph/v1/paper/DOI:10.1000%2Fa', 0],
      ['/graph/v1/paper/DOI:10.1000%2Fb', 30_000],
      ['/graph/v1/paper/DOI:10.1000%2Fa', 40_000],
    ])
    expect([a.value?.paperId, b.value?.paperId]).toEqual(['a', 'b'])
    expect(console.warn).toHaveBeenCalledWith('[SemanticScholar] Rate limit hit (CORS blocked), waiting 10s before retry 1/3...')
  })

  it('fails with the time limit once every attempt has hung', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const client = await clientWith({ [byDoi('10.1000/a')]: { stall: true } })
    await expect(runClock(client.getPaperByDOI('10.1000/a'), 10 * 60_000, 1000)).rejects.toThrow(
      'Semantic Scholar request timed out after 30 s',
    )
    expect(scholar.fake.requests.length).toBe(4)
  })
})

describe('papers and lists', () => {
  it.each([
    ['a paper id', (c: SemanticScholarClient) => c.getPaperById('a/b?c'), `/graph/v1/paper/a%2Fb%3Fc?${paperFields}`],
    [
      'references',
      (c: SemanticScholarClient) => c.getReferences('a/b?c'),
      '/graph/v1/paper/a%2Fb%3Fc/references?fields=paperId,title,authors,year,venue,externalIds&limit=100',
    ],
    [
      'citations',
      (c: SemanticScholarClient) => c.getCitations('a/b?c'),
      '/graph/v1/paper/a%2Fb%3Fc/citations?fields=paperId,title,authors,year,venue,externalIds&limit=500&offset=0',
    ],
    ['a DOI', (c: SemanticScholarClient) => c.getPaperByDOI('10.1000/x y#z'), `/graph/v1/paper/DOI:10.1000%2Fx%20y%23z?${paperFields}`],
  ])('puts %s into the path percent-encoded', async (_, ask, path) => {
    const client = await clientWith({})
    await ask(client)
    expect(scholar.fake.requests).toEqual([path])
  })

  it('keeps the listed papers that have an id and caches the list', async () => {
    const client = await clientWith({
      '/graph/v1/paper/p/references': {
        body: { data: [{ citedPaper: paper('r1') }, { citedPaper: { title: 'no id' } }, {}, null, { citedPaper: paper('r2') }] },
      },
    })
    expect((await client.getReferences('p', 7)).map((p) => p.paperId)).toEqual(['r1', 'r2'])
    expect(scholar.fake.requests[0]).toContain('&limit=7')
    expect((await client.getReferences('p')).map((p) => p.paperId)).toEqual(['r1', 'r2'])
    expect(client.getCachedReferences('p')?.map((p) => p.paperId)).toEqual(['r1', 'r2'])
    expect(scholar.fake.requests.length).toBe(1)
  })

  it.each<[string, FakeRoutes, (c: SemanticScholarClient) => Promise<unknown>, unknown, string | null]>([
    ['an unknown DOI', {}, (c) => c.getPaperByDOI('10.1000/none'), null, 'doi_10.1000/none'],
    ['an unknown paper id', {}, (c) => c.getPaperById('none'), null, 'paper_none'],
    ['a reference list the service lacks', {}, (c) => c.getReferences('none'), [], 'refs_none'],
  ])('%s answers %j, caches nothing and is asked again', async (_, routes, ask, answer, key) => {
    const client = await clientWith(routes)
    expect(await ask(client)).toEqual(answer)
    expect(localStorage.getItem(`kavex_ss_cache_${key}`)).toBeNull()
    await runClock(ask(client))
    expect(scholar.fake.requests.length).toBe(2)
  })

  it.each<[string, FakeRoutes, (c: SemanticScholarClient) => Promise<unknown>]>([
    ['a paper', { [byDoi('10.1000/a')]: { status: 500 } }, (c) => c.getPaperByDOI('10.1000/a')],
    ['references', { '/graph/v1/paper/p/references': { status: 403 } }, (c) => c.getReferences('p')],
    ['citations', { '/graph/v1/paper/p/citations': { status: 502 } }, (c) => c.getCitations('p')],
  ])('fails on another status for %s with the status and caches nothing', async (_, routes, ask) => {
    const client = await clientWith(routes)
    const status = Object.values(routes)[0] as { status: number }
    await expect(ask(client)).rejects.toThrow(`Semantic Scholar API error: ${status.status}`)
    expect(Object.keys(localStorage).filter((k) => k.startsWith('kavex_ss_cache_'))).toEqual([])
  })

  it('caches an empty list when the references answer has no data list', async () => {
    const client = await clientWith({ '/graph/v1/paper/p/references': { body: { data: 'none' } } })
    expect(await client.getReferences('p')).toEqual([])
    expect(client.getCachedReferences('p')).toEqual([])
  })

  const many = (n: number) => Array.from({ length: n }, (_, i) => paper(`c${i}`))
  it.each<[string, FakeRoutes['x'], number[], number]>([
    ['499 citing papers cost one page', citationsAnswer(many(499)), [0], 499],
    ['500 cost two, the second coming back empty', citationsAnswer(many(500)), [0, 500], 500],
    ['1001 cost three', citationsAnswer(many(1001)), [0, 500, 1000], 1001],
    ['a 404 on the second page keeps the first', (r) => (r.query.get('offset') === '0' ? citationsAnswer(many(500))(r) : { status: 404 }), [0, 500], 500],
    ['a page without a data list ends the paging', (r) => (r.query.get('offset') === '0' ? citationsAnswer(many(500))(r) : { body: {} }), [0, 500], 500],
    ['a 404 at once gives an empty list', { status: 404 }, [0], 0],
  ])('citations: %s, and the gathered list is cached', async (_, route, offsets, count) => {
    const client = await clientWith({ '/graph/v1/paper/p/citations': route })
    const cites = await runClock(client.getCitations('p'))
    expect(cites.length).toBe(count)
    expect(scholar.fake.requests.map((p) => Number(new URL(p, 'http://x').searchParams.get('offset')))).toEqual(offsets)
    expect(sends().map(([, at]) => at)).toEqual(offsets.map((_, i) => i * 3000))
    expect(client.getCachedCitations('p')?.length).toBe(count)
    expect(await client.getCitations('p')).toEqual(cites)
    expect(scholar.fake.requests.length).toBe(offsets.length)
  })
})

describe('the cache', () => {
  it('answers a repeated look-up of each kind without a request, the DOI kept as given', async () => {
    const client = await clientWith({
      [byDoi('10.1000/AbC')]: { body: paper('a') },
      '/graph/v1/paper/a': { body: paper('a') },
      '/graph/v1/paper/a/references': referencesAnswer([paper('r')]),
      '/graph/v1/paper/a/citations': citationsAnswer([paper('c')]),
    })
    const askAll = () =>
      Promise.all([client.getPaperByDOI('10.1000/AbC'), client.getPaperById('a'), client.getReferences('a'), client.getCitations('a')])
    const first = await runClock(askAll())
    expect(scholar.fake.requests.length).toBe(4)
    expect(await askAll()).toEqual(first)
    expect(scholar.fake.requests.length).toBe(4)
    expect(Object.keys(localStorage).sort()).toEqual([
      'kavex_ss_cache_cites_a',
      'kavex_ss_cache_doi_10.1000/AbC',
      'kavex_ss_cache_paper_a',
      'kavex_ss_cache_refs_a',
    ])
    expect(JSON.parse(localStorage.getItem('kavex_ss_cache_paper_a')!)).toEqual({ data: paper('a'), timestamp: t0 + 3000 })
    expect(client.getCachedPaperByDOI('10.1000/AbC')?.paperId).toBe('a')
    expect(client.getCachedPaperByDOI('10.1000/abc')).toBeNull()
    expect(client.getCachedPaperById('a')?.paperId).toBe('a')
  })

  it.each([
    [86_400_000, true],
    [86_400_001, false],
  ])('an entry written %i ms ago is used: %s', async (age, used) => {
    const client = await clientWith({ '/graph/v1/paper/a': { body: paper('a', { title: 'Fresh' }) } })
    localStorage.setItem('kavex_ss_cache_paper_a', JSON.stringify({ data: paper('a', { title: 'Kept' }), timestamp: t0 - age }))
    const title = (await client.getPaperById('a'))?.title
    expect([title, scholar.fake.requests.length]).toEqual(used ? ['Kept', 0] : ['Fresh', 1])
    // An expired entry is gone once read, then written anew from the answer.
    expect(JSON.parse(localStorage.getItem('kavex_ss_cache_paper_a')!).data.title).toBe(used ? 'Kept' : 'Fresh')
  })

  it.each(['not json', '{"data":{"paperId":"a"}}', '{"timestamp":"soon","data":{}}'])('reads an unreadable entry %j as absent', (item) => {
    localStorage.setItem('kavex_ss_cache_paper_a', item)
    expect(new SemanticScholarClient().getCachedPaperById('a')).toBeNull()
  })

  // A storage that holds at most `capacity` cache entries, as a full disk quota would.
  function fullStorage(capacity: number) {
    const setItem = Storage.prototype.setItem
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      const cached = Object.keys(this).filter((k) => k.startsWith('kavex_ss_cache_') && k !== key).length
      if (key.startsWith('kavex_ss_cache_') && cached >= capacity) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
      setItem.call(this, key, value)
    })
  }

  it.each<[string, number, string[], string]>([
    ['room for the new entry after evicting the 5 oldest', 7, ['paper_e6', 'paper_e7', 'paper_new'], '[SemanticScholar] Evicted 5 old cache entries'],
    ['still full after eviction: the whole cache goes', 1, ['paper_new'], '[SemanticScholar] Evicted 5 old cache entries'],
    ['no room at all: nothing is cached', 0, [], '[SemanticScholar] Cache unavailable:'],
  ])('a full storage: %s, and the look-up still answers', async (_, capacity, left, logged) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const client = await clientWith({ '/graph/v1/paper/new': { body: paper('new') } })
    localStorage.setItem('kavex-theme', 'dark')
    localStorage.setItem('kavex_ss_cache_paper_e0', 'unreadable')
    for (let i = 2; i <= 7; i++) {
      localStorage.setItem(`kavex_ss_cache_paper_e${i}`, JSON.stringify({ data: paper(`e${i}`), timestamp: t0 - 1000 * (10 - i) }))
    }
    fullStorage(capacity)
    expect((await client.getPaperById('new'))?.paperId).toBe('new')
    const cacheKeys = Object.keys(localStorage).filter((k) => k.startsWith('kavex_ss_cache_')).map((k) => k.slice(15))
    expect(cacheKeys.sort()).toEqual(left)
    expect(localStorage.getItem('kavex-theme')).toBe('dark')
    expect(warn.mock.calls.map((c) => c[0])).toContain(logged)
  })

  it('clearCache removes this cache and nothing else', () => {
    localStorage.setItem('kavex_ss_cache_doi_x', '{}')
    localStorage.setItem('kavex_ss_cache_refs_y', '{}')
    localStorage.setItem('kavex-theme', 'dark')
    new SemanticScholarClient().clearCache()
    expect(Object.keys(localStorage)).toEqual(['kavex-theme'])
  })
})

describe('lookupForVerification', () => {
  const match = '/graph/v1/paper/search/match'
  it.each<[string, FakeRoutes, { doi?: string; title: string }, unknown]>([
    ['by DOI, found', { [byDoi('10.1000/v')]: { body: paper('v') } }, { doi: '10.1000/v', title: 'T' }, { found: true, paper: paper('v') }],
    ['by DOI, unknown', {}, { doi: '10.1000/v', title: 'T' }, { found: false }],
    ['by title, matched', { [match]: { body: { data: [paper('m1'), paper('m2')] } } }, { title: 'T' }, { found: true, paper: paper('m1') }],
    ['by title, an empty match list', { [match]: { body: { data: [] } } }, { title: 'T' }, { found: false }],
    ['by title, refused with 500', { [match]: { status: 500 } }, { title: 'T' }, { found: false, error: 'lookup failed: HTTP 500' }],
    ['by title, an answer that is not JSON', { [match]: { body: 'oops' } }, { title: 'T' }, { found: false, error: expect.stringContaining('JSON') }],
  ])('%s', async (_, routes, reference, expected) => {
    const client = await clientWith(routes)
    expect(await client.lookupForVerification(reference)).toEqual(expected)
    expect(Object.keys(localStorage)).toEqual([])
  })

  it('asks by title with the title encoded in the query, every time', async () => {
    const client = await clientWith({ '/graph/v1/paper/search/match': { body: { data: [paper('m')] } } })
    await runClock(Promise.all([client.lookupForVerification({ title: 'A & B? 50%' }), client.lookupForVerification({ title: 'A & B? 50%' })]))
    expect(scholar.fake.requests).toEqual([
      '/graph/v1/paper/search/match?query=A%20%26%20B%3F%2050%25&fields=paperId,externalIds,title,authors,year,venue',
      '/graph/v1/paper/search/match?query=A%20%26%20B%3F%2050%25&fields=paperId,externalIds,title,authors,year,venue',
    ])
  })

  it('reports a network failure as its message instead of failing', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await scholar.start({})
    const client = new SemanticScholarClient({ baseUrl: await refusedBaseUrl() })
    expect(await runClock(client.lookupForVerification({ doi: '10.1000/v', title: 'T' }))).toEqual({ found: false, error: 'fetch failed' })
  })
})
