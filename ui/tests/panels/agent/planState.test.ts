import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { makePlanId, usePlanState, type Plan, type PlanStatus, type PlanStepOutline } from '../../../src/panels/usePlanState'
import { usePlanHandlers, type PlanDecision } from '../../../src/panels/usePlanHandlers'
import { useAgentTasksStore } from '../../../src/panels/agentTasks'

const three: PlanStepOutline[] = [
  { description: 'Create the overview', action: 'create', targets: ['Overview'], details: 'one note' },
  { description: 'Link it to the sources', action: 'connect' },
  { description: 'Rewrite the summary', action: 'edit', targets: ['Summary'] },
]

/** A plan state brought to `status`, with three steps unless `steps` says otherwise. */
function stateAt(status: PlanStatus | 'none', steps: PlanStepOutline[] = three) {
  const state = usePlanState()
  if (status === 'none') return state
  state.createPlan('Tidy up', status === 'draft' ? [] : steps)
  if (status === 'approved' || status === 'executing') state.approvePlan()
  if (status === 'executing') state.startExecution()
  if (status === 'cancelled') state.rejectPlan()
  state.showApprovalModal.value = false
  return state
}

type Op = 'requestApproval' | 'approvePlan' | 'rejectPlan' | 'startExecution' | 'modifyStep' | 'addStep' | 'removeStep'

function apply(state: ReturnType<typeof usePlanState>, op: Op): unknown {
  const firstId = state.currentPlan.value?.steps[0]?.id ?? 'none'
  switch (op) {
    case 'requestApproval':
      return state.requestApproval()
    case 'approvePlan':
      return state.approvePlan()
    case 'rejectPlan':
      return state.rejectPlan('no')
    case 'startExecution':
      return state.startExecution()
    case 'modifyStep':
      return state.modifyStep(firstId, { description: 'Changed' })
    case 'addStep':
      return state.addStep('Added') !== null
    case 'removeStep':
      return state.removeStep(firstId)
  }
}

describe('makePlanId', () => {
  it('is the time in milliseconds, a hyphen and up to seven base-36 characters', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000123)
    for (let i = 0; i < 50; i++) expect(makePlanId()).toMatch(/^1700000000123-[0-9a-z]{1,7}$/)
    vi.restoreAllMocks()
  })
})

describe('createPlan', () => {
  it('copies the outlines into pending steps with ids; with steps it awaits approval and shows the dialog', () => {
    vi.spyOn(Date, 'now').mockReturnValue(42)
    const state = usePlanState()
    const plan = state.createPlan('Tidy up', three)
    vi.restoreAllMocks()
    expect(plan).toEqual({
      id: expect.stringMatching(/^42-/),
      title: 'Tidy up',
      status: 'pending_approval',
      createdAt: 42,
      steps: [
        { id: expect.stringMatching(/^42-/), description: 'Create the overview', details: 'one note', action: 'create', targets: ['Overview'], status: 'pending' },
        { id: expect.stringMatching(/^42-/), description: 'Link it to the sources', action: 'connect', status: 'pending' },
        { id: expect.stringMatching(/^42-/), description: 'Rewrite the summary', action: 'edit', targets: ['Summary'], status: 'pending' },
      ],
    })
    expect(state.currentPlan.value).toStrictEqual(plan)
    expect(state.showApprovalModal.value).toBe(true)
  })

  it('without steps makes a draft and leaves the dialog closed', () => {
    const state = usePlanState()
    expect(state.createPlan('Empty', []).status).toBe('draft')
    expect(state.showApprovalModal.value).toBe(false)
    // Nothing to approve: a later request changes nothing.
    expect(state.requestApproval()).toBe(false)
    expect(state.currentPlan.value?.status).toBe('draft')
    expect(state.showApprovalModal.value).toBe(false)
  })

  it('replaces a plan that still awaits approval', () => {
    const state = usePlanState()
    const first = state.createPlan('First', three)
    const second = state.createPlan('Second', [{ description: 'Only step' }])
    expect(second.id).not.toBe(first.id)
    expect(state.currentPlan.value?.title).toBe('Second')
    expect(state.currentPlan.value?.steps.map((s) => s.description)).toEqual(['Only step'])
  })

  it('keeps an action outside the known kinds as the model sent it', () => {
    const state = usePlanState()
    expect(state.createPlan('P', [{ description: 'Tidy', action: 'layout' }]).steps[0]?.action).toBe('layout')
  })

  it('does not share the outline target lists', () => {
    const targets = ['A']
    const state = usePlanState()
    state.createPlan('P', [{ description: 'New', action: 'create', targets }])
    targets.push('B')
    expect(state.currentPlan.value?.steps[0]?.targets).toEqual(['A'])
  })
})

