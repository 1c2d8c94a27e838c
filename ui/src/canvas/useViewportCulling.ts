// NOT BUILT YET: viewport culling replaces this; until then every note on display is visible and
// gets a card.

import { computed, ref, type Ref } from 'vue'
import type { Node } from '../bridge/contracts'

export interface ViewportCullingOptions {
  scale: Readonly<Ref<number>>
  offsetX: Readonly<Ref<number>>
  offsetY: Readonly<Ref<number>>
  displayNodes: Readonly<Ref<readonly Node[]>>
  selectedNodeIds: Readonly<Ref<readonly string[]>>
  nodeLayoutVersion: Readonly<Ref<number>>
}

export function useViewportCulling(options: ViewportCullingOptions) {
  // Written by the canvas at mount and on window resizes; culling will read them.
  const viewportWidth = ref(typeof window === 'undefined' ? 0 : window.innerWidth)
  const viewportHeight = ref(typeof window === 'undefined' ? 0 : window.innerHeight)
  const visibleNodes = computed(() => options.displayNodes.value)
  const visibleNodeIds = computed(() => new Set(visibleNodes.value.map((n) => n.id)))
  return { viewportWidth, viewportHeight, visibleNodes, visibleNodeIds }
}
