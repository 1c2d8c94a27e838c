import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { WebSearchResult } from '../../../src/bridge/contracts'
import {
  assessCompleteness,
  deepResearch,
  formatDeepResearchReport,
  formatResearchResults,
  generateFollowUpQueries,
  multiSourceSearch,
  runResearch,
  validateClaim,
  type DeepResearchResult,
  type ResearchFinding,
} from '../../../src/panels/research/researchEngine'
import {
  setWikipediaEndpoint,
  WIKIPEDIA_API_ORIGIN,
  type LocalNodeInput,
  type ResearchResult,
  type ResearchSource,
} from '../../../src/panels/research/researchSources'
import { MemorySecretStore, setSecretStore } from '../../../src/settings/secrets'
import { llmStorage } from '../../../src/settings/storage'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { startLoopback, type LoopbackServer } from '../llm/loopback'
import { installRelayStandIns } from '../llm/relayStandIns'

// What the fakes know: the web service's results and Wikipedia's hits and extracts, by query or
// title. Anything not listed has no answer.
interface Hit {
  title: string
  snippet: string
}
interface World {
  web(query: string): WebSearchResult[]
  hits(query: string, limit: number): Hit[]
  extract(title: string): string | undefined
}

function tableWorld(tables: {
  web?: Record<string, WebSearchResult[]>
  hits?: Record<string, Hit[]>
  extracts?: Record<string, string>
}): World {
  return {
    web: (q) => tables.web?.[q] ?? [],
    hits: (q, limit) => (tables.hits?.[q] ?? []).slice(0, limit),
    extract: (t) => tables.extracts?.[t],
  }
}

let world: World = tableWorld({})
let wiki: LoopbackServer
let native: FakeNative

beforeAll(async () => {
  wiki = await startLoopback({
    'GET /w/api.php': (request) => {
      const params = new URL(request.path, 'http://x').searchParams
      if (params.get('list') === 'search') {
        const hits = world.hits(params.get('srsearch') ?? '', Number(params.get('srlimit')))
        return { body: JSON.stringify({ query: { search: hits } }) }
      }
      const title = params.get('titles') ?? ''
      const extract = world.extract(title)
      const pages = extract === undefined ? { '-1': { title, missing: '' } } : { '7': { title, extract } }
      return { body: JSON.stringify({ query: { pages } }) }
    },
  })
})

afterAll(() => wiki.close())

beforeEach(async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  wiki.requests.length = 0
  world = tableWorld({})
  native = installFakeNative()
  installRelayStandIns(native)
  // The native command's refusals, so that a wrong key handling shows as it would in the shell.
  native.handle('web_search', ({ query, apiKey }) => {
    if (!apiKey) throw 'No search API key configured. Get a free Tavily API key at the sign-up page and add it in Settings.'
    const kept = world.web(query).slice(0, 5).filter((r) => r.title !== '' && r.url !== '')
    if (kept.length === 0) throw 'No search results found'
    return kept
  })
  setWikipediaEndpoint(wiki.url)
  await llmStorage.setSearchApiKey('test-key')
})

afterEach(() => {
  uninstallFakeNative()
  setWikipediaEndpoint(WIKIPEDIA_API_ORIGIN)
  setSecretStore(new MemorySecretStore())
  vi.restoreAllMocks()
})

const webQueries = () => native.callsOf('web_search').map((a) => String(a.query))
const wikiParams = () => wiki.requests.map((r) => new URL(r.path, 'http://x').searchParams)
const wikiSearches = () => wikiParams().filter((p) => p.get('list') === 'search')
const extractTitles = () =>
  wikiParams()
    .filter((p) => p.get('prop') === 'extracts')
    .map((p) => p.get('titles'))

const web = (title: string, content: string, url = `https://example.org/${encodeURIComponent(title)}`): WebSearchResult => ({
  title,
  url,
  content,
})
const note = (id: string, title: string, markdown_content: string): LocalNodeInput => ({ id, title, markdown_content })
const finding = (claim: string, confidence: ResearchFinding['confidence'] = 'medium'): ResearchFinding => ({
  claim,
  sources: [],
  confidence,
  validated: false,
})

