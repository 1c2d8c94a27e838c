// NOT BUILT YET: the citations work (paper notes and bibliographies, the literature client with its
// queue and cache) replaces this module. Until then the look-up of a paper by DOI rejects with
// "not implemented: getPaperByDOI", and a paper's note text is its title heading only. The DOI
// reader already finds DOIs as the canvas paste needs them.

import type { SemanticScholarPaper } from '../bridge/semanticScholar'

export { SemanticScholarClient, semanticScholarClient, type SemanticScholarPaper } from '../bridge/semanticScholar'

/** The note text for a paper record. */
export function paperToMarkdown(paper: SemanticScholarPaper): string {
  return `# ${paper.title || 'Untitled'}\n`
}

// "10.", at least four digits, "/", then anything up to white space, a closing bracket or a quote.
const doiBody = String.raw`10\.\d{4,}\/[^\s\])"']+`
const wholeDoi = new RegExp(`^${doiBody}$`)
const resolverDoi = new RegExp(String.raw`doi\.org\/(${doiBody})`, 'i')
const labelledDoi = new RegExp(String.raw`DOI:\s*(${doiBody})`, 'i')
const anyDoi = new RegExp(String.raw`\b(${doiBody})`)
const trailingPunctuation = /[.,;:)\]]+$/

function frontMatterDoi(text: string): string | null {
  const lines = text.split('\n')
  if (lines[0]?.trimEnd() !== '---') return null
  for (const line of lines.slice(1)) {
    if (line.startsWith('---')) return null
    const field = /^doi:(.*)$/.exec(line)
    if (field && field[1]!.trim() !== '') return field[1]!.trim()
  }
  return null
}

/**
 * The DOI a text holds, or null: a "doi:" line of its front matter; else the whole text when it is
 * one DOI; else the first resolver link, "DOI:" label or DOI-shaped word, in that order.
 */
export function extractDoi(text: string | null | undefined): string | null {
  const trimmed = (text ?? '').trim()
  if (trimmed === '') return null
  const fromFrontMatter = frontMatterDoi(trimmed)
  if (fromFrontMatter !== null) return fromFrontMatter
  if (wholeDoi.test(trimmed)) return trimmed.replace(trailingPunctuation, '')
  for (const pattern of [resolverDoi, labelledDoi, anyDoi]) {
    const found = pattern.exec(trimmed)
    if (found) return found[1]!.replace(trailingPunctuation, '')
  }
  return null
}

/** One entry of a bibliography file. */
export interface CitationEntry {
  /** The citation key (BibTeX) or id (CSL-JSON). */
  key: string
  type?: string
  title?: string
  authors?: string[]
  year?: string
  /** Journal, book or publisher the work appeared in. */
  venue?: string
  doi?: string
  url?: string
  abstract?: string
  /** Comma-separated, as the file gives them. */
  keywords?: string
}

/**
 * The entries of a bibliography file: CSL-JSON when the trimmed text begins with "[" or "{" and
 * yields entries, else BibTeX. Entries without a key are left out; malformed text gives fewer
 * entries, never an exception.
 */
export function parseCitations(text: string): CitationEntry[] {
  const trimmed = text.trim()
  if (trimmed.startsWith('[') || trimmed.startsWith('{')) {
    const entries = parseCslJson(trimmed)
    if (entries.length > 0) return entries
  }
  return parseBibtex(text)
}

// ---- CSL-JSON ----

function cslText(value: unknown): string | undefined {
  if (typeof value === 'string') return value.trim() || undefined
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return undefined
}

function cslEntry(item: unknown): CitationEntry | null {
  if (item === null || typeof item !== 'object' || Array.isArray(item)) return null
  const r = item as Record<string, unknown>
  const key = cslText(r.id) ?? cslText(r['citation-key'])
  if (key === undefined) return null
  const entry: CitationEntry = { key }
  const set = <K extends keyof CitationEntry>(k: K, v: CitationEntry[K] | undefined) => {
    if (v !== undefined) entry[k] = v
  }
  set('type', cslText(r.type))
  set('title', cslText(r.title))
  if (Array.isArray(r.author)) {
    const names = r.author
      .map((a) => {
        if (a === null || typeof a !== 'object') return undefined
        const p = a as Record<string, unknown>
        return cslText(p.literal) ?? ([cslText(p.given), cslText(p.family)].filter(Boolean).join(' ') || undefined)
      })
      .filter((n): n is string => n !== undefined)
    if (names.length > 0) entry.authors = names
  }
  const parts = (r.issued as { 'date-parts'?: unknown[][] } | undefined)?.['date-parts']
  set('year', Array.isArray(parts) && Array.isArray(parts[0]) ? cslText(parts[0][0]) : undefined)
  set('venue', cslText(r['container-title']) ?? cslText(r.publisher))
  set('doi', cslText(r.DOI))
  set('url', cslText(r.URL))
  set('abstract', cslText(r.abstract))
  set('keywords', cslText(r.keyword))
  return entry
}

function parseCslJson(text: string): CitationEntry[] {
  let data: unknown
  try {
    data = JSON.parse(text)
  } catch {
    return []
  }
  const items = Array.isArray(data)
    ? data
    : data !== null && typeof data === 'object' && Array.isArray((data as { items?: unknown }).items)
      ? (data as { items: unknown[] }).items
      : [data]
  return items.map(cslEntry).filter((e): e is CitationEntry => e !== null)
}

// ---- BibTeX ----

// Braces and runs of white space are TeX's, not the text's.
const bibClean = (value: string) => value.replace(/[{}]/g, '').replace(/\s+/g, ' ').trim()

class BibReader {
  pos = 0
  constructor(readonly text: string) {}

