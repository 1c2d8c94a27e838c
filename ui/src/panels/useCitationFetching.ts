// NOT BUILT YET: the literature work replaces this with the look-up of citations and references of
// notes with a DOI; until then no note counts as having one and nothing is fetched.

import { computed, ref, type Ref } from 'vue'
import type { CreateEdgeInput, CreateNodeInput, Edge, Node } from '../bridge/contracts'

type ShowToast = (message: string, kind?: 'info' | 'success' | 'warning' | 'error') => void

export interface CitationFetchingOptions {
  store: {
    getFilteredNodes: () => readonly Node[]
    getFilteredEdges: () => readonly Edge[]
    getCurrentWorkspaceId: () => string | null
    getNode: (id: string) => Node | undefined
    createNode: (input: CreateNodeInput) => Promise<Node>
    createEdge: (input: CreateEdgeInput) => Promise<unknown>
  }
  getAffectedNodeIds: () => readonly string[]
  contextMenuNodeId: Ref<string | null>
  showToast?: ShowToast
}

export function useCitationFetching(_options: CitationFetchingOptions) {
  const nothing = async (): Promise<void> => {}
  return {
    isFetchingCitations: ref(false),
    fetchProgress: ref(''),
    queueSize: ref(0),
    waitStatus: ref(''),
    contextMenuNodeHasDOI: computed(() => false),
    contextMenuDOICount: computed(() => 0),
    handleFetchCitations: nothing,
    handleFetchReferences: nothing,
    handleFetchBoth: nothing,
    cancelFetch: (): void => {},
  }
}
