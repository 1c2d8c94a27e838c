// @vitest-environment node
// The document graph's plan of a long paper, from its text on (sections, the reference list, the
// plan with its folding), against one regular-expression split of the same text into a
// {title, content} record per heading; then 4,000 headings against 2,000 at the same density to
// show no step grows faster than the text, and a paper whose every heading folds into one section.
// Ratios only; nothing fails on a timing.
import { setFlagsFromString } from 'node:v8'
import { runInNewContext } from 'node:vm'
import { it } from 'vitest'
import {
  findReferencesSection,
  planDocumentGraph,
  splitReferences,
  splitSections,
  type DocumentGraphPlan,
} from '../src/content/documentImport'
import { mulberry32 } from './seededRandom'

const samples = 11
const warmUps = 3

// A collection before each sample, so that no sample pays for the garbage of the one before: the
// plan's figures are a few milliseconds, less than one collection of the text's size.
setFlagsFromString('--expose-gc')
const collect = runInNewContext('gc') as () => void
const MB = 1024 * 1024
const BYTES_PER_HEADING = (4 * MB) / 2000

const vocabulary = (
  'the of and model results we data analysis method sample measured significant values were ' +
  'observed between groups experiment approach distribution parameters estimate control effect ' +
  'previous studies however therefore treatment response variance temperature structure'
).split(' ')

// A paper of `headings` headings of mixed levels, about `BYTES_PER_HEADING` characters each, with
// a reference list at nine tenths of it and appendices after; `flat` puts every heading at level 3
// under one title, so all of them fold into it.
function paperText(headings: number, flat = false): string {
  const rnd = mulberry32(headings + (flat ? 1 : 0))
  const word = () => vocabulary[Math.floor(rnd() * vocabulary.length)]!
  const out: string[] = []
  const body = (chars: number) => {
    let length = 0
    while (length < chars) {
      const words = Array.from({ length: 12 }, word).join(' ')
      const line = `${words[0]!.toUpperCase()}${words.slice(1)}.`
      out.push(line)
      length += line.length + 1
      if (rnd() < 0.2) {
        out.push('')
        length += 1
      }
    }
  }
  const referencesAt = Math.floor(headings * 0.9)
  if (flat) out.push('# A flat paper')
  for (let i = 0; i < headings; i++) {
    if (i === referencesAt && !flat) {
      out.push('# References')
      let length = 0
      for (let n = 1; length < BYTES_PER_HEADING * 20; n++) {
        const entry = `${n}. Author, A. and Other, B. (${1990 + (n % 30)}). ${word()} ${word()} of ${word()} ${word()}. ` +
          `Journal of ${word()}, ${n % 40}, ${n}-${n + 9}. doi:10.${1000 + (n % 9000)}/j.${word()}.${n}.`
        out.push(entry)
        length += entry.length + 1
      }
      continue
    }
    const roll = rnd()
    const level = flat ? 3 : i % 25 === 0 ? 1 : roll < 0.6 ? 2 : roll < 0.9 ? 3 : 4
    out.push(`${'#'.repeat(level)} ${word()} ${word()} ${i}`)
    body(BYTES_PER_HEADING - 30)
  }
  return out.join('\n')
}

// What the offer does with the document's text.
function plan(text: string): DocumentGraphPlan {
  const sections = splitSections(text)
  const referencesSection = findReferencesSection(sections)
  const references = referencesSection ? splitReferences(referencesSection.content) : []
  return planDocumentGraph(sections, references, { x: 0, y: 0 })
}

// The floor: one split at the heading lines, a record per heading.
const headingSplit = /^#{1,6}[ \t]+(.*)$/m
function floorRecords(text: string): { title: string; content: string }[] {
  const parts = text.split(headingSplit)
  const records: { title: string; content: string }[] = []
  for (let i = 1; i < parts.length; i += 2) records.push({ title: parts[i]!, content: parts[i + 1]! })
  return records
}

function median(run: () => number): number {
  for (let i = 0; i < warmUps; i++) run()
  const times: number[] = []
  for (let i = 0; i < samples; i++) {
    collect()
    const start = performance.now()
    const size = run()
    times.push(performance.now() - start)
    if (size < 0) throw new Error('unreachable')
  }
  return times.sort((a, b) => a - b)[Math.floor(samples / 2)]!
}

it('document graph plan', () => {
  const texts = new Map([2000, 4000].map((n) => [n, paperText(n)]))
  // Every function compiled at its last tier and the heap grown before any figure is taken.
  for (let round = 0; round < 10; round++) {
    for (const text of texts.values()) {
      floorRecords(text)
      plan(text)
    }
  }
  const ours = new Map<number, number>()
  for (const [headings, text] of texts) {
    let records = 0
    let nodes = 0
    const floor = median(() => (records = floorRecords(text).length))
    const time = median(() => (nodes = plan(text).nodes.length))
    ours.set(headings, time)
    console.info(
      `planDocumentGraph ${headings} headings (${(text.length / MB).toFixed(1)} MB, ${records} records, ${nodes} planned notes): ` +
        `ours ${time.toFixed(1)} ms, floor (one split at the headings) ${floor.toFixed(1)} ms, ratio ${(time / floor).toFixed(2)}`,
    )
  }
  console.info(
    `planDocumentGraph 4000 / 2000 headings: ${(ours.get(4000)! / ours.get(2000)!).toFixed(2)} (goal <= 2.3)`,
  )
  // Every heading folded into the one kept section: the folding must not copy the growing text.
  const flat = new Map([2000, 4000].map((n) => [n, paperText(n, true)]))
  const flatTimes = new Map([...flat].map(([n, text]) => [n, median(() => plan(text).nodes[0]!.content.length)]))
  console.info(
    `planDocumentGraph, all headings folded into one: 2000 ${flatTimes.get(2000)!.toFixed(1)} ms, ` +
      `4000 ${flatTimes.get(4000)!.toFixed(1)} ms, 4000 / 2000: ${(flatTimes.get(4000)! / flatTimes.get(2000)!).toFixed(2)} (goal <= 2.3)`,
  )
})
