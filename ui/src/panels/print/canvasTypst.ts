// The canvas drawn as one Typst page: every note a rounded box at its canvas place and size, every
// link between printed notes a line from box edge to box edge. One canvas unit is one point. Pure
// text in, text out; the print action compiles and saves the result.
//
// Every piece of note text reaches the document as a string literal, never as markup, so nothing a
// note holds can act as Typst code.

import type { Edge, Node } from '../../bridge/contracts'

/** Blank space added around the notes' bounding box. */
export const PAGE_MARGIN = 40
export const DEFAULT_NODE_WIDTH = 200
export const DEFAULT_NODE_HEIGHT = 120
export const TEXT_COLOR = '#18181b'
export const NODE_BORDER_COLOR = '#94a3b8'
export const DEFAULT_EDGE_COLOR = '#64748b'
export const ARROW_LENGTH = 12
export const ARROW_HALF_WIDTH = 5
/** Edges this long or shorter get no arrow head: it would cover the whole line. */
const ARROW_MIN_LENGTH = 24
/** The line stops short of the tip so its round cap does not poke through the head. */
const ARROW_LINE_SHORTENING = 0.9 * ARROW_LENGTH
/** One body line's height at 12 pt with the document's leading: how many source lines can show. */
const BODY_LINE_HEIGHT = 9.6
const LABEL_WIDTH = 200

/** The fields of a note the drawing reads. */
export type PrintNode = Pick<
  Node,
  'id' | 'title' | 'markdown_content' | 'node_type' | 'canvas_x' | 'canvas_y' | 'width' | 'height' | 'color_theme'
>

/** The fields of a link the drawing reads. */
export type PrintEdge = Pick<Edge, 'source_node_id' | 'target_node_id' | 'label' | 'color' | 'directed'>

export interface Point {
  x: number
  y: number
}

export interface Box {
  x: number
  y: number
  width: number
  height: number
}

export interface CssColor {
  r: number
  g: number
  b: number
  a: number
  /** The hexadecimal text as matched; null for the functional forms. */
  hex: string | null
}

// What follows the whole points for each count of hundredths: "pt", ".5pt", ".05pt", ".35pt".
const FRACTIONS = Array.from({ length: 100 }, (_, c) =>
  c === 0 ? 'pt' : `.${c % 10 === 0 ? c / 10 : c < 10 ? `0${c}` : c}pt`,
)

/** A number as points: rounded to two decimals, in its shortest form ("12pt", "12.5pt", "12.35pt"). */
export function pt(value: number): string {
  // Whole hundredths written by hand: integers print from a cache, fractions would go through the
  // slow shortest-double printer for every coordinate of a large page.
  const hundredths = Math.round(value * 100)
  if (!Number.isSafeInteger(hundredths)) return `${hundredths / 100}pt`
  const abs = hundredths < 0 ? -hundredths : hundredths
  let whole: number
  let cents: number
  if (abs < 2 ** 32) {
    // Any page under 42 million points: 32-bit arithmetic, no floating-point remainder.
    whole = (abs / 100) >>> 0
    cents = abs - whole * 100
  } else {
    cents = abs % 100
    whole = (abs - cents) / 100
  }
  return hundredths < 0 ? `-${whole}${FRACTIONS[cents]}` : `${whole}${FRACTIONS[cents]}`
}

/** White space as `trim()` and `\s` know it. */
function isSpace(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13)
  if (c < 0xa0) return false
  return (
    c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  )
}

const needsEscape = /[\\"]|\s\s|[^\S ]/

/** The text between a Typst string literal's quotes: backslash doubled, quote escaped, blank runs one blank. */
function escaped(text: string): string {
  // Nearly all text has nothing to escape and goes in as it is.
  if (!needsEscape.test(text)) return text
  const end = text.length
  let shown = ''
  let copied = 0
  for (let i = 0; i < end; i++) {
    const c = text.charCodeAt(i)
    let escape: string
    let next = i + 1
    if (c === 92) escape = '\\\\'
    else if (c === 34) escape = '\\"'
    else if (!isSpace(c)) continue
    else {
      while (next < end && isSpace(text.charCodeAt(next))) next++
      // A lone blank stays as it is.
      if (c === 32 && next === i + 1) continue
      escape = ' '
    }
    shown += text.slice(copied, i) + escape
    copied = next
    i = next - 1
  }
  return shown + text.slice(copied)
}

/** A Typst string literal: backslash doubled, quote escaped, every run of white space one blank. */
export function typstString(text: string): string {
  return `"${escaped(text)}"`
}

const hexPattern = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i
const functionalPattern = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*([\d.]+)\s*)?\)$/i

