// Turning a long document into a plan of linked notes: its sections and reference list, the mark a
// checked reference carries, extracted PDF text made into paragraphs, long text cut into pieces for
// the language model, and titles and kinds of dropped files. Text in, data out: the file import
// creates the notes; nothing here touches the page, a store or the native side.

import { setFrontmatterField } from '../text/frontmatter'
import { slugify } from '../text/noteText'
import { cutText, safeCutPoint } from './textCut'

export const PLAN_COLUMNS = 4
export const PLAN_COLUMN_WIDTH = 300
export const PLAN_ROW_HEIGHT = 200
/** Deeper sections are folded into the text of their nearest kept ancestor. */
export const PLAN_MAX_SECTION_LEVEL = 2
/** Four and a half columns right of the plan's start, clear of the section grid. */
export const PLAN_REFERENCE_OFFSET = 1350
export const PLAN_REFERENCE_ROW_HEIGHT = 150
export const DEFAULT_DOCUMENT_TITLE = 'Imported document'
export const VERIFICATION_KEY = 'verification'
export const VERIFICATION_DETAIL_LENGTH = 120
/** The piece size the file import asks of `chunkText`. */
export const CHUNK_SIZE = 4000
export const CHUNK_OVERLAP = 200
export const MAX_IMPORT_TITLE_LENGTH = 100
export const DEFAULT_IMPORT_TITLE = 'Imported File'

export const ONTOLOGY_EXTENSIONS: readonly string[] = ['.ttl', '.rdf', '.owl', '.jsonld']
export const BIBLIOGRAPHY_EXTENSIONS: readonly string[] = ['.bib', '.json']
export const MARKDOWN_EXTENSIONS: readonly string[] = ['.md', '.markdown']

const hasEnding = (name: string, endings: readonly string[]) => {
  const lower = name.toLowerCase()
  return endings.some((ending) => lower.endsWith(ending))
}
export const isOntologyFile = (name: string): boolean => hasEnding(name, ONTOLOGY_EXTENSIONS)
export const isBibFile = (name: string): boolean => hasEnding(name, BIBLIOGRAPHY_EXTENSIONS)
export const isMarkdownFile = (name: string): boolean => hasEnding(name, MARKDOWN_EXTENSIONS)

export interface Section {
  title: string
  /** 1 to 6, the number of "#". */
  level: number
  content: string
  /** The enclosing section's index in the outline, or null. */
  parentIndex: number | null
}

export interface Reference {
  /** The entry as one line. */
  raw: string
  title: string
  doi: string | null
}

export interface VerificationState {
  state: 'verified' | 'not_found' | 'not_checked'
  /** The lookup's error text, only with "not_checked". */
  detail?: string
}

/** What a reference lookup answered: whether it found the paper, or why it could not ask. */
export interface ReferenceLookup {
  found?: boolean
  error?: string | null
}

export interface PlannedNode {
  /** "s0", "s1", … for sections; "r0", "r1", … for references. */
  key: string
  title: string
  content: string
  nodeType: 'note' | 'citation'
  tags?: string[]
  x: number
  y: number
}

export interface PlannedEdge {
  fromKey: string
  toKey: string
  linkType: 'related' | 'cites'
}

export interface DocumentImportPlan {
  documentTitle: string
  rootKey: string
  nodes: PlannedNode[]
  edges: PlannedEdge[]
}

// LF, CR LF and a lone CR: extracted text carries all three.
const lineBreak = /\r\n?|\n/