describe('multiSourceSearch', () => {
  const romeNotes = [1, 2, 3, 4].map((n) => note(`n${n}`, `Rome ${n}`, 'rome'))
  beforeEach(() => {
    world = {
      web: () => [1, 2, 3, 4, 5].map((n) => web(`Web ${n}`, 'rome')),
      hits: (_q, limit) => [1, 2, 3, 4].slice(0, limit).map((n) => ({ title: `Wiki ${n}`, snippet: 'rome' })),
      extract: () => undefined,
    }
  })

  it.each<[string, ResearchSource[] | undefined, number, LocalNodeInput[], string, number | null]>([
    // The option's order does not matter; the cut falls on Wikipedia first.
    ['all three, Wikipedia cut', ['wikipedia', 'web', 'local'], 8, romeNotes, 'LLLWWWWW', 3],
    ['local before web', ['web', 'local'], 10, romeNotes, 'LLLLWWWWW', null],
    ['0 as the default of 10', ['wikipedia'], 0, romeNotes, 'KKKK', 4],
    ['local skipped without notes', undefined, 6, [], 'WWWWWK', 2],
  ])('%s', async (_label, sources, maxResults, localNodes, kinds, srlimit) => {
    const results = await multiSourceSearch('rome', { sources, maxResults, localNodes })
    const letter: Record<ResearchSource, string> = { local: 'L', web: 'W', wikipedia: 'K' }
    expect(results.map((r) => letter[r.source]).join('')).toBe(kinds)
    expect(webQueries()).toEqual(kinds.includes('W') ? ['rome'] : [])
    expect(wikiSearches().map((p) => Number(p.get('srlimit')))).toEqual(srlimit === null ? [] : [srlimit])
  })
})

describe('formatResearchResults', () => {
  it('says so for no results', () => {
    expect(formatResearchResults([])).toBe('No results found.')
  })

  it('groups by source in order of first appearance, numbering within each section', () => {
    const results: ResearchResult[] = [
      { source: 'web', title: 'Tides', content: 'x'.repeat(301), url: 'https://example.org/tides' },
      { source: 'local', title: 'My tides', content: 'notes', nodeId: 'n1' },
      { source: 'web', title: 'No address', content: '' },
      { source: 'wikipedia', title: 'Tide', content: 'the rise &amp; fall', url: 'https://en.wikipedia.org/wiki/Tide' },
    ]
    expect(formatResearchResults(results)).toBe(
      [
        '### Web Results',
        '1. **Tides** [https://example.org/tides]',
        `   ${'x'.repeat(300)}...`,
        '2. **No address** ',
        '   ...',
        '',
        '### Local Nodes',
        '1. **My tides** [node:n1]',
        '   notes...',
        '',
        '### Wikipedia',
        '1. **Tide** [https://en.wikipedia.org/wiki/Tide]',
        '   the rise &amp; fall...',
      ].join('\n'),
    )
  })

  it('runResearch lists eight results at most, Wikipedia cut first, and logs nothing', async () => {
    world = tableWorld({
      web: { tides: [1, 2, 3, 4, 5].map((n) => web(`Web ${n}`, `w${n}`)) },
      hits: { tides: [{ title: 'Tide', snippet: 'the <span class="searchmatch">tide</span>' }] },
    })
    const nodes = [note('a', 'Tides', 'a'), note('b', 'Tides 2', 'b'), note('c', 'Tide c', 'tides')]
    const text = await runResearch('tides', nodes)
    expect(text.split('\n').filter((l) => l.startsWith('### '))).toEqual(['### Local Nodes', '### Web Results'])
    expect(text).toContain('1. **Tides** [node:a]\n   a...')
    expect(text).toContain('5. **Web 5** [https://example.org/Web%205]\n   w5...')
    expect(wikiSearches().map((p) => p.get('srlimit'))).toEqual(['3'])
  })
})

describe('generateFollowUpQueries', () => {
  const fixed = ['tides anatomy structure', 'tides function purpose', 'tides research findings', 'tides scientific overview']

  it.each<[string, string[], string[], string[], string[]]>([
    ['aspects, then concepts, then the fixed four', ['Ocean'], ['causes'], [], ['tides causes', 'Ocean tides', ...fixed]],
    ['a concept the topic already names is skipped', ['Tide', 'Moon'], [], fixed, ['Moon tides']],
    [
      'performed queries are compared lower-cased',
      ['Moon'],
      ['Causes'],
      ['tides causes', 'moon tides', 'tides anatomy structure'],
      fixed.slice(1),
    ],
    ['repeats within the list stay', ['Moon', 'Moon'], [], fixed, ['Moon tides', 'Moon tides']],
  ])('%s', (_label, concepts, aspects, performed, expected) => {
    expect(generateFollowUpQueries('tides', concepts, aspects, new Set(performed))).toEqual(expected)
  })
})

