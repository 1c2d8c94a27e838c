// NOT BUILT YET: the assistant work replaces this with its plan state and operations; until then
// no plan is ever made.

import { ref } from 'vue'

export interface AgentPlanStep {
  id: string
  description: string
}

export interface AgentPlan {
  id: string
  goal: string
  steps: AgentPlanStep[]
}

export function usePlanState() {
  const currentPlan = ref<AgentPlan | null>(null)
  const showApprovalModal = ref(false)
  return { currentPlan, showApprovalModal }
}

export type PlanState = ReturnType<typeof usePlanState>
