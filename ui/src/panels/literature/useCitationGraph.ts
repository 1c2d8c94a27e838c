// Growing the graph around paper notes from the literature service: the papers a note cites and
// the papers citing it become notes joined by "cites" links, and papers already on the canvas are
// recognised (by DOI, service id or title) and linked instead of made twice. One paper node on
// request, or every paper node at once for the citation settings.

import { readonly, ref, shallowRef } from 'vue'
import type { CreateEdgeInput, CreateNodeInput, Edge, Node } from '../../bridge/contracts'
import { createLogger } from '../../bridge/logger'
import { semanticScholarClient, type SemanticScholarClient, type SemanticScholarPaper } from '../../bridge/semanticScholar'
import { citationStubFieldsOf, citationStubText, extractDOI, extractSemanticScholarId, extractZoteroKey } from '../../text/citations'

const log = createLogger('CitationGraph')

/** What the expansion needs of the canvas. `client` is the shared one but in tests. */
export interface CitationGraphDeps {
  getNodes: () => readonly Node[]
  getEdges: () => readonly Edge[]
  createNode: (input: CreateNodeInput) => Promise<Node>
  createEdge: (input: CreateEdgeInput) => Promise<unknown>
  getCurrentWorkspaceId: () => string | null
  client?: SemanticScholarClient
}

export type CitationDirection = 'references' | 'citations' | 'both'

export interface BuildProgress {
  phase: 'scanning' | 'fetching' | 'creating' | 'done'
  current: number
  total: number
  currentPaper: string
  errors: string[]
}

export interface FetchProgress {
  current: number
  total: number
  paperTitle: string
  paperIndex: number
  paperCount: number
}

export interface NodeFetchOptions {
  paperIndex?: number
  paperCount?: number
  /** For references: at most this many new paper nodes (no limit when absent). */
  maxReferences?: number
  /** For citations. */
  maxCitations?: number
  /** For both directions together. */
  maxPapers?: number
}

export interface NodeFetchResult {
  edgesCreated: number
  papersCreated: number
  /** The look-up's failure, when it failed. */
  error?: string
}

export interface BuildOptions {
  createStubs?: boolean
  maxStubsPerPaper?: number
  /** Only cached answers: nothing is sent. */
  cacheOnly?: boolean
}

export interface BuildResult {
  edgesCreated: number
  stubNodesCreated: number
  errors: string[]
  papersProcessed: number
  cancelled: boolean
}

const paperSize = { width: 320, height: 220 }
const stubSize = { width: 250, height: 150 }
const fanRadius = 500
const fanStep = 0.12
const stubOffset = 400
const stubStep = 50

/**
 * A title reduced to what matches across sources: lower case, only ASCII letters, digits, "_" and
 * single blanks. Accented letters are dropped, not folded: "Théorie" becomes "thorie".
 */
export function normalizeTitle(title: string): string {
  return title
    .toLowerCase()
    .replace(/[^\w\s]/g, '')
    .replace(/\s+/g, ' ')
    .trim()
}

/**
 * Where the n-th new paper goes around a source node: 500 units straight above (papers citing it)
 * or below (papers it cites), the next ones alternating right and left, 0.12 rad further each pair.
 */
export function fanPosition(
  source: Pick<Node, 'canvas_x' | 'canvas_y' | 'width'>,
  n: number,
  side: 'above' | 'below',
): { x: number; y: number } {
  const base = side === 'above' ? Math.PI / 2 : -Math.PI / 2
  const sign = n % 2 === 0 ? 1 : -1
  const angle = base + sign * Math.floor((n + 1) / 2) * fanStep
  return {
    x: source.canvas_x + source.width / 2 + Math.cos(angle) * fanRadius - paperSize.width / 2,
    y: source.canvas_y - Math.sin(angle) * fanRadius,
  }
}

interface PaperIndex {
  byDOI: Map<string, string>
  bySSId: Map<string, string>
  byTitle: Map<string, string>
}

// Later nodes win a shared key.
function buildIndex(nodes: readonly Node[]): PaperIndex {
  const index: PaperIndex = { byDOI: new Map(), bySSId: new Map(), byTitle: new Map() }
  for (const node of nodes) {
    const doi = extractDOI(node.markdown_content)
    if (doi) index.byDOI.set(doi.toLowerCase(), node.id)
    const ssId = extractSemanticScholarId(node.markdown_content)
    if (ssId) index.bySSId.set(ssId, node.id)
    const title = normalizeTitle(node.title ?? '')
    if (title) index.byTitle.set(title, node.id)
  }
  return index
}

function addToIndex(index: PaperIndex, nodeId: string, paper: SemanticScholarPaper): void {
  const doi = paper.externalIds?.DOI
  if (doi) index.byDOI.set(doi.toLowerCase(), nodeId)
  if (paper.paperId) index.bySSId.set(paper.paperId, nodeId)
  const title = paper.title ? normalizeTitle(paper.title) : ''
  if (title) index.byTitle.set(title, nodeId)
}

