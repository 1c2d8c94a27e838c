// Arranging the canvas's cards and framing them. For now it frames the content; the layouts,
// their animation and the neighbourhood view join this module later.

import type { Ref } from 'vue'
import type { Node } from '../bridge/contracts'
import { DEFAULT_NODE_SIZE, ZOOM_LIMITS, type ContentSpan, type ViewportRect } from './useViewState'

/** Canvas units shown around the content when the view frames it. */
const FIT_MARGIN = 50

type Card = Pick<Node, 'canvas_x' | 'canvas_y' | 'width' | 'height'>

export function cardWidth(node: Pick<Node, 'width'>): number {
  return node.width || DEFAULT_NODE_SIZE.WIDTH
}

export function cardHeight(node: Pick<Node, 'height'>): number {
  return node.height || DEFAULT_NODE_SIZE.HEIGHT
}

/** The bounding box of the cards' rectangles, or null when there are none. */
export function getContentBounds(nodes: readonly Card[]): ContentSpan | null {
  if (nodes.length === 0) return null
  let minX = Infinity
  let minY = Infinity
  let maxX = -Infinity
  let maxY = -Infinity
  for (const node of nodes) {
    minX = Math.min(minX, node.canvas_x)
    minY = Math.min(minY, node.canvas_y)
    maxX = Math.max(maxX, node.canvas_x + cardWidth(node))
    maxY = Math.max(maxY, node.canvas_y + cardHeight(node))
  }
  return { minX, minY, width: maxX - minX, height: maxY - minY }
}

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

export interface CanvasLayoutOptions {
  /** The filtered cards at their stored positions (also while the neighbourhood view is on). */
  filteredNodes: () => readonly Card[]
  scale: Ref<number>
  offsetX: Ref<number>
  offsetY: Ref<number>
  getCanvasRect: () => ViewportRect | null | undefined
}

export function useCanvasLayout(options: CanvasLayoutOptions) {
  /** Frames every filtered card; the view is not saved. */
  function fitToContent(): void {
    const bounds = getContentBounds(options.filteredNodes())
    const rect = options.getCanvasRect()
    if (!bounds || !rect) return
    const view = computeFitView(bounds, rect)
    options.scale.value = view.scale
    options.offsetX.value = view.offsetX
    options.offsetY.value = view.offsetY
  }

  return { fitToContent }
}
