// Hands the cards of the current view to the force layout and stores where they land. It sits
// above the canvas layouts, whose force layout it runs, and below the canvas root that calls it.

import type { Edge, Node, NodePosition } from '../bridge/contracts'
import { applyForceLayout, type LayoutCard } from '../canvas/layout/forceLayout'
import type { NodesStore } from '../stores/nodes'

export interface NodeLayoutHost {
  getFilteredNodes(): readonly Node[]
  getFilteredEdges(): readonly Edge[]
  /** Moves the cards and stores them in one call. */
  updateNodePositions(positions: readonly NodePosition[]): Promise<void>
  incrementLayoutVersion(): void
}

export interface LayoutNodesOptions {
  centerX?: number
  centerY?: number
  chargeStrength?: number
  linkDistance?: number
}

/** Fewer rounds for larger sets: the layout's cost grows with the square of the cards. */
export function layoutIterations(count: number): number {
  if (count > 300) return 150
  if (count > 100) return 250
  return 400
}

export function useNodeLayout(host: NodeLayoutHost) {
  async function layoutNodes(ids?: readonly string[], options: LayoutNodesOptions = {}): Promise<void> {
    const wanted = ids ? new Set(ids) : null
    const set = host.getFilteredNodes().filter((n) => !wanted || wanted.has(n.id))
    if (set.length === 0) return
    const cards: LayoutCard[] = set.map((n) => ({
      id: n.id,
      x: n.canvas_x,
      y: n.canvas_y,
      width: n.width || 200,
      height: n.height || 120,
    }))
    const inSet = new Set(cards.map((c) => c.id))
    const edges = host
      .getFilteredEdges()
      .filter((e) => inSet.has(e.source_node_id) && inSet.has(e.target_node_id))
      .map((e) => ({ source: e.source_node_id, target: e.target_node_id }))
    const centerX = options.centerX ?? cards.reduce((s, c) => s + c.x, 0) / cards.length
    const centerY = options.centerY ?? cards.reduce((s, c) => s + c.y, 0) / cards.length
    const positions = await applyForceLayout(cards, edges, {
      centerX,
      centerY,
      iterations: layoutIterations(cards.length),
      ...(options.chargeStrength !== undefined ? { chargeStrength: options.chargeStrength } : {}),
      ...(options.linkDistance !== undefined ? { linkDistance: options.linkDistance } : {}),
    })
    await host.updateNodePositions([...positions].map(([id, p]) => ({ id, x: p.x, y: p.y })))
    host.incrementLayoutVersion()
  }
  return { layoutNodes }
}

/** The layout over the nodes store's current view. */
export function nodeLayoutOf(
  nodes: Pick<NodesStore, 'filteredNodes' | 'filteredEdges' | 'updateNodePositions' | 'triggerLayoutUpdate'>,
) {
  return useNodeLayout({
    getFilteredNodes: () => nodes.filteredNodes,
    getFilteredEdges: () => nodes.filteredEdges,
    updateNodePositions: (positions) => nodes.updateNodePositions(positions),
    incrementLayoutVersion: () => nodes.triggerLayoutUpdate(),
  })
}
