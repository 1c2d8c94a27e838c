import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  extractKeyConcepts,
  fetchWikipediaArticle,
  fetchWikipediaExtract,
  readSearchApiKey,
  searchLocalNodes,
  searchWeb,
  searchWikipedia,
  setWikipediaEndpoint,
  WIKIPEDIA_API_ORIGIN,
  type LocalNodeInput,
} from '../../../src/panels/research/researchSources'
import { installNativeSecretStore } from '../../../src/settings/nativeSecrets'
import { MemorySecretStore, setSecretStore } from '../../../src/settings/secrets'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { startLoopback, type LoopbackServer } from '../llm/loopback'
import { installRelayStandIns } from '../llm/relayStandIns'

const searchKeyName = 'kavex_search_api_key'

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  uninstallFakeNative()
  setSecretStore(new MemorySecretStore())
  setWikipediaEndpoint(WIKIPEDIA_API_ORIGIN)
  vi.restoreAllMocks()
})

const consoleLines = () => vi.mocked(console.error).mock.calls.map((args) => args.map(String).join(' '))

const node = (id: string, title: string, markdown_content?: string | null): LocalNodeInput => ({
  id,
  title,
  markdown_content,
})

describe('searchLocalNodes', () => {
  const ids = (results: { nodeId?: string }[]) => results.map((r) => r.nodeId)

  it('ranks by the whole query, then the words, then the share of words found', () => {
    const nodes = [
      node('cooking', 'Cooking', 'bread'), // nothing of the query: never returned
      node('text', 'Notes 2', 'roman'), // 5 + 10 = 15
      node('state', 'Empire state', 'x'), // 10 + 10 coverage = 20
      node('once', 'Roman roads', 'a roman road'), // 10 + 5 + 10 = 25
      node('both', 'Notes', 'empire and roman roads'), // 5 + 5 + 20 = 30
      node('romans', 'Empire of Romans', 'roman legions and empire'), // 20 + 10 + 20 = 50
      node('fall', 'Empire', 'the roman empire fell'), // 50 + 15 + 5 + 20 = 90
      node('title', 'Roman Empire', ''), // 100 + 20 + 20 = 140
    ]
    expect(ids(searchLocalNodes('Roman Empire', nodes, 10))).toEqual(['title', 'fall', 'romans', 'both', 'once', 'state', 'text'])
  })

  it.each<[string, string, LocalNodeInput[], string[]]>([
    // No word is longer than two characters: only the whole-query bonus (150 when the text has it too).
    ['a short query by the whole-query bonus', 'AI', [node('a', 'AI ethics'), node('b', 'AI ethics', 'why ai'), node('c', 'Cats')], ['b', 'a']],
    ['words as substrings', 'art', [node('s', 'Start here'), node('x', 'Music')], ['s']],
    ['equal scores in list order', 'rome', [node('trip', 'Rome trip'), node('notes', 'Rome notes')], ['trip', 'notes']],
    ['equal scores in list order, reversed', 'rome', [node('notes', 'Rome notes'), node('trip', 'Rome trip')], ['notes', 'trip']],
    ['a note without text', 'rome', [node('n', 'Rome', null)], ['n']],
    ['nothing for the empty query', '', [node('a', 'Anything', 'at all')], []],
  ])('finds %s', (_label, query, nodes, expected) => {
    expect(ids(searchLocalNodes(query, nodes, 10))).toEqual(expected)
  })

  it('takes the first `limit` and gives local records with 500-character excerpts', () => {
    const long = 'rome '.repeat(200)
    const nodes = [node('a', 'Rome', long), node('b', 'Rome 2', null), node('c', 'Rome 3', 'short')]
    const results = searchLocalNodes('rome', nodes, 2)
    expect(results).toEqual([
      { source: 'local', title: 'Rome', content: long.slice(0, 500), nodeId: 'a' },
      { source: 'local', title: 'Rome 2', content: '', nodeId: 'b' },
    ])
    expect(Object.keys(results[0]!)).not.toContain('url')
    expect(searchLocalNodes('rome', nodes, 0)).toEqual([])
  })
})

