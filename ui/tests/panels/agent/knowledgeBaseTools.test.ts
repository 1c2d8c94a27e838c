// The knowledge-base builder's tools through the registry, over scripted deep-research results
// (the completeness score is the real engine's), and their markers through the real handlers.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { Edge, Node } from '../../../src/bridge/contracts'
import {
  evaluatePhase,
  KNOWLEDGE_BASE_PHASES,
  registerKnowledgeBaseTools,
  type KnowledgeBasePhase,
} from '../../../src/panels/agent/knowledgeBaseTools'
import { toolRegistry } from '../../../src/panels/agent/toolRegistry'
import { createToolContext } from '../../../src/panels/createToolContext'
import {
  assessCompleteness,
  deepResearch as realDeepResearch,
  type DeepResearchOptions,
  type DeepResearchResult,
  type ResearchFinding,
} from '../../../src/panels/research/researchEngine'
import { useMarkerHandlers } from '../../../src/panels/usePlanMarkers'
import { usePlanState } from '../../../src/panels/usePlanState'
import { link, listContextOptions, note } from './agentHarness'

interface Scripted {
  /** One answer per call, in order: a result, or an error to throw. */
  answers: (Partial<DeepResearchResult> | Error)[]
  calls: { topic: string; options: Omit<DeepResearchOptions, 'log'>; logged: boolean }[]
  /** Hand the calls to the real engine instead. */
  real: boolean
}

const script: Scripted = { answers: [], calls: [], real: false }

async function scriptedDeepResearch(topic: string, options: DeepResearchOptions = {}): Promise<DeepResearchResult> {
  if (script.real) return realDeepResearch(topic, options)
  const { log, ...rest } = options
  script.calls.push({ topic, options: rest, logged: log !== undefined })
  log?.(`(research on ${topic})`)
  const answer = script.answers.shift()
  if (answer === undefined) throw new Error('no scripted answer left')
  if (answer instanceof Error) throw answer
  return {
    topic,
    summary: '',
    findings: [],
    concepts: [],
    sources: [],
    completenessScore: 0,
    suggestedFollowUps: [],
    queriesPerformed: [],
    ...answer,
  }
}

beforeAll(() => registerKnowledgeBaseTools({ deepResearch: scriptedDeepResearch, assessCompleteness }))

beforeEach(() => {
  script.answers = []
  script.calls = []
  script.real = false
})

afterEach(() => vi.restoreAllMocks())

const unused = (): never => {
  throw new Error('not used')
}

/** Runs a tool over this canvas; the log without the registry's own lines (the call and its echo). */
async function run(name: string, args: Record<string, unknown>, nodes: Node[] = [], edges: Edge[] = []) {
  const log: string[] = []
  const context = createToolContext(listContextOptions(() => nodes, () => edges, (line) => void log.push(line)))
  const result = await toolRegistry.execute(name, args, context)
  expect(log[0]).toMatch(new RegExp(`^> ${name}\\(`))
  return { result, log: log.slice(1).filter((line) => !line.startsWith('  → ')) }
}

const finding = (claim: string): ResearchFinding => ({ claim, sources: [{ source: 'web', excerpt: claim }], confidence: 'medium', validated: false })
const claims = (prefix: string, count: number, from = 1) => Array.from({ length: count }, (_, i) => `${prefix}${i + from}`)
const findings = (names: string[]) => names.map(finding)
/** A research result that its phase's supervisor passes: enough findings, no open follow-ups. */
const passing = (names: string[], extra: Partial<DeepResearchResult> = {}): Partial<DeepResearchResult> => ({
  findings: findings(names),
  completenessScore: 0.7,
  ...extra,
})
const notes = (n: number) => Array.from({ length: n }, (_, i) => note(`N${i + 1}`))
const payloadOf = (marker: string, result: string): unknown => {
  expect(result.startsWith(marker)).toBe(true)
  return JSON.parse(result.slice(marker.length))
}
const phase = (name: string) => KNOWLEDGE_BASE_PHASES.find((p) => p.name === name)!

