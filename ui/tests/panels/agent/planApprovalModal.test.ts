import { afterEach, describe, expect, it } from 'vitest'
import { createApp, defineComponent, h, nextTick, ref } from 'vue'
import { i18n } from '../../../src/i18n'
import PlanApprovalModal from '../../../src/panels/PlanApprovalModal.vue'
import { usePlanState, type PlanStepOutline } from '../../../src/panels/usePlanState'

const outlines: PlanStepOutline[] = [
  { description: 'Create the overview', action: 'create', targets: ['Overview', 'Index'], details: 'Two notes at the top' },
  { description: 'Remove the draft and create a summary' },
  { description: 'Tidy the colours', action: 'layout' },
]

let unmount: (() => void) | null = null
afterEach(() => {
  unmount?.()
  unmount = null
  document.body.replaceChildren()
})

/** The dialog over a real plan state; its edits go to the state as the canvas's handlers send them. */
function mountDialog(steps: PlanStepOutline[] = outlines, title = 'Tidy up') {
  const state = usePlanState()
  state.createPlan(title, steps)
  const visible = ref(true)
  const events: string[] = []
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(
    defineComponent({
      setup: () => () =>
        h(PlanApprovalModal, {
          plan: state.currentPlan.value,
          visible: visible.value,
          onApprove: () => void events.push('approve'),
          onReject: () => void events.push('reject'),
          onClose: () => void events.push('close'),
          onModify: (id: string, text: string) => {
            events.push(`modify ${stepIndex(id)} ${text}`)
            state.modifyStep(id, { description: text })
          },
          onAddStep: (text: string) => {
            events.push(`add ${text}`)
            state.addStep(text)
          },
          onRemoveStep: (id: string) => {
            events.push(`remove ${stepIndex(id)}`)
            state.removeStep(id)
          },
        }),
    }),
  ).use(i18n)
  app.mount(host)
  unmount = () => app.unmount()

  const stepIndex = (id: string) => state.currentPlan.value!.steps.findIndex((s) => s.id === id)
  const $ = <T extends Element = HTMLElement>(selector: string) => document.body.querySelector<T>(selector)
  const $$ = (selector: string) => [...document.body.querySelectorAll<HTMLElement>(selector)]
  // The texts of the innermost elements joined by blanks, as a reader sees them side by side.
  const text = (selector: string) => {
    const el = $(selector)
    if (!el) return null
    const leaves = [el, ...el.querySelectorAll('*')].filter((e) => e.children.length === 0)
    return leaves.map((e) => e.textContent!.trim()).filter((t) => t !== '').join(' ')
  }
  const click = async (selector: string, index = 0) => {
    $$(selector)[index]!.click()
    await nextTick()
  }
  const type = async (selector: string, value: string) => {
    const field = $<HTMLInputElement>(selector)!
    field.value = value
    field.dispatchEvent(new Event('input'))
    await nextTick()
  }
  const key = async (target: Element, init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
    target.dispatchEvent(event)
    await nextTick()
    return event
  }
  return { state, visible, events, $, $$, text, click, type, key }
}