// dotAll: a title may hold U+2028 or U+2029, which are line breaks only to a bare ".".
const headingLine = /^(#{1,6})[ \t]+(.*)$/s

/**
 * The document's sections in outline order. Text before the first heading belongs to none; a text
 * without any heading is one untitled section. Fenced code is not treated specially. A section's
 * text has LF line breaks, as its lines joined.
 */
export function splitSections(text: string): Section[] {
  const sections: Section[] = []
  // Each section's text is cut out of the whole once: splitting into lines and joining them again
  // costs many times more on a long document than finding the few lines that start with "#".
  const bodies: string[] = []
  // The latest open section of each level; a new heading closes every deeper one.
  const open: (number | null)[] = Array.from({ length: 7 }, () => null)
  const ends = lineEnds(text)
  let bodyStart = 0
  for (let from = 0; ; ) {
    const hash = text.indexOf('#', from)
    if (hash === -1) break
    const end = ends.next(hash)
    from = end
    const before = hash === 0 ? 10 : text.charCodeAt(hash - 1)
    if (before !== 10 && before !== 13) continue
    const heading = headingLine.exec(text.slice(hash, end))
    const title = heading?.[2]!.trim()
    if (!heading || !title) continue
    if (sections.length > 0) {
      const bodyEnd = hash === 0 ? 0 : before === 10 && text.charCodeAt(hash - 2) === 13 ? hash - 2 : hash - 1
      bodies.push(sectionText(text, bodyStart, bodyEnd))
    }
    const level = heading[1]!.length
    let parentIndex: number | null = null
    for (let l = level - 1; l >= 1 && parentIndex === null; l--) parentIndex = open[l]!
    open[level] = sections.length
    for (let l = level + 1; l <= 6; l++) open[l] = null
    sections.push({ title, level, content: '', parentIndex })
    bodyStart = end === text.length ? end : text.startsWith('\r\n', end) ? end + 2 : end + 1
  }
  if (sections.length === 0) return [{ title: '', level: 1, content: text.trim(), parentIndex: null }]
  bodies.push(sectionText(text, bodyStart, text.length))
  sections.forEach((section, i) => (section.content = bodies[i]!))
  return sections
}

// The lines from `start` to `end`, joined with LF and trimmed; empty when `end` comes first.
function sectionText(text: string, start: number, end: number): string {
  const body = start < end ? text.slice(start, end) : ''
  return (body.includes('\r') ? body.replace(/\r\n?/g, '\n') : body).trim()
}

// Where the line holding a position ends (its CR or LF, or the text's end). Asked for positions
// that only grow, it searches each stretch of the text once.
function lineEnds(text: string): { next(at: number): number } {
  let lf = -2
  let cr = text.includes('\r') ? -2 : -1
  return {
    next(at: number): number {
      if (lf !== -1 && lf < at) lf = text.indexOf('\n', at)
      if (cr !== -1 && cr < at) cr = text.indexOf('\r', at)
      const first = lf === -1 ? cr : cr === -1 ? lf : Math.min(lf, cr)
      return first === -1 ? text.length : first
    },
  }
}

// The word must end there: "References and notes" is one, "Referenced works" and
// "Literaturverzeichnis" are not.
const referencesHeading = /^(?:references|bibliography|literature|works cited|literatur)(?![\p{L}\p{N}_])/iu

function referencesIndex(sections: readonly Section[]): number {
  return sections.findIndex((section) => referencesHeading.test(section.title))
}

/** The first section headed as a reference list, or null. */
export function findReferencesSection(sections: readonly Section[]): Section | null {
  return sections[referencesIndex(sections)] ?? null
}

// Before a line that starts a list item, and at an empty line.
const entryBreak = /\n(?=(?:[-*]|\d+\.)[ \t])|\n[ \t]*\n/
const entryMarker = /^(?:[-*]|\d+\.)[ \t]/
const doiPattern = /\b10\.\d{4,9}\/[-._;()/:A-Za-z0-9]+/
const yearInParentheses = /\(\d{4}\)/
// A full stop that ends a sentence: blanks and a capital letter follow.
const sentenceStop = /\.\s+(?=\p{Lu})/u

function referenceTitle(entry: string): string {
  const year = yearInParentheses.exec(entry)
  if (year) {
    const after = entry.slice(year.index + year[0].length).replace(/^\.?\s*/, '')
    const stop = after.search(sentenceStop)
    const title = (stop === -1 ? after : after.slice(0, stop)).trim()
    // "Smith, J. (2020)." alone would give a citation without a title; the longest piece is one.
    if (title) return title
  }
  let longest = ''
  for (const piece of entry.split(sentenceStop)) {
    const trimmed = piece.trim()
    if (trimmed.length > longest.length) longest = trimmed
  }
  return longest
}

/** The entries of a reference list, each longer than 10 characters, with its title and DOI. */
export function parseReferenceList(text: string): Reference[] {
  const references: Reference[] = []
  for (const piece of text.replace(/\r\n?/g, '\n').split(entryBreak)) {
    const raw = piece.trim().replace(entryMarker, '').replace(/\s+/g, ' ').trim()
    if (raw.length <= 10) continue
    const doi = doiPattern.exec(raw)?.[0].replace(/[).,;]+$/, '') ?? null
    references.push({ raw, title: referenceTitle(raw), doi })
  }
  return references
}

