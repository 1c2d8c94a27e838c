// Note text to HTML, in two phases. `renderMarkdown` is synchronous and pure: it returns sanitised
// HTML in which wikilinks are anchors and math and diagrams are placeholders that still carry their
// source. `renderMathAndDiagrams` runs once a view has put that HTML into the page and fills the
// placeholders with SVG: math from the native typesetter, diagrams from the diagram library, which
// is its own file of the bundle and is fetched only when the first diagram is drawn.

import { nextTick } from 'vue'
import { Lexer, Marked, Tokenizer, type Links, type Token, type TokenizerThis, type Tokens } from 'marked'
import DOMPurify, { type Config } from 'dompurify'
import { invoke } from '../bridge/invoke'
import { createLogger } from '../bridge/logger'
import { t } from '../i18n/translate'
import { isFrontmatterMapping, splitFrontmatter } from '../text/frontmatter'
import { wikilinkPattern } from '../text/wikilinks'
import './noteContent.css'

export interface RenderOptions {
  /** Whether a note with this link target exists; without it every link is marked missing. */
  wikilinkExists?: (target: string) => boolean
}

const log = createLogger('MarkdownRenderService')

// ---- Text helpers ----------------------------------------------------------------------------

const contentEntities: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '\u00a0': '&nbsp;' }

/** A text as element content; quotes are left as they are. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>\u00a0]/g, (ch) => contentEntities[ch]!)
}

const codeEntities: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

// Code text and its class go through the stricter escape: the class is an attribute value.
function escapeCode(text: string): string {
  return text.replace(/[&<>"']/g, (ch) => codeEntities[ch]!)
}

let decoder: HTMLTextAreaElement | undefined

/** Character references turned back into characters; tags in the text are not interpreted. */
export function decodeHtmlEntities(text: string): string {
  if (!text.includes('&')) return text
  // A textarea's content is raw text: references are decoded, markup stays text.
  decoder ??= document.createElement('textarea')
  decoder.innerHTML = text
  return decoder.value
}

// ---- Sanitiser settings -----------------------------------------------------------------------

// Markup that could pose as the interface itself (a card, a dialog, a form) or restyle it.
const forbiddenNoteTags = ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed']
const keptDataAttributes = ['data-target', 'data-math', 'data-mermaid-code']
// The classes this renderer writes; any other class in a note is dropped, so no note can borrow
// the interface's own (a "node-card" would otherwise answer the context menu and the link tools).
const rendererClasses = new Set([
  'wikilink',
  'missing',
  'typst-display',
  'typst-inline',
  'typst-pending',
  'mermaid-wrapper',
  'mermaid',
])

export const noteHtmlSanitizeConfig: Config = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: forbiddenNoteTags,
  FORBID_ATTR: ['id', 'role'],
  ALLOW_ARIA_ATTR: false,
  ALLOW_DATA_ATTR: false,
  ADD_ATTR: keptDataAttributes,
}

export const svgSanitizeConfig: Config = {
  ALLOW_UNKNOWN_PROTOCOLS: false,
  ADD_TAGS: [
    'svg', 'g', 'defs', 'symbol', 'use', 'switch', 'path', 'line', 'polyline', 'polygon', 'rect', 'circle',
    'ellipse', 'text', 'tspan', 'textPath', 'marker', 'clipPath', 'mask', 'pattern', 'linearGradient',
    'radialGradient', 'stop', 'filter', 'feGaussianBlur', 'feOffset', 'feBlend', 'feColorMatrix', 'feMerge',
    'feMergeNode', 'feFlood', 'feComposite', 'foreignObject', 'div', 'span', 'p', 'br', 'b', 'i', 'em', 'strong',
  ],
  ADD_ATTR: [
    'xmlns', 'xmlns:xlink', 'xlink:href', 'href', 'x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r', 'rx', 'ry',
    'width', 'height', 'viewBox', 'preserveAspectRatio', 'd', 'points', 'transform', 'pathLength', 'fill',
    'stroke', 'stroke-width', 'stroke-dasharray', 'stroke-linecap', 'stroke-linejoin', 'stroke-miterlimit',
    'opacity', 'fill-opacity', 'stroke-opacity', 'fill-rule', 'dominant-baseline', 'text-anchor',
    'alignment-baseline', 'font-size', 'font-family', 'font-weight', 'font-style', 'letter-spacing', 'dy', 'dx',
    'marker-start', 'marker-mid', 'marker-end', 'clip-path', 'mask', 'filter', 'markerWidth', 'markerHeight',
    'refX', 'refY', 'orient', 'gradientUnits', 'gradientTransform', 'offset', 'stop-color', 'stop-opacity', 'id',
    'class', 'style', 'requiredExtensions',
  ],
}

