// Arranging the canvas's cards and framing them: one layout request at a time, its result animated
// or set in batches and undoable in one step; inside the neighbourhood view only the overlay moves.

import type { Ref } from 'vue'
import type { Edge, Node, NodePosition } from '../../bridge/contracts'
import { createLogger } from '../../bridge/logger'
import { canvasStorage } from '../../settings/storage'
import { unwrappedNodes } from '../../stores/unwrapped'
import { cardHeight, cardWidth, type PositionMap } from './forceLayout'
import { animateToPositions as animate, applyPositionsInBatches, createLayoutAnimation, settle } from './layoutAnimation'
import { arrangeNodes, type LayoutName } from './layoutDispatcher'
import { computeRadialLayout } from './radialLayout'
import type { PositionOverlay } from './useNeighborhood'
import { ZOOM_LIMITS, getContentBounds, type ContentSpan, type ViewportRect } from '../view/useViewState'

export { cardHeight, cardWidth }

/** Canvas units shown around the content when the view frames it. */
const FIT_MARGIN = 50

/**
 * The view that shows `bounds` plus the margin whole and centred, never above scale 1 nor under
 * the lower zoom limit.
 */
export function computeFitView(
  bounds: ContentSpan,
  rect: Pick<ViewportRect, 'width' | 'height'>,
): { scale: number; offsetX: number; offsetY: number } {
  const boxWidth = bounds.width + 2 * FIT_MARGIN
  const boxHeight = bounds.height + 2 * FIT_MARGIN
  const scale = Math.max(ZOOM_LIMITS.MIN, Math.min(rect.width / boxWidth, rect.height / boxHeight, 1))
  return {
    scale,
    offsetX: (rect.width - boxWidth * scale) / 2 - bounds.minX * scale + FIT_MARGIN * scale,
    offsetY: (rect.height - boxHeight * scale) / 2 - bounds.minY * scale + FIT_MARGIN * scale,
  }
}

export interface CanvasLayoutStore {
  /** The filtered cards at their stored positions (also while the neighbourhood view is on). */
  readonly filteredNodes: readonly Node[]
  readonly filteredEdges: readonly Edge[]
  readonly selectedNodeIds: readonly string[]
  getNode: (id: string) => Node | undefined
  updateNodePositions: (positions: readonly NodePosition[]) => unknown
  setNodePositionsInMemory: (positions: ReadonlyMap<string, { x: number; y: number }>) => void
  persistNodePositions: (ids: Iterable<string>) => unknown
}

export interface CanvasLayoutOptions {
  store: CanvasLayoutStore
  scale: Ref<number>
  offsetX: Ref<number>
  offsetY: Ref<number>
  getCanvasRect: () => ViewportRect | null | undefined
  /** Records the positions of every filtered card as one undo step. */
  pushUndo: () => void
  /** The neighbourhood view's overlay while the view is on, else null. */
  getLayoutOverlay: () => PositionOverlay | null
}

const layoutLog = createLogger('Layout')

/** Radial results larger than this are set in batches of `RADIAL_BATCH` instead of animated. */
const RADIAL_ANIMATION_LIMIT = 200
const RADIAL_BATCH = 100
const RADIAL_ANIMATION_MS = 600

export const RADIAL_Z_ORDER_EVENT = 'kavex-radial-z-order'

export function useCanvasLayout(options: CanvasLayoutOptions) {
  const { store } = options
  const animation = createLayoutAnimation()
  let computing = false

  function animateToPositions(targets: PositionMap, durationMs = 400): void {
    animate(animation, targets, store, durationMs)
  }

  /** The radial layout of the whole graph around the one selected card, stored and undoable. */
  async function radialLayout(): Promise<void> {
    const result = computeRadialLayout(store.selectedNodeIds, store.filteredNodes, store.filteredEdges, canvasStorage.getRadialStyle())
    if (!result) return
    // Settled first: the undo entry then holds places that were stored, not a frame in between.
    settle(animation)
    options.pushUndo()
    const announce = () => window.dispatchEvent(new CustomEvent(RADIAL_Z_ORDER_EVENT, { detail: result.zOrder }))
    if (result.targets.size > RADIAL_ANIMATION_LIMIT) {
      const done = applyPositionsInBatches(result.targets, (batch) => store.updateNodePositions(batch), RADIAL_BATCH)
      announce()
      await done
      return
    }
    animateToPositions(result.targets, RADIAL_ANIMATION_MS)
    announce()
  }

  /** Inside the neighbourhood view: its cards only, and the result replaces the overlay at once. */
  async function layoutInOverlay(name: LayoutName, overlay: PositionOverlay): Promise<void> {
    const ids = new Set(overlay.nodeIds)
    const nodes = store.filteredNodes.filter((n) => ids.has(n.id))
    const edges = store.filteredEdges.filter((e) => ids.has(e.source_node_id) && ids.has(e.target_node_id))
    if (name === 'radial') {
      if (overlay.centerId === null) return
      const result = computeRadialLayout([overlay.centerId], nodes, edges, canvasStorage.getRadialStyle())
      if (result) overlay.apply(result.targets)
      return
    }
    await arrangeNodes(
      name,
      { filteredNodes: nodes, filteredEdges: edges, selectedNodeIds: [], updateNodePositions: () => undefined },
      { animate: (targets) => overlay.apply(targets), replace: (targets) => overlay.apply(targets), ignoreSelection: true },
    )
  }

  /** One layout request; a request while another is being computed is dropped. */
  async function autoLayout(name: LayoutName = 'grid'): Promise<void> {
    if (computing) {
      layoutLog.debug('Skipping - layout already in progress')
      return
    }
    computing = true
    try {
      const overlay = options.getLayoutOverlay()
      if (overlay) {
        await layoutInOverlay(name, overlay)
        return
      }
      if (name === 'radial') {
        await radialLayout()
        return
      }
      settle(animation)
      options.pushUndo()
      await arrangeNodes(name, store, { animate: animateToPositions })
    } finally {
      computing = false
    }
  }

  /** Frames every filtered card; the view is not saved. */
  function fitToContent(): void {
    // Read unwrapped: a one-off read of every note, which through the proxies costs the first
    // fitted frame several milliseconds on a large canvas.
    const bounds = getContentBounds(unwrappedNodes(store.filteredNodes))
    const rect = options.getCanvasRect()
    if (!bounds || !rect) return
    const view = computeFitView(bounds, rect)
    options.scale.value = view.scale
    options.offsetX.value = view.offsetX
    options.offsetY.value = view.offsetY
  }

  return { autoLayout, radialLayout, animateToPositions, isAnimating: animation.running, fitToContent }
}
