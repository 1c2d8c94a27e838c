// What the MCP request side may reach of the stores and of the canvas: one object each, so the
// dispatcher never holds a store or a component itself.

import { invoke as bridgeInvoke } from '../bridge/invoke'
import type { NodesStore } from '../stores/nodes'
import type { useEdgesStore } from '../stores/edges'
import type { useStorylinesStore } from '../stores/storylines'
import type { Ref } from 'vue'
import type { CreateEdgeInput } from '../bridge/contracts'

type EdgesStore = ReturnType<typeof useEdgesStore>
type StorylinesStore = ReturnType<typeof useStorylinesStore>

export interface McpStoreSources {
  store: NodesStore
  edgesStore: EdgesStore
  storylinesStore: StorylinesStore
  /** The raw commands go through this; the bridge's own by default. */
  invoke?: typeof bridgeInvoke
}

export interface McpWorkspaceEntry {
  id: string
  name: string
  current: boolean
}

export function createMcpStoreAdapter({ store, edgesStore, storylinesStore, invoke = bridgeInvoke }: McpStoreSources) {
  return {
    getFilteredNodes: () => store.filteredNodes,
    getFilteredEdges: () => store.graphEdges,
    getNode: (id: string) => store.getNode(id),
    getAllNodes: () => store.nodes,
    getWorkspaces: (): McpWorkspaceEntry[] => {
      const current = store.currentWorkspaceId
      const isDefault = current === null || current === 'default'
      return [
        { id: 'default', name: 'Default', current: isDefault },
        ...store.workspaces.map((w) => ({ id: w.id, name: w.name, current: !isDefault && w.id === current })),
      ]
    },
    loadWorkspaceEdges: (workspaceId: string | null) => invoke('get_edges', { workspaceId }),
    createEdgeRaw: (input: CreateEdgeInput) => invoke('create_edge', { input }),
    deleteEdgeRaw: async (id: string): Promise<void> => {
      await invoke('delete_edge', { id })
    },
    createNode: store.createNode,
    updateNodeContent: store.updateNodeContent,
    updateNodeTags: async (id: string, tags: string[]): Promise<void> => {
      await invoke('update_node_tags', { id, tags })
      const node = store.getNode(id)
      if (node) node.tags = JSON.stringify(tags)
    },
    updateNodeTitle: store.updateNodeTitle,
    updateNodePosition: store.updateNodePosition,
    updateNodeSize: store.updateNodeSize,
    updateNodeColor: store.updateNodeColor,
    deleteNode: store.deleteNode,
    createEdge: edgesStore.createEdge,
    deleteEdge: edgesStore.deleteEdge,
    updateEdgeDirected: edgesStore.updateEdgeDirected,
    updateEdgeLabel: edgesStore.updateEdgeLabel,
    updateEdgeColor: edgesStore.updateEdgeColor,
    getAllStorylines: () => storylinesStore.storylines,
    getFilteredStorylines: () => storylinesStore.filteredStorylines,
    getStoryline: (id: string) => storylinesStore.filteredStorylines.find((s) => s.id === id),
    getStorylineNodes: storylinesStore.getStorylineNodes,
    createStoryline: storylinesStore.createStoryline,
    updateStoryline: storylinesStore.updateStoryline,
    deleteStoryline: storylinesStore.deleteStoryline,
    addNodeToStoryline: storylinesStore.addNodeToStoryline,
    removeNodeFromStoryline: storylinesStore.removeNodeFromStoryline,
    reorderStorylineNodes: storylinesStore.reorderStorylineNodes,
  }
}

export type McpGraphAdapter = ReturnType<typeof createMcpStoreAdapter>

export interface McpViewport {
  x: number
  y: number
  zoom: number
}

/** What the mounted canvas exposes to the shell. */
export interface CanvasHandle {
  getViewport(): McpViewport
  focusNode(id: string): void
  addNodesToZotero(ids: readonly string[]): Promise<unknown>
}

export const canvasNotOpenText = 'The canvas is not open'

export function createMcpCanvasAdapter(canvas: Ref<CanvasHandle | null | undefined>) {
  return {
    viewport: {
      getViewport: (): McpViewport => canvas.value?.getViewport() ?? { x: 0, y: 0, zoom: 1 },
      focusNode: (id: string): void => canvas.value?.focusNode(id),
    },
    zotero: {
      addNodes: (ids: readonly string[]): Promise<unknown> => {
        const handle = canvas.value
        return handle ? handle.addNodesToZotero(ids) : Promise.reject(new Error(canvasNotOpenText))
      },
    },
  }
}

export type McpCanvasAdapter = ReturnType<typeof createMcpCanvasAdapter>
