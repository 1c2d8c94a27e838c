// Select all and delete the selection, with one deletion undo per note.

import { toValue, type MaybeRefOrGetter } from 'vue'
import type { Edge, Node } from '../../bridge/contracts'

export interface SelectionActionsOptions {
  store: {
    getNode: (id: string) => Node | undefined
    /** The selection; select all replaces its contents in place. */
    selectedNodeIds: string[]
    readonly filteredEdges: readonly Edge[]
    deleteNodes: (ids: readonly string[]) => Promise<void>
  }
  /** The cards on display: the current view, or the neighbourhood in that mode. */
  displayNodes: MaybeRefOrGetter<readonly Node[]>
  pushDeletionUndo: (node: Node, edges: readonly Edge[]) => void
}

export function useSelectionActions({ store, displayNodes, pushDeletionUndo }: SelectionActionsOptions) {
  function selectAllNodes(): void {
    const ids = toValue(displayNodes).map((n) => n.id)
    const selection = store.selectedNodeIds
    selection.length = 0
    // In slices: one spread of 20,000 arguments can pass the engine's argument limit.
    for (let i = 0; i < ids.length; i += 10_000) selection.push(...ids.slice(i, i + 10_000))
  }

  /** Deletes the given notes, or the selection; the store reports a failure itself. */
  async function deleteSelectedNodes(ids?: readonly string[]): Promise<void> {
    const targets = ids ? [...ids] : [...store.selectedNodeIds]
    if (targets.length === 0) return
    const doomed = new Set(targets)
    const attached = new Map<string, Edge[]>()
    for (const edge of store.filteredEdges) {
      const ends = new Set([edge.source_node_id, edge.target_node_id])
      for (const end of ends) {
        if (!doomed.has(end)) continue
        let list = attached.get(end)
        if (!list) attached.set(end, (list = []))
        list.push(edge)
      }
    }
    for (const id of targets) {
      const node = store.getNode(id)
      if (node) pushDeletionUndo(node, attached.get(id) ?? [])
    }
    try {
      await store.deleteNodes(targets)
    } catch {
      // Already logged and shown by the store; a key press has no one to hand it to.
    }
  }

  return { selectAllNodes, deleteSelectedNodes }
}