describe('validateClaim', () => {
  const claim = 'Hastings battle was decisive'
  const supporting = tableWorld({
    web: { [claim]: [web('Anything', 'the hastings battle proved decisive')] },
    hits: { [claim]: [{ title: 'Hastings', snippet: 'a decisive day at hastings' }] },
  })

  const outcome = (validated: boolean, confidence: string, sources: string[]) => ({ validated, confidence, sources })
  const shortClaim = 'It was a war'

  it.each<[string, string, World, LocalNodeInput[], ReturnType<typeof outcome>]>([
    ['short words only: nothing supports it', shortClaim, supporting, [note('n', shortClaim, 'it was a war')], outcome(false, 'low', [])],
    ['web and Wikipedia: validated, medium', claim, supporting, [], outcome(true, 'medium', ['web', 'wikipedia'])],
    [
      'and a local note: high',
      claim,
      supporting,
      [note('n', 'Notes', 'hastings: decisive')],
      outcome(true, 'high', ['web', 'wikipedia', 'local']),
    ],
    [
      // 2 of 5 key words is 40 %, not more; 3 of 5 supports.
      'more than 40 % of the key words',
      'alpha bravo charlie delta echo',
      tableWorld({
        web: { 'alpha bravo charlie delta echo': [web('w', 'alpha bravo')] },
        hits: { 'alpha bravo charlie delta echo': [{ title: 't', snippet: 'alpha bravo charlie' }] },
      }),
      [],
      outcome(false, 'low', ['wikipedia']),
    ],
    [
      'the title is not consulted',
      claim,
      tableWorld({
        web: { [claim]: [web('Hastings battle decisive', 'unrelated')] },
        hits: { [claim]: [{ title: 'Hastings battle decisive', snippet: '' }] },
      }),
      [],
      outcome(false, 'low', []),
    ],
  ])('%s', async (_label, text, fixture, nodes, expected) => {
    world = fixture
    expect(await validateClaim(text, nodes)).toEqual(expected)
    expect(webQueries()).toEqual([text])
    expect(wikiSearches().map((p) => [p.get('srsearch'), p.get('srlimit')])).toEqual([[text, '3']])
  })

  it('logs the start of the claim and the searches', async () => {
    const lines: string[] = []
    await validateClaim('x'.repeat(60), [], (line) => lines.push(line))
    expect(lines).toEqual([
      `> Validating claim: "${'x'.repeat(50)}..."`,
      `> Web search: "${'x'.repeat(60)}"`,
      '> Web search failed: No search results found',
      `> Wikipedia search: "${'x'.repeat(60)}"`,
    ])
  })
})

describe('assessCompleteness', () => {
  const sixAspects = ['a', 'b', 'c', 'd', 'e', 'f'].map((s) => `aspect ${s}`)
  const many = (n: number, confidence: ResearchFinding['confidence'] = 'medium') =>
    Array.from({ length: n }, (_, i) => finding(`Finding ${i}`, confidence))

  it.each<[string, ResearchFinding[], string[], number, string[], string[]]>([
    ['20 findings, no aspects, none high', many(20), [], 0.7, [], []],
    ['5 findings', many(5), [], 0.4, [], ['T comprehensive overview', 'T detailed analysis']],
    ['no findings: the aspect term alone', [], [], 0.3, [], ['T comprehensive overview', 'T detailed analysis']],
    [
      // "treaties" is not inside "treaty"; coverage is a substring test of the joined claims.
      'aspects covered by the claims, half high',
      [
        finding('Major BATTLES of the war', 'high'),
        finding('Treaty of Paris', 'high'),
        finding('Kings of Wessex', 'high'),
        ...many(2, 'high'),
        ...many(5),
      ],
      ['battles', 'treaties', 'kings'],
      0.2 + 0.2 + 0.15,
      ['treaties'],
      ['T treaties'],
    ],
    ['capped at 1', many(40, 'high'), [], 1, [], []],
    ['at most five suggestions', many(1), sixAspects, 0.02, sixAspects, sixAspects.slice(0, 5).map((a) => `T ${a}`)],
  ])('%s', (_label, findings, aspects, score, missing, suggestions) => {
    const assessment = assessCompleteness('T', findings, aspects)
    expect(assessment.score).toBeCloseTo(score, 10)
    expect(assessment.missing).toEqual(missing)
    expect(assessment.suggestions).toEqual(suggestions)
  })
})