/** The document graph's name for the reference list reader. */
export const splitReferences = parseReferenceList

/** "not_checked" with the error when the lookup failed; else whether it found the paper. */
export function verificationState(result: ReferenceLookup): VerificationState {
  if (typeof result.error === 'string') return { state: 'not_checked', detail: result.error }
  return { state: result.found ? 'verified' : 'not_found' }
}

/**
 * The note text with "verification" set to the state and, when there is one, the first 120
 * characters of the detail in parentheses. The detail is an outside error text: its line breaks
 * and control characters become blanks, so it stays one front-matter line and adds no key.
 */
export function setVerification(text: string, verification: VerificationState): string {
  const detail = (verification.detail ?? '').replace(/[\s\u0000-\u001f\u007f\u0085]+/g, ' ').trim()
  const value = detail ? `${verification.state} (${cutText(detail, VERIFICATION_DETAIL_LENGTH)})` : verification.state
  return setFrontmatterField(text, VERIFICATION_KEY, value)
}

/** The document graph's names for the two steps of a checked reference. */
export const verificationStatus = verificationState
export const markVerification = setVerification

/**
 * The sections a plan keeps, in outline order: those of level 1 and 2, each deeper one folded into
 * the text of its nearest kept ancestor under its own heading, one without such an ancestor
 * dropped. The section at `excluded` (the references section) is never kept, so what lies under it
 * goes to the section above it. Parent indexes of the result point into the result.
 */
export function foldDeepSections(sections: readonly Section[], excluded: number = referencesIndex(sections)): Section[] {
  const keptAt = new Map<number, number>() // outline index -> kept index
  const kept: Section[] = []
  // The folded text of a kept section, in pieces joined once at the end: appending to one growing
  // text would copy it again for every section folded into it.
  const folded = new Map<number, string[]>()
  sections.forEach((section, i) => {
    if (i === excluded) return
    if (section.level <= PLAN_MAX_SECTION_LEVEL) {
      const parentIndex = section.parentIndex === null ? null : (keptAt.get(section.parentIndex) ?? null)
      keptAt.set(i, kept.length)
      kept.push({ title: section.title, level: section.level, content: section.content, parentIndex })
      return
    }
    let ancestor = section.parentIndex
    // Parents come earlier in the outline; the bound only stops a malformed one from cycling.
    for (let steps = 0; ancestor !== null && !keptAt.has(ancestor); steps++) {
      ancestor = steps < sections.length ? (sections[ancestor]?.parentIndex ?? null) : null
    }
    if (ancestor === null) return
    const target = keptAt.get(ancestor)!
    let pieces = folded.get(target)
    if (!pieces) folded.set(target, (pieces = []))
    // Trimmed piece by piece, never the whole: trimming a joined text copies it.
    const heading = `${'#'.repeat(section.level)} ${section.title}`
    const content = section.content.trimEnd()
    pieces.push(content ? `${heading}\n\n${content}` : heading.trimEnd())
  })
  // The same text as folding one section at a time and trimming after each: every piece begins
  // with its heading and ends trimmed, so only the kept section's own text needs its start trimmed.
  for (const [target, pieces] of folded) {
    const section = kept[target]!
    const own = section.content.trimStart()
    section.content = own ? `${own}\n\n${pieces.join('\n\n')}` : pieces.join('\n\n')
  }
  return kept
}

/**
 * The notes and links a document becomes: the kept sections (`foldDeepSections`) on a grid of 4
 * columns, linked to their parents, the references section left out and its entries in a column
 * of citations that the first section cites.
 */
