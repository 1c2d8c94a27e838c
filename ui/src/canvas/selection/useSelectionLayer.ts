// The selection layer: the chosen notes and the one chosen link, and what is done to them. The
// lasso, the clipboard, deleting, the context menu with its link picker and entity links, and the
// link drawn by an Alt-drag from one card onto another, which the card layer's press starts.

import { computed } from 'vue'
import { useDisplayStore } from '../../stores/display'
import { useEdgeCreation } from '../edges/useEdgeCreation'
import { useLinkPicker } from '../edges/useLinkPicker'
import type { Neighborhood } from '../layout/useLayoutLayer'
import type { CanvasContext } from '../view/canvasContext'
import { useCanvasClipboard } from './useCanvasClipboard'
import { useEntityLinking } from './useEntityLinking'
import { useLassoSelection } from './useLassoSelection'
import { useNodeContextMenu } from './useNodeContextMenu'
import { useSelectionActions } from './useSelectionActions'

export type SelectionLayer = ReturnType<typeof useSelectionLayer>

export function useSelectionLayer(ctx: CanvasContext<Neighborhood>) {
  const { store, edges, view, display, filteredNodes } = ctx
  const displayStore = useDisplayStore()

  const edgeCreation = useEdgeCreation({
    store: {
      getNode: (id) => store.getNode(id),
      getEdges: () => store.edges,
      getFilteredEdges: () => store.filteredEdges,
      getFilteredNodes: () => store.filteredNodes,
      createNode: (input) => store.createNode(input),
      createEdge: (input) => edges.createEdge(input),
      deleteEdge: (id, options) => edges.deleteEdge(id, options),
      updateEdgeDirected: (id, directed) => edges.updateEdgeDirected(id, directed),
      updateEdgeLabel: (id, label) => edges.updateEdgeLabel(id, label),
      selectNode: (id) => store.selectNode(id),
    },
    screenToCanvas: view.screenToCanvas,
  })

  const lasso = useLassoSelection({
    filteredNodes,
    setSelectedNodeIds: (ids) => {
      store.selectedNodeIds = ids
    },
    screenToCanvas: view.screenToCanvas,
    neighborhoodMode: display.neighborhoodMode,
    neighborhoodPositions: display.neighborhoodPositions,
    getDisplayNodes: () => display.displayNodes.value,
  })

  const clipboard = useCanvasClipboard({
    store: {
      getSelectedNodeIds: () => [...store.selectedNodeIds],
      getNode: (id) => store.getNode(id),
      getFilteredEdges: () => [...store.filteredEdges],
      createNode: (input, options) => store.createNode(input, options),
      reloadEdges: () => edges.loadEdges(),
      createEdge: (input) => edges.createEdge(input),
      setSelectedNodeIds: (ids) => {
        store.selectedNodeIds = [...ids]
      },
    },
    screenToCanvas: view.screenToCanvas,
    getViewportSize: () => {
      const rect = ctx.getCanvasRect()
      return { width: rect?.width ?? 0, height: rect?.height ?? 0, left: rect?.left ?? 0, top: rect?.top ?? 0 }
    },
    showToast: ctx.showToast,
  })

  const contextMenu = useNodeContextMenu({ getSelectedNodeIds: () => store.selectedNodeIds })

  const linkPicker = useLinkPicker({
    contextMenuNodeId: contextMenu.nodeId,
    closeContextMenu: contextMenu.close,
    createEdge: (source, target) => edges.createEdge({ source_node_id: source, target_node_id: target, link_type: 'related' }),
  })
  const linkPickerExcluded = computed(() => (linkPicker.linkPickerSourceNodeId.value ? [linkPicker.linkPickerSourceNodeId.value] : []))

  const entities = useEntityLinking({
    store: {
      filteredNodes,
      getEdges: () => store.edges,
      getLinkedEntities: (id) => store.getLinkedEntities(id),
      selectNode: (id) => store.selectNode(id),
      createEntityNode: (type, title) => store.createEntityNode(type, title),
      linkToEntity: (source, entity) => store.linkToEntity(source, entity),
      getNode: (id) => store.getNode(id),
    },
    affectedNodeIds: contextMenu.affectedNodeIds,
    close: contextMenu.close,
    showToast: ctx.showToast,
  })

  const selection = useSelectionActions({
    store,
    displayNodes: display.displayNodes,
    pushDeletionUndo: ctx.undo.pushDeletionUndo,
  })

  // The menu's workspace list: the default workspace is its own "Default" entry.
  const menuWorkspaces = computed(() => store.workspaces.filter((w) => w.id !== 'default'))
  const menuWorkspaceId = computed(() => {
    const id = ctx.currentWorkspaceId.value
    return id && id !== 'default' ? id : null
  })
  function readMenuNode(): void {
    const id = contextMenu.nodeId.value
    if (id !== null) displayStore.readNode(id)
  }

  return {
    edgeCreation,
    lasso,
    clipboard,
    contextMenu,
    linkPicker,
    linkPickerExcluded,
    entities,
    selection,
    menuWorkspaces,
    menuWorkspaceId,
    readMenuNode,
  }
}
