// The tool result markers as the canvas's marker handlers carry them out: the plan markers on a
// real plan state, the selection markers on a fake note store and the real node service, the
// research markers on scripted research results (the engine's own report and scoring are real).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { Edge, Node } from '../../../src/bridge/contracts'
import {
  formatDeepResearchReport,
  type DeepResearchOptions,
  type DeepResearchResult,
  type ResearchFinding,
} from '../../../src/panels/research/researchEngine'
import type { ResearchResult } from '../../../src/panels/research/researchSources'
import { NodeService } from '../../../src/stores/services'
import { NO_PLAN_TO_APPROVE, useMarkerHandlers, type MarkerResearch } from '../../../src/panels/usePlanMarkers'
import { usePlanState, type Plan } from '../../../src/panels/usePlanState'
import { note } from './agentHarness'

let consoleErrors: unknown[][]

beforeEach(() => {
  consoleErrors = []
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void consoleErrors.push(args))
})

afterEach(() => {
  vi.restoreAllMocks()
})

const FAILURE = new Error('disk full')

/** The note store's operations over a list of notes; `failOn` names the operation and id that reject. */
function fakeStore(notes: Node[], failOn: { op: string; id: string } | null = null) {
  const calls: unknown[][] = []
  const record = (op: string, id: string, ...rest: unknown[]) => {
    calls.push([op, id, ...rest])
    if (failOn && failOn.op === op && failOn.id === id) throw FAILURE
  }
  const find = (id: string) => notes.find((n) => n.id === id)
  return {
    calls,
    store: {
      updateNodeContent: async (id: string, content: string) => {
        record('updateNodeContent', id, content)
        const n = find(id)
        if (n) n.markdown_content = content
      },
      updateNodeTitle: async (id: string, title: string) => record('updateNodeTitle', id, title),
      updateNodeColor: async (id: string, color: string | null) => record('updateNodeColor', id, color),
      deleteNode: async (id: string) => record('deleteNode', id),
      deleteNodes: async (ids: string[]) => record('deleteNodes', ids.join(',')),
      updateNodePosition: async () => {},
      getNode: (id: string) => find(id),
    },
  }
}

interface SetupOptions {
  notes?: Node[]
  /** Notes the store knows that the canvas does not show. */
  hidden?: Node[]
  research?: Partial<MarkerResearch>
  withService?: boolean
  failOn?: { op: string; id: string }
}

function setup(o: SetupOptions = {}) {
  const planState = usePlanState()
  const log: string[] = []
  const visible = o.notes ?? []
  const fake = fakeStore([...visible, ...(o.hidden ?? [])], o.failOn ?? null)
  const undo: unknown[][] = []
  const edges: Edge[] = []
  const nodeService = o.withService
    ? new NodeService(
        fake.store,
        { pushDeletionUndo: (node, links) => void undo.push([node.id, links.length]), pushPositionUndo: () => {} },
        () => edges,
      )
    : null
  const markers = useMarkerHandlers({
    planState,
    nodes: ref<readonly Node[]>(visible),
    log: (line) => void log.push(line),
    store: fake.store,
    nodeService,
    ...(o.research ? { research: o.research } : {}),
  })
  return { planState, log, calls: fake.calls, undo, handle: markers.handleMarker }
}

const marker = (prefix: string, payload: unknown) =>
  `${prefix}${typeof payload === 'string' ? payload : JSON.stringify(payload)}`
/** How a parse failure of this payload renders itself. */
function parseError(text: string): string {
  try {
    JSON.parse(text)
  } catch (error) {
    return String(error)
  }
  throw new Error(`${text} parses`)
}
const noteWith = (id: string, title: string, content: string | null) => ({ ...note(id, title), markdown_content: content })

const createPlan = (payload: unknown) => `__CREATE_PLAN__:${typeof payload === 'string' ? payload : JSON.stringify(payload)}`
const APPROVAL = '__REQUEST_APPROVAL__:{}'
const strip = (plan: Plan | null) =>
  plan && { title: plan.title, status: plan.status, steps: plan.steps.map(({ id: _id, ...rest }) => rest) }

