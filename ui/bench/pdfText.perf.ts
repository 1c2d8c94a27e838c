// @vitest-environment node
// PDF text clean-up and chunking on extracted-looking text (lines of about 80 characters, words
// broken by hyphens, headings in capitals, list lines, page breaks, empty lines), against one
// split-and-join pass over the same text; then 1 MB against 5 MB to show both stay linear.
// Ratios only; nothing fails on a timing.
import { it } from 'vitest'
import { CHUNK_SIZE, chunkText, reflowPdfText } from '../src/content/documentImport'
import { mulberry32 } from './seededRandom'

const samples = 7
const warmUps = 3
const MB = 1024 * 1024

const vocabulary = (
  'the of and model results we data analysis method sample measured significant values were ' +
  'observed between groups experiment approach distribution parameters estimate control effect ' +
  'previous studies however therefore treatment response variance temperature structure'
).split(' ')

function extractedText(bytes: number): string {
  const rnd = mulberry32(bytes)
  const out: string[] = []
  let length = 0
  let line = ''
  let sentenceStart = true
  const push = (text: string) => {
    out.push(text)
    length += text.length + 1
  }
  while (length < bytes) {
    const roll = rnd()
    if (line === '' && roll < 0.004) {
      push('')
      push(`${Math.floor(rnd() * 9) + 1} ${vocabulary[Math.floor(rnd() * vocabulary.length)]!.toUpperCase()}`)
      push('')
      continue
    }
    if (line === '' && roll < 0.008) {
      push(`- ${vocabulary[Math.floor(rnd() * vocabulary.length)]} item of a list`)
      continue
    }
    if (line === '' && roll < 0.009) {
      push('\f')
      continue
    }
    let word = vocabulary[Math.floor(rnd() * vocabulary.length)]!
    if (sentenceStart) word = word[0]!.toUpperCase() + word.slice(1)
    sentenceStart = rnd() < 0.08
    if (sentenceStart) word += '.'
    if (line.length + word.length + 1 > 80) {
      // A word broken at the line end, as extraction leaves it, one line in five.
      if (word.length > 5 && rnd() < 0.2) {
        const at = 2 + Math.floor(rnd() * (word.length - 4))
        push(`${line} ${word.slice(0, at)}-`)
        line = word.slice(at)
      } else {
        push(line)
        line = word
      }
      if (rnd() < 0.05) {
        push(line)
        push('')
        line = ''
      }
      continue
    }
    line = line ? `${line} ${word}` : word
  }
  if (line) push(line)
  return out.join('\n')
}

function median(run: () => number): number {
  for (let i = 0; i < warmUps; i++) run()
  const times: number[] = []
  for (let i = 0; i < samples; i++) {
    const start = performance.now()
    const size = run()
    times.push(performance.now() - start)
    if (size < 0) throw new Error('unreachable')
  }
  return times.sort((a, b) => a - b)[Math.floor(samples / 2)]!
}

it('pdf text', () => {
  const texts = new Map([1, 5].map((mb) => [mb, extractedText(mb * MB)]))
  // Every function compiled and the heap grown once before any figure is taken.
  for (const text of texts.values()) {
    text.split('\n').join(' ')
    reflowPdfText(text)
    chunkText(text, CHUNK_SIZE)
  }
  const figures = new Map<number, { floor: number; reflow: number; chunk: number }>()
  for (const [mb, text] of texts) {
    let paragraphs = 0
    let pieces = 0
    const floor = median(() => text.split('\n').join(' ').length)
    const reflow = median(() => (paragraphs = reflowPdfText(text).length))
    const chunk = median(() => (pieces = chunkText(text, CHUNK_SIZE).length))
    figures.set(mb, { floor, reflow, chunk })
    console.info(
      `pdf text ${mb} MB (${text.length} characters, ${pieces} pieces, ${paragraphs} characters reflowed): ` +
        `floor (split and join) ${floor.toFixed(1)} ms; ` +
        `reflowPdfText ${reflow.toFixed(1)} ms, ratio ${(reflow / floor).toFixed(2)} (goal <= 3); ` +
        `chunkText ${chunk.toFixed(1)} ms, ratio ${(chunk / floor).toFixed(2)} (goal <= 3)`,
    )
  }
  // The slowest text for the cut search: no empty line, sentence end or blank, so every round
  // scans its whole window.
  const solid = new Map([1, 5].map((mb) => [mb, 'x'.repeat(mb * MB)]))
  const solidTimes = new Map([...solid].map(([mb, text]) => [mb, median(() => chunkText(text, CHUNK_SIZE).length)]))
  const floorOf = (mb: number) => figures.get(mb)!.floor
  console.info(
    `chunkText without blanks: 1 MB ${solidTimes.get(1)!.toFixed(1)} ms, 5 MB ${solidTimes.get(5)!.toFixed(1)} ms ` +
      `(ratio to the floor ${(solidTimes.get(5)! / floorOf(5)).toFixed(2)}, goal <= 3; ` +
      `5 MB / 1 MB ${(solidTimes.get(5)! / solidTimes.get(1)!).toFixed(2)}, goal near 5)`,
  )
  const one = figures.get(1)!
  const five = figures.get(5)!
  console.info(
    `pdf text linearity, 5 MB / 1 MB (goal near 5): floor ${(five.floor / one.floor).toFixed(2)}, ` +
      `reflowPdfText ${(five.reflow / one.reflow).toFixed(2)}, chunkText ${(five.chunk / one.chunk).toFixed(2)}`,
  )
})
