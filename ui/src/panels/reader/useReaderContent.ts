// The reader's rendered HTML per note, kept for the reader's life. A long storyline is rendered in
// steps so that opening it does not freeze the window: a first screenful at once, the rest in small
// groups, one per frame, each group updating the page once.

import { nextTick, shallowRef } from 'vue'
import type { Node } from '../../bridge/contracts'
import { renderMarkdown, renderMermaidBlocks, renderPendingMath } from '../../content/markdownRender'

export const FIRST_BATCH = 6
export const LATER_BATCH = 4
export const LATER_BATCH_DELAY_MS = 320

export interface RenderAllOptions {
  /** After every group, with the ids it rendered. */
  onBatch?: (ids: string[]) => void
  /** When given: after the last group, wait for the next render and this many ms more. */
  settleMs?: number
}

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

const nextFrame = () =>
  new Promise<void>((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve())
    else setTimeout(resolve, 16)
  })

/** `wikilinkExists` tells a link to a note of the current workspace from one to nothing. */
export function useReaderContent(wikilinkExists: () => (target: string) => boolean) {
  const renderedContent = shallowRef<Readonly<Record<string, string>>>({})
  // A newer member list ends the groups still pending for an older one.
  let run = 0

  const htmlOf = (node: Node, exists: (target: string) => boolean) =>
    renderMarkdown(node.markdown_content, { wikilinkExists: exists })

  /** Renders one note again (after the reader saved it) and returns its HTML. */
  function renderNodeContent(node: Node): string {
    const html = htmlOf(node, wikilinkExists())
    renderedContent.value = { ...renderedContent.value, [node.id]: html }
    return html
  }

  function renderGroup(group: readonly Node[]): string[] {
    const exists = wikilinkExists()
    const next = { ...renderedContent.value }
    for (const node of group) next[node.id] = htmlOf(node, exists)
    renderedContent.value = next
    return group.map((n) => n.id)
  }

  /** Renders the notes not cached yet; false when a newer call took over before the end. */
  async function renderAllNodes(nodes: readonly Node[], options: RenderAllOptions = {}): Promise<boolean> {
    const mine = ++run
    const seen = new Set<string>()
    const pending = nodes.filter((n) => {
      if (seen.has(n.id) || n.id in renderedContent.value) return false
      seen.add(n.id)
      return true
    })
    const group = (from: number) => {
      const ids = renderGroup(pending.slice(from, from + (from === 0 ? FIRST_BATCH : LATER_BATCH)))
      options.onBatch?.(ids)
    }
    if (pending.length > 0) group(0)
    if (pending.length > FIRST_BATCH) {
      await delay(LATER_BATCH_DELAY_MS)
      for (let at = FIRST_BATCH; at < pending.length; at += LATER_BATCH) {
        if (at > FIRST_BATCH) await nextFrame()
        if (mine !== run) return false
        group(at)
      }
    }
    if (options.settleMs !== undefined) {
      await nextTick()
      await delay(options.settleMs)
    }
    return mine === run
  }

  /** Typesets the math and draws the diagrams now in the page under `element`. */
  async function processPendingContent(element: ParentNode | null | undefined): Promise<void> {
    const root = element ?? document
    try {
      await Promise.all([renderPendingMath(root), renderMermaidBlocks(root)])
    } catch (e) {
      console.error('Failed to render math or diagrams:', e)
    }
  }

  const getRenderedContent = (nodeId: string): string => renderedContent.value[nodeId] ?? ''

  return { renderedContent, renderNodeContent, renderAllNodes, processPendingContent, getRenderedContent }
}
