// The note under the pointer: the hover tooltip's plain text and edge counts, and the neighbours
// and edges lit up around the hovered and the selected notes.

import { computed, ref, shallowRef, type Ref } from 'vue'
import type { Edge, Node } from '../bridge/contracts'

/** The tooltip's excerpt is cut to this many characters. */
export const TOOLTIP_TEXT_LENGTH = 200

export interface NodeHoverOptions {
  isCollapsed: Readonly<Ref<boolean>>
  isLODMode: Readonly<Ref<boolean>>
  selectedNodeIds: Readonly<Ref<readonly string[]>>
  filteredEdges: Readonly<Ref<readonly Edge[]>>
  getNode: (id: string) => Node | undefined
  hoverTooltipEnabled?: Readonly<Ref<boolean>>
  isPanning?: Readonly<Ref<boolean>>
}

export type NeighbourDirection = 'in' | 'out' | 'both'

export interface HoverEdgeStats {
  incoming: number
  outgoing: number
  /** Neighbours joined by edges running both ways. */
  bidirectional: number
  total: number
  neighbours: ReadonlyMap<string, NeighbourDirection>
}

/**
 * A note's text as the tooltip shows it: Markdown marks taken out, in this order, then trimmed and
 * cut to 200 characters. Front matter stays, as the tooltip shows what the file holds.
 */
export function tooltipText(markdown: string | null | undefined): string {
  if (!markdown) return ''
  const text = markdown
    .replace(/!\[[^\]]*\]\([^)]*\)/g, '[image]')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/#{1,6}[ \t]*/g, '')
    .replace(/(\*\*|\*|__|_)(.+?)\1/g, '$2')
    .replace(/`{1,3}[^`]*`{1,3}/g, '')
    .replace(/^[ \t]*[-*+][ \t]+/gm, '- ')
    .replace(/(?:\r?\n){2,}/g, '\n')
    .trim()
  if (text.length <= TOOLTIP_TEXT_LENGTH) return text
  // A cut never leaves half of a character written as a surrogate pair.
  const cut = text.slice(0, TOOLTIP_TEXT_LENGTH)
  const last = cut.charCodeAt(cut.length - 1)
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut
}

/** Incoming and outgoing edges of a note and the direction of each neighbour, as the edges are stored. */
export function edgeStatsOf(id: string, edges: readonly Edge[]): HoverEdgeStats {
  let incoming = 0
  let outgoing = 0
  const neighbours = new Map<string, NeighbourDirection>()
  const meet = (other: string, direction: 'in' | 'out') => {
    const seen = neighbours.get(other)
    neighbours.set(other, seen === undefined || seen === direction ? direction : 'both')
  }
  for (const edge of edges) {
    if (edge.target_node_id === id) {
      incoming++
      meet(edge.source_node_id, 'in')
    }
    if (edge.source_node_id === id) {
      outgoing++
      meet(edge.target_node_id, 'out')
    }
  }
  let bidirectional = 0
  for (const direction of neighbours.values()) if (direction === 'both') bidirectional++
  return { incoming, outgoing, bidirectional, total: incoming + outgoing, neighbours }
}

export function useNodeHover(o: NodeHoverOptions) {
  const hoveredNodeId = ref<string | null>(null)
  const hoverMousePos = ref({ x: 0, y: 0 })
  // A note hovered outside the canvas, in a storyline list.
  const externalHover = shallowRef<Node | null>(null)

  const hoveredNode = computed<Node | null>(
    () => externalHover.value ?? (hoveredNodeId.value !== null ? (o.getNode(hoveredNodeId.value) ?? null) : null),
  )

  const showHoverTooltip = computed(() => {
    if (o.hoverTooltipEnabled && !o.hoverTooltipEnabled.value) return false
    if (externalHover.value) return true
    return hoveredNodeId.value !== null && (o.isCollapsed.value || o.isLODMode.value)
  })

  const tooltipContent = computed(() => tooltipText(hoveredNode.value?.markdown_content))

  const hoveredNodeEdgeStats = computed<HoverEdgeStats | null>(() =>
    hoveredNodeId.value === null ? null : edgeStatsOf(hoveredNodeId.value, o.filteredEdges.value),
  )

  const activeNodeIds = computed(() => {
    const active = new Set(o.selectedNodeIds.value)
    if (hoveredNodeId.value !== null) active.add(hoveredNodeId.value)
    return active
  })

  // Both sets come from one pass over the edges.
  const highlights = computed(() => {
    const active = activeNodeIds.value
    const edges = new Set<string>()
    const nodes = new Set<string>()
    if (active.size === 0) return { edges, nodes }
    for (const edge of o.filteredEdges.value) {
      const fromActive = active.has(edge.source_node_id)
      const toActive = active.has(edge.target_node_id)
      if (!fromActive && !toActive) continue
      edges.add(edge.id)
      if (fromActive) nodes.add(edge.target_node_id)
      if (toActive) nodes.add(edge.source_node_id)
    }
    return { edges, nodes }
  })

  return {
    hoveredNodeId,
    hoverMousePos,
    showHoverTooltip,
    hoveredNode,
    tooltipContent,
    hoveredNodeEdgeStats,
    activeNodeIds,
    highlightedEdgeIds: computed(() => highlights.value.edges),
    highlightedNodeIds: computed(() => highlights.value.nodes),
    onNodePointerEnter: (event: PointerEvent, id: string): void => {
      if (o.isPanning?.value) return
      hoveredNodeId.value = id
      hoverMousePos.value = { x: event.clientX, y: event.clientY }
    },
    onNodePointerMove: (event: PointerEvent): void => {
      if (o.isPanning?.value) return
      hoverMousePos.value = { x: event.clientX, y: event.clientY }
    },
    onNodePointerLeave: (): void => {
      hoveredNodeId.value = null
    },
    setExternalHover: (node: Node | null): void => {
      externalHover.value = node
    },
  }
}
