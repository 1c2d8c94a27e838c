// The knowledge-base builder: research a whole topic phase by phase, grade the graph on the canvas,
// and research one aspect on demand. It never makes notes or links itself: its results are
// markers whose handler tells the model which findings to create and when to check or finish.
// Every verdict is a fixed counting rule; no model is asked.

import type { Edge, Node } from '../../bridge/contracts'
import type { ToolContext } from '../createToolContext'
import {
  assessCompleteness,
  deepResearch,
  type DeepResearchResult,
  type ResearchDepthName,
  type ResearchFinding,
} from '../research/researchEngine'
import { objectSchema as schema, registerTool, textParam as text, type ToolArgs } from './toolRegistry'

export const KB_PHASE_INCOMPLETE_MARKER = '__KB_PHASE_INCOMPLETE__:'
export const KB_BUILD_COMPLETE_MARKER = '__KB_BUILD_COMPLETE__:'
export const EXPAND_ASPECT_MARKER = '__EXPAND_ASPECT__:'

export interface KnowledgeBasePhase {
  readonly name: string
  readonly description: string
  /** Handed to deep research as the aspects to cover. */
  readonly aspects: readonly string[]
  /** Findings the phase needs to count as complete. */
  readonly minNodes: number
  readonly searchDepth: ResearchDepthName
}

export const KNOWLEDGE_BASE_PHASES: readonly KnowledgeBasePhase[] = Object.freeze([
  {
    name: 'timeline',
    description: 'Key dates and periods',
    aspects: ['timeline', 'chronology', 'periods', 'eras'],
    minNodes: 10,
    searchDepth: 'moderate',
  },
  {
    name: 'events',
    description: 'Major events and turning points',
    aspects: ['major events', 'battles', 'treaties', 'discoveries'],
    minNodes: 15,
    searchDepth: 'thorough',
  },
  {
    name: 'people',
    description: 'Key figures and leaders',
    aspects: ['key figures', 'leaders', 'rulers', 'influential people'],
    minNodes: 10,
    searchDepth: 'moderate',
  },
  {
    name: 'concepts',
    description: 'Ideas, institutions, and systems',
    aspects: ['institutions', 'systems', 'culture', 'society', 'economy'],
    minNodes: 10,
    searchDepth: 'moderate',
  },
  {
    name: 'connections',
    description: 'Relationships and causation',
    aspects: ['causes', 'effects', 'relationships', 'influences'],
    minNodes: 5,
    searchDepth: 'quick',
  },
] satisfies KnowledgeBasePhase[])

/** The supervisor's verdict on one phase. */
export interface PhaseEvaluation {
  phase: string
  findingsCount: number
  coverageScore: number
  isComplete: boolean
  missingAspects: string[]
  recommendation: 'continue' | 'expand'
  message: string
}

/** What the builder needs of the research engine; the real engine unless a test gives its own. */
export interface KnowledgeBaseResearch {
  deepResearch: typeof deepResearch
  assessCompleteness: typeof assessCompleteness
}

const DEFAULT_TARGET_NODES = 50
const DEFAULT_EXPAND_DEPTH = 'moderate'
// Below this coverage a phase with open follow-ups is sent back for more research.
const PHASE_COVERAGE_FLOOR = 0.6
const MISSING_ASPECTS = 3
// The marker payloads stay small enough for the model's context.
const INCOMPLETE_FINDINGS = 10
const INCOMPLETE_CONCEPTS = 20
const BUILD_FINDINGS = 30
const ASPECT_FINDINGS = 20
const ASPECT_CONCEPTS = 15
// check_progress's thresholds.
const FEW_NODES = 10
const SPARSE_RATIO = 0.5
const MANY_ORPHANS = 3
const LISTED_ORPHANS = 5
const COVERAGE_FLOOR = 0.6
const LISTED_SUGGESTIONS = 3