describe('plan-state transitions', () => {
  // [from, operation, result, status afterwards]; 'none' is no plan at all.
  it.each<[PlanStatus | 'none', Op, unknown, PlanStatus | null]>([
    ['none', 'requestApproval', false, null],
    ['none', 'approvePlan', false, null],
    ['none', 'rejectPlan', false, null],
    ['none', 'startExecution', false, null],
    ['none', 'modifyStep', false, null],
    ['none', 'addStep', false, null],
    ['none', 'removeStep', false, null],
    ['draft', 'approvePlan', false, 'draft'],
    ['draft', 'rejectPlan', true, 'cancelled'],
    ['draft', 'addStep', true, 'draft'],
    ['pending_approval', 'requestApproval', true, 'pending_approval'],
    ['pending_approval', 'approvePlan', true, 'approved'],
    ['pending_approval', 'rejectPlan', true, 'cancelled'],
    ['pending_approval', 'startExecution', false, 'pending_approval'],
    ['pending_approval', 'modifyStep', true, 'pending_approval'],
    ['pending_approval', 'addStep', true, 'pending_approval'],
    ['pending_approval', 'removeStep', true, 'pending_approval'],
    ['approved', 'approvePlan', false, 'approved'],
    ['approved', 'requestApproval', true, 'pending_approval'],
    ['approved', 'startExecution', true, 'executing'],
    ['approved', 'modifyStep', false, 'approved'],
    ['approved', 'addStep', false, 'approved'],
    ['approved', 'removeStep', false, 'approved'],
    ['executing', 'approvePlan', false, 'executing'],
    ['executing', 'startExecution', false, 'executing'],
    ['executing', 'rejectPlan', true, 'cancelled'],
    ['executing', 'modifyStep', false, 'executing'],
    ['executing', 'requestApproval', true, 'pending_approval'],
    ['cancelled', 'approvePlan', false, 'cancelled'],
    ['cancelled', 'rejectPlan', true, 'cancelled'],
    ['cancelled', 'removeStep', false, 'cancelled'],
    ['cancelled', 'requestApproval', true, 'pending_approval'],
  ])('%s, %s: %j, then %s', (from, op, result, to) => {
    const state = stateAt(from)
    const before = JSON.stringify(state.currentPlan.value?.steps ?? null)
    expect(apply(state, op)).toBe(result)
    expect(state.currentPlan.value?.status ?? null).toBe(to)
    // A refusal leaves the steps exactly as they were.
    if (result === false) expect(JSON.stringify(state.currentPlan.value?.steps ?? null)).toBe(before)
  })

  it('approval approves the pending steps only, stamps the time and hides the dialog', () => {
    const state = stateAt('pending_approval')
    state.showApprovalModal.value = true
    const plan = state.currentPlan.value!
    plan.steps[1]!.status = 'rejected'
    vi.spyOn(Date, 'now').mockReturnValue(99)
    expect(state.approvePlan()).toBe(true)
    vi.restoreAllMocks()
    expect(plan.steps.map((s) => s.status)).toEqual(['approved', 'rejected', 'approved'])
    expect(plan.approvedAt).toBe(99)
    expect(state.showApprovalModal.value).toBe(false)
  })

  it('execution puts the first approved step in progress', () => {
    const state = stateAt('pending_approval')
    state.currentPlan.value!.steps[0]!.status = 'rejected'
    state.approvePlan()
    expect(state.startExecution()).toBe(true)
    expect(state.currentPlan.value!.steps.map((s) => s.status)).toEqual(['rejected', 'in_progress', 'approved'])
  })

  it('rejecting an executing plan rejects every step and hides the dialog', () => {
    const state = stateAt('executing')
    state.showApprovalModal.value = true
    expect(state.rejectPlan('too much')).toBe(true)
    expect(state.currentPlan.value!.steps.map((s) => s.status)).toEqual(['rejected', 'rejected', 'rejected'])
    expect(state.showApprovalModal.value).toBe(false)
  })

  it('asking again after the dialog was closed shows it again', () => {
    const state = stateAt('pending_approval')
    expect(state.showApprovalModal.value).toBe(false)
    expect(state.requestApproval()).toBe(true)
    expect(state.showApprovalModal.value).toBe(true)
  })
})