describe('the create_plan marker', () => {
  it('makes the plan, opens the dialog at once and passes the marker on', async () => {
    const s = setup()
    const marker = createPlan({
      title: 'Cells',
      steps: [{ description: 'Create Cell', action: 'create', targets: ['Cell', 7] }, { description: 'Link', details: 'all of them' }],
    })
    expect(await s.handle(marker)).toBe(marker)
    expect(strip(s.planState.currentPlan.value)).toEqual({
      title: 'Cells',
      status: 'pending_approval',
      steps: [
        { description: 'Create Cell', action: 'create', targets: ['Cell'], status: 'pending' },
        { description: 'Link', details: 'all of them', status: 'pending' },
      ],
    })
    expect(s.planState.showApprovalModal.value).toBe(true)
    expect(s.log).toEqual(['> Plan created: Cells (2 steps)'])
  })

  it.each<[string, unknown, ReturnType<typeof strip>, string[]]>([
    ['no title and no steps: a draft named Plan', {}, { title: 'Plan', status: 'draft', steps: [] }, ['> Plan created: Plan (0 steps)']],
    ['an empty title', { title: '', steps: [] }, { title: 'Plan', status: 'draft', steps: [] }, ['> Plan created: Plan (0 steps)']],
    ['a step given as bare text keeps it as its description', { title: 'T', steps: ['Read the notes'] },
      { title: 'T', status: 'pending_approval', steps: [{ description: 'Read the notes', status: 'pending' }] }, ['> Plan created: T (1 steps)']],
    ['a planId leaves the current plan alone', { planId: 'p-1', title: 'T', steps: [{ description: 'x' }] }, null, []],
  ])('%s', async (_case, payload, plan, log) => {
    const s = setup()
    expect(await s.handle(createPlan(payload))).toBe(createPlan(payload))
    expect(strip(s.planState.currentPlan.value)).toEqual(plan)
    expect(s.log).toEqual(log)
    expect(consoleErrors).toEqual([])
  })

  it.each([
    ['a payload that is not JSON', '{"title": "T", steps: []}'],
    ['steps that are not a list', '{"title": "T", "steps": "one"}'],
    ['a payload that is not an object', '[1, 2]'],
  ])('%s: a console line, no plan, and the marker passes on', async (_case, payload) => {
    const s = setup()
    s.planState.createPlan('Earlier', [{ description: 'keep me' }])
    const marker = createPlan(payload)
    expect(await s.handle(marker)).toBe(marker)
    expect(s.planState.currentPlan.value?.title).toBe('Earlier')
    expect(consoleErrors.map((args) => args[0])).toEqual(['[MarkerHandlers] Failed to parse create_plan:'])
    expect(s.log).toEqual([])
  })
})

describe('the request_approval marker', () => {
  it.each<[string, (s: ReturnType<typeof setup>) => void, boolean, string | null]>([
    ['without a plan the model is told to make one', () => {}, false, null],
    ['a plan without steps is nothing to approve', (s) => s.planState.createPlan('Empty', []), false, 'draft'],
    ['a plan whose dialog is shown pauses', (s) => s.planState.createPlan('P', [{ description: 'a' }]), true, 'pending_approval'],
    ['a dialog closed without a decision is shown again', (s) => {
      s.planState.createPlan('P', [{ description: 'a' }])
      s.planState.showApprovalModal.value = false
    }, true, 'pending_approval'],
    ['a rejected plan with steps awaits approval again', (s) => {
      s.planState.createPlan('P', [{ description: 'a' }])
      s.planState.rejectPlan()
    }, true, 'pending_approval'],
  ])('%s', async (_case, arrange, pauses, status) => {
    const s = setup()
    arrange(s)
    expect(await s.handle(APPROVAL)).toBe(pauses ? APPROVAL : NO_PLAN_TO_APPROVE)
    expect(s.planState.currentPlan.value?.status ?? null).toBe(status)
    expect(s.planState.showApprovalModal.value).toBe(pauses)
    expect(s.log).toEqual(['> Requesting approval...'])
  })

  it('leaves a plan whose dialog is shown as it is', async () => {
    const s = setup()
    s.planState.createPlan('P', [{ description: 'a' }])
    const requestApproval = vi.spyOn(s.planState, 'requestApproval')
    await s.handle(APPROVAL)
    expect(requestApproval).not.toHaveBeenCalled()
  })
})

it.each([
  'Created node "A"',
  '__UNHANDLED__:plan',
  '__UNHANDLED__:fetch_url',
  '__NODE_DONE__:{"summary":"x"}',
  ' __RESEARCH__:{"query":"q"}',
  '__research__:{"query":"q"}',
  '',
])('%j is no marker of the handlers', async (result) => {
  const s = setup()
  expect(await s.handle(result)).toBeNull()
  expect(s.log).toEqual([])
})

// ---- research ------------------------------------------------------------------------------------

const finding = (claim: string, confidence: ResearchFinding['confidence'] = 'medium'): ResearchFinding => ({
  claim,
  sources: [{ source: 'web', excerpt: `About ${claim}`, url: 'https://example.org/a' }],
  confidence,
  validated: confidence === 'high',
})