/**
 * A colour text as channels: "#" with 3, 6 or 8 hexadecimal digits, or rgb()/rgba() with three
 * whole channels and an optional alpha (capped at 1). Null for anything else.
 */
export function parseCssColor(text: string | null | undefined): CssColor | null {
  if (typeof text !== 'string') return null
  const c = text.trim()
  const hex = hexPattern.exec(c)
  if (hex) {
    let digits = hex[1]!
    if (digits.length === 3) digits = digits.replace(/./g, '$&$&')
    const byte = (i: number) => parseInt(digits.slice(i, i + 2), 16)
    return { r: byte(0), g: byte(2), b: byte(4), a: digits.length === 8 ? byte(6) / 255 : 1, hex: c }
  }
  const fn = functionalPattern.exec(c)
  if (!fn) return null
  const alpha = fn[4] === undefined ? 1 : Number(fn[4])
  // "1.2.3" matches the digits-and-dots pattern but is no number.
  if (!Number.isFinite(alpha)) return null
  // Channels above 255 count as 255, as the canvas itself shows them; Typst refuses them.
  const channel = (s: string) => Math.min(255, Number(s))
  return { r: channel(fn[1]!), g: channel(fn[2]!), b: channel(fn[3]!), a: Math.min(1, alpha), hex: null }
}

/** The colour as a Typst value, or null when it cannot be read. */
export function typstColor(text: string | null | undefined): string | null {
  const c = parseCssColor(text)
  if (!c) return null
  if (c.hex !== null) return `rgb("${c.hex}")`
  return `rgb(${c.r}, ${c.g}, ${c.b}, ${Math.round(c.a * 100)}%)`
}

/** Whether the colour, laid over white, is dark enough to need white text. False when unreadable. */
export function isDarkColor(text: string | null | undefined): boolean {
  const c = parseCssColor(text)
  if (!c) return false
  const over = (v: number) => v * c.a + 255 * (1 - c.a)
  return 0.299 * over(c.r) + 0.587 * over(c.g) + 0.114 * over(c.b) < 255 / 2
}

/** Where the ray from the box's centre towards `target` leaves the box; the centre for the centre. */
export function boxEdgePoint(box: Box, target: Point): Point {
  const cx = box.x + box.width / 2
  const cy = box.y + box.height / 2
  const dx = target.x - cx
  const dy = target.y - cy
  if (dx === 0 && dy === 0) return { x: cx, y: cy }
  const scale = Math.min(dx === 0 ? Infinity : box.width / 2 / Math.abs(dx), dy === 0 ? Infinity : box.height / 2 / Math.abs(dy))
  return { x: cx + dx * scale, y: cy + dy * scale }
}

/** All nodes when nothing is selected, else the selected ones, in the nodes' own order. */
export function nodesToPrint<N extends { id: string }>(
  nodes: readonly N[],
  selectedIds: Iterable<string> | null | undefined,
): N[] {
  const wanted = new Set(selectedIds ?? [])
  if (wanted.size === 0) return nodes.slice()
  return nodes.filter((n) => wanted.has(n.id))
}

/** Whether a link is drawn: both its ends are among the printed ids, and they differ. */
function isPrintedLink(edge: Pick<Edge, 'source_node_id' | 'target_node_id'>, printed: { has(id: string): boolean }): boolean {
  return edge.source_node_id !== edge.target_node_id && printed.has(edge.source_node_id) && printed.has(edge.target_node_id)
}

/** The links drawn among `nodes`: both ends printed and different, in the given order. */
export function edgesToPrint<E extends Pick<Edge, 'source_node_id' | 'target_node_id'>>(
  nodes: readonly { id: string }[],
  edges: readonly E[],
): E[] {
  const ids = new Set(nodes.map((n) => n.id))
  return edges.filter((e) => isPrintedLink(e, ids))
}

