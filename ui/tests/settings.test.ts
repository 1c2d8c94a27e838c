import { describe, expect, it } from 'vitest'
import { SettingsKeys, parseStoredJson } from '../src/settings/keys'
import { MemorySecretStore, setSecretStore, type SecretStore } from '../src/settings/secrets'
import {
  agentMemoryStorage,
  canvasStorage,
  displayThresholdStorage,
  llmStorage,
  memoryStorage,
  perfOverlayStorage,
  storylinePositionStorage,
  tagNodesStorage,
  uiStorage,
  workspaceStorage,
  zoteroStorage,
} from '../src/settings/storage'
import { dispatchSettingsChange, onSettingsChange } from '../src/settings/events'

describe('defaults with empty storage', () => {
  it.each([
    ['magnifier', () => uiStorage.getMagnifierEnabled(), true],
    ['agent panel collapsed', () => uiStorage.getAgentPanelCollapsed(), true],
    ['reader contents', () => uiStorage.getReaderTocVisible(), true],
    ['font scale', () => uiStorage.getFontScale(), 1],
    ['spellcheck', () => uiStorage.getSpellcheckEnabled(), false],
    ['hover tooltip', () => uiStorage.getHoverTooltipEnabled(), true],
    ['lod threshold', () => displayThresholdStorage.getLodThreshold(), 500],
    ['semantic zoom', () => displayThresholdStorage.getSemanticZoomThreshold(), 0.5],
    ['edge label zoom', () => displayThresholdStorage.getEdgeLabelZoomThreshold(), 0.5],
    ['edge hover', () => displayThresholdStorage.getEdgeHoverThreshold(), 1500],
    ['magnifier zoom', () => displayThresholdStorage.getMagnifierZoomThreshold(), 0.4],
    ['provider', () => llmStorage.getProvider(), 'ollama'],
    ['llm enabled', () => llmStorage.getLLMEnabled(), true],
    ['prompt history', () => llmStorage.getPromptHistory(), []],
    ['provider configs', () => llmStorage.getProviderConfigs(), {}],
    ['provider config', () => llmStorage.getProviderConfig('openai'), {}],
    ['chain limit', () => llmStorage.getChainContextLimit(), 25000],
    ['system prompt', () => llmStorage.getSystemPrompt('built-in'), 'built-in'],
    ['agent prompt', () => llmStorage.getAgentPrompt('built-in agent'), 'built-in agent'],
    ['grid snap', () => canvasStorage.getGridSnap(), true],
    ['grid size', () => canvasStorage.getGridSize(), 20],
    ['edge style', () => canvasStorage.getEdgeStyle(), 'hyperbolic'],
    ['radial style', () => canvasStorage.getRadialStyle(), 'compact'],
    ['bubble mode', () => canvasStorage.getBubbleMode(), false],
    ['edge hide threshold', () => canvasStorage.getEdgeHideThreshold(), 0],
    ['edge label size', () => canvasStorage.getEdgeLabelSize(), 12],
    ['hide wikilink edges', () => canvasStorage.getHideWikilinkEdges(), false],
    ['hide storyline edges', () => canvasStorage.getHideStorylineEdges(), false],
    ['zoom mode', () => canvasStorage.getZoomMode(), 'scroll'],
    ['tag nodes', () => tagNodesStorage.getShowTagNodes(), false],
    ['perf overlay', () => perfOverlayStorage.getShowPerfOverlay(), false],
    ['workspaces', () => workspaceStorage.getAll(), []],
    ['current workspace', () => workspaceStorage.getCurrent(), null],
    ['zotero user', () => zoteroStorage.getUserId(), ''],
  ])('%s', (_name, read, expected) => {
    expect(read()).toEqual(expected)
  })
})

