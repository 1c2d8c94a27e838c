// Which note the full-screen view shows, and whether it shows. A link followed inside the view
// shows the note it points to, when that note is on the canvas.

import { computed, ref } from 'vue'
import type { Node } from '../bridge/contracts'
import { resolveWikilinkTarget } from '../text/wikilinks'

export function useFullscreenNode(o: { getFilteredNodes: () => readonly Node[] }) {
  const showFullscreenModal = ref(false)
  const fullscreenNodeId = ref<string | null>(null)
  const fullscreenNode = computed(
    () => o.getFilteredNodes().find((n) => n.id === fullscreenNodeId.value) ?? null,
  )

  function openFullscreenNode(id: string): void {
    fullscreenNodeId.value = id
    showFullscreenModal.value = true
  }

  function closeFullscreenNode(): void {
    showFullscreenModal.value = false
    fullscreenNodeId.value = null
  }

  /** Shows the note a link target resolves to among the notes on show; an unknown one changes nothing. */
  function handleNavigateToNode(target: string): void {
    const node = resolveWikilinkTarget(target, { nodes: o.getFilteredNodes() })
    if (node) openFullscreenNode(node.id)
  }

  return {
    showFullscreenModal,
    fullscreenNodeId,
    fullscreenNode,
    openFullscreenNode,
    closeFullscreenNode,
    handleNavigateToNode,
  }
}