const percentOf = (score: number) => Math.round(score * 100)
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error))
const givenText = (value: unknown): string | null => (typeof value === 'string' && value.trim() !== '' ? value : null)
const markerOf = (prefix: string, payload: object) => `${prefix}${JSON.stringify(payload)}`

/** The supervisor rule: enough findings, and enough coverage unless nothing is left to search. */
export function evaluatePhase(phase: KnowledgeBasePhase, research: Partial<DeepResearchResult>): PhaseEvaluation {
  const findingsCount = research.findings?.length ?? 0
  const coverageScore = research.completenessScore ?? 0
  const missingAspects = (research.suggestedFollowUps ?? []).slice(0, MISSING_ASPECTS)
  const percent = percentOf(coverageScore)
  let recommendation: PhaseEvaluation['recommendation'] = 'expand'
  let message: string
  if (findingsCount < phase.minNodes) {
    message = `Phase "${phase.name}" incomplete: only ${findingsCount}/${phase.minNodes} findings. Need more research.`
  } else if (coverageScore < PHASE_COVERAGE_FLOOR && missingAspects.length > 0) {
    message = `Phase "${phase.name}" coverage is ${percent}%. Missing: ${missingAspects.join(', ')}`
  } else {
    recommendation = 'continue'
    message = `Phase "${phase.name}" complete: ${findingsCount} findings, ${percent}% coverage.`
  }
  return {
    phase: phase.name,
    findingsCount,
    coverageScore,
    isComplete: recommendation === 'continue',
    missingAspects,
    recommendation,
    message,
  }
}

// The canvas's lists as they were when the call began; the store replaces them, never edits them.
function visibleGraph(context: ToolContext): { nodes: readonly Node[]; edges: readonly Edge[] } {
  const store = context.store as { filteredNodes?: unknown; filteredEdges?: unknown } | null | undefined
  return {
    nodes: Array.isArray(store?.filteredNodes) ? (store.filteredNodes as readonly Node[]) : [],
    edges: Array.isArray(store?.filteredEdges) ? (store.filteredEdges as readonly Edge[]) : [],
  }
}

function requestedPhases(value: unknown): readonly KnowledgeBasePhase[] {
  if (!Array.isArray(value)) return KNOWLEDGE_BASE_PHASES
  const names = new Set(value.filter((v): v is string => typeof v === 'string'))
  // Table order, whatever order the model asked in: later phases build on the earlier ones.
  return KNOWLEDGE_BASE_PHASES.filter((p) => names.has(p.name))
}

function targetOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : DEFAULT_TARGET_NODES
}

/** The first finding of every phase, then the second of each, and so on, up to `limit`. */
function interleave(perPhase: readonly (readonly ResearchFinding[])[], limit: number): ResearchFinding[] {
  const out: ResearchFinding[] = []
  for (let i = 0; out.length < limit; i++) {
    let any = false
    for (const findings of perPhase) {
      if (i >= findings.length) continue
      any = true
      out.push(findings[i]!)
      if (out.length >= limit) break
    }
    if (!any) break
  }
  return out
}