describe('evaluatePhase', () => {
  it.each<[string, KnowledgeBasePhase, Partial<DeepResearchResult>, 'continue' | 'expand', string, string[]]>([
    ['enough findings but low coverage with follow-ups', phase('timeline'),
      { findings: findings(claims('F', 12)), completenessScore: 0.45, suggestedFollowUps: ['a', 'b', 'c', 'd'] },
      'expand', 'Phase "timeline" coverage is 45%. Missing: a, b, c', ['a', 'b', 'c']],
    ['low coverage with nothing left to search', phase('timeline'),
      { findings: findings(claims('F', 12)), completenessScore: 0.45, suggestedFollowUps: [] },
      'continue', 'Phase "timeline" complete: 12 findings, 45% coverage.', []],
    ['too few findings, whatever the score', phase('timeline'),
      { findings: findings(claims('F', 9)), completenessScore: 0.95, suggestedFollowUps: ['a'] },
      'expand', 'Phase "timeline" incomplete: only 9/10 findings. Need more research.', ['a']],
    ['coverage of exactly 0.6 passes', phase('connections'),
      { findings: findings(claims('F', 5)), completenessScore: 0.6, suggestedFollowUps: ['a'] },
      'continue', 'Phase "connections" complete: 5 findings, 60% coverage.', ['a']],
    ['a result without its fields counts as nothing found', phase('events'), {},
      'expand', 'Phase "events" incomplete: only 0/15 findings. Need more research.', []],
  ])('%s', (_case, row, research, recommendation, message, missing) => {
    const e = evaluatePhase(row, research)
    expect(e).toEqual({
      phase: row.name,
      findingsCount: research.findings?.length ?? 0,
      coverageScore: research.completenessScore ?? 0,
      isComplete: recommendation === 'continue',
      missingAspects: missing,
      recommendation,
      message,
    })
    expect(Object.keys(e)).toEqual(['phase', 'findingsCount', 'coverageScore', 'isComplete', 'missingAspects', 'recommendation', 'message'])
  })
})

