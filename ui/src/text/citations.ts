// Paper notes and bibliography files. A paper note carries its identifiers in a short front matter
// and its bibliographic data in a fixed Markdown body: the readers here take both back out of any
// note, the writers make that text from each source (a library item, a paper of the citation
// graph, the paper of a pasted DOI, a bibliography entry), and the parser turns BibTeX and CSL-JSON
// files into entries.
//
// Bibliography files are large and written by other programs, so the parser walks the text once by
// index: no per-entry search of the rest of the text, no copy of the rest per field, no regular
// expression that can backtrack over a long run.

import type { SemanticScholarPaper } from '../bridge/semanticScholar'
import { randomUuid } from '../bridge/uuid'

export { SemanticScholarClient, semanticScholarClient, type SemanticScholarPaper } from '../bridge/semanticScholar'

/** Where a DOI link points: this address followed by the DOI. */
export const DOI_RESOLVER = 'https://doi.org/'

// ---- readers -----------------------------------------------------------------------------------

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

// "10.", at least four digits, "/", then anything up to white space, a closing bracket or a quote.
const doiBody = String.raw`10\.\d{4,}\/[^\s\])"']+`
const wholeDoi = new RegExp(`^${doiBody}$`)
const resolverDoi = new RegExp(`${escapeRegExp(new URL(DOI_RESOLVER).host)}\\/(${doiBody})`, 'i')
const labelledDoi = new RegExp(String.raw`DOI:[ \t]*(${doiBody})`, 'i')
const anyDoi = new RegExp(String.raw`\b(${doiBody})`)

// A sentence that ends in a DOI leaves its full stop (or bracket) on it. A loop, not /[.,]+$/: the
// regular expression retries every start inside a long run of dots.
function cutTrailingPunctuation(doi: string): string {
  let end = doi.length
  while (end > 0 && '.,;:)]'.includes(doi[end - 1]!)) end--
  return doi.slice(0, end)
}

// The lines inside the front matter that opens `text`, or null: the first line is "---" (blanks
// after it allowed), and the block runs to the next line that begins with "---". A text without
// that closing line has no block: a lone "---" is a rule, not a front matter.
function frontMatterLines(text: string): string[] | null {
  if (!text.startsWith('---')) return null
  const firstEnd = text.indexOf('\n')
  if (firstEnd === -1 || !/^[ \t\r]*$/.test(text.slice(3, firstEnd))) return null
  const close = text.indexOf('\n---', firstEnd)
  if (close === -1) return null
  return text
    .slice(firstEnd + 1, close)
    .split('\n')
    .map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line))
}

// The first non-empty value of a "key:" line of the front matter, trimmed.
function frontMatterValue(text: string, key: string): string | null {
  const lines = frontMatterLines(text)
  if (lines === null) return null
  const prefix = `${key}:`
  for (const line of lines) {
    if (!line.startsWith(prefix)) continue
    const value = line.slice(prefix.length).trim()
    if (value !== '') return value
  }
  return null
}

/**
 * The DOI a text holds, or null: the "doi:" line of a front matter at its start (as written);
 * else the whole text when it is one DOI; else the first DOI after the resolver's host, after a
 * "DOI:" label, or at a word boundary, searched in that order. A DOI found in running text loses
 * its trailing punctuation.
 */
export function extractDOI(text?: string | null): string | null {
  const trimmed = (text ?? '').trim()
  if (trimmed === '') return null
  const fromFrontMatter = frontMatterValue(trimmed, 'doi')
  if (fromFrontMatter !== null) return fromFrontMatter
  if (wholeDoi.test(trimmed)) return cutTrailingPunctuation(trimmed)
  for (const pattern of [resolverDoi, labelledDoi, anyDoi]) {
    const found = pattern.exec(trimmed)
    if (found) return cutTrailingPunctuation(found[1]!)
  }
  return null
}

export const extractDoi = extractDOI

/** The front matter's zotero_key, trimmed; null without one. Only a block on the first line counts. */
export function extractZoteroKey(text?: string | null): string | null {
  return text ? frontMatterValue(text, 'zotero_key') : null
}

