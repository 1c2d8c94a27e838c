// A tool context over the real nodes, edges and storylines stores, as the canvas builds one, for
// the cases where what the stores refuse decides the tool's answer.

import type { Node } from '../../../src/bridge/contracts'
import {
  createToolExecutionContext,
  type ToolExecutionContext,
  type ToolNodesSource,
} from '../../../src/panels/createToolContext'
import { useEdgesStore } from '../../../src/stores/edges'
import type { NodesStore } from '../../../src/stores/nodes'

/** The real nodes and edges stores as the tools read and change them. */
export function realToolStore(store: NodesStore): ToolNodesSource {
  const edges = useEdgesStore()
  return {
    get filteredNodes() {
      return store.filteredNodes
    },
    get filteredEdges() {
      return store.filteredEdges
    },
    get selectedNodeIds() {
      return store.selectedNodeIds
    },
    createNode: (input) => store.createNode(input),
    createEdge: (input) => edges.createEdge(input),
    deleteNode: (id) => store.deleteNode(id),
    deleteEdge: (id, raise) => edges.deleteEdge(id, raise),
    updateNodePosition: (id, x, y, raise) => store.updateNodePosition(id, x, y, raise),
    updateNodeContent: (id, content, raise) => store.updateNodeContent(id, content, raise),
    updateNodeTitle: (id, title, raise) => store.updateNodeTitle(id, title, raise),
    updateNodeTags: (id, tags, raise) => store.updateNodeTags(id, tags, raise),
    updateEdgeLabel: (id, label, raise) => edges.updateEdgeLabel(id, label, raise),
    updateEdgeColor: (id, color, raise) => edges.updateEdgeColor(id, color, raise),
  }
}

export function realToolContext(
  store: NodesStore,
  options: { runSelection?: string[]; addNodesToZotero?: (nodes: readonly Node[]) => Promise<unknown> } = {},
): ToolExecutionContext {
  return createToolExecutionContext({
    store: realToolStore(store),
    storylines: {
      getStorylines: () => store.filteredStorylines,
      createStoryline: (title, description) => store.createStoryline(title, description),
      addNodeToStoryline: (storylineId, nodeId) => store.addNodeToStoryline(storylineId, nodeId),
    },
    log: () => {},
    screenToCanvas: (x, y) => ({ x, y }),
    snapToGrid: (value) => value,
    getOllamaModel: () => 'test-model',
    getOllamaContextLength: () => 4096,
    pushContentUndo: () => {},
    pushContentsUndo: () => {},
    service: null,
    getRunSelection: () => options.runSelection ?? null,
    getEditingNodeId: () => null,
    addNodesToZotero: options.addNodesToZotero ?? (async () => ({ added: 0, duplicates: 0, skipped: 0, errors: [] })),
  })
}
