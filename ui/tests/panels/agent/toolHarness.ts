// The assistant's tools over an in-memory graph: a tool context built as the canvas builds one
// for each call, whose store is the MCP tests' fake graph (the stores' answers where a result
// depends on them, every changing call recorded).

import type { Node } from '../../../src/bridge/contracts'
import { toolRegistry } from '../../../src/panels/agent/toolRegistry'
import {
  createToolExecutionContext,
  type ToolContextOptions,
  type ToolExecutionContext,
} from '../../../src/panels/createToolContext'
import { fakeGraph, type FakeGraph } from '../mcp/fakeMcpAdapter'

export interface ToolHarness {
  graph: FakeGraph
  logs: string[]
  contentUndo: unknown[][]
  forceLayouts: number
  zoteroCalls: (readonly Node[])[]
  /** The live selection; the run selection is set with `runSelection`. */
  selection: string[]
  runSelection: string[] | null
  /** Builds the context of one call, with any option replaced. */
  context(over?: Partial<ToolContextOptions>): ToolExecutionContext
  /** Runs a registered tool through the registry, as the runner does. */
  run(name: string, args?: Record<string, unknown> | string, over?: Partial<ToolContextOptions>): Promise<string>
}

export function toolHarness(prepare?: (graph: FakeGraph) => void): ToolHarness {
  const graph = fakeGraph()
  prepare?.(graph)
  const a = graph.adapter
  const h: ToolHarness = {
    graph,
    logs: [],
    contentUndo: [],
    forceLayouts: 0,
    zoteroCalls: [],
    selection: [],
    runSelection: null,
    context(over = {}) {
      return createToolExecutionContext({
        store: {
          get filteredNodes() {
            return a.getFilteredNodes()
          },
          get filteredEdges() {
            return a.getFilteredEdges()
          },
          get selectedNodeIds() {
            return h.selection
          },
          createNode: (input) => a.createNode(input),
          createEdge: (input) => a.createEdge(input),
          deleteNode: (id) => a.deleteNode(id),
          deleteEdge: (id) => a.deleteEdge(id),
          updateNodePosition: (id, x, y) => a.updateNodePosition(id, x, y),
          updateNodeContent: (id, content) => a.updateNodeContent(id, content),
          updateNodeTitle: (id, title) => a.updateNodeTitle(id, title),
          updateNodeTags: (id, tags) => a.updateNodeTags(id, tags),
          updateEdgeLabel: (id, label) => a.updateEdgeLabel(id, label),
          updateEdgeColor: (id, color) => a.updateEdgeColor(id, color),
        },
        storylines: {
          getStorylines: () => a.getFilteredStorylines(),
          createStoryline: (title, description) => a.createStoryline(title, description),
          addNodeToStoryline: (storylineId, nodeId) => a.addNodeToStoryline(storylineId, nodeId),
        },
        log: (entry) => void h.logs.push(entry),
        screenToCanvas: (x, y) => ({ x, y }),
        snapToGrid: (value) => value,
        getOllamaModel: () => 'test-model',
        getOllamaContextLength: () => 4096,
        pushContentUndo: (...args) => void h.contentUndo.push(args),
        pushContentsUndo: (items) => void h.contentUndo.push([items]),
        service: null,
        applyForceLayout: async () => {
          h.forceLayouts++
          return new Map()
        },
        getRunSelection: () => h.runSelection,
        getEditingNodeId: () => null,
        addNodesToZotero: async (nodes) => {
          h.zoteroCalls.push(nodes)
          return { added: nodes.length, duplicates: 0, skipped: 0, errors: [] }
        },
        ...over,
      })
    },
    run(name, args = {}, over = {}) {
      return toolRegistry.execute(name, args, h.context(over))
    },
  }
  return h
}