/** The front matter's semantic_scholar_id, trimmed; null without one. */
export function extractSemanticScholarId(text?: string | null): string | null {
  return text ? frontMatterValue(text, 'semantic_scholar_id') : null
}

const fieldLine = /^(\w+):(.*)$/

/**
 * Every "key: value" line of the front matter at the text's start: values trimmed, one pair of
 * enclosing quotes removed, a later line winning over an earlier one. Null when there is no such line.
 */
export function readFrontMatterFields(text?: string | null): Record<string, string> | null {
  const lines = text ? frontMatterLines(text) : null
  if (lines === null) return null
  let fields: Record<string, string> | null = null
  for (const line of lines) {
    const field = fieldLine.exec(line)
    if (!field) continue
    let value = field[2]!.trim()
    const first = value[0]
    if (value.length >= 2 && (first === '"' || first === "'") && value.endsWith(first)) value = value.slice(1, -1)
    fields ??= {}
    fields[field[1]!] = value
  }
  return fields
}

export interface CitationCreator {
  firstName?: string
  lastName: string
  creatorType: 'author'
}

export interface CitationMetadata {
  doi: string | null
  date: string | null
  journal: string | null
  itemType: string | null
  creators: CitationCreator[]
}

// A paper note keeps what is read here near its top; the rest of a long note is not searched.
const metadataReach = 10240
const yearLine = /^\*(\d{4})\*\r?$/m
const italicYear = /\*\((\d{4})\)\*/
const bracketedYear = /\((\d{4})\)/
const italicLine = /^\*([^*\r\n]+)\*\r?$/m
const authorsLine = /\*\*Authors:\*\*(.*)/i
const etAl = /,\s*et al\.?$/i

/** What a paper note says about its paper: identifiers from the front matter, the rest from the body. */
export function extractCitationMetadata(text?: string | null): CitationMetadata {
  const head = (text ?? '').slice(0, metadataReach)
  const fields = readFrontMatterFields(head)
  const field = (key: string) => (fields !== null && Object.hasOwn(fields, key) && fields[key] !== '' ? fields[key]! : null)
  const date = field('date') ?? yearLine.exec(head)?.[1] ?? italicYear.exec(head)?.[1] ?? bracketedYear.exec(head)?.[1] ?? null
  let journal = field('journal')
  if (journal === null) {
    const line = italicLine.exec(head)
    if (line) {
      const first = line[1]!.split(',', 1)[0]!.trim()
      if (first !== '' && !/^\d{4}$/.test(first)) journal = first
    }
  }
  const creators: CitationCreator[] = []
  const authors = authorsLine.exec(head)
  if (authors) {
    for (const name of authors[1]!.trim().replace(etAl, '').split(/,\s*/)) {
      const words = name.trim().split(/\s+/).filter((w) => w !== '')
      if (words.length === 0) continue
      const lastName = words.pop()!
      creators.push(words.length > 0 ? { firstName: words.join(' '), lastName, creatorType: 'author' } : { lastName, creatorType: 'author' })
    }
  }
  return { doi: field('doi'), date, journal, itemType: field('type'), creators }
}

// ---- writers -----------------------------------------------------------------------------------

// A value as one line of text, or null when there is none. The note's format is read line by line
// (a line break in a front-matter value would end the block or start a field of its own).
function oneLine(value: unknown): string | null {
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : null
  if (typeof value !== 'string') return null
  const text = value.replace(/[\r\n]+/g, ' ').trim()
  return text === '' ? null : text
}

const paragraph = (value: unknown): string | null => (typeof value === 'string' && value.trim() !== '' ? value.trim() : null)
const doiLink = (doi: string) => `[${doi}](${DOI_RESOLVER}${doi})`

// The front matter of a paper note; only the fields given are written, in this order.
function frontMatter(fields: {
  doi?: string | null
  semanticScholarId?: string | null
  zoteroKey?: string | null
  itemType?: string | null
  date?: string | null
  journal?: string | null
}): string[] {
  const lines = ['---']
  if (fields.doi) lines.push(`doi: ${fields.doi}`)
  if (fields.semanticScholarId !== undefined && fields.semanticScholarId !== null) {
    lines.push(`semantic_scholar_id: ${fields.semanticScholarId}`)
  }
  if (fields.zoteroKey) lines.push(`zotero_key: ${fields.zoteroKey}`)
  if (fields.itemType) lines.push(`type: ${fields.itemType}`)
  if (fields.date) lines.push(`date: ${fields.date}`)
  // Quotes inside the value stay as they are: the reader takes off one enclosing pair only.
  if (fields.journal) lines.push(`journal: "${fields.journal}"`)
  lines.push('---', '')
  return lines
}