// A stored size of 0 (or none at all, from older rows) means the card's default size.
const sizeOr = (value: number | null | undefined, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback

/** A printed note's box with its centre, where its links aim. */
interface PlacedBox extends Box {
  centre: Point
}

function boxOf(node: PrintNode): PlacedBox {
  const x = node.canvas_x
  const y = node.canvas_y
  const width = sizeOr(node.width, DEFAULT_NODE_WIDTH)
  const height = sizeOr(node.height, DEFAULT_NODE_HEIGHT)
  return { x, y, width, height, centre: { x: x + width / 2, y: y + height / 2 } }
}

// The writers below push their pieces onto the list of the page being written; each literal is
// one template string with its quotes.

/** One line of note text as Typst: bold, emphasis and code kept, everything else literal text. */
export function inlineMarkdownToTypst(text: string): string {
  const out: string[] = []
  writeInline(text, out)
  return out.join('')
}

/**
 * The text with every wikilink "[[target]]" or "[[target|alias]]" shown as its alias, or its
 * target when the alias is empty; the target holds no "]" or "|", the alias no "]".
 */
function showWikilinks(text: string): string {
  let at = text.indexOf('[[')
  if (at < 0) return text
  let shown = ''
  let copied = 0
  while (at >= 0) {
    let bar = at + 2
    while (bar < text.length && text.charCodeAt(bar) !== 93 && text.charCodeAt(bar) !== 124) bar++
    let end = -1
    let name = ''
    if (text.charCodeAt(bar) === 93) {
      if (text.charCodeAt(bar + 1) === 93) {
        name = text.slice(at + 2, bar)
        end = bar + 2
      }
    } else if (bar < text.length) {
      const close = text.indexOf(']', bar + 1)
      if (close >= 0 && text.charCodeAt(close + 1) === 93) {
        name = close > bar + 1 ? text.slice(bar + 1, close) : text.slice(at + 2, bar)
        end = close + 2
      }
    }
    if (end < 0) {
      at = text.indexOf('[[', at + 1)
    } else {
      shown += text.slice(copied, at) + name
      copied = end
      at = text.indexOf('[[', end)
    }
  }
  return shown + text.slice(copied)
}

/** The text with every Markdown link "[text](address)" shown as its text; images ("![...](...)") stay. */
function showMarkdownLinks(text: string): string {
  let at = text.indexOf('[')
  if (at < 0) return text
  let shown = ''
  let copied = 0
  while (at >= 0) {
    const close = at > 0 && text.charCodeAt(at - 1) === 33 ? -1 : text.indexOf(']', at + 1)
    const end = close > at + 1 && text.charCodeAt(close + 1) === 40 ? text.indexOf(')', close + 2) : -1
    if (end > close + 2) {
      shown += text.slice(copied, at) + text.slice(at + 1, close)
      copied = end + 1
      at = text.indexOf('[', copied)
    } else {
      at = text.indexOf('[', at + 1)
    }
  }
  return shown + text.slice(copied)
}

/**
 * Pushes one line of note text with its inline runs: "**bold**", "*emphasis*" (no blank right
 * after the opening star) and "`code`", tried in that order at each star or backtick from the
 * left; a run takes the text up to the first closing mark. Everything around the runs is literal.
 */
function writeInline(line: string, out: string[]): void {
  const text = line.includes('[') ? showMarkdownLinks(showWikilinks(line)) : line
  let star = text.indexOf('*')
  let tick = text.indexOf('`')
  if (star < 0 && tick < 0) {
    if (text !== '') out.push(`#"${escaped(text)}"`)
    return
  }
  // A piece of a line with nothing to escape holds nothing to escape either.
  const clean = !needsEscape.test(text)
  const literal = (piece: string) => {
    if (piece !== '') out.push(`#"${clean ? piece : escaped(piece)}"`)
  }
  let plain = 0
  while (star >= 0 || tick >= 0) {
    const at = tick < 0 || (star >= 0 && star < tick) ? star : tick
    let runEnd = 0
    let inner = 1
    let open = '#emph("'
    if (at === tick) {
      runEnd = text.indexOf('`', at + 1) + 1
      open = '#raw("'
    } else if (text.charCodeAt(at + 1) === 42) {
      const close = text.indexOf('*', at + 2)
      if (close >= 0 && text.charCodeAt(close + 1) === 42) runEnd = close + 2
      inner = 2
      open = '#strong("'
    } else if (at + 1 < text.length && !isSpace(text.charCodeAt(at + 1))) {
      runEnd = text.indexOf('*', at + 2) + 1
    }
    let next = at + 1
    if (runEnd > 0) {
      literal(text.slice(plain, at))
      if (runEnd - at > 2 * inner) {
        const inside = text.slice(at + inner, runEnd - inner)
        out.push(`${open}${clean ? inside : escaped(inside)}")`)
      } else {
        // "****" and "``": nothing inside, so the marks are the text.
        literal(text.slice(at, runEnd))
      }
      plain = next = runEnd
    }
    if (star >= 0 && star < next) star = text.indexOf('*', next)
    if (tick >= 0 && tick < next) tick = text.indexOf('`', next)
  }
  literal(plain === 0 ? text : text.slice(plain))
}

// The bullet as an escape: a page of plain ASCII and Latin-1 note text then stays a one-byte string,
// half the memory of one two-byte character anywhere in it, and about a third faster to write.
const BULLET = '#"\\u{2022} "'

const isDigit = (c: number) => c >= 48 && c <= 57

/**
 * Whether text[start, end) is a rule ("***", "___", "---" and longer) or a table's separator row
 * (only "-", ":", "|" and white space, at least one "-"). White space can lead only what is left
 * after a quote mark, and any kind of it counts there.
 */
function isRule(text: string, start: number, end: number): boolean {
  const first = text.charCodeAt(start)
  if (first === 42 || first === 95) {
    if (end - start < 3) return false
    for (let i = start + 1; i < end; i++) if (text.charCodeAt(i) !== first) return false
    return true
  }
  if (first !== 45 && first !== 124 && first !== 58 && !isSpace(first)) return false
  let dash = false
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i)
    if (c === 45) dash = true
    else if (c !== 124 && c !== 58 && !isSpace(c)) return false
  }
  return dash
}

