// Notes out as one Typst document: a preamble, one section per note (or per paper), and the
// connections between the exported notes. Pure text in, text out, apart from `exportToPdf`, which
// hands the source to the native engine.
//
// Note text is Markdown that other programs and MCP clients may have written. It is turned into
// Typst markup by a fixed list of replacements, and then every "#" and every reference "@" left in
// it is escaped, so nothing a note holds can run as Typst code; only the document's own
// `#link`, `#quote` and `#line` stay live. Where a note would leave raw text, math or a comment
// open, the opener is escaped instead, so one note cannot change how the engine reads the next.

import type { Edge, Node } from '../../bridge/contracts'
import { DOI_RESOLVER } from '../../text/citations'
import { typstString } from '../print/canvasTypst'
import { compileToPdf } from '../print/useCanvasPrint'

export interface ExportOptions {
  title: string
  author?: string
  date?: string
  /** A Typst paper name. */
  paperSize: string
  /** A Typst length. */
  fontSize: string
  /** A Typst length. */
  marginSize: string
  includeConnections: boolean
  /** Keep the given note order instead of sorting by canvas position. */
  preserveOrder?: boolean
}

export const DEFAULT_EXPORT_OPTIONS: Readonly<ExportOptions> = Object.freeze({
  title: 'Kavex Export',
  paperSize: 'a4',
  fontSize: '11pt',
  marginSize: '2.5cm',
  includeConnections: true,
})

// Where a citation's DOI link points; the note writers' links use the same address.
export { DOI_RESOLVER }

/** The fields of a note the document reads. */
type DocumentNode = Pick<Node, 'id' | 'title' | 'markdown_content' | 'node_type' | 'canvas_x' | 'canvas_y'>

/** The fields of a link the document reads. */
type DocumentEdge = Pick<Edge, 'source_node_id' | 'target_node_id' | 'link_type'>

/** Notes whose vertical positions fall into the same band of this height read as one row. */
const ROW_BAND = 200

// ---- escaping --------------------------------------------------------------------------------

/**
 * Text for Typst markup: backslash, "$", "#", "@", "*" and "_" each get a backslash in front. One
 * pass gives the same as doubling the backslashes first and then marking the others.
 */
