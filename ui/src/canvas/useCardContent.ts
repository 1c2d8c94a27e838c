// NOT BUILT YET: card content rendering (Markdown, math and diagrams on the cards) replaces this;
// until then a card shows its note's text as plain, escaped paragraphs and the math and diagram
// passes do nothing.

import { computed, reactive } from 'vue'
import type { Node } from '../bridge/contracts'

export interface CardContentOptions {
  getFilteredNodes: () => readonly Node[]
  getFontScale: () => number
  debounceMs?: number
  getRenderableNodes?: () => readonly Node[]
}

const escapes: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

/** The text as paragraphs of escaped plain text; nothing of it is read as markup. */
export function plainTextHtml(text: string | null | undefined): string {
  if (!text || text.trim() === '') return ''
  return text
    .split(/\n{2,}/)
    .map((block) => `<p>${block.replace(/[&<>"']/g, (c) => escapes[c]!).replace(/\n/g, '<br>')}</p>`)
    .join('')
}

export function useCardContent(o: CardContentOptions) {
  // Set by fitting, which renders a note's current text before measuring it.
  const replaced = reactive(new Map<string, string>())
  const renderable = o.getRenderableNodes ?? o.getFilteredNodes

  const nodeRenderedContent = computed<Record<string, string>>(() => {
    const out: Record<string, string> = {}
    for (const n of renderable()) out[n.id] = replaced.get(n.id) ?? plainTextHtml(n.markdown_content)
    return out
  })

  return {
    nodeRenderedContent,
    renderMarkdown: (text: string | null | undefined): string => plainTextHtml(text),
    setRenderedContent: (id: string, html: string): void => {
      replaced.set(id, html)
    },
    renderTypstMath: async (): Promise<void> => {},
    renderMermaidDiagrams: async (): Promise<void> => {},
    updateRenderedContent: (): void => {},
    setupWatchers: (): void => {},
    reinitializeMermaid: (): void => {},
  }
}