/**
 * Where the text of a heading ("#" to "######", white space, text) or a list item ("-", "*", "+"
 * or digits and ".", white space, text) on text[start, end) begins, or -1 when the line is
 * neither. The text runs to the line's end and holds no line break.
 */
function markedTextStart(text: string, start: number, end: number, heading: boolean): number {
  let i = start
  if (heading) {
    while (text.charCodeAt(i) === 35) i++
    if (i - start > 6) return -1
  } else {
    while (isDigit(text.charCodeAt(i))) i++
    if (i > start) {
      if (text.charCodeAt(i) !== 46) return -1
      i++
    } else {
      const c = text.charCodeAt(start)
      if (c !== 45 && c !== 42 && c !== 43) return -1
      i++
    }
  }
  if (i >= end || !isSpace(text.charCodeAt(i))) return -1
  while (i < end && isSpace(text.charCodeAt(i))) i++
  if (i >= end) return -1
  for (let k = i; k < end; k++) {
    const c = text.charCodeAt(k)
    if (c === 10 || c === 13 || c === 0x2028 || c === 0x2029) return -1
  }
  return i
}

/**
 * Where the text after a front matter block begins: the block opens with a "---" line and ends at
 * the first later line that starts with "---", with that line's break. 0 when there is none.
 */
function frontMatterEnd(text: string): number {
  if (!text.startsWith('---')) return 0
  const open = text[3] === '\n' ? 4 : text[3] === '\r' && text[4] === '\n' ? 5 : 0
  if (open === 0) return 0
  const close = text.indexOf('\n---', open)
  if (close < 0) return 0
  let end = close + 4
  if (text[end] === '\r') end++
  if (text[end] === '\n') end++
  return end
}

/**
 * The first lines of a note's text as Typst markup for a box `height` high: as many source lines
 * as could show at all (the box clips the rest), headings bold, list items with a bullet.
 */
export function nodeBodyToTypst(content: string | null | undefined, height: number): string {
  const out: string[] = []
  writeBody(content, height, out)
  return out.join('')
}