async function buildKnowledgeBase(args: ToolArgs, context: ToolContext, research: KnowledgeBaseResearch): Promise<string> {
  const phases = requestedPhases(args.phases)
  if (phases.length === 0) {
    return `Error: No valid phases specified. Available: ${KNOWLEDGE_BASE_PHASES.map((p) => p.name).join(', ')}`
  }
  const topic = typeof args.topic === 'string' ? args.topic : ''
  const scope = givenText(args.scope)
  const workingTopic = scope === null ? topic : `${topic} (${scope})`
  const target = targetOf(args.target_nodes)
  const { nodes, edges } = visibleGraph(context)
  const log = context.log

  log('\n=== KNOWLEDGE BASE BUILDER ===')
  log(`Topic: ${workingTopic}`)
  log(`Target: ${target} nodes`)
  log(`Phases: ${phases.map((p) => p.name).join(', ')}`)
  log(`${'='.repeat(30)}\n`)

  const evaluations: PhaseEvaluation[] = []
  const keptPerPhase: ResearchFinding[][] = []
  const keptClaims = new Set<string>()
  const concepts = new Set<string>()
  const followUps = new Set<string>()

  for (const [index, phase] of phases.entries()) {
    log(`\n[Phase ${index + 1}/${phases.length}] ${phase.name.toUpperCase()}: ${phase.description}`)
    let result: DeepResearchResult | null = null
    try {
      result = await research.deepResearch(`${workingTopic} - ${phase.aspects.join(', ')}`, {
        depth: phase.searchDepth,
        localNodes: nodes,
        aspects: [...phase.aspects],
        log,
      })
    } catch (error) {
      log(`[Phase ${phase.name}] Error: ${messageOf(error)}`)
    }
    if (result !== null) {
      const findings = result.findings ?? []
      const kept = findings.filter((f) => !keptClaims.has(f.claim))
      for (const f of kept) keptClaims.add(f.claim)
      keptPerPhase.push(kept)
      for (const c of result.concepts ?? []) concepts.add(c)
      for (const s of result.suggestedFollowUps ?? []) followUps.add(s)
      const evaluation = evaluatePhase(phase, result)
      evaluations.push(evaluation)
      log(`[Supervisor] ${evaluation.message}`)
      if (!evaluation.isComplete) {
        return markerOf(KB_PHASE_INCOMPLETE_MARKER, {
          phase: phase.name,
          evaluation,
          instruction: `Research more about: ${evaluation.missingAspects.join(', ')}`,
          findings: findings.slice(0, INCOMPLETE_FINDINGS),
          concepts: (result.concepts ?? []).slice(0, INCOMPLETE_CONCEPTS),
        })
      }
    }
    if (nodes.length >= target) {
      log(`\n[Supervisor] Target reached: ${nodes.length}/${target} nodes`)
      break
    }
  }

  const ratio = nodes.length === 0 ? 0 : edges.length / nodes.length
  log('\n=== KNOWLEDGE BASE COMPLETE ===')
  log(`Total nodes: ${nodes.length}`)
  log(`Total edges: ${edges.length}`)
  log(`Edge ratio: ${ratio.toFixed(2)}`)
  log(`${'='.repeat(32)}\n`)

  return markerOf(KB_BUILD_COMPLETE_MARKER, {
    topic: workingTopic,
    totalNodes: nodes.length,
    totalEdges: edges.length,
    phases: evaluations,
    findings: interleave(keptPerPhase, BUILD_FINDINGS),
    concepts: [...concepts],
    suggestedFollowUps: [...followUps],
  })
}

function checkProgress(args: ToolArgs, context: ToolContext, research: KnowledgeBaseResearch): string {
  const { nodes, edges } = visibleGraph(context)
  const topic = givenText(args.topic) ?? 'current topic'
  const ratio = nodes.length === 0 ? 0 : edges.length / nodes.length
  const linked = new Set<string>()
  for (const e of edges) {
    linked.add(e.source_node_id)
    linked.add(e.target_node_id)
  }
  const disconnected = nodes.filter((n) => !linked.has(n.id))
  const coverage = research.assessCompleteness(
    topic,
    nodes.map((n) => ({ claim: n.title, sources: [], confidence: 'medium' as const, validated: false })),
    [],
  )
  const issues: string[] = []
  const actions: string[] = []
  if (nodes.length < FEW_NODES) {
    issues.push(`Only ${nodes.length} nodes - need more content`)
    actions.push('Use research_topic or create_nodes_batch to add more nodes')
  }
  if (ratio < SPARSE_RATIO) {
    issues.push(`Low edge ratio (${ratio.toFixed(2)}) - graph is sparse`)
    actions.push('Use create_edges_batch to connect related nodes')
  }
  if (disconnected.length > MANY_ORPHANS) {
    issues.push(`${disconnected.length} disconnected nodes`)
    const titles = disconnected.slice(0, LISTED_ORPHANS).map((n) => `"${n.title}"`)
    actions.push(`Connect these orphans: ${titles.join(', ')}`)
  }
  if (coverage.score < COVERAGE_FLOOR) {
    issues.push(`Coverage score: ${percentOf(coverage.score)}%`)
    if (coverage.suggestions.length > 0) {
      actions.push(`Research these aspects: ${coverage.suggestions.slice(0, LISTED_SUGGESTIONS).join(', ')}`)
    }
  }
  const complete = issues.length === 0
  return JSON.stringify(
    {
      status: complete ? 'COMPLETE' : 'INCOMPLETE',
      nodeCount: nodes.length,
      edgeCount: edges.length,
      edgeRatio: ratio.toFixed(2),
      disconnectedCount: disconnected.length,
      coverageScore: percentOf(coverage.score),
      issues,
      actions,
      verdict: complete
        ? `Knowledge graph looks good! ${nodes.length} nodes, ${edges.length} edges, well-connected.`
        : `Knowledge graph needs work. Priority: ${actions[0] ?? 'Continue research'}`,
    },
    null,
    2,
  )
}