describe('boolean encodings', () => {
  it.each([
    // default on: only exactly "false" is off
    [SettingsKeys.magnifier, () => uiStorage.getMagnifierEnabled(), 'false', false],
    [SettingsKeys.magnifier, () => uiStorage.getMagnifierEnabled(), 'FALSE', true],
    [SettingsKeys.magnifier, () => uiStorage.getMagnifierEnabled(), 'no', true],
    [SettingsKeys.hoverTooltipEnabled, () => uiStorage.getHoverTooltipEnabled(), '', true],
    [SettingsKeys.llmEnabled, () => llmStorage.getLLMEnabled(), 'false', false],
    [SettingsKeys.readerTocVisible, () => uiStorage.getReaderTocVisible(), '0', true],
    // default off: only exactly "true" is on
    [SettingsKeys.canvasBubbleMode, () => canvasStorage.getBubbleMode(), 'TRUE', false],
    [SettingsKeys.canvasBubbleMode, () => canvasStorage.getBubbleMode(), 'true', true],
    [SettingsKeys.spellcheckEnabled, () => uiStorage.getSpellcheckEnabled(), '1', false],
    [SettingsKeys.showTagNodes, () => tagNodesStorage.getShowTagNodes(), 'true', true],
    [SettingsKeys.showPerfOverlay, () => perfOverlayStorage.getShowPerfOverlay(), 'yes', false],
  ])('%s stored %j reads %s', (key, read, stored, expected) => {
    localStorage.setItem(key, stored)
    expect(read()).toBe(expected)
  })

  it('setters store the texts "true" and "false"', () => {
    uiStorage.setSpellcheckEnabled(true)
    canvasStorage.setBubbleMode(false)
    expect(localStorage.getItem(SettingsKeys.spellcheckEnabled)).toBe('true')
    expect(localStorage.getItem(SettingsKeys.canvasBubbleMode)).toBe('false')
  })
})

describe('numbers and enumerations', () => {
  it.each([
    [SettingsKeys.canvasEdgeLabelSize, '20', () => canvasStorage.getEdgeLabelSize(), 12],
    [SettingsKeys.canvasEdgeLabelSize, '3', () => canvasStorage.getEdgeLabelSize(), 8],
    [SettingsKeys.canvasEdgeLabelSize, '10px', () => canvasStorage.getEdgeLabelSize(), 10],
    [SettingsKeys.canvasGridSize, '35.9', () => canvasStorage.getGridSize(), 35],
    [SettingsKeys.canvasGridSize, 'abc', () => canvasStorage.getGridSize(), 20],
    [SettingsKeys.fontScale, '1.25', () => uiStorage.getFontScale(), 1.25],
    [SettingsKeys.fontScale, '', () => uiStorage.getFontScale(), 1],
    [SettingsKeys.semanticZoomThreshold, '0.3x', () => displayThresholdStorage.getSemanticZoomThreshold(), 0.3],
    [SettingsKeys.canvasEdgeStyle, 'zigzag', () => canvasStorage.getEdgeStyle(), 'hyperbolic'],
    [SettingsKeys.canvasEdgeStyle, 'direct', () => canvasStorage.getEdgeStyle(), 'direct'],
    [SettingsKeys.canvasRadialStyle, 'spacious', () => canvasStorage.getRadialStyle(), 'spacious'],
    [SettingsKeys.canvasRadialStyle, 'wide', () => canvasStorage.getRadialStyle(), 'compact'],
    [SettingsKeys.canvasZoomMode, 'pinch', () => canvasStorage.getZoomMode(), 'pinch'],
    [SettingsKeys.canvasZoomMode, 'Pinch', () => canvasStorage.getZoomMode(), 'scroll'],
    [SettingsKeys.llmProvider, '', () => llmStorage.getProvider(), 'ollama'],
  ])('%s stored %j reads %j', (key, stored, read, expected) => {
    localStorage.setItem(key, stored)
    expect(read()).toBe(expected)
  })
})

describe('per-workspace keys', () => {
  it('form the key with an underscore and the workspace id', () => {
    canvasStorage.setGridSnap(false, 'ws-a')
    canvasStorage.setEdgeStyle('curved', 'ws-a')
    canvasStorage.setEdgeLabelSize(9, 'ws-a')
    expect(localStorage.getItem('kavex_canvas_grid_snap_ws-a')).toBe('false')
    expect(localStorage.getItem('kavex_canvas_edge_style_ws-a')).toBe('curved')
    expect(localStorage.getItem('kavex_canvas_edge_label_size_ws-a')).toBe('9')
  })

  it('grid snap off for workspace A leaves the default workspace and workspace B on', () => {
    canvasStorage.setGridSnap(false, 'A')
    expect(canvasStorage.getGridSnap('A')).toBe(false)
    expect(canvasStorage.getGridSnap()).toBe(true)
    expect(canvasStorage.getGridSnap(null)).toBe(true)
    expect(canvasStorage.getGridSnap('B')).toBe(true)
  })

  it("a workspace without its own value reads the default, not the default workspace's value", () => {
    canvasStorage.setEdgeStyle('orthogonal')
    canvasStorage.setEdgeHideThreshold(300)
    expect(canvasStorage.getEdgeStyle('B')).toBe('hyperbolic')
    expect(canvasStorage.getEdgeHideThreshold('B')).toBe(0)
  })

  it('radial style and zoom mode never take a workspace suffix', () => {
    canvasStorage.setRadialStyle('spacious')
    canvasStorage.setZoomMode('pinch')
    expect(localStorage.getItem('kavex_canvas_radial_style')).toBe('spacious')
    expect(localStorage.getItem('kavex_canvas_zoom_mode')).toBe('pinch')
  })
})

