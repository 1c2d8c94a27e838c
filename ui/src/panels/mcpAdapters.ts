// What the MCP request side may reach of the stores and of the canvas: one object each, so the
// dispatcher never holds a store or a component itself.

import { invoke as bridgeInvoke } from '../bridge/invoke'
import { t } from '../i18n/translate'
import type { NodesStore } from '../stores/nodes'
import type { useEdgesStore } from '../stores/edges'
import type { useStorylinesStore } from '../stores/storylines'
import { workspaceOf } from '../stores/tags'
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

// An outside client must learn of a failed write: the canvas's own calls only log and toast it.
const raise = { raise: true } as const

export function createMcpStoreAdapter({ store, edgesStore, storylinesStore, invoke = bridgeInvoke }: McpStoreSources) {
  return {
    /** Why nothing can be changed now (the notes failed to load and changes would stay in memory), or null. */
    offlineRefusal: (): string | null => (store.offline ? t('noteStore.offline') : null),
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
    /**
     * The native side rewrote these notes' texts (a wikilink edge deleted past the edges store):
     * the held copies take the stored texts, without a save, so the next save cannot bring the
     * links back. Ids the page does not hold are passed over.
     */
    refreshNodeTexts: async (ids: readonly string[]): Promise<void> => {
      for (const id of new Set(ids)) {
        if (store.getNode(id) === undefined) continue
        const row = await invoke('get_node', { id })
        const held = store.getNode(id)
        if (!row || !held || held.markdown_content === row.markdown_content) continue
        store.updateNodeInPlace(row.id, {
          markdown_content: row.markdown_content,
          checksum: row.checksum,
          updated_at: row.updated_at,
        })
      }
    },
    /** Loads the edges store again when `workspaceId` (null: the default one) is the workspace open. */
    reloadEdgesIfOpen: async (workspaceId: string | null): Promise<void> => {
      const open = workspaceOf(store.currentWorkspaceId)
      if (open === workspaceOf(workspaceId)) await edgesStore.loadEdges(open)
    },
    createNode: store.createNode,
    updateNodeContent: (id: string, content: string) => store.updateNodeContent(id, content, raise),
    updateNodeTags: async (id: string, tags: string[]): Promise<void> => {
      await invoke('update_node_tags', { id, tags })
      const node = store.getNode(id)
      if (node) node.tags = JSON.stringify(tags)
    },
    updateNodeTitle: (id: string, title: string) => store.updateNodeTitle(id, title, raise),
    updateNodePosition: (id: string, x: number, y: number) => store.updateNodePosition(id, x, y, raise),
    updateNodeSize: (id: string, width: number, height: number) => store.updateNodeSize(id, width, height, raise),
    updateNodeColor: (id: string, color: string | null) => store.updateNodeColor(id, color, raise),
    deleteNode: store.deleteNode,
    createEdge: edgesStore.createEdge,
    deleteEdge: (id: string) => edgesStore.deleteEdge(id, raise),
    updateEdgeDirected: (id: string, directed: boolean) => edgesStore.updateEdgeDirected(id, directed, raise),
    updateEdgeLabel: (id: string, label: string) => edgesStore.updateEdgeLabel(id, label, raise),
    updateEdgeColor: (id: string, color: string | null) => edgesStore.updateEdgeColor(id, color, raise),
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
