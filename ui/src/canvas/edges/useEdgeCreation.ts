// Linking cards by an Alt-drag from one onto another, and the operations on the one selected link:
// delete, relabel, reverse, direction and inserting a note into it.

import { ref } from 'vue'
import type { CreateEdgeInput, CreateNodeInput, Edge, Node } from '../../bridge/contracts'

export interface Point {
  x: number
  y: number
}

/** The nodes store as the canvas hands it over: plain accessors and its own operations. */
export interface EdgeCreationStore {
  getNode: (id: string) => Node | undefined
  getEdges: () => readonly Edge[]
  getFilteredEdges: () => readonly Edge[]
  getFilteredNodes: () => readonly Node[]
  createNode: (input: CreateNodeInput) => Promise<Node>
  createEdge: (input: CreateEdgeInput) => Promise<Edge>
  /** The nodes store's: a "wikilink" link takes its links in the note texts with it. */
  deleteEdge: (id: string, options?: { raise?: boolean }) => Promise<void>
  updateEdgeDirected: (id: string, directed: boolean) => Promise<void>
  updateEdgeLabel: (id: string, label: string) => Promise<void>
  selectNode: (id: string | null) => void
}

export interface EdgeCreationOptions {
  store: EdgeCreationStore
  screenToCanvas: (clientX: number, clientY: number) => Point
}

export const DRAG_LINK_TYPE = 'related'

/**
 * Links written in note text change only with the text: a reversed or split "wikilink" link
 * would have no text behind it and vanish at the next sync.
 */
export function isTextLink(edge: Pick<Edge, 'link_type'> | undefined): boolean {
  return edge?.link_type === 'wikilink'
}

/** What a link carries over to the links that replace it; empty values are left out. */
function carried(edge: Edge, withLabel: boolean): Omit<CreateEdgeInput, 'source_node_id' | 'target_node_id'> {
  const out: Omit<CreateEdgeInput, 'source_node_id' | 'target_node_id'> = {
    link_type: edge.link_type,
    directed: edge.directed,
  }
  if (withLabel && edge.label) out.label = edge.label
  if (edge.color) out.color = edge.color
  if (edge.storyline_id) out.storyline_id = edge.storyline_id
  return out
}

export function useEdgeCreation({ store, screenToCanvas }: EdgeCreationOptions) {
  const isCreatingEdge = ref(false)
  const edgeStartNode = ref<string | null>(null)
  const edgePreviewEnd = ref<Point | null>(null)
  const selectedEdge = ref<string | null>(null)

  function onEdgePreviewMove(event: PointerEvent | MouseEvent): void {
    edgePreviewEnd.value = screenToCanvas(event.clientX, event.clientY)
  }

  /** The card under the release point, by the element there and its nearest card. */
  function nodeUnder(x: number, y: number): Node | undefined {
    const element = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null
    const card = element?.closest('.node-card')
    const id = card?.getAttribute('data-node-id')
    if (!id) return undefined
    return store.getFilteredNodes().find((n) => n.id === id) ?? store.getNode(id)
  }

  function onEdgeCreate(event: PointerEvent | MouseEvent): void {
    document.removeEventListener('pointermove', onEdgePreviewMove)
    document.removeEventListener('pointerup', onEdgeCreate)
    const start = edgeStartNode.value
    if (start === null) {
      isCreatingEdge.value = false
      return
    }
    const target = nodeUnder(event.clientX, event.clientY)
    if (target && target.id !== start) {
      // Not awaited: the edges store reports a failure itself and returns an existing twin.
      store
        .createEdge({ source_node_id: start, target_node_id: target.id, link_type: DRAG_LINK_TYPE })
        .catch(() => {})
    }
    isCreatingEdge.value = false
    edgeStartNode.value = null
  }

  function onEdgeClick(event: Event, id: string): void {
    event.stopPropagation()
    selectedEdge.value = id
    store.selectNode(null)
  }

  const viewEdge = (id: string | null): Edge | undefined =>
    id === null ? undefined : store.getFilteredEdges().find((e) => e.id === id)

  async function deleteSelectedEdge(): Promise<void> {
    const id = selectedEdge.value
    if (id === null) return
    await store.deleteEdge(id)
    if (selectedEdge.value === id) selectedEdge.value = null
  }

  async function changeEdgeLabel(text: string): Promise<void> {
    const edge = viewEdge(selectedEdge.value)
    if (!edge) return
    edge.label = text === '' ? null : text
    await store.updateEdgeLabel(edge.id, text)
  }

  async function reverseEdge(): Promise<void> {
    const edge = viewEdge(selectedEdge.value)
    if (!edge || isTextLink(edge)) return
    const old = { ...edge }
    try {
      await store.deleteEdge(old.id, { raise: true })
    } catch {
      // The link is still stored and shown; a reversed twin beside it would be a second link.
      return
    }
    try {
      const reversed = await store.createEdge({
        source_node_id: old.target_node_id,
        target_node_id: old.source_node_id,
        ...carried(old, true),
      })
      if (selectedEdge.value === old.id) selectedEdge.value = reversed.id
    } catch {
      // Reported by the edges store; the old link is gone, so nothing stays selected.
      if (selectedEdge.value === old.id) selectedEdge.value = null
    }
  }

  function isEdgeDirected(id: string): boolean {
    return store.getEdges().find((e) => e.id === id)?.directed ?? true
  }

  async function setDirected(directed: boolean): Promise<void> {
    const id = selectedEdge.value
    if (id === null) return
    await store.updateEdgeDirected(id, directed)
  }

  async function insertNodeOnEdge(): Promise<void> {
    const edge = viewEdge(selectedEdge.value)
    if (!edge || isTextLink(edge)) return
    const source = store.getNode(edge.source_node_id)
    const target = store.getNode(edge.target_node_id)
    if (!source || !target) return
    const old = { ...edge }
    let note: Node
    try {
      note = await store.createNode({
        title: '',
        markdown_content: '',
        node_type: 'note',
        canvas_x: (source.canvas_x + target.canvas_x) / 2,
        canvas_y: (source.canvas_y + target.canvas_y) / 2,
      })
    } catch {
      return // reported by the nodes store; the link stays as it was
    }
    await store.deleteEdge(old.id)
    const rest = carried(old, false)
    for (const [from, to] of [
      [old.source_node_id, note.id],
      [note.id, old.target_node_id],
    ] as const) {
      try {
        await store.createEdge({ source_node_id: from, target_node_id: to, ...rest })
      } catch {
        // Reported by the edges store; the other half is still made.
      }
    }
    selectedEdge.value = null
    store.selectNode(note.id)
  }

  return {
    isCreatingEdge,
    edgeStartNode,
    edgePreviewEnd,
    selectedEdge,
    onEdgePreviewMove,
    onEdgeCreate,
    onEdgeClick,
    deleteSelectedEdge,
    changeEdgeLabel,
    reverseEdge,
    isEdgeDirected,
    makeNonDirectional: () => setDirected(false),
    makeDirectional: () => setDirected(true),
    insertNodeOnEdge,
  }
}