describe('parseStoredJson', () => {
  it.each([
    [null, []],
    ['', []],
    ['{not json', []],
    ['[1, 2', []],
    ['undefined', []],
    ['["a"]', ['a']],
  ])('%j yields %j', (text, expected) => {
    expect(parseStoredJson(text, [] as unknown)).toEqual(expected)
  })

  it.each([
    [SettingsKeys.workspaces, '{"id":"w"}', () => workspaceStorage.getAll(), []],
    [SettingsKeys.promptHistory, '"hello"', () => llmStorage.getPromptHistory(), []],
    [SettingsKeys.llmProviderConfigs, '[1]', () => llmStorage.getProviderConfigs(), {}],
    [SettingsKeys.llmProviderConfigs, 'null', () => llmStorage.getProviderConfigs(), {}],
  ])('a stored value of the wrong shape under %s reads as the fallback', (key, stored, read, expected) => {
    localStorage.setItem(key, stored)
    expect(read()).toEqual(expected)
  })
})

describe('current workspace', () => {
  it('stores null as the empty text and reads it back as null', () => {
    workspaceStorage.setCurrent('w1')
    expect(workspaceStorage.getCurrent()).toBe('w1')
    workspaceStorage.setCurrent(null)
    expect(localStorage.getItem(SettingsKeys.currentWorkspace)).toBe('')
    expect(workspaceStorage.getCurrent()).toBeNull()
  })
})

describe('agent panel preference', () => {
  it('discards a stored state once, then honours what the user stores', () => {
    localStorage.setItem(SettingsKeys.agentPanelCollapsed, 'false')
    expect(uiStorage.getAgentPanelCollapsed()).toBe(true)
    expect(localStorage.getItem(SettingsKeys.agentPanelCollapsed)).toBeNull()
    expect(localStorage.getItem('kavex-agent-panel-preference-reset')).toBe('true')
    uiStorage.setAgentPanelCollapsed(false)
    expect(uiStorage.getAgentPanelCollapsed()).toBe(false)
    expect(uiStorage.getAgentPanelCollapsed()).toBe(false)
  })
})

describe('assistant memories and tasks', () => {
  it('addMemory on 50 facts keeps the newest 50', () => {
    const facts = Array.from({ length: 50 }, (_, i) => `fact ${i}`)
    localStorage.setItem('kavex_memories_w1', JSON.stringify(facts))
    memoryStorage.addMemory('w1', 'fact 50')
    const kept = memoryStorage.getMemories('w1')
    expect(kept).toHaveLength(50)
    expect(kept[0]).toBe('fact 1')
    expect(kept.at(-1)).toBe('fact 50')
  })

  it('pop and peek on an empty stack return null', () => {
    expect(agentMemoryStorage.popTask('w1')).toBeNull()
    expect(agentMemoryStorage.peekTask('w1')).toBeNull()
    localStorage.setItem('kavex_agent_stack_w1', 'garbage')
    expect(agentMemoryStorage.popTask('w1')).toBeNull()
  })

  it('pushTask stamps an id and time; pop returns tasks last in, first out', () => {
    const a = agentMemoryStorage.pushTask('w1', { title: 'a' })
    const b = agentMemoryStorage.pushTask('w1', { title: 'b' })
    expect(a.id).toMatch(/^task_\d+_[0-9a-z]{5}$/)
    expect(Number.isNaN(Date.parse(a.created_at))).toBe(false)
    expect(agentMemoryStorage.peekTask('w1')).toEqual(b)
    expect(agentMemoryStorage.popTask('w1')).toEqual(b)
    expect(agentMemoryStorage.getStack('w1')).toEqual([a])
    expect(agentMemoryStorage.getStack('w2')).toEqual([])
  })

  it('updateProgress clamps to 0..100 and records the completed action', () => {
    agentMemoryStorage.updateProgress('w1', 50)
    expect(agentMemoryStorage.getSession('w1')).toBeNull()
    agentMemoryStorage.setSession('w1', {
      goal: 'g', progress: 0, completed: [], current_step: '', next_steps: [], blockers: [],
      started_at: '2024-01-01T00:00:00.000Z',
    })
    agentMemoryStorage.updateProgress('w1', 140, 'wrote outline')
    expect(agentMemoryStorage.getSession('w1')).toMatchObject({ progress: 100, completed: ['wrote outline'] })
    agentMemoryStorage.updateProgress('w1', -5)
    expect(agentMemoryStorage.getAgentMemory('w1')).toMatchObject({ session: { progress: 0 }, stack: [], facts: [] })
  })

  it('storyline positions round-trip and read null when unparsable', () => {
    storylinePositionStorage.setPosition('s1', { nodeIndex: 3, scrollTop: 120 })
    expect(storylinePositionStorage.getPosition('s1')).toEqual({ nodeIndex: 3, scrollTop: 120 })
    localStorage.setItem('kavex-storyline-position-s2', '{oops')
    expect(storylinePositionStorage.getPosition('s2')).toBeNull()
    storylinePositionStorage.clearPosition('s1')
    expect(storylinePositionStorage.getPosition('s1')).toBeNull()
  })
})