// One sanitiser per setting, configured once: a configuration passed per call is parsed per call,
// and the note setting's class hook must not touch SVG.
const notePurifier = DOMPurify(window)
notePurifier.setConfig(noteHtmlSanitizeConfig)
notePurifier.addHook('uponSanitizeAttribute', (node, data) => {
  if (data.attrName !== 'class') return
  const isCode = node.nodeName === 'CODE'
  const kept = data.attrValue
    .split(/\s+/)
    .filter((name) => rendererClasses.has(name) || (isCode && name.startsWith('language-')))
  if (kept.length === 0) data.keepAttr = false
  else data.attrValue = kept.join(' ')
})

const svgPurifier = DOMPurify(window)
svgPurifier.setConfig(svgSanitizeConfig)

const textPurifier = DOMPurify(window)
textPurifier.setConfig({ ALLOWED_TAGS: [], ALLOWED_ATTR: [] })

/** Note HTML as far as the HTML profile allows, without anything that could pose as the interface. */
export function sanitizeNoteHtml(html: string): string {
  return notePurifier.sanitize(html)
}

/** Math and diagram SVG. */
export function sanitizeSvg(svg: string): string {
  return svgPurifier.sanitize(svg)
}

/** Only the text of some HTML, still written as HTML ("&", "<" and ">" stay escaped). */
export function stripAllTags(html: string): string {
  return textPurifier.sanitize(html)
}

// ---- Math in text ----------------------------------------------------------------------------
//
// Math is found by the Markdown parser itself, as one more kind of inline text, so it is never
// looked for inside code, fences and their info strings, link destinations and titles, autolinks
// or raw HTML: those are taken whole before any "$" in them is reached. A pair of dollars that
// would close inside one of them (a "$" before a link whose destination holds the other) is no
// math either, and the text of an image, which becomes its alt attribute, gets its dollars back.

interface MathToken extends Tokens.Generic {
  type: 'kavexMath'
  display: boolean
  expression: string
}

// Two dollars, text without a dollar (line breaks allowed), two dollars; or one dollar with no
// dollar next to it, text without a dollar or a line break, and one dollar not followed by another.
const displayMathAt = /^\$\$([^$]+)\$\$/
const inlineMathAt = /^\$(?!\$)([^$\n]+)\$(?!\$)/

// The parser's own patterns for the constructs that take precedence over math.
const inlineRules = Lexer.rules.inline.breaks
const paragraphRule = Lexer.rules.block.gfm.paragraph

// As the parser keys its link definitions.
const normalizeLabel = (label: string) =>
  label.trim().replace(/[ \t\r\n]+/g, ' ').toLowerCase().toUpperCase().toLowerCase()

const constructStarts = new Set(['`', '<', '[', '!', 'h', 'H', 'f', 'F', 'w', 'W'])

// How far the link, image, code span, autolink, raw HTML or bare URL that begins at the start of
// `rest` reaches; 0 when none begins there.
function constructLength(rest: string, before: string | undefined, links: Links): number {
  const ch = rest[0]
  if (ch === '`') return before === '`' ? 0 : (inlineRules.code.exec(rest)?.[0].length ?? 0)
  if (ch === '<') return (inlineRules.autolink.exec(rest) ?? inlineRules.tag.exec(rest))?.[0].length ?? 0
  if (ch === '[' || (ch === '!' && rest[1] === '[')) {
    const link = inlineRules.link.exec(rest)
    if (link) return link[0].length
    // A reference link counts when its label is defined.
    const reference = inlineRules.reflink.exec(rest) ?? inlineRules.nolink.exec(rest)
    const label = reference?.[2] ?? reference?.[1]
    return reference && label !== undefined && Object.hasOwn(links, normalizeLabel(label)) ? reference[0].length : 0
  }
  // A bare URL starts where the parser's text stops for one: not inside a word.
  if (ch === undefined || !'hHfFwW'.includes(ch) || /[A-Za-z0-9]/.test(before ?? '')) return 0
  return inlineRules.url.exec(rest)?.[0].length ?? 0
}

