// The canvas context menu's "Fetch Citations", "Fetch References" and "Fetch Both": the chosen
// paper nodes wait in one queue and are expanded one after the other, with notices on the way, and
// a run ends with a pass over the cached answers that links the papers it brought in to each other.
// Its notices are the same English in every language.

import { computed, getCurrentScope, onScopeDispose, ref, type Ref } from 'vue'
import type { CreateEdgeInput, CreateNodeInput, Edge, Node } from '../../bridge/contracts'
import { semanticScholarClient, type CitationWaitStatus, type SemanticScholarClient } from '../../bridge/semanticScholar'
import { extractDOI } from '../../text/citations'
import { useCitationGraph, type CitationDirection, type NodeFetchResult } from './useCitationGraph'

type ShowToast = (message: string, kind?: 'info' | 'success' | 'warning' | 'error') => void

export interface CitationFetchOptions {
  store: {
    getFilteredNodes: () => readonly Node[]
    getFilteredEdges: () => readonly Edge[]
    getCurrentWorkspaceId: () => string | null
    getNode: (id: string) => Node | undefined
    createNode: (input: CreateNodeInput) => Promise<Node>
    createEdge: (input: CreateEdgeInput) => Promise<unknown>
  }
  getAffectedNodeIds: () => readonly string[]
  contextMenuNodeId: Ref<string | null>
  showToast?: ShowToast
  /** The shared client but in tests. */
  client?: SemanticScholarClient
}

interface QueueItem {
  nodeId: string
  direction: CitationDirection
}

// A highly cited paper would otherwise bring in thousands of notes, one awaited command each.
export const MAX_NEW_PAPERS_PER_EXPANSION = 200
// Leaves the overlay up long enough to be read once the run is over.
const endPauseMs = 500

const described: Record<CitationDirection, string> = {
  citations: 'citations',
  references: 'references',
  both: 'citations & references',
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

export function useCitationFetch(options: CitationFetchOptions) {
  const { store } = options
  const client = options.client ?? semanticScholarClient
  const toast: ShowToast = (message, kind) => options.showToast?.(message, kind)
  const graph = useCitationGraph({
    getNodes: store.getFilteredNodes,
    getEdges: store.getFilteredEdges,
    createNode: store.createNode,
    createEdge: store.createEdge,
    getCurrentWorkspaceId: store.getCurrentWorkspaceId,
    client,
  })

  const queue = ref<QueueItem[]>([])
  const running = ref(false)
  const paperCount = ref(0)
  const paperIndex = ref(0)
  const waitStatus = ref<CitationWaitStatus>({ isWaiting: false, remainingSeconds: 0, reason: null })
  // True while the queue's first item is the one being fetched (it leaves the queue when done).
  let fetching = false

  const report = (status: CitationWaitStatus) => {
    waitStatus.value = status
  }
  client.setWaitStatusCallback(report)
  if (getCurrentScope()) {
    onScopeDispose(() => {
      if (client.waitStatusCallback === report) client.setWaitStatusCallback(null)
    })
  }

  const hasDOI = (id: string | null | undefined): boolean => {
    const node = id ? store.getNode(id) : undefined
    return !!node && extractDOI(node.markdown_content) !== null
  }

  async function handle(direction: CitationDirection): Promise<void> {
    const affected = options.getAffectedNodeIds()
    const queued = new Set(queue.value.map((item) => item.nodeId))
    const chosen = affected.filter((id, i) => !queued.has(id) && affected.indexOf(id) === i && hasDOI(id))
    if (chosen.length === 0) {
      if (affected.length > 0 && queue.value.length > 0) {
        toast('Papers already in queue', 'info')
        // Papers left queued by a failed look-up are tried again when asked for again.
        if (!running.value && affected.some((id) => queued.has(id))) {
          paperCount.value = queue.value.length
          await run()
        }
      } else {
        toast('No papers with DOI found in selection', 'info')
      }
      return
    }
    queue.value = [...queue.value, ...chosen.map((nodeId) => ({ nodeId, direction }))]
    // The paper being fetched is still in the queue and already counted by paperIndex.
    paperCount.value = queue.value.length + paperIndex.value - (fetching ? 1 : 0)
    toast(`Fetching ${described[direction]} for ${chosen.length} paper(s) (${queue.value.length} pending)`, 'info')
    if (!running.value) await run()
  }

  function fetchOne(item: QueueItem): Promise<NodeFetchResult> {
    const numbers = { paperIndex: paperIndex.value, paperCount: paperCount.value }
    const cap = MAX_NEW_PAPERS_PER_EXPANSION
    if (item.direction === 'citations') return graph.fetchCitationsForNode(item.nodeId, { ...numbers, maxCitations: cap })
    if (item.direction === 'references') return graph.fetchReferencesForNode(item.nodeId, { ...numbers, maxReferences: cap })
    return graph.fetchBothForNode(item.nodeId, { ...numbers, maxPapers: cap })
  }

  async function run(): Promise<void> {
    if (running.value || queue.value.length === 0) return
    running.value = true
    graph.resetFetchState()
    let papers = 0
    let edges = 0
    let failed = false
    let cancelled = false
    try {
      for (;;) {
        if (graph.isCancelled.value) {
          toast('Citation fetch cancelled', 'info')
          queue.value = []
          cancelled = true
          break
        }
        const item = queue.value[0]
        if (item === undefined) break
        paperIndex.value++
        fetching = true
        let result: NodeFetchResult
        try {
          result = await fetchOne(item)
        } finally {
          fetching = false
        }
        if (result.error !== undefined) {
          // This paper and those behind it stay queued for the next request.
          toast(`Could not look up citations: ${result.error}`, 'error')
          failed = true
          break
        }
        papers += result.papersCreated
        edges += result.edgesCreated
        queue.value = queue.value.filter((queued) => queued !== item)
      }
      if (papers > 0 && !cancelled) {
        toast('Building cross-references...', 'info')
        const crossed = await graph.buildCitationGraph({ createStubs: false, cacheOnly: true })
        edges += crossed.edgesCreated
      }
      if (!cancelled) {
        const made = [papers > 0 ? `${papers} paper(s)` : '', edges > 0 ? `${edges} edge(s)` : ''].filter(Boolean)
        if (made.length > 0) toast(`Created ${made.join(' and ')}`, 'success')
        else toast('No new papers found', 'info')
      }
    } catch (error) {
      console.error('Failed to fetch papers:', error)
      toast('Failed to fetch papers', 'error')
      failed = true
    } finally {
      await sleep(endPauseMs)
      running.value = false
      paperCount.value = 0
      paperIndex.value = 0
      graph.resetFetchState()
    }
    // Papers asked for after the last one was taken would otherwise wait for the next request.
    if (!failed && queue.value.length > 0) {
      paperCount.value = queue.value.length
      await run()
    }
  }

  const contextMenuNodeHasDOI = computed(() => hasDOI(options.contextMenuNodeId.value))
  const contextMenuDOICount = computed(() => options.getAffectedNodeIds().filter((id) => hasDOI(id)).length)

  return {
    isFetchingCitations: computed(() => running.value || graph.isFetchingCitations.value),
    fetchProgress: graph.fetchProgress,
    queueSize: computed(() => queue.value.length),
    waitStatus,
    cancelFetch: graph.cancelFetch,
    handleFetchCitations: () => handle('citations'),
    handleFetchReferences: () => handle('references'),
    handleFetchBoth: () => handle('both'),
    contextMenuNodeHasDOI,
    contextMenuDOICount,
    extractDOI,
  }
}

/** The name the canvas has known it by. */
export const useCitationFetching = useCitationFetch
