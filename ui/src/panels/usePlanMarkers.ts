// NOT BUILT YET: the assistant work replaces this with the reading of plan markers in tool results;
// until then no result holds one.

import type { Ref } from 'vue'
import type { Node } from '../bridge/contracts'
import type { NodeService } from '../stores/services'
import type { PlanState } from './usePlanState'

export interface PlanMarkersOptions {
  planState: PlanState
  nodes: Ref<readonly Node[]>
  log: (entry: string) => void
  store: {
    updateNodeContent: (id: string, content: string) => Promise<unknown>
    updateNodeTitle: (id: string, title: string) => Promise<unknown>
    updateNodeColor: (id: string, color: string | null) => Promise<unknown>
    deleteNode: (id: string) => Promise<unknown>
    getNode: (id: string) => Node | undefined
  }
  nodeService: NodeService | null
}

export function usePlanMarkers(_options: PlanMarkersOptions) {
  return {
    handleMarker: async (_result: string): Promise<string | null> => null,
  }
}
