// NOT BUILT YET: the assistant work replaces this with the handlers of a plan's approval; until
// then there is no plan to approve, and closing only hides the dialog.

import type { Ref } from 'vue'
import type { PlanState } from './usePlanState'
import type { AgentRunner } from './useAgentRunner'

export interface PlanHandlersOptions {
  planState: PlanState
  agentRunner: AgentRunner
  agentLog: Ref<string[]>
  agentTasksStore: { totalTasks: number }
}

export function usePlanHandlers(options: PlanHandlersOptions) {
  const nothing = (): void => {}
  return {
    handlePlanApprove: nothing,
    handlePlanReject: nothing,
    handlePlanModify: (_text: string): void => {},
    handlePlanAddStep: (_text: string): void => {},
    handlePlanRemoveStep: (_stepId: string): void => {},
    closePlanModal: (): void => {
      options.planState.showApprovalModal.value = false
    },
  }
}