describe('build_knowledge_base', () => {
  it('runs every phase in table order and hands back the whole build', async () => {
    const canvas = notes(4)
    script.answers = [
      passing(claims('T', 10), { concepts: ['Rome', 'Pope'], suggestedFollowUps: ['x'] }),
      passing([...claims('T', 10), ...claims('E', 5)], { concepts: ['Pope', 'Crusade'], suggestedFollowUps: ['y', 'x'] }),
      passing([...claims('T', 8), ...claims('P', 2)]),
      passing(claims('C', 10)),
      passing(claims('L', 5)),
    ]
    const { result, log } = await run('build_knowledge_base', { topic: 'Middle Ages', scope: 'Europe only' }, canvas, [link('N1', 'N2')])

    const aspects = KNOWLEDGE_BASE_PHASES.map((p) => p.aspects)
    expect(script.calls).toEqual(
      KNOWLEDGE_BASE_PHASES.map((p, i) => ({
        topic: `Middle Ages (Europe only) - ${aspects[i]!.join(', ')}`,
        options: { depth: p.searchDepth, localNodes: canvas, aspects: aspects[i] },
        logged: true,
      })),
    )
    expect(script.calls.map((c) => c.options.depth)).toEqual(['moderate', 'thorough', 'moderate', 'moderate', 'quick'])
    expect(script.calls[0]!.topic).toBe('Middle Ages (Europe only) - timeline, chronology, periods, eras')
    expect(log).toEqual([
      '\n=== KNOWLEDGE BASE BUILDER ===',
      'Topic: Middle Ages (Europe only)',
      'Target: 50 nodes',
      'Phases: timeline, events, people, concepts, connections',
      `${'='.repeat(30)}\n`,
      '\n[Phase 1/5] TIMELINE: Key dates and periods',
      `(research on ${script.calls[0]!.topic})`,
      '[Supervisor] Phase "timeline" complete: 10 findings, 70% coverage.',
      '\n[Phase 2/5] EVENTS: Major events and turning points',
      `(research on ${script.calls[1]!.topic})`,
      '[Supervisor] Phase "events" complete: 15 findings, 70% coverage.',
      '\n[Phase 3/5] PEOPLE: Key figures and leaders',
      `(research on ${script.calls[2]!.topic})`,
      '[Supervisor] Phase "people" complete: 10 findings, 70% coverage.',
      '\n[Phase 4/5] CONCEPTS: Ideas, institutions, and systems',
      `(research on ${script.calls[3]!.topic})`,
      '[Supervisor] Phase "concepts" complete: 10 findings, 70% coverage.',
      '\n[Phase 5/5] CONNECTIONS: Relationships and causation',
      `(research on ${script.calls[4]!.topic})`,
      '[Supervisor] Phase "connections" complete: 5 findings, 70% coverage.',
      '\n=== KNOWLEDGE BASE COMPLETE ===',
      'Total nodes: 4',
      'Total edges: 1',
      'Edge ratio: 0.25',
      `${'='.repeat(32)}\n`,
    ])
    const payload = payloadOf('__KB_BUILD_COMPLETE__:', result) as Record<string, unknown>
    expect(Object.keys(payload)).toEqual(['topic', 'totalNodes', 'totalEdges', 'phases', 'findings', 'concepts', 'suggestedFollowUps'])
    expect(payload.topic).toBe('Middle Ages (Europe only)')
    expect([payload.totalNodes, payload.totalEdges]).toEqual([4, 1])
    expect((payload.phases as { phase: string }[]).map((p) => p.phase)).toEqual(KNOWLEDGE_BASE_PHASES.map((p) => p.name))
    expect(payload.concepts).toEqual(['Rome', 'Pope', 'Crusade'])
    expect(payload.suggestedFollowUps).toEqual(['x', 'y'])
    // Kept per phase: T1-T10, E1-E5 (the T findings were kept already), P1-P2, C1-C10, L1-L5;
    // round by round across the phases, cut at 30.
    expect((payload.findings as ResearchFinding[]).map((f) => f.claim)).toEqual([
      'T1', 'E1', 'P1', 'C1', 'L1', 'T2', 'E2', 'P2', 'C2', 'L2', 'T3', 'E3', 'C3', 'L3', 'T4', 'E4', 'C4', 'L4',
      'T5', 'E5', 'C5', 'L5', 'T6', 'C6', 'T7', 'C7', 'T8', 'C8', 'T9', 'C9',
    ])
    expect((payload.findings as ResearchFinding[])[0]).toEqual(finding('T1'))
  })

  it('interleaves phases of uneven length: first of each, then second of each that has one', async () => {
    script.answers = [
      passing(claims('A', 10)),
      passing([...claims('A', 14), 'B1']),
      passing([...claims('A', 8), 'C1', 'C2']),
    ]
    const { result } = await run('build_knowledge_base', { topic: 'T', phases: ['people', 'events', 'timeline'] })
    const kept = (payloadOf('__KB_BUILD_COMPLETE__:', result) as { findings: ResearchFinding[] }).findings.map((f) => f.claim)
    // events kept A11-A14 and B1: the A1-A10 of timeline came first.
    expect(kept).toEqual(['A1', 'A11', 'C1', 'A2', 'A12', 'C2', 'A3', 'A13', 'A4', 'A14', 'A5', 'B1', 'A6', 'A7', 'A8', 'A9', 'A10'])
  })

  it.each([
    [['people', 'timeline'], ['timeline', 'people']],
    [['connections', 'nonsense', 'events'], ['events', 'connections']],
  ])('runs the phases %j in table order', async (phases, ran) => {
    script.answers = ran.map((name) => passing(claims('F', phase(name).minNodes)))
    const { log } = await run('build_knowledge_base', { topic: 'T', phases })
    expect(script.calls.map((c) => c.options.aspects)).toEqual(ran.map((name) => phase(name).aspects))
    expect(log[3]).toBe(`Phases: ${ran.join(', ')}`)
  })

  it.each([[['nonsense']], [[]]])('refuses the phases %j without research or a log line', async (phases) => {
    const { result, log } = await run('build_knowledge_base', { topic: 'T', phases })
    expect(result).toBe('Error: No valid phases specified. Available: timeline, events, people, concepts, connections')
    expect(log).toEqual([])
    expect(script.calls).toEqual([])
  })

  it.each([[0], [-5], ['many'], [undefined]])('takes a target of %j as 50', async (target) => {
    script.answers = [passing(claims('F', 5))]
    const { log } = await run('build_knowledge_base', { topic: 'T', target_nodes: target, phases: ['connections'] })
    expect(log[2]).toBe('Target: 50 nodes')
  })

  it('stops at the first incomplete phase with its findings and concepts for the model', async () => {
    script.answers = [
      { findings: findings(claims('F', 12)), completenessScore: 0.45, concepts: claims('C', 25), suggestedFollowUps: ['T eras', 'T periods', 'T chronology', 'T more'] },
    ]
    const { result, log } = await run('build_knowledge_base', { topic: 'T' })
    expect(script.calls).toHaveLength(1)
    const payload = payloadOf('__KB_PHASE_INCOMPLETE__:', result)
    expect(payload).toEqual({
      phase: 'timeline',
      evaluation: {
        phase: 'timeline',
        findingsCount: 12,
        coverageScore: 0.45,
        isComplete: false,
        missingAspects: ['T eras', 'T periods', 'T chronology'],
        recommendation: 'expand',
        message: 'Phase "timeline" coverage is 45%. Missing: T eras, T periods, T chronology',
      },
      instruction: 'Research more about: T eras, T periods, T chronology',
      findings: findings(claims('F', 10)),
      concepts: claims('C', 20),
    })
    expect(Object.keys(payload as object)).toEqual(['phase', 'evaluation', 'instruction', 'findings', 'concepts'])
    expect(log.at(-1)).toBe('[Supervisor] Phase "timeline" coverage is 45%. Missing: T eras, T periods, T chronology')
  })

  it('turns research that found nothing into the phase-incomplete marker with no findings', async () => {
    script.answers = [{ completenessScore: 0.3, suggestedFollowUps: ['T comprehensive overview', 'T detailed analysis'] }]
    const { result } = await run('build_knowledge_base', { topic: 'T', phases: ['people'] })
    expect(payloadOf('__KB_PHASE_INCOMPLETE__:', result)).toMatchObject({
      phase: 'people',
      evaluation: { message: 'Phase "people" incomplete: only 0/10 findings. Need more research.' },
      instruction: 'Research more about: T comprehensive overview, T detailed analysis',
      findings: [],
      concepts: [],
    })
  })

  it('ends the loop once the canvas holds the target, after a complete phase', async () => {
    script.answers = [passing(claims('F', 10)), passing(claims('G', 15))]
    const { result, log } = await run('build_knowledge_base', { topic: 'T' }, notes(60))
    expect(script.calls).toHaveLength(1)
    expect(log).toContain('\n[Supervisor] Target reached: 60/50 nodes')
    expect(log.indexOf('\n[Supervisor] Target reached: 60/50 nodes')).toBe(log.indexOf('\n=== KNOWLEDGE BASE COMPLETE ===') - 1)
    expect(payloadOf('__KB_BUILD_COMPLETE__:', result)).toMatchObject({ totalNodes: 60, totalEdges: 0 })
  })

  it('returns an incomplete phase before it looks at the target', async () => {
    script.answers = [{ findings: findings(claims('F', 3)) }]
    const { result, log } = await run('build_knowledge_base', { topic: 'T' }, notes(60))
    expect(result.startsWith('__KB_PHASE_INCOMPLETE__:')).toBe(true)
    expect(log.some((line) => line.includes('Target reached'))).toBe(false)
  })

  it('logs and skips a phase whose research fails; the target still ends the loop after it', async () => {
    script.answers = [new Error('Search service down'), passing(claims('G', 15))]
    const first = await run('build_knowledge_base', { topic: 'T', phases: ['timeline', 'events'] })
    expect(first.log).toContain('[Phase timeline] Error: Search service down')
    const built = payloadOf('__KB_BUILD_COMPLETE__:', first.result) as { phases: { phase: string }[]; findings: ResearchFinding[] }
    expect(built.phases.map((p) => p.phase)).toEqual(['events'])
    expect(built.findings).toHaveLength(15)

    script.answers = [new Error('Search service down'), passing(claims('G', 15))]
    const second = await run('build_knowledge_base', { topic: 'T', target_nodes: 3 }, notes(3))
    expect(script.calls).toHaveLength(3) // the earlier call's two, then only the failed one
    expect(second.log.slice(-7, -5)).toEqual(['[Phase timeline] Error: Search service down', '\n[Supervisor] Target reached: 3/3 nodes'])
  })

  it('hands markers the handlers turn into instructions', async () => {
    const markers = useMarkerHandlers({
      planState: usePlanState(),
      nodes: ref<readonly Node[]>([]),
      log: () => {},
      store: { updateNodeContent: unused, updateNodeTitle: unused, updateNodeColor: unused, deleteNode: unused, getNode: unused },
      nodeService: null,
    })
    script.answers = [passing(['Fall of Rome', 'Charlemagne', 'Black Death', 'Magna Carta', 'Hundred Years War'])]
    const { result } = await run('build_knowledge_base', { topic: 'Middle Ages', phases: ['connections'] }, notes(2), [link('N1', 'N2')])
    expect(await markers.handleMarker(result)).toBe(
      [
        'KNOWLEDGE BASE RESEARCH COMPLETE for "Middle Ages"',
        'Current state: 2 nodes, 1 edges',
        'REMAINING FINDINGS (create nodes):\n- Fall of Rome\n- Charlemagne\n- Black Death\n- Magna Carta\n- Hundred Years War',
        '',
        'ACTION: Use create_nodes_batch for findings, create_edges_batch to connect, then call done().',
      ].join('\n\n'),
    )
  })
})