// Whether a construct that begins between the opening dollar (at 0) and the closing one (at
// `close`) reaches past the closing one: the dollars then belong to different parts of the text.
function crossesConstruct(src: string, close: number, links: Links): boolean {
  for (let i = 1; i < close; i++) {
    const ch = src[i]!
    if (ch === '\\') i++
    else if (constructStarts.has(ch) && i + constructLength(src.slice(i), src[i - 1], links) > close) return true
  }
  return false
}

const mathInText = {
  name: 'kavexMath',
  level: 'inline' as const,
  start: (src: string) => src.indexOf('$'),
  tokenizer(this: TokenizerThis, src: string, tokens: Token[]): MathToken | undefined {
    if (src[0] !== '$') return undefined
    // A dollar straight after another one opens nothing, as in "$$$"; a closed formula before
    // it does not count as that other dollar.
    const previous = tokens.at(-1)
    if (previous && previous.type !== 'kavexMath' && previous.raw.endsWith('$')) return undefined
    const display = displayMathAt.exec(src)
    const match = display ?? inlineMathAt.exec(src)
    if (!match) return undefined
    const close = match[0].length - (display ? 2 : 1)
    if (crossesConstruct(src, close, this.lexer.tokens.links)) return undefined
    return { type: 'kavexMath', raw: match[0], display: display !== null, expression: match[1]!.trim() }
  },
  renderer: (token: Tokens.Generic) => mathElement(token.display as boolean, token.expression as string),
}

// A block that opens with display math reaching across an empty line: the parser would end the
// paragraph at the empty line, so the formula, and the rest of the line it closes on, become one
// paragraph here. Only empty lines are bridged; a fence, list or heading inside keeps its meaning.
const displayAcrossEmptyLines = /^ {0,3}\$\$[^$]+\$\$[^\n]*/
const mathOverEmptyLines = {
  name: 'kavexMathParagraph',
  level: 'block' as const,
  tokenizer(this: TokenizerThis, src: string): Tokens.Paragraph | undefined {
    const match = displayAcrossEmptyLines.exec(src)
    if (!match) return undefined
    const text = match[0]
    let at = 0
    let bridged = false
    for (;;) {
      const paragraph = paragraphRule.exec(text.slice(at))
      if (!paragraph) return undefined
      at += paragraph[0].length
      if (at >= text.length) break
      const gap = /^\n(?:[ \t]*\n)+/.exec(text.slice(at))
      if (!gap) return undefined
      at += gap[0].length
      bridged = true
    }
    if (!bridged) return undefined
    const raw = src[text.length] === '\n' ? `${text}\n` : text
    return { type: 'paragraph', raw, text, tokens: this.lexer.inline(text) }
  },
}

// A "|" inside a formula on a table row would split the cell. The table is read with those pipes
// escaped, as a cell's own "\|" is, and the escapes are taken out of its length again.
const tableFormula = /\$\$[^$\n]+\$\$|(?<!\$)\$(?!\$)[^$\n]+\$(?!\$)/g

function tableWithFormulas(this: Tokenizer, src: string): Tokens.Table | false {
  const headerEnd = src.indexOf('\n')
  if (headerEnd === -1 || !src.slice(0, headerEnd).includes('|')) return false
  const blank = src.search(/\n[ \t]*(?:\n|$)/)
  const rows = blank === -1 ? src : src.slice(0, blank)
  if (!rows.includes('$')) return false
  const escapes: number[] = []
  let shift = 0
  const masked = rows.replace(tableFormula, (formula: string, offset: number) =>
    formula.replace(/(?<!\\)\|/g, (_: string, at: number) => {
      escapes.push(offset + at + shift)
      shift++
      return '\\|'
    }),
  )
  if (escapes.length === 0) return false
  const table = Tokenizer.prototype.table.call(this, masked + src.slice(rows.length))
  if (!table) return false
  const inside = escapes.filter((at) => at < table.raw.length).length
  table.raw = src.slice(0, table.raw.length - inside)
  return table
}

// An image's text is its alt attribute: formulas in it stay as written.
function dollarsBack(tokens: Token[]): Token[] {
  return tokens.map((token) => {
    if (token.type === 'kavexMath') return { type: 'text', raw: token.raw, text: token.raw, escaped: false }
    if ('tokens' in token && Array.isArray(token.tokens)) token.tokens = dollarsBack(token.tokens)
    return token
  })
}

