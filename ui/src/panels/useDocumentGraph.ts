// The offer to expand an imported document into a graph, and the build once the user has chosen:
// one note per kept section along the outline, one citation per reference cited by the document,
// the references checked against the literature service in the background, and the claims of the
// longer sections asked of the language model. The document's own note stays as it is.

import { ref, shallowRef } from 'vue'
import type { CreateEdgeInput, CreateNodeInput, Node } from '../bridge/contracts'
import { createLogger } from '../bridge/logger'
import { semanticScholarClient, type SemanticScholarClient } from '../bridge/semanticScholar'
import {
  findReferencesSection,
  markVerification,
  planDocumentGraph,
  splitReferences,
  splitSections,
  verificationStatus,
  type DocumentGraphPlan,
  type PlannedNode,
  type Reference,
} from '../content/documentImport'
import { cutText } from '../content/textCut'
import type { useEdgesStore } from '../stores/edges'
import type { NodesStore } from '../stores/nodes'

const log = createLogger('DocumentGraph')

/** Right of the document's note, where the plan starts. */
export const GRAPH_OFFSET_X = 380
/** A section shorter than this carries no argument worth a model call. */
export const CLAIMS_MIN_SECTION_LENGTH = 200
/** What the claims pass sends of a section. */
export const CLAIMS_SECTION_LIMIT = 4000
/** The claims asked for, and taken, per section. */
export const MAX_CLAIMS_PER_SECTION = 4
const CLAIM_TITLE_LENGTH = 60
const CLAIM_TITLE_CUT = 57
const CLAIM_OFFSET_X = 40
const CLAIM_OFFSET_Y = 260
const CLAIM_ROW_HEIGHT = 120

export interface DocumentGraphOptions {
  sections: boolean
  references: boolean
  verify: boolean
  zotero: boolean
  semantic: boolean
}

export interface PendingGraphImport {
  filename: string
  documentNodeId: string
  plan: DocumentGraphPlan
  references: readonly Reference[]
  /** Sections other than the references section. */
  sectionCount: number
}

export interface DocumentGraphResult {
  createdNodeIds: string[]
  citationNodeIds: string[]
  /** Sections whose claims the model could not give. */
  semanticSkipped: number
}

export interface UseDocumentGraphOptions {
  store: {
    createNode: (input: CreateNodeInput) => Promise<Node>
    createEdge: (input: CreateEdgeInput) => Promise<unknown>
    updateNodeContent: (id: string, content: string) => Promise<unknown>
    getNode: (id: string) => Node | undefined
  }
  llm: { simpleGenerate: (prompt: string) => Promise<string> }
  pushCreationUndo: (nodeIds: readonly string[]) => void
  /** The literature service's client; the page's shared one, whose queue spaces all requests. */
  client?: Pick<SemanticScholarClient, 'lookupForVerification'>
}

/** The graph's calls on the nodes and edges stores. */
export function documentGraphStoreOf(
  nodes: Pick<NodesStore, 'createNode' | 'updateNodeContent' | 'getNode'>,
  edges: Pick<ReturnType<typeof useEdgesStore>, 'createEdge'>,
): UseDocumentGraphOptions['store'] {
  return {
    createNode: (input) => nodes.createNode(input),
    createEdge: (input) => edges.createEdge(input),
    updateNodeContent: (id, content) => nodes.updateNodeContent(id, content),
    getNode: (id) => nodes.getNode(id),
  }
}

/** The claims prompt for one section's text. */
export function claimsPrompt(content: string): string {
  return [
    'List the distinct claims or findings that the text below makes.',
    'Answer with ONLY a JSON array, no other text. Each element is an object with two members:',
    '"claim": the claim as one sentence;',
    '"relation": "supports" or "contradicts" when the claim supports or contradicts the main argument of the section, else null.',
    `Give at most ${MAX_CLAIMS_PER_SECTION} claims. When the text argues nothing, answer with an empty array: []`,
    '',
    'Text:',
    cutText(content, CLAIMS_SECTION_LIMIT),
  ].join('\n')
}

interface Claim {
  claim: string
  linkType: 'supports' | 'contradicts' | 'related'
}

/**
 * The claims of a model's reply: the JSON array from its first "[" to its last "]", of which the
 * first four elements count; an element without a claim text keeps its place but makes no claim.
 * Null when the reply holds no such array.
 */
export function parseClaims(reply: string): (Claim | null)[] | null {
  const start = reply.indexOf('[')
  const end = reply.lastIndexOf(']')
  if (start === -1 || end < start) return null
  let parsed: unknown
  try {
    parsed = JSON.parse(reply.slice(start, end + 1))
  } catch {
    return null
  }
  if (!Array.isArray(parsed)) return null
  return parsed.slice(0, MAX_CLAIMS_PER_SECTION).map((element: unknown) => {
    if (typeof element !== 'object' || element === null) return null
    const { claim, relation } = element as { claim?: unknown; relation?: unknown }
    const text = typeof claim === 'string' ? claim.trim() : ''
    if (!text) return null
    return { claim: text, linkType: relation === 'supports' || relation === 'contradicts' ? relation : 'related' }
  })
}

const claimTitle = (claim: string): string =>
  claim.length > CLAIM_TITLE_LENGTH ? `${cutText(claim, CLAIM_TITLE_CUT)}...` : claim

