import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { usePromptSubmit, type PromptRunResult } from '../../src/panels/usePromptSubmit'

/** A run the test finishes by hand, so the state while it runs can be read. */
function pendingRun() {
  let settle: { resolve: (r?: PromptRunResult) => void; reject: (e: unknown) => void } | undefined
  const prompts: string[] = []
  const run = (prompt: string) => {
    prompts.push(prompt)
    return new Promise<PromptRunResult | undefined>((resolve, reject) => {
      settle = { resolve, reject }
    })
  }
  return { run, prompts, finish: (r?: PromptRunResult) => settle!.resolve(r), fail: (e: unknown) => settle!.reject(e) }
}

function sender(text: string, selection: string[] = ['a', 'b']) {
  const prompt = ref(text)
  const loading = ref(false)
  const history: string[] = []
  const errors: string[] = []
  const pending = pendingRun()
  const selected = { ids: selection }
  const submit = usePromptSubmit({
    prompt,
    loading,
    getSelectedNodeIds: () => selected.ids,
    savePromptToHistory: (p) => history.push(p),
    run: pending.run,
    reportError: (m) => errors.push(m),
  })
  return { ...submit, prompt, loading, history, errors, selected, ...pending }
}

describe('usePromptSubmit', () => {
  it.each(['', '   ', '\n\t  \n'])('a prompt of %j sends nothing and leaves the history alone', async (text) => {
    const s = sender(text)
    await s.sendPrompt()
    expect([s.prompts, s.history, s.loading.value, s.prompt.value, s.runSelection.value]).toEqual([[], [], false, text, null])
  })

  it('sends the trimmed prompt with a copy of the selection, clearing the field until the run ends', async () => {
    const s = sender('  draw the map \n')
    const sending = s.sendPrompt()
    expect(s.prompts).toEqual(['draw the map'])
    expect(s.history).toEqual(['draw the map'])
    expect([s.loading.value, s.prompt.value, s.runSelection.value]).toEqual([true, '', ['a', 'b']])
    s.selected.ids.push('c')
    expect(s.runSelection.value).toEqual(['a', 'b'])
    s.finish({ status: 'done' })
    await sending
    expect([s.loading.value, s.runSelection.value, s.errors]).toEqual([false, null, []])
  })

  it('refuses a second prompt while one runs', async () => {
    const s = sender('first')
    const sending = s.sendPrompt()
    s.prompt.value = 'second'
    await s.sendPrompt()
    expect([s.prompts, s.history, s.prompt.value]).toEqual([['first'], ['first'], 'second'])
    s.finish()
    await sending
  })

  it.each([
    ['an error with a message', new Error('Provider not reachable'), '', 'draw', 'Provider not reachable'],
    ['an error with a message, a new prompt typed', new Error('Provider not reachable'), 'something else', 'something else', 'Provider not reachable'],
    ['a rejected text', 'Database error: disk full', '', 'draw', 'Database error: disk full'],
    ['a plain object with a message', { message: 'IO error: gone' }, '', 'draw', 'IO error: gone'],
    ['an error without a message', new Error(''), '', 'draw', 'Unknown error'],
    ['nothing', undefined, '', 'draw', 'Unknown error'],
    ['an object without a message', { code: 3 }, '', 'draw', 'Unknown error'],
  ])('a run failing with %s reports it and restores the prompt unless one was typed', async (_, error, typed, field, message) => {
    const s = sender('draw')
    const sending = s.sendPrompt()
    s.prompt.value = typed
    s.fail(error)
    await sending
    expect([s.prompt.value, s.errors, s.loading.value, s.runSelection.value]).toEqual([field, [message], false, null])
  })

  it('a paused run keeps its selection; the next prompt takes the selection of its own moment', async () => {
    const s = sender('plan it', ['a'])
    let sending = s.sendPrompt()
    s.finish({ status: 'paused' })
    await sending
    expect([s.loading.value, s.runSelection.value]).toEqual([false, ['a']])
    s.selected.ids = ['c']
    s.prompt.value = 'again'
    sending = s.sendPrompt()
    expect(s.runSelection.value).toEqual(['c'])
    s.finish({ status: 'completed' })
    await sending
    expect(s.runSelection.value).toBeNull()
  })

  it('a run ending without a result clears the selection', async () => {
    const s = sender('go', [])
    const sending = s.sendPrompt()
    expect(s.runSelection.value).toEqual([])
    s.finish(undefined)
    await sending
    expect(s.runSelection.value).toBeNull()
  })
})