export function escapeTypstText(text: string): string {
  return text.replace(/[\\$#@*_]/g, '\\$&')
}

/**
 * A title or a picked citation text as the document writes it: escaped as above, and also its
 * backticks, brackets and comment slashes, which would otherwise open raw text that runs on into
 * the next note, close the content block the text sits in, or hide the rest of the line.
 * They render the same.
 */
function markupText(text: string): string {
  return text.replace(/[\\$#@*_`[\]]|\/(?=\/)/g, '\\$&')
}

// ---- Markdown to Typst -----------------------------------------------------------------------

// Stand-ins while converting. Bold goes through markers so the emphasis step cannot take its
// asterisks. The document's own constructs carry HASH for their "#" and CLOSE for the bracket
// that ends their content, so the escaping below can tell them from the note's characters. Both
// are removed from the note first.
const BOLD_OPEN = '\0STRONG\0'
const BOLD_CLOSE = '\0/STRONG\0'
const HASH = '\0'
const CLOSE = '\x01'
const STAND_INS = /[\0\x01]/g

const HEADINGS: readonly (readonly [RegExp, string])[] = [
  [/^######\s+(.+)$/gm, '====== $1'],
  [/^#####\s+(.+)$/gm, '===== $1'],
  [/^####\s+(.+)$/gm, '==== $1'],
  [/^###\s+(.+)$/gm, '=== $1'],
  [/^##\s+(.+)$/gm, '== $1'],
  [/^#\s+(.+)$/gm, '= $1'],
]
const BOLD = /\*\*([^*]+)\*\*/g
const EMPHASIS = /\*([^*\x00]+)\*/g
const BOLD_MARKERS = /\0\/?STRONG\0/g
const LINK = /\[([^\]]+)\]\(([^)]+)\)/g
const QUOTE = /^>\s+(.+)$/gm
const NUMBERED = /^\d+\.\s+/gm
const RULE = /^---+$/gm

const LINE_HEADER = 'line(length: 100%)'

/**
 * A note's Markdown as Typst markup: headings, bold, emphasis, links, quotes, numbered lists and
 * rules converted; fenced and inline code kept as written; everything else passes, except that
 * "#" and reference "@" become text.
 */
export function markdownToTypst(markdown: string): string {
  let s = markdown.includes('\0') || markdown.includes('\x01') ? markdown.replace(STAND_INS, '') : markdown
  if (s.includes('#')) for (const [pattern, replacement] of HEADINGS) s = s.replace(pattern, replacement)
  if (s.includes('*')) {
    s = s.replace(BOLD, `${BOLD_OPEN}$1${BOLD_CLOSE}`).replace(EMPHASIS, '_$1_').replace(BOLD_MARKERS, '*')
  }
  // Fenced blocks and inline code stay as they are, and the escaping leaves them alone.
  if (s.includes('](')) {
    s = s.replace(LINK, (_m, text: string, target: string) => `${HASH}link(${typstString(target)})[${text}${CLOSE}`)
  }
  if (s.includes('>')) s = s.replace(QUOTE, `${HASH}quote[$1${CLOSE}`)
  if (s.includes('.')) s = s.replace(NUMBERED, '+ ')
  if (s.includes('---')) s = s.replace(RULE, HASH + LINE_HEADER)
  return keepAsText(s)
}

// What the escaping scan stops at. In markup: escapes, raw text, comments, math, the two signs,
// brackets, the stand-ins, and bare web addresses (the engine reads those as one token, "#" and
// "@" included). In math: escapes, strings, comments, the end, the signs and the stand-ins.
const MARKUP_STOPS = /[\\`/$#@\0\x01[\]]|https?:\/\//g
const MATH_STOPS = /[\\"/$#@\0\x01]/g
const NEWLINE = /[\n\r\v\f\u0085\u2028\u2029]/g
/** After "@", a character that makes it a reference. */
const REFERENCE_START = /[\p{ID_Continue}-]/uy
/** After ".", a character that would make the engine read on as a field of the construct before. */
const FIELD_START = /[\p{ID_Start}_]/uy
/** Characters a bare web address runs on with; brackets only when balanced. */
const ADDRESS_CHAR = /[0-9A-Za-z!#$%&'*+,\-./:;=?@_~]/

/**
 * Escapes the note's "#" and reference "@" wherever the Typst engine would read markup or math,
 * following the engine's own reading of escapes, raw text, comments, bare addresses, math and
 * strings, and keeps the stand-in constructs live. The brackets of the note inside a construct's
 * content are escaped so that only the construct's own bracket ends it, and a construct directly
 * followed by "(", "[", ";" or a field name gets a ";" so the engine does not read on into the
 * note's text as code.
 */
function keepAsText(s: string): string {
  if (!/[\\`/$#@\0\x01[\]]/.test(s)) return s
  const closeOf = pairConstructs(s)
  // Pieces joined once: a string grown piece by piece costs more to flatten in the final join.
  const out: string[] = []

  /** Text as written, with the stand-ins as the characters they stand for. */
  const verbatim = (from: number, to: number) => {
    const text = s.slice(from, to)
    if (!text.includes('\0') && !text.includes('\x01')) return text
    return text.replace(STAND_INS, (c) => (c === HASH ? '#' : ']'))
  }

  /** A backslash at k: the engine escapes the next character with it. */
  const escape = (k: number): number => {
    const next = s.charCodeAt(k + 1)
    // Before a construct's "#" or bracket it would escape ours: written as a backslash of its own.
    if (next === 0 || next === 1) {
      out.push('\\\\')
      return k + 1
    }
    if (Number.isNaN(next) || /\s/.test(s[k + 1]!)) {
      out.push('\\')
      return k + 1
    }
    const low = s.charCodeAt(k + 2)
    const end = next >= 0xd800 && next <= 0xdbff && low >= 0xdc00 && low <= 0xdfff ? k + 3 : k + 2
    out.push(s.slice(k, end))
    return end
  }

  /** "@" at k. */
  const at = (k: number, limit: number): number => {
    REFERENCE_START.lastIndex = k + 1
    out.push(k + 1 < limit && REFERENCE_START.test(s) ? '\\@' : '@')
    return k + 1
  }

  /** "/" at k: a comment as written, or the slash alone. -1 when a comment would run past limit. */
  const comment = (k: number, limit: number, inContent: boolean): number => {
    const next = s[k + 1]
    if (k + 1 < limit && next === '/') {
      NEWLINE.lastIndex = k + 2
      const end = NEWLINE.exec(s)?.index ?? s.length
      if (end <= limit) {
        out.push(verbatim(k, end))
        return end
      }
      if (!inContent) return -1
      // Inside a construct's content the line must not swallow its closing bracket.
      out.push(verbatim(k, limit) + '\n')
      return limit
    }
    if (k + 1 < limit && next === '*') {
      // Block comments nest.
      let depth = 1
      let previous = ''
      for (let j = k + 2; j < limit; j++) {
        const c = s[j]!
        if (previous === '*' && c === '/') {
          if (--depth === 0) {
            out.push(verbatim(k, j + 1))
            return j + 1
          }
          previous = ''
        } else if (previous === '/' && c === '*') {
          depth++
          previous = ''
        } else previous = c
      }
      return -1
    }
    out.push('/')
    return k + 1
  }

  /** Backticks at k: raw text as written, or escaped backticks when it does not close before limit. */
  const raw = (k: number, limit: number): number => {
    let run = 1
    while (k + run < limit && s[k + run] === '`') run++
    // Two backticks are an empty raw text.
    if (run === 2) {
      out.push('``')
      return k + 2
    }
    // The engine closes after the first as many backticks in a row, even where a longer run goes on.
    let j = k + run
    for (;;) {
      j = s.indexOf('`', j)
      if (j < 0 || j >= limit) break
      let found = 1
      while (found < run && j + found < limit && s[j + found] === '`') found++
      if (found === run) {
        out.push(verbatim(k, j + run))
        return j + run
      }
      j += found
    }
    out.push('\\`'.repeat(run))
    return k + run
  }

  /** A bare web address whose scheme starts at k, as the engine delimits it. */
  const address = (k: number, schemeLength: number, limit: number): number => {
    const open: string[] = []
    let j = k + schemeLength
    for (; j < limit; j++) {
      const c = s[j]!
      if (c === '[' || c === '(') open.push(c)
      else if (c === ']' || c === ')') {
        if (open.pop() !== (c === ']' ? '[' : '(')) break
      } else if (!ADDRESS_CHAR.test(c)) break
    }
    out.push(s.slice(k, j))
    return j
  }

  /** After a construct's end at k: ";" when the next character would continue it as code. */
  const endConstruct = (k: number): number => {
    const c = s[k]
    FIELD_START.lastIndex = k + 1
    if (c === '(' || c === '[' || c === ';' || (c === '.' && FIELD_START.test(s))) out.push(';')
    return k
  }

  /** A construct whose HASH is at k; its content is markup up to its closing stand-in. */
  const construct = (k: number): number => {
    if (s.startsWith(LINE_HEADER, k + 1)) {
      out.push('#' + LINE_HEADER)
      return endConstruct(k + 1 + LINE_HEADER.length)
    }
    const close = closeOf.get(k)
    let content = -1
    if (s.startsWith('quote[', k + 1)) content = k + 7
    else if (s.startsWith('link("', k + 1)) {
      // Past the address's string literal, which escapes its backslashes and quotes.
      let j = k + 7
      while (j < s.length && s[j] !== '"') j += s[j] === '\\' ? 2 : 1
      content = j + 3
    }
    if (close === undefined || content < 0) {
      // Not one of ours after all: never live.
      out.push('\\#')
      return k + 1
    }
    out.push('#' + s.slice(k + 1, content))
    markup(content, close, true)
    out.push(']')
    return endConstruct(close + 1)
  }

  /** Math from i up to its closing "$"; returns that index, or -1 when it does not close before limit. */
  const math = (from: number, limit: number): number => {
    let i = from
    for (;;) {
      MATH_STOPS.lastIndex = i
      const k = Math.min(MATH_STOPS.exec(s)?.index ?? limit, limit)
      out.push(s.slice(i, k))
      if (k >= limit) return -1
      switch (s[k]) {
        case '\\':
          i = escape(k)
          break
        case '"': {
          let j = k + 1
          while (j < limit && s[j] !== '"') j += s[j] === '\\' ? 2 : 1
          if (j >= limit) return -1
          out.push(verbatim(k, j + 1))
          i = j + 1
          break
        }
        case '/':
          i = comment(k, limit, false)
          if (i < 0) return -1
          break
        case '$':
          return k
        case '#':
          out.push('\\#')
          i = k + 1
          break
        case '@':
          i = at(k, limit)
          break
        case HASH:
          i = construct(k)
          break
        default:
          // A closing stand-in whose construct raw text or a comment took apart: math text.
          out.push(']')
          i = k + 1
      }
    }
  }

  /** Markup from i up to limit; inContent when that is a construct's content. */
  function markup(from: number, limit: number, inContent: boolean): void {
    let brackets = 0
    let i = from
    for (;;) {
      MARKUP_STOPS.lastIndex = i
      const found = MARKUP_STOPS.exec(s)
      const k = found === null ? limit : Math.min(found.index, limit)
      out.push(s.slice(i, k))
      if (k >= limit) return
      switch (s[k]) {
        case '\\':
          i = escape(k)
          break
        case '`':
          i = raw(k, limit)
          break
        case '/': {
          i = comment(k, limit, inContent)
          if (i < 0) {
            // A block comment left open would hide everything after it.
            out.push('/\\*')
            i = k + 2
          }
          break
        }
        case '$': {
          const mark = out.length
          out.push('$')
          const end = math(k + 1, limit)
          if (end >= 0) {
            out.push('$')
            i = end + 1
          } else {
            // Math left open would run on into the next note: the "$" becomes text instead.
            out.length = mark
            out.push('\\$')
            i = k + 1
          }
          break
        }
        case '#':
          out.push('\\#')
          i = k + 1
          break
        case '@':
          i = at(k, limit)
          break
        case HASH:
          i = construct(k)
          break
        case '[':
          if (inContent) out.push('\\[')
          else {
            brackets++
            out.push('[')
          }
          i = k + 1
          break
        case 'h':
          i = address(k, found![0].length, limit)
          break
        default:
          // "]", or a closing stand-in whose construct raw text or a comment took apart. Inside
          // content only the construct's own bracket may close it; elsewhere an unmatched one
          // would be a syntax error.
          if (!inContent && brackets > 0) {
            brackets--
            out.push(']')
          } else out.push('\\]')
          i = k + 1
      }
    }
  }

  markup(0, s.length, false)
  return out.join('')
}

/** For each construct with content, the index of its closing stand-in: the engine pairs brackets innermost first. */
function pairConstructs(s: string): Map<number, number> {
  const closeOf = new Map<number, number>()
  const open: number[] = []
  const stand = /[\0\x01]/g
  for (let m = stand.exec(s); m !== null; m = stand.exec(s)) {
    if (m[0] === CLOSE) {
      const start = open.pop()
      if (start !== undefined) closeOf.set(start, m.index)
    } else if (!s.startsWith(LINE_HEADER, m.index + 1)) open.push(m.index)
  }
  return closeOf
}

// ---- the document --------------------------------------------------------------------------

function mergeOptions(options: Partial<ExportOptions>): ExportOptions {
  const merged: ExportOptions = { ...DEFAULT_EXPORT_OPTIONS }
  for (const [key, value] of Object.entries(options)) {
    if (value !== undefined) (merged as unknown as Record<string, unknown>)[key] = value
  }
  return merged
}

function preamble(o: ExportOptions): string[] {
  const lines = [
    '#set page(',
    `  paper: ${typstString(o.paperSize)},`,
    `  margin: ${o.marginSize},`,
    ')',
    '',
    '#set text(',
    '  font: "New Computer Modern",',
    `  size: ${o.fontSize},`,
    ')',
    '',
    '#set par(justify: true)',
    '',
    '#set heading(numbering: "1.1")',
    '',
  ]
  if (o.title) {
    lines.push('#align(center)[', `  #text(size: 24pt, weight: "bold")[${markupText(o.title)}]`)
    if (o.author) lines.push('  #v(0.5em)', `  #text(size: 12pt)[${markupText(o.author)}]`)
    if (o.date) lines.push('  #v(0.3em)', `  #text(size: 10pt, style: "italic")[${markupText(o.date)}]`)
    lines.push(']', '', '#v(2em)', '')
  }
  return lines
}

/** Rows of the canvas top to bottom, each left to right; notes that tie keep their given order. */
function documentOrder<N extends DocumentNode>(nodes: readonly N[], preserveOrder: boolean): readonly N[] {
  if (preserveOrder) return nodes
  return nodes
    .map((node, index) => ({ node, index, band: Math.floor(node.canvas_y / ROW_BAND) }))
    .sort((a, b) => a.band - b.band || a.node.canvas_x - b.node.canvas_x || a.index - b.index)
    .map((entry) => entry.node)
}

function noteSection(node: DocumentNode, lines: string[]): void {
  lines.push(`== ${markupText(node.title)}`, '')
  if (node.markdown_content) lines.push(markdownToTypst(node.markdown_content), '')
}

const BYLINE = /\*\*([^*]+)\*\*\s*\((\d{4})\)/
// Single asterisks only: the bold "**Authors:**" of an imported paper is no venue.
const VENUE = /(?<!\*)\*([^*]+)\*(?!\*)/
const DOI = /DOI: \s*\[([^\]]+)\]/
const ABSTRACT = /^## Abstract\r?\n/m

/** A paper: its byline or venue, its DOI link and its abstract's first line, picked from the note. */
function citationSection(node: DocumentNode, lines: string[]): void {
  lines.push(`== ${markupText(node.title)}`, '')
  const content = node.markdown_content ?? ''
  const byline = BYLINE.exec(content)
  if (byline) lines.push(`*${markupText(byline[1]!)}* (${byline[2]})`, '')
  else {
    const venue = VENUE.exec(content)
    if (venue) lines.push(`_${markupText(venue[1]!)}_`, '')
  }
  const doi = DOI.exec(content)
  if (doi) lines.push(`#link(${typstString(DOI_RESOLVER + doi[1])})[DOI: ${markupText(doi[1]!)}]`, '')
  const abstract = ABSTRACT.exec(content)
  if (abstract) {
    const rest = content.slice(abstract.index + abstract[0].length).trimStart()
    lines.push('=== Abstract', '', markupText(rest.split(/\r?\n/, 1)[0]!.trim()), '')
  }
}

/** The links among the exported notes, grouped by type in the order each type first appears. */
function connectionsSection(nodes: readonly DocumentNode[], edges: readonly DocumentEdge[], lines: string[]): void {
  const titles = new Map(nodes.map((n) => [n.id, n.title]))
  const groups = new Map<string, string[]>()
  for (const edge of edges) {
    const type = edge.link_type || 'related'
    let group = groups.get(type)
    if (!group) groups.set(type, (group = []))
    const source = titles.get(edge.source_node_id)
    const target = titles.get(edge.target_node_id)
    if (source !== undefined && target !== undefined) group.push(`- ${markupText(source)} → ${markupText(target)}`)
  }
  lines.push('= Connections', '')
  for (const [type, items] of groups) {
    // Link types come from imports and MCP clients too: escaped like every other text.
    lines.push(`== ${markupText(type.charAt(0).toUpperCase() + type.slice(1))}`, '', ...items, '')
  }
}

/** The notes as one Typst document; the options override the defaults key by key. */
export function buildTypstDocument(
  nodes: readonly DocumentNode[],
  edges: readonly DocumentEdge[],
  options: Partial<ExportOptions> = {},
): string {
  const o = mergeOptions(options)
  const lines = preamble(o)
  for (const node of documentOrder(nodes, o.preserveOrder === true)) {
    if (node.node_type === 'citation') citationSection(node, lines)
    else noteSection(node, lines)
  }
  if (o.includeConnections && edges.length > 0) connectionsSection(nodes, edges, lines)
  return lines.join('\n')
}

/** The proposed file name: the title as a slug, or "kavex-export", then today's UTC date and ".typ". */
export function exportFileName(title: string): string {
  const slug = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
  // A title of nothing but other characters would leave a name that starts with "-".
  return `${slug || 'kavex-export'}-${new Date().toISOString().slice(0, 10)}.typ`
}

/** The document compiled to PDF bytes; a compile failure rejects with "PDF compilation failed: …". */
export function exportToPdf(
  nodes: readonly DocumentNode[],
  edges: readonly DocumentEdge[],
  options: Partial<ExportOptions> = {},
): Promise<Uint8Array> {
  return compileToPdf(buildTypstDocument(nodes, edges, options))
}