export function useDocumentGraph(options: UseDocumentGraphOptions) {
  const { store, llm, pushCreationUndo } = options
  const client = options.client ?? semanticScholarClient
  const pendingGraphImport = shallowRef<PendingGraphImport | null>(null)
  const importStatus = ref('')

  /**
   * Offers the graph of a document whose note sits at (x, y). A document of fewer than three
   * sections besides its references and without references makes no offer; a new offer replaces
   * an older one.
   */
  function offerGraph(text: string, filename: string, documentNodeId: string, x: number, y: number): void {
    const sections = splitSections(text)
    const referencesSection = findReferencesSection(sections)
    const references = referencesSection ? splitReferences(referencesSection.content) : []
    const sectionCount = sections.length - (referencesSection ? 1 : 0)
    if (sectionCount < 3 && references.length === 0) return
    const plan = planDocumentGraph(sections, references, { x: x + GRAPH_OFFSET_X, y })
    pendingGraphImport.value = { filename, documentNodeId, plan, references, sectionCount }
  }

  function cancelGraphImport(): void {
    pendingGraphImport.value = null
  }

  async function confirmGraphImport(chosen: DocumentGraphOptions): Promise<DocumentGraphResult> {
    const offer = pendingGraphImport.value
    pendingGraphImport.value = null
    if (!offer) return { createdNodeIds: [], citationNodeIds: [], semanticSkipped: 0 }
    const { plan } = offer

    const idByKey = new Map<string, string>()
    const createdNodeIds: string[] = []
    const citationNodeIds: string[] = []
    let sectionsMade = 0
    try {
      for (const planned of plan.nodes) {
        const citation = planned.nodeType === 'citation'
        if (citation ? !chosen.references : !chosen.sections) continue
        const node = await store.createNode({
          title: planned.title,
          node_type: planned.nodeType,
          markdown_content: planned.content,
          canvas_x: planned.x,
          canvas_y: planned.y,
          ...(planned.tags ? { tags: [...planned.tags] } : {}),
        })
        idByKey.set(planned.key, node.id)
        createdNodeIds.push(node.id)
        if (citation) citationNodeIds.push(node.id)
        else sectionsMade += 1
      }
      for (const edge of plan.edges) {
        const source = idByKey.get(edge.fromKey)
        const target = idByKey.get(edge.toKey)
        if (source && target) await store.createEdge({ source_node_id: source, target_node_id: target, link_type: edge.linkType })
      }
      // Without a section note the document's own note cites the references, so none stands alone.
      if (sectionsMade === 0) {
        for (const id of citationNodeIds) {
          await store.createEdge({ source_node_id: offer.documentNodeId, target_node_id: id, link_type: 'cites' })
        }
      }
    } finally {
      // Notes made before a failure stay, and stay undoable.
      if (createdNodeIds.length > 0) pushCreationUndo([...createdNodeIds])
    }

    if (chosen.verify && chosen.references) {
      void verifyReferences(offer, idByKey).catch((error: unknown) => log.error('Reference verification failed:', error))
    }

    let semanticSkipped = 0
    if (chosen.semantic && chosen.sections) {
      const claims = await extractClaims(plan.nodes, idByKey)
      semanticSkipped = claims.skipped
      createdNodeIds.push(...claims.nodeIds)
    }
    return { createdNodeIds, citationNodeIds, semanticSkipped }
  }

  // One reference after the other, through the client's shared queue; each mark is written as its
  // look-up returns, over the note's text as it is then.
  async function verifyReferences(offer: PendingGraphImport, idByKey: ReadonlyMap<string, string>): Promise<void> {
    const planned = new Map(offer.plan.nodes.map((n) => [n.key, n]))
    for (const [i, reference] of offer.references.entries()) {
      const key = `r${i}`
      const id = idByKey.get(key)
      if (!id) continue
      const result = await client.lookupForVerification(reference)
      let text = markVerification(store.getNode(id)?.markdown_content ?? planned.get(key)?.content ?? '', verificationStatus(result))
      const doi = result.found ? result.paper.externalIds?.DOI : undefined
      if (typeof doi === 'string' && doi && !reference.doi) text = `${text.trimEnd()}\n\nDOI: ${doi}`
      await store.updateNodeContent(id, text)
    }
  }

  // One model call per created section longer than 200 characters; a reply without a readable
  // array, or a failed call, skips the section.
  async function extractClaims(
    nodes: readonly PlannedNode[],
    idByKey: ReadonlyMap<string, string>,
  ): Promise<{ nodeIds: string[]; skipped: number }> {
    const nodeIds: string[] = []
    let skipped = 0
    try {
      for (const section of nodes) {
        const sectionId = idByKey.get(section.key)
        if (section.nodeType !== 'note' || !sectionId || section.content.length <= CLAIMS_MIN_SECTION_LENGTH) continue
        importStatus.value = `Extracting claims: ${section.title}...`
        let claims: (Claim | null)[] | null
        try {
          claims = parseClaims(await llm.simpleGenerate(claimsPrompt(section.content)))
        } catch (error) {
          log.warn('Claim extraction failed:', error)
          claims = null
        }
        if (claims === null) {
          skipped += 1
          continue
        }
        for (const [j, claim] of claims.entries()) {
          if (!claim) continue
          const node = await store.createNode({
            title: claimTitle(claim.claim),
            node_type: 'note',
            markdown_content: claim.claim,
            canvas_x: section.x + CLAIM_OFFSET_X,
            canvas_y: section.y + CLAIM_OFFSET_Y + j * CLAIM_ROW_HEIGHT,
          })
          nodeIds.push(node.id)
          await store.createEdge({ source_node_id: sectionId, target_node_id: node.id, link_type: claim.linkType })
        }
      }
    } finally {
      importStatus.value = ''
      if (nodeIds.length > 0) pushCreationUndo([...nodeIds])
    }
    return { nodeIds, skipped }
  }

  return { pendingGraphImport, importStatus, offerGraph, confirmGraphImport, cancelGraphImport }
}

export type DocumentGraph = ReturnType<typeof useDocumentGraph>