const DEEP: DeepResearchResult = {
  topic: 'Cells',
  summary: 'Deep research on "Cells" completed with 3 rounds of queries.',
  findings: [finding('Cell wall'), finding('Mitosis', 'high')],
  concepts: ['Cell', 'Nucleus'],
  sources: [],
  completenessScore: 0.454,
  suggestedFollowUps: ['Cells detailed analysis'],
  queriesPerformed: ['cells'],
}

const VISIBLE = [noteWith('n1', 'Mitochondria', 'Powerhouse of the cell'), noteWith('n2', 'Ribosome', null)]

describe('the research marker', () => {
  it.each<[string, unknown, string[]]>([
    ['the sources asked for', { query: 'cells', sources: ['wikipedia', 'local'] }, ['wikipedia', 'local']],
    ['sources given as a text: local notes and the web', { query: 'cells', sources: 'wikipedia' }, ['local', 'web']],
    ['no sources: local notes and the web', { query: 'cells' }, ['local', 'web']],
  ])('%s', async (_case, payload, sources) => {
    const runResearch = vi.fn(async () => '### Web Results\n1. **Cell** [https://example.org]\n   A cell...')
    const s = setup({ notes: VISIBLE, research: { runResearch } })
    expect(await s.handle(marker('__RESEARCH__:', payload))).toBe('### Web Results\n1. **Cell** [https://example.org]\n   A cell...')
    expect(runResearch.mock.calls).toEqual([['cells', VISIBLE, sources]])
    expect(s.log).toEqual(['> Researching: cells'])
  })

  it('answers "No results found" for an empty report', async () => {
    const s = setup({ research: { runResearch: async () => '' } })
    expect(await s.handle(marker('__RESEARCH__:', {}))).toBe('No results found')
    expect(s.log).toEqual(['> Researching: '])
  })

  it('searches the visible notes through the real engine', async () => {
    const fetch = vi.spyOn(globalThis, 'fetch')
    const s = setup({ notes: VISIBLE })
    expect(await s.handle(marker('__RESEARCH__:', { query: 'mitochondria', sources: ['local'] }))).toBe(
      '### Local Nodes\n1. **Mitochondria** [node:n1]\n   Powerhouse of the cell...',
    )
    expect(fetch).not.toHaveBeenCalled()
  })
})

describe('the deep research marker', () => {
  it('runs at depth "thorough" by default over the visible notes, with the engine\'s lines in the log', async () => {
    const calls: [string, DeepResearchOptions][] = []
    const deepResearch = async (topic: string, options: DeepResearchOptions = {}) => {
      calls.push([topic, options])
      options.log?.('[Deep Research] Starting: "Cells" (depth: thorough)')
      return DEEP
    }
    const s = setup({ notes: VISIBLE, research: { deepResearch } })
    expect(await s.handle(marker('__DEEP_RESEARCH__:', { topic: 'Cells' }))).toBe(formatDeepResearchReport(DEEP))
    expect(calls).toEqual([
      ['Cells', { depth: 'thorough', localNodes: VISIBLE, validateClaims: true, aspects: [], log: expect.any(Function) }],
    ])
    expect(s.log).toEqual([
      '> Deep research: Cells (depth: thorough)',
      '[Deep Research] Starting: "Cells" (depth: thorough)',
      '> Research complete: 2 findings, 45% coverage',
    ])
  })

  it('passes the depth and the aspects that are texts', async () => {
    const deepResearch = vi.fn(async () => DEEP)
    const s = setup({ research: { deepResearch } })
    await s.handle(marker('__DEEP_RESEARCH__:', { topic: 'Cells', depth: 'quick', aspects: ['membranes', 7, 'energy'] }))
    expect(deepResearch.mock.calls[0]).toMatchObject(['Cells', { depth: 'quick', aspects: ['membranes', 'energy'] }])
    expect(s.log[0]).toBe('> Deep research: Cells (depth: quick)')
  })

  it('reports an unknown depth from the real engine without sending anything', async () => {
    const fetch = vi.spyOn(globalThis, 'fetch')
    const s = setup()
    expect(await s.handle(marker('__DEEP_RESEARCH__:', { topic: 'Cells', depth: 'bogus' }))).toBe(
      'Deep research failed: Error: Unknown research depth: bogus',
    )
    expect(s.log).toEqual(['> Deep research: Cells (depth: bogus)', '[Deep Research] Starting: "Cells" (depth: bogus)'])
    expect(consoleErrors.map((args) => args[0])).toEqual(['[MarkerHandlers] Deep research error:'])
    expect(fetch).not.toHaveBeenCalled()
  })
})