// "**Authors:** " with the first `limit` names and ", et al." when there are more; nothing when no
// name is left.
function authorsLines(names: (string | null)[], limit: number): string[] {
  const shown = names.slice(0, limit).filter((n): n is string => n !== null)
  if (shown.length === 0) return []
  return [`**Authors:** ${shown.join(', ')}${names.length > limit ? ', et al.' : ''}`, '']
}

const doiLines = (doi: string | null) => (doi ? [`**DOI:** ${doiLink(doi)}`, ''] : [])
const abstractLines = (abstract: string | null) => (abstract ? ['## Abstract', '', abstract, ''] : [])

export interface CitationAuthor {
  name?: string | null
  firstName?: string | null
  lastName?: string | null
}

export interface CitationNoteFields {
  title?: string | null
  doi?: string | null
  semanticScholarId?: string | null
  zoteroKey?: string | null
  itemType?: string | null
  date?: string | null
  year?: string | number | null
  journal?: string | null
  venue?: string | null
  volume?: string | null
  issue?: string | null
  pages?: string | null
  abstract?: string | null
  authors?: CitationAuthor[] | null
}

const authorName = (a: CitationAuthor) => oneLine(a.name) ?? oneLine(`${a.firstName ?? ''} ${a.lastName ?? ''}`)

/** The text of a citation note made from a library item. */
export function citationNoteText(fields: CitationNoteFields): string {
  const doi = oneLine(fields.doi)
  const year = oneLine(fields.year)
  const date = oneLine(fields.date)
  const journal = oneLine(fields.journal) ?? oneLine(fields.venue)
  const volume = oneLine(fields.volume)
  const issue = oneLine(fields.issue)
  const pages = oneLine(fields.pages)
  const when = year ?? date
  const published = [
    journal,
    volume && `Vol. ${volume}`,
    issue && `Issue ${issue}`,
    pages && `pp. ${pages}`,
    when && `(${when})`,
  ].filter((part): part is string => part !== null)
  const authors = fields.authors ?? []
  return [
    ...frontMatter({
      doi,
      semanticScholarId: oneLine(fields.semanticScholarId),
      zoteroKey: oneLine(fields.zoteroKey),
      itemType: oneLine(fields.itemType),
      date: date ?? year,
      journal,
    }),
    `# ${oneLine(fields.title) ?? 'Untitled'}`,
    '',
    ...authorsLines(authors.map(authorName), 10),
    ...(published.length > 0 ? [`*${published.join(', ')}*`, ''] : []),
    ...doiLines(doi),
    ...abstractLines(paragraph(fields.abstract)),
  ].join('\n')
}

export interface CitationStubFields {
  title?: string | null
  doi?: string | null
  semanticScholarId?: string | null
  year?: string | number | null
  venue?: string | null
  authors?: { name?: string | null }[] | null
}

/** The short text of a paper node that the citation graph creates: no abstract, no venue line. */
export function citationStubText(fields: CitationStubFields): string {
  const doi = oneLine(fields.doi)
  const year = oneLine(fields.year)
  const authors = fields.authors ?? []
  return [
    ...frontMatter({ doi, semanticScholarId: oneLine(fields.semanticScholarId), date: year, journal: oneLine(fields.venue) }),
    `# ${oneLine(fields.title) ?? 'Untitled'}`,
    '',
    ...authorsLines(authors.map((a) => oneLine(a.name)), 5),
    ...(year ? [`*${year}*`, ''] : []),
    ...doiLines(doi),
  ].join('\n')
}

