// The layout layer: arranging the cards on request and framing them, the bubble simulation, and
// the cards pushed out of the way of a new selection's neighbours.

import { ref, watch } from 'vue'
import { createLogger } from '../../bridge/logger'
import type { CanvasContext } from '../view/canvasContext'
import type { CanvasView } from '../view/useCanvasView'
import type { LayoutName } from './layoutDispatcher'
import { createPhysicsEngine } from './physicsEngine'
import { useCanvasLayout } from './useCanvasLayout'
import type { useNeighborhood } from './useNeighborhood'
import { selectionGroup, useOverlapPush } from './useOverlapPush'
import { computeGraphKey, usePhysicsSimulation } from './usePhysicsSimulation'

const log = createLogger('Canvas')

/** The canvas's display: the neighbourhood view, which the layouts arrange inside. */
export type Neighborhood = ReturnType<typeof useNeighborhood>
export type LayoutLayer = ReturnType<typeof useLayoutLayer>

export function useLayoutLayer(ctx: CanvasContext<Neighborhood>, deps: { view: CanvasView }) {
  const { store, view, display, undo, settings, filteredNodes, filteredEdges, selectedNodeIds } = ctx
  const { lod, culling, isBubbleMode, isCollapsed } = deps.view

  const layout = useCanvasLayout({
    store,
    scale: view.scale,
    offsetX: view.offsetX,
    offsetY: view.offsetY,
    getCanvasRect: ctx.getCanvasRect,
    pushUndo: undo.pushUndo,
    getLayoutOverlay: () => display.getLayoutOverlay(),
  })

  const overlapPush = useOverlapPush({
    getNode: (id) => store.getNode(id),
    getFilteredNodes: () => filteredNodes.value,
    updateNodePosition: (id, x, y) => store.updateNodePosition(id, x, y),
  })

  const physics = usePhysicsSimulation({
    getVisibleNodes: () => culling.visibleNodes.value,
    getNodes: () => filteredNodes.value,
    getEdges: () => filteredEdges.value,
    getRadius: (id) => lod.getLODRadius(id),
    isBlocked: () => display.neighborhoodMode.value || !isBubbleMode.value,
    updateNodePosition: (id, x, y) => store.updateNodePosition(id, x, y),
    snap: settings.snapToGrid,
    pushUndo: undo.pushUndo,
    toCanvasPoint: view.screenToCanvas,
    requestFrame: (step) => requestAnimationFrame(step),
    cancelFrame: (handle) => cancelAnimationFrame(handle),
    createEngine: createPhysicsEngine,
    getLayoutVersion: () => ctx.nodeLayoutVersion.value,
    getGraphKey: () => computeGraphKey(filteredNodes.value, filteredEdges.value),
  })

  /** A layout from the controls; the status bar shows it running until it ends, also on failure. */
  const isLayouting = ref(false)
  async function runLayout(name: LayoutName): Promise<void> {
    isLayouting.value = true
    try {
      await layout.autoLayout(name)
    } catch (e) {
      // The cards keep whatever the layout had applied; the undo entry it took stays.
      log.error(`The ${name} layout failed`, e)
    } finally {
      isLayouting.value = false
    }
  }

  watch([display.neighborhoodMode, isBubbleMode, ctx.currentWorkspaceId], () => physics.stop())

  // Cards that crowd the neighbours of a new selection are pushed out of their way.
  watch(
    () => [...selectedNodeIds.value],
    (selected) => {
      if (selected.length === 0 || isCollapsed.value || isBubbleMode.value || display.neighborhoodMode.value) return
      const group = selectionGroup(selected, filteredEdges.value)
      const chosen = new Set(selected)
      for (const id of group) if (!chosen.has(id)) overlapPush.pushOverlappingNodesAwayExcept(id, group)
    },
  )

  return { layout, physics, isLayouting, runLayout }
}
