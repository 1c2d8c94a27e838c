// The agent as the canvas assembles it, over a scripted model: a provider registered as the stored
// one, so that the real language-model access selects it and the real queue sends it every
// request; it answers each request from a script and keeps a copy of what it was asked. The tool
// calls go through the real executor, registry and plan markers; the tools of the catalogue that
// are not built yet are stood in for by a small test set registered beside the planning tools.

import { ref } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import type { Edge, Node } from '../../../src/bridge/contracts'
import { registerAllTools } from '../../../src/panels/agent/registerAllTools'
import { registerTool, toolRegistry, type ToolArgs } from '../../../src/panels/agent/toolRegistry'
import { useAgentTasksStore } from '../../../src/panels/agentTasks'
import {
  createToolContext,
  type ToolContextOptions,
  type ToolNodesSource,
  type ToolStorylineSource,
} from '../../../src/panels/createToolContext'
import { executeAgentTool } from '../../../src/panels/executeAgentTool'
import { runRegisteredTool } from '../../../src/panels/executeRegisteredTool'
import type { ChatMessage, ChatRequest, ToolCall } from '../../../src/panels/llm/contract'
import { providerRegistry } from '../../../src/panels/llm/providerRegistry'
import { useAgentRunner } from '../../../src/panels/useAgentRunner'
import { useLLM } from '../../../src/panels/useLLM'
import { useMarkerHandlers } from '../../../src/panels/usePlanMarkers'
import { usePlanHandlers } from '../../../src/panels/usePlanHandlers'
import { usePlanState } from '../../../src/panels/usePlanState'
import { StubProvider } from '../llm/stubProvider'
import { linkRecord, noteRecord } from '../../fixtures/records'

export const SCRIPTED_PROVIDER = 'scripted'

/** One scripted reply: a message, or an answer made from the request (it may fail or wait). */
export type Reply = ChatMessage | ((request: ChatRequest) => ChatMessage | Promise<ChatMessage>)

/** What the model was sent: the messages and the names of the tools offered. */
export interface SentRequest {
  messages: ChatMessage[]
  tools: string[]
}

let callNumber = 0

/** An assistant reply of native calls; each call gets a fresh id. */
export function calls(...list: [name: string, args?: ToolArgs | string][]): ChatMessage {
  const toolCalls: ToolCall[] = list.map(([name, args]) => ({
    id: `call-${++callNumber}`,
    type: 'function',
    function: { name, arguments: typeof args === 'string' ? args : JSON.stringify(args ?? {}) },
  }))
  return { role: 'assistant', content: '', tool_calls: toolCalls }
}

export const says = (content: string): ChatMessage => ({ role: 'assistant', content })

export function note(id: string, title = id): Node {
  return noteRecord({ id, title, height: 100 })
}

export function link(source: string, target: string): Edge {
  return linkRecord({ id: `${source}->${target}`, source_node_id: source, target_node_id: target })
}

