// The HTML of the cards on show: each note's Markdown cut to what its card can hold, rendered
// through a shared cache, re-rendered only when a card's size or text changed, and then its math
// and diagrams drawn over the page.

import { getCurrentScope, nextTick, onScopeDispose, shallowReactive, shallowRef, watch, type ShallowRef } from 'vue'
import type * as MarkdownRender from './markdownRender'
import { createLogger } from '../bridge/logger'
import { unwrappedNodes } from '../stores/unwrapped'

const log = createLogger('CardContent')

// The Markdown reader and the sanitiser are a sixth of the page's first script, and no card has
// text to show before the notes arrive: they come as a file of their own, fetched once the first
// frames are out or by the first pass that has a card to render, whichever is sooner.
let renderModule: typeof MarkdownRender | undefined
let renderModuleLoading: Promise<typeof MarkdownRender> | undefined

/** The note renderer, fetched once; a failed fetch is tried again by the next caller. */
export function loadCardRenderer(): Promise<typeof MarkdownRender> {
  renderModuleLoading ??= import('./markdownRender').then(
    (m) => (renderModule = m),
    (e: unknown) => {
      renderModuleLoading = undefined
      throw e
    },
  )
  return renderModuleLoading
}

type RenderNoteMarkdown = typeof MarkdownRender.renderMarkdown
const renderLoaded: RenderNoteMarkdown = (text, options) => {
  if (!renderModule) throw new Error('The note renderer is not loaded yet')
  return renderModule.renderMarkdown(text, options)
}

/** What a card's content depends on; the nodes store's records fit. */
export interface CardContentNode {
  id: string
  title: string
  file_path: string | null
  markdown_content: string | null
  width?: number | null
  height?: number | null
}

export interface CardContentOptions {
  getFilteredNodes: () => readonly CardContentNode[]
  /** The display store's font scale. */
  getFontScale: () => number
  /** Delay of the update pass after the last request. */
  debounceMs?: number
  /** The cards to render; the filtered nodes by default. */
  getRenderableNodes?: () => readonly CardContentNode[]
  /**
   * Raised whenever a note's text changes in place (the nodes store's `contentVersion`). The
   * triggers read no note's text tracked and follow this instead.
   */
  getContentVersion: () => number
}

export interface CardContent {
  /** Node id to HTML; a new record on every change. */
  nodeRenderedContent: ShallowRef<Readonly<Record<string, string>>>
  /**
   * One node's HTML, "" when it has none. A render that reads it follows that node's entry alone,
   * so a card's render reading its own is the only one another card's new HTML re-runs.
   */
  renderedContentOf: (id: string) => string
  /** The cached HTML of a whole text, without a budget; a promise until the renderer is in. */
  renderMarkdown: (text: string | null | undefined) => string | Promise<string>
  /** Shows this HTML for the node until its size or text changes (fitting renders a whole note). */
  setRenderedContent: (id: string, html: string) => void
  renderTypstMath: (root?: ParentNode) => Promise<void>
  renderMermaidDiagrams: (root?: ParentNode) => Promise<void>
  updateRenderedContent: () => void
  /** Starts the triggers; returns their stop. */
  setupWatchers: () => () => void
  reinitializeMermaid: (root?: ParentNode) => void
}

const defaultWidth = 200
const defaultHeight = 120
const baseFontPx = 13
const minBudget = 200
const maxBudget = 4000
const cacheLimit = 2000
const diagramDelayMs = 100
// Markdown rendered in one go before the rest waits for the next frame: cards coming into view
// by the hundred would otherwise render in a single task that holds back the frames of a pan.
const sliceMs = 4

/** How many characters of Markdown a card of this size shows. */
export function contentCharBudget(
  width: number | null | undefined,
  height: number | null | undefined,
  fontScale = 1,
): number {
  const w = width || defaultWidth
  const h = height || defaultHeight
  const font = baseFontPx * fontScale
  const columns = Math.max(1, Math.floor(w / (font * 0.55)))
  const rows = Math.max(1, Math.floor(h / (font * 1.5)))
  return Math.min(maxBudget, Math.max(minBudget, columns * rows * 2))
}

export interface Truncated {
  content: string
  truncated: boolean
}

/** The text cut at its last line break in the second half of the limit, else at the limit. */
export function truncateContent(text: string | null | undefined, limit = maxBudget): Truncated {
  const whole = text ?? ''
  if (whole.length <= limit) return { content: whole, truncated: false }
  const lastBreak = whole.lastIndexOf('\n', limit)
  const cut = lastBreak > limit / 2 ? lastBreak : limit
  return { content: whole.slice(0, cut), truncated: true }
}

