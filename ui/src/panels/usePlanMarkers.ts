// The canvas's handling of the markers that tools answer instead of doing the work themselves:
// the plan markers, the research requests, the edits of the selected notes and the knowledge-base
// builder's results. A handled marker gives the text the model reads as the tool's result;
// anything else comes back as null and the tool executor goes on.

import type { Ref } from 'vue'
import type { Node } from '../bridge/contracts'
import type { NodeService } from '../stores/services'
import {
  SELECTION_APPEND_MARKER,
  SELECTION_COLOR_MARKER,
  SELECTION_DELETE_MARKER,
  SELECTION_EXPAND_MARKER,
  SELECTION_RENAME_MARKER,
  SELECTION_SUMMARIZE_MARKER,
  SELECTION_UPDATE_CONTENT_MARKER,
} from './agent/contentTools'
import { EXPAND_ASPECT_MARKER, KB_BUILD_COMPLETE_MARKER, KB_PHASE_INCOMPLETE_MARKER } from './agent/knowledgeBaseTools'
import {
  CHECK_COMPLETENESS_MARKER,
  CREATE_PLAN_MARKER,
  DEEP_RESEARCH_MARKER,
  FETCH_WIKIPEDIA_MARKER,
  REQUEST_APPROVAL_MARKER,
  RESEARCH_MARKER,
  VALIDATE_CLAIM_MARKER,
  WIKIPEDIA_SEARCH_MARKER,
} from './agent/planningTools'
import {
  assessCompleteness,
  deepResearch,
  formatDeepResearchReport,
  runResearch,
  validateClaim,
} from './research/researchEngine'
import { fetchWikipediaArticle, searchWikipedia, type ResearchSource } from './research/researchSources'
import type { PlanState, PlanStepOutline } from './usePlanState'

/** Answered instead of the approval marker when there is nothing to approve: the run must not pause. */
export const NO_PLAN_TO_APPROVE = 'Error: no plan with steps to approve; call create_plan first'

export interface MarkerHandlersOptions {
  planState: PlanState
  nodes: Ref<readonly Node[]>
  log: (entry: string) => void
  store: {
    updateNodeContent: (id: string, content: string) => Promise<unknown>
    updateNodeTitle: (id: string, title: string) => Promise<unknown>
    updateNodeColor: (id: string, color: string | null) => Promise<unknown>
    deleteNode: (id: string) => Promise<unknown>
    getNode: (id: string) => Node | undefined
  }
  nodeService: NodeService | null
  /** The research engine and sources; the real ones unless a test gives its own. */
  research?: Partial<MarkerResearch>
}

/** What the research markers call. */
export interface MarkerResearch {
  runResearch: typeof runResearch
  deepResearch: typeof deepResearch
  formatDeepResearchReport: typeof formatDeepResearchReport
  searchWikipedia: typeof searchWikipedia
  fetchWikipediaArticle: typeof fetchWikipediaArticle
  validateClaim: typeof validateClaim
  assessCompleteness: typeof assessCompleteness
}

const REAL_RESEARCH: MarkerResearch = {
  runResearch,
  deepResearch,
  formatDeepResearchReport,
  searchWikipedia,
  fetchWikipediaArticle,
  validateClaim,
  assessCompleteness,
}

/** The name the canvas wiring knows the options by. */
export type PlanMarkersOptions = MarkerHandlersOptions

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

type Payload = Record<string, unknown>

// A marker's payload is the tool's arguments as JSON; anything else is a fault of the marker.
function payloadOf(text: string): Payload {
  const payload: unknown = JSON.parse(text)
  if (!isRecord(payload)) throw new TypeError('the marker payload is not an object')
  return payload
}

const textOr = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback)
const textsOf = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []
const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : [])
const countOr = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback
const quoted = (text: string) => `"${text}"`
const percentOf = (score: number) => Math.round(score * 100)

// The knowledge-base payloads carry findings as records; a bare text is taken as its own claim.
function claimsOf(findings: unknown, limit: number): string[] {
  const claims: string[] = []
  for (const f of listOf(findings).slice(0, limit)) {
    if (typeof f === 'string') claims.push(f)
    else if (isRecord(f) && typeof f.claim === 'string') claims.push(f.claim)
  }
  return claims
}