// ---- String phase -----------------------------------------------------------------------------

const parser = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  extensions: [mathInText, mathOverEmptyLines],
  tokenizer: { table: tableWithFormulas },
  walkTokens(token) {
    if (token.type === 'image' && token.tokens) token.tokens = dollarsBack(token.tokens)
  },
  renderer: {
    code({ text, lang }: Tokens.Code): string {
      const info = lang?.trim()
      const classAttr = info ? ` class="language-${escapeCode(info)}"` : ''
      return `<pre><code${classAttr}>${escapeCode(text.trim())}</code></pre>\n`
    },
  },
})

const diagramBlock = /<pre><code class="language-mermaid">([\s\S]*?)<\/code><\/pre>/g

const escapeAttributeQuotes = (text: string): string => text.replaceAll('"', '&quot;')

function mathElement(display: boolean, expression: string): string {
  const tag = display ? 'div' : 'span'
  const kind = display ? 'typst-display' : 'typst-inline'
  return `<${tag} class="${kind} typst-pending" data-math="${escapeAttributeQuotes(expression)}">${escapeHtml(expression)}</${tag}>`
}

/**
 * The part of a note that is shown: the text without its front matter, or the whole text when
 * its opening "---" block is not YAML front matter (a line of prose between two rules).
 */
function shownText(text: string): string {
  const { frontmatter, body } = splitFrontmatter(text)
  return frontmatter !== null && !isFrontmatterMapping(frontmatter) ? text : body
}

/** Sanitised HTML of a note; "" for an empty text. Never touches the page. */
export function renderMarkdown(text: string | null | undefined, options: RenderOptions = {}): string {
  if (!text) return ''
  const body = shownText(text)
  if (body === '') return ''

  let html = parser.parse(body) as string

  html = html.replace(
    diagramBlock,
    (_, code: string) =>
      `<div class="mermaid-wrapper"><pre class="mermaid">${escapeHtml(decodeHtmlEntities(code))}</pre></div>`,
  )

  const exists = options.wikilinkExists
  // On the finished HTML, so links written in code become anchors too.
  html = html.replace(wikilinkPattern(), (_, target: string, alias: string | undefined) => {
    const trimmed = target.trim()
    const found = exists?.(decodeHtmlEntities(trimmed)) === true
    const classes = found ? 'wikilink' : 'wikilink missing'
    return `<a class="${classes}" data-target="${escapeAttributeQuotes(trimmed)}">${alias ?? target}</a>`
  })

  return sanitizeNoteHtml(html)
}

// ---- Document phase: math ---------------------------------------------------------------------

/** Sanitised SVG by "d:" or "i:" and the expression; lives as long as the page. */
export const renderedMathCache = new Map<string, string>()

/** Fills every pending math element under `root`, one native call at a time, in document order. */
export async function renderPendingMath(root: ParentNode = document): Promise<void> {
  const pending = [...root.querySelectorAll<HTMLElement>('.typst-pending')]
  for (const element of pending) {
    const expression = element.getAttribute('data-math') ?? ''
    if (expression === '') continue
    const displayMode = element.classList.contains('typst-display')
    const key = `${displayMode ? 'd' : 'i'}:${expression}`
    const cached = renderedMathCache.get(key)
    if (cached !== undefined) {
      element.innerHTML = cached
      element.classList.remove('typst-pending')
      continue
    }
    try {
      const svg = await invoke('render_typst_math', { math: expression, displayMode })
      element.classList.remove('typst-pending')
      if (!svg) {
        element.classList.add('typst-fallback')
        continue
      }
      const clean = sanitizeSvg(svg)
      renderedMathCache.set(key, clean)
      element.innerHTML = clean
    } catch (error) {
      // Not cached: the next view that shows the expression asks again.
      log.warn('Math render error:', error)
      element.textContent = expression
      element.classList.remove('typst-pending')
      element.classList.add('typst-error')
    }
  }
}

// ---- Document phase: diagrams -----------------------------------------------------------------

interface DiagramLibrary {
  initialize(config: Record<string, unknown>): void
  render(id: string, source: string): Promise<{ svg: string }>
}

/** Sanitised SVG or the error box, by "dark:" or "light:" and the source. */
export const diagramCache = new Map<string, string>()

