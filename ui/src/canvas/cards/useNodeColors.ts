// Colouring the selected cards as one undoable step.

import type { Node } from '../../bridge/contracts'

export interface NodeColorsOptions {
  // The nodes store as Pinia hands it out: the selection is read at each call.
  store: {
    getNode: (id: string) => Node | undefined
    readonly selectedNodeIds: readonly string[]
    updateNodeColor: (id: string, color: string | null) => Promise<void>
  }
  pushColorUndo: (colors: ReadonlyMap<string, string | null>) => void
}

export function useNodeColors({ store, pushColorUndo }: NodeColorsOptions) {
  /** Colours every selected card; one undo entry restores all their previous colours. */
  function updateSelectedNodesColor(color: string | null): void {
    const ids = [...store.selectedNodeIds]
    const previous = new Map<string, string | null>()
    for (const id of ids) {
      const node = store.getNode(id)
      if (node) previous.set(id, node.color_theme ?? null)
    }
    pushColorUndo(previous)
    // Not awaited: the store changes each card at once and logs a failed save itself.
    for (const id of ids) void store.updateNodeColor(id, color)
  }

  return { updateSelectedNodesColor }
}