const bulleted = (heading: string, items: readonly string[]) => [heading, ...items.map((i) => `- ${i}`)].join('\n')

const DEFAULT_SOURCES: readonly ResearchSource[] = ['local', 'web']
const SOURCE_NAMES: readonly string[] = ['local', 'web', 'wikipedia']
const DEFAULT_DEEP_DEPTH = 'thorough'
const DEFAULT_WIKIPEDIA_LIMIT = 5
const VALIDATED_CLAIM_SHOWN = 50
const COMPLETE_SCORE = 0.8
const DEFAULT_SUMMARY_INSTRUCTION = 'Summarize the key points'
const DEFAULT_EXPAND_INSTRUCTION = 'Expand with more detail'
// The marker texts instruct the model; these caps keep them within its context.
const PHASE_FINDINGS = 10
const PHASE_CONCEPTS = 15
const BUILD_FINDINGS = 20
const BUILD_FOLLOW_UPS = 5
const ASPECT_FINDINGS = 15
const ASPECT_CONCEPTS = 10
// Below this many notes a knowledge base with findings left is sent back to create them.
const BUILD_DONE_NODES = 30

/** A marker's prefix, what its console line names, its failure text for the model, its work. */
type MarkerEntry = readonly [
  prefix: string,
  what: string,
  failure: (error: unknown) => string,
  run: (payload: Payload) => Promise<string> | string,
]

// The plan state copies what it is given; a model's step may be a bare text or carry fields of
// the wrong kind, and the dialog must still have a description to show.
function outlineOf(step: unknown): PlanStepOutline {
  if (!isRecord(step)) return { description: typeof step === 'string' ? step : JSON.stringify(step) ?? '' }
  const outline: PlanStepOutline = { description: typeof step.description === 'string' ? step.description : '' }
  if (typeof step.details === 'string') outline.details = step.details
  if (typeof step.action === 'string') outline.action = step.action
  if (Array.isArray(step.targets)) outline.targets = step.targets.filter((t): t is string => typeof t === 'string')
  return outline
}

