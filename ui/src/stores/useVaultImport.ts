// NOT BUILT YET: the vault import of the note-content work replaces this; until then every import
// rejects, naming itself, so no caller reports an import that did not happen.

import { ref } from 'vue'
import type { CreateNodeInput, Edge, Node } from '../bridge/contracts'

export interface VaultImportHost {
  getCurrentWorkspaceId(): string | null
  setNodes(nodes: Node[]): void
  addNodes(nodes: Node[]): void
  setEdges(edges: Edge[]): void
  deduplicateEdges(edges: Edge[]): Edge[]
  createNode(input: CreateNodeInput): Promise<Node>
  watchVault(path: string): Promise<void>
  updateNodePosition(id: string, x: number, y: number): void
}

export interface OntologyImportOptions {
  workspaceId?: string | null
  createClassNodes?: boolean
  createIndividualNodes?: boolean
  layout?: 'grid' | 'hierarchical'
}

const notBuilt = (name: string) => Promise.reject(`${name} is not available yet`)

export function useVaultImport(_host: VaultImportHost) {
  return {
    loading: ref(false),
    error: ref<string | null>(null),
    importVault: (_path: string, _deleteOriginals?: boolean, _workspaceId?: string | null): Promise<void> =>
      notBuilt('importVault'),
    importCitations: (_path: string): Promise<void> => notBuilt('importCitations'),
    importOntology: (_path: string, _options?: OntologyImportOptions): Promise<void> =>
      notBuilt('importOntology'),
    refreshWorkspace: (): Promise<void> => notBuilt('refreshWorkspace'),
  }
}
