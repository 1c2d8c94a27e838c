// NOT BUILT YET: level of detail replaces this; until then there is no bubble mode, cards are never
// collapsed and never hide their text, and every visible note is a card.

import { computed, ref, type Ref } from 'vue'
import type { Edge, Node } from '../bridge/contracts'

export interface LevelOfDetailOptions {
  displayNodes: Readonly<Ref<readonly Node[]>>
  visibleNodes: Readonly<Ref<readonly Node[]>>
  filteredNodes: Readonly<Ref<readonly Node[]>>
  filteredEdges: Readonly<Ref<readonly Edge[]>>
  neighborhoodMode: Readonly<Ref<boolean>>
  scale: Readonly<Ref<number>>
  workspaceId: Readonly<Ref<string | null>>
  gestureActive: Readonly<Ref<boolean>>
  getEditingNodeId: () => string | null
}

export function useLevelOfDetail(options: LevelOfDetailOptions) {
  const no = computed(() => false)
  return {
    isLargeGraph: no,
    isHugeGraph: no,
    isMassiveGraph: no,
    isSemanticZoomCollapsed: no,
    isTextHidden: no,
    isLODMode: no,
    lodCircleNodes: computed<Node[]>(() => []),
    lodCardNodes: computed(() => options.visibleNodes.value),
    useSimpleEdges: no,
    isBubbleModeForced: ref(false),
    nodeDegree: computed(() => new Map<string, number>()),
    getLODRadius: (_id: string): number => 0,
    toggleBubbleMode: (): void => {},
  }
}
