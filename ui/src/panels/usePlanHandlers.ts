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
  agentRunner: { resume(decision?: PlanDecision, plan?: Plan): Promise<unknown> }
  agentLog: Ref<string[]>
  agentTasksStore: { setTasks(entries: readonly AgentTaskEntry[]): void }
}

export function usePlanHandlers(options: PlanHandlersOptions) {
  const { planState, agentRunner, agentLog, agentTasksStore } = options

  const appendLog = (line: string): void => {
    agentLog.value = [...agentLog.value, line]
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
    await agentRunner.resume({ approved: true }, plan)
  }

  /** Does not wait for the revising run: the dialog closes at once. */
  function handlePlanReject(reason?: string): void {
    log.debug('handlePlanReject called')
    planState.rejectPlan(reason)
    appendLog(reason ? `> Plan rejected: ${reason}` : '> Plan rejected')
    void agentRunner.resume(reason ? { approved: false, message: reason } : { approved: false }).catch((error: unknown) => {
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
