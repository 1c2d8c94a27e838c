// What the canvas hosts besides the graph: the assistant's bar, panel and plan dialog, the import of
// dropped files with its dialogs, the document-graph offer, citation look-ups, Zotero, the export
// dialog and printing. It creates those pieces once, gives each what it needs from the canvas, and
// turns their results into notifications; the canvas only places them.

import { computed, shallowRef, watch, type ComputedRef, type Ref } from 'vue'
import type { Edge, Node } from '../bridge/contracts'
import { t } from '../i18n/translate'
import { errorText } from '../bridge/invoke'
import { createLogger } from '../bridge/logger'
import { memoryStorage } from '../settings/storage'
import { onSettingsChange } from '../settings/events'
import { AGENT_PANEL, useResizablePanel } from '../panels/useResizablePanel'
import type { ContentUndoItem } from '../stores/contentUndo'
import type { NodeService } from '../stores/services'
import type { useEdgesStore } from '../stores/edges'
import type { useNodesStore } from '../stores/nodes'
import { unwrappedNodes } from '../stores/unwrapped'
import type { CanvasPrintOptions, useCanvasPrint } from '../panels/print/useCanvasPrint'
import { usePromptSender } from '../panels/usePromptSubmit'
import { executeAgentTool } from '../panels/executeAgentTool'
import { fileImportStoreOf, useFileImport } from '../panels/useFileImport'
import { documentGraphStoreOf, useDocumentGraph, type DocumentGraphOptions } from '../panels/useDocumentGraph'
import { useCitationFetching } from '../panels/literature/useCitationFetch'
import { useAddToZotero } from '../panels/literature/useAddToZotero'
import type { HighlightEntry } from '../content/pdfHighlights'
import { useLLM } from '../panels/useLLM'
import { useGraphLLMState } from '../panels/useAssistantBar'
import { useAgentRunner } from '../panels/useAgentRunner'
import { useAssistantTools } from '../panels/useAssistantTools'
import type { LLMToolThemes } from '../panels/agent/llmToolHandlers'
import { usePlanState } from '../panels/usePlanState'
import { usePlanHandlers } from '../panels/usePlanHandlers'
import { usePlanMarkers } from '../panels/usePlanMarkers'
import { useAgentTasksStore } from '../panels/agentTasks'
import { executeRegisteredTool } from '../panels/executeRegisteredTool'
import { createToolExecutionContext } from '../panels/createToolContext'
import { createCanvasStoreAdapter, type CanvasStoreSource } from '../panels/createAssistantStore'
import { applyForceLayout } from './layout/forceLayout'
import { LlmQueue } from '../panels/LlmQueue'
import { isErrorLogEntry } from '../panels/isErrorLogEntry'

const log = createLogger('Canvas')

type ShowToast = (message: string, kind?: 'info' | 'success' | 'warning' | 'error') => void
type NodesStore = ReturnType<typeof useNodesStore>
type EdgesStore = ReturnType<typeof useEdgesStore>

export interface CanvasHostingOptions {
  store: NodesStore
  edges: Pick<EdgesStore, 'createEdge' | 'deleteEdge' | 'updateEdgeLabel' | 'updateEdgeColor' | 'cleanupOrphanEdges'>
  display: { agentPanelCollapsed: boolean; toggleAgentPanel: () => void }
  themesStore: LLMToolThemes
  filteredNodes: Ref<readonly Node[]>
  filteredEdges: Ref<readonly Edge[]>
  selectedNodeIds: Ref<readonly string[]>
  getCanvasRect: () => DOMRect | null
  screenToCanvas: (x: number, y: number) => { x: number; y: number }
  snapToGrid: (value: number) => number
  pushCreationUndo: (nodeIds: readonly string[]) => void
  pushContentUndo: (nodeId: string, oldContent: string | null, oldTitle: string) => void
  pushContentsUndo: (items: readonly ContentUndoItem[]) => void
  nodeService: NodeService | null
  getEditingNodeId: () => string | null
  contextMenu: { nodeId: Ref<string | null>; affectedNodeIds: ComputedRef<readonly string[]> | Ref<readonly string[]> }
  /** Absent in a frame that shows no notifications: then none are shown. */
  showToast: ShowToast | null
  /** How a failed prompt run is told; the page's alert by default. */
  alert?: (message: string) => void
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error))

