// The agent's current plan: at most one per canvas, in memory only. The marker handlers create it
// and ask for its approval; the approval dialog's handlers edit, approve or reject it. Every
// operation refuses quietly (false or null) outside the statuses that allow it.

import { ref } from 'vue'

export type PlanStatus = 'draft' | 'pending_approval' | 'approved' | 'executing' | 'cancelled'
export type PlanStepStatus = 'pending' | 'approved' | 'rejected' | 'in_progress'

export interface PlanStep {
  id: string
  description: string
  /** Specifics such as the titles concerned. */
  details?: string
  /** What the model said the step is; kept as sent, even when it is not one of the known kinds. */
  action?: string
  /** Titles of the notes the step creates or edits. */
  targets?: string[]
  status: PlanStepStatus
}

export interface Plan {
  id: string
  title: string
  steps: PlanStep[]
  status: PlanStatus
  /** Milliseconds since the epoch. */
  createdAt: number
  approvedAt?: number
}

/** A step as the model proposes it, before it has an id and a status. */
export interface PlanStepOutline {
  description: string
  details?: string
  action?: string
  targets?: string[]
}

export type PlanStepChanges = Partial<Omit<PlanStep, 'id'>>

/** The time in milliseconds, a hyphen and up to seven random base-36 characters. */
export function makePlanId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 9)}`
}

function stepFrom(outline: PlanStepOutline): PlanStep {
  const step: PlanStep = { id: makePlanId(), description: outline.description, status: 'pending' }
  if (outline.details !== undefined) step.details = outline.details
  if (outline.action !== undefined) step.action = outline.action
  // A copy: the caller's list must not edit the plan behind the dialog's back.
  if (outline.targets !== undefined) step.targets = Array.isArray(outline.targets) ? [...outline.targets] : outline.targets
  return step
}

export function usePlanState() {
  const currentPlan = ref<Plan | null>(null)
  const showApprovalModal = ref(false)

  /** The plan while it may still be edited: a draft or one awaiting approval. */
  function editablePlan(): Plan | null {
    const plan = currentPlan.value
    return plan && (plan.status === 'draft' || plan.status === 'pending_approval') ? plan : null
  }

  /** Replaces any earlier plan; one with steps awaits approval and shows the dialog at once. */
  function createPlan(title: string, outlines: readonly PlanStepOutline[]): Plan {
    const steps = outlines.map(stepFrom)
    currentPlan.value = {
      id: makePlanId(),
      title,
      steps,
      status: steps.length > 0 ? 'pending_approval' : 'draft',
      createdAt: Date.now(),
    }
    if (steps.length > 0) showApprovalModal.value = true
    return currentPlan.value
  }

  function requestApproval(): boolean {
    const plan = currentPlan.value
    if (!plan || plan.steps.length === 0) return false
    plan.status = 'pending_approval'
    showApprovalModal.value = true
    return true
  }

  function approvePlan(): boolean {
    const plan = currentPlan.value
    if (!plan || plan.status !== 'pending_approval') return false
    for (const step of plan.steps) if (step.status === 'pending') step.status = 'approved'
    plan.status = 'approved'
    plan.approvedAt = Date.now()
    showApprovalModal.value = false
    return true
  }

  /** The reason is the runner's business; the plan keeps none. */
  function rejectPlan(_reason?: string): boolean {
    const plan = currentPlan.value
    if (!plan) return false
    for (const step of plan.steps) step.status = 'rejected'
    plan.status = 'cancelled'
    showApprovalModal.value = false
    return true
  }

  function modifyStep(stepId: string, changes: PlanStepChanges): boolean {
    const step = editablePlan()?.steps.find((s) => s.id === stepId)
    if (!step) return false
    Object.assign(step, changes)
    return true
  }

  /** Inserts right after `afterStepId` when a step has that id, else at the end. */
  function addStep(description: string, details?: string, afterStepId?: string): PlanStep | null {
    const plan = editablePlan()
    if (!plan) return null
    const step: PlanStep = { id: makePlanId(), description, status: 'pending' }
    if (details !== undefined) step.details = details
    const after = afterStepId === undefined ? -1 : plan.steps.findIndex((s) => s.id === afterStepId)
    plan.steps.splice(after === -1 ? plan.steps.length : after + 1, 0, step)
    // The reactive copy, so later edits of the returned step reach the dialog.
    return plan.steps.find((s) => s.id === step.id) ?? null
  }

  function removeStep(stepId: string): boolean {
    const plan = editablePlan()
    const index = plan ? plan.steps.findIndex((s) => s.id === stepId) : -1
    if (!plan || index === -1) return false
    plan.steps.splice(index, 1)
    return true
  }

  function startExecution(): boolean {
    const plan = currentPlan.value
    if (!plan || plan.status !== 'approved') return false
    plan.status = 'executing'
    const first = plan.steps.find((s) => s.status === 'approved')
    if (first) first.status = 'in_progress'
    return true
  }

  return {
    currentPlan,
    showApprovalModal,
    createPlan,
    requestApproval,
    approvePlan,
    rejectPlan,
    modifyStep,
    addStep,
    removeStep,
    startExecution,
  }
}

export type PlanState = ReturnType<typeof usePlanState>
