// The parts of the assistant the canvas relies on: the prompt history, the bar's enabled and
// configured flags, the run selection of the store adapter and the error entry.
import { afterEach, describe, expect, it } from 'vitest'
import { useLLM } from '../../src/panels/useLLM'
import { useAssistantBar } from '../../src/panels/useAssistantBar'
import { createAssistantStore } from '../../src/panels/createAssistantStore'
import { isErrorLogEntry } from '../../src/panels/isErrorLogEntry'
import { freshPage, settle } from '../stores/storeHarness'
import { writeSecret } from '../../src/settings/secrets'

// The page's secret store outlives a test.
afterEach(() => writeSecret('kavex_llm_api_key_openai', ''))

const stored = () => JSON.parse(localStorage.getItem('kavex-prompt-history') ?? 'null')

describe('prompt history', () => {
  it('keeps prompts in order, skips blanks and a repeat of the last one, and keeps the last 50', () => {
    const llm = useLLM()
    for (const p of ['one', '  ', '', 'two', 'two', 'one']) llm.savePromptToHistory(p)
    expect(stored()).toEqual(['one', 'two', 'one'])
    for (let i = 0; i < 60; i++) llm.savePromptToHistory(`p${i}`)
    const kept = stored()
    expect(kept).toHaveLength(50)
    expect(kept[0]).toBe('p10')
    expect(kept[49]).toBe('p59')
  })

  it('walks up to the oldest, down to the empty text past the newest, then nothing', () => {
    localStorage.setItem('kavex-prompt-history', JSON.stringify(['first', 'second', 'third']))
    const llm = useLLM()
    const walk = (steps: ('up' | 'down')[]) => steps.map((d) => llm.navigateHistory(d))
    expect(walk(['up', 'up', 'up', 'up'])).toEqual(['third', 'second', 'first', null])
    expect(walk(['down', 'down', 'down', 'down'])).toEqual(['second', 'third', '', null])
    // After a send the walk starts again from the newest entry.
    llm.navigateHistory('up')
    llm.savePromptToHistory('fourth')
    expect(walk(['up', 'up'])).toEqual(['fourth', 'third'])
  })

  it('a blank prompt is not kept but still restarts the walk from the newest entry', () => {
    localStorage.setItem('kavex-prompt-history', JSON.stringify(['first', 'second']))
    const llm = useLLM()
    expect([llm.navigateHistory('up'), llm.navigateHistory('up')]).toEqual(['second', 'first'])
    llm.savePromptToHistory('   ')
    expect(stored()).toEqual(['first', 'second'])
    expect(llm.navigateHistory('up')).toBe('second')
  })

  it('keeps only the newest 50 of a longer stored history', () => {
    localStorage.setItem('kavex-prompt-history', JSON.stringify(Array.from({ length: 55 }, (_, i) => `p${i}`)))
    const llm = useLLM()
    expect(llm.promptHistory.value).toHaveLength(50)
    expect(llm.promptHistory.value[0]).toBe('p5')
  })

  it('an empty history and a damaged stored value give nothing to walk', () => {
    localStorage.setItem('kavex-prompt-history', '{not a list')
    const llm = useLLM()
    expect([llm.navigateHistory('up'), llm.navigateHistory('down')]).toEqual([null, null])
    llm.savePromptToHistory('now')
    expect(stored()).toEqual(['now'])
  })
})

describe('the assistant bar flags', () => {
  it.each([
    ['on by default with the local provider', {}, true, true],
    ['switched off', { kavex_llm_enabled: 'false' }, false, false],
    ['a provider that needs a key, without one', { kavex_llm_provider: 'openai' }, true, false],
  ])('%s', async (_name, keys: Record<string, string>, enabled, shown) => {
    const native = freshPage()
    for (const [k, v] of Object.entries(keys)) localStorage.setItem(k, v)
    const bar = useAssistantBar()
    await settle(native)
    expect(bar.llmEnabled.value).toBe(enabled)
    expect(bar.showLLMBar.value).toBe(shown)
  })

  it('re-reads the configured flag: a key stored later shows the bar', async () => {
    const native = freshPage()
    localStorage.setItem('kavex_llm_provider', 'openai')
    const bar = useAssistantBar()
    await settle(native)
    expect(bar.showLLMBar.value).toBe(false)
    await writeSecret('kavex_llm_api_key_openai', 'sk-test')
    await bar.refreshLLMConfigured()
    expect(bar.showLLMBar.value).toBe(true)
  })
})

describe('createAssistantStore', () => {
  it('selects the run selection while there is one, else the store selection, and passes the rest through', () => {
    const store = { selectedNodeIds: ['a'], title: 'kept', getNode(this: { title: string }) { return this.title } }
    let run: string[] | null = ['x', 'y']
    const adapter = createAssistantStore(store, () => run)
    expect(adapter.selectedNodeIds).toEqual(['x', 'y'])
    run = null
    expect(adapter.selectedNodeIds).toEqual(['a'])
    expect(adapter.getNode()).toBe('kept')
    store.selectedNodeIds = ['b']
    expect(adapter.selectedNodeIds).toEqual(['b'])
  })
})

describe('isErrorLogEntry', () => {
  it.each([
    ['✗ ERROR: tool failed', true],
    ['✗ ERROR:', true],
    [' ✗ ERROR: indented', false],
    ['✗ error: lower case', false],
    ['✓ done', false],
  ])('%s', (entry, expected) => expect(isErrorLogEntry(entry)).toBe(expected))
})
