// Bibliography files and paper notes read, each against a floor measured in the same run:
//   bibtex    parseBibliography of 10,000 BibTeX entries (about 5 MB: braces, accents, a dozen
//             fields), against splitting the same text at its "@" lines and reading each entry's
//             fields with one regular expression into one object; and 20,000 entries against the
//             10,000-entry time (the cost must grow with the input, not faster)
//   metadata  extractCitationMetadata over 10,000 paper notes of 10 KiB, against reading from each
//             whole note, with one regular expression each, the front-matter block, the
//             "**Authors:**" line, the first italic line and the first DOI
// Medians of several rounds, the two sides alternating; ratios only, nothing fails on a timing.
import { it } from 'vitest'
import {
  bibEntryNoteText,
  citationNoteText,
  citationStubText,
  extractCitationMetadata,
  parseBibliography,
  type BibEntry,
} from '../src/text/citations'
import { mulberry32 } from './seededRandom'

const rounds = Number(process.env.KAVEX_CITATIONS_BENCH_ROUNDS ?? 7)
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!
const time = (run: () => unknown) => {
  const start = performance.now()
  run()
  return performance.now() - start
}
const ms = (v: number) => `${v.toFixed(1)} ms`
const ratio = (ours: number, floor: number, goal?: number) =>
  `${(ours / floor).toFixed(2)}x${goal === undefined ? '' : ` (goal <= ${goal}x) ${ours / floor <= goal ? 'met' : 'NOT met'}`}`

// Both sides of a figure, alternating round by round so that neither gets the warmer machine.
function measure(ours: () => unknown, floor: () => unknown): { ours: number; floor: number } {
  ours()
  floor()
  const o: number[] = []
  const f: number[] = []
  for (let r = 0; r < rounds; r++) {
    o.push(time(ours))
    f.push(time(floor))
  }
  return { ours: median(o), floor: median(f) }
}

// ---- BibTeX ------------------------------------------------------------------------------------
const random = mulberry32(132)
const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)]!
const lastNames = ['M{\\"u}ller', 'Smith', 'Garc{\\\'i}a', 'Doe', 'Nguyen', 'Schr{\\"o}der', 'Dubois', 'Kov\\\'acs', 'Rossi', 'Tanaka']
const firstNames = ['Hans', 'Jane', 'Jos{\\\'e}', 'John', 'Linh', 'J{\\"u}rgen', 'Am{\\\'e}lie', 'P{\\\'e}ter', 'Giulia', 'Yuki']
const words = ['graph', 'learning', 'networks', 'of', 'the', 'knowledge', 'local-first', 'storage', 'citation', 'analysis', 'survey', 'models', 'in', 'and']
const venues = ['Journal of {Machine} Learning Research', 'Proceedings of the {ACM} Conference', '{IEEE} Transactions on Knowledge', 'Nature', 'Revue d\\\'{E}tudes']

const phrase = (n: number) => Array.from({ length: n }, () => pick(words)).join(' ')

function bibEntry(i: number): string {
  const type = pick(['article', 'article', 'inproceedings', 'book', 'misc'])
  const authors = Array.from({ length: 1 + Math.floor(random() * 5) }, () =>
    random() < 0.7 ? `${pick(lastNames)}, ${pick(firstNames)}` : `${pick(firstNames)} ${pick(lastNames)}`,
  ).join(' and ')
  const year = 1980 + Math.floor(random() * 45)
  const venue = type === 'inproceedings' ? `  booktitle = {${pick(venues)}},\n` : type === 'book' ? '  publisher = {Academic Press},\n' : `  journal = {${pick(venues)}},\n`
  // An abstract over several lines, with a dash, an ampersand and quotes now and then.
  const abstract = Array.from({ length: 2 }, () => phrase(6 + Math.floor(random() * 6))).join(',\n    ')
  return (
    `@${type}{key${i}_${year},\n` +
    `  title = {{${phrase(3)} {\\'E}cole {${pick(['RNA', 'DNA', 'AI'])}} ${phrase(4)}}},\n` +
    `  author = {${authors}},\n` +
    venue +
    `  year = ${year},\n` +
    `  volume = {${1 + (i % 40)}},\n` +
    `  number = "${1 + (i % 12)}",\n` +
    `  pages = {${i % 300}--${(i % 300) + 15}},\n` +
    `  doi = {10.${1000 + (i % 9000)}/kx.${year}.${i}},\n` +
    `  url = {https://example.org/papers/${i}},\n` +
    `  keywords = {${pick(words)}, ${pick(words)}, ${pick(words)}},\n` +
    `  abstract = {${abstract} --- see \\& ${i % 7 === 0 ? "``compare''" : 'more'}.}\n` +
    '}\n\n'
  )
}