export interface Deferred<T> {
  promise: Promise<T>
  resolve: (value: T) => void
  reject: (error: unknown) => void
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const unused = (): never => {
  throw new Error('not used by these tools')
}

/**
 * The store and storylines of a tool context over fixed lists, for tools that only read them;
 * every operation fails, so a test that reaches one learns it at once.
 */
export function listSource(
  nodes: () => readonly Node[],
  edges: () => readonly Edge[],
): { store: ToolNodesSource; storylines: ToolStorylineSource } {
  return {
    store: {
      get filteredNodes() {
        return nodes()
      },
      get filteredEdges() {
        return edges()
      },
      selectedNodeIds: [],
      createNode: unused,
      createEdge: unused,
      deleteNode: unused,
      deleteEdge: unused,
      updateNodePosition: unused,
      updateNodeContent: unused,
      updateNodeTitle: unused,
      updateNodeTags: unused,
      updateEdgeLabel: unused,
      updateEdgeColor: unused,
    },
    storylines: { getStorylines: () => [], createStoryline: unused, addNodeToStoryline: unused },
  }
}

/**
 * The options of a tool context over fixed lists, for tools that only read and log: `listSource`,
 * the model "m" of 4096 tokens unless given; every other operation fails.
 */
export function listContextOptions(
  nodes: () => readonly Node[],
  edges: () => readonly Edge[],
  log: (line: string) => void,
  model: () => string = () => 'm',
  contextLength: () => number = () => 4096,
): ToolContextOptions {
  return {
    ...listSource(nodes, edges),
    log,
    screenToCanvas: unused,
    snapToGrid: unused,
    getOllamaModel: model,
    getOllamaContextLength: contextLength,
    pushContentUndo: unused,
    pushContentsUndo: unused,
    service: null,
    getRunSelection: () => null,
    getEditingNodeId: () => null,
    addNodesToZotero: unused,
  }
}

// The graph the test tools work on, and the calls they received, shared by every harness of a file.
const graph = { nodes: ref<Node[]>([]), edges: ref<Edge[]>([]) }
/** Each call a test tool received, in order: its name and argument record. */
export const toolCalls: { name: string; args: ToolArgs }[] = []
/** When set, `read_node` waits for it: a tool call under way. */
export const slowRead: { gate: Promise<void> | null } = { gate: null }

let registered = false
function registerTestTools(): void {
  if (registered) return
  registered = true
  registerAllTools()
  const schema = { type: 'object', properties: {}, required: [] }
  const record = (name: string, args: ToolArgs) => void toolCalls.push({ name, args })
  registerTool('create_node', 'test: adds a note', schema, async (args) => {
    record('create_node', args)
    const title = String(args.title ?? '')
    graph.nodes.value = [...graph.nodes.value, note(`n${graph.nodes.value.length + 1}`, title)]
    return `Created node "${title}"`
  }, { category: 'crud' })
  registerTool('create_edges_batch', 'test: links notes', schema, async (args) => {
    record('create_edges_batch', args)
    const pairs = Array.isArray(args.edges) ? (args.edges as { from: string; to: string }[]) : []
    graph.edges.value = [...graph.edges.value, ...pairs.map((p) => link(p.from, p.to))]
    return `Created ${pairs.length} edges`
  }, { category: 'batch' })
  registerTool('query_nodes', 'test: searches', schema, async (args) => {
    record('query_nodes', args)
    return `Found 0 nodes for ${String(args.filter)}`
  }, { category: 'query' })
  registerTool('read_node', 'test: reads a note', schema, async (args) => {
    record('read_node', args)
    if (slowRead.gate) await slowRead.gate
    return `Content of ${String(args.title)}`
  }, { category: 'query' })
}

export interface HarnessOptions {
  nodes?: Node[]
  edges?: Edge[]
  selected?: string[]
  /** False keeps no copy of the requests (a benchmark's zero-latency model). */
  record?: boolean
}

export function agentHarness(o: HarnessOptions = {}) {
  registerTestTools()
  setActivePinia(createPinia())
  graph.nodes.value = o.nodes ?? []
  graph.edges.value = o.edges ?? []
  toolCalls.length = 0
  slowRead.gate = null

  const model = scriptedModel({ record: o.record })
  const { provider, script, sent } = model
  const llm = useLLM()

  const planState = usePlanState()
  const tasksStore = useAgentTasksStore()
  const appendLog = (entry: string): void => {
    llm.log.value = [...llm.log.value, entry]
  }
  const markers = useMarkerHandlers({
    planState,
    nodes: graph.nodes,
    log: appendLog,
    store: {
      updateNodeContent: async () => undefined,
      updateNodeTitle: async () => undefined,
      updateNodeColor: async () => undefined,
      deleteNode: async () => undefined,
      getNode: (id) => graph.nodes.value.find((n) => n.id === id),
    },
    nodeService: null,
  })
  const runTool = (name: string, args: Record<string, unknown>): Promise<string> =>
    executeAgentTool(name, args, {
      createContext: () =>
        createToolContext({
          ...listContextOptions(
            () => graph.nodes.value,
            () => graph.edges.value,
            appendLog,
            () => llm.model.value,
            () => llm.contextLength.value,
          ),
          runChangedGraph: runner.runChangedGraph(),
          mode: runner.mode.value,
        }),
      executeRegisteredTool: runRegisteredTool,
      handleMarker: (result) => markers.handleMarker(result),
      // The orchestrator is left out: the delegated tools end as unknown.
      executeLLMTool: async () => null,
    })
  const cleanups = { count: 0 }
  const runner = useAgentRunner({
    filteredNodes: () => graph.nodes.value,
    filteredEdges: () => graph.edges.value,
    selectedNodeIds: () => o.selected ?? [],
    cleanupOrphanEdges: () => void cleanups.count++,
    workspaceId: () => 'default',
    model: llm.model,
    contextLength: llm.contextLength,
    getProviderId: () => llm.getActiveProviderId(),
    isRunning: llm.isRunning,
    log: llm.log,
    tasks: llm.tasks,
    conversationHistory: llm.conversationHistory,
    transcript: llm.transcript,
    agentTools: toolRegistry.getToolDefinitions(),
    executeAgentTool: runTool,
  })
  const handlers = usePlanHandlers({ planState, agentRunner: runner, agentLog: llm.log, agentTasksStore: tasksStore })

  return {
    runner,
    llm,
    planState,
    handlers,
    tasksStore,
    graph,
    provider,
    script,
    sent,
    cleanups,
    /** The canvas's tool executor, as the runner calls it. */
    runTool,
    /** Answers every request once the script is used up. */
    replyAlways: model.replyAlways,
    /** The agent log. */
    log: (): string[] => llm.log.value,
    close: model.close,
  }
}

/**
 * The scripted model alone, registered as the stored provider: whatever language-model access is
 * made afterwards selects it. `close` releases a reply still held back and restores the default.
 */
export function scriptedModel(o: { record?: boolean } = {}) {
  const script: Reply[] = []
  const sent: SentRequest[] = []
  let fallback: Reply | null = null
  const provider = new StubProvider(SCRIPTED_PROVIDER)
  // A test that fails while a reply is held back must not leave the one queue busy for the next.
  let abandon!: (error: Error) => void
  const abandoned = new Promise<never>((_, reject) => (abandon = reject))
  abandoned.catch(() => undefined)
  const generate = provider.generate.bind(provider)
  provider.generate = (request) => Promise.race([generate(request), abandoned])
  const chat = provider.chat.bind(provider)
  provider.chat = (request) => Promise.race([chat(request), abandoned])
  provider.chatWith = async (request) => {
    if (o.record !== false) sent.push({
      messages: request.messages.map((m) => structuredClone({ ...m })),
      tools: (request.tools ?? []).map((t) => t.function.name),
    })
    const step = script.shift() ?? fallback
    if (step === null) throw new Error('the script has no more replies')
    return { message: typeof step === 'function' ? await step(request) : step }
  }
  providerRegistry.register(provider)
  localStorage.setItem('kavex_llm_provider', SCRIPTED_PROVIDER)
  return {
    provider,
    script,
    sent,
    /** Answers every request once the script is used up. */
    replyAlways(step: Reply): void {
      fallback = step
    },
    close(): void {
      abandon(new Error('the test has ended'))
      providerRegistry.providers.delete(SCRIPTED_PROVIDER)
      providerRegistry.setActiveProvider('ollama')
    },
  }
}

export type AgentHarness = ReturnType<typeof agentHarness>