const darkThemes = new Set(['dark', 'pitch-black', 'cyber'])
const rerunDelayMs = 50
const errorBoxStyle = 'color:var(--danger-color);font-size:11px;padding:8px;user-select:text;'

let library: DiagramLibrary | null = null
let passRunning = false
let rerunRequested = false
let rerunRoot: ParentNode | undefined

function isDarkTheme(): boolean {
  return darkThemes.has(document.documentElement.getAttribute('data-theme') ?? 'light')
}

function errorMessage(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message
  return typeof message === 'string' ? message : String(error)
}

function errorBox(error: unknown): string {
  const text = t('content.diagramError', { message: errorMessage(error).slice(0, 100) })
  return `<div style="${errorBoxStyle}">${escapeHtml(text)}</div>`
}

function diagramId(): string {
  return `m${Date.now()}${Math.random().toString(36).slice(2, 7).padEnd(5, '0')}`
}

async function loadLibrary(): Promise<DiagramLibrary | null> {
  if (library) return library
  try {
    const module = await import('mermaid')
    library = module.default as unknown as DiagramLibrary
    return library
  } catch (error) {
    log.error('Mermaid load error:', error)
    return null
  }
}

function scheduleRerun(root: ParentNode | undefined): void {
  setTimeout(() => void renderMermaidBlocks(root), rerunDelayMs)
}

/**
 * Draws every diagram block under `root` that holds no SVG yet. Passes never overlap: calls made
 * while one runs fold into a single further pass, 50 ms after it ends, on the latest call's root.
 */
export async function renderMermaidBlocks(root?: ParentNode): Promise<void> {
  if (passRunning) {
    rerunRequested = true
    rerunRoot = root
    return
  }
  passRunning = true
  rerunRequested = false
  try {
    await nextTick()
    const blocks = [...(root ?? document).querySelectorAll<HTMLElement>('.mermaid')]
    if (blocks.length === 0) {
      passRunning = false
      if (rerunRequested) {
        rerunRequested = false
        scheduleRerun(root)
      }
      return
    }
    const diagrams = await loadLibrary()
    if (!diagrams) {
      passRunning = false
      return
    }
    const dark = isDarkTheme()
    diagrams.initialize({
      startOnLoad: false,
      theme: dark ? 'dark' : 'default',
      securityLevel: 'strict',
      htmlLabels: false,
      flowchart: { htmlLabels: false },
      class: { htmlLabels: false },
      // A failed render must not leave the library's own error drawing in the page.
      suppressErrorRendering: true,
    })
    for (const block of blocks) {
      if (block.querySelector('svg')) continue
      const source = (block.getAttribute('data-mermaid-code') ?? block.textContent ?? '').trim()
      if (source === '') continue
      block.setAttribute('data-mermaid-code', source)
      const key = `${dark ? 'dark' : 'light'}:${source}`
      const cached = diagramCache.get(key)
      if (cached !== undefined) {
        block.innerHTML = cached
        continue
      }
      let html: string
      try {
        const { svg } = await diagrams.render(diagramId(), source)
        html = sanitizeSvg(svg)
      } catch (error) {
        // Cached too: a broken diagram is not tried again until the theme changes.
        html = errorBox(error)
      }
      diagramCache.set(key, html)
      block.innerHTML = html
    }
  } catch (error) {
    log.error('Mermaid render error:', error)
  }
  passRunning = false
  if (rerunRequested) {
    rerunRequested = false
    const next = rerunRoot
    rerunRoot = undefined
    scheduleRerun(next)
  }
}

/** Both passes over the same root at once; resolves when both are done. */
export async function renderMathAndDiagrams(root?: ParentNode): Promise<void> {
  await Promise.all([renderPendingMath(root), renderMermaidBlocks(root)])
}

/**
 * For a theme change: forgets every drawn diagram and the configured library, puts each drawn
 * block's source back and draws them again 50 ms later.
 */
export function reinitializeMermaid(root?: ParentNode): void {
  diagramCache.clear()
  library = null
  for (const block of (root ?? document).querySelectorAll<HTMLElement>('.mermaid')) {
    if (!block.querySelector('svg')) continue
    block.innerHTML = escapeHtml(block.getAttribute('data-mermaid-code') ?? '')
  }
  scheduleRerun(root)
}