export function useCanvasHosting(o: CanvasHostingOptions) {
  const { store, edges } = o
  const toast: ShowToast = (message, kind) => o.showToast?.(message, kind)

  // ---- the assistant's panel and the insets it gives the canvas ---------------------------------
  const panel = useResizablePanel(AGENT_PANEL)
  const llm = useLLM()
  const bar = useGraphLLMState()
  const panelCollapsed = computed(() => o.display.agentPanelCollapsed)
  const rootStyle = computed<Record<string, string>>(() => {
    const width = `${panel.size.value}px`
    const style: Record<string, string> = {
      '--chat-panel-width': width,
      '--canvas-chat-inset': bar.showLLMBar.value && !panelCollapsed.value ? width : '0px',
    }
    if (panel.resizing.value) style['--chat-inset-duration'] = '0s'
    return style
  })
  const cornerTooltip = computed(() =>
    panelCollapsed.value ? t('canvas.agent.unfoldPanel') : t('canvas.agent.foldPanel'),
  )

  // The assistant's context: the selected notes on show, else all notes on show.
  const contextNodes = computed<readonly Node[]>(() => {
    const chosen = new Set(o.selectedNodeIds.value)
    if (chosen.size === 0) return o.filteredNodes.value
    return o.filteredNodes.value.filter((n) => chosen.has(n.id))
  })
  const contextIsSelection = computed(() => o.selectedNodeIds.value.length > 0)
  // Titles read unwrapped, following the store's title signal: a dependency on every note's
  // title costs the first frame of a large canvas and memory for as long as it shows.
  const contextNodeTitles = computed(() => {
    void store.titleVersion
    return unwrappedNodes(contextNodes.value).map((n) => n.title)
  })

  const viewState = {
    getViewportCenter: () => {
      const rect = o.getCanvasRect()
      return rect ? o.screenToCanvas(rect.left + rect.width / 2, rect.top + rect.height / 2) : { x: 0, y: 0 }
    },
    screenToCanvas: o.screenToCanvas,
  }
  const appendLog = (entry: string): void => {
    llm.log.value = [...llm.log.value, entry]
  }
  const clearLog = (): void => {
    llm.log.value = []
  }

  // ---- printing, literature and the dropped files ------------------------------------------------
  const printOptions: CanvasPrintOptions = {
    getNodes: () => o.filteredNodes.value,
    getEdges: () => o.filteredEdges.value,
    reportFailure: (message) => toast(t('canvas.printFailed', { error: message }), 'error'),
    reportSaved: (path) => toast(t('canvas.printSaved', { path }), 'success'),
  }
  // The print drawing is fetched on the first print. A fetch that fails is reported like a failed
  // print, and the next print tries again.
  let print: Promise<ReturnType<typeof useCanvasPrint>> | null = null
  const printNodes = async (ids: readonly string[]): Promise<void> => {
    print ??= import('../panels/print/useCanvasPrint').then((m) => m.useCanvasPrint(printOptions))
    let printer: ReturnType<typeof useCanvasPrint>
    try {
      printer = await print
    } catch (e) {
      print = null
      printOptions.reportFailure(errorText(e))
      return
    }
    await printer.printToPdf(ids)
  }

  const citations = useCitationFetching({
    store: {
      getFilteredNodes: () => o.filteredNodes.value,
      getFilteredEdges: () => o.filteredEdges.value,
      getCurrentWorkspaceId: () => store.currentWorkspaceId,
      getNode: (id) => store.getNode(id),
      createNode: (input) => store.createNode(input),
      createEdge: (input) => edges.createEdge(input),
    },
    getAffectedNodeIds: () => o.contextMenu.affectedNodeIds.value,
    contextMenuNodeId: o.contextMenu.nodeId,
    showToast: o.showToast ?? undefined,
  })
  const zoteroActions = useAddToZotero({
    store: { getNode: (id) => store.getNode(id) },
    getAffectedNodeIds: () => o.contextMenu.affectedNodeIds.value,
    showToast: o.showToast ?? undefined,
  })
  const addNodesToZotero = (nodes: readonly Node[]) => zoteroActions.addNodesToZotero(nodes)
  /** The store's notes of these ids, in their order; ids of no note are dropped. */
  const nodesOf = (ids: readonly string[]): Node[] =>
    ids.map((id) => store.getNode(id)).filter((n): n is Node => n !== undefined)

  const documentGraph = useDocumentGraph({
    store: documentGraphStoreOf(store, edges),
    llm: { simpleGenerate: (prompt) => llm.simpleGenerate(prompt) },
    pushCreationUndo: o.pushCreationUndo,
  })
  const fileImport = useFileImport({
    store: fileImportStoreOf(store, edges),
    onDocumentImported: (text, name, nodeId, x, y) => documentGraph.offerGraph(text, name, nodeId, x, y),
    viewState,
    // The PDF import streams each answer into its note: the progress callback must get through.
    llm: { simpleGenerate: (prompt, system, onProgress) => llm.simpleGenerate(prompt, system, onProgress) },
    pushCreationUndo: o.pushCreationUndo,
  })

  // ---- the assistant ----------------------------------------------------------------------------
  const planState = usePlanState()
  const agentTasks = useAgentTasksStore()
  const planMarkers = usePlanMarkers({
    planState,
    nodes: o.filteredNodes,
    log: appendLog,
    store: {
      updateNodeContent: (id, content) => store.updateNodeContent(id, content),
      updateNodeTitle: (id, title) => store.updateNodeTitle(id, title),
      updateNodeColor: (id, color) => store.updateNodeColor(id, color),
      deleteNode: (id) => store.deleteNode(id),
      getNode: (id) => store.getNode(id),
    },
    nodeService: o.nodeService,
  })

  // The runner is made after the submission, which needs its run: the run goes through this slot.
  let runPrompt: (prompt: string) => Promise<{ status?: string }> = () => Promise.reject(new Error('not ready'))
  const submit = usePromptSender({
    prompt: bar.graphPrompt,
    loading: bar.isGraphLLMLoading,
    getSelectedNodeIds: () => o.selectedNodeIds.value,
    savePromptToHistory: (prompt) => llm.savePromptToHistory(prompt),
    run: (prompt) => runPrompt(prompt),
    reportError: (message) => (o.alert ?? ((text: string) => window.alert(text)))(message),
  })
  const getRunSelection = () => submit.runSelection.value

  // The notes store joined with the edge operations; every read is live.
  const liveStore: CanvasStoreSource = {
    get filteredNodes() {
      return o.filteredNodes.value
    },
    get filteredEdges() {
      return o.filteredEdges.value
    },
    get filteredStorylines() {
      return store.filteredStorylines
    },
    get selectedNodeIds() {
      return o.selectedNodeIds.value
    },
    get currentWorkspaceId() {
      return store.currentWorkspaceId
    },
    createNode: (input) => store.createNode(input),
    deleteNode: (id) => store.deleteNode(id),
    deleteEdge: (id) => edges.deleteEdge(id),
    updateNodeContent: (id, content) => store.updateNodeContent(id, content),
    updateNodeTitle: (id, title) => store.updateNodeTitle(id, title),
    updateNodePosition: (id, x, y) => store.updateNodePosition(id, x, y),
    updateNodeColor: (id, color) => store.updateNodeColor(id, color),
    updateEdgeColor: (id, color) => edges.updateEdgeColor(id, color),
    updateEdgeLabel: (id, label) => edges.updateEdgeLabel(id, label),
    createEdge: (input) => edges.createEdge(input),
    updateNodeTags: (id, tags) => store.updateNodeTags(id, tags),
    createStoryline: (title, description) => store.createStoryline(title, description),
    addNodeToStoryline: (storylineId, nodeId) => store.addNodeToStoryline(storylineId, nodeId),
  }

  const assistantTools = useAssistantTools({
    llmQueue: LlmQueue,
    callOllama: (prompt) => llm.simpleGenerate(prompt),
    store: createCanvasStoreAdapter(liveStore, getRunSelection),
    themesStore: o.themesStore,
    planState,
    tasks: llm.tasks,
    agentTasksStore: agentTasks,
    memoryStorage,
    log: appendLog,
    pushContentUndo: o.pushContentUndo,
    pushContentsUndo: (items) => o.pushContentsUndo(items),
    isRunning: llm.isRunning,
  })

  // A smart move or layout is one undo step, as the canvas's own layouts are: the places the notes
  // it moved had before.
  const MOVING_TOOLS = new Set(['smart_move', 'smart_layout'])
  async function executeLLMTool(name: string, args: Record<string, unknown>): Promise<string | null> {
    if (!MOVING_TOOLS.has(name)) return assistantTools.executeLLMTool(name, args)
    const before = new Map(o.filteredNodes.value.map((n) => [n.id, { x: n.canvas_x, y: n.canvas_y }]))
    try {
      return await assistantTools.executeLLMTool(name, args)
    } finally {
      const moved = new Map<string, { x: number; y: number }>()
      for (const n of o.filteredNodes.value) {
        const was = before.get(n.id)
        if (was && (was.x !== n.canvas_x || was.y !== n.canvas_y)) moved.set(n.id, was)
      }
      o.nodeService?.recordMoves(moved)
    }
  }

  // The notes one tool call makes are undone together: one step for a note, one for a sequence.
  const runAgentTool = async (name: string, args: Record<string, unknown>): Promise<string> => {
    const created: string[] = []
    try {
      return await runAgentToolRecording(name, args, created)
    } finally {
      if (created.length > 0) o.pushCreationUndo(created)
    }
  }

  const runAgentToolRecording = (name: string, args: Record<string, unknown>, created: string[]): Promise<string> =>
    executeAgentTool(name, args, {
      createContext: () =>
        createToolExecutionContext({
          store: {
            get filteredNodes() {
              return o.filteredNodes.value
            },
            get filteredEdges() {
              return o.filteredEdges.value
            },
            get selectedNodeIds() {
              return o.selectedNodeIds.value
            },
            createNode: async (input) => {
              const node = await store.createNode(input)
              created.push(node.id)
              return node
            },
            createEdge: (input) => edges.createEdge(input),
            deleteNode: (id) => store.deleteNode(id),
            deleteEdge: (id, options) => edges.deleteEdge(id, options),
            updateNodePosition: (id, x, y, options) => store.updateNodePosition(id, x, y, options),
            updateNodeContent: (id, content, options) => store.updateNodeContent(id, content, options),
            updateNodeTitle: (id, title, options) => store.updateNodeTitle(id, title, options),
            updateNodeTags: (id, tags, options) => store.updateNodeTags(id, tags, options),
            updateEdgeLabel: (id, label, options) => edges.updateEdgeLabel(id, label, options),
            updateEdgeColor: (id, color, options) => edges.updateEdgeColor(id, color, options),
          },
          storylines: {
            getStorylines: () => store.filteredStorylines,
            createStoryline: (title, description) => store.createStoryline(title, description),
            addNodeToStoryline: (storylineId, nodeId) => store.addNodeToStoryline(storylineId, nodeId),
          },
          applyForceLayout,
          log: appendLog,
          screenToCanvas: o.screenToCanvas,
          snapToGrid: o.snapToGrid,
          getOllamaModel: () => llm.model.value,
          getOllamaContextLength: () => llm.contextLength.value,
          pushContentUndo: o.pushContentUndo,
          pushContentsUndo: (items) => o.pushContentsUndo(items),
          service: o.nodeService,
          getRunSelection,
          getEditingNodeId: o.getEditingNodeId,
          addNodesToZotero,
          runChangedGraph: runner.runChangedGraph(),
          mode: runner.mode.value,
        }),
      executeRegisteredTool,
      handleMarker: (result) => planMarkers.handleMarker(result),
      executeLLMTool: (toolName, toolArgs) => executeLLMTool(toolName, toolArgs),
    })

  const runner = useAgentRunner({
    filteredNodes: () => contextNodes.value,
    filteredEdges: () => o.filteredEdges.value,
    selectedNodeIds: () => [...o.selectedNodeIds.value],
    cleanupOrphanEdges: () => edges.cleanupOrphanEdges(),
    workspaceId: () => store.currentWorkspaceId ?? 'default',
    model: llm.model,
    contextLength: llm.contextLength,
    getProviderId: () => llm.getActiveProviderId(),
    isRunning: llm.isRunning,
    log: llm.log,
    tasks: llm.tasks,
    conversationHistory: llm.conversationHistory,
    transcript: llm.transcript,
    agentTools: llm.agentTools.value,
    executeAgentTool: runAgentTool,
  })
  runPrompt = (prompt) => runner.run(prompt)

  const planHandlers = usePlanHandlers({
    planState,
    agentRunner: runner,
    agentLog: llm.log,
    agentTasksStore: agentTasks,
    runSelection: submit.runSelection,
  })

  // Closing the approval dialog keeps the run paused: the bar then offers the plan again.
  const canReviewPlan = computed(
    () =>
      runner.isPaused.value &&
      runner.pauseReason.value === 'approval_requested' &&
      !planState.showApprovalModal.value &&
      planState.currentPlan.value?.status === 'pending_approval',
  )
  const reviewPlan = (): void => {
    planState.showApprovalModal.value = true
  }

  /** ArrowUp and ArrowDown walk the prompt history; down past the newest entry clears the prompt. */
  function onPromptKeydown(event: KeyboardEvent): void {
    const direction = event.key === 'ArrowUp' ? 'up' : event.key === 'ArrowDown' ? 'down' : null
    if (direction === null) return
    event.preventDefault()
    const text = llm.navigateHistory(direction)
    if (text !== null) bar.graphPrompt.value = text
  }

  function clearConversation(): void {
    llm.conversationHistory.value = []
    llm.transcript.value = []
  }

  // A failure in the log opens the stand-alone log, also while the bar is folded away.
  watch(
    () => llm.log.value.length,
    (length, before) => {
      if (length > (before ?? 0) && isErrorLogEntry(llm.log.value[length - 1] ?? '')) bar.showAgentLogPanel.value = true
    },
  )

  // ---- dialog results ---------------------------------------------------------------------------
  const exportList = shallowRef<readonly Node[]>([])
  const exportEdges = computed<readonly Edge[]>(() => {
    if (exportList.value.length === 0) return []
    const ids = new Set(exportList.value.map((n) => n.id))
    return store.edges.filter((e) => ids.has(e.source_node_id) && ids.has(e.target_node_id))
  })
  function exportSelection(): void {
    exportList.value = nodesOf(o.contextMenu.affectedNodeIds.value)
  }
  const closeExport = (): void => {
    exportList.value = []
  }

  async function importHighlights(entries: HighlightEntry[]): Promise<void> {
    try {
      const count = await fileImport.confirmHighlightImport(entries)
      if (count > 0) toast(t('highlights.imported', { count }), 'success')
    } catch (error) {
      // The store has shown its own notice for the note or link it could not make.
      log.error('Highlight import failed:', errorText(error))
    }
  }

  async function importDocumentGraph(options: DocumentGraphOptions): Promise<void> {
    let result: Awaited<ReturnType<typeof documentGraph.confirmGraphImport>>
    try {
      result = await documentGraph.confirmGraphImport(options)
    } catch (error) {
      // The store has shown its own notice for the note or link it could not make.
      log.error('Document graph build failed:', errorText(error))
      return
    }
    if (result.createdNodeIds.length > 0) {
      toast(t('pdfGraph.built', { count: result.createdNodeIds.length }), 'success')
    }
    if (result.semanticSkipped > 0) toast(t('pdfGraph.semanticSkipped', { count: result.semanticSkipped }), 'warning')
    if (options.zotero && result.citationNodeIds.length > 0) {
      const nodes = nodesOf(result.citationNodeIds)
      if (nodes.length > 0) await addNodesToZotero(nodes)
    }
  }

  const showHighlights = computed(() => fileImport.pendingHighlights.value !== null)
  const showGraphOffer = computed(() => documentGraph.pendingGraphImport.value !== null && !showHighlights.value)
  const showImportOptions = computed(() => fileImport.showImportOptions.value && fileImport.pendingBibImport.value !== null)

  // ---- controls, context menu and status bar ----------------------------------------------------
  const printFromControls = (): Promise<void> => printNodes([...o.selectedNodeIds.value])
  async function smartLayout(): Promise<void> {
    try {
      await executeLLMTool('smart_layout', {})
    } catch (error) {
      log.error('The smart layout failed', error)
      toast(messageOf(error), 'error')
    }
  }
  const pdfStatus = computed(() => fileImport.processingStatus.value || documentGraph.importStatus.value)
  const toggleAgentLog = (): void => {
    bar.showAgentLogPanel.value = !bar.showAgentLogPanel.value
  }

  // ---- window events and mounting ---------------------------------------------------------------
  const stops: (() => void)[] = []
  function mount(): void {
    stops.push(
      onSettingsChange('kavex-llm-enabled-change', (on) => {
        bar.llmEnabled.value = on === true
      }),
      onSettingsChange('kavex-llm-config-change', () => void bar.refreshLLMConfigured()),
    )
    fileImport.setup()
  }
  function unmount(): void {
    for (const stop of stops.splice(0)) stop()
    fileImport.cleanup()
  }

  const agentTaskCount = computed(() => agentTasks.totalTasks)
  const isResizing = computed(() => panel.resizing.value)

  return {
    panel,
    rootStyle,
    panelCollapsed,
    cornerTooltip,
    toggleAgentPanel: () => o.display.toggleAgentPanel(),
    llm,
    bar,
    contextNodeTitles,
    contextIsSelection,
    contextTotal: computed(() => contextNodes.value.length),
    isResizing,
    sendPrompt: () => submit.sendPrompt(),
    stopAgent: () => runner.stop(),
    onPromptKeydown,
    clearConversation,
    clearLog,
    closeAgentLog: () => {
      bar.showAgentLogPanel.value = false
    },
    toggleAgentLog,
    planState,
    planHandlers,
    canReviewPlan,
    reviewPlan,
    agentTaskCount,
    runAgentTool,
    exportList,
    exportEdges,
    exportSelection,
    closeExport,
    citations,
    zoteroActions,
    addNodesToZotero,
    nodesOf,
    fileImport,
    documentGraph,
    showHighlights,
    showGraphOffer,
    showImportOptions,
    importHighlights,
    importDocumentGraph,
    printNodes,
    printFromControls,
    smartLayout,
    pdfStatus,
    mount,
    unmount,
  }
}

export type CanvasHosting = ReturnType<typeof useCanvasHosting>