// Every query has answers and every answer brings new concepts, so each round can run all of its
// searches and every follow-up Wikipedia search offers an article not read yet.
function richWorld(): World {
  let n = 0
  // Letters only: the concept extractor drops digits.
  const fresh = () => {
    let k = n++
    let word = ''
    do {
      word += String.fromCharCode(97 + (k % 26))
      k = Math.floor(k / 26)
    } while (k > 0)
    return `Concept${word}`
  }
  return {
    web: (q) =>
      [1, 2, 3, 4, 5].map((i) => {
        const c = fresh()
        return web(`${q} page ${i}`, `about ${c} and again ${c} here`)
      }),
    hits: (q, limit) => [1, 2, 3].slice(0, limit).map((i) => ({ title: `${q} article ${i}`, snippet: 'some snippet text' })),
    extract: (t) => `${t} `.padEnd(3500, 'long article text '),
  }
}

describe('deepResearch', () => {
  it.each<[string, boolean, number, number, number, number]>([
    // depth, validation, web searches, Wikipedia searches, article reads, rounds logged
    ['quick', true, 6, 6, 1, 1],
    ['moderate', true, 9, 7, 2, 2],
    ['thorough', true, 14, 10, 4, 3],
    ['exhaustive', true, 26, 14, 6, 5],
    ['thorough', false, 9, 5, 4, 3],
  ])('%s (validation %s) makes its whole budget of requests', async (depth, validateClaims, webs, wikis, articles, rounds) => {
    world = richWorld()
    const lines: string[] = []
    const result = await deepResearch('Rivers', { depth, validateClaims, log: (l) => lines.push(l) })
    expect(webQueries()).toHaveLength(webs)
    expect(wikiSearches()).toHaveLength(wikis)
    expect(extractTitles()).toHaveLength(articles)
    expect(new Set(extractTitles()).size).toBe(articles)
    expect(lines.filter((l) => /^\n\[Round \d+\]/.test(l))).toHaveLength(rounds)
    // The topic first, then every follow-up query once.
    expect(result.queriesPerformed[0]).toBe('rivers')
    const followUps = webQueries().slice(1, webs - (validateClaims ? 5 : 0))
    expect(result.queriesPerformed).toEqual(['rivers', ...followUps.map((q) => q.toLowerCase())])
    const full = result.sources.filter((r) => r.title.endsWith(' (full article)'))
    expect(full).toHaveLength(articles)
    expect(full.every((r) => r.content.length === 3000)).toBe(true)
  })

  it.each(['deepest', 'constructor', 'Quick'])('rejects the depth %s after its first log line, sends nothing', async (depth) => {
    world = richWorld()
    const lines: string[] = []
    await expect(deepResearch('Rivers', { depth, log: (l) => lines.push(l) })).rejects.toThrow(
      new Error(`Unknown research depth: ${depth}`),
    )
    expect(lines).toEqual([`[Deep Research] Starting: "Rivers" (depth: ${depth})`])
    expect(native.calls).toEqual([])
    expect(wiki.requests).toEqual([])
  })

  it('folds results into findings by the start of the lower-cased title', async () => {
    const long = 'x'.repeat(50)
    world = tableWorld({
      web: {
        'Mont Blanc': [
          web('Mont Blanc', 'the highest peak'),
          web(`${long} one`, 'a'),
          web(`${long.toUpperCase()} two`, 'b'),
        ],
      },
      hits: { 'Mont Blanc': [{ title: 'Mont Blanc massif', snippet: 'a range' }] },
    })
    const nodes = [note('n1', 'Mont Blanc', 'climbed in 1786'), note('n2', '', 'about mont blanc')]
    const result = await deepResearch('Mont Blanc', { depth: 'quick', localNodes: nodes, log: () => {} })
    const summary = result.findings.map((f) => [f.claim, f.confidence, f.sources.map((s) => s.source).join(',')])
    expect(summary).toEqual([
      // Local, web and Wikipedia agree: high, and so not validated again.
      ['Mont Blanc', 'high', 'local,local,web,wikipedia'],
      // The empty title is inside every key: everything else is related to it.
      ['', 'high', 'local,local,web,web,web,wikipedia'],
      // The same first 50 characters: one finding, the second title related to it.
      [`${long} one`, 'medium', 'web,local,web'],
      ['Mont Blanc massif', 'high', 'wikipedia,local,local,web'],
    ])
    expect(webQueries().slice(1)).toEqual([`${long} one`])
    expect(result.findings[2]!.sources[0]).toEqual({ source: 'web', excerpt: 'a', url: `https://example.org/${long}%20one` })
    expect(result.findings[0]!.sources[0]).toEqual({ source: 'local', excerpt: 'climbed in 1786' })
  })

  it('reports a run over a small fixture', async () => {
    const topic = 'Battle of Hastings'
    const article =
      'at dawn on 14 october 1066 William of normandy met the english army on a ridge near hastings. ' +
      'by nightfall William held the field, and the english king lay dead among his housecarls and thegns. ' +
      'the abbey of battle was later built on the spot.'
    world = tableWorld({
      web: {
        [topic]: [
          web(topic, 'in 1066 the normans beat the english army at hastings.'),
          web('Norman Conquest', 'of england by the normans after the battle of hastings.'),
        ],
        'Norman Conquest': [web('Conquest of England', 'the norman conquest changed england')],
      },
      hits: {
        [topic]: [
          { title: 'Battle of Hastings (1066)', snippet: 'the <span class="searchmatch">battle</span> of hastings was fought in 1066' },
          { title: 'Harold Godwinson', snippet: 'an english king killed at hastings' },
        ],
        'Norman Conquest': [{ title: 'Norman conquest', snippet: 'the norman conquest of england' }],
      },
      extracts: { 'Battle of Hastings (1066)': article },
    })
    const lines: string[] = []
    const nodes = [note('n1', 'Hastings notes', 'on the battle of hastings, fought by harold in 1066.')]
    const result = await deepResearch(topic, { depth: 'quick', localNodes: nodes, log: (l) => lines.push(l) })

    expect(formatDeepResearchReport(result)).toBe(
      [
        '# Deep Research: Battle of Hastings',
        '',
        'Deep research on "Battle of Hastings" completed with 1 rounds of queries. Found 6 unique findings from 6 sources. ' +
          '1 findings have high confidence, 2 were cross-validated. Coverage: 47%.',
        '',
        '**Queries performed:** 1',
        '**Total sources:** 6',
        '**Unique findings:** 6',
        '',
        '## Key Findings',
        '',
        '- **Hastings notes** [LOW]',
        '  Sources: local',
        '- **Battle of Hastings** [HIGH] (validated)',
        '  Sources: web, wikipedia, wikipedia',
        // Validated by two kinds, but only a "high" validation raises the confidence.
        '- **Norman Conquest** [LOW] (validated)',
        '  Sources: web',
        '- **Battle of Hastings (1066)** [MED]',
        '  Sources: wikipedia, web, wikipedia',
        '- **Harold Godwinson** [LOW]',
        '  Sources: wikipedia',
        '- **Battle of Hastings (1066) (full article)** [MED]',
        '  Sources: wikipedia, web, wikipedia',
        '',
        '## Key Concepts Discovered',
        '',
        'Hastings, Battle, William',
        '',
        '## Research Completeness: 47%',
        '',
        '## Suggested Follow-up Research',
        '- Battle of Hastings comprehensive overview',
        '- Battle of Hastings detailed analysis',
        '',
        '## Queries Performed',
        '- battle of hastings',
      ].join('\n'),
    )

    const validating = (claim: string, webLines: string[]) => [
      `> Validating claim: "${claim}..."`,
      `> Web search: "${claim}"`,
      ...webLines,
      `> Wikipedia search: "${claim}"`,
    ]
    const noResults = ['> Web search failed: No search results found']
    expect(lines).toEqual([
      '[Deep Research] Starting: "Battle of Hastings" (depth: quick)',
      '[Deep Research] Config: 1 rounds, 2 searches/round, 1 wiki articles',
      '\n[Round 1] Initial research...',
      '> Web search: "Battle of Hastings"',
      '> Wikipedia search: "Battle of Hastings"',
      '[Round 1] Found 5 results, extracted 2 concepts',
      '> Fetching Wikipedia article: "Battle of Hastings (1066)"',
      '\n[Processing] Creating findings from 6 results...',
      '\n[Validation] Cross-validating top findings...',
      ...validating('Hastings notes', noResults),
      ...validating('Battle of Hastings', []),
      ...validating('Norman Conquest', []),
      ...validating('Battle of Hastings (1066)', noResults),
      ...validating('Harold Godwinson', noResults),
      '\n[Complete] 6 findings, 47% coverage',
    ])

    const article1066 = result.sources[5]!
    expect(article1066).toEqual({
      source: 'wikipedia',
      title: 'Battle of Hastings (1066) (full article)',
      content: article,
      url: 'https://en.wikipedia.org/wiki/Battle_of_Hastings_(1066)',
    })
    // The forming result keeps 300 characters, a related one 200.
    expect(result.findings[1]!.sources.map((s) => s.excerpt)).toEqual([
      'in 1066 the normans beat the english army at hastings.',
      'the battle of hastings was fought in 1066',
      article.slice(0, 200),
    ])
    expect(result.findings[5]!.sources[0]!.excerpt).toBe(article)
  })

  it('without a key and without Wikipedia answers completes with nothing found', async () => {
    await llmStorage.setSearchApiKey('')
    const result = await deepResearch('Tides', { log: () => {} })
    expect(webQueries()).toEqual([])
    expect(formatDeepResearchReport(result)).toBe(
      [
        '# Deep Research: Tides',
        '',
        'Deep research on "Tides" completed with 2 rounds of queries. Found 0 unique findings from 0 sources. ' +
          '0 findings have high confidence, 0 were cross-validated. Coverage: 30%.',
        '',
        '**Queries performed:** 4',
        '**Total sources:** 0',
        '**Unique findings:** 0',
        '',
        '## Key Findings',
        '',
        '',
        '## Research Completeness: 30%',
        '',
        '## Suggested Follow-up Research',
        '- Tides comprehensive overview',
        '- Tides detailed analysis',
        '',
        '## Queries Performed',
        '- tides',
        '- tides anatomy structure',
        '- tides function purpose',
        '- tides research findings',
      ].join('\n'),
    )
  })
})