/** The fields of a paper's stub: its title (or "Untitled"), DOI, id, year, venue and author names. */
export function citationStubFieldsOf(paper: SemanticScholarPaper): CitationStubFields {
  return {
    title: paper.title || 'Untitled',
    doi: paper.externalIds?.DOI ?? null,
    semanticScholarId: paper.paperId,
    year: paper.year ?? null,
    venue: paper.venue ?? null,
    authors: (paper.authors ?? []).map((a) => ({ name: a.name ?? null })),
  }
}

/** The text of the note made from a paper of the literature service (a pasted DOI's paper). */
export function paperNoteText(paper: SemanticScholarPaper): string {
  const doi = oneLine(paper.externalIds?.DOI)
  const year = oneLine(paper.year)
  const venue = oneLine(paper.venue)
  const published = venue && year ? `*${venue} (${year})*` : year ? `*${year}*` : null
  return [
    ...frontMatter({ doi, semanticScholarId: oneLine(paper.paperId) ?? '', date: year, journal: venue }),
    `# ${oneLine(paper.title) ?? 'Untitled'}`,
    '',
    ...authorsLines((paper.authors ?? []).map((a) => oneLine(a.name)), 10),
    ...(published ? [published, ''] : []),
    ...doiLines(doi),
    ...abstractLines(paragraph(paper.abstract)),
  ].join('\n')
}

export const paperToMarkdown = paperNoteText

// ---- bibliography entries ----------------------------------------------------------------------

/** One entry of a bibliography file. A BibTeX entry also has its other fields, by lower-case name. */
export interface BibEntry {
  type: string
  key: string
  title?: string
  /** The names joined by " and ". */
  author?: string
  year?: string
  journal?: string
  booktitle?: string
  publisher?: string
  volume?: string
  number?: string
  pages?: string
  doi?: string
  url?: string
  abstract?: string
  /** Comma-separated. */
  keywords?: string
  zoteroKey?: string
  collections?: string[]
  /** File paths. */
  attachments?: string[]
  [field: string]: unknown
}

/**
 * The names of a BibTeX author field, each "First Last": split at " and " (any case, any blanks
 * around it); a name written "Last, First" is turned round.
 */
export function formatBibTeXAuthors(author?: string | null): string[] {
  if (!author) return []
  // One blank for every run first, so the split needs no pattern that retries inside a long run.
  const names: string[] = []
  for (const name of author.replace(/\s+/g, ' ').split(/ and /i)) {
    const parts = name.split(',')
    const written = (parts.length === 2 ? `${parts[1]!.trim()} ${parts[0]!.trim()}` : name).trim()
    if (written !== '') names.push(written)
  }
  return names
}

/** The text of a citation note made from a bibliography entry. */
export function bibEntryNoteText(entry: BibEntry): string {
  const lines: string[] = []
  const title = oneLine(entry.title)
  if (title) lines.push(`# ${title}`, '')
  const names = formatBibTeXAuthors(oneLine(entry.author)).join(', ')
  const year = oneLine(entry.year)
  // Without names the bold pair would stand empty and show as four asterisks: the year alone.
  const byline = names === '' ? '' : `**${names}**`
  if (names !== '' || year) lines.push(`${byline} ${year ? `(${year})` : ''}`.trim(), '')
  const journal = oneLine(entry.journal)
  const booktitle = oneLine(entry.booktitle)
  const publisher = oneLine(entry.publisher)
  if (journal) lines.push(`*${journal}*`)
  else if (booktitle) lines.push(`In: *${booktitle}*`)
  else if (publisher) lines.push(publisher)
  const volume = oneLine(entry.volume)
  const number = oneLine(entry.number)
  const pages = oneLine(entry.pages)
  const numbers = [volume && `Vol. ${volume}`, number && `No. ${number}`, pages && `pp. ${pages}`].filter((p) => p !== null)
  if (numbers.length > 0) lines.push(numbers.join(', '))
  lines.push('')
  const doi = oneLine(entry.doi)
  const url = oneLine(entry.url)
  if (doi) lines.push(`DOI: ${doiLink(doi)}`, '')
  else if (url) lines.push(`URL: ${url}`, '')
  lines.push(...abstractLines(paragraph(entry.abstract)))
  const keywords = oneLine(entry.keywords)
  if (keywords) lines.push(`**Keywords:** ${keywords}`, '')
  lines.push('---', `*Citation key: ${oneLine(entry.key) ?? ''}*`)
  return lines.join('\n')
}

