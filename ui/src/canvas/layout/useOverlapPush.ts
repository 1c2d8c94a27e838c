// Pushing cards out of the way of a note: every card of the view that comes within the margin of
// it moves just clear of it, along the axis on which the two lie further apart.

import type { Edge, Node } from '../../bridge/contracts'
import { DEFAULT_NODE_SIZE } from '../view/useViewState'

export const PUSH_MARGIN = 50

/** The selected notes and every note joined to one of them by an edge, in either direction. */
export function selectionGroup(selected: readonly string[], edges: readonly Edge[]): Set<string> {
  const chosen = new Set(selected)
  const group = new Set(selected)
  for (const e of edges) {
    if (chosen.has(e.source_node_id)) group.add(e.target_node_id)
    if (chosen.has(e.target_node_id)) group.add(e.source_node_id)
  }
  return group
}

export interface OverlapPushOptions {
  getNode: (id: string) => Node | undefined
  getFilteredNodes: () => readonly Node[]
  /** Stores the position; the push records no undo of its own. */
  updateNodePosition: (id: string, x: number, y: number) => unknown
}

interface Box {
  x: number
  y: number
  w: number
  h: number
}

const boxOf = (n: Node): Box => ({
  x: n.canvas_x,
  y: n.canvas_y,
  w: n.width || DEFAULT_NODE_SIZE.WIDTH,
  h: n.height || DEFAULT_NODE_SIZE.HEIGHT,
})

/** Where `other` goes to clear `box` by the margin, or null when it is clear already. */
export function pushedPosition(box: Box, other: Box, margin = PUSH_MARGIN): { x: number; y: number } | null {
  const near =
    box.x < other.x + other.w + margin &&
    box.x + box.w + margin > other.x &&
    box.y < other.y + other.h + margin &&
    box.y + box.h + margin > other.y
  if (!near) return null
  const dx = other.x + other.w / 2 - (box.x + box.w / 2)
  const dy = other.y + other.h / 2 - (box.y + box.h / 2)
  if (Math.abs(dx) >= Math.abs(dy)) {
    return { x: dx >= 0 ? box.x + box.w + margin : box.x - other.w - margin, y: other.y }
  }
  return { x: other.x, y: dy >= 0 ? box.y + box.h + margin : box.y - other.h - margin }
}

export function useOverlapPush(options: OverlapPushOptions) {
  function pushOverlappingNodesAwayExcept(nodeId: string, keptIds: ReadonlySet<string>): void {
    const node = options.getNode(nodeId)
    if (!node) return
    const box = boxOf(node)
    // One pass over the view as it was: a card moved here is not examined again.
    for (const other of [...options.getFilteredNodes()]) {
      if (other.id === nodeId || keptIds.has(other.id)) continue
      const to = pushedPosition(box, boxOf(other))
      if (to) void options.updateNodePosition(other.id, to.x, to.y)
    }
  }
  return { pushOverlappingNodesAwayExcept }
}
