// The canvas's frame around its layers: the panels it hosts (preview, full-screen view, the
// assistant and the imports through the hosting), the handlers that span layers (the background
// press, links in note text, the editor's keys, the key table), the canvas's window and document
// events, and when the view is fitted and diagrams drawn. It answers the layers' requests.

import { computed, nextTick, watch } from 'vue'
import type { Node } from '../bridge/contracts'
import { collectConnectedNodes } from '../stores/nodes'
import { useDisplayStore } from '../stores/display'
import { openExternal } from '../stores/externalLinks'
import { useThemesStore } from '../stores/themes'
import { vaultImportOf } from '../stores/vaultImport'
import { useNodeService } from '../stores/services'
import { useFullscreenNode } from '../panels/useFullscreenNode'
import { useGraphYamlExport } from '../panels/useGraphYamlExport'
import { nodeLayoutOf } from '../panels/nodeLayout'
import { useStorylineContextActions } from '../panels/useStorylineContextActions'
import type { CardLayer } from './cards/useCardLayer'
import type { EdgeLayer } from './edges/useEdgeLayer'
import type { LayoutLayer, Neighborhood } from './layout/useLayoutLayer'
import type { SelectionLayer } from './selection/useSelectionLayer'
import type { CanvasContext } from './view/canvasContext'
import type { CanvasView } from './view/useCanvasView'
import { createBackgroundPress, viewportOf, type ViewportReport } from './canvasRules'
import { useCanvasHosting } from './useCanvasHosting'
import { useCanvasInteractions } from './useCanvasInteractions'
import { useKeyboardShortcuts } from './useKeyboardShortcuts'
import { usePerfOverlay } from './usePerfOverlay'
import { usePreviewPanel } from './usePreviewPanel'

export interface CanvasLayers {
  view: CanvasView
  layout: LayoutLayer
  selection: SelectionLayer
  cards: CardLayer
  edges: EdgeLayer
}

// A note hovered outside the canvas has no edge counts of its own.
const noEdgeStats = { incoming: 0, outgoing: 0, bidirectional: 0, total: 0 }

function detailOf<T>(event: Event): T | undefined {
  return (event as CustomEvent<T>).detail
}

