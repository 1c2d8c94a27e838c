// deepResearch at "thorough" against zero-latency fakes: the fake native's web_search and an
// http_request stand-in that answers Wikipedia's API from memory, so no socket or delay hides what
// the engine itself costs. The floor, measured in the same run, sends the same requests in the same
// order to the same fakes, parses each answer and joins its titles and texts into one text. It
// leaves out work the engine must do: sanitising the snippets, the concept extraction, folding the
// results into findings (every result's title key against every other's), the claims' key-word
// tests and, in the second figure, the local search over the notes. Of these the sanitising is by
// far the largest under jsdom, whose HTML parser also slows as a run goes on (a real web view parses
// natively), so its time alone is printed beside each figure. Medians of several rounds, the two
// sides alternating; ratios only, nothing fails on a timing.
import DOMPurify from 'dompurify'
import { expect, it } from 'vitest'
import { invoke } from '../src/bridge/invoke'
import { relayFetch } from '../src/panels/llm/relayFetch'
import { deepResearch } from '../src/panels/research/researchEngine'
import { setWikipediaEndpoint, type LocalNodeInput } from '../src/panels/research/researchSources'
import { llmStorage } from '../src/settings/storage'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../tests/fakeNative'
import { median } from './pairedTiming'

const rounds = Number(process.env.KAVEX_RESEARCH_BENCH_ROUNDS ?? 7)
const runsPerSample = 2
const origin = 'http://wiki.invalid'

// A few letters from a text, so every query brings concepts of its own, the same on both sides.
function letters(seed: string, salt: number): string {
  let h = salt * 2654435761
  for (let i = 0; i < seed.length; i++) h = Math.imul(h ^ seed.charCodeAt(i), 16777619) >>> 0
  let word = ''
  for (let i = 0; i < 5; i++) {
    word += String.fromCharCode(97 + (h % 26))
    h = Math.floor(h / 26)
  }
  return word
}

const filler = 'the river carries water and silt from the hills down to the sea through the wide valley '

function webAnswer(query: string) {
  return [1, 2, 3, 4, 5].map((i) => {
    const a = `Term${letters(query, i)}`
    const b = `Name${letters(query, i + 10)}`
    return {
      title: `${query} page ${i}`,
      url: `https://example.org/${encodeURIComponent(query)}/${i}`,
      content: `${a} and ${b} ${filler}${query.toLowerCase()} ${a} again ${b} ${filler}`.slice(0, 400),
    }
  })
}

function wikiAnswer(url: string): string {
  const params = new URL(url).searchParams
  if (params.get('list') === 'search') {
    const query = params.get('srsearch') ?? ''
    const limit = Number(params.get('srlimit'))
    const search = [1, 2, 3].slice(0, limit).map((i) => ({
      title: `${query} article ${i}`,
      snippet: `the <span class="searchmatch">${query}</span> of the ${filler}`.slice(0, 200),
    }))
    return JSON.stringify({ query: { search } })
  }
  const title = params.get('titles') ?? ''
  const extract = `${title} is a River of Europe. ${filler.repeat(100)}Rhine Valley and Rhine Valley.`
  return JSON.stringify({ query: { pages: { '1': { title, extract } } } })
}

function freshNative(): FakeNative {
  const native = installFakeNative()
  native.handle('web_search', ({ query }) => webAnswer(query))
  native.handle('http_request', ({ input }) => ({ status: 200, body: wikiAnswer(input.url) }))
  return native
}

type Request = { cmd: string; args: Record<string, unknown> }

const requestsOf = (native: FakeNative): Request[] =>
  native.calls.filter((c) => c.cmd === 'web_search' || c.cmd === 'http_request').map((c) => ({ cmd: c.cmd, args: c.args }))

interface WikiBody {
  query?: { search?: { title: string; snippet: string }[]; pages?: Record<string, { title: string; extract?: string }> }
}