async function expandAspect(args: ToolArgs, context: ToolContext, research: KnowledgeBaseResearch): Promise<string> {
  const aspect = typeof args.aspect === 'string' ? args.aspect : ''
  const depth = givenText(args.depth) ?? DEFAULT_EXPAND_DEPTH
  const log = context.log
  try {
    log(`\n[Expand] Researching aspect: ${aspect} (depth: ${depth})`)
    const result = await research.deepResearch(aspect, {
      // An unknown name is the engine's to refuse, in its own words.
      depth,
      localNodes: visibleGraph(context).nodes,
      aspects: [aspect],
      log,
    })
    const findings = result.findings ?? []
    const concepts = result.concepts ?? []
    log(`[Expand] Found ${findings.length} findings, ${concepts.length} concepts`)
    return markerOf(EXPAND_ASPECT_MARKER, {
      aspect,
      findings: findings.slice(0, ASPECT_FINDINGS),
      concepts: concepts.slice(0, ASPECT_CONCEPTS),
      suggestedFollowUps: result.suggestedFollowUps ?? [],
      coverageScore: percentOf(result.completenessScore ?? 0),
    })
  } catch (error) {
    return `Error researching "${aspect}": ${messageOf(error)}`
  }
}

/** build_knowledge_base, check_progress and expand_aspect, in that order, under "research". */
export function registerKnowledgeBaseTools(research: KnowledgeBaseResearch = { deepResearch, assessCompleteness }): void {
  registerTool(
    'build_knowledge_base',
    'Build a comprehensive knowledge graph about a topic. Runs multiple research phases with supervisor checks. ' +
      'Use for "create a knowledge base about X" requests.',
    schema(
      {
        topic: text('Main topic (e.g., "Middle Ages", "French Revolution")'),
        scope: text('Scope constraints (e.g., "Europe only", "1000-1300 CE", "focus on politics")'),
        target_nodes: { type: 'number', description: 'Target number of nodes (default: 50)' },
        phases: {
          type: 'array',
          items: { type: 'string' },
          description: 'Custom phases to run (default: timeline, events, people, concepts, connections)',
        },
      },
      ['topic'],
    ),
    (args, context) => buildKnowledgeBase(args, context, research),
    { category: 'research' },
  )
  registerTool(
    'check_progress',
    'Ask the supervisor to evaluate current knowledge graph progress. Returns recommendations.',
    schema({ topic: text('Topic being researched (for context)') }),
    (args, context) => checkProgress(args, context, research),
    { category: 'research' },
  )
  registerTool(
    'expand_aspect',
    'Expand the knowledge graph by researching a specific aspect. Use after check_progress identifies gaps.',
    schema(
      {
        aspect: text('Aspect to research (e.g., "military campaigns", "economic systems")'),
        depth: text('Research depth: quick, moderate, thorough (default: moderate)'),
      },
      ['aspect'],
    ),
    (args, context) => expandAspect(args, context, research),
    { category: 'research' },
  )
}