export function buildDocumentImportPlan(
  sections: readonly Section[],
  references: readonly Reference[],
  origin: { x: number; y: number },
): DocumentImportPlan {
  const kept = foldDeepSections(sections)
  const first = kept[0]
  const documentTitle = first && first.title.trim() ? first.title : DEFAULT_DOCUMENT_TITLE
  const tag = slugify(documentTitle)
  const nodes: PlannedNode[] = []
  const edges: PlannedEdge[] = []
  kept.forEach((section, g) => {
    nodes.push({
      key: `s${g}`,
      title: section.title || documentTitle,
      content: section.content,
      nodeType: 'note',
      ...(tag ? { tags: [tag] } : {}),
      x: origin.x + (g % PLAN_COLUMNS) * PLAN_COLUMN_WIDTH,
      y: origin.y + Math.floor(g / PLAN_COLUMNS) * PLAN_ROW_HEIGHT,
    })
    if (section.parentIndex !== null) edges.push({ fromKey: `s${section.parentIndex}`, toKey: `s${g}`, linkType: 'related' })
  })

  // Planned also without a kept section: the build makes only the links whose two ends it made.
  const rootKey = 's0'
  references.forEach((reference, g) => {
    nodes.push({
      key: `r${g}`,
      title: reference.title,
      content: reference.doi ? `${reference.raw}\n\nDOI: ${reference.doi}` : reference.raw,
      nodeType: 'citation',
      x: origin.x + PLAN_REFERENCE_OFFSET,
      y: origin.y + g * PLAN_REFERENCE_ROW_HEIGHT,
    })
    edges.push({ fromKey: rootKey, toKey: `r${g}`, linkType: 'cites' })
  })
  return { documentTitle, rootKey, nodes, edges }
}

/** The document graph's names for the plan and its builder. */
export type DocumentGraphPlan = DocumentImportPlan
export const planDocumentGraph = buildDocumentImportPlan

const headingMark = /^#{1,6}\s/
const listMark = /^(?:[-*•]\s|\d+[.)]\s)/
const latinCapital = /[A-Z]/

// Headings, list items and short lines in capitals ("INTRODUCTION") stand as paragraphs of their own.
function standsAlone(line: string): boolean {
  if (headingMark.test(line) || listMark.test(line)) return true
  return line.length > 3 && line.length < 50 && latinCapital.test(line) && line === line.toUpperCase()
}

const endsSentence = (line: string) => '.!?:;'.includes(line[line.length - 1]!)

/**
 * Extracted PDF text as paragraphs joined by empty lines: the lines of one paragraph joined by a
 * blank, a word broken by a hyphen at a line end joined again. One pass over the lines.
 */
export function reflowPdfText(text: string): string {
  const paragraphs: string[] = []
  let parts: string[] = []
  let length = 0
  const endParagraph = () => {
    if (parts.length > 0) paragraphs.push(parts.join(''))
    parts = []
    length = 0
  }
  for (const raw of text.split(lineBreak)) {
    const line = raw.trim()
    if (line === '') {
      endParagraph()
      continue
    }
    if (standsAlone(line)) {
      endParagraph()
      paragraphs.push(line)
      continue
    }
    const last = parts.length - 1
    if (last < 0) {
      parts.push(line)
    } else if (parts[last]!.endsWith('-')) {
      parts[last] = parts[last]!.slice(0, -1)
      length -= 1
      parts.push(line)
    } else {
      parts.push(' ', line)
      length += 1
    }
    length += line.length
    if (endsSentence(line) && length > 100) endParagraph()
  }
  endParagraph()
  return paragraphs.join('\n\n')
}

// White space as `\s` and `trim` see it, so a piece trimmed by either ends at the same place.
const isBlank = (code: number) =>
  code === 32 ||
  (code >= 9 && code <= 13) ||
  code === 0xa0 ||
  code === 0x1680 ||
  (code >= 0x2000 && code <= 0x200a) ||
  code === 0x2028 ||
  code === 0x2029 ||
  code === 0x202f ||
  code === 0x205f ||
  code === 0x3000 ||
  code === 0xfeff

function skipBlanks(text: string, from: number, until: number = text.length): number {
  let i = from
  while (i < until && isBlank(text.charCodeAt(i))) i++
  return i
}

function trimmedEnd(text: string): number {
  let end = text.length
  while (end > 0 && isBlank(text.charCodeAt(end - 1))) end--
  return end
}