export const citationToMarkdown = bibEntryNoteText

/**
 * The entries of a bibliography file, possibly none; it never fails. CSL-JSON when the trimmed text
 * begins with "[" or "{" (one object is one entry) and yields entries, else BibTeX.
 */
export function parseBibliography(text: string): BibEntry[] {
  const source = typeof text === 'string' ? text : ''
  const trimmed = source.trim()
  if (trimmed.startsWith('[') || trimmed.startsWith('{')) {
    const entries = parseCslJson(trimmed.startsWith('{') ? `[${trimmed}]` : trimmed)
    if (entries.length > 0) return entries
  }
  return parseBibTeX(source)
}

export const parseCitations = parseBibliography

// ---- CSL-JSON ----

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

function cslText(value: unknown): string | undefined {
  if (typeof value === 'string') return value.trim() === '' ? undefined : value
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return undefined
}

function cslEntry(item: Record<string, unknown>): BibEntry {
  const id = cslText(item.id)
  const entry: BibEntry = { type: cslText(item.type) ?? 'article', key: cslText(item['citation-key']) ?? id ?? randomUuid() }
  const set = (member: string, value: unknown) => {
    if (value !== undefined) entry[member] = value
  }
  set('title', cslText(item.title))
  if (Array.isArray(item.author)) {
    const names = item.author
      .filter(isRecord)
      .map((a) => `${cslText(a.given) ?? ''} ${cslText(a.family) ?? ''}`.trim())
      .filter((name) => name !== '')
    if (names.length > 0) entry.author = names.join(' and ')
  }
  const issued = isRecord(item.issued) ? item.issued['date-parts'] : undefined
  if (Array.isArray(issued) && Array.isArray(issued[0])) set('year', cslText(issued[0][0]))
  set('journal', cslText(item['container-title']))
  set('publisher', cslText(item.publisher))
  set('volume', cslText(item.volume))
  set('number', cslText(item.issue))
  set('pages', cslText(item.page))
  set('doi', cslText(item.DOI))
  set('url', cslText(item.URL))
  set('abstract', cslText(item.abstract))
  set('zoteroKey', id)
  if (Array.isArray(item.collections)) entry.collections = item.collections.filter((c): c is string => typeof c === 'string')
  if (Array.isArray(item.attachments)) {
    entry.attachments = item.attachments
      .map((a) => (isRecord(a) ? cslText(a.path) : undefined))
      .filter((path): path is string => path !== undefined)
  }
  return entry
}

function parseCslJson(text: string): BibEntry[] {
  let data: unknown
  try {
    data = JSON.parse(text)
  } catch {
    return []
  }
  return Array.isArray(data) ? data.filter(isRecord).map(cslEntry) : []
}

// ---- BibTeX ----

// JavaScript's \s, by code unit.
function isSpace(c: number): boolean {
  if (c > 32 && c < 0xa0) return false
  return (
    c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  )
}

// \w: ASCII letters, digits and "_".
function isWord(c: number): boolean {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 95
}

const NEWLINE = 10
const COMMA = 44
const EQUALS = 61
const QUOTE = 34
const OPEN = 123
const CLOSE = 125

// The positions of every "@" that is the first non-blank character of its line, in one pass.
function entryLineStarts(text: string): number[] {
  const starts: number[] = []
  for (let at = text.indexOf('@'); at !== -1; at = text.indexOf('@', at + 1)) {
    let i = at - 1
    while (i >= 0 && text.charCodeAt(i) !== NEWLINE && isSpace(text.charCodeAt(i))) i--
    if (i < 0 || text.charCodeAt(i) === NEWLINE) starts.push(at)
  }
  return starts
}

// The next position of one character at or after a position that only ever grows: the answer of
// the last search stays good until the position passes it, so the parse goes over the text once
// for that character, however deeply a value nests its braces.
function forwardFinder(text: string, ch: string): (from: number) => number {
  let searchedFrom = -1
  let found = -1
  return (from) => {
    if (from < searchedFrom || (found !== -1 && from > found) || searchedFrom === -1) {
      searchedFrom = from
      found = text.indexOf(ch, from)
    }
    return found
  }
}

