// What the approval dialog tells the user about a plan: the kind of each step and a one-line
// summary of what the plan will do to the graph. Steps come from the model, so every field is
// read as if it might be missing or of the wrong type.

import type { Plan, PlanStep } from '../usePlanState'

export type PlanStepKind = 'create' | 'edit' | 'delete' | 'connect' | 'research' | 'other'

/** Tested in order: "Remove the draft and create a summary" must be a delete step. */
export const STEP_ACTION_PATTERNS: readonly (readonly [PlanStepKind, RegExp])[] = [
  ['delete', /\b(delete|remove|drop)\b/i],
  ['create', /\b(create|add|new|generate|build)\b/i],
  ['connect', /\b(connect|edge|link|relate)\b/i],
  ['edit', /\b(edit|update|change|modify|rename|rewrite|revise)\b/i],
  ['research', /\b(research|search|read|gather|find|investigate)\b/i],
]

/** The catalogue key of each kind's badge text. */
export const STEP_ACTION_LABELS: Record<PlanStepKind, string> = {
  create: 'plan.kind.create',
  edit: 'plan.kind.edit',
  delete: 'plan.kind.delete',
  connect: 'plan.kind.connect',
  research: 'plan.kind.research',
  other: 'plan.kind.other',
}

export function isPlanStepKind(kind: string): kind is PlanStepKind {
  return Object.hasOwn(STEP_ACTION_LABELS, kind)
}

export interface PlanIntentSummary {
  counts: Record<PlanStepKind, number>
  createTargets: string[]
  editTargets: string[]
  /** Edit steps that name no targets. */
  unscopedEdits: number
  /** Delete steps that name no targets. */
  unscopedDeletes: number
}

/**
 * The step's kind: its action when it has one, whatever it says (so possibly none of the six),
 * else the first pattern its description matches, else "other".
 */
export function classifyPlanStep(step: Pick<PlanStep, 'description' | 'action'>): string {
  if (typeof step.action === 'string' && step.action !== '') return step.action
  const description = typeof step.description === 'string' ? step.description : ''
  for (const [kind, pattern] of STEP_ACTION_PATTERNS) if (pattern.test(description)) return kind
  return 'other'
}

const isBlank = (text: string): boolean => text.trim() === ''

/** Blank entries and repeats dropped; each entry kept where it first occurs. */
export function uniqueNonBlank(list: readonly string[]): string[] {
  return [...new Set(list.filter((entry) => !isBlank(entry)))]
}

function targetsOf(step: PlanStep): string[] {
  const targets: unknown = step.targets
  if (!Array.isArray(targets)) return []
  return targets.filter((t): t is string => typeof t === 'string' && !isBlank(t))
}

export function summarizePlanIntent(plan: Pick<Plan, 'steps'>): PlanIntentSummary {
  const summary: PlanIntentSummary = {
    counts: { create: 0, edit: 0, delete: 0, connect: 0, research: 0, other: 0 },
    createTargets: [],
    editTargets: [],
    unscopedEdits: 0,
    unscopedDeletes: 0,
  }
  const steps: unknown = plan.steps
  for (const step of Array.isArray(steps) ? (steps as PlanStep[]) : []) {
    const kind = classifyPlanStep(step)
    if (!isPlanStepKind(kind)) continue
    summary.counts[kind] += 1
    const targets = targetsOf(step)
    if (kind === 'create') summary.createTargets.push(...targets)
    else if (kind === 'edit') {
      if (targets.length > 0) summary.editTargets.push(...targets)
      else summary.unscopedEdits += 1
    } else if (kind === 'delete' && targets.length === 0) summary.unscopedDeletes += 1
  }
  summary.createTargets = uniqueNonBlank(summary.createTargets)
  summary.editTargets = uniqueNonBlank(summary.editTargets)
  return summary
}

/** One phrase of the summary line: its catalogue key (in singular and plural forms) and its number. */
export interface PlanIntentPhrase {
  key: string
  n: number
}

/** The phrases after "This plan will", in the order the dialog shows them. */
export function planIntentPhrases(summary: PlanIntentSummary): PlanIntentPhrase[] {
  const phrases: PlanIntentPhrase[] = []
  const creations = summary.createTargets.length > 0 ? summary.createTargets.length : summary.counts.create
  if (creations > 0) phrases.push({ key: 'plan.intent.create', n: creations })
  if (summary.editTargets.length > 0) phrases.push({ key: 'plan.intent.editNamed', n: summary.editTargets.length })
  if (summary.unscopedEdits > 0) phrases.push({ key: 'plan.intent.editUnstated', n: summary.unscopedEdits })
  if (summary.unscopedDeletes > 0) phrases.push({ key: 'plan.intent.deleteUnstated', n: summary.unscopedDeletes })
  else if (summary.counts.delete > 0) phrases.push({ key: 'plan.intent.delete', n: summary.counts.delete })
  if (summary.counts.connect > 0) phrases.push({ key: 'plan.intent.connect', n: summary.counts.connect })
  return phrases
}