const bibText = (n: number) => Array.from({ length: n }, (_, i) => bibEntry(i)).join('')

// Two levels of nested braces, unrolled so that the expression does not backtrack.
const floorField =
  /(\w+)\s*=\s*(?:\{([^{}]*(?:\{[^{}]*(?:\{[^{}]*\}[^{}]*)*\}[^{}]*)*)\}|"([^"]*)"|([^\s,}]+))/g

function floorBib(text: string): number {
  let count = 0
  for (const chunk of text.split(/\n(?=[ \t]*@)/)) {
    const entry: Record<string, string> = {}
    for (const m of chunk.matchAll(floorField)) entry[m[1]!.toLowerCase()] = m[2] ?? m[3] ?? m[4]!
    count += Object.keys(entry).length
  }
  return count
}

const fieldCount = (entries: BibEntry[]) => entries.reduce((n, e) => n + Object.keys(e).length, 0)

// ---- paper notes -------------------------------------------------------------------------------
const noteBytes = 10 * 1024

// A note as each writer makes it, its abstract grown to about 10 KiB.
function paperNote(i: number): string {
  const long = Array.from({ length: 260 }, () => pick(words)).join(' ')
  const authors = Array.from({ length: 2 + (i % 12) }, () => ({ name: `${pick(['Hans', 'Jane', 'Linh', 'Giulia'])} ${pick(['Müller', 'Smith', 'Nguyen', 'Rossi'])}` }))
  let text: string
  if (i % 3 === 0) {
    text = citationNoteText({
      title: phrase(6), doi: `10.${1000 + i}/n.${i}`, zoteroKey: `Z${i}`, itemType: 'journalArticle', date: i % 2 ? '2019-04-01' : null,
      year: 2019, journal: 'Nature', volume: '3', issue: '2', pages: '1-9', abstract: long, authors,
    })
  } else if (i % 3 === 1) {
    text = bibEntryNoteText({
      type: 'article', key: `k${i}`, title: phrase(6), author: 'Smith, Jane and John Doe', year: '2001',
      journal: 'Science', volume: '2', pages: '3–4', doi: `10.${1000 + i}/b.${i}`, abstract: long, keywords: 'a, b',
    })
  } else {
    text = `${citationStubText({ title: phrase(6), semanticScholarId: `s${i}`, year: 2010, venue: 'Conf', authors })}\n${long}\n`
  }
  while (text.length < noteBytes) text += `\n${long}`
  return text.slice(0, noteBytes)
}

const floorFront = /^---\s*\n([\s\S]*?)\n---/
const floorAuthors = /\*\*Authors:\*\*(.*)/i
const floorItalic = /^\*([^*\n]+)\*$/m
const floorDoi = /\b10\.\d{4,}\/[^\s\])"']+/

function floorNotes(notes: string[]): number {
  let found = 0
  for (const note of notes) {
    if (floorFront.exec(note)) found++
    if (floorAuthors.exec(note)) found++
    if (floorItalic.exec(note)) found++
    if (floorDoi.exec(note)) found++
  }
  return found
}

function oursNotes(notes: string[]): number {
  let found = 0
  for (const note of notes) {
    const m = extractCitationMetadata(note)
    found += m.creators.length + (m.doi ? 1 : 0) + (m.journal ? 1 : 0)
  }
  return found
}

it('citations', () => {
  const lines: string[] = []
  const ten = bibText(10_000)
  const twenty = bibText(20_000)
  const parsed = parseBibliography(ten)
  const floorFields = floorBib(ten)
  if (parsed.length !== 10_000) throw new Error(`parsed ${parsed.length} entries of 10000`)
  const bib = measure(() => parseBibliography(ten), () => floorBib(ten))
  lines.push(
    `parseBibliography 10000 entries (${(ten.length / 1048576).toFixed(1)} MB, ${fieldCount(parsed)} members; floor ${floorFields} fields): ` +
      `ours ${ms(bib.ours)}, floor ${ms(bib.floor)}, ratio ${ratio(bib.ours, bib.floor)}`,
  )
  const scaled = measure(() => parseBibliography(twenty), () => parseBibliography(ten))
  lines.push(`parseBibliography 20000 entries: ours ${ms(scaled.ours)}, against the 10000-entry time ${ratio(scaled.ours, scaled.floor, 2.3)}`)

  const notes = Array.from({ length: 10_000 }, (_, i) => paperNote(i))
  const meta = measure(() => oursNotes(notes), () => floorNotes(notes))
  lines.push(`extractCitationMetadata 10000 notes of 10 KiB: ours ${ms(meta.ours)}, floor ${ms(meta.floor)}, ratio ${ratio(meta.ours, meta.floor)}`)
  console.info(lines.join('\n'))
})