describe('step edits', () => {
  const descriptions = (state: ReturnType<typeof usePlanState>) => state.currentPlan.value!.steps.map((s) => s.description)

  it.each([
    ['after the first step', 0, ['Create the overview', 'Added', 'Link it to the sources', 'Rewrite the summary']],
    ['after the last step', 2, ['Create the overview', 'Link it to the sources', 'Rewrite the summary', 'Added']],
    ['after an unknown id', 'nope', ['Create the overview', 'Link it to the sources', 'Rewrite the summary', 'Added']],
    ['without an id', undefined, ['Create the overview', 'Link it to the sources', 'Rewrite the summary', 'Added']],
  ] as const)('adding %s', (_name, after, expected) => {
    const state = stateAt('pending_approval')
    const afterId = typeof after === 'number' ? state.currentPlan.value!.steps[after]!.id : after
    const step = state.addStep('Added', undefined, afterId)
    expect(step).toEqual({ id: expect.any(String), description: 'Added', status: 'pending' })
    expect(descriptions(state)).toEqual(expected)
  })

  it('a step added with details keeps them', () => {
    const state = stateAt('draft')
    expect(state.addStep('Added', 'the titles')).toMatchObject({ description: 'Added', details: 'the titles' })
  })

  it('modify merges the changes and refuses an unknown id', () => {
    const state = stateAt('pending_approval')
    const id = state.currentPlan.value!.steps[2]!.id
    expect(state.modifyStep(id, { description: 'Rewrite both', targets: ['Summary', 'Intro'] })).toBe(true)
    expect(state.currentPlan.value!.steps[2]).toEqual({
      id,
      description: 'Rewrite both',
      action: 'edit',
      targets: ['Summary', 'Intro'],
      status: 'pending',
    })
    expect(state.modifyStep('nope', { description: 'x' })).toBe(false)
  })

  it('remove takes out the one step and refuses an unknown id', () => {
    const state = stateAt('pending_approval')
    expect(state.removeStep(state.currentPlan.value!.steps[1]!.id)).toBe(true)
    expect(descriptions(state)).toEqual(['Create the overview', 'Rewrite the summary'])
    expect(state.removeStep('nope')).toBe(false)
    expect(descriptions(state)).toHaveLength(2)
  })
})