describe('the plan approval dialog', () => {
  it('shows the plan with its summary, the steps with their kinds, and the step count', () => {
    const d = mountDialog()
    expect(d.$('.plan-approval-backdrop')?.parentElement).toBe(document.body)
    expect(d.text('#plan-approval-title')).toBe('Review Plan')
    expect(d.$('.plan-modal-close')?.getAttribute('aria-label')).toBe('Close')
    expect(d.text('.plan-title')).toBe('Tidy up')
    expect(d.text('.plan-intent')).toBe('This plan will create 2 new nodes delete an unstated number of nodes (1 step names no targets)')
    expect(d.$$('.plan-intent .plan-chip').map((c) => c.textContent)).toEqual([
      'create 2 new nodes',
      'delete an unstated number of nodes (1 step names no targets)',
    ])
    expect(d.$$('.plan-new-nodes .plan-chip').map((c) => c.textContent)).toEqual(['Overview', 'Index'])
    expect(d.text('.plan-new-nodes .plan-intent-lead')).toBe('New nodes:')
    expect(d.$$('.plan-step').map((_, i) => d.text(`.plan-step:nth-child(${i + 1}) .plan-step-row`))).toEqual([
      '1. NEW Create the overview Edit Remove',
      '2. DELETE Remove the draft and create a summary Edit Remove',
      '3. Tidy the colours Edit Remove',
    ])
    // An action outside the six: an empty, neutral badge.
    expect(d.$$('.plan-step-badge').map((b) => b.className.replace('plan-step-badge', '').trim())).toEqual([
      'kind-create',
      'kind-delete',
      'kind-unknown',
    ])
    expect(d.$$('.plan-step-details').map((p) => p.textContent)).toEqual(['Two notes at the top'])
    expect(d.$('.plan-step-edit-button')?.title).toBe('Edit step')
    expect(d.$('.plan-step-remove-button')?.title).toBe('Remove step')
    expect(d.text('.plan-add-button')).toBe('+ Add Step')
    expect(d.text('.plan-modal-footer')).toBe('3 steps Reject Approve (Cmd+Enter)')
  })

  it('says "1 step" for one step and "Plan" for a plan without a title', () => {
    const d = mountDialog([{ description: 'Gather the sources' }], '')
    expect(d.text('.plan-title')).toBe('Plan')
    expect(d.text('.plan-step-count')).toBe('1 step')
    expect(d.$('.plan-intent')).toBeNull()
    expect(d.$('.plan-new-nodes')).toBeNull()
  })

  it('shows nothing while hidden or without a plan', async () => {
    const d = mountDialog()
    d.visible.value = false
    await nextTick()
    expect(d.$('.plan-approval-backdrop')).toBeNull()
    d.visible.value = true
    d.state.currentPlan.value = null
    await nextTick()
    expect(d.$('.plan-approval-backdrop')).toBeNull()
  })

  it('edits a step: the field holds its text and takes the focus; Save sends the trimmed text', async () => {
    const d = mountDialog()
    await d.click('.plan-step-edit-button', 1)
    const field = d.$<HTMLInputElement>('.plan-step-edit-input')!
    expect(field.value).toBe('Remove the draft and create a summary')
    expect(document.activeElement).toBe(field)
    await d.type('.plan-step-edit-input', '  Keep the draft  ')
    await d.click('.plan-step-save')
    expect(d.events).toEqual(['modify 1 Keep the draft'])
    expect(d.$('.plan-step-edit-input')).toBeNull()
    expect(d.text('.plan-step:nth-child(2) .plan-step-description')).toBe('Keep the draft')
  })

  it.each([
    ['Save with only blanks', async (d: ReturnType<typeof mountDialog>) => {
      await d.type('.plan-step-edit-input', '   ')
      await d.click('.plan-step-save')
    }],
    ['Cancel', async (d: ReturnType<typeof mountDialog>) => {
      await d.type('.plan-step-edit-input', 'Something else')
      await d.click('.plan-step-cancel')
    }],
    ['Escape in the field', async (d: ReturnType<typeof mountDialog>) => {
      await d.type('.plan-step-edit-input', 'Something else')
      const event = await d.key(d.$('.plan-step-edit-input')!, { key: 'Escape' })
      expect(event.defaultPrevented).toBe(true)
    }],
    ['editing another step', async (d: ReturnType<typeof mountDialog>) => {
      await d.type('.plan-step-edit-input', 'Something else')
      await d.click('.plan-step-edit-button', 0)
      expect(d.$<HTMLInputElement>('.plan-step-edit-input')!.value).toBe('Create the overview')
      await d.click('.plan-step-cancel')
    }],
  ])('%s ends the edit without a change, and the dialog stays', async (_name, act) => {
    const d = mountDialog()
    await d.click('.plan-step-edit-button', 2)
    await act(d)
    expect(d.events).toEqual([])
    expect(d.$('.plan-step-edit-input')).toBeNull()
    expect(d.$('.plan-approval-backdrop')).not.toBeNull()
    expect(d.state.currentPlan.value!.steps.map((s) => s.description)).toEqual(outlines.map((o) => o.description))
  })

  it('Enter in the edit field saves', async () => {
    const d = mountDialog()
    await d.click('.plan-step-edit-button', 0)
    await d.type('.plan-step-edit-input', 'Create one overview')
    await d.key(d.$('.plan-step-edit-input')!, { key: 'Enter' })
    expect(d.events).toEqual(['modify 0 Create one overview'])
    expect(d.$('.plan-step-edit-input')).toBeNull()
  })

  it('adds a step at the end; a blank text adds nothing and keeps the form open', async () => {
    const d = mountDialog()
    await d.click('.plan-add-button')
    const field = d.$<HTMLInputElement>('.plan-add-input')!
    expect(field.placeholder).toBe('Describe the new step...')
    expect(document.activeElement).toBe(field)
    await d.type('.plan-add-input', '   ')
    await d.click('.plan-add-confirm')
    expect(d.events).toEqual([])
    expect(d.$('.plan-add-input')).not.toBeNull()
    await d.type('.plan-add-input', ' Check the result ')
    await d.key(d.$('.plan-add-input')!, { key: 'Enter' })
    expect(d.events).toEqual(['add Check the result'])
    expect(d.$('.plan-add-input')).toBeNull()
    expect(d.$$('.plan-step-description').map((s) => s.textContent)).toHaveLength(4)
    expect(d.text('.plan-step:nth-child(4) .plan-step-row')).toBe('4. OTHER Check the result Edit Remove')
    expect(d.text('.plan-step-count')).toBe('4 steps')
  })

  it('Cancel closes the form and forgets its text', async () => {
    const d = mountDialog()
    await d.click('.plan-add-button')
    await d.type('.plan-add-input', 'Half typed')
    await d.click('.plan-add-cancel')
    expect(d.$('.plan-add-input')).toBeNull()
    await d.click('.plan-add-button')
    expect(d.$<HTMLInputElement>('.plan-add-input')!.value).toBe('')
    expect(d.events).toEqual([])
  })

  it('Escape in the new-step field closes the form and then the dialog', async () => {
    const d = mountDialog()
    await d.click('.plan-add-button')
    await d.type('.plan-add-input', 'Half typed')
    const event = await d.key(d.$('.plan-add-input')!, { key: 'Escape' })
    expect(d.$('.plan-add-input')).toBeNull()
    expect(d.events).toEqual(['close'])
    expect(event.defaultPrevented).toBe(true)
  })

  it('removes a step', async () => {
    const d = mountDialog()
    await d.click('.plan-step-remove-button', 1)
    expect(d.events).toEqual(['remove 1'])
    expect(d.$$('.plan-step-description').map((s) => s.textContent)).toEqual(['Create the overview', 'Tidy the colours'])
    expect(d.text('.plan-step-count')).toBe('2 steps')
  })

  it('Approve saves an open edit first', async () => {
    const d = mountDialog()
    await d.click('.plan-step-edit-button', 2)
    await d.type('.plan-step-edit-input', 'Colour by topic')
    await d.click('.plan-approve')
    expect(d.events).toEqual(['modify 2 Colour by topic', 'approve'])
  })

  it('Reject and the close button emit their events; a click on the backdrop does nothing', async () => {
    const d = mountDialog()
    await d.click('.plan-reject')
    await d.click('.plan-modal-close')
    await d.click('.plan-approval-backdrop')
    await d.click('.plan-modal-content')
    expect(d.events).toEqual(['reject', 'close'])
  })

  it.each([
    ['Ctrl+Enter', { key: 'Enter', ctrlKey: true }, ['approve']],
    ['Cmd+Enter', { key: 'Enter', metaKey: true }, ['approve']],
    ['Escape', { key: 'Escape' }, ['close']],
  ])('%s pressed inside the dialog reaches the backdrop', async (_name, init, expected) => {
    const d = mountDialog()
    const backdrop = d.$('.plan-approval-backdrop')!
    expect(backdrop.tabIndex).toBe(-1)
    const event = await d.key(d.$('.plan-reject')!, init)
    expect(d.events).toEqual(expected)
    expect(event.defaultPrevented).toBe(true)
  })

  it('plain Enter and other keys on the backdrop do nothing', async () => {
    const d = mountDialog()
    const enter = await d.key(d.$('.plan-reject')!, { key: 'Enter' })
    await d.key(d.$('.plan-reject')!, { key: 'a', ctrlKey: true })
    expect(d.events).toEqual([])
    expect(enter.defaultPrevented).toBe(false)
  })

  it('Escape on the backdrop while a step is edited ends the edit, not the dialog', async () => {
    const d = mountDialog()
    await d.click('.plan-step-edit-button', 0)
    await d.key(d.$('.plan-step-save')!, { key: 'Escape' })
    expect(d.$('.plan-step-edit-input')).toBeNull()
    expect(d.events).toEqual([])
  })

  it.each([
    ['Ctrl', { ctrlKey: true }],
    ['Cmd', { metaKey: true }],
  ])('%s+Enter in the edit field saves and approves', async (_name, mods) => {
    const d = mountDialog()
    await d.click('.plan-step-edit-button', 0)
    await d.type('.plan-step-edit-input', 'Create one overview')
    await d.key(d.$('.plan-step-edit-input')!, { key: 'Enter', ...mods })
    expect(d.events).toEqual(['modify 0 Create one overview', 'approve'])
  })

  it('Ctrl+Enter in the new-step field adds the step and approves', async () => {
    const d = mountDialog()
    await d.click('.plan-add-button')
    await d.type('.plan-add-input', 'Check the result')
    await d.key(d.$('.plan-add-input')!, { key: 'Enter', ctrlKey: true })
    expect(d.events).toEqual(['add Check the result', 'approve'])
  })

  it('hiding the dialog drops an open edit and the new-step form', async () => {
    const d = mountDialog()
    await d.click('.plan-step-edit-button', 0)
    await d.type('.plan-step-edit-input', 'Unsaved')
    await d.click('.plan-add-button')
    await d.type('.plan-add-input', 'Unsaved too')
    d.visible.value = false
    await nextTick()
    d.visible.value = true
    await nextTick()
    expect(d.$('.plan-step-edit-input')).toBeNull()
    expect(d.$('.plan-add-input')).toBeNull()
    await d.click('.plan-approve')
    expect(d.events).toEqual(['approve'])
  })
})
