// NOT BUILT YET: the edit locks of the note-content work replace this; until then editing may
// always begin and no file is locked.

import { ref } from 'vue'
import type { Node } from '../bridge/contracts'

export interface EditLockHost {
  getNode(id: string): Node | undefined
}

export function useEditLocks(_host: EditLockHost) {
  const lockedNodeIds = ref(new Set<string>())
  return {
    lockedNodeIds,
    isNodeEditable: async (_nodeId: string): Promise<boolean> => true,
    startEditing: async (_nodeId: string): Promise<boolean> => true,
    stopEditing: async (_nodeId: string): Promise<void> => {},
    hasEditLock: (nodeId: string): boolean => lockedNodeIds.value.has(nodeId),
  }
}
