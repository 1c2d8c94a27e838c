// The parts of the assistant the canvas relies on: the prompt history, the bar's enabled and
// configured flags, the store adapter of the orchestrator and the error entry.
import { afterEach, describe, expect, it } from 'vitest'
import { useLLM } from '../../src/panels/useLLM'
import { useAssistantBar } from '../../src/panels/useAssistantBar'
import { createCanvasStoreAdapter } from '../../src/panels/createAssistantStore'
import type { CreateEdgeInput, CreateNodeInput, Edge, Storyline } from '../../src/bridge/contracts'
import { link, note } from './agent/agentHarness'
import { isErrorLogEntry } from '../../src/panels/isErrorLogEntry'
import { freshPage, settle } from '../stores/storeHarness'
import { writeSecret } from '../../src/settings/secrets'

// The page's secret store outlives a test.
afterEach(() => writeSecret('kavex_llm_api_key_openai', ''))

const storyline = (title: string, description: string | null): Storyline => ({
  id: `s-${title}`, title, description, color: null, workspace_id: null, created_at: 0, updated_at: 0,
})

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
    ['on by default with the local provider', {}, true, true, true],
    ['switched off', { kavex_llm_enabled: 'false' }, false, true, false],
    ['a provider that needs a key, without one', { kavex_llm_provider: 'openai' }, true, false, false],
  ])('%s', async (_name, keys: Record<string, string>, enabled, configured, shown) => {
    const native = freshPage()
    for (const [k, v] of Object.entries(keys)) localStorage.setItem(k, v)
    const bar = useAssistantBar()
    await settle(native)
    expect(bar.llmEnabled.value).toBe(enabled)
    expect(bar.llmConfigured.value).toBe(configured)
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

describe('createCanvasStoreAdapter', () => {
  it('reads the store live, the run selection over the live one while there is one, and passes writes through', async () => {
    const calls: unknown[][] = []
    const record = (name: string) => async (...args: unknown[]) => void calls.push([name, ...args])
    const source = {
      filteredNodes: [note('a')],
      filteredEdges: [] as Edge[],
      filteredStorylines: [] as Storyline[],
      selectedNodeIds: ['a'],
      currentWorkspaceId: null as string | null,
      createNode: async (input: CreateNodeInput) => note(input.title),
      deleteNode: record('deleteNode'),
      deleteEdge: record('deleteEdge'),
      updateNodeContent: record('updateNodeContent'),
      updateNodeTitle: record('updateNodeTitle'),
      updateNodePosition: record('updateNodePosition'),
      updateNodeColor: record('updateNodeColor'),
      updateEdgeColor: record('updateEdgeColor'),
      updateEdgeLabel: record('updateEdgeLabel'),
      createEdge: async (input: CreateEdgeInput) => link(input.source_node_id, input.target_node_id),
      updateNodeTags: record('updateNodeTags'),
      createStoryline: async (title: string, description?: string | null) => storyline(title, description ?? null),
      addNodeToStoryline: record('addNodeToStoryline'),
    }
    let run: string[] | null = ['x', 'y']
    const adapter = createCanvasStoreAdapter(source, () => run)
    expect(adapter.selectedNodeIds).toEqual(['x', 'y'])
    run = null
    expect(adapter.selectedNodeIds).toEqual(['a'])

    // Lists, workspace and storylines changed after the adapter was made show at once.
    source.filteredNodes = [note('a'), note('b')]
    source.filteredEdges = [link('a', 'b')]
    source.currentWorkspaceId = 'w1'
    source.filteredStorylines = [storyline('Thread', null)]
    source.selectedNodeIds = ['b']
    expect(adapter.getFilteredNodes().map((n) => n.id)).toEqual(['a', 'b'])
    expect(adapter.filteredNodes.map((n) => n.id)).toEqual(['a', 'b'])
    expect(adapter.getFilteredEdges()).toHaveLength(1)
    expect(adapter.filteredEdges).toHaveLength(1)
    expect(adapter.currentWorkspaceId).toBe('w1')
    expect(adapter.getStorylines().map((s) => s.title)).toEqual(['Thread'])
    expect(adapter.selectedNodeIds).toEqual(['b'])

    await adapter.updateNodeColor('a', '#ff0000')
    await adapter.updateEdgeLabel('a->b', 'contains')
    await adapter.addNodeToStoryline('s1', 'a')
    expect(calls).toEqual([
      ['updateNodeColor', 'a', '#ff0000'],
      ['updateEdgeLabel', 'a->b', 'contains'],
      ['addNodeToStoryline', 's1', 'a'],
    ])
    expect((await adapter.createStoryline('New', 'about')).description).toBe('about')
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
