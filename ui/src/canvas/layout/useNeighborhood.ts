// The neighbourhood view: one focus card and the cards within a few hops of it, arranged radially in
// a temporary overlay. The overlay is never stored; leaving the view shows every card where it is.

import { computed, ref, shallowRef, type Ref } from 'vue'
import type { Edge, Node } from '../../bridge/contracts'
import { canvasStorage } from '../../settings/storage'
import { undirectedNeighbours } from '../../stores/neighbours'
import { cardHeight, cardWidth, type PositionMap } from './forceLayout'
import { computeRadialLayout } from './radialLayout'
import type { ViewportRect } from '../view/useViewState'

export interface PositionOverlay {
  nodeIds: string[]
  centerId: string | null
  /** Replaces the overlay by these positions. */
  apply: (positions: ReadonlyMap<string, { x: number; y: number }>) => void
}

export interface NeighborhoodOptions {
  store: {
    readonly filteredNodes: readonly Node[]
    readonly filteredEdges: readonly Edge[]
    getNode: (id: string) => Node | undefined
    readonly selectedNodeIds: readonly string[]
    readonly nodeLayoutVersion: number
  }
  scale: Ref<number>
  offsetX: Ref<number>
  offsetY: Ref<number>
  getCanvasRect: () => ViewportRect | null | undefined
}

export const MIN_DEPTH = 1
export const MAX_DEPTH = 5

export function clampDepth(depth: number): number {
  if (!Number.isFinite(depth)) return MIN_DEPTH
  return Math.min(MAX_DEPTH, Math.max(MIN_DEPTH, Math.round(depth)))
}

/** Ids within `depth` hops of `focus` over the edges, either direction; the focus included. */
export function collectNeighborhood(focus: string, depth: number, edges: readonly Edge[]): Set<string> {
  const adjacent = undirectedNeighbours(edges)
  const seen = new Set([focus])
  let frontier = [focus]
  for (let hop = 0; hop < depth && frontier.length > 0; hop++) {
    const next: string[] = []
    for (const id of frontier) {
      for (const other of adjacent.get(id) ?? []) {
        if (seen.has(other)) continue
        seen.add(other)
        next.push(other)
      }
    }
    // A hop that adds nothing ends the search: no deeper hop can add anything either.
    frontier = next
  }
  return seen
}

export function useNeighborhood(options: NeighborhoodOptions) {
  const { store } = options
  const neighborhoodMode = ref(false)
  const focusNodeId = ref<string | null>(null)
  const neighborhoodDepth = ref(MIN_DEPTH)
  const neighborhoodPositions: Ref<ReadonlyMap<string, { x: number; y: number }>> = shallowRef(new Map())

  const neighborhoodNodeIds = computed<Set<string> | null>(() => {
    const focus = focusNodeId.value
    if (!neighborhoodMode.value || focus === null) return null
    return collectNeighborhood(focus, neighborhoodDepth.value, store.filteredEdges)
  })

  const displayNodes = computed<readonly Node[]>(() => {
    const ids = neighborhoodNodeIds.value
    if (!neighborhoodMode.value || ids === null) return store.filteredNodes
    // Positions change in place; the version says when to look again.
    void store.nodeLayoutVersion
    const overlay = neighborhoodPositions.value
    const shown: Node[] = []
    for (const node of store.filteredNodes) {
      if (!ids.has(node.id)) continue
      const at = overlay.get(node.id)
      shown.push(at ? { ...node, canvas_x: at.x, canvas_y: at.y } : node)
    }
    return shown
  })

  const displayById = computed(() => new Map(displayNodes.value.map((n) => [n.id, n])))

  function replaceOverlay(positions: ReadonlyMap<string, { x: number; y: number }>): void {
    neighborhoodPositions.value = new Map(positions)
  }

  /** Arranges the neighbourhood of `nodeId` around it and centres it in the view; nothing is stored. */
  function layout(nodeId: string): boolean {
    const rect = options.getCanvasRect()
    const node = store.getNode(nodeId)
    if (!rect || !node) return false
    const ids = collectNeighborhood(nodeId, neighborhoodDepth.value, store.filteredEdges)
    const nodes = store.filteredNodes.filter((n) => ids.has(n.id))
    const edges = store.filteredEdges.filter((e) => ids.has(e.source_node_id) && ids.has(e.target_node_id))
    const result = computeRadialLayout([nodeId], nodes, edges, canvasStorage.getRadialStyle())
    const targets: PositionMap = result?.targets ?? new Map()
    replaceOverlay(targets)
    const at = targets.get(nodeId) ?? { x: node.canvas_x, y: node.canvas_y }
    const scale = options.scale.value
    options.offsetX.value = rect.width / 2 - (at.x + cardWidth(node) / 2) * scale
    options.offsetY.value = rect.height / 2 - (at.y + cardHeight(node) / 2) * scale
    return true
  }

  function toggle(nodeId?: string | null): void {
    if (neighborhoodMode.value) {
      neighborhoodMode.value = false
      focusNodeId.value = null
      neighborhoodPositions.value = new Map()
      return
    }
    const focus = nodeId ?? store.selectedNodeIds[0] ?? null
    if (focus === null) return
    focusNodeId.value = focus
    layout(focus)
    neighborhoodMode.value = true
  }

  function navigateTo(nodeId: string): void {
    if (!neighborhoodMode.value || nodeId === focusNodeId.value) return
    focusNodeId.value = nodeId
    layout(nodeId)
  }

  function setDepth(depth: number): void {
    neighborhoodDepth.value = clampDepth(depth)
    const focus = focusNodeId.value
    if (neighborhoodMode.value && focus !== null) layout(focus)
  }

  function exit(): void {
    neighborhoodMode.value = false
    focusNodeId.value = null
  }

  function getVisualNode(id: string): Node | undefined {
    return neighborhoodMode.value ? displayById.value.get(id) : store.getNode(id)
  }

  function getLayoutOverlay(): PositionOverlay | null {
    const ids = neighborhoodNodeIds.value
    if (!neighborhoodMode.value || ids === null) return null
    return { nodeIds: [...ids], centerId: focusNodeId.value, apply: replaceOverlay }
  }

  return {
    neighborhoodMode,
    focusNodeId,
    neighborhoodDepth,
    neighborhoodPositions,
    neighborhoodNodeIds,
    displayNodes,
    toggle,
    layout,
    navigateTo,
    setDepth,
    exit,
    getVisualNode,
    getLayoutOverlay,
  }
}
