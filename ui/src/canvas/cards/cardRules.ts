// The cards' own rules, apart from the layers so they can be read and tested alone: the card
// height the edges anchor to and a double-click on a card.

import type { Node } from '../../bridge/contracts'

/** The height every card is taken to have while cards are collapsed. */
export const COLLAPSED_CARD_HEIGHT = 140

/**
 * The height an edge anchors to. Without a stored height it is estimated from the text, because a
 * card that has not been measured yet still needs its edges to meet it somewhere sensible.
 */
export function createNodeHeight(isCollapsed: () => boolean) {
  return function getNodeHeight(node: Pick<Node, 'height' | 'markdown_content'>, useCollapsed = true): number {
    if (useCollapsed && isCollapsed()) return COLLAPSED_CARD_HEIGHT
    if (typeof node.height === 'number' && node.height > 0) return node.height
    const text = node.markdown_content ?? ''
    const lines = text.split('\n').length
    const estimate = lines * 24 + Math.floor(text.length / 35) * 20 + 80
    return Math.min(600, Math.max(120, estimate))
  }
}

export interface NodeDoubleClickOptions {
  neighborhoodMode: () => boolean
  focusNodeId: () => string | null
  layoutNeighborhood: (id: string) => unknown
  isBubbleMode: () => boolean
  isCollapsed: () => boolean
  zoomToNode: (id: string, zoom: number) => void
  startEditing: (id: string) => unknown
}

/** Refocus the neighbourhood view, else zoom to a card too small to edit, else edit it in place. */
export function createNodeDoubleClick(o: NodeDoubleClickOptions): (id: string) => void {
  return (id) => {
    if (o.neighborhoodMode() && o.focusNodeId() !== id) {
      void o.layoutNeighborhood(id)
      return
    }
    if (o.isBubbleMode() || o.isCollapsed()) {
      o.zoomToNode(id, 1)
      return
    }
    void o.startEditing(id)
  }
}