describe('secrets', () => {
  function allStoredText(): string {
    return Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join('\n')
  }

  it('keys typed by the user never reach local storage', async () => {
    setSecretStore(new MemorySecretStore())
    await llmStorage.setSearchApiKey('tvly-SECRET1')
    await zoteroStorage.setApiKey('zot-SECRET2')
    await llmStorage.setProviderConfig('openai', { apiKey: 'sk-SECRET3', model: 'gpt', maxTokens: 100 })
    await llmStorage.setProviderConfigs({
      anthropic: { apiKey: 'sk-ant-SECRET4', baseUrl: 'https://example.org' },
      openai: { model: 'gpt' },
    })
    expect(allStoredText()).not.toMatch(/SECRET/)
    expect(llmStorage.getProviderConfigs()).toEqual({
      anthropic: { baseUrl: 'https://example.org' },
      openai: { model: 'gpt' },
    })
    expect(await llmStorage.getSearchApiKey()).toBe('tvly-SECRET1')
    expect(await zoteroStorage.getApiKey()).toBe('zot-SECRET2')
    // A config written without a key leaves the stored key alone.
    expect(await llmStorage.getProviderConfigWithKey('openai')).toEqual({ model: 'gpt', apiKey: 'sk-SECRET3' })
  })

  it('keeps both providers when two are stored at once', async () => {
    setSecretStore(new MemorySecretStore())
    await Promise.all([
      llmStorage.setProviderConfig('openai', { apiKey: 'sk-one', model: 'gpt-4o' }),
      llmStorage.setProviderConfig('anthropic', { apiKey: 'sk-two', model: 'claude' }),
    ])
    expect(llmStorage.getProviderConfigs()).toEqual({ openai: { model: 'gpt-4o' }, anthropic: { model: 'claude' } })
    expect(await llmStorage.getProviderApiKey('anthropic')).toBe('sk-two')
  })

  it.each([
    ['ollama', '', true],
    ['openai-compatible', '', true],
    ['openai', '', false],
    ['openai', 'sk-x', true],
    ['anthropic', 'sk-ant', true],
  ])('isLLMConfigured for %s with key %j: %s', async (provider, key, expected) => {
    setSecretStore(new MemorySecretStore())
    llmStorage.setProvider(provider)
    if (key) await llmStorage.setProviderConfig(provider, { apiKey: key })
    expect(await llmStorage.isLLMConfigured()).toBe(expected)
  })

  it('a store that cannot supply a secret reads as the empty text: features stay unconfigured', async () => {
    const broken: SecretStore = {
      get: () => Promise.reject(new Error('keyring locked')),
      set: () => Promise.reject(new Error('keyring locked')),
      remove: () => Promise.reject(new Error('keyring locked')),
    }
    setSecretStore(broken)
    zoteroStorage.setUserId('12345')
    llmStorage.setProvider('anthropic')
    expect(await zoteroStorage.getApiKey()).toBe('')
    expect(await zoteroStorage.isConfigured()).toBe(false)
    expect(await llmStorage.isLLMConfigured()).toBe(false)
    setSecretStore(new MemorySecretStore())
  })

  it('zotero is configured only with both the user id and the key', async () => {
    setSecretStore(new MemorySecretStore())
    await zoteroStorage.setApiKey('k')
    expect(await zoteroStorage.isConfigured()).toBe(false)
    zoteroStorage.setUserId('42')
    expect(await zoteroStorage.isConfigured()).toBe(true)
  })
})

describe('change events', () => {
  it('a listener that re-reads storage sees the value stored before the event', () => {
    const seen: [string, number][] = []
    const stop = onSettingsChange('kavex-edge-hide-threshold-change', (detail) =>
      seen.push([canvasStorage.getEdgeStyle(), detail]),
    )
    canvasStorage.setEdgeStyle('straight')
    dispatchSettingsChange('kavex-edge-hide-threshold-change', 400)
    stop()
    dispatchSettingsChange('kavex-edge-hide-threshold-change', 500)
    expect(seen).toEqual([['straight', 400]])
  })
})
