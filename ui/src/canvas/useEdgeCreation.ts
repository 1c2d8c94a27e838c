// NOT BUILT YET: linking by dragging and the edge editing replace this; until then no edge is ever
// selected and nothing starts a link from a card.

import { ref } from 'vue'

export function useEdgeCreation(_options: Record<string, unknown> = {}) {
  const isCreatingEdge = ref(false)
  const edgeStartNode = ref<string | null>(null)
  const edgePreviewEnd = ref<{ x: number; y: number } | null>(null)
  const selectedEdge = ref<string | null>(null)

  return {
    isCreatingEdge,
    edgeStartNode,
    edgePreviewEnd,
    selectedEdge,
    onEdgeClick: (_event: MouseEvent, _edgeId: string): void => {},
    deleteSelectedEdge: async (): Promise<void> => {},
    isEdgeDirected: (_edgeId: string): boolean => true,
    changeEdgeLabel: async (_text: string): Promise<void> => {},
    reverseEdge: async (): Promise<void> => {},
    makeNonDirectional: async (): Promise<void> => {},
    makeDirectional: async (): Promise<void> => {},
    insertNodeOnEdge: async (): Promise<void> => {},
  }
}
