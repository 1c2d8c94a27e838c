// Links in the reader's rendered text, and the rendering that follows every new member list.

import { watch, type Ref } from 'vue'
import type { Node } from '../../bridge/contracts'
import { openExternal } from '../../stores/externalLinks'
import { useNodesStore } from '../../stores/nodes'
import { resolveWikilinkTarget } from '../../text/wikilinks'
import type { RenderAllOptions } from './useReaderContent'

export const RENDER_SETTLE_MS = 100

export function useReaderLinks(
  nodes: Ref<readonly Node[]>,
  contentRef: Ref<HTMLElement | null>,
  goToNode: (index: number) => void,
  onClose: () => void,
  renderAllNodes: (nodes: readonly Node[], options?: RenderAllOptions) => Promise<boolean>,
  processPendingContent: (element: ParentNode | null | undefined) => Promise<void>,
) {
  const store = useNodesStore()

  function handleWikilinkClick(link: Element): void {
    const target = link.getAttribute('data-target') ?? ''
    if (target === '') return
    const note = resolveWikilinkTarget(target, { nodes: store.filteredNodes })
    if (!note) return
    const index = nodes.value.findIndex((m) => m.id === note.id)
    if (index !== -1) {
      goToNode(index)
      return
    }
    store.selectNode(note.id)
    onClose()
    window.dispatchEvent(new CustomEvent('zoom-to-node', { detail: { nodeId: note.id } }))
  }

  /** Takes over every link click in the text: notes open here, addresses only through the system. */
  function handleContentClick(event: MouseEvent): void {
    const link = event.target instanceof Element ? event.target.closest('a') : null
    if (!link) return
    event.preventDefault()
    event.stopPropagation()
    if (link.classList.contains('wikilink')) {
      handleWikilinkClick(link)
      return
    }
    // Note text comes from imported files and connected clients; the opener refuses what is unsafe.
    const href = link.getAttribute('href')
    if (href) void openExternal(href)
  }

  /** Renders the uncached members of every new list, then its math and diagrams once. */
  function setupContentRendering(): void {
    watch(
      nodes,
      async (list) => {
        const complete = await renderAllNodes(list, { settleMs: RENDER_SETTLE_MS })
        if (complete) await processPendingContent(contentRef.value)
      },
      { immediate: true },
    )
  }

  return { handleContentClick, handleWikilinkClick, setupContentRendering }
}