const article = (title: string, content: string): ResearchResult => ({
  source: 'wikipedia',
  title,
  content,
  url: `https://en.wikipedia.org/wiki/${title.replace(/ /g, '_')}`,
})

describe('the Wikipedia markers', () => {
  it('lists the articles found, each with its snippet and address', async () => {
    const searchWikipedia = vi.fn(async () => [article('Cell (biology)', 'The cell is the basic unit'), article('Cell theory', 'All living &amp; organisms')])
    const s = setup({ research: { searchWikipedia } })
    expect(await s.handle(marker('__WIKIPEDIA_SEARCH__:', { query: 'cell' }))).toBe(
      [
        '## Wikipedia Search: "cell"',
        '',
        '**Cell (biology)**',
        'The cell is the basic unit',
        '[https://en.wikipedia.org/wiki/Cell_(biology)]',
        '',
        '**Cell theory**',
        'All living &amp; organisms',
        '[https://en.wikipedia.org/wiki/Cell_theory]',
      ].join('\n'),
    )
    // The marker writes the search line itself: the source must not write it twice.
    expect(searchWikipedia.mock.calls).toEqual([['cell', 5]])
    expect(s.log).toEqual(['> Wikipedia search: "cell"', '> Found 2 Wikipedia articles'])
  })

  it.each([
    [{ query: 'q', limit: 3 }, 3],
    [{ query: 'q', limit: 'ten' }, 5],
    [{ query: 'q', limit: 0 }, 5],
  ])('searches %j with limit %i', async (payload, limit) => {
    const searchWikipedia = vi.fn(async () => [])
    await setup({ research: { searchWikipedia } }).handle(marker('__WIKIPEDIA_SEARCH__:', payload))
    expect(searchWikipedia.mock.calls).toEqual([['q', limit]])
  })

  it('says when no article was found', async () => {
    const s = setup({ research: { searchWikipedia: async () => [] } })
    expect(await s.handle(marker('__WIKIPEDIA_SEARCH__:', { query: 'zzz' }))).toBe('No Wikipedia articles found for "zzz"')
    expect(s.log).toEqual(['> Wikipedia search: "zzz"', '> Found 0 Wikipedia articles'])
  })

  it('returns a fetched article under its heading; the fetch writes to the log', async () => {
    const fetchWikipediaArticle = vi.fn(async (title: string, log?: (line: string) => void) => {
      log?.(`> Fetching Wikipedia article: "${title}"`)
      return 'Cells are small.'
    })
    const s = setup({ research: { fetchWikipediaArticle } })
    expect(await s.handle(marker('__FETCH_WIKIPEDIA__:', { title: 'Cell' }))).toBe('# Wikipedia: Cell\n\nCells are small.')
    expect(s.log).toEqual(['> Fetching Wikipedia article: "Cell"', '> Wikipedia: Got 16 chars for "Cell"'])
  })

  it('says when the article is missing', async () => {
    const fetchWikipediaArticle = vi.fn(async (_title: string) => null)
    const s = setup({ research: { fetchWikipediaArticle } })
    expect(await s.handle(marker('__FETCH_WIKIPEDIA__:', {}))).toBe('Wikipedia article "" not found')
    expect(fetchWikipediaArticle.mock.calls[0]![0]).toBe('')
    expect(s.log).toEqual([])
  })
})

describe('the validate claim marker', () => {
  const claim = 'The mitochondrion produces most of the cell\'s supply of ATP'

  it.each<[string, Awaited<ReturnType<MarkerResearch['validateClaim']>>, string[]]>([
    ['supported', { validated: true, confidence: 'medium', sources: ['web', 'wikipedia'] }, ['Validated: YES', 'Confidence: medium', 'Sources: web, wikipedia']],
    ['unsupported', { validated: false, confidence: 'low', sources: [] }, ['Validated: NO', 'Confidence: low', 'Sources: none']],
  ])('%s', async (_case, validation, lines) => {
    const validateClaim = vi.fn(async () => validation)
    const s = setup({ notes: VISIBLE, research: { validateClaim } })
    expect(await s.handle(marker('__VALIDATE_CLAIM__:', { claim }))).toBe([`Claim: "${claim}"`, ...lines].join('\n'))
    // The visible notes and no log: the engine's own lines would repeat the marker's.
    expect(validateClaim.mock.calls).toEqual([[claim, VISIBLE]])
    expect(s.log).toEqual([`> Validating: ${claim.slice(0, 50)}...`])
  })
})