  skipBlank(): void {
    while (this.pos < this.text.length && /\s/.test(this.text[this.pos]!)) this.pos++
  }

  // The text inside a group that opens at `pos`, which is left after its close; null when the
  // group never closes.
  group(open: string, close: string): string | null {
    let depth = 0
    const start = this.pos + 1
    for (let i = this.pos; i < this.text.length; i++) {
      const ch = this.text[i]
      if (ch === '\\') {
        i++
        continue
      }
      if (ch === open) depth++
      else if (ch === close && --depth === 0) {
        this.pos = i + 1
        return this.text.slice(start, i)
      }
    }
    return null
  }

  // A quoted value: up to the next '"' outside braces.
  quoted(): string | null {
    let depth = 0
    for (let i = this.pos + 1; i < this.text.length; i++) {
      const ch = this.text[i]
      if (ch === '\\') {
        i++
        continue
      }
      if (ch === '{') depth++
      else if (ch === '}') depth--
      else if (ch === '"' && depth === 0) {
        const value = this.text.slice(this.pos + 1, i)
        this.pos = i + 1
        return value
      }
    }
    return null
  }
}

function parseBibFields(body: string): Map<string, string> {
  const fields = new Map<string, string>()
  const r = new BibReader(body)
  while (r.pos < body.length) {
    r.skipBlank()
    const name = /^[A-Za-z][\w-]*/.exec(body.slice(r.pos))
    if (!name) {
      // Not a field: move on past the next comma.
      const comma = body.indexOf(',', r.pos)
      if (comma === -1) break
      r.pos = comma + 1
      continue
    }
    r.pos += name[0].length
    r.skipBlank()
    if (body[r.pos] !== '=') continue
    r.pos++
    const pieces: string[] = []
    for (;;) {
      r.skipBlank()
      const ch = body[r.pos]
      let piece: string | null
      if (ch === '{') piece = r.group('{', '}')
      else if (ch === '"') piece = r.quoted()
      else {
        const word = /^[^,#\s}]+/.exec(body.slice(r.pos))
        piece = word ? word[0] : null
        if (word) r.pos += word[0].length
      }
      if (piece === null) return fields
      pieces.push(piece)
      r.skipBlank()
      if (body[r.pos] !== '#') break
      r.pos++
    }
    const key = name[0].toLowerCase()
    if (!fields.has(key)) fields.set(key, bibClean(pieces.join('')))
    r.skipBlank()
    if (body[r.pos] === ',') r.pos++
  }
  return fields
}

const skippedBibTypes = new Set(['comment', 'string', 'preamble'])

function parseBibtex(text: string): CitationEntry[] {
  const entries: CitationEntry[] = []
  const r = new BibReader(text)
  for (;;) {
    const at = text.indexOf('@', r.pos)
    if (at === -1) break
    r.pos = at + 1
    const type = /^[A-Za-z]+/.exec(text.slice(r.pos))
    if (!type) continue
    r.pos += type[0].length
    r.skipBlank()
    const open = text[r.pos]
    if (open !== '{' && open !== '(') continue
    const body = r.group(open, open === '{' ? '}' : ')')
    if (body === null) break
    if (skippedBibTypes.has(type[0].toLowerCase())) continue
    const comma = body.indexOf(',')
    const key = (comma === -1 ? body : body.slice(0, comma)).trim()
    if (key === '' || /[\s={}]/.test(key)) continue
    const fields = comma === -1 ? new Map<string, string>() : parseBibFields(body.slice(comma + 1))
    const entry: CitationEntry = { key, type: type[0].toLowerCase() }
    const take = (k: keyof CitationEntry, ...names: string[]) => {
      for (const n of names) {
        const v = fields.get(n)
        if (v) {
          ;(entry as unknown as Record<string, string>)[k] = v
          return
        }
      }
    }
    take('title', 'title')
    const authors = fields.get('author')
    if (authors) entry.authors = authors.split(/\s+and\s+/).map((a) => a.trim()).filter(Boolean)
    take('year', 'year')
    take('venue', 'journal', 'booktitle', 'publisher')
    take('doi', 'doi')
    take('url', 'url')
    take('abstract', 'abstract')
    take('keywords', 'keywords')
    entries.push(entry)
  }
  return entries
}

// ---- the note text ----

// A YAML double-quoted scalar: the value can hold colons, quotes and line breaks safely.
const yamlQuoted = (value: string) =>
  `"${value.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\r?\n/g, '\\n')}"`

/** The Markdown text of a citation note: its front matter, title, authors, venue and abstract. */
export function citationToMarkdown(entry: CitationEntry): string {
  const front = [`citation_key: ${yamlQuoted(entry.key)}`]
  if (entry.type) front.push(`type: ${yamlQuoted(entry.type)}`)
  // Unquoted, as the DOI reader of pasted notes takes the rest of the line; a DOI has no blanks.
  if (entry.doi) front.push(`doi: ${entry.doi.replace(/\s+/g, '')}`)
  if (entry.year) front.push(`date: ${yamlQuoted(entry.year)}`)
  if (entry.venue) front.push(`journal: ${yamlQuoted(entry.venue)}`)
  const lines = ['---', ...front, '---', '', `# ${entry.title ?? entry.key}`, '']
  if (entry.authors && entry.authors.length > 0) lines.push(entry.authors.join(', '), '')
  const published = [entry.venue, entry.year].filter(Boolean).join(', ')
  if (published) lines.push(`*${published}*`, '')
  if (entry.doi) lines.push(`DOI: [${entry.doi}](https://doi.org/${entry.doi})`, '')
  if (entry.url && !entry.doi) lines.push(`<${entry.url}>`, '')
  if (entry.abstract) lines.push('## Abstract', '', entry.abstract, '')
  return lines.join('\n')
}
