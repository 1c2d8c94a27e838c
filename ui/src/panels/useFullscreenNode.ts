// NOT BUILT YET: the full-screen note view replaces this; until then opening a note full-screen
// only records which note was asked for, and nothing is shown.

import { computed, ref } from 'vue'
import type { Node } from '../bridge/contracts'

export function useFullscreenNode(o: { getFilteredNodes: () => readonly Node[] }) {
  const showFullscreen = ref(false)
  const fullscreenNodeId = ref<string | null>(null)
  const fullscreenNode = computed(() => o.getFilteredNodes().find((n) => n.id === fullscreenNodeId.value) ?? null)
  return {
    showFullscreen,
    fullscreenNodeId,
    fullscreenNode,
    openFullscreen: (id: string): void => {
      fullscreenNodeId.value = id
      showFullscreen.value = true
    },
    closeFullscreen: (): void => {
      showFullscreen.value = false
      fullscreenNodeId.value = null
    },
    navigateFullscreen: (_target: string): void => {},
  }
}