describe('check_progress', () => {
  const report = (fields: Record<string, unknown>) => JSON.stringify(fields, null, 2)

  it('reports 12 linked nodes as short of coverage, with no action for it', async () => {
    const pairs: [number, number][] = [[1, 2], [3, 4], [5, 6], [7, 8], [9, 10], [11, 12], [1, 3], [5, 7]]
    const { result } = await run('check_progress', {}, notes(12), pairs.map(([a, b]) => link(`N${a}`, `N${b}`)))
    expect(result).toBe(
      report({
        status: 'INCOMPLETE',
        nodeCount: 12,
        edgeCount: 8,
        edgeRatio: '0.67',
        disconnectedCount: 0,
        coverageScore: 54,
        issues: ['Coverage score: 54%'],
        actions: [],
        verdict: 'Knowledge graph needs work. Priority: Continue research',
      }),
    )
  })

  it('reports an empty canvas with every issue it has', async () => {
    const { result } = await run('check_progress', {})
    expect(result).toBe(
      report({
        status: 'INCOMPLETE',
        nodeCount: 0,
        edgeCount: 0,
        edgeRatio: '0.00',
        disconnectedCount: 0,
        coverageScore: 30,
        issues: ['Only 0 nodes - need more content', 'Low edge ratio (0.00) - graph is sparse', 'Coverage score: 30%'],
        actions: [
          'Use research_topic or create_nodes_batch to add more nodes',
          'Use create_edges_batch to connect related nodes',
          'Research these aspects: current topic comprehensive overview, current topic detailed analysis',
        ],
        verdict: 'Knowledge graph needs work. Priority: Use research_topic or create_nodes_batch to add more nodes',
      }),
    )
  })

  it('names the first five orphans and researches the given topic', async () => {
    const { result } = await run('check_progress', { topic: 'Rome' }, notes(7), [link('N6', 'N7')])
    expect(JSON.parse(result)).toMatchObject({
      disconnectedCount: 5,
      coverageScore: 44,
      issues: ['Only 7 nodes - need more content', 'Low edge ratio (0.14) - graph is sparse', '5 disconnected nodes', 'Coverage score: 44%'],
      actions: [
        'Use research_topic or create_nodes_batch to add more nodes',
        'Use create_edges_batch to connect related nodes',
        'Connect these orphans: "N1", "N2", "N3", "N4", "N5"',
        'Research these aspects: Rome comprehensive overview, Rome detailed analysis',
      ],
    })
  })

  it('passes a graph at every threshold: 15 nodes, three orphans, coverage 0.6', async () => {
    const chain = Array.from({ length: 11 }, (_, i) => link(`N${i + 1}`, `N${i + 2}`))
    const { result } = await run('check_progress', {}, notes(15), chain)
    expect(result).toBe(
      report({
        status: 'COMPLETE',
        nodeCount: 15,
        edgeCount: 11,
        edgeRatio: '0.73',
        disconnectedCount: 3,
        coverageScore: 60,
        issues: [],
        actions: [],
        verdict: 'Knowledge graph looks good! 15 nodes, 11 edges, well-connected.',
      }),
    )
  })
})