/** Pushes the body's pieces; nothing at all for a body that shows nothing. */
function writeBody(content: string | null | undefined, height: number, out: string[]): void {
  if (!content) return
  const maxLines = Math.ceil(height / BODY_LINE_HEIGHT)
  if (!(maxLines > 0)) return
  let paragraphStart = true
  let from = frontMatterEnd(content)
  // Line by line without splitting the whole text: a long note shows only its first few lines.
  for (let count = 0; count < maxLines; count++) {
    const lineEnd = content.indexOf('\n', from)
    let start = from
    // White space at both ends goes, a CR before the LF with it; then one quote mark and one blank.
    let end = lineEnd < 0 ? content.length : lineEnd
    from = lineEnd + 1
    while (start < end && isSpace(content.charCodeAt(start))) start++
    while (end > start && isSpace(content.charCodeAt(end - 1))) end--
    if (start < end && content.charCodeAt(start) === 62) {
      start++
      if (content.charCodeAt(start) === 32 && start < end) start++
    }
    if (start === end) {
      if (!paragraphStart) out.push('#parbreak()')
      paragraphStart = true
    } else {
      if (!isRule(content, start, end)) {
        if (!paragraphStart) out.push('#linebreak()')
        paragraphStart = false
        const c = content.charCodeAt(start)
        const heading = c === 35 ? markedTextStart(content, start, end, true) : -1
        const item =
          heading < 0 && (c === 45 || c === 42 || c === 43 || isDigit(c)) ? markedTextStart(content, start, end, false) : -1
        if (heading >= 0) {
          out.push(`#text(weight: "bold", "${escaped(content.slice(heading, end))}")`)
        } else if (item >= 0) {
          out.push(BULLET)
          writeInline(content.slice(item, end), out)
        } else {
          writeInline(content.slice(start, end), out)
        }
      }
    }
    if (lineEnd < 0) break
  }
}

interface PrintColor {
  typst: string | null
  dark: boolean
}

// A page holds thousands of notes in a handful of palette colours: each colour text is read once.
function colorReader(): (text: string | null | undefined) => PrintColor {
  const seen = new Map<string, PrintColor>()
  const none: PrintColor = { typst: null, dark: false }
  return (text) => {
    if (typeof text !== 'string') return none
    let color = seen.get(text)
    if (!color) {
      color = { typst: typstColor(text), dark: isDarkColor(text) }
      seen.set(text, color)
    }
    return color
  }
}

const FONTS = ['Inter', 'Helvetica Neue', 'Arial', 'Libertinus Serif'].map((f) => `"${f}"`).join(', ')
const EDGE_COLOR = `rgb("${DEFAULT_EDGE_COLOR}")`
const NODE_STROKE = `1.5pt + rgb("${NODE_BORDER_COLOR}")`
const NODE_FRAME = `, fill: white, stroke: ${NODE_STROKE}, radius: `
const NOTE_FILL = ', clip: true, block(width: 100%, height: 100%, fill: '
const NOTE_TITLE = ', inset: 10pt)[#text(weight: "bold", size: 14pt, "'
const TAG_TITLE = ', inset: 3pt)[#text(weight: "bold", size: 12pt, "'
const DARK_NOTE_TITLE = ', inset: 10pt)[#set text(fill: white);#text(weight: "bold", size: 14pt, "'
const DARK_TAG_TITLE = ', inset: 3pt)[#set text(fill: white);#text(weight: "bold", size: 12pt, "'
/** How many pieces gather before they are joined into one run of the page: tens of kilobytes. */
const RUN_PIECES = 300


/**
 * The whole page as Typst source: the page exactly the notes' bounds plus the margin, then the
 * link lines and arrow heads, then every link label (above all lines), then the notes. Throws for
 * an empty note list, which has no page size.
 */
