// NOT BUILT YET: the assistant work replaces this with the context its tools read; until then the
// context is what the canvas hands over, as given.

import type { Node } from '../bridge/contracts'
import type { ContentUndoItem } from '../stores/contentUndo'
import type { NodeService } from '../stores/services'

export interface ToolContextOptions {
  store: unknown
  log: (entry: string) => void
  screenToCanvas: (x: number, y: number) => { x: number; y: number }
  snapToGrid: (value: number) => number
  getOllamaModel: () => string
  getOllamaContextLength: () => number
  pushContentUndo: (nodeId: string, oldContent: string | null, oldTitle: string) => void
  pushContentsUndo: (items: ContentUndoItem[]) => void
  service: NodeService | null
  getRunSelection: () => readonly string[] | null
  getEditingNodeId: () => string | null
  addNodesToZotero: (nodes: readonly Node[]) => Promise<unknown>
  /** Whether the current run has called a tool that changes the graph; absent counts as true. */
  runChangedGraph?: boolean
}

export type ToolContext = Readonly<ToolContextOptions>

export function createToolContext(options: ToolContextOptions): ToolContext {
  return { ...options }
}