describe('extractKeyConcepts', () => {
  it.each<[string, string, string[]]>([
    ['equal counts in first-seen order; pairs seen once dropped', 'Rome grew. Rome fell. The empire ended. The empire split.', ['Rome', 'The', 'The empire']],
    ['most frequent first', 'Beta Alpha Beta Alpha Beta', ['Beta', 'Alpha']],
    ['punctuation and digits cleaned away', '"Rome," (Rome) 1066, 1066,', ['Rome']],
    ['capitals only, two letters too short alone', 'NASA NASA It It', []],
    ['a two-letter word starts a pair', 'In the end. In the start.', ['In the']],
    ['a short following word forms no pair', 'Rome is Rome is', ['Rome']],
    ['inner capitals and hyphens kept', 'McDonald Anglo-Saxon McDonald Anglo-Saxon', ['McDonald', 'Anglo-Saxon']],
    ['letters outside ASCII removed', 'Zürich Zürich', ['Zrich']],
    ['apostrophes removed', "don't Don't Don't", ['Dont']],
    ['white space at the ends', '  Rome\n\tRome  ', ['Rome']],
    ['nothing seen twice', 'Rome Paris London', []],
  ])('%s', (_label, text, expected) => {
    expect(extractKeyConcepts(text)).toEqual(expected)
  })

  it('keeps at most 15', () => {
    const names = Array.from({ length: 20 }, (_, i) => `Name${String.fromCharCode(97 + i)}x`)
    const text = [...names, ...names].join(' . ')
    expect(extractKeyConcepts(text)).toEqual(names.slice(0, 15))
  })
})

// A stand-in for Wikipedia's API: search hits and page extracts by title, as the test sets them.
interface WikiFake {
  server: LoopbackServer
  hits: Map<string, unknown>
  extracts: Map<string, string>
  /** Queries answered with a status or a broken body. */
  broken: Map<string, { status: number; body: string }>
  /** The request targets in order (path with query). */
  paths(): string[]
  /** The titles asked for by the extract requests, in order. */
  titlesAsked(): string[]
}

async function startWikiFake(): Promise<WikiFake> {
  const hits = new Map<string, unknown>()
  const extracts = new Map<string, string>()
  const broken = new Map<string, { status: number; body: string }>()
  const server = await startLoopback({
    'GET /w/api.php': (request) => {
      const params = new URL(request.path, 'http://x').searchParams
      const key = params.get('srsearch') ?? params.get('titles') ?? ''
      const failure = broken.get(key)
      if (failure) return failure
      if (params.get('list') === 'search') {
        const answer = hits.get(key)
        return { body: JSON.stringify(answer === undefined ? { query: { search: [] } } : answer) }
      }
      const extract = extracts.get(key)
      const pages = extract === undefined ? { '-1': { title: key, missing: '' } } : { '42': { title: key, extract } }
      return { body: JSON.stringify({ batchcomplete: '', query: { pages } }) }
    },
  })
  return {
    server,
    hits,
    extracts,
    broken,
    paths: () => server.requests.map((r) => r.path),
    titlesAsked: () => server.requests.map((r) => new URL(r.path, 'http://x').searchParams.get('titles') ?? ''),
  }
}

const text = (length: number, seed = 'abcdefghij') => seed.repeat(Math.ceil(length / seed.length)).slice(0, length)

