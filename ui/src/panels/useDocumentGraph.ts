// NOT BUILT YET: the import work replaces this with the graph built from an imported document
// (sections, references, an optional AI pass); until then no offer is ever made.

import { ref, shallowRef } from 'vue'
import type { CreateEdgeInput, CreateNodeInput, Node } from '../bridge/contracts'

export interface DocumentGraphOptions {
  sections: boolean
  references: boolean
  verify: boolean
  semantic: boolean
  zotero: boolean
}

export interface PendingGraphImport {
  filename: string
  sectionCount: number
  references: readonly unknown[]
}

export interface DocumentGraphResult {
  createdNodeIds: string[]
  citationNodeIds: string[]
  semanticSkipped: number
}

export interface UseDocumentGraphOptions {
  store: {
    createNode: (input: CreateNodeInput) => Promise<Node>
    createEdge: (input: CreateEdgeInput) => Promise<unknown>
    updateNodeContent: (id: string, content: string) => Promise<unknown>
    getNode: (id: string) => Node | undefined
  }
  llm: { simpleGenerate: (prompt: string) => Promise<string> }
  pushCreationUndo: (nodeIds: readonly string[]) => void
}

export function useDocumentGraph(_options: UseDocumentGraphOptions) {
  const pendingGraphImport = shallowRef<PendingGraphImport | null>(null)
  const importStatus = ref('')
  return {
    offerGraph: (_document: { filename: string; text: string }): void => {},
    pendingGraphImport,
    importStatus,
    confirmGraphImport: async (_options: DocumentGraphOptions): Promise<DocumentGraphResult> => {
      pendingGraphImport.value = null
      return { createdNodeIds: [], citationNodeIds: [], semanticSkipped: 0 }
    },
    cancelGraphImport: (): void => {
      pendingGraphImport.value = null
    },
  }
}

export type DocumentGraph = ReturnType<typeof useDocumentGraph>