const continues = '<p class="content-continues">...</p>'

/** The cards' own test of a link target, over the filtered nodes. */
export function cardWikilinkExists(nodes: readonly CardContentNode[], target: string): boolean {
  const lower = target.toLowerCase()
  const lastSegment = lower.slice(lower.lastIndexOf('/') + 1)
  return nodes.some((node) => {
    const title = node.title.toLowerCase()
    return title === lower || title === lastSegment || (node.file_path?.toLowerCase().includes(lower) ?? false)
  })
}

export interface CardRenderer {
  /** The cached HTML of a text. */
  html: (text: string) => string
  /** A card's HTML: its Markdown within the card's budget, with the "..." paragraph when cut. */
  card: (node: CardContentNode, fontScale: number) => string
  readonly cacheSize: number
}

/**
 * The cards' rendering with its Markdown cache; the link test reads the nodes at call time. The
 * default `render` needs `loadCardRenderer` to have finished.
 */
export function createCardRenderer(
  getNodes: () => readonly CardContentNode[],
  render: RenderNoteMarkdown = renderLoaded,
): CardRenderer {
  const cache = new Map<string, string>()
  const exists = (target: string) => cardWikilinkExists(getNodes(), target)
  const html = (text: string): string => {
    if (text === '') return ''
    const hit = cache.get(text)
    if (hit !== undefined) return hit
    const rendered = render(text, { wikilinkExists: exists })
    // A Map keeps insertion order: its first key is the oldest entry.
    if (cache.size >= cacheLimit) cache.delete(cache.keys().next().value!)
    cache.set(text, rendered)
    return rendered
  }
  return {
    html,
    card(node, fontScale) {
      const budget = contentCharBudget(node.width, node.height, fontScale)
      const { content, truncated } = truncateContent(node.markdown_content, budget)
      const rendered = html(content)
      return truncated ? rendered + continues : rendered
    },
    get cacheSize() {
      return cache.size
    },
  }
}

const signatureOf = (node: CardContentNode): string =>
  `${node.width ?? ''}x${node.height ?? ''}:${node.markdown_content ?? ''}`

const fencedDiagram = /```mermaid[\s\S]*?```/g

/** The node's diagram blocks joined by "|||", or "" when it has none. */
function diagramsOf(markdown: string | null): string {
  if (!markdown?.includes('```mermaid')) return ''
  return [...markdown.matchAll(fencedDiagram)].map((m) => m[0]).join('|||')
}