describe('the check completeness marker', () => {
  it.each<[string, unknown, string[]]>([
    ['two findings: incomplete, with follow-ups', { topic: 'Cells', findings: ['Cell wall', 7, 'Mitosis'] }, [
      'Topic: Cells', 'Coverage Score: 34%', 'Findings Analyzed: 2', '', 'Research may be INCOMPLETE.', '',
      'Suggested follow-up queries:', '- Cells comprehensive overview', '- Cells detailed analysis',
    ]],
    ['twenty findings: 70 %, no follow-ups', { topic: 'Cells', findings: Array.from({ length: 20 }, (_, i) => `F${i}`) }, [
      'Topic: Cells', 'Coverage Score: 70%', 'Findings Analyzed: 20', '', 'Research may be INCOMPLETE.',
    ]],
    ['nothing given', {}, [
      'Topic: ', 'Coverage Score: 30%', 'Findings Analyzed: 0', '', 'Research may be INCOMPLETE.', '',
      'Suggested follow-up queries:', '-  comprehensive overview', '-  detailed analysis',
    ]],
  ])('%s', async (_case, payload, lines) => {
    const s = setup()
    expect(await s.handle(marker('__CHECK_COMPLETENESS__:', payload))).toBe(lines.join('\n'))
    expect(s.log).toEqual([`> Checking completeness: ${(payload as { topic?: string }).topic ?? ''}`])
  })

  it('hands the engine findings without sources at medium confidence and no aspects; 0.8 is complete', async () => {
    const assess = vi.fn((_topic: string, _findings: readonly ResearchFinding[], _aspects?: readonly string[]) => ({
      score: 0.8,
      missing: [],
      suggestions: [],
    }))
    const s = setup({ research: { assessCompleteness: assess } })
    expect(await s.handle(marker('__CHECK_COMPLETENESS__:', { topic: 'T', findings: ['A'] }))).toBe(
      'Topic: T\nCoverage Score: 80%\nFindings Analyzed: 1\n\nResearch appears COMPLETE.',
    )
    expect(assess.mock.calls).toEqual([['T', [{ claim: 'A', sources: [], confidence: 'medium', validated: false }], []]])
  })
})

// ---- the selected notes ----------------------------------------------------------------------------

