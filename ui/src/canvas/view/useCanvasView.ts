// The view layer: which of the notes on display are near enough to draw and in how much detail,
// the wheel, pan and pinch that move the view, the jumps to a note, the minimap, and the layers'
// transforms. A pan writes the transforms directly, so it re-renders nothing however many cards
// there are.

import { shallowRef, ref, watchEffect } from 'vue'
import { afterFirstFrames } from '../../stores/nodes'
import type { CanvasContext } from './canvasContext'
import { useCanvasGestures } from './useCanvasGestures'
import { useLevelOfDetail } from './useLevelOfDetail'
import { useMinimap } from './useMinimap'
import { useNodeNavigation } from './useNodeNavigation'
import { DEFAULT_NODE_SIZE } from './useViewState'
import { useViewportCulling } from './useViewportCulling'
import { useWheelZoom } from './useWheelZoom'

export type CanvasView = ReturnType<typeof useCanvasView>

export function useCanvasView(ctx: CanvasContext) {
  const { store, view, display, canvasRef, selectedNodeIds, nodeLayoutVersion } = ctx
  const { scale, offsetX, offsetY } = view
  const zoom = {
    canvasRef,
    scale,
    offsetX,
    offsetY,
    isZooming: view.isZooming,
    minZoom: view.minZoom,
    startZooming: view.startZooming,
    scheduleSaveViewState: view.scheduleSaveViewState,
  }

  const culling = useViewportCulling({
    scale,
    offsetX,
    offsetY,
    displayNodes: display.displayNodes,
    selectedNodeIds,
    nodeLayoutVersion,
    // A new list's grid waits for the first frames: until then a pass over the notes answers.
    deferIndex: afterFirstFrames,
  })

  const lod = useLevelOfDetail({
    displayNodes: display.displayNodes,
    visibleNodes: culling.visibleNodes,
    filteredNodes: ctx.filteredNodes,
    filteredEdges: ctx.filteredEdges,
    neighborhoodMode: display.neighborhoodMode,
    scale,
    workspaceId: ctx.currentWorkspaceId,
    gestureActive: ctx.gestureActive,
    getEditingNodeId: () => ctx.editor.editingNodeId.value,
  })

  const navigation = useNodeNavigation({
    getFilteredNodes: () => ctx.filteredNodes.value,
    getNode: (id) => store.getNode(id),
    getVisualNode: (id) => display.getVisualNode(id),
    selectNode: (id) => store.selectNode(id),
    canvasRef,
    scale,
    offsetX,
    offsetY,
    neighborhoodMode: display.neighborhoodMode,
  })
  const zoomToNode = (id: string, zoomTo = 1): void => navigation.zoomToNode(id, zoomTo)

  const wheel = useWheelZoom(zoom)

  // Measured at mount and on resizes: the minimap's view rectangle follows every pan frame and must
  // not force a layout each time.
  const viewportSize = shallowRef<{ width: number; height: number } | null>(null)
  const minimap = useMinimap({
    nodes: () => display.displayNodes.value,
    selectedNodeIds,
    scale,
    offsetX,
    offsetY,
    getViewportSize: () => viewportSize.value,
    layoutVersion: nodeLayoutVersion,
  })

  const gestures = useCanvasGestures({
    ...zoom,
    onPanEnd: () => ctx.setLastDragEndTime(Date.now()),
    gestureActive: ctx.gestureActive,
  })

  function measureViewport(): void {
    const rect = ctx.getCanvasRect()
    if (!rect) return
    culling.viewportWidth.value = rect.width
    culling.viewportHeight.value = rect.height
    viewportSize.value = { width: rect.width, height: rect.height }
  }

  /** A click on the minimap centres the canvas point under it; the view is not saved. */
  function onMinimapClick(event: MouseEvent): void {
    const box = canvasRef.value?.querySelector('.minimap')?.getBoundingClientRect()
    if (!box) return
    const next = minimap.handleClick(event.clientX - box.left, event.clientY - box.top)
    if (!next) return
    offsetX.value = next.offsetX
    offsetY.value = next.offsetY
  }

  /** Centres the note at the current scale at once and selects it; the view is not saved. */
  function focusNode(id: string): void {
    const node = store.getNode(id)
    const rect = ctx.getCanvasRect()
    if (!node || !rect) return
    const w = node.width || DEFAULT_NODE_SIZE.WIDTH
    const h = node.height || DEFAULT_NODE_SIZE.HEIGHT
    offsetX.value = rect.width / 2 - (node.canvas_x + w / 2) * scale.value
    offsetY.value = rect.height / 2 - (node.canvas_y + h / 2) * scale.value
    store.selectNode(id)
  }

  const gridRef = ref<HTMLElement | null>(null)
  const edgeLayerRef = ref<HTMLElement | null>(null)
  const cardLayerRef = ref<HTMLElement | null>(null)
  watchEffect(
    () => {
      const transform = view.transform.value
      if (gridRef.value) gridRef.value.style.transform = view.gridTransform.value
      if (edgeLayerRef.value) edgeLayerRef.value.style.transform = transform
      if (cardLayerRef.value) cardLayerRef.value.style.transform = transform
    },
    { flush: 'post' },
  )

  return {
    culling,
    lod,
    isCollapsed: lod.isSemanticZoomCollapsed,
    isBubbleMode: lod.isLODMode,
    navigation,
    zoomToNode,
    wheel,
    minimap,
    viewportSize,
    gestures,
    measureViewport,
    onMinimapClick,
    focusNode,
    gridRef,
    edgeLayerRef,
    cardLayerRef,
  }
}
