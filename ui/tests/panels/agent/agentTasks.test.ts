import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick, ref } from 'vue'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { i18n } from '../../../src/i18n'
import AgentTaskPanel from '../../../src/panels/AgentTaskPanel.vue'
import { useAgentTasksStore, type AgentTaskStatus } from '../../../src/panels/agentTasks'

let pinia: Pinia
beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
})
let unmount: (() => void) | null = null
afterEach(() => {
  unmount?.()
  unmount = null
  document.body.replaceChildren()
  vi.restoreAllMocks()
})

const three = [{ description: 'Gather sources' }, { description: 'Write the overview', details: 'one note' }, { description: 'Link them' }]

function withStatuses(...statuses: AgentTaskStatus[]) {
  const store = useAgentTasksStore()
  store.setTasks(statuses.map((_, i) => ({ description: `Task ${i + 1}` })))
  statuses.forEach((status, i) => store.updateTaskStatus(i, status))
  return store
}

describe('the task list store', () => {
  it('sets pending tasks whose ids share the time and count from 0', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    const store = useAgentTasksStore()
    store.setTasks(three)
    expect(store.tasks).toEqual([
      { id: 'task-1700000000000-0', description: 'Gather sources', status: 'pending' },
      { id: 'task-1700000000000-1', description: 'Write the overview', details: 'one note', status: 'pending' },
      { id: 'task-1700000000000-2', description: 'Link them', status: 'pending' },
    ])
    expect([store.totalTasks, store.completedTasks, store.progress, store.hasErrors, store.isComplete]).toEqual([3, 0, 0, false, false])
  })

  it.each<[AgentTaskStatus[], number, number, boolean, boolean]>([
    // statuses, completed, progress, hasErrors, isComplete
    [[], 0, 0, false, false],
    [['done', 'pending', 'pending'], 1, 33, false, false],
    [['done', 'error', 'pending'], 2, 67, true, false],
    [['in_progress', 'pending'], 0, 0, false, false],
    [['done', 'done', 'done'], 3, 100, false, true],
    [['done', 'error', 'done'], 3, 100, true, true],
    // A half rounds up.
    [['done', 'pending', 'pending', 'pending', 'pending', 'pending', 'pending', 'pending'], 1, 13, false, false],
  ])('%j: %i completed, %i %%, errors %s, complete %s', (statuses, completed, progress, hasErrors, isComplete) => {
    const store = withStatuses(...statuses)
    expect([store.completedTasks, store.progress, store.hasErrors, store.isComplete]).toEqual([completed, progress, hasErrors, isComplete])
  })

  it.each([-1, 3, 1.5, Number.NaN])('refuses index %s on a list of three and changes nothing', (index) => {
    const store = useAgentTasksStore()
    store.setTasks(three)
    expect(store.updateTaskStatus(index, 'done')).toBe(false)
    expect(store.tasks.map((t) => t.status)).toEqual(['pending', 'pending', 'pending'])
    expect(store.updateTaskStatus(2, 'error')).toBe(true)
    expect(store.tasks[2]?.status).toBe('error')
  })

  it('setting tasks again replaces the list, progress included', () => {
    const store = withStatuses('done', 'done')
    expect(store.progress).toBe(100)
    store.setTasks([{ description: 'Fresh' }])
    expect(store.tasks.map((t) => [t.description, t.status])).toEqual([['Fresh', 'pending']])
    expect(store.progress).toBe(0)
  })
})

describe('the task panel', () => {
  function mountPanel(visible?: boolean) {
    const shown = ref(visible)
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp(defineComponent({ setup: () => () => h(AgentTaskPanel, shown.value === undefined ? {} : { visible: shown.value }) }))
      .use(i18n)
      .use(pinia)
    app.mount(host)
    unmount = () => app.unmount()
    const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T>(selector)
    const text = (selector: string) => $(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? null
    const rows = () => [...host.querySelectorAll('.agent-task')].map((li) => [...li.children].map((c) => c.textContent))
    return { shown, $, text, rows }
  }

  it('stays away while the list is empty and shows three pending tasks at 0/3 with an empty bar', async () => {
    const p = mountPanel()
    expect(p.$('.agent-task-panel')).toBeNull()
    useAgentTasksStore().setTasks(three)
    await nextTick()
    expect(p.text('.agent-task-title')).toBe('Tasks')
    expect(p.text('.agent-task-count')).toBe('0/3')
    expect(p.$<HTMLElement>('.agent-task-bar')!.style.width).toBe('0%')
    expect(p.rows()).toEqual([
      ['[ ]', '1.', 'Gather sources'],
      ['[ ]', '2.', 'Write the overview'],
      ['[ ]', '3.', 'Link them'],
    ])
    expect(p.$('.agent-task-footer')).toBeNull()
  })

  it('marks each status, colours the bar for errors and shows no footer before the end', async () => {
    const p = mountPanel()
    withStatuses('done', 'error', 'in_progress', 'pending')
    await nextTick()
    expect(p.rows().map((r) => r[0])).toEqual(['[OK]', '[X]', '[..]', '[ ]'])
    expect([...document.querySelectorAll('.agent-task')].map((li) => li.className)).toEqual([
      'agent-task status-done',
      'agent-task status-error',
      'agent-task status-in_progress',
      'agent-task status-pending',
    ])
    expect(p.text('.agent-task-count')).toBe('2/4')
    const bar = p.$<HTMLElement>('.agent-task-bar')!
    expect(bar.style.width).toBe('50%')
    expect(bar.classList.contains('has-errors')).toBe(true)
    expect(p.$('.agent-task-footer')).toBeNull()
  })

  it.each([
    [['done', 'done', 'done'] as AgentTaskStatus[], 'All tasks completed', 'all-done'],
    [['done', 'error', 'done'] as AgentTaskStatus[], 'Completed with errors', 'has-errors'],
  ])('when every task has ended (%j) the footer reads %j', async (statuses, footer, kind) => {
    const p = mountPanel()
    withStatuses(...statuses)
    await nextTick()
    expect(p.text('.agent-task-footer')).toBe(footer)
    expect(p.$('.agent-task-footer')!.classList.contains(kind)).toBe(true)
  })

  it('the close button empties the list and hides the panel; the next list brings it back', async () => {
    const p = mountPanel()
    const store = useAgentTasksStore()
    store.setTasks(three)
    await nextTick()
    const close = p.$<HTMLButtonElement>('.agent-task-close')!
    expect([close.getAttribute('aria-label'), close.title, close.textContent?.trim()]).toEqual(['Close', 'Close', '\u00d7'])
    close.click()
    await nextTick()
    expect(store.totalTasks).toBe(0)
    expect(p.$('.agent-task-panel')).toBeNull()
    store.setTasks([{ description: 'Next plan' }])
    await nextTick()
    expect(p.text('.agent-task-count')).toBe('0/1')
  })

  it('hides while visible is false', async () => {
    const p = mountPanel(false)
    useAgentTasksStore().setTasks(three)
    await nextTick()
    expect(p.$('.agent-task-panel')).toBeNull()
    p.shown.value = true
    await nextTick()
    expect(p.$('.agent-task-panel')).not.toBeNull()
  })
})
