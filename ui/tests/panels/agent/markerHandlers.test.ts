// The plan markers as the canvas's marker handlers carry them out on a real plan state.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import { NO_PLAN_TO_APPROVE, useMarkerHandlers } from '../../../src/panels/usePlanMarkers'
import { usePlanState, type Plan } from '../../../src/panels/usePlanState'

let consoleErrors: unknown[][]

beforeEach(() => {
  consoleErrors = []
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void consoleErrors.push(args))
})

afterEach(() => {
  vi.restoreAllMocks()
})

function setup() {
  const planState = usePlanState()
  const log: string[] = []
  const markers = useMarkerHandlers({
    planState,
    nodes: ref<readonly Node[]>([]),
    log: (line) => void log.push(line),
    store: {
      updateNodeContent: async () => undefined,
      updateNodeTitle: async () => undefined,
      updateNodeColor: async () => undefined,
      deleteNode: async () => undefined,
      getNode: () => undefined,
    },
    nodeService: null,
  })
  return { planState, log, handle: markers.handleMarker }
}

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

it.each(['Created node "A"', '__RESEARCH__:{"query":"q"}', '__UNHANDLED__:plan', ''])('%j is not a plan marker', async (result) => {
  expect(await setup().handle(result)).toBeNull()
})
