// classifyNodes of 3,000 untagged notes with a generator that answers at once (200 requests of 15
// titles), against a floor measured in the same run: one substring pass over the 3,000 texts for
// the hashtags, then 200 calls of the same generator with the same prompts built by a plain join,
// each reply split into lines. The floor does not match the reply lines to the categories or fill
// the result map; that is the work the ratio shows, with the log lines and the cancellation tests.
// Medians of several rounds, the two sides alternating; ratios only, nothing fails on a timing.
import { expect, it } from 'vitest'
import { classifyNodes, type ClassifiableNote, type TextGenerator } from '../src/panels/agent/classify'
import { measurePairAsync } from './pairedTiming'

const noteCount = 3_000
const batchSize = 15
const rounds = Number(process.env.KAVEX_CLASSIFY_BENCH_ROUNDS ?? 9)
const goalRatio = 1.5

const categories = ['Animals', 'Car brands', 'Plants', 'Cities']

// Texts of a few hundred characters whose hashtags name no category, so every note needs the model.
const notes: ClassifiableNote[] = Array.from({ length: noteCount }, (_, i) => ({
  id: `n${i}`,
  title: `Note ${i} about something`,
  markdown_content:
    `Some text for note ${i}. `.repeat(12) + `#topic-${i % 17} #draft See [[Note ${(i + 1) % noteCount}]].`,
}))

// Every batch is full, so one reply fits all: a numbered line per title, all naming a category.
const reply = Array.from({ length: batchSize }, (_, i) => `${i + 1}. ${categories[i % categories.length]!.toLowerCase()}`).join('\n')

function generator(prompts?: string[]): TextGenerator & { calls: number } {
  const g = {
    calls: 0,
    generate: async (prompt: string) => {
      g.calls++
      prompts?.push(prompt)
      return reply
    },
  }
  return g
}

const head = [
  `Classify each item into one of these categories: ${categories.join(', ')}`,
  "If an item doesn't fit any category, respond with NONE.",
  '',
  'Items:',
].join('\n')
const tail = ['', 'Respond with ONLY a numbered list like:', '1. category', '2. category', '3. NONE', '...'].join('\n')

async function floor(g: TextGenerator): Promise<number> {
  const tags = categories.map((c) => `#${c.toLowerCase()}`)
  const rest: ClassifiableNote[] = []
  for (const note of notes) {
    const text = (note.markdown_content ?? '').toLowerCase()
    if (!tags.some((tag) => text.includes(tag))) rest.push(note)
  }
  let lines = 0
  for (let i = 0; i < rest.length; i += batchSize) {
    const items = rest.slice(i, i + batchSize).map((note, j) => `${j + 1}. "${note.title}"`)
    lines += (await g.generate(`${head}\n${items.join('\n')}\n${tail}`)).split('\n').length
  }
  return lines
}

const ours = (g: TextGenerator) => classifyNodes(notes, categories, g)

// A run takes a few milliseconds: each sample is several runs, so that timer steps and single
// collections of garbage do not decide the figure.
const runsPerSample = 10

it('classify', async () => {
  // Both sides send the same 200 prompts, and ours classifies every note.
  const ourPrompts: string[] = []
  const floorPrompts: string[] = []
  const result = await ours(generator(ourPrompts))
  await floor(generator(floorPrompts))
  expect(ourPrompts).toHaveLength(noteCount / batchSize)
  expect(floorPrompts).toEqual(ourPrompts)
  expect(result.size).toBe(noteCount)

  const g = generator()
  const figure = await measurePairAsync(() => ours(g), () => floor(g), rounds, runsPerSample)
  const ratio = figure.ours / figure.floor
  console.info(
    `classifyNodes ${noteCount} notes, ${noteCount / batchSize} requests: ours ${figure.ours.toFixed(2)} ms, ` +
      `floor ${figure.floor.toFixed(2)} ms, ratio ${ratio.toFixed(2)} (goal <= ${goalRatio}) ${ratio <= goalRatio ? 'met' : 'NOT met'}`,
  )
})