// Members that the entry's head or the list-valued members own: a BibTeX field of the same name
// ("key" for sorting, "type" for a thesis's kind) does not replace them.
const headMembers = new Set(['type', 'key', 'collections', 'attachments'])

function parseBibTeX(text: string): BibEntry[] {
  const length = text.length
  const atLines = entryLineStarts(text)
  const nextQuote = forwardFinder(text, '"')
  const nextOpen = forwardFinder(text, '{')
  const nextClose = forwardFinder(text, '}')
  const skipSpaces = (i: number, end: number) => {
    while (i < end && isSpace(text.charCodeAt(i))) i++
    return i
  }

  // Heads tried at several "@" inside one run of key characters ("@a{@a{@a{...") share that run
  // and the blanks after it: measured once, the search for entries stays linear.
  let runStart = -1
  let runEnd = -1
  let afterRun = -1
  // The head "@type{key," at `at`: the entry it starts and where its body begins, or null.
  const readHead = (at: number): { entry: BibEntry; bodyStart: number } | null => {
    let i = at + 1
    while (i < length && isWord(text.charCodeAt(i))) i++
    if (i === at + 1) return null
    const type = text.slice(at + 1, i).toLowerCase()
    i = skipSpaces(i, length)
    if (text.charCodeAt(i) !== OPEN) return null
    const keyStart = skipSpaces(i + 1, length)
    if (keyStart < runStart || keyStart >= runEnd) {
      let e = keyStart
      while (e < length && text.charCodeAt(e) !== COMMA && !isSpace(text.charCodeAt(e))) e++
      runStart = keyStart
      runEnd = e
      afterRun = skipSpaces(e, length)
    }
    if (runEnd === keyStart || text.charCodeAt(afterRun) !== COMMA) return null
    return { entry: { type, key: text.slice(keyStart, runEnd) }, bodyStart: afterRun + 1 }
  }

  // The value that starts at `v` in a body ending at `end`; `valueEnd` is where reading goes on.
  let valueEnd = 0
  const readValue = (v: number, end: number): string => {
    const c = text.charCodeAt(v)
    if (v < end && c === OPEN) {
      let depth = 1
      let p = v + 1
      while (depth > 0) {
        const close = nextClose(p)
        // An unclosed value runs to the end of the body.
        if (close === -1 || close >= end) {
          valueEnd = end
          return text.slice(v + 1, end)
        }
        const open = nextOpen(p)
        if (open !== -1 && open < close) {
          depth++
          p = open + 1
        } else {
          depth--
          p = close + 1
        }
      }
      valueEnd = p
      return text.slice(v + 1, p - 1)
    }
    if (v < end && c === QUOTE) {
      const close = nextQuote(v + 1)
      // Without its end quote the value is empty, and reading goes on after the opening one.
      if (close === -1 || close >= end) {
        valueEnd = v + 1
        return ''
      }
      valueEnd = close + 1
      return text.slice(v + 1, close)
    }
    // A bare word (a number or a string's name) ends at a blank or at the brace that closes the
    // entry: "year = 2020}" is the year 2020.
    let e = v
    while (e < end && !isSpace(text.charCodeAt(e)) && text.charCodeAt(e) !== CLOSE) e++
    valueEnd = e
    return text.slice(v, e > v && text.charCodeAt(e - 1) === COMMA ? e - 1 : e)
  }

  const readFields = (entry: BibEntry, start: number, end: number) => {
    let i = start
    for (;;) {
      while (i < end && (text.charCodeAt(i) === COMMA || isSpace(text.charCodeAt(i)))) i++
      if (i >= end) return
      let nameEnd = i
      while (nameEnd < end && isWord(text.charCodeAt(nameEnd))) nameEnd++
      if (nameEnd === i) {
        i++
        continue
      }
      const equals = skipSpaces(nameEnd, end)
      if (equals >= end || text.charCodeAt(equals) !== EQUALS) {
        // Moving on by one character would try each later start of this name and fail alike.
        i = nameEnd
        continue
      }
      const value = readValue(skipSpaces(equals + 1, end), end)
      const name = text.slice(i, nameEnd).toLowerCase()
      if (!headMembers.has(name)) entry[name] = cleanBibTeXValue(value)
      i = valueEnd
    }
  }

  const entries: BibEntry[] = []
  let nextLine = 0
  for (let at = text.indexOf('@'); at !== -1; ) {
    const head = readHead(at)
    if (head === null) {
      at = text.indexOf('@', at + 1)
      continue
    }
    while (nextLine < atLines.length && atLines[nextLine]! < head.bodyStart) nextLine++
    const bodyEnd = nextLine < atLines.length ? atLines[nextLine]! : length
    readFields(head.entry, head.bodyStart, bodyEnd)
    entries.push(head.entry)
    at = bodyEnd < length ? bodyEnd : -1
  }
  return entries
}

