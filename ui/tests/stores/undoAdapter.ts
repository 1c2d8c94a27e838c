// The undo manager over the real stores, wired as the application root wires it, for tests that
// undo through the nodes store (and, when given, the storylines store).
import { useEdgesStore } from '../../src/stores/edges'
import type { useNodesStore } from '../../src/stores/nodes'
import type { useStorylinesStore } from '../../src/stores/storylines'
import { useUndoManager, type UndoStoreAdapter } from '../../src/stores/undo'

type NodesStore = ReturnType<typeof useNodesStore>
type StorylinesStore = ReturnType<typeof useStorylinesStore>

/** What the undo manager needs, read from the stores; storyline undo only with `storylines`. */
export function undoStoreOf(store: NodesStore, storylines?: StorylinesStore): UndoStoreAdapter {
  const edges = useEdgesStore()
  const adapter: UndoStoreAdapter = {
    getNode: (id) => store.getNode(id),
    getFilteredNodes: () => store.filteredNodes,
    updateNodePosition: (id, x, y) => store.updateNodePosition(id, x, y),
    updateNodeSize: (id, w, h) => store.updateNodeSize(id, w, h),
    updateNodeContent: (id, content, options) => store.updateNodeContent(id, content, options),
    updateNodeTitle: (id, title, options) => store.updateNodeTitle(id, title, options),
    updateNodeColor: (id, color) => store.updateNodeColor(id, color),
    restoreNode: (node) => store.restoreNode(node),
    restoreEdge: (edge) => edges.restoreEdge(edge),
    deleteNode: (id) => store.deleteNode(id),
  }
  if (!storylines) return adapter
  return {
    ...adapter,
    getStorylineNodeIds: (id) => storylines.getStorylineNodeIds(id),
    reorderStorylineNodes: (id, ids) => storylines.reorderStorylineNodes(id, ids),
    addNodeToStoryline: (id, nodeId, position) => storylines.addNodeToStoryline(id, nodeId, position),
    removeNodeFromStoryline: (id, nodeId) => storylines.removeNodeFromStoryline(id, nodeId),
  }
}

/** An undo manager over the stores; `shown` collects the texts of its toasts. */
export function undoManagerOver(store: NodesStore, storylines?: StorylinesStore) {
  const shown: string[] = []
  const manager = useUndoManager({ store: undoStoreOf(store, storylines), showToast: (m) => shown.push(m) })
  return { manager, shown }
}
