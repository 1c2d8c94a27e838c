// What a tool of the assistant reads: a record built afresh for every call. Its lists are the
// visible notes and links of that moment, so a tool that creates notes does not see them in the
// same call; its selection is the one the prompt was sent with.

import type { CreateEdgeInput, CreateNodeInput, Edge, Node, Storyline } from '../bridge/contracts'
import type { ForceLayoutOptions, LayoutCard, LayoutEdge, PositionMap } from '../canvas/layout/forceLayout'
import type { ContentUndoItem } from '../stores/contentUndo'
import type { RaiseOption } from '../stores/nodes'
import type { NodeService } from '../stores/services'

/** The store operations the tools call; those that write pass `{ raise: true }` through. */
export interface ToolStore {
  filteredNodes: readonly Node[]
  filteredEdges: readonly Edge[]
  createNode(input: CreateNodeInput): Promise<Node>
  createEdge(input: CreateEdgeInput): Promise<Edge>
  deleteNode(id: string): Promise<void>
  deleteEdge(id: string): Promise<void>
  updateNodePosition(id: string, x: number, y: number): Promise<void>
  updateNodeContent(id: string, content: string): Promise<void>
  updateNodeTitle(id: string, title: string): Promise<void>
  updateNodeTags(id: string, tags: string[]): Promise<void>
  updateEdgeLabel(id: string, label: string): Promise<void>
  updateEdgeColor(id: string, color: string | null): Promise<void>
  /** The current workspace's storylines, read when called. */
  getStorylines(): readonly Storyline[]
  createStoryline(title: string, description?: string | null): Promise<Storyline>
  /** Appends the note at the storyline's end. */
  addNodeToStoryline(storylineId: string, nodeId: string): Promise<void>
}

/** The canvas's force-directed layout: where each card lands. */
export type ForceLayoutRunner = (
  cards: readonly LayoutCard[],
  edges: readonly LayoutEdge[],
  options: ForceLayoutOptions,
) => Promise<PositionMap>

export interface ToolExecutionContext {
  store: ToolStore
  log: (entry: string) => void
  screenToCanvas: (x: number, y: number) => { x: number; y: number }
  snapToGrid: (value: number) => number
  ollamaModel: string
  ollamaContextLength: number
  pushContentUndo: (nodeId: string, oldContent: string | null, oldTitle: string) => void
  pushContentsUndo: (items: ContentUndoItem[]) => void
  service: NodeService | null
  /** Absent where no canvas lays the cards out. */
  applyForceLayout?: ForceLayoutRunner
  addNodesToZotero: (nodes: readonly Node[]) => Promise<unknown>
  /** The run selection when there is one, else the live selection's ids. */
  selectedNodeIds: readonly string[]
  editingNodeId: string | null
  /** Whether the current run has called a tool that changes the graph; absent counts as true. */
  runChangedGraph?: boolean
  /** The runner's current mode. */
  mode?: string
}

/** The nodes store as the context needs it: its lists and the operations the tools call. */
export interface ToolNodesSource {
  filteredNodes: readonly Node[]
  filteredEdges: readonly Edge[]
  selectedNodeIds: readonly string[]
  createNode(input: CreateNodeInput): Promise<Node>
  createEdge(input: CreateEdgeInput): Promise<Edge>
  deleteNode(id: string): Promise<void>
  deleteEdge(id: string, options?: RaiseOption): Promise<void>
  updateNodePosition(id: string, x: number, y: number, options?: RaiseOption): Promise<void> | void
  updateNodeContent(id: string, content: string, options?: RaiseOption): Promise<void>
  updateNodeTitle(id: string, title: string, options?: RaiseOption): Promise<void>
  updateNodeTags(id: string, tags: string[], options?: RaiseOption): Promise<void>
  updateEdgeLabel(id: string, label: string, options?: RaiseOption): Promise<void>
  updateEdgeColor(id: string, color: string | null, options?: RaiseOption): Promise<void>
}

export interface ToolStorylineSource {
  getStorylines(): readonly Storyline[]
  createStoryline(title: string, description?: string | null): Promise<Storyline>
  addNodeToStoryline(storylineId: string, nodeId: string): Promise<void>
}

export interface ToolContextOptions {
  store: ToolNodesSource
  storylines: ToolStorylineSource
  log: (entry: string) => void
  screenToCanvas: (x: number, y: number) => { x: number; y: number }
  snapToGrid: (value: number) => number
  getOllamaModel: () => string
  getOllamaContextLength: () => number
  pushContentUndo: (nodeId: string, oldContent: string | null, oldTitle: string) => void
  pushContentsUndo: (items: ContentUndoItem[]) => void
  service: NodeService | null
  applyForceLayout?: ForceLayoutRunner
  getRunSelection: () => readonly string[] | null
  getEditingNodeId: () => string | null
  addNodesToZotero: (nodes: readonly Node[]) => Promise<unknown>
  runChangedGraph?: boolean
  mode?: string
}

const raise: RaiseOption = { raise: true }

/** One context for one tool call. */
export function createToolExecutionContext(o: ToolContextOptions): ToolExecutionContext {
  const s = o.store
  const store: ToolStore = {
    // The store's lists are replaced, never changed in place, so holding them is a snapshot.
    filteredNodes: s.filteredNodes,
    filteredEdges: s.filteredEdges,
    createNode: (input) => s.createNode(input),
    createEdge: (input) => s.createEdge(input),
    deleteNode: (id) => s.deleteNode(id),
    // A failure reaches the tool, which then does not report the change as made.
    deleteEdge: (id) => s.deleteEdge(id, raise),
    updateNodePosition: async (id, x, y) => {
      await s.updateNodePosition(id, x, y, raise)
    },
    updateNodeContent: (id, content) => s.updateNodeContent(id, content, raise),
    updateNodeTitle: (id, title) => s.updateNodeTitle(id, title, raise),
    updateNodeTags: (id, tags) => s.updateNodeTags(id, tags, raise),
    updateEdgeLabel: (id, label) => s.updateEdgeLabel(id, label, raise),
    updateEdgeColor: (id, color) => s.updateEdgeColor(id, color, raise),
    getStorylines: () => o.storylines.getStorylines(),
    createStoryline: (title, description) => o.storylines.createStoryline(title, description),
    addNodeToStoryline: (storylineId, nodeId) => o.storylines.addNodeToStoryline(storylineId, nodeId),
  }
  return {
    store,
    log: o.log,
    screenToCanvas: o.screenToCanvas,
    snapToGrid: o.snapToGrid,
    ollamaModel: o.getOllamaModel(),
    ollamaContextLength: o.getOllamaContextLength(),
    pushContentUndo: o.pushContentUndo,
    pushContentsUndo: o.pushContentsUndo,
    service: o.service,
    applyForceLayout: o.applyForceLayout,
    addNodesToZotero: o.addNodesToZotero,
    selectedNodeIds: [...(o.getRunSelection() ?? s.selectedNodeIds)],
    editingNodeId: o.getEditingNodeId(),
    runChangedGraph: o.runChangedGraph,
    mode: o.mode,
  }
}

/** The earlier name of the context's builder. */
export const createToolContext = createToolExecutionContext

export type ToolContext = ToolExecutionContext