describe('the selection markers', () => {
  it('replaces the content of every id, one after another', async () => {
    const s = setup({ notes: [noteWith('a', 'A', 'old'), noteWith('b', 'B', null)] })
    expect(await s.handle(marker('__SELECTION_UPDATE_CONTENT__:', { nodeIds: ['a', 'b'], content: 'New text' }))).toBe(
      'Updated content for 2 node(s)',
    )
    expect(s.calls).toEqual([['updateNodeContent', 'a', 'New text'], ['updateNodeContent', 'b', 'New text']])
    expect(s.log).toEqual(['> Updated content for node a', '> Updated content for node b'])
  })

  it('appends to the notes that exist and counts every id given', async () => {
    const s = setup({ notes: [noteWith('a', 'A', 'First'), noteWith('b', 'B', null)] })
    expect(await s.handle(marker('__SELECTION_APPEND__:', { nodeIds: ['a', 'gone', 'b'], text: 'More' }))).toBe(
      'Appended text to 3 node(s)',
    )
    expect(s.calls).toEqual([['updateNodeContent', 'a', 'First\n\nMore'], ['updateNodeContent', 'b', '\n\nMore']])
    expect(s.log).toEqual(['> Appended to node a', '> Appended to node b'])
  })

  it('renames the one note', async () => {
    const s = setup({ notes: [noteWith('a', 'A', null)] })
    expect(await s.handle(marker('__SELECTION_RENAME__:', { nodeId: 'a', title: 'Cell membrane' }))).toBe(
      'Renamed node to "Cell membrane"',
    )
    expect(s.calls).toEqual([['updateNodeTitle', 'a', 'Cell membrane']])
    expect(s.log).toEqual(['> Renamed node to "Cell membrane"'])
  })

  it('colours every id with the colour as given', async () => {
    const s = setup()
    expect(await s.handle(marker('__SELECTION_COLOR__:', { nodeIds: ['a', 'b'], color: '#e53935' }))).toBe(
      'Colored 2 node(s) #e53935',
    )
    expect(s.calls).toEqual([['updateNodeColor', 'a', '#e53935'], ['updateNodeColor', 'b', '#e53935']])
    expect(s.log).toEqual(['Colored 2 node(s) #e53935'])
  })

  it('deletes through the node service in one undoable call', async () => {
    const s = setup({ notes: [noteWith('a', 'A', null), noteWith('b', 'B', null)], withService: true })
    expect(await s.handle(marker('__SELECTION_DELETE__:', { nodeIds: ['a', 'b'] }))).toBe('Deleted 2 node(s)')
    expect(s.calls).toEqual([['deleteNodes', 'a,b']])
    expect(s.undo).toEqual([['a', 0], ['b', 0]])
    expect(s.log).toEqual(['Deleted 2 node(s)'])
  })

  it('deletes note by note without a node service', async () => {
    const s = setup({ notes: [noteWith('a', 'A', null), noteWith('b', 'B', null)] })
    expect(await s.handle(marker('__SELECTION_DELETE__:', { nodeIds: ['a', 'b'] }))).toBe('Deleted 2 node(s)')
    expect(s.calls).toEqual([['deleteNode', 'a'], ['deleteNode', 'b']])
  })

  it.each<[string, string, unknown, string]>([
    ['summarise', '__SELECTION_SUMMARIZE__:', { nodeIds: ['b', 'hidden', 'a'] },
      'SUMMARIZE (Summarize the key points):\n## Beta\n(empty)\n\n## Alpha\nFirst line\nSecond line'],
    ['summarise as asked', '__SELECTION_SUMMARIZE__:', { nodeIds: ['a'], instruction: 'one line' },
      'SUMMARIZE (one line):\n## Alpha\nFirst line\nSecond line'],
    ['expand', '__SELECTION_EXPAND__:', { nodeIds: ['a', 'b'] },
      'EXPAND (Expand with more detail) - Use update_selected_content to apply changes:\n## Alpha\nFirst line\nSecond line\n\n## Beta\n(empty)'],
    ['summarise nothing on show', '__SELECTION_SUMMARIZE__:', { nodeIds: ['hidden'] }, 'No content to summarize'],
    ['expand nothing on show', '__SELECTION_EXPAND__:', {}, 'No content to expand'],
  ])('%s', async (_case, prefix, payload, expected) => {
    const s = setup({
      notes: [noteWith('a', 'Alpha', 'First line\nSecond line'), noteWith('b', 'Beta', '')],
      hidden: [noteWith('hidden', 'Hidden', 'not on the canvas')],
    })
    expect(await s.handle(marker(prefix, payload))).toBe(expected)
    expect(s.calls).toEqual([])
  })

  it.each<[string, string, unknown, { op: string; id: string }, boolean, string, unknown[][]]>([
    ['update content', '__SELECTION_UPDATE_CONTENT__:', { nodeIds: ['a', 'b'], content: 'x' }, { op: 'updateNodeContent', id: 'b' }, false,
      'Failed to update content: Error: disk full', [['updateNodeContent', 'a', 'x'], ['updateNodeContent', 'b', 'x']]],
    ['append', '__SELECTION_APPEND__:', { nodeIds: ['a', 'b'], text: 'x' }, { op: 'updateNodeContent', id: 'a' }, false,
      'Failed to append: Error: disk full', [['updateNodeContent', 'a', 'old\n\nx']]],
    ['rename', '__SELECTION_RENAME__:', { nodeId: 'a', title: 'T' }, { op: 'updateNodeTitle', id: 'a' }, false,
      'Failed to rename: Error: disk full', [['updateNodeTitle', 'a', 'T']]],
    ['colour', '__SELECTION_COLOR__:', { nodeIds: ['a', 'b'], color: 'red' }, { op: 'updateNodeColor', id: 'b' }, false,
      'Failed to color: Error: disk full', [['updateNodeColor', 'a', 'red'], ['updateNodeColor', 'b', 'red']]],
    ['delete', '__SELECTION_DELETE__:', { nodeIds: ['a', 'b'] }, { op: 'deleteNode', id: 'a' }, false,
      'Failed to delete: Error: disk full', [['deleteNode', 'a']]],
    ['delete through the service', '__SELECTION_DELETE__:', { nodeIds: ['a', 'b'] }, { op: 'deleteNodes', id: 'a,b' }, true,
      'Failed to delete: Error: disk full', [['deleteNodes', 'a,b']]],
  ])('a store that fails to %s: the failure text, and what was done stays', async (_case, prefix, payload, failOn, withService, text, calls) => {
    const notes = [noteWith('a', 'A', 'old'), noteWith('b', 'B', 'old')]
    const s = setup({ notes, failOn, withService })
    expect(await s.handle(marker(prefix, payload))).toBe(text)
    expect(s.calls).toEqual(calls)
    expect(consoleErrors).toHaveLength(1)
    expect(consoleErrors[0]![1]).toBe(FAILURE)
  })
})

// ---- the knowledge-base builder's markers ------------------------------------------------------------