export function useCanvasFrame(ctx: CanvasContext<Neighborhood>, layers: CanvasLayers) {
  const { store, view, display, editor, settings, later, filteredNodes, filteredEdges, selectedNodeIds } = ctx
  const { view: canvasView, layout: layoutLayer, selection: chosen, cards, edges } = layers
  const { culling, gestures, navigation, zoomToNode, isCollapsed, isBubbleMode } = canvasView
  const { layout, physics } = layoutLayer
  const { contextMenu, edgeCreation } = chosen
  const { hover, drag, cardContent, renderDiagrams, fitNodeToContent } = cards
  const displayStore = useDisplayStore()
  // Deletions go through the selection actions; the assistant's tools are handed the service.
  const nodeService = useNodeService()

  const perf = usePerfOverlay(ctx.gestureActive)
  const recordCanvasDraw = (ms: number): void => perf.recordSpan('canvas draw', ms)

  const preview = usePreviewPanel({
    selectedNodeIds,
    isCollapsed: computed(() => isCollapsed.value || isBubbleMode.value),
    contextMenuVisible: contextMenu.visible,
    getNode: (id) => store.getNode(id),
    zoomToNode,
  })

  const fullscreen = useFullscreenNode({ getFilteredNodes: () => filteredNodes.value })
  ctx.requests.openFullscreen = (id) => fullscreen.openFullscreenNode(id)

  const interactions = useCanvasInteractions({
    editingNodeId: editor.editingNodeId,
    showNodeSearch: editor.showNodeSearch,
    closeNodeSearch: editor.closeNodeSearch,
    openNodeSearch: () => editor.openNodeSearch(),
    saveEditor: () => editor.saveEditing(),
    getNode: (id) => store.getNode(id),
    renderMermaidDiagrams: renderDiagrams,
    fitNodeToContent,
    navigateToNode: (target) => navigation.navigateToNode(target),
    openExternal,
    screenToCanvas: view.screenToCanvas,
    snapToGrid: settings.snapToGrid,
    createNode: (input) => store.createNode(input),
    lastDragEndTime: ctx.lastDragEndTime,
    contextMenu: { open: contextMenu.open, close: contextMenu.close },
    suppressPreviewPanel: preview.suppressPreviewPanel,
    getSelectedNodeIds: () => store.selectedNodeIds,
    selectNode: (id) => store.selectNode(id),
  })

  const storylineActions = useStorylineContextActions({
    store,
    contextMenuNodeId: contextMenu.nodeId,
    getAffectedNodeIds: () => contextMenu.affectedNodeIds.value,
    closeContextMenu: contextMenu.close,
    showToast: (message, kind) => ctx.showToast(message, kind),
  })

  const yamlExport = useGraphYamlExport({
    getSelectedNodeIds: () => store.selectedNodeIds,
    displayNodes: display.displayNodes,
    edgeLines: edges.edgeLines,
    neighborhoodMode: display.neighborhoodMode,
    showToast: ctx.showToast,
  })

  const hosting = useCanvasHosting({
    store,
    edges: ctx.edges,
    display: displayStore,
    themesStore: useThemesStore(),
    filteredNodes,
    filteredEdges,
    selectedNodeIds,
    getCanvasRect: ctx.getCanvasRect,
    screenToCanvas: view.screenToCanvas,
    snapToGrid: settings.snapToGrid,
    pushCreationUndo: ctx.undo.pushCreationUndo,
    pushContentUndo: ctx.undo.pushContentUndo,
    pushContentsUndo: ctx.undo.pushContentsUndo,
    nodeService,
    getEditingNodeId: () => editor.editingNodeId.value,
    contextMenu: { nodeId: contextMenu.nodeId, affectedNodeIds: contextMenu.affectedNodeIds },
    showToast: ctx.providedToast,
  })

  // The L key's layout: the force layout over all the notes of the view, stored in one call.
  const nodeLayout = nodeLayoutOf(store)
  useKeyboardShortcuts({
    selectedNodeIds,
    selectedEdge: edgeCreation.selectedEdge,
    deleteSelectedNodes: () => chosen.selection.deleteSelectedNodes(),
    deleteSelectedEdge: () => edgeCreation.deleteSelectedEdge(),
    selectAllNodes: () => chosen.selection.selectAllNodes(),
    copySelectedNodes: () => chosen.clipboard.copySelectedNodes(),
    pasteNodes: () => chosen.clipboard.pasteNodes(),
    startEditingAndSearch: async (id) => {
      await editor.startEditing(id)
      editor.openNodeSearch(id)
    },
    layoutNodes: () => nodeLayout.layoutNodes(),
    fitToContent: () => layout.fitToContent(),
    toggleNeighborhoodMode: (id) => display.toggle(id),
    togglePhysics: () => physics.toggle(),
    fontScale: cards.cardDisplay.fontScale,
    increaseFontScale: cards.cardDisplay.increaseFontScale,
    decreaseFontScale: cards.cardDisplay.decreaseFontScale,
    refreshFromFiles: () => vaultImportOf(store).refreshWorkspace(),
    exportGraphAsYaml: () => yamlExport.exportGraphAsYaml(),
    showHelp: settings.showHelp,
  })

  const onBackgroundPress = createBackgroundPress({
    beginContact: (event) => gestures.beginContact(event),
    isEditing: () => editor.editingNodeId.value !== null,
    saveEditing: () => interactions.saveEditing(),
    lasso: chosen.lasso,
    startPan: (event) => gestures.startPan(event),
    clearSelection: () => store.selectNode(null),
    clearSelectedEdge: () => {
      edgeCreation.selectedEdge.value = null
    },
  })

  function getViewport(): ViewportReport {
    return viewportOf({ scale: view.scale.value, offsetX: view.offsetX.value, offsetY: view.offsetY.value })
  }

  /** The MCP bridge's Zotero requests come through here, by note id; ids of no note are dropped. */
  function addNodesToZotero(ids: readonly string[]) {
    return hosting.addNodesToZotero(hosting.nodesOf(ids))
  }

  /**
   * Sizes the selected notes, or every note on display when none is selected, to their content.
   * The text being edited is saved first and diagrams drawn, so that the measure sees the final card.
   */
  async function fitNodesFromControls(): Promise<void> {
    if (editor.editingNodeId.value !== null) {
      await editor.saveEditing()
      await nextTick()
    }
    renderDiagrams()
    later(500, () => {
      const ids = store.selectedNodeIds.length > 0 ? [...store.selectedNodeIds] : filteredNodes.value.map((n) => n.id)
      for (const id of ids) fitNodeToContent(id)
      store.triggerLayoutUpdate()
    })
  }

  let fitted = false
  function fitOrCentre(): void {
    if (filteredNodes.value.length > 0) {
      fitted = true
      layout.fitToContent()
    } else {
      view.centerGrid()
    }
  }

  // ---- window and document events --------------------------------------------------------------
  const windowListeners: [string, (event: Event) => void][] = [
    [
      'zoom-to-node',
      (e) => {
        const id = detailOf<{ nodeId?: unknown }>(e)?.nodeId
        if (typeof id === 'string') zoomToNode(id, 1)
      },
    ],
    [
      'open-node-detail',
      (e) => {
        const id = detailOf<{ nodeId?: unknown }>(e)?.nodeId
        if (typeof id === 'string') fullscreen.openFullscreenNode(id)
      },
    ],
    [
      'kavex-radial-z-order',
      (e) => {
        const order = detailOf<unknown>(e)
        if (!Array.isArray(order)) return
        cards.nodeZOrder.value = new Map(order.map((id, i) => [String(id), i]))
      },
    ],
    [
      'storyline-node-hover',
      (e) => {
        const node = detailOf<{ node?: Node | null }>(e)?.node
        hover.setExternalHover(node ?? null)
      },
    ],
    ['storyline-node-hover-end', () => hover.setExternalHover(null)],
  ]

  // The native menu's zoom items reach the canvas through the frame's page hooks; each step is
  // saved like a step of the zoom buttons.
  const documentListeners: [string, () => void][] = [
    ['kavex:zoom-in', () => view.zoomIn()],
    ['kavex:zoom-out', () => view.zoomOut()],
    ['kavex:zoom-reset', () => view.setScale(1)],
  ]

  const onWindowResize = (): void => canvasView.measureViewport()

  ctx.onCanvasMounted(() => {
    displayStore.setupListener()
    cardContent.setupWatchers()
    document.documentElement.style.setProperty('--font-scale', String(displayStore.fontScale))
    onWindowResize()
    window.addEventListener('resize', onWindowResize)
    for (const [name, fn] of windowListeners) window.addEventListener(name, fn)
    for (const [name, fn] of documentListeners) document.addEventListener(name, fn)
    if (!view.hasSavedView.value) view.centerGrid()
    hosting.mount()
    later(500, renderDiagrams)
  })

  ctx.onCanvasUnmount(() => {
    window.removeEventListener('resize', onWindowResize)
    for (const [name, fn] of windowListeners) window.removeEventListener(name, fn)
    for (const [name, fn] of documentListeners) document.removeEventListener(name, fn)
    displayStore.cleanupListener()
    hosting.unmount()
    physics.stop()
  })

  // ---- when the view is fitted and diagrams drawn ---------------------------------------------
  watch(
    () => filteredNodes.value.length,
    (count) => {
      if (count > 0 && !fitted) {
        fitted = true
        later(50, () => layout.fitToContent())
        later(500, renderDiagrams)
      } else if (count === 0 && !view.hasSavedView.value) {
        fitted = false
        later(50, () => view.centerGrid())
      }
    },
    { immediate: true },
  )

  watch(ctx.currentWorkspaceId, async () => {
    display.exit()
    fitted = false
    await nextTick()
    later(50, fitOrCentre)
  })

  watch(isCollapsed, (collapsed, was) => {
    if (was && !collapsed) later(100, renderDiagrams)
  })

  let previousVisibleIds = new Set<string>()
  watch(culling.visibleNodeIds, (ids) => {
    let appeared = false
    for (const id of ids) {
      if (!previousVisibleIds.has(id)) {
        appeared = true
        break
      }
    }
    previousVisibleIds = new Set(ids)
    if (appeared && !isCollapsed.value) later(150, renderDiagrams)
  })

  // ---- the panels' state -----------------------------------------------------------------------
  // The preview panel shows the first selected note; a save is drawn again once it has been stored.
  const previewShown = computed(
    () => preview.showPreviewPanel.value && preview.previewNode.value !== null && drag.draggingNode.value === null,
  )
  const previewConnected = computed(() => {
    const node = preview.previewNode.value
    if (!previewShown.value || node === null) return []
    return collectConnectedNodes(node.id, filteredEdges.value, (id) => store.getNode(id)).map(({ title, content }) => ({ title, content }))
  })
  async function onPreviewSave(id: string, content: string): Promise<void> {
    await store.updateNodeContent(id, content)
    later(100, renderDiagrams)
  }
  // The preview's assistant waits for its saves and ends its run on a refused one.
  async function onPreviewAssistantSave(id: string, content: string): Promise<void> {
    await store.updateNodeContent(id, content, { raise: true })
    later(100, renderDiagrams)
  }
  function onPreviewSaveTitle(id: string, title: string): Promise<void> {
    return store.updateNodeTitle(id, title, { raise: true })
  }
  function onPreviewNavigate(id: string): void {
    store.selectNode(id)
    zoomToNode(id, 1)
  }
  function onFullscreenZoom(id: string): void {
    fullscreen.closeFullscreenNode()
    zoomToNode(id, 1)
  }
  const tooltipVisible = computed(
    () =>
      hover.showHoverTooltip.value &&
      drag.draggingNode.value === null &&
      !(preview.showPreviewPanel.value && preview.previewNode.value !== null),
  )
  const tooltipRendered = computed(() => {
    const id = hover.hoveredNode.value?.id
    return id ? cardContent.renderedContentOf(id) : ''
  })

  return {
    perf,
    recordCanvasDraw,
    preview,
    fullscreen,
    interactions,
    storylineActions,
    hosting,
    onBackgroundPress,
    getViewport,
    addNodesToZotero,
    fitNodesFromControls,
    previewShown,
    previewConnected,
    onPreviewSave,
    onPreviewAssistantSave,
    onPreviewSaveTitle,
    onPreviewNavigate,
    onFullscreenZoom,
    tooltipVisible,
    tooltipRendered,
    noEdgeStats,
  }
}