export function useCardContent(options: CardContentOptions): CardContent {
  const { getFilteredNodes, getFontScale } = options
  const debounceMs = options.debounceMs ?? 50
  const getRenderableNodes = options.getRenderableNodes ?? getFilteredNodes

  const nodeRenderedContent = shallowRef<Readonly<Record<string, string>>>({})
  // The same entries, kept in place: reading one follows that key alone.
  const entries = shallowReactive(new Map<string, string>())
  const signatures = new Map<string, string>()
  const renderer = createCardRenderer(getFilteredNodes)
  let lastDiagramSignature = ''
  let passTimer: ReturnType<typeof setTimeout> | undefined
  const diagramTimers = new Set<ReturnType<typeof setTimeout>>()
  // The next slice of a pass that ran out of time; a new pass takes over what it left.
  let sliceFrame: number | undefined
  let sliceTimer: ReturnType<typeof setTimeout> | undefined
  let passNumber = 0

  function cancelSlices(): void {
    if (sliceFrame !== undefined) cancelAnimationFrame(sliceFrame)
    clearTimeout(sliceTimer)
    sliceFrame = undefined
    sliceTimer = undefined
  }

  /** Writes the changed entries and one new record holding them. */
  function commit(changes: ReadonlyMap<string, string>, removed: readonly string[]): void {
    const next: Record<string, string> = { ...nodeRenderedContent.value }
    for (const id of removed) {
      delete next[id]
      entries.delete(id)
    }
    for (const [id, html] of changes) {
      next[id] = html
      if (entries.get(id) !== html) entries.set(id, html)
    }
    nodeRenderedContent.value = next
  }

  async function drawOver(): Promise<void> {
    await nextTick()
    if (!renderModule) return  // only removals so far: nothing rendered to draw over
    await renderModule.renderPendingMath()
    await renderModule.renderMermaidBlocks()
  }

  async function updatePass(): Promise<void> {
    cancelSlices()
    const pass = ++passNumber
    const current = nodeRenderedContent.value
    const due: CardContentNode[] = []
    for (const node of getRenderableNodes()) {
      if (signatures.get(node.id) === signatureOf(node) && current[node.id] !== undefined) continue
      due.push(node)
    }
    const live = new Set(getFilteredNodes().map((node) => node.id))
    const removed = Object.keys(current).filter((id) => !live.has(id))
    for (const id of signatures.keys()) if (!live.has(id)) signatures.delete(id)
    if (due.length === 0 && removed.length === 0) return
    if (due.length > 0 && !renderModule) {
      try {
        await loadCardRenderer()
      } catch (e) {
        log.error('Could not load the note renderer:', e)
        return
      }
      // The notes may have changed meanwhile: a fresh pass looks again, unless a newer one runs.
      if (pass === passNumber) await updatePass()
      return
    }
    await renderSlice(pass, due, 0, removed)
  }

  /** Renders the due cards from `start` until the slice's time is up, then leaves the rest to the next frame. */
  async function renderSlice(pass: number, due: readonly CardContentNode[], start: number, removed: readonly string[]): Promise<void> {
    const fontScale = getFontScale()
    const changes = new Map<string, string>()
    const began = performance.now()
    let i = start
    while (i < due.length) {
      const node = due[i++]!
      changes.set(node.id, renderer.card(node, fontScale))
      signatures.set(node.id, signatureOf(node))
      if (performance.now() - began >= sliceMs) break
    }
    commit(changes, removed)
    if (i < due.length) {
      // After the next frame is painted, not inside it.
      sliceFrame = requestAnimationFrame(() => {
        sliceFrame = undefined
        sliceTimer = setTimeout(() => {
          sliceTimer = undefined
          if (pass === passNumber) void renderSlice(pass, due, i, [])
        }, 0)
      })
    }
    await drawOver()
  }

  function updateRenderedContent(): void {
    clearTimeout(passTimer)
    passTimer = setTimeout(() => {
      passTimer = undefined
      void updatePass()
    }, debounceMs)
  }

  function diagramSignature(): string {
    const pieces: string[] = []
    for (const node of unwrappedNodes(getFilteredNodes())) {
      const blocks = diagramsOf(node.markdown_content)
      if (blocks !== '') pieces.push(blocks)
    }
    return pieces.join('|||')
  }

  function setupWatchers(): () => void {
    // Another set of cards, or a note's text changed in place: either may need a pass. A size
    // change alone asks for none; the next pass catches it. After the render: the pass's timer
    // then follows those its watchers set, such as the canvas's first fit, and renders the cards
    // of the fitted view, not of the one before.
    const stopContent = watch([getRenderableNodes, options.getContentVersion], updateRenderedContent, {
      immediate: true,
      flush: 'post',
    })
    // The diagram blocks of every note are compared when the pass is due, not at the change:
    // reading every note's text at once would hold back the frame that shows a new list.
    const stopDiagrams = watch(
      [getFilteredNodes, options.getContentVersion],
      () => {
        const timer = setTimeout(() => {
          diagramTimers.delete(timer)
          const signature = diagramSignature()
          if (signature === '' || signature === lastDiagramSignature) return
          lastDiagramSignature = signature
          void renderMermaidDiagrams()
        }, diagramDelayMs)
        diagramTimers.add(timer)
      },
      { immediate: true },
    )
    // Fetched once two frames are out, so that it never holds back the page's first paint; the
    // notes are still on their way then.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        frame = 0
        void loadCardRenderer().catch((e: unknown) => log.warn('Could not load the note renderer:', e))
      })
    })
    return () => {
      stopContent()
      stopDiagrams()
      cancelAnimationFrame(frame)
    }
  }

  async function renderTypstMath(root?: ParentNode): Promise<void> {
    await (await loadCardRenderer()).renderPendingMath(root)
  }

  async function renderMermaidDiagrams(root?: ParentNode): Promise<void> {
    await (await loadCardRenderer()).renderMermaidBlocks(root)
  }

  if (getCurrentScope()) {
    onScopeDispose(() => {
      clearTimeout(passTimer)
      cancelSlices()
      for (const timer of diagramTimers) clearTimeout(timer)
    })
  }

  return {
    nodeRenderedContent,
    renderedContentOf: (id) => entries.get(id) ?? '',
    renderMarkdown: (text) =>
      renderModule ? renderer.html(text ?? '') : loadCardRenderer().then(() => renderer.html(text ?? '')),
    setRenderedContent: (id, html) => commit(new Map([[id, html]]), []),
    renderTypstMath,
    renderMermaidDiagrams,
    updateRenderedContent,
    setupWatchers,
    // Before the renderer is in, no diagram has been drawn that a new theme would have to redo.
    reinitializeMermaid: (root) => renderModule?.reinitializeMermaid(root),
  }
}