describe.each([
  ['the page fetch', false],
  ['the shell relay', true],
])('Wikipedia through %s', (_label, inShell) => {
  let wiki: WikiFake
  let native: FakeNative | undefined

  beforeAll(async () => {
    wiki = await startWikiFake()
  })

  afterAll(async () => {
    await wiki.server.close()
  })

  beforeEach(() => {
    wiki.server.requests.length = 0
    wiki.hits.clear()
    wiki.extracts.clear()
    wiki.broken.clear()
    setWikipediaEndpoint(wiki.server.url)
    native = undefined
    if (inShell) {
      native = installFakeNative()
      installRelayStandIns(native)
    }
  })

  const timeouts = () => native?.callsOf('http_request').map((c) => (c.input as { timeout_ms: number }).timeout_ms)

  it('searches with the exact query and maps the hits in order, snippets reduced to text', async () => {
    wiki.hits.set('cerebral cortex & more', {
      query: {
        search: [
          { title: 'Cerebral cortex', snippet: 'The <span class="searchmatch">cortex</span> &amp; its &lt;layers&gt;' },
          { title: 'Visual cortex', snippet: '<img src=x onerror="alert(1)">seen' },
          { title: 'Third', snippet: 'cut by the limit' },
        ],
      },
    })
    const lines: string[] = []
    const results = await searchWikipedia('cerebral cortex & more', 2, (line) => lines.push(line))
    expect(results).toEqual([
      {
        source: 'wikipedia',
        title: 'Cerebral cortex',
        content: 'The cortex &amp; its &lt;layers&gt;',
        url: 'https://en.wikipedia.org/wiki/Cerebral_cortex',
      },
      { source: 'wikipedia', title: 'Visual cortex', content: 'seen', url: 'https://en.wikipedia.org/wiki/Visual_cortex' },
    ])
    expect(wiki.paths()).toEqual([
      '/w/api.php?action=query&list=search&srsearch=cerebral%20cortex%20%26%20more&format=json&origin=*&srlimit=2',
    ])
    expect(lines).toEqual(['> Wikipedia search: "cerebral cortex & more"'])
    if (inShell) expect(timeouts()).toEqual([10000])
  })

  it.each<[string, { status: number; body: string } | { hits: unknown }, boolean]>([
    ['no search array', { hits: { query: {} } }, false],
    ['a failing status', { status: 503, body: 'busy' }, false],
    ['a body that is not JSON', { status: 200, body: '<html>' }, true],
  ])('a search answered with %s gives nothing', async (_label, answer, consoleLine) => {
    if ('hits' in answer) wiki.hits.set('q', answer.hits)
    else wiki.broken.set('q', answer)
    const lines: string[] = []
    expect(await searchWikipedia('q', 5, (line) => lines.push(line))).toEqual([])
    expect(lines).toEqual(['> Wikipedia search: "q"'])
    const errors = consoleLines()
    if (consoleLine) expect(errors.some((l) => l.startsWith('[Research] Wikipedia search error:'))).toBe(true)
    else expect(errors).toEqual([])
  })

  it('fetches an article with the exact query and cuts it to 8000 characters', async () => {
    const long = text(20000)
    wiki.extracts.set('Cerebral cortex', long)
    const lines: string[] = []
    expect(await fetchWikipediaArticle('Cerebral cortex', (line) => lines.push(line))).toBe(long.slice(0, 8000))
    expect(wiki.paths()).toEqual([
      '/w/api.php?action=query&titles=Cerebral%20cortex&prop=extracts&exintro=false&explaintext=true&format=json&origin=*',
    ])
    expect(lines).toEqual(['> Fetching Wikipedia article: "Cerebral cortex"'])
    if (inShell) expect(timeouts()).toEqual([15000])
  })

  const alternatives = ['Renaissance (historiography)', 'Renaissance (history)', 'Early Renaissance', 'Renaissance period']

  // `found`: the extracts of the alternative titles; `tried`: the alternatives asked for, in order.
  it.each<{ label: string; first: string; found?: Record<string, string>; expected: string | null; tried: string[]; winner?: string }>([
    { label: 'an extract of 200 characters is the article', first: text(200), expected: text(200), tried: [] },
    { label: 'an extract of 199 characters tries the alternatives', first: text(199), expected: text(199), tried: alternatives },
    {
      label: 'a 150-character extract is kept when no alternative is over 500',
      first: text(150),
      found: { 'Renaissance (history)': text(500) },
      expected: text(150),
      tried: alternatives,
    },
    { label: 'a 40-character extract without a winner gives nothing', first: text(40), expected: null, tried: alternatives },
    { label: 'a 50-character extract is too short to keep', first: text(50), expected: null, tried: alternatives },
    { label: 'a 51-character extract is kept', first: text(51), expected: text(51), tried: alternatives },
    {
      label: 'the first alternative over 500 characters wins',
      first: text(150),
      found: { 'Renaissance (history)': text(501, 'h'), 'Early Renaissance': text(900, 'e') },
      expected: text(501, 'h'),
      tried: alternatives.slice(0, 2),
      winner: 'Renaissance (history)',
    },
    {
      label: 'a long list of meanings tries the alternatives; the winner is cut too',
      first: `Renaissance may refer to: ${text(1000)}`,
      found: { 'Renaissance period': text(9000, 'p') },
      expected: text(8000, 'p'),
      tried: alternatives,
      winner: 'Renaissance period',
    },
  ])('disambiguation: $label', async ({ first, found, expected, tried, winner }) => {
    wiki.extracts.set('Renaissance', first)
    for (const [title, extract] of Object.entries(found ?? {})) wiki.extracts.set(title, extract)
    const lines: string[] = []
    expect(await fetchWikipediaArticle('Renaissance', (line) => lines.push(line))).toBe(expected)
    expect(wiki.titlesAsked()).toEqual(['Renaissance', ...tried])
    expect(lines).toEqual([
      '> Fetching Wikipedia article: "Renaissance"',
      ...(tried.length > 0 ? ['> "Renaissance" appears to be a disambiguation page, trying alternatives...'] : []),
      ...(winner ? [`> Found: "${winner}"`] : []),
    ])
    if (inShell) expect(timeouts()).toEqual([15000, ...tried.map(() => 10000)])
  })

  it.each<[string, (w: WikiFake) => void, boolean]>([
    ['a missing page', () => {}, false],
    ['an empty extract', (w) => w.extracts.set('Gone', ''), false],
    ['a failing status', (w) => w.broken.set('Gone', { status: 500, body: '{}' }), false],
    ['a body that is not JSON', (w) => w.broken.set('Gone', { status: 200, body: 'nope' }), true],
  ])('an article answered with %s gives nothing', async (_label, arrange, consoleLine) => {
    arrange(wiki)
    const lines: string[] = []
    expect(await fetchWikipediaArticle('Gone', (line) => lines.push(line))).toBeNull()
    expect(await fetchWikipediaExtract('Gone')).toBeNull()
    expect(lines).toEqual(['> Fetching Wikipedia article: "Gone"'])
    const errors = consoleLines()
    // The bare extract stays silent; only the article reader writes its line.
    if (consoleLine) expect(errors.filter((l) => l.startsWith('[Research] Wikipedia article fetch error:'))).toHaveLength(1)
    else expect(errors).toEqual([])
    expect(wiki.titlesAsked()).toEqual(['Gone', 'Gone'])
  })

  it('gives the whole extract through the bare request, with the shorter time limit', async () => {
    wiki.extracts.set('Rome', text(12000))
    expect(await fetchWikipediaExtract('Rome')).toBe(text(12000))
    if (inShell) expect(timeouts()).toEqual([10000])
  })

  it('logs nothing without a callback', async () => {
    wiki.extracts.set('Renaissance', text(100))
    expect(await searchWikipedia('x', 3)).toEqual([])
    expect(await fetchWikipediaArticle('Renaissance')).toBe(text(100))
    expect(consoleLines()).toEqual([])
  })

  it('gives nothing when the service cannot be reached', async () => {
    const gone = await startLoopback()
    await gone.close()
    setWikipediaEndpoint(gone.url)
    expect(await searchWikipedia('x', 3)).toEqual([])
    expect(await fetchWikipediaArticle('X')).toBeNull()
    expect(await fetchWikipediaExtract('X')).toBeNull()
    const errors = consoleLines()
    expect(errors.filter((l) => l.startsWith('[Research] Wikipedia search error:'))).toHaveLength(1)
    expect(errors.filter((l) => l.startsWith('[Research] Wikipedia article fetch error:'))).toHaveLength(1)
  })
})