const isLatinCapital = (code: number) => code >= 65 && code <= 90

// A cut at `start + size` that never splits a character; at least one character long.
function hardCut(text: string, start: number, size: number): number {
  const cut = safeCutPoint(text, start + size)
  return cut > start ? cut : start + size + 1
}

// Where the piece that begins at `start` ends. Every scan stays inside the window of `size`
// characters (two more for an empty line at its edge), so a round costs O(size), not O(rest).
function findCut(text: string, start: number, size: number): number {
  const windowEnd = start + size
  const half = start + size / 2
  // The last empty line that begins at or before `size` and beyond half of it. Loops, not
  // `lastIndexOf`: that would search on back to the text's start when the window has none.
  for (let i = Math.min(windowEnd, text.length - 2); i > half; i--) {
    if (text.charCodeAt(i) === 10 && text.charCodeAt(i + 1) === 10) return i + 2
  }
  // The last sentence end (".", "!" or "?", blanks, a capital A to Z) inside the window; then the
  // last place its very text (mark and blanks) recurs in the window, wherever that is followed.
  for (let p = windowEnd - 1; p >= start; p--) {
    const code = text.charCodeAt(p)
    if (code !== 46 && code !== 33 && code !== 63) continue
    const after = skipBlanks(text, p + 1, windowEnd)
    if (after === p + 1 || after >= windowEnd || !isLatinCapital(text.charCodeAt(after))) continue
    const mark = text.slice(p, after)
    const last = text.lastIndexOf(mark, windowEnd - mark.length)
    return last > half ? last + mark.length : hardCut(text, start, size)
  }
  // No sentence end at all: the last space at or before `size`, beyond 70 % of it.
  for (let i = Math.min(windowEnd, text.length - 1); i > start + size * 0.7; i--) {
    if (text.charCodeAt(i) === 32) return i + 1
  }
  return hardCut(text, start, size)
}

/**
 * The text in pieces of at most `size` characters (blanks at a cut aside), cut at an empty line,
 * a sentence end or a space where one lies late enough in the piece, each next piece repeating the
 * last `overlap` characters of the one before. The overlap is held to half the piece, so every
 * round moves on by at least a quarter of `size`: an overlap as large as the piece would repeat
 * the text once per character. Linear in the text's length.
 */
export function chunkText(text: string, size: number, overlap: number = CHUNK_OVERLAP): string[] {
  if (!(size >= 1)) throw new RangeError(`The piece size must be at least 1 character, not ${size}`)
  const limit = Math.floor(size)
  if (text.length <= limit) return [text]
  const keep = overlap > 0 ? Math.floor(overlap) : 0 // NaN and negatives: no overlap, nothing skipped
  const end = trimmedEnd(text)
  const pieces: string[] = []
  let start = 0
  for (;;) {
    if (start > 0 && end - start <= limit) {
      pieces.push(text.slice(start, end))
      return pieces
    }
    const cut = findCut(text, start, limit)
    pieces.push(text.slice(start, cut).trim())
    if (skipBlanks(text, cut) >= end) return pieces
    let next = Math.max(cut - Math.min(keep, Math.floor((cut - start) / 2)), start + 1)
    if (safeCutPoint(text, next) !== next) next += 1 // never begin with the second half of a character
    start = skipBlanks(text, next)
  }
}

/**
 * A note title from a file name: no slashes or backslashes, "_" for the characters file systems
 * refuse, no control characters, trimmed, at most `max` characters, "Imported File" when empty.
 */
export function sanitizeImportTitle(name: string, max: number = MAX_IMPORT_TITLE_LENGTH): string {
  const cleaned = name
    .replace(/[/\\]/g, '')
    .replace(/[<>:"|?*]/g, '_')
    .replace(/[\u0000-\u001f\u007f]/g, '')
    .trim()
  return cutText(cleaned, max) || DEFAULT_IMPORT_TITLE
}

/** The file import's name for the cleaned name of a dropped file. */
export const sanitizeImportName = sanitizeImportTitle

/** The PDF import's names for the two text steps. */
export const precleanPdfText = reflowPdfText
export const splitTextIntoSections = chunkText
