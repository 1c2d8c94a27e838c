// The user's decisions in the approval dialog, carried to the plan state, to the task list and
// back to the paused run. The edit handlers log what the user did even when the plan state
// refused it: the log tells what was asked, the plan what holds.

import type { Ref } from 'vue'
import { createLogger } from '../bridge/logger'
import type { AgentTaskEntry } from './agentTasks'
import type { Plan, PlanState } from './usePlanState'

const log = createLogger('usePlanHandlers')

/** How much of a step's description its log line shows. */
const LOG_PREVIEW_LENGTH = 40

export interface PlanDecision {
  approved: boolean
  message?: string
}

export interface PlanHandlersOptions {
  planState: PlanState
  /** Continues the paused run; answers an error result (which is ignored here) when none is paused. */
  agentRunner: { resume(decision?: PlanDecision, plan?: Plan): Promise<unknown>; isPaused?: Readonly<Ref<boolean>> }
  agentLog: Ref<string[]>
  agentTasksStore: { setTasks(entries: readonly AgentTaskEntry[]): void }
  /** The notes the paused prompt was sent with; the resumed run that ends without pausing again ends it. */
  runSelection?: Ref<readonly string[] | null>
}

const pausedAgain = (result: unknown): boolean =>
  typeof result === 'object' && result !== null && (result as { status?: unknown }).status === 'paused'

export function usePlanHandlers(options: PlanHandlersOptions) {
  const { planState, agentRunner, agentLog, agentTasksStore } = options

  const appendLog = (line: string): void => {
    agentLog.value = [...agentLog.value, line]
  }

  // Only a run that was in fact resumed ends the selection, and only while no newer prompt has
  // taken its own: a prompt sent during the resumed run stops it, and its selection must stay.
  async function resumeRun(decision: PlanDecision, plan?: Plan): Promise<unknown> {
    const selection = options.runSelection
    const kept = selection?.value ?? null
    const resuming = agentRunner.isPaused?.value !== false
    let result: unknown
    try {
      result = await agentRunner.resume(decision, plan)
      return result
    } finally {
      if (selection && resuming && kept !== null && selection.value === kept && !pausedAgain(result)) selection.value = null
    }
  }

  async function handlePlanApprove(): Promise<void> {
    log.debug('handlePlanApprove called')
    const approved = planState.approvePlan()
    log.debug('approvePlan result:', approved)
    if (!approved) return
    appendLog('> Plan approved')
    const plan = planState.currentPlan.value
    if (!plan) return
    agentTasksStore.setTasks(
      plan.steps.map((step) => (step.details === undefined ? { description: step.description } : { description: step.description, details: step.details })),
    )
    planState.startExecution()
    await resumeRun({ approved: true }, plan)
  }

  /** Does not wait for the revising run: the dialog closes at once. */
  function handlePlanReject(reason?: string): void {
    log.debug('handlePlanReject called')
    planState.rejectPlan(reason)
    appendLog(reason ? `> Plan rejected: ${reason}` : '> Plan rejected')
    void resumeRun(reason ? { approved: false, message: reason } : { approved: false }).catch((error: unknown) => {
      log.error('The revising run failed:', error)
    })
  }

  function handlePlanModify(stepId: string, description: string): void {
    planState.modifyStep(stepId, { description })
    appendLog(`> Step modified: ${description.slice(0, LOG_PREVIEW_LENGTH)}...`)
  }

  function handlePlanAddStep(description: string, afterStepId?: string): void {
    planState.addStep(description, undefined, afterStepId)
    appendLog(`> Step added: ${description.slice(0, LOG_PREVIEW_LENGTH)}...`)
  }

  function handlePlanRemoveStep(stepId: string): void {
    planState.removeStep(stepId)
    appendLog('> Step removed')
  }

  /** The plan keeps waiting and the run stays paused. */
  function closePlanModal(): void {
    planState.showApprovalModal.value = false
  }

  return { handlePlanApprove, handlePlanReject, handlePlanModify, handlePlanAddStep, handlePlanRemoveStep, closePlanModal }
}