export function buildCanvasTypst(nodes: readonly PrintNode[], edges: readonly PrintEdge[]): string {
  if (nodes.length === 0) throw new Error('There are no nodes to print')
  const boxes = new Map<string, PlacedBox>()
  let left = Infinity
  let top = Infinity
  let right = -Infinity
  let bottom = -Infinity
  for (const node of nodes) {
    const box = boxOf(node)
    boxes.set(node.id, box)
    left = Math.min(left, box.x)
    top = Math.min(top, box.y)
    right = Math.max(right, box.x + box.width)
    bottom = Math.max(bottom, box.y + box.height)
  }
  left -= PAGE_MARGIN
  top -= PAGE_MARGIN
  right += PAGE_MARGIN
  bottom += PAGE_MARGIN
  const colorOf = colorReader()

  // The page's text in flat runs of many lines. Each line, or each literal of a note's text, is one
  // template string; they gather in `out` (in `labelOut` for the labels, which come after all
  // lines) and are joined a few hundred at a time: runs that size stay well below the size the heap
  // keeps apart, the pieces die young, and the final join copies a few hundred runs.
  const out: string[] = []
  const labelOut: string[] = []
  const flush = (pieces: string[], into: string[], least: number) => {
    if (pieces.length < least) return
    into.push(pieces.join(''))
    pieces.length = 0
  }
  const lines: string[] = [
    `#set page(width: ${pt(right - left)}, height: ${pt(bottom - top)}, margin: 0pt, fill: white)\n`,
    `#set text(font: (${FONTS}), size: 12pt, fill: rgb("${TEXT_COLOR}"))\n`,
    '#set par(leading: 0.5em, spacing: 0.7em)\n',
  ]
  const labels: string[] = []

  // The links edgesToPrint keeps, told by the boxes' own ids.
  for (const edge of edges) {
    if (!isPrintedLink(edge, boxes)) continue
    const from = boxes.get(edge.source_node_id)!
    const to = boxes.get(edge.target_node_id)!
    const start = boxEdgePoint(from, to.centre)
    const end = boxEdgePoint(to, from.centre)
    const sx = start.x
    const sy = start.y
    const ex = end.x
    const ey = end.y
    const length = Math.hypot(ex - sx, ey - sy)
    if (length === 0) continue
    const ux = (ex - sx) / length
    const uy = (ey - sy) / length
    const color = colorOf(edge.color).typst ?? EDGE_COLOR
    const arrow = edge.directed !== false && length > ARROW_MIN_LENGTH
    const stop = arrow ? ARROW_LINE_SHORTENING : 0
    out.push(
      `#place(top + left, line(start: (${pt(sx - left)}, ${pt(sy - top)}), end: (${pt(ex - ux * stop - left)}, ` +
        `${pt(ey - uy * stop - top)}), stroke: (paint: ${color}, thickness: 1.5pt, cap: "round")))\n`,
    )
    if (arrow) {
      const bx = ex - ux * ARROW_LENGTH
      const by = ey - uy * ARROW_LENGTH
      const w = ARROW_HALF_WIDTH
      out.push(
        `#place(top + left, polygon(fill: ${color}, (${pt(ex - left)}, ${pt(ey - top)}), (${pt(bx - uy * w - left)}, ` +
          `${pt(by + ux * w - top)}), (${pt(bx + uy * w - left)}, ${pt(by - ux * w - top)})))\n`,
      )
    }
    flush(out, lines, RUN_PIECES)
    if (edge.label) {
      labelOut.push(
        `#place(top + left, dx: ${pt((sx + ex) / 2 - LABEL_WIDTH / 2 - left)}, dy: ${pt((sy + ey) / 2 - 8 - top)}, ` +
          `box(width: ${LABEL_WIDTH}pt, align(center, box(fill: white, inset: 2pt, text(size: 10pt, "${escaped(edge.label)}")))))\n`,
      )
      flush(labelOut, labels, RUN_PIECES)
    }
  }
  flush(out, lines, 0)
  flush(labelOut, labels, 0)
  for (let i = 0; i < labels.length; i++) lines.push(labels[i]!)

  for (const node of nodes) {
    const box = boxes.get(node.id)!
    const tag = node.node_type === 'tag'
    const color = colorOf(node.color_theme)
    const frame = tag ? pt(box.height / 2) : '8pt'
    const title = tag ? (color.dark ? DARK_TAG_TITLE : TAG_TITLE) : color.dark ? DARK_NOTE_TITLE : NOTE_TITLE
    out.push(
      `#place(top + left, dx: ${pt(box.x - left)}, dy: ${pt(box.y - top)}, block(width: ${pt(box.width)}, ` +
        `height: ${pt(box.height)}${NODE_FRAME}${frame}${NOTE_FILL}${color.typst ?? 'white'}${title}${escaped(node.title ?? '')}")`,
    )
    if (!tag) {
      // The break between title and body only when the body writes anything.
      const breakAt = out.push('')
      writeBody(node.markdown_content, box.height, out)
      if (out.length > breakAt) out[breakAt - 1] = '#parbreak()'
    }
    out.push(']))\n')
    flush(out, lines, RUN_PIECES)
  }
  flush(out, lines, 0)
  return lines.join('')
}