describe('expand_aspect', () => {
  it('researches the aspect alone at depth "moderate" and hands back its capped findings', async () => {
    const canvas = notes(2)
    script.answers = [
      { findings: findings(claims('F', 22)), concepts: claims('C', 17), suggestedFollowUps: claims('S', 6), completenessScore: 0.456 },
    ]
    const { result, log } = await run('expand_aspect', { aspect: 'military campaigns' }, canvas)
    expect(script.calls).toEqual([
      { topic: 'military campaigns', options: { depth: 'moderate', localNodes: canvas, aspects: ['military campaigns'] }, logged: true },
    ])
    const payload = payloadOf('__EXPAND_ASPECT__:', result)
    expect(payload).toEqual({
      aspect: 'military campaigns',
      findings: findings(claims('F', 20)),
      concepts: claims('C', 15),
      suggestedFollowUps: claims('S', 6),
      coverageScore: 46,
    })
    expect(Object.keys(payload as object)).toEqual(['aspect', 'findings', 'concepts', 'suggestedFollowUps', 'coverageScore'])
    expect(log).toEqual([
      '\n[Expand] Researching aspect: military campaigns (depth: moderate)',
      '(research on military campaigns)',
      '[Expand] Found 22 findings, 17 concepts',
    ])
  })

  it('passes the depth asked for', async () => {
    script.answers = [{}]
    await run('expand_aspect', { aspect: 'trade', depth: 'quick' })
    expect(script.calls[0]!.options.depth).toBe('quick')
  })

  it('words a failing research as its error', async () => {
    script.answers = [new Error('Search service down')]
    const { result } = await run('expand_aspect', { aspect: 'trade' })
    expect(result).toBe('Error researching "trade": Search service down')
  })

  it('refuses a depth the engine does not know, before any request', async () => {
    script.real = true
    const fetch = vi.spyOn(globalThis, 'fetch')
    const { result, log } = await run('expand_aspect', { aspect: 'trade', depth: 'deep' })
    expect(result).toBe('Error researching "trade": Unknown research depth: deep')
    expect(log).toEqual(['\n[Expand] Researching aspect: trade (depth: deep)', '[Deep Research] Starting: "trade" (depth: deep)'])
    expect(fetch).not.toHaveBeenCalled()
  })
})