// What can change a value at all; most values (plain titles, names, numbers) need none of the steps.
const needsCleaning = /[\\{}]|--|``|''|[^\S ]| {2}|^ | $/

// Steps three to six in one scan: "\&", the accent commands before the letters they apply to,
// "\ss" at a word end, the dashes and the doubled quotes. No sequence of one step overlaps or
// forms a sequence of another (each starts with a backslash or consists of - ` ' only, and every
// replacement is none of those), so one left-to-right scan gives what the four in order give.
// Within the scan "---" is tried before "--", as its own pass before the other would.
const commandOrMark = /\\(?:&|ss\b|['"`][aeiouAEIOU]|~[anAN])|---|--|``|''/g
const replacementOf: Record<string, string> = {
  '\\&': '&',
  '\\ss': 'ß',
  '---': '\u2014',
  '--': '\u2013',
  '``': '"',
  "''": '"',
}
for (const [mark, letters, combining] of [
  ["'", 'aeiouAEIOU', '\u0301'],
  ['"', 'aeiouAEIOU', '\u0308'],
  ['`', 'aeiouAEIOU', '\u0300'],
  ['~', 'anAN', '\u0303'],
] as const) {
  for (const letter of letters) replacementOf[`\\${mark}${letter}`] = (letter + combining).normalize('NFC')
}

// Every run of white space that is not already one blank: a scan that leaves single blanks alone.
const untidySpace = /\s{2,}|[^\S ]/g

// Takes out every pair of braces that match and leaves unmatched ones: the same as removing
// innermost pairs until none is left, in one pass instead of one per nesting level.
function removeBracePairs(value: string): string {
  let depth = 0
  let balanced = true
  for (let i = 0; i < value.length && balanced; i++) {
    const c = value.charCodeAt(i)
    if (c === OPEN) depth++
    else if (c === CLOSE) balanced = depth-- > 0
  }
  // The usual case: every brace has its partner, so all of them go.
  if (balanced && depth === 0) return value.replace(/[{}]/g, '')
  const open: number[] = []
  const drop = new Uint8Array(value.length)
  for (let i = 0; i < value.length; i++) {
    const c = value.charCodeAt(i)
    if (c === OPEN) open.push(i)
    else if (c === CLOSE && open.length > 0) {
      drop[open.pop()!] = 1
      drop[i] = 1
    }
  }
  let out = ''
  let from = 0
  for (let i = 0; i < value.length; i++) {
    if (drop[i] === 0) continue
    out += value.slice(from, i)
    from = i + 1
  }
  return out + value.slice(from)
}

/**
 * A BibTeX value as text: "\c{c}" to "ç", braces removed, "\&" to "&", accent commands before a
 * vowel (and "\~" before a or n) to the accented letter, "\ss" to "ß", "---" and "--" to dashes,
 * "``" and "''" to a double quote, and every run of white space to one blank, trimmed.
 */
export function cleanBibTeXValue(value: string): string {
  if (!needsCleaning.test(value)) return value
  let text = value.includes('\\c{c}') ? value.replaceAll('\\c{c}', 'ç') : value
  if (text.includes('{') || text.includes('}')) text = removeBracePairs(text)
  text = text.replace(commandOrMark, (found) => replacementOf[found]!)
  text = text.replace(untidySpace, ' ')
  return text.trim()
}
