// The two research sources that run on the interface thread without a request, against floors
// measured in the same run:
// - searchLocalNodes over 20,000 notes of about 1 KB, against a loop that lower-cases each title and
//   text, tests the query and each of its words with `includes`, sorts the hits by a number and
//   cuts the excerpts of the first results. The floor computes the same scores, so both sides must
//   return the same notes in the same order.
// - extractKeyConcepts on 1 MB of text, against splitting it on white space and counting the
//   capitalised words in a Map, sorted by count. That floor leaves out work ours must do: it
//   neither cleans tokens of punctuation nor counts the two-word candidates, so its result differs
//   and the ratio includes both.
// Medians of several rounds, the two sides alternating; ratios only, nothing fails on a timing.
import { expect, it } from 'vitest'
import { extractKeyConcepts, searchLocalNodes, type LocalNodeInput } from '../src/panels/research/researchSources'
import { measurePair, type PairedTimes } from './pairedTiming'
import { mulberry32 } from './seededRandom'

const noteCount = 20_000
const textBytes = 1_000_000
const limit = 10
const rounds = Number(process.env.KAVEX_RESEARCH_BENCH_ROUNDS ?? 7)
const goalRatio = 1.5

const measure = (ours: () => unknown, floor: () => unknown) => measurePair(ours, floor, rounds)

function report(name: string, figure: PairedTimes): void {
  const ratio = figure.ours / figure.floor
  console.info(
    `${name}: ours ${figure.ours.toFixed(2)} ms, floor ${figure.floor.toFixed(2)} ms, ` +
      `ratio ${ratio.toFixed(2)} (goal <= ${goalRatio}) ${ratio <= goalRatio ? 'met' : 'NOT met'}`,
  )
}

const vocabulary = [
  'the', 'empire', 'Roman', 'trade', 'routes', 'and', 'its', 'Senate', 'river', 'Rome', 'grain', 'of',
  'Carthage', 'legions', 'roads', 'in', 'The', 'harbour', 'coins', 'were', 'Alexandria', 'struck', 'by',
  'merchants', 'Silk', 'road', 'Han', 'dynasty', 'NASA', 'it', 'don\'t', '1066,', '(Gaul)', 'Via', 'Appia.',
]

function words(random: () => number, count: number): string {
  const out: string[] = []
  for (let i = 0; i < count; i++) out.push(vocabulary[Math.floor(random() * vocabulary.length)]!)
  return out.join(' ')
}

function notes(): LocalNodeInput[] {
  const random = mulberry32(137)
  return Array.from({ length: noteCount }, (_, i) => ({
    id: `n${i}`,
    title: `${words(random, 3)} ${i}`,
    markdown_content: i % 10 === 0 ? null : words(random, 170),
  }))
}

// The same scores written as a bare loop over the lower-cased texts.
type Hit = { id: string; title: string; content: string }

function floorSearch(query: string, nodes: readonly LocalNodeInput[]): Hit[] {
  const q = query.toLowerCase()
  const parts = q.split(/\s+/).filter((w) => w.length > 2)
  const hits: { node: LocalNodeInput; score: number }[] = []
  for (const node of nodes) {
    const title = node.title.toLowerCase()
    const text = (node.markdown_content ?? '').toLowerCase()
    let score = (title.includes(q) ? 100 : 0) + (text.includes(q) ? 50 : 0)
    let found = 0
    for (const w of parts) {
      const t = title.includes(w)
      const m = text.includes(w)
      score += (t ? 10 : 0) + (m ? 5 : 0)
      if (t || m) found++
    }
    if (parts.length > 0) score += (20 * found) / parts.length
    if (score > 0) hits.push({ node, score })
  }
  hits.sort((a, b) => b.score - a.score)
  return hits
    .slice(0, limit)
    .map(({ node }) => ({ id: node.id, title: node.title, content: (node.markdown_content ?? '').slice(0, 500) }))
}

function text(): string {
  const random = mulberry32(1066)
  const pieces: string[] = []
  let length = 0
  while (length < textBytes) {
    const piece = words(random, 12) + (random() < 0.3 ? '.\n' : ' ')
    pieces.push(piece)
    length += piece.length
  }
  return pieces.join('').slice(0, textBytes)
}

function floorConcepts(source: string): string[] {
  const counts = new Map<string, number>()
  for (const token of source.split(/\s+/)) {
    const c0 = token.charCodeAt(0)
    const c1 = token.charCodeAt(1)
    if (c0 >= 65 && c0 <= 90 && c1 >= 97 && c1 <= 122) counts.set(token, (counts.get(token) ?? 0) + 1)
  }
  return [...counts].sort((a, b) => b[1] - a[1]).map(([word]) => word)
}

it('research sources', () => {
  const nodes = notes()
  for (const query of ['roman empire trade', 'Alexandria', 'silk road han dynasty']) {
    const ours = searchLocalNodes(query, nodes, limit)
    expect(ours.map((r) => ({ id: r.nodeId, title: r.title, content: r.content }))).toEqual(floorSearch(query, nodes))
    report(
      `searchLocalNodes "${query}" over ${noteCount} notes`,
      measure(
        () => searchLocalNodes(query, nodes, limit),
        () => floorSearch(query, nodes),
      ),
    )
  }

  const source = text()
  expect(extractKeyConcepts(source).length).toBeGreaterThan(0)
  report(
    `extractKeyConcepts ${(source.length / 1e6).toFixed(1)} MB`,
    measure(
      () => extractKeyConcepts(source),
      () => floorConcepts(source),
    ),
  )
})
