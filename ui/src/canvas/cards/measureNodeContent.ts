// The natural size of a card's content, read from the page. Styles are loosened for one synchronous
// layout pass and put back before the browser paints, so a card never shows its unconstrained size.

export interface CardMeasureLimits {
  minWidth: number
  minHeight: number
  maxHeight: number
  maxImageWidth: number
  maxDiagramWidth: number
}

export const CARD_MEASURE_LIMITS: Readonly<CardMeasureLimits> = Object.freeze({
  minWidth: 180,
  minHeight: 60,
  maxHeight: 800,
  maxImageWidth: 600,
  maxDiagramWidth: 800,
})

export interface MeasuredSize {
  width: number
  height: number
}

const DEFAULT_HEADER_HEIGHT = 36
const CONTENT_PADDING = 4
const IMAGE_MARGIN = 24
const DIAGRAM_MARGIN = 40
const DIAGRAM_EXTRA = 20

/** Runs `body` with the element's inline style attribute restored afterwards exactly, absent included. */
function withStyleRestored<T>(elements: readonly (HTMLElement | null)[], body: () => T): T {
  const saved = elements.map((el) => (el ? el.getAttribute('style') : null))
  try {
    return body()
  } finally {
    elements.forEach((el, i) => {
      if (!el) return
      const style = saved[i]
      if (style === null || style === undefined) {
        el.removeAttribute('style')
        // Chromium may write the emptied declarations back as style="" on the next read.
        if (el.getAttribute('style') === '') el.removeAttribute('style')
      } else {
        el.setAttribute('style', style)
      }
    })
  }
}

const clampHeight = (height: number, limits: CardMeasureLimits) =>
  Math.min(limits.maxHeight, Math.max(height, limits.minHeight))

/**
 * The factor the card is drawn at on screen (the canvas zoom), so that boxes read with
 * getBoundingClientRect count in canvas units like the scroll heights do.
 */
function screenScale(card: Element | null): number {
  if (!(card instanceof HTMLElement) || card.offsetWidth <= 0) return 1
  const drawn = card.getBoundingClientRect().width
  return drawn > 0 ? drawn / card.offsetWidth : 1
}

function positive(text: string | null | undefined): number | undefined {
  if (text === null || text === undefined) return undefined
  const n = Number.parseFloat(text)
  return Number.isFinite(n) && n > 0 ? n : undefined
}

/** A diagram's own size: its viewBox, else its width and height attributes, else its box. */
function diagramSize(svg: SVGSVGElement, rendered: MeasuredSize) {
  const parts = (svg.getAttribute('viewBox') ?? '').split(/[\s,]+/).filter((p) => p !== '')
  let width = parts.length >= 4 ? positive(parts[2]) : undefined
  let height = parts.length >= 4 ? positive(parts[3]) : undefined
  width ??= positive(svg.getAttribute('width')) ?? rendered.width
  height ??= positive(svg.getAttribute('height')) ?? rendered.height
  return { width, height }
}

export function measureRenderedContent(
  content: HTMLElement,
  headerHeight: number,
  padding: number,
  currentWidth: number,
  limits: CardMeasureLimits,
): MeasuredSize {
  const card = content.closest<HTMLElement>('.node-card')
  const scrollHeight = withStyleRestored([content, card], () => {
    if (card) card.style.height = 'auto'
    content.style.height = 'auto'
    content.style.maxHeight = 'none'
    content.style.overflow = 'visible'
    void content.offsetHeight
    return content.scrollHeight
  })

  let width = currentWidth
  for (const img of content.querySelectorAll('img')) {
    if (img.naturalWidth > 0) width = Math.max(width, Math.min(img.naturalWidth + IMAGE_MARGIN, limits.maxImageWidth))
  }

  let extra = 0
  const zoom = screenScale(card)
  for (const svg of content.querySelectorAll<SVGSVGElement>('.mermaid svg')) {
    const box = svg.getBoundingClientRect()
    const rendered = { width: box.width / zoom, height: box.height / zoom }
    const own = diagramSize(svg, rendered)
    if (own.width > 0) width = Math.max(width, Math.min(own.width + DIAGRAM_MARGIN, limits.maxDiagramWidth))
    if (own.width > 0 && own.height > 0 && rendered.height < own.height) {
      extra += own.height - rendered.height + DIAGRAM_EXTRA
    }
  }

  return {
    width: Math.max(width, limits.minWidth),
    height: clampHeight(scrollHeight + headerHeight + padding + extra, limits),
  }
}

export function measureEditorContent(
  editor: HTMLElement,
  headerHeight: number,
  padding: number,
  currentWidth: number,
  limits: CardMeasureLimits,
): MeasuredSize {
  const scrollHeight = withStyleRestored([editor], () => {
    editor.style.height = 'auto'
    editor.style.overflow = 'hidden'
    void editor.offsetHeight
    return editor.scrollHeight
  })
  return { width: currentWidth, height: clampHeight(scrollHeight + headerHeight + padding, limits) }
}

/** The size the card's content asks for, or null when it shows neither content nor an editor. */
export function measureNodeContent(
  card: HTMLElement,
  currentWidth: number,
  overrides: Partial<CardMeasureLimits> = {},
): MeasuredSize | null {
  const limits = { ...CARD_MEASURE_LIMITS, ...overrides }
  const header = card.querySelector<HTMLElement>('.node-header')
  const headerHeight = header && header.offsetHeight > 0 ? header.offsetHeight : DEFAULT_HEADER_HEIGHT
  const content = card.querySelector<HTMLElement>('.node-content')
  if (content) return measureRenderedContent(content, headerHeight, CONTENT_PADDING, currentWidth, limits)
  const editor = card.querySelector<HTMLElement>('.inline-editor')
  if (editor) return measureEditorContent(editor, headerHeight, CONTENT_PADDING, currentWidth, limits)
  return null
}
