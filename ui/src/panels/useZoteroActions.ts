// NOT BUILT YET: the literature work replaces this with adding citation notes to Zotero; until then
// adding fails with "not implemented: addNodesToZotero" and no note counts as a citation.

import { computed, reactive, type Ref } from 'vue'
import type { Node } from '../bridge/contracts'

type ShowToast = (message: string, kind?: 'info' | 'success' | 'warning' | 'error') => void

export interface ZoteroAddResult {
  added: number
  duplicates: number
  skipped: number
  errors: number
}

export interface ZoteroProgress {
  done: number
  total: number
}

export interface ZoteroActionsOptions {
  store: { getNode: (id: string) => Node | undefined }
  getAffectedNodeIds: () => readonly string[]
  showToast?: ShowToast
}

export function useZoteroActions(_options: ZoteroActionsOptions) {
  const zotero = reactive({
    addToZoteroProgress: null as ZoteroProgress | null,
    cancelAddToZotero: (): void => {},
    isConnected: false,
  })
  const citationNodeCount: Ref<number> = computed(() => 0)
  async function addNodesToZotero(_nodes: readonly Node[]): Promise<ZoteroAddResult> {
    throw new Error('not implemented: addNodesToZotero')
  }
  return {
    zotero,
    addNodesToZotero,
    citationNodeCount,
    handleAddToZotero: async (): Promise<void> => {},
  }
}