function matchPaper(index: PaperIndex, paper: SemanticScholarPaper): string | null {
  const doi = paper.externalIds?.DOI
  if (doi) {
    const byDoi = index.byDOI.get(doi.toLowerCase())
    if (byDoi) return byDoi
  }
  const byId = paper.paperId ? index.bySSId.get(paper.paperId) : undefined
  if (byId) return byId
  if (paper.title) return index.byTitle.get(normalizeTitle(paper.title)) ?? null
  return null
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error))

export function useCitationGraph(deps: CitationGraphDeps) {
  const client = deps.client ?? semanticScholarClient

  const progress = shallowRef<BuildProgress | null>(null)
  const isBuilding = ref(false)
  const isFetchingCitations = ref(false)
  const fetchProgress = shallowRef<FetchProgress | null>(null)
  const isCancelled = ref(false)
  let stopRequested = false

  // The "cites" links of this canvas and of the current run: the handed-in list may lag behind
  // the creations of the run.
  function linkTest() {
    const made = new Set<string>()
    const key = (from: string, to: string) => `${from}\n${to}`
    return {
      has(from: string, to: string): boolean {
        if (made.has(key(from, to))) return true
        return deps.getEdges().some((e) => e.source_node_id === from && e.target_node_id === to && e.link_type === 'cites')
      },
      async create(from: string, to: string): Promise<void> {
        await deps.createEdge({ source_node_id: from, target_node_id: to, link_type: 'cites', label: 'cites' })
        made.add(key(from, to))
      },
    }
  }

  async function createPaperNode(
    paper: SemanticScholarPaper,
    at: { x: number; y: number },
    kind: 'citation' | 'citation-stub',
    workspaceId: string | null,
  ): Promise<Node> {
    const fields = citationStubFieldsOf(paper)
    const size = kind === 'citation' ? paperSize : stubSize
    return deps.createNode({
      title: paper.title || 'Untitled',
      canvas_x: at.x,
      canvas_y: at.y,
      markdown_content: citationStubText(fields),
      node_type: kind,
      width: size.width,
      height: size.height,
      workspace_id: workspaceId,
    })
  }

  async function fetchForNode(nodeId: string, direction: CitationDirection, options: NodeFetchOptions): Promise<NodeFetchResult> {
    const source = deps.getNodes().find((n) => n.id === nodeId)
    const doi = source ? extractDOI(source.markdown_content) : null
    if (!source || !doi || isCancelled.value) return { edgesCreated: 0, papersCreated: 0 }

    const paperIndex = options.paperIndex ?? 1
    const paperCount = options.paperCount ?? 1
    isFetchingCitations.value = true
    fetchProgress.value = { current: 0, total: 0, paperTitle: source.title, paperIndex, paperCount }
    const index = buildIndex(deps.getNodes())
    const workspaceId = deps.getCurrentWorkspaceId()

    let references: SemanticScholarPaper[] = []
    let citations: SemanticScholarPaper[] = []
    try {
      const paper = await client.getPaperByDOI(doi)
      if (!paper) return { edgesCreated: 0, papersCreated: 0 }
      if (direction !== 'citations') references = await client.getReferences(paper.paperId)
      if (direction !== 'references') citations = await client.getCitations(paper.paperId)
    } catch (error) {
      isFetchingCitations.value = false
      fetchProgress.value = null
      return { edgesCreated: 0, papersCreated: 0, error: messageOf(error) }
    }

    const limit =
      (direction === 'references' ? options.maxReferences : direction === 'citations' ? options.maxCitations : options.maxPapers) ??
      Infinity
    const links = linkTest()
    let papersCreated = 0
    let edgesCreated = 0
    let capped = false

    // One pass per side; `papersCreated` runs on across both, as the fan's n does.
    async function expand(list: SemanticScholarPaper[], side: 'above' | 'below'): Promise<void> {
      if (list.length === 0) return
      fetchProgress.value = { ...fetchProgress.value!, current: 0, total: list.length }
      for (let i = 0; i < list.length; i++) {
        if (isCancelled.value) return
        if (papersCreated >= limit) {
          capped = true
          return
        }
        const paper = list[i]!
        fetchProgress.value = { ...fetchProgress.value!, current: i + 1, paperTitle: paper.title || 'Unknown' }
        let target = matchPaper(index, paper)
        if (!target && paper.title) {
          const created = await createPaperNode(paper, fanPosition(source!, papersCreated, side), 'citation', workspaceId)
          addToIndex(index, created.id, paper)
          papersCreated++
          target = created.id
        }
        // A paper that is the source itself (a title shared with it) gets no link to itself.
        if (!target || target === source!.id) continue
        const [from, to] = side === 'below' ? [source!.id, target] : [target, source!.id]
        if (!links.has(from, to)) {
          await links.create(from, to)
          edgesCreated++
        }
      }
    }

    await expand(references, 'below')
    await expand(citations, 'above')
    if (capped) log.warn(`Stopped at ${limit} new papers for ${source.title}`)
    return { edgesCreated, papersCreated }
  }

  async function buildCitationGraph(options: BuildOptions = {}): Promise<BuildResult> {
    const { createStubs = true, maxStubsPerPaper = 10, cacheOnly = false } = options
    isBuilding.value = true
    stopRequested = false
    const nodes = deps.getNodes()
    const papers = nodes.filter(
      (n) => n.node_type !== 'citation-stub' && (extractDOI(n.markdown_content) || extractSemanticScholarId(n.markdown_content)),
    )
    if (papers.length === 0) {
      isBuilding.value = false
      return { edgesCreated: 0, stubNodesCreated: 0, errors: ['No papers with DOI or Semantic Scholar ID found'], papersProcessed: 0, cancelled: false }
    }

    const total = papers.length
    const errors: string[] = []
    progress.value = { phase: 'scanning', current: 0, total, currentPaper: '', errors: [] }
    const index = buildIndex(nodes)
    const workspaceId = deps.getCurrentWorkspaceId()
    const links = linkTest()
    let edgesCreated = 0
    let stubNodesCreated = 0
    let papersProcessed = 0

    for (let i = 0; i < papers.length && !stopRequested; i++) {
      const node = papers[i]!
      papersProcessed = i + 1
      progress.value = { phase: 'fetching', current: i + 1, total, currentPaper: node.title, errors: [...errors] }
      try {
        const doi = extractDOI(node.markdown_content)
        const ssId = extractSemanticScholarId(node.markdown_content)
        let paper: SemanticScholarPaper | null
        if (cacheOnly) {
          paper = doi ? client.getCachedPaperByDOI(doi) : client.getCachedPaperById(ssId!)
          if (!paper) continue
        } else {
          paper = doi ? await client.getPaperByDOI(doi) : await client.getPaperById(ssId!)
          if (!paper) {
            errors.push(`Paper not found: ${node.title}`)
            continue
          }
        }
        const references = cacheOnly ? (client.getCachedReferences(paper.paperId) ?? []) : await client.getReferences(paper.paperId)
        const citations = cacheOnly ? (client.getCachedCitations(paper.paperId) ?? []) : await client.getCitations(paper.paperId)
        progress.value = { phase: 'creating', current: i + 1, total, currentPaper: node.title, errors: [...errors] }

        let stubs = 0
        for (const reference of references) {
          let target = matchPaper(index, reference)
          if (!target && createStubs && stubs < maxStubsPerPaper) {
            const at = { x: node.canvas_x + stubOffset + stubs * stubStep, y: node.canvas_y + stubs * stubStep }
            const stub = await createPaperNode(reference, at, 'citation-stub', workspaceId)
            addToIndex(index, stub.id, reference)
            stubs++
            stubNodesCreated++
            target = stub.id
          }
          if (target && target !== node.id && !links.has(node.id, target)) {
            await links.create(node.id, target)
            edgesCreated++
          }
        }
        for (const citing of citations) {
          const source = matchPaper(index, citing)
          if (source && source !== node.id && !links.has(source, node.id)) {
            await links.create(source, node.id)
            edgesCreated++
          }
        }
      } catch (error) {
        log.error(`Error processing ${node.title}:`, error)
        errors.push(`Error processing ${node.title}: ${messageOf(error)}`)
      }
    }

    progress.value = { phase: 'done', current: papersProcessed, total, currentPaper: '', errors: [...errors] }
    isBuilding.value = false
    return { edgesCreated, stubNodesCreated, errors, papersProcessed, cancelled: stopRequested }
  }

  return {
    progress: readonly(progress),
    isBuilding: readonly(isBuilding),
    isFetchingCitations: readonly(isFetchingCitations),
    fetchProgress: readonly(fetchProgress),
    isCancelled: readonly(isCancelled),
    fetchReferencesForNode: (nodeId: string, options: NodeFetchOptions = {}) => fetchForNode(nodeId, 'references', options),
    fetchCitationsForNode: (nodeId: string, options: NodeFetchOptions = {}) => fetchForNode(nodeId, 'citations', options),
    fetchBothForNode: (nodeId: string, options: NodeFetchOptions = {}) => fetchForNode(nodeId, 'both', options),
    buildCitationGraph,
    cancelBuild: (): void => {
      stopRequested = true
    },
    cancelFetch: (): void => {
      isCancelled.value = true
    },
    resetFetchState: (): void => {
      isCancelled.value = false
      isFetchingCitations.value = false
      fetchProgress.value = null
    },
    extractDOI,
    extractZoteroKey,
  }
}

export type CitationGraph = ReturnType<typeof useCitationGraph>
