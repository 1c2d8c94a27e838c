// The nodes store as the assistant's own tools (the orchestrator) see it: read live on every
// access, so a note made a moment ago is there, except for the selection: while a prompt runs on
// the notes selected when it was sent, that selection is theirs, whatever the user selects
// meanwhile.

import type { CreateEdgeInput, CreateNodeInput, Edge, Node, Storyline } from '../bridge/contracts'

/** What the adapter reads and passes through: the nodes store with the edge and storyline operations. */
export interface CanvasStoreSource {
  readonly filteredNodes: readonly Node[]
  readonly filteredEdges: readonly Edge[]
  readonly filteredStorylines: readonly Storyline[]
  readonly selectedNodeIds: readonly string[]
  readonly currentWorkspaceId: string | null
  createNode(input: CreateNodeInput): Promise<Node>
  deleteNode(id: string): Promise<void>
  deleteEdge(id: string): Promise<void>
  updateNodeContent(id: string, content: string): Promise<void>
  updateNodeTitle(id: string, title: string): Promise<void>
  updateNodePosition(id: string, x: number, y: number): Promise<void> | void
  updateNodeColor(id: string, color: string | null): Promise<void>
  updateEdgeColor(id: string, color: string | null): Promise<void>
  updateEdgeLabel(id: string, label: string): Promise<void>
  createEdge(input: CreateEdgeInput): Promise<Edge>
  updateNodeTags(id: string, tags: string[]): Promise<void>
  createStoryline(title: string, description?: string | null): Promise<Storyline>
  /** Appends the note at the storyline's end. */
  addNodeToStoryline(storylineId: string, nodeId: string): Promise<void>
}

/** The source as the tools read it: the storylines through a getter, the selection of the run first. */
export interface CanvasStoreAdapter extends Omit<CanvasStoreSource, 'filteredStorylines'> {
  getFilteredNodes(): readonly Node[]
  getFilteredEdges(): readonly Edge[]
  /** The run selection while there is one, else the live selection. */
  readonly selectedNodeIds: readonly string[]
  /** The current workspace's storylines, read when called. */
  getStorylines(): readonly Storyline[]
}

export function createCanvasStoreAdapter(
  store: CanvasStoreSource,
  getRunSelection: () => readonly string[] | null,
): CanvasStoreAdapter {
  return {
    getFilteredNodes: () => store.filteredNodes,
    getFilteredEdges: () => store.filteredEdges,
    get filteredNodes() {
      return store.filteredNodes
    },
    get filteredEdges() {
      return store.filteredEdges
    },
    get selectedNodeIds() {
      return getRunSelection() ?? store.selectedNodeIds
    },
    get currentWorkspaceId() {
      return store.currentWorkspaceId
    },
    createNode: (input) => store.createNode(input),
    deleteNode: (id) => store.deleteNode(id),
    deleteEdge: (id) => store.deleteEdge(id),
    updateNodeContent: (id, content) => store.updateNodeContent(id, content),
    updateNodeTitle: (id, title) => store.updateNodeTitle(id, title),
    updateNodePosition: (id, x, y) => store.updateNodePosition(id, x, y),
    updateNodeColor: (id, color) => store.updateNodeColor(id, color),
    updateEdgeColor: (id, color) => store.updateEdgeColor(id, color),
    updateEdgeLabel: (id, label) => store.updateEdgeLabel(id, label),
    createEdge: (input) => store.createEdge(input),
    updateNodeTags: (id, tags) => store.updateNodeTags(id, tags),
    getStorylines: () => store.filteredStorylines,
    createStoryline: (title, description) => store.createStoryline(title, description),
    addNodeToStoryline: (storylineId, nodeId) => store.addNodeToStoryline(storylineId, nodeId),
  }
}
