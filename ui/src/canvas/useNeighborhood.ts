// NOT BUILT YET: the neighbourhood view of the layouts replaces this; until then the view is never
// on, so the canvas draws every filtered note at its stored position.

import { computed, ref, type Ref } from 'vue'
import type { Edge, Node } from '../bridge/contracts'

export interface PositionOverlay {
  nodeIds: string[]
  centerId: string | null
  apply: (positions: ReadonlyMap<string, { x: number; y: number }>) => void
}

export interface NeighborhoodOptions {
  store: {
    readonly filteredNodes: readonly Node[]
    readonly filteredEdges: readonly Edge[]
    getNode: (id: string) => Node | undefined
    readonly selectedNodeIds: readonly string[]
    readonly nodeLayoutVersion: number
  }
}

export function useNeighborhood({ store }: NeighborhoodOptions) {
  const neighborhoodMode = ref(false)
  const focusNodeId = ref<string | null>(null)
  const neighborhoodDepth = ref(1)
  const neighborhoodPositions: Ref<Map<string, { x: number; y: number }>> = ref(new Map())
  const neighborhoodNodeIds = computed<Set<string> | null>(() => null)
  const displayNodes = computed(() => store.filteredNodes)

  return {
    neighborhoodMode,
    focusNodeId,
    neighborhoodDepth,
    neighborhoodPositions,
    neighborhoodNodeIds,
    displayNodes,
    toggle: (_nodeId?: string | null): void => {},
    layout: async (_nodeId: string): Promise<boolean> => false,
    navigateTo: (_nodeId: string): void => {},
    setDepth: (depth: number): void => {
      neighborhoodDepth.value = Math.min(5, Math.max(1, Math.round(depth)))
    },
    exit: (): void => {
      neighborhoodMode.value = false
      focusNodeId.value = null
    },
    getVisualNode: (id: string): Node | undefined => store.getNode(id),
    getLayoutOverlay: (): PositionOverlay | null => null,
  }
}
