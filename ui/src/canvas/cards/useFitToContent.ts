// Sizing cards to their content on request: the colour bar's Fit button and the context menu.
// The content is rendered afresh first so that the card measures what the note holds now.

import { nextTick } from 'vue'
import type { Node } from '../../bridge/contracts'
import type { SizeRecord } from '../../stores/undo'
import { cardSize } from './useNodeStyles'

const POLL_INTERVAL_MS = 50
const POLL_RETRIES = 10
const DIAGRAM_SETTLE_MS = 100

export interface FitToContentOptions {
  getNode: (id: string) => Node | undefined
  getSelectedNodeIds: () => readonly string[]
  getEditingNodeId: () => string | null
  finishEditing: (id: string) => unknown
  setRenderedContent: (id: string, html: string) => void
  renderMarkdown: (markdown: string) => string | Promise<string>
  renderTypstMath: () => unknown
  renderMermaidDiagrams: () => unknown
  fitNodeToContent: (id: string) => unknown
  pushSizeUndo: (sizes: ReadonlyMap<string, SizeRecord>) => void
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

function findCard(id: string): HTMLElement | null {
  for (const el of document.querySelectorAll<HTMLElement>('.node-card[data-node-id]')) {
    if (el.getAttribute('data-node-id') === id) return el
  }
  return null
}

/** The card shows its rendered content, not the editor, so measuring reads the real text. */
const showsContent = (card: HTMLElement) =>
  card.querySelector('.node-content') !== null && card.querySelector('.inline-editor') === null

export function useFitToContent(options: FitToContentOptions) {
  async function fitNodeNow(id: string): Promise<void> {
    if (options.getEditingNodeId() === id) await options.finishEditing(id)
    const node = options.getNode(id)
    if (node) options.setRenderedContent(id, await options.renderMarkdown(node.markdown_content ?? ''))
    await nextTick()
    await options.renderTypstMath()
    await nextTick()
    if (!findCard(id)) return
    for (let attempt = 0; attempt <= POLL_RETRIES; attempt++) {
      if (attempt > 0) await sleep(POLL_INTERVAL_MS)
      // Looked up again each time: the card may have been rendered anew meanwhile.
      const card = findCard(id)
      if (!card) return
      if (showsContent(card)) {
        await options.renderMermaidDiagrams()
        await sleep(DIAGRAM_SETTLE_MS)
        await options.fitNodeToContent(id)
        return
      }
    }
  }

  async function fitSelectedNodes(): Promise<void> {
    const ids = [...options.getSelectedNodeIds()]
    if (ids.length === 0) return
    const before = new Map<string, SizeRecord>()
    for (const id of ids) {
      const node = options.getNode(id)
      if (node) before.set(id, { ...cardSize(node), x: node.canvas_x, y: node.canvas_y })
    }
    try {
      for (const id of ids) await fitNodeNow(id)
    } finally {
      // Also after a failure part-way: the cards fitted so far stay undoable.
      if (before.size > 0) options.pushSizeUndo(before)
    }
  }

  return { fitSelectedNodes, fitNodeNow }
}