const numbered = (prefix: string, count: number) => Array.from({ length: count }, (_, i) => `${prefix}${i + 1}`)
const records = (claims: string[]) => claims.map((claim) => ({ claim, sources: [], confidence: 'medium', validated: false }))
const lines = (prefix: string, items: string[]) => items.map((i) => `${prefix}${i}`).join('\n')

describe('the knowledge-base markers', () => {
  const PHASE_ACTION =
    'ACTION REQUIRED: Use create_nodes_batch to add nodes for the findings above, then create_edges_batch to connect them. Call check_progress when done.'
  const BUILD_ACTION = 'ACTION: Use create_nodes_batch for findings, create_edges_batch to connect, then call done().'
  const ASPECT_ACTION = 'ACTION: Use create_nodes_batch for these findings, then create_edges_batch to connect to existing graph.'

  it('tells the model what an incomplete phase found, the first 10 findings and 15 concepts', async () => {
    const s = setup()
    const payload = {
      phase: 'timeline',
      evaluation: { message: 'Phase "timeline" coverage is 45%. Missing: a, b' },
      instruction: 'Research more about: a, b',
      findings: records(numbered('F', 12)),
      concepts: numbered('C', 20),
    }
    expect(await s.handle(marker('__KB_PHASE_INCOMPLETE__:', payload))).toBe(
      [
        'PHASE INCOMPLETE: timeline',
        'SUPERVISOR INSTRUCTION: Research more about: a, b',
        `RESEARCH FINDINGS (create nodes for these):\n${lines('- ', numbered('F', 10))}`,
        `KEY CONCEPTS: ${numbered('C', 15).join(', ')}`,
        PHASE_ACTION,
      ].join('\n\n'),
    )
    expect(s.log).toEqual(['[Supervisor] Phase "timeline" incomplete: Phase "timeline" coverage is 45%. Missing: a, b'])
  })

  it('fills an empty phase-incomplete payload with the defaults', async () => {
    const s = setup()
    expect(await s.handle(marker('__KB_PHASE_INCOMPLETE__:', {}))).toBe(
      ['PHASE INCOMPLETE: unknown', 'SUPERVISOR INSTRUCTION: Continue research', 'RESEARCH FINDINGS (create nodes for these):', 'KEY CONCEPTS: ', PHASE_ACTION].join('\n\n'),
    )
    expect(s.log).toEqual(['[Supervisor] Phase "unknown" incomplete: '])
  })

  it.each<[string, Record<string, unknown>, string]>([
    ['findings left on a small graph: the first 20, and 5 follow-ups',
      { topic: 'Middle Ages (Europe only)', totalNodes: 12, totalEdges: 5, findings: records(numbered('F', 25)), suggestedFollowUps: numbered('S', 7) },
      [
        'KNOWLEDGE BASE RESEARCH COMPLETE for "Middle Ages (Europe only)"',
        'Current state: 12 nodes, 5 edges',
        `REMAINING FINDINGS (create nodes):\n${lines('- ', numbered('F', 20))}`,
        `SUGGESTED FOLLOW-UPS:\n${lines('- ', numbered('S', 5))}`,
        BUILD_ACTION,
      ].join('\n\n')],
    ['no follow-ups leave their block empty',
      { topic: 'Cells', totalNodes: 29, totalEdges: 3, findings: records(['F1']) },
      ['KNOWLEDGE BASE RESEARCH COMPLETE for "Cells"', 'Current state: 29 nodes, 3 edges', 'REMAINING FINDINGS (create nodes):\n- F1', '', BUILD_ACTION].join('\n\n')],
    ['30 nodes: the short text', { topic: 'Cells', totalNodes: 30, totalEdges: 40, findings: records(['F1']) },
      'KNOWLEDGE BASE COMPLETE: "Cells" - 30 nodes, 40 edges. Call done() to finish.'],
    ['no findings: the short text', { topic: 'Cells', totalNodes: 4, totalEdges: 1, findings: [] },
      'KNOWLEDGE BASE COMPLETE: "Cells" - 4 nodes, 1 edges. Call done() to finish.'],
    ['nothing given', {}, 'KNOWLEDGE BASE COMPLETE: "topic" - 0 nodes, 0 edges. Call done() to finish.'],
  ])('build complete, %s', async (_case, payload, expected) => {
    const s = setup()
    expect(await s.handle(marker('__KB_BUILD_COMPLETE__:', payload))).toBe(expected)
    expect(s.log).toEqual([`[Supervisor] Knowledge base complete: ${payload.totalNodes ?? 0} nodes, ${payload.totalEdges ?? 0} edges`])
  })

  it.each<[string, Record<string, unknown>, string, string]>([
    ['the first 15 findings and 10 concepts', { aspect: 'military campaigns', findings: records(numbered('F', 18)), concepts: numbered('C', 12), coverageScore: 42 },
      [
        'ASPECT RESEARCH: military campaigns (42% coverage)',
        `FINDINGS (create nodes):\n${lines('- ', numbered('F', 15))}`,
        `CONCEPTS: ${numbered('C', 10).join(', ')}`,
        ASPECT_ACTION,
      ].join('\n\n'),
      '[Expand] "military campaigns": 18 findings, 42% coverage'],
    ['nothing given', {}, ['ASPECT RESEARCH: aspect (0% coverage)', 'FINDINGS (create nodes):', 'CONCEPTS: ', ASPECT_ACTION].join('\n\n'),
      '[Expand] "aspect": 0 findings, 0% coverage'],
  ])('expand aspect, %s', async (_case, payload, expected, logLine) => {
    const s = setup()
    expect(await s.handle(marker('__EXPAND_ASPECT__:', payload))).toBe(expected)
    expect(s.log).toEqual([logLine])
  })
})