describe('formatDeepResearchReport', () => {
  const result = (score: number): DeepResearchResult => ({
    topic: 'T',
    summary: 'S',
    findings: Array.from({ length: 25 }, (_, i) => ({
      claim: `F${i}`,
      sources: [
        { source: 'web', excerpt: '' },
        { source: 'web', excerpt: '' },
      ],
      confidence: 'high',
      validated: i === 0,
    })),
    concepts: Array.from({ length: 25 }, (_, i) => `C${i}`),
    sources: [],
    completenessScore: score,
    suggestedFollowUps: ['T more'],
    queriesPerformed: Array.from({ length: 20 }, (_, i) => `q${i}`),
  })

  it('caps its lists at 20 findings, 20 concepts and 15 queries', () => {
    const lines = formatDeepResearchReport(result(0.5)).split('\n')
    expect(lines.filter((l) => l.startsWith('- **'))).toHaveLength(20)
    expect(lines).toContain('- **F0** [HIGH] (validated)')
    expect(lines).toContain('  Sources: web, web')
    expect(lines).toContain(Array.from({ length: 20 }, (_, i) => `C${i}`).join(', '))
    expect(lines.slice(lines.indexOf('## Queries Performed') + 1)).toEqual(Array.from({ length: 15 }, (_, i) => `- q${i}`))
    expect(lines).toContain('## Suggested Follow-up Research')
  })

  it.each([
    [0.89, true],
    [0.9, false],
  ])('at a score of %s shows the follow-ups: %s', (score, shown) => {
    expect(formatDeepResearchReport(result(score)).includes('\n## Suggested Follow-up Research\n- T more\n')).toBe(shown)
  })
})
