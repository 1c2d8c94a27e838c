import { describe, expect, it } from 'vitest'
import { i18n } from '../../../src/i18n'
import type { PlanStep } from '../../../src/panels/usePlanState'
import { classifyPlanStep, planIntentPhrases, summarizePlanIntent, uniqueNonBlank } from '../../../src/panels/agent/planSteps'

const step = (fields: Partial<PlanStep>): PlanStep => ({ id: 's', description: '', status: 'pending', ...fields })

/** The summary line as the dialog shows it in English. */
const phrasesOf = (steps: PlanStep[]) =>
  planIntentPhrases(summarizePlanIntent({ steps })).map((p) => i18n.global.t(p.key, { n: p.n }, p.n))

describe('classifyPlanStep', () => {
  it.each([
    // The action wins, whatever it says.
    [{ action: 'create', description: 'Delete the old notes' }, 'create'],
    [{ action: 'layout', description: 'Delete the old notes' }, 'layout'],
    [{ action: '', description: 'Delete the old notes' }, 'delete'],
    // Patterns in order: delete before create, connect before edit.
    [{ description: 'Remove the draft and create a summary' }, 'delete'],
    [{ description: 'Update the link between A and B' }, 'connect'],
    [{ description: 'Add a note per chapter' }, 'create'],
    [{ description: 'Rename the overview' }, 'edit'],
    [{ description: 'Gather the sources' }, 'research'],
    [{ description: 'DROP the duplicates' }, 'delete'],
    // Whole words only.
    [{ description: 'Reread the dropped chapters' }, 'other'],
    [{ description: 'Linked notes stay' }, 'other'],
    [{ description: 'Arrange the layout' }, 'other'],
    [{ description: '' }, 'other'],
    [{ description: undefined as unknown as string }, 'other'],
    [{ action: 7 as unknown as string, description: 'Find papers' }, 'research'],
  ])('%j is %s', (fields, kind) => {
    expect(classifyPlanStep(step(fields))).toBe(kind)
  })
})

describe('uniqueNonBlank', () => {
  it.each([
    [['A', 'B', 'A'], ['A', 'B']],
    [['', ' ', '\t', 'A'], ['A']],
    [['B', 'A', 'B', 'a'], ['B', 'A', 'a']],
    [[], []],
  ])('%j gives %j', (list, expected) => {
    expect(uniqueNonBlank(list)).toEqual(expected)
  })
})

describe('summarizePlanIntent', () => {
  it('counts each kind and collects the targets once each', () => {
    const summary = summarizePlanIntent({
      steps: [
        step({ action: 'create', targets: ['A', 'B'] }),
        step({ action: 'create', targets: ['B', ' ', ''] }),
        step({ action: 'edit', targets: ['C'] }),
        step({ action: 'edit' }),
        step({ action: 'delete', targets: ['D'] }),
        step({ description: 'Research the topic' }),
        step({ description: 'Connect the notes' }),
        step({ action: 'layout', targets: ['E'] }),
      ],
    })
    expect(summary).toEqual({
      counts: { create: 2, edit: 2, delete: 1, connect: 1, research: 1, other: 0 },
      createTargets: ['A', 'B'],
      editTargets: ['C'],
      unscopedEdits: 1,
      unscopedDeletes: 0,
    })
  })

  it('reads a model step with targets of the wrong type as naming none', () => {
    const broken = { ...step({ action: 'create' }), targets: 'A, B' } as unknown as PlanStep
    const mixed = step({ action: 'edit', targets: ['X', 3 as unknown as string] })
    expect(summarizePlanIntent({ steps: [broken, mixed] })).toMatchObject({ createTargets: [], editTargets: ['X'] })
    expect(summarizePlanIntent({ steps: undefined as unknown as PlanStep[] }).counts.create).toBe(0)
  })
})

describe('the intent phrases', () => {
  it.each<[string, PlanStep[], string[]]>([
    ['two creation steps naming A, B and B', [step({ action: 'create', targets: ['A', 'B'] }), step({ action: 'create', targets: ['B'] })], ['create 2 new nodes']],
    ['a creation step without targets', [step({ action: 'create' })], ['create 1 new node']],
    ['named targets win over the step count', [step({ action: 'create', targets: ['A'] }), step({ action: 'create' })], ['create 1 new node']],
    ['an edit without targets', [step({ action: 'edit' })], ['edit an unstated number of nodes (1 step names no targets)']],
    [
      'edits with and without targets',
      [step({ action: 'edit', targets: ['A', 'B'] }), step({ action: 'edit' }), step({ action: 'edit' })],
      ['edit 2 named nodes', 'edit an unstated number of nodes (2 steps names no targets)'],
    ],
    ['one delete step naming three notes', [step({ action: 'delete', targets: ['A', 'B', 'C'] })], ['delete 1 node']],
    [
      'an unscoped delete replaces the counted one',
      [step({ action: 'delete', targets: ['A'] }), step({ action: 'delete' })],
      ['delete an unstated number of nodes (1 step names no targets)'],
    ],
    ['connections', [step({ action: 'connect' }), step({ description: 'Link A to B' })], ['add connections']],
    ['an action outside the six', [step({ action: 'layout', targets: ['A'] })], []],
    ['research only', [step({ action: 'research' })], []],
    [
      'all in order',
      [step({ action: 'connect' }), step({ action: 'delete' }), step({ action: 'edit' }), step({ action: 'edit', targets: ['E'] }), step({ action: 'create', targets: ['N'] })],
      [
        'create 1 new node',
        'edit 1 named node',
        'edit an unstated number of nodes (1 step names no targets)',
        'delete an unstated number of nodes (1 step names no targets)',
        'add connections',
      ],
    ],
  ])('%s', (_name, steps, expected) => {
    expect(phrasesOf(steps)).toEqual(expected)
  })
})