describe('a payload that is not JSON', () => {
  const broken = '{"query": '
  it.each([
    ['__RESEARCH__:', '[MarkerHandlers] Research error:', `Research failed: ${parseError(broken)}`],
    ['__DEEP_RESEARCH__:', '[MarkerHandlers] Deep research error:', `Deep research failed: ${parseError(broken)}`],
    ['__WIKIPEDIA_SEARCH__:', '[MarkerHandlers] Wikipedia search error:', `Wikipedia search failed: ${parseError(broken)}`],
    ['__FETCH_WIKIPEDIA__:', '[MarkerHandlers] Wikipedia fetch error:', `Wikipedia fetch failed: ${parseError(broken)}`],
    ['__VALIDATE_CLAIM__:', '[MarkerHandlers] Validation error:', `Validation failed: ${parseError(broken)}`],
    ['__CHECK_COMPLETENESS__:', '[MarkerHandlers] Completeness check error:', `Completeness check failed: ${parseError(broken)}`],
    ['__SELECTION_UPDATE_CONTENT__:', '[MarkerHandlers] Selection update content error:', `Failed to update content: ${parseError(broken)}`],
    ['__SELECTION_APPEND__:', '[MarkerHandlers] Selection append error:', `Failed to append: ${parseError(broken)}`],
    ['__SELECTION_RENAME__:', '[MarkerHandlers] Selection rename error:', `Failed to rename: ${parseError(broken)}`],
    ['__SELECTION_COLOR__:', '[MarkerHandlers] Selection color error:', `Failed to color: ${parseError(broken)}`],
    ['__SELECTION_DELETE__:', '[MarkerHandlers] Selection delete error:', `Failed to delete: ${parseError(broken)}`],
    ['__SELECTION_SUMMARIZE__:', '[MarkerHandlers] Selection summarize error:', `Failed to prepare summary: ${parseError(broken)}`],
    ['__SELECTION_EXPAND__:', '[MarkerHandlers] Selection expand error:', `Failed to prepare expansion: ${parseError(broken)}`],
    ['__KB_PHASE_INCOMPLETE__:', '[MarkerHandlers] KB phase incomplete error:', 'Phase incomplete - continue research'],
    ['__KB_BUILD_COMPLETE__:', '[MarkerHandlers] KB build complete error:', 'Knowledge base research complete'],
    ['__EXPAND_ASPECT__:', '[MarkerHandlers] Expand aspect error:', 'Aspect research complete'],
  ])('after %s: %j on the console, the failure text to the model', async (prefix, consoleLine, text) => {
    const research = { runResearch: vi.fn(), deepResearch: vi.fn(), searchWikipedia: vi.fn(), validateClaim: vi.fn() }
    const s = setup({ research: research as unknown as Partial<MarkerResearch> })
    expect(await s.handle(`${prefix}${broken}`)).toBe(text)
    expect(consoleErrors.map((args) => [args[0], (args[1] as Error).name])).toEqual([[consoleLine, 'SyntaxError']])
    expect(s.calls).toEqual([])
    for (const fn of Object.values(research)) expect(fn).not.toHaveBeenCalled()
    expect(s.log).toEqual([])
  })

  it('a payload that is JSON but not an object fails the same way', async () => {
    const s = setup()
    expect(await s.handle('__SELECTION_DELETE__:["a"]')).toBe('Failed to delete: TypeError: the marker payload is not an object')
    expect(s.calls).toEqual([])
  })
})
