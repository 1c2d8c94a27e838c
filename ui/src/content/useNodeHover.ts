// NOT BUILT YET: the hover of the note-content work (highlighted neighbours and edges, the delays)
// replaces this; until then it tracks the hovered card and the tooltip's data only.

import { computed, ref, shallowRef, type Ref } from 'vue'
import type { Edge, Node } from '../bridge/contracts'

export interface NodeHoverOptions {
  isCollapsed: Readonly<Ref<boolean>>
  isLODMode: Readonly<Ref<boolean>>
  selectedNodeIds: Readonly<Ref<readonly string[]>>
  filteredEdges: Readonly<Ref<readonly Edge[]>>
  getNode: (id: string) => Node | undefined
  hoverTooltipEnabled?: Readonly<Ref<boolean>>
  isPanning?: Readonly<Ref<boolean>>
}

export function useNodeHover(o: NodeHoverOptions) {
  const hoveredNodeId = ref<string | null>(null)
  const hoverMousePos = ref({ x: 0, y: 0 })
  const externalHover = shallowRef<Node | null>(null)

  const hoveredNode = computed(() => externalHover.value ?? (hoveredNodeId.value ? (o.getNode(hoveredNodeId.value) ?? null) : null))
  const showHoverTooltip = computed(() => {
    if (o.hoverTooltipEnabled && !o.hoverTooltipEnabled.value) return false
    if (externalHover.value) return true
    return hoveredNode.value !== null && (o.isCollapsed.value || o.isLODMode.value) && !o.isPanning?.value
  })
  const tooltipContent = computed(() => (hoveredNode.value?.markdown_content ?? '').slice(0, 200))
  const hoveredNodeEdgeStats = computed(() => {
    const id = hoveredNodeId.value
    let incoming = 0
    let outgoing = 0
    const into = new Set<string>()
    const out = new Set<string>()
    for (const e of o.filteredEdges.value) {
      if (e.target_node_id === id) {
        incoming++
        into.add(e.source_node_id)
      }
      if (e.source_node_id === id) {
        outgoing++
        out.add(e.target_node_id)
      }
    }
    let bidirectional = 0
    for (const n of into) if (out.has(n)) bidirectional++
    return { incoming, outgoing, bidirectional, total: incoming + outgoing }
  })

  return {
    hoveredNodeId,
    hoverMousePos,
    showHoverTooltip,
    hoveredNode,
    tooltipContent,
    hoveredNodeEdgeStats,
    activeNodeIds: computed(() => new Set<string>()),
    highlightedEdgeIds: computed(() => new Set<string>()),
    highlightedNodeIds: computed(() => new Set<string>()),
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
