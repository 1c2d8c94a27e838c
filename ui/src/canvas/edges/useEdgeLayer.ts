// The edge layer: the links' look, their routed lines, which of them show and how each is
// emphasised, and the preview of a link being drawn.

import { computed, type Ref } from 'vue'
import { themeWritesEffect } from '../../stores/themeCss'
import { useThemesStore } from '../../stores/themes'
import type { CardLayer } from '../cards/useCardLayer'
import type { CanvasContext } from '../view/canvasContext'
import type { CanvasView } from '../view/useCanvasView'
import type { useEdgeCreation } from './useEdgeCreation'
import { useEdgeLines } from './useEdgeLines'
import { useEdgeStyles } from './useEdgeStyles'
import { useVisibleEdges, type VisibleEdgeLine } from './useVisibleEdges'

export interface EdgeLayerDeps {
  view: CanvasView
  cards: CardLayer
  /** The chosen link and the link being drawn. */
  edgeCreation: ReturnType<typeof useEdgeCreation>
  /** On while a layout animates the cards: the lines are then drawn direct. */
  isMoving: Readonly<Ref<boolean>>
}

export type EdgeLayer = ReturnType<typeof useEdgeLayer>

const noEdges: readonly VisibleEdgeLine[] = []

export function useEdgeLayer(ctx: CanvasContext, deps: EdgeLayerDeps) {
  const { store, display, settings } = ctx
  const { view, cards, edgeCreation } = deps
  const themesStore = useThemesStore()

  const edgeStyles = useEdgeStyles({
    store: ctx.edges,
    selectedEdgeId: edgeCreation.selectedEdge,
    currentTheme: cards.theme.currentTheme,
    scale: ctx.view.scale,
    workspaceId: ctx.currentWorkspaceId,
  })

  const edgeLines = useEdgeLines({
    store,
    displayNodes: display.displayNodes,
    neighborhoodMode: display.neighborhoodMode,
    focusNodeId: display.focusNodeId,
    isMassiveGraph: view.lod.isMassiveGraph,
    isHugeGraph: view.lod.isHugeGraph,
    isLODMode: view.isBubbleMode,
    globalEdgeStyle: edgeStyles.globalEdgeStyle,
    getNodeHeight: cards.getNodeHeight,
    isDragging: computed(() => cards.drag.draggingNode.value !== null),
    isMoving: deps.isMoving,
  }).edgeLines

  const visibleEdges = useVisibleEdges({
    edgeLines,
    totalEdgeCount: computed(() => ctx.filteredEdges.value.length),
    visibleNodeIds: view.culling.visibleNodeIds,
    hoveredNodeId: cards.hover.hoveredNodeId,
    highlightedEdgeIds: cards.hover.highlightedEdgeIds,
    selectedNodeIds: ctx.selectedNodeIds,
    selectedEdge: edgeCreation.selectedEdge,
    highlightAllEdges: settings.highlightAllEdges,
    edgeHideThreshold: settings.edgeHideThreshold,
    hideWikilinkEdges: settings.hideWikilinkEdges,
    hideStorylineEdges: settings.hideStorylineEdges,
    edgeStrokeWidth: edgeStyles.edgeStrokeWidth,
    highlightColor: edgeStyles.highlightColor,
    selectedColor: edgeStyles.selectedColor,
    getEdgeColor: edgeStyles.getEdgeColor,
    getEdgeHighlightColor: edgeStyles.getEdgeHighlightColor,
    getNode: (id) => store.getNode(id),
  })

  // Bubbles draw their links on the bubble canvas; the line layer then has none.
  const drawnEdges = computed(() => (view.isBubbleMode.value ? noEdges : visibleEdges.visibleEdgeLines.value))

  const edgePreviewStart = computed(() => {
    if (!edgeCreation.isCreatingEdge.value || edgeCreation.edgeStartNode.value === null) return null
    const source = store.getNode(edgeCreation.edgeStartNode.value)
    return { x: (source?.canvas_x ?? 0) + 100, y: (source?.canvas_y ?? 0) + 40 }
  })

  // Whether the theme gives every link a glow, which a gesture switches off (see the edge layer's class).
  const themeGlowsEdges = computed(() => {
    const theme = themesStore.parsedCurrentTheme
    return theme !== null && themeWritesEffect(theme, 'edge_glow', 'filter')
  })

  return { edgeStyles, edgeLines, visibleEdges, drawnEdges, edgePreviewStart, themeGlowsEdges }
}