function titlesAndTexts(body: unknown): string[] {
  const query = (body as WikiBody).query
  if (query?.search) return query.search.flatMap((h) => [h.title, h.snippet])
  return Object.values(query?.pages ?? {}).flatMap((p) => [p.title, p.extract ?? ''])
}

// The same requests one after another, each answer parsed, titles and texts joined.
async function floorRun(requests: readonly Request[]): Promise<string> {
  const parts: string[] = []
  for (const r of requests) {
    if (r.cmd === 'web_search') {
      const results = await invoke('web_search', r.args as { query: string; apiKey: string })
      for (const result of results) parts.push(result.title, result.content)
    } else {
      const input = r.args.input as { url: string; timeout_ms?: number }
      const response = await relayFetch(input.url, { connectTimeout: input.timeout_ms })
      parts.push(...titlesAndTexts(await response.json()))
    }
  }
  return parts.join(' ')
}

// The snippets of the run's Wikipedia searches, sanitised as the source does it.
function sanitiseSnippets(requests: readonly Request[]): { count: number; run: () => Promise<void> } {
  const purifier = DOMPurify(window)
  purifier.setConfig({ ALLOWED_TAGS: [], ALLOWED_ATTR: [] })
  const snippets = requests
    .filter((r) => r.cmd === 'http_request')
    .flatMap((r) => {
      const body = JSON.parse(wikiAnswer((r.args.input as { url: string }).url)) as WikiBody
      return (body.query?.search ?? []).map((h) => h.snippet)
    })
  return {
    count: snippets.length,
    run: async () => {
      for (const snippet of snippets) purifier.sanitize(snippet)
    },
  }
}

async function time(run: () => Promise<unknown>): Promise<number> {
  freshNative()
  const start = performance.now()
  for (let i = 0; i < runsPerSample; i++) await run()
  return (performance.now() - start) / runsPerSample
}

it('deep research', async () => {
  setWikipediaEndpoint(origin)
  freshNative()
  await llmStorage.setSearchApiKey('bench-key')
  const notes: LocalNodeInput[] = Array.from({ length: 2_000 }, (_, i) => ({
    id: `n${i}`,
    title: i % 50 === 0 ? `Rivers note ${i}` : `Note ${i}`,
    markdown_content: `${filler}${i % 7 === 0 ? 'rivers ' : ''}${filler}`,
  }))

  for (const [label, localNodes] of [
    ['no notes', []],
    ['2,000 notes', notes],
  ] as const) {
    const ours = () => deepResearch('Rivers', { depth: 'thorough', localNodes, log: () => {} })
    const recorder = freshNative()
    const result = await ours()
    const requests = requestsOf(recorder)
    const replay = freshNative()
    const text = await floorRun(requests)
    // The floor must send exactly what the engine sent, or it is not doing the same work.
    expect(requestsOf(replay)).toEqual(requests)
    expect(requests.filter((r) => r.cmd === 'web_search')).toHaveLength(14)
    expect(result.findings.length).toBeGreaterThan(0)
    expect(text.length).toBeGreaterThan(0)

    const { count: snippetCount, run: sanitise } = sanitiseSnippets(requests)
    await time(ours)
    await time(() => floorRun(requests))
    const o: number[] = []
    const f: number[] = []
    const p: number[] = []
    for (let r = 0; r < rounds; r++) {
      o.push(await time(ours))
      f.push(await time(() => floorRun(requests)))
      p.push(await time(sanitise))
    }
    const figure = { ours: median(o), floor: median(f), sanitising: median(p) }
    const ratio = figure.ours / figure.floor
    console.info(
      `deepResearch thorough, ${label}, ${requests.length} requests: ours ${figure.ours.toFixed(2)} ms, ` +
        `floor ${figure.floor.toFixed(2)} ms, ratio ${ratio.toFixed(2)}; ` +
        `sanitising its ${snippetCount} snippets alone ${figure.sanitising.toFixed(2)} ms`,
    )
  }
  uninstallFakeNative()
})
