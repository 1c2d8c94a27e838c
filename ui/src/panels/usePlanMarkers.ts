// The canvas's handling of the markers that tools answer instead of doing the work themselves. A
// handled marker gives the text the model reads as the tool's result; anything else comes back as
// null and the tool executor goes on. For now the table holds the two plan markers.

import type { Ref } from 'vue'
import type { Node } from '../bridge/contracts'
import type { NodeService } from '../stores/services'
import { CREATE_PLAN_MARKER, REQUEST_APPROVAL_MARKER } from './agent/planningTools'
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
}

/** The name the canvas wiring knows the options by. */
export type PlanMarkersOptions = MarkerHandlersOptions

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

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

  /** The replacement text for a handled marker, else null. */
  async function handleMarker(result: string): Promise<string | null> {
    if (result.startsWith(CREATE_PLAN_MARKER)) {
      createPlan(result.slice(CREATE_PLAN_MARKER.length))
      return result
    }
    if (result.startsWith(REQUEST_APPROVAL_MARKER)) return requestApproval(result)
    return null
  }

  return { handleMarker }
}

/** The name the canvas wiring knows it by. */
export const usePlanMarkers = useMarkerHandlers