describe('the plan handlers', () => {
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(() => vi.restoreAllMocks())

  // The runner's resume as the handlers see it: every call recorded with the plan as it was then.
  function setUp() {
    const planState = usePlanState()
    const agentLog = ref<string[]>([])
    const tasks = useAgentTasksStore()
    const resumes: { decision: PlanDecision | undefined; plan: Plan | undefined }[] = []
    let finishResume: () => void = () => {}
    const agentRunner = {
      resume(decision?: PlanDecision, plan?: Plan) {
        resumes.push({ decision, plan: plan && (JSON.parse(JSON.stringify(plan)) as Plan) })
        return new Promise<{ status: string }>((resolve) => {
          finishResume = () => resolve({ status: 'done' })
        })
      },
    }
    const handlers = usePlanHandlers({ planState, agentRunner, agentLog, agentTasksStore: tasks })
    return { planState, agentLog, tasks, resumes, handlers, finishResume: () => finishResume() }
  }

  it('approval fills the task list, starts execution and waits for the resumed run', async () => {
    const s = setUp()
    vi.spyOn(Date, 'now').mockReturnValue(5000)
    s.planState.createPlan('Tidy up', three)
    let settled = false
    const approving = s.handlers.handlePlanApprove().then(() => (settled = true))
    await Promise.resolve()
    expect(s.agentLog.value).toEqual(['> Plan approved'])
    expect(s.tasks.tasks).toEqual([
      { id: 'task-5000-0', description: 'Create the overview', details: 'one note', status: 'pending' },
      { id: 'task-5000-1', description: 'Link it to the sources', status: 'pending' },
      { id: 'task-5000-2', description: 'Rewrite the summary', status: 'pending' },
    ])
    expect(s.resumes).toHaveLength(1)
    expect(s.resumes[0]!.decision).toEqual({ approved: true })
    expect(s.resumes[0]!.plan).toMatchObject({ title: 'Tidy up', status: 'executing', approvedAt: 5000 })
    expect(s.resumes[0]!.plan!.steps.map((step) => step.status)).toEqual(['in_progress', 'approved', 'approved'])
    expect(s.planState.showApprovalModal.value).toBe(false)
    expect(settled).toBe(false)
    s.finishResume()
    await approving
    expect(settled).toBe(true)
  })

  it('a second approval is refused and resumes nothing', async () => {
    const s = setUp()
    s.planState.createPlan('Tidy up', three)
    void s.handlers.handlePlanApprove()
    s.finishResume()
    await s.handlers.handlePlanApprove()
    expect(s.resumes).toHaveLength(1)
    expect(s.agentLog.value).toEqual(['> Plan approved'])
  })

  it('writes its console lines at debug level', async () => {
    const s = setUp()
    const { setLogLevel, getLogLevel } = await import('../../../src/bridge/logger')
    const level = getLogLevel()
    setLogLevel('debug')
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
    await s.handlers.handlePlanApprove()
    s.handlers.handlePlanReject()
    setLogLevel(level)
    expect(debug.mock.calls).toEqual([
      ['[usePlanHandlers] handlePlanApprove called'],
      ['[usePlanHandlers] approvePlan result:', false],
      ['[usePlanHandlers] handlePlanReject called'],
    ])
  })

  it.each([
    ['from the dialog, without a reason', undefined, '> Plan rejected', { approved: false }],
    ['with a reason', 'Too many notes', '> Plan rejected: Too many notes', { approved: false, message: 'Too many notes' }],
  ])('rejection %s cancels the plan and resumes without waiting', (_name, reason, line, decision) => {
    const s = setUp()
    s.planState.createPlan('Tidy up', three)
    expect(s.handlers.handlePlanReject(reason)).toBeUndefined()
    expect(s.planState.currentPlan.value?.status).toBe('cancelled')
    expect(s.planState.showApprovalModal.value).toBe(false)
    expect(s.agentLog.value).toEqual([line])
    expect(s.resumes.map((r) => r.decision)).toEqual([decision])
    expect(s.tasks.totalTasks).toBe(0)
  })

  it('logs each edit, also when the plan no longer takes edits', () => {
    const s = setUp()
    s.planState.createPlan('Tidy up', three)
    const [first, second] = s.planState.currentPlan.value!.steps
    const long = 'Rewrite the summary so that it names every source in one line'
    s.handlers.handlePlanModify(first!.id, long)
    s.handlers.handlePlanAddStep('Colour the new notes')
    s.handlers.handlePlanRemoveStep(second!.id)
    expect(s.planState.currentPlan.value!.steps.map((step) => step.description)).toEqual([long, 'Rewrite the summary', 'Colour the new notes'])

    s.planState.approvePlan()
    s.handlers.handlePlanModify(first!.id, 'Too late')
    s.handlers.handlePlanAddStep('Too late')
    s.handlers.handlePlanRemoveStep(first!.id)
    expect(s.planState.currentPlan.value!.steps.map((step) => step.description)).toEqual([long, 'Rewrite the summary', 'Colour the new notes'])
    expect(s.agentLog.value).toEqual([
      '> Step modified: Rewrite the summary so that it names eve...',
      '> Step added: Colour the new notes...',
      '> Step removed',
      '> Step modified: Too late...',
      '> Step added: Too late...',
      '> Step removed',
    ])
  })

  it('a step added from the dialog goes to the end, after a given step when one is named', () => {
    const s = setUp()
    s.planState.createPlan('Tidy up', three)
    const firstId = s.planState.currentPlan.value!.steps[0]!.id
    s.handlers.handlePlanAddStep('At the end')
    s.handlers.handlePlanAddStep('Second', firstId)
    expect(s.planState.currentPlan.value!.steps.map((step) => step.description)).toEqual([
      'Create the overview',
      'Second',
      'Link it to the sources',
      'Rewrite the summary',
      'At the end',
    ])
    expect(s.planState.currentPlan.value!.steps[4]).toEqual({ id: expect.any(String), description: 'At the end', status: 'pending' })
  })

  it('closing hides the dialog only: the plan keeps waiting', () => {
    const s = setUp()
    s.planState.createPlan('Tidy up', three)
    s.handlers.closePlanModal()
    expect(s.planState.showApprovalModal.value).toBe(false)
    expect(s.planState.currentPlan.value?.status).toBe('pending_approval')
    expect(s.resumes).toEqual([])
    expect(s.agentLog.value).toEqual([])
  })

  it.each<[string, 'approve' | 'reject', boolean, string, boolean]>([
    ['an approved run that ends', 'approve', true, 'done', true],
    ['an approved run that pauses again', 'approve', true, 'paused', false],
    ['a revising run that ends', 'reject', true, 'error', true],
    ['a revising run that pauses with a new plan', 'reject', true, 'paused', false],
    ['nothing paused to resume', 'approve', false, 'error', false],
  ])('the run selection after %s is cleared: %s', async (_name, decision, paused, status, cleared) => {
    const planState = usePlanState()
    const runSelection = ref<readonly string[] | null>(['a', 'b'])
    const agentRunner = { isPaused: ref(paused), resume: async () => ({ status }) }
    const handlers = usePlanHandlers({ planState, agentRunner, agentLog: ref([]), agentTasksStore: useAgentTasksStore(), runSelection })
    planState.createPlan('Tidy up', three)
    if (decision === 'approve') await handlers.handlePlanApprove()
    else handlers.handlePlanReject('not yet')
    // The rejection does not wait for the revising run: let it end first.
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(runSelection.value).toEqual(cleared ? null : ['a', 'b'])
  })
})
