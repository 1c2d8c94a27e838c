// Note text to HTML, in two phases. `renderMarkdown` is synchronous and pure: it returns sanitised
// HTML in which wikilinks are anchors and math and diagrams are placeholders that still carry their
// source. `renderMathAndDiagrams` runs once a view has put that HTML into the page and fills the
// placeholders with SVG: math from the native typesetter, diagrams from the diagram library, which
// is its own file of the bundle and is fetched only when the first diagram is drawn.

import { nextTick } from 'vue'
import { Marked, type Tokens } from 'marked'
import DOMPurify, { type Config } from 'dompurify'
import { invoke } from '../bridge/invoke'
import { createLogger } from '../bridge/logger'
import { t } from '../i18n/translate'
import { stripFrontmatter } from './frontmatter'
import { wikilinkPattern } from './wikilinks'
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

// ---- String phase -----------------------------------------------------------------------------

const parser = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    code({ text, lang }: Tokens.Code): string {
      const info = lang?.trim()
      const classAttr = info ? ` class="language-${escapeCode(info)}"` : ''
      return `<pre><code${classAttr}>${escapeCode(text.trim())}</code></pre>\n`
    },
  },
})

const displayMath = /\$\$([^$]+)\$\$/g
const inlineMath = /(?<!\$)\$(?!\$)([^$\n]+)\$(?!\$)/g
const diagramBlock = /<pre><code class="language-mermaid">([\s\S]*?)<\/code><\/pre>/g

const escapeAttributeQuotes = (text: string): string => text.replaceAll('"', '&quot;')

function mathElement(token: string, expression: string): string {
  const display = token.includes('MATH_DISPLAY')
  const tag = display ? 'div' : 'span'
  const kind = display ? 'typst-display' : 'typst-inline'
  return `<${tag} class="${kind} typst-pending" data-math="${escapeAttributeQuotes(expression)}">${escapeHtml(expression)}</${tag}>`
}

/** Sanitised HTML of a note; "" for an empty text. Never touches the page. */
export function renderMarkdown(text: string | null | undefined, options: RenderOptions = {}): string {
  if (!text) return ''
  const body = stripFrontmatter(text)
  if (body === '') return ''

  const expressions: [token: string, expression: string][] = []
  const collect = (kind: 'DISPLAY' | 'INLINE') => (_: string, inner: string) => {
    const token = `KAVEX_MATH_${kind}_${expressions.length}_END`
    expressions.push([token, inner.trim()])
    return token
  }
  // Display math first, so "$$a$$" is never read as two inline dollars; code is not exempt.
  const withTokens = body.replace(displayMath, collect('DISPLAY')).replace(inlineMath, collect('INLINE'))

  let html = parser.parse(withTokens) as string
  for (const [token, expression] of expressions) html = html.replaceAll(token, mathElement(token, expression))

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
