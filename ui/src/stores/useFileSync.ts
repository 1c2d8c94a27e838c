// NOT BUILT YET: the vault file sync of the note-content work replaces this; until then watching
// a vault does nothing, so no outside change reaches the notes.

import { ref } from 'vue'
import type { FileChangeEvent, Node } from '../bridge/contracts'

export interface FileSyncHost {
  getNodes(): readonly Node[]
  getCurrentWorkspaceId(): string | null
  updateNodeInPlace(id: string, fields: Partial<Node>): void
  addNode(node: Node): void
  removeNode(id: string): void
  getEditingNodeId?(): string | null
  reloadEdges?(): Promise<void>
  updateNodeTitle?(id: string, title: string): Promise<void>
  updateNodeTags?(id: string, tags: string[]): Promise<void>
}

export function useFileSync(_host: FileSyncHost) {
  const isWatching = ref(false)
  return {
    isWatching,
    watchVault: async (_path: string): Promise<void> => {},
    stopWatching: async (): Promise<void> => {},
    handleFileChange: async (_event: FileChangeEvent): Promise<void> => {},
  }
}

export type FileSync = ReturnType<typeof useFileSync>