describe('searchWeb through the native command', () => {
  let native: FakeNative
  let answers: Map<string, () => unknown>

  beforeEach(() => {
    native = installFakeNative()
    installNativeSecretStore()
    answers = new Map()
    native.handle('web_search', ({ query, apiKey }) => {
      if (!apiKey) throw 'No search API key configured. Get a free Tavily API key at https://example.org and add it in Settings.'
      const answer = answers.get(query)
      if (!answer) throw 'No search results found'
      return answer() as { title: string; url: string; content: string }[]
    })
  })

  it('sends the query and the stored key, and maps the records in order', async () => {
    native.secrets.set(searchKeyName, 'tvly-1')
    answers.set('roman "roads"', () => [
      { title: 'Roads', url: 'https://a.example/roads', content: 'Via Appia' },
      { title: 'Empire', url: 'https://b.example/', content: '' },
    ])
    const lines: string[] = []
    expect(await searchWeb('roman "roads"', (line) => lines.push(line))).toEqual([
      { source: 'web', title: 'Roads', content: 'Via Appia', url: 'https://a.example/roads' },
      { source: 'web', title: 'Empire', content: '', url: 'https://b.example/' },
    ])
    expect(native.callsOf('web_search')).toEqual([{ query: 'roman "roads"', apiKey: 'tvly-1' }])
    expect(lines).toEqual(['> Web search: "roman "roads""'])
  })

  it.each<[string, string | undefined]>([
    ['no stored key', undefined],
    ['an empty stored key', ''],
  ])('sends nothing with %s', async (_label, stored) => {
    if (stored !== undefined) native.secrets.set(searchKeyName, stored)
    const lines: string[] = []
    expect(await searchWeb('anything', (line) => lines.push(line))).toEqual([])
    expect(await readSearchApiKey()).toBeNull()
    expect(native.callsOf('web_search')).toEqual([])
    expect(lines).toEqual(['> Web search: No API key configured'])
    expect(consoleLines()).toEqual([])
  })

  it.each([
    ['No search results found'],
    ['Invalid Tavily API key. Check your key in Settings.'],
  ])('a refusal "%s" gives nothing and logs the command\'s text', async (message) => {
    native.secrets.set(searchKeyName, 'tvly-1')
    answers.set('q', () => {
      throw message
    })
    const lines: string[] = []
    expect(await searchWeb('q', (line) => lines.push(line))).toEqual([])
    expect(lines).toEqual(['> Web search: "q"', `> Web search failed: ${message}`])
    expect(consoleLines().filter((l) => l.startsWith('[Research] Tavily search error:'))).toHaveLength(1)
  })

  it('reads the key at every search', async () => {
    answers.set('q', () => [{ title: 'T', url: 'https://t.example/', content: 'c' }])
    expect(await searchWeb('q')).toEqual([])
    native.secrets.set(searchKeyName, 'tvly-1')
    await searchWeb('q')
    native.secrets.set(searchKeyName, 'tvly-2')
    await searchWeb('q')
    expect(native.callsOf('web_search').map((c) => c.apiKey)).toEqual(['tvly-1', 'tvly-2'])
  })
})