export function useMarkerHandlers(options: MarkerHandlersOptions) {
  const { planState, log } = options

  function createPlan(payloadText: string): void {
    try {
      const payload: unknown = JSON.parse(payloadText)
      if (!isRecord(payload)) throw new TypeError('the arguments are not an object')
      // A call that names an existing plan does not replace it.
      if ('planId' in payload) return
      const steps = payload.steps ?? []
      if (!Array.isArray(steps)) throw new TypeError('steps is not a list')
      const title = typeof payload.title === 'string' && payload.title !== '' ? payload.title : 'Plan'
      planState.createPlan(title, steps.map(outlineOf))
      log(`> Plan created: ${title} (${steps.length} steps)`)
    } catch (error) {
      console.error('[MarkerHandlers] Failed to parse create_plan:', error)
    }
  }

  // Only a plan the user can be shown pauses the run; otherwise the model is told, so that it can
  // make one, instead of a run that waits for a dialog that never appears.
  function requestApproval(result: string): string {
    const { currentPlan, showApprovalModal } = planState
    if (currentPlan.value && !showApprovalModal.value) planState.requestApproval()
    log('> Requesting approval...')
    const plan = currentPlan.value
    const awaiting = plan !== null && plan.steps.length > 0 && plan.status === 'pending_approval'
    return awaiting || (plan !== null && showApprovalModal.value) ? result : NO_PLAN_TO_APPROVE
  }

  const research: MarkerResearch = { ...REAL_RESEARCH, ...options.research }
  const { store } = options
  const visible = () => options.nodes.value

  // ---- research ---------------------------------------------------------------------------------

  async function researchMarker(p: Payload): Promise<string> {
    const query = textOr(p.query, '')
    const sources = Array.isArray(p.sources)
      ? textsOf(p.sources).filter((s): s is ResearchSource => SOURCE_NAMES.includes(s))
      : DEFAULT_SOURCES
    log(`> Researching: ${query}`)
    const report = await research.runResearch(query, visible(), sources)
    return report === '' ? 'No results found' : report
  }

  async function deepResearchMarker(p: Payload): Promise<string> {
    const topic = textOr(p.topic, '')
    const depth = textOr(p.depth, DEFAULT_DEEP_DEPTH)
    log(`> Deep research: ${topic} (depth: ${depth})`)
    const result = await research.deepResearch(topic, {
      // An unknown name is the engine's to refuse, in its own words.
      depth,
      localNodes: visible(),
      validateClaims: true,
      aspects: textsOf(p.aspects),
      log,
    })
    log(`> Research complete: ${result.findings.length} findings, ${percentOf(result.completenessScore)}% coverage`)
    return research.formatDeepResearchReport(result)
  }

  async function wikipediaSearchMarker(p: Payload): Promise<string> {
    const query = textOr(p.query, '')
    const limit = Number.isInteger(p.limit) && (p.limit as number) > 0 ? (p.limit as number) : DEFAULT_WIKIPEDIA_LIMIT
    log(`> Wikipedia search: ${quoted(query)}`)
    const articles = await research.searchWikipedia(query, limit)
    log(`> Found ${articles.length} Wikipedia articles`)
    if (articles.length === 0) return `No Wikipedia articles found for ${quoted(query)}`
    const entries = articles.map((a) => `**${a.title}**\n${a.content}\n[${a.url ?? ''}]`)
    return [`## Wikipedia Search: ${quoted(query)}`, '', entries.join('\n\n')].join('\n')
  }

  async function fetchWikipediaMarker(p: Payload): Promise<string> {
    const title = textOr(p.title, '')
    const text = await research.fetchWikipediaArticle(title, log)
    if (text === null || text === undefined || text === '') return `Wikipedia article ${quoted(title)} not found`
    log(`> Wikipedia: Got ${text.length} chars for ${quoted(title)}`)
    return `# Wikipedia: ${title}\n\n${text}`
  }

  async function validateClaimMarker(p: Payload): Promise<string> {
    const claim = textOr(p.claim, '')
    log(`> Validating: ${claim.slice(0, VALIDATED_CLAIM_SHOWN)}...`)
    const v = await research.validateClaim(claim, visible())
    return [
      `Claim: ${quoted(claim)}`,
      `Validated: ${v.validated ? 'YES' : 'NO'}`,
      `Confidence: ${v.confidence}`,
      `Sources: ${v.sources.length > 0 ? v.sources.join(', ') : 'none'}`,
    ].join('\n')
  }

  function checkCompletenessMarker(p: Payload): string {
    const topic = textOr(p.topic, '')
    log(`> Checking completeness: ${topic}`)
    const findings = textsOf(p.findings).map((claim) => ({
      claim,
      sources: [],
      confidence: 'medium' as const,
      validated: false,
    }))
    const assessment = research.assessCompleteness(topic, findings, [])
    const lines = [
      `Topic: ${topic}`,
      `Coverage Score: ${percentOf(assessment.score)}%`,
      `Findings Analyzed: ${findings.length}`,
      '',
      assessment.score >= COMPLETE_SCORE ? 'Research appears COMPLETE.' : 'Research may be INCOMPLETE.',
    ]
    if (assessment.suggestions.length > 0) {
      lines.push('', 'Suggested follow-up queries:', ...assessment.suggestions.map((q) => `- ${q}`))
    }
    return lines.join('\n')
  }

  // ---- the selected notes -----------------------------------------------------------------------

  async function updateContentMarker(p: Payload): Promise<string> {
    const ids = textsOf(p.nodeIds)
    const content = textOr(p.content, '')
    for (const id of ids) {
      await store.updateNodeContent(id, content)
      log(`> Updated content for node ${id}`)
    }
    return `Updated content for ${ids.length} node(s)`
  }

  async function appendMarker(p: Payload): Promise<string> {
    const ids = textsOf(p.nodeIds)
    const text = textOr(p.text, '')
    for (const id of ids) {
      const node = store.getNode(id)
      if (!node) continue
      await store.updateNodeContent(id, `${node.markdown_content ?? ''}\n\n${text}`)
      log(`> Appended to node ${id}`)
    }
    // The model asked for these ids; one that vanished meanwhile is still counted.
    return `Appended text to ${ids.length} node(s)`
  }

  async function renameMarker(p: Payload): Promise<string> {
    const title = textOr(p.title, '')
    await store.updateNodeTitle(textOr(p.nodeId, ''), title)
    const result = `Renamed node to ${quoted(title)}`
    log(`> ${result}`)
    return result
  }

  async function colorMarker(p: Payload): Promise<string> {
    const ids = textsOf(p.nodeIds)
    const color = textOr(p.color, '')
    // The store keeps no colour for a value that is not one.
    for (const id of ids) await store.updateNodeColor(id, color)
    const result = `Colored ${ids.length} node(s) ${color}`
    log(result)
    return result
  }

  async function deleteMarker(p: Payload): Promise<string> {
    const ids = textsOf(p.nodeIds)
    // One call of the service is one undoable deletion of them all.
    if (options.nodeService) await options.nodeService.deleteNodes(ids)
    else for (const id of ids) await store.deleteNode(id)
    const result = `Deleted ${ids.length} node(s)`
    log(result)
    return result
  }

  // Only notes on show are handed to the model, each as a heading and its text.
  function sectionsOf(p: Payload): string[] {
    const byId = new Map(visible().map((n) => [n.id, n]))
    const sections: string[] = []
    for (const id of textsOf(p.nodeIds)) {
      const node = byId.get(id)
      if (node) sections.push(`## ${node.title}\n${node.markdown_content || '(empty)'}`)
    }
    return sections
  }

  function summarizeMarker(p: Payload): string {
    const instruction = textOr(p.instruction, DEFAULT_SUMMARY_INSTRUCTION)
    const sections = sectionsOf(p)
    if (sections.length === 0) return 'No content to summarize'
    return `SUMMARIZE (${instruction}):\n${sections.join('\n\n')}`
  }

  function expandMarker(p: Payload): string {
    const instruction = textOr(p.instruction, DEFAULT_EXPAND_INSTRUCTION)
    const sections = sectionsOf(p)
    if (sections.length === 0) return 'No content to expand'
    return `EXPAND (${instruction}) - Use update_selected_content to apply changes:\n${sections.join('\n\n')}`
  }

  // ---- the knowledge-base builder ---------------------------------------------------------------

  function phaseIncompleteMarker(p: Payload): string {
    const phase = textOr(p.phase, 'unknown')
    const evaluation = isRecord(p.evaluation) ? p.evaluation : {}
    log(`[Supervisor] Phase ${quoted(phase)} incomplete: ${textOr(evaluation.message, '')}`)
    return [
      `PHASE INCOMPLETE: ${phase}`,
      `SUPERVISOR INSTRUCTION: ${textOr(p.instruction, 'Continue research')}`,
      bulleted('RESEARCH FINDINGS (create nodes for these):', claimsOf(p.findings, PHASE_FINDINGS)),
      `KEY CONCEPTS: ${textsOf(p.concepts).slice(0, PHASE_CONCEPTS).join(', ')}`,
      'ACTION REQUIRED: Use create_nodes_batch to add nodes for the findings above, then create_edges_batch to ' +
        'connect them. Call check_progress when done.',
    ].join('\n\n')
  }

  function buildCompleteMarker(p: Payload): string {
    const topic = textOr(p.topic, 'topic')
    const nodes = countOr(p.totalNodes, 0)
    const edges = countOr(p.totalEdges, 0)
    const findings = listOf(p.findings)
    log(`[Supervisor] Knowledge base complete: ${nodes} nodes, ${edges} edges`)
    if (findings.length === 0 || nodes >= BUILD_DONE_NODES) {
      return `KNOWLEDGE BASE COMPLETE: ${quoted(topic)} - ${nodes} nodes, ${edges} edges. Call done() to finish.`
    }
    const followUps = textsOf(p.suggestedFollowUps).slice(0, BUILD_FOLLOW_UPS)
    return [
      `KNOWLEDGE BASE RESEARCH COMPLETE for ${quoted(topic)}`,
      `Current state: ${nodes} nodes, ${edges} edges`,
      bulleted('REMAINING FINDINGS (create nodes):', claimsOf(findings, BUILD_FINDINGS)),
      followUps.length > 0 ? bulleted('SUGGESTED FOLLOW-UPS:', followUps) : '',
      'ACTION: Use create_nodes_batch for findings, create_edges_batch to connect, then call done().',
    ].join('\n\n')
  }

  function expandAspectMarker(p: Payload): string {
    const aspect = textOr(p.aspect, 'aspect')
    const coverage = countOr(p.coverageScore, 0)
    log(`[Expand] ${quoted(aspect)}: ${listOf(p.findings).length} findings, ${coverage}% coverage`)
    return [
      `ASPECT RESEARCH: ${aspect} (${coverage}% coverage)`,
      bulleted('FINDINGS (create nodes):', claimsOf(p.findings, ASPECT_FINDINGS)),
      `CONCEPTS: ${textsOf(p.concepts).slice(0, ASPECT_CONCEPTS).join(', ')}`,
      'ACTION: Use create_nodes_batch for these findings, then create_edges_batch to connect to existing graph.',
    ].join('\n\n')
  }

  const failedWith = (lead: string) => (error: unknown) => `${lead}${String(error)}`
  const fixed = (text: string) => () => text

  // Tested in this order; each runs under its own guard, so a fault becomes the model's result.
  // The console line of a failure is "[MarkerHandlers] {what} error:".
  const table: readonly MarkerEntry[] = [
    [RESEARCH_MARKER, 'Research', failedWith('Research failed: '), researchMarker],
    [DEEP_RESEARCH_MARKER, 'Deep research', failedWith('Deep research failed: '), deepResearchMarker],
    [WIKIPEDIA_SEARCH_MARKER, 'Wikipedia search', failedWith('Wikipedia search failed: '), wikipediaSearchMarker],
    [FETCH_WIKIPEDIA_MARKER, 'Wikipedia fetch', failedWith('Wikipedia fetch failed: '), fetchWikipediaMarker],
    [VALIDATE_CLAIM_MARKER, 'Validation', failedWith('Validation failed: '), validateClaimMarker],
    [CHECK_COMPLETENESS_MARKER, 'Completeness check', failedWith('Completeness check failed: '), checkCompletenessMarker],
    [SELECTION_UPDATE_CONTENT_MARKER, 'Selection update content', failedWith('Failed to update content: '), updateContentMarker],
    [SELECTION_APPEND_MARKER, 'Selection append', failedWith('Failed to append: '), appendMarker],
    [SELECTION_RENAME_MARKER, 'Selection rename', failedWith('Failed to rename: '), renameMarker],
    [SELECTION_COLOR_MARKER, 'Selection color', failedWith('Failed to color: '), colorMarker],
    [SELECTION_DELETE_MARKER, 'Selection delete', failedWith('Failed to delete: '), deleteMarker],
    [SELECTION_SUMMARIZE_MARKER, 'Selection summarize', failedWith('Failed to prepare summary: '), summarizeMarker],
    [SELECTION_EXPAND_MARKER, 'Selection expand', failedWith('Failed to prepare expansion: '), expandMarker],
    [KB_PHASE_INCOMPLETE_MARKER, 'KB phase incomplete', fixed('Phase incomplete - continue research'), phaseIncompleteMarker],
    [KB_BUILD_COMPLETE_MARKER, 'KB build complete', fixed('Knowledge base research complete'), buildCompleteMarker],
    [EXPAND_ASPECT_MARKER, 'Expand aspect', fixed('Aspect research complete'), expandAspectMarker],
  ]

  /** The replacement text for a handled marker, else null. */
  async function handleMarker(result: string): Promise<string | null> {
    if (result.startsWith(CREATE_PLAN_MARKER)) {
      createPlan(result.slice(CREATE_PLAN_MARKER.length))
      return result
    }
    if (result.startsWith(REQUEST_APPROVAL_MARKER)) return requestApproval(result)
    const entry = table.find(([prefix]) => result.startsWith(prefix))
    if (!entry) return null
    const [prefix, what, failure, run] = entry
    try {
      return await run(payloadOf(result.slice(prefix.length)))
    } catch (error) {
      console.error(`[MarkerHandlers] ${what} error:`, error)
      return failure(error)
    }
  }

  return { handleMarker }
}

/** The name the canvas wiring knows it by. */
export const usePlanMarkers = useMarkerHandlers
