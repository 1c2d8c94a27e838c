import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Edge, Node } from '../../../src/bridge/contracts'
import {
  argString,
  extractJsonArray,
  hasLLMToolHandler,
  kebabToTitle,
  parseToolArgs,
  runLLMToolHandler,
  stripYamlFence,
  type LLMToolContext,
  type LLMToolStore,
} from '../../../src/panels/agent/llmToolHandlers'
import { memoryStorage } from '../../../src/settings/storage'
import { recordContentUndo, setContentUndoSink, type ContentUndoItem } from '../../../src/stores/contentUndo'
import { useThemesStore } from '../../../src/stores/themes'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { linkRecord, noteRecord } from '../../fixtures/records'

// ---- fixtures --------------------------------------------------------------------------------

function note(id: string, title: string, markdown_content: string | null = null): Node {
  return noteRecord({ id, title, markdown_content })
}

function edge(id: string, source: string, target: string, color: string | null): Edge {
  return linkRecord({ id, source_node_id: source, target_node_id: target, color })
}

/** The canvas as the actions see it: the visible lists, and every colour written, in order. */
interface FakeCanvas extends LLMToolStore {
  nodes: Node[]
  edges: Edge[]
  colored: [string, string | null][]
  edgeColors: [string, string | null][]
  currentWorkspaceId: string | null
}

function fakeCanvas(nodes: Node[] = [], edges: Edge[] = [], withEdgeOps = true): FakeCanvas {
  const canvas: FakeCanvas = {
    nodes,
    edges,
    colored: [],
    edgeColors: [],
    currentWorkspaceId: null,
    getFilteredNodes: () => canvas.nodes,
    getFilteredEdges: () => canvas.edges,
    async updateNodeColor(id, color) {
      canvas.colored.push([id, color])
      const n = canvas.nodes.find((x) => x.id === id)
      if (n) n.color_theme = color
    },
  }
  if (withEdgeOps) {
    canvas.updateEdgeColor = async (id, color) => {
      canvas.edgeColors.push([id, color])
      const e = canvas.edges.find((x) => x.id === id)
      if (e) e.color = color
    }
  }
  return canvas
}

type Answer = string | Error | ((prompt: string) => string)

/** A generator that answers by the first rule whose prefix the prompt starts with; records prompts. */
function scripted(rules: [prefix: string, answer: Answer][] = []) {
  const prompts: string[] = []
  return {
    prompts,
    async generate(prompt: string): Promise<string> {
      prompts.push(prompt)
      const rule = rules.find(([prefix]) => prompt.startsWith(prefix))
      if (!rule) throw new Error(`no scripted answer for: ${prompt.split('\n')[0]}`)
      const answer = rule[1]
      if (answer instanceof Error) throw answer
      return typeof answer === 'function' ? answer(prompt) : answer
    },
  }
}

let native: FakeNative
let themes: ReturnType<typeof useThemesStore>
let logs: string[]

function context(store: LLMToolStore, llmQueue = scripted(), over: Partial<LLMToolContext> = {}): LLMToolContext {
  return {
    llmQueue,
    store,
    themesStore: themes,
    memoryStorage,
    log: (line) => void logs.push(line),
    isCancelled: () => false,
    ...over,
  }
}

const run = (name: string, args: unknown, ctx: LLMToolContext) => runLLMToolHandler(name, args, ctx)

beforeEach(async () => {
  setActivePinia(createPinia())
  native = installFakeNative()
  themes = useThemesStore()
  await themes.initialize()
  logs = []
})

afterEach(() => {
  uninstallFakeNative()
  document.documentElement.removeAttribute('data-theme')
  vi.restoreAllMocks()
})

// ---- argument readers and reply helpers ------------------------------------------------------

describe('argument readers', () => {
  it.each<[string, unknown, unknown]>([
    ['an object', { name: 'x' }, { name: 'x' }],
    ['a list', ['a'], ['a']],
    ['JSON text of an object', '{"name":"x"}', { name: 'x' }],
    ['JSON text of a list', '["a"]', ['a']],
    ['malformed JSON text', '{name: x', {}],
    ['JSON text of a number', '42', {}],
    ['JSON text of null', 'null', {}],
    ['an empty text', '', {}],
    ['nothing', undefined, {}],
    ['null', null, {}],
    ['a number', 7, {}],
  ])('parseToolArgs of %s', (_what, raw, expected) => {
    expect(parseToolArgs(raw)).toEqual(expected)
  })

  it.each<[unknown, string, string | undefined, string]>([
    [{ name: 'x' }, 'name', 'd', 'x'],
    [{ name: '' }, 'name', 'd', ''], // an empty text is a given value, not a missing one
    [{ name: 3 }, 'name', 'd', 'd'],
    [{ name: null }, 'name', 'd', 'd'],
    ['{"name":"x"}', 'name', 'd', 'x'],
    ['{broken', 'name', 'd', 'd'],
    [{}, 'name', undefined, ''],
    [{}, 'toString', 'd', 'd'], // an inherited member is no argument
  ])('argString(%j, %s, %s) is %j', (raw, key, fallback, expected) => {
    expect(argString(raw, key, fallback)).toBe(expected)
  })
})

describe('reply helpers', () => {
  it.each<[string, unknown[] | null]>([
    ['Here you go: [{"category":"a","color":"#fff"}] Enjoy', [{ category: 'a', color: '#fff' }]],
    ['{"list": [1, 2]}', [1, 2]],
    ['', null],
    ['no list at all', null],
    ['] backwards [', null],
    ['[1, 2', null],
    ['[1] and [2]', null], // the span from the first "[" to the last "]" is not JSON
  ])('extractJsonArray(%j)', (text, expected) => {
    expect(extractJsonArray(text)).toEqual(expected)
  })

  it.each([
    ['```yaml\nname: x\n```', 'name: x'],
    ['```yml\nname: x\n```', 'name: x'],
    ['```\nname: x\n```', 'name: x'],
    ['  \n```yaml\nname: x\nis_dark: true\n```  \n', 'name: x\nis_dark: true'],
    ['name: x', 'name: x'],
    ['Sure:\n```yaml\nname: x\n```', 'Sure:\n```yaml\nname: x\n```'], // only a fence at the very start
    ['```yaml\r\nname: x\r\n```', 'name: x'],
  ])('stripYamlFence(%j)', (text, expected) => {
    expect(stripYamlFence(text)).toBe(expected)
  })

  it.each([
    ['crazy-bananas', 'Crazy Bananas'],
    ['custom-theme', 'Custom Theme'],
    ['ocean', 'Ocean'],
    ['a--b', 'A  B'],
    ['', ''],
  ])('kebabToTitle(%j) is %j', (name, expected) => {
    expect(kebabToTitle(name)).toBe(expected)
  })
})

// ---- the table -------------------------------------------------------------------------------

describe('the action table', () => {
  it.each([
    ['create_theme', true],
    ['update_theme', true],
    ['apply_theme', true],
    ['list_themes', true],
    ['remember', true],
    ['smart_color', true],
    ['color_matching', true],
    ['color_regex', true],
    ['reset_edge_colors', true],
    ['smart_move', false],
    ['web_search', false],
    ['constructor', false],
    ['__proto__', false],
  ])('holds %s: %s', (name, held) => {
    expect(hasLLMToolHandler(name)).toBe(held)
  })

  it('answers null for a name it lacks and touches nothing', async () => {
    const canvas = fakeCanvas([note('a', 'A')])
    const llm = scripted()
    expect(await run('smart_move', { instruction: 'x' }, context(canvas, llm))).toBeNull()
    expect(llm.prompts).toEqual([])
    expect(canvas.colored).toEqual([])
  })

  it('makes one undo step of every note text changed while an action runs', async () => {
    const pushed: ContentUndoItem[][] = []
    setContentUndoSink({ pushContentsUndo: (items) => void pushed.push(items) })
    try {
      // A store that records the previous text of each note it touches, as the nodes store does.
      const canvas = fakeCanvas([note('a', 'A1', 'old a'), note('b', 'A2', 'old b'), note('c', 'B')])
      const paint = canvas.updateNodeColor
      canvas.updateNodeColor = async (id, color) => {
        const n = canvas.nodes.find((x) => x.id === id)!
        recordContentUndo({ nodeId: id, content: n.markdown_content, title: n.title })
        await paint(id, color)
      }
      expect(await run('color_regex', { regex: '^A' }, context(canvas))).toBe('Colored 2/3 nodes matching /^A/: A1, A2')
      expect(pushed).toEqual([
        [
          { nodeId: 'a', content: 'old a', title: 'A1' },
          { nodeId: 'b', content: 'old b', title: 'A2' },
        ],
      ])
    } finally {
      setContentUndoSink(null)
    }
  })
})

// ---- themes ----------------------------------------------------------------------------------

const OCEAN_YAML = [
  'name: ocean-breeze',
  'display_name: Ocean Breeze',
  'description: calm sea',
  'is_dark: false',
  'variables:',
  '  bg_canvas: "#e6f4fa"',
  '  bg_surface: "#ffffff"',
  '  bg_surface_alt: "#d9eef7"',
  '  bg_elevated: "#ffffff"',
  '  text_main: "#0b3954"',
  '  text_secondary: "#1d5c7a"',
  '  text_muted: "#6c93a8"',
  '  border_default: "#b5d8e8"',
  '  border_subtle: "#d9eef7"',
  '  primary_color: "#087e8b"',
  '  danger_color: "#c81d25"',
  '  danger_bg: "#fdecea"',
  '  danger_border: "#f5b7b1"',
  '  dot_color: "#b5d8e8"',
  '  shadow_sm: "rgba(11, 57, 84, 0.05)"',
  '  shadow_md: "rgba(11, 57, 84, 0.1)"',
].join('\n')

const CREATE_PROMPT = `Create a YAML theme configuration based on this description: "calm sea"

The theme should have this structure:
name: "ocean-breeze"
display_name: "Ocean Breeze"
description: "calm sea"
is_dark: false (or true if it's a dark theme)
variables:
  bg_canvas: "#hex"
  bg_surface: "#hex"
  bg_surface_alt: "#hex"
  bg_elevated: "#hex"
  text_main: "#hex"
  text_secondary: "#hex"
  text_muted: "#hex"
  border_default: "#hex"
  border_subtle: "#hex"
  primary_color: "#hex"
  danger_color: "#hex"
  danger_bg: "#hex"
  danger_border: "#hex"
  dot_color: "#hex"
  shadow_sm: "rgba(...)"
  shadow_md: "rgba(...)"

Make colors match the description. Be creative! Output ONLY the YAML, no explanations.`

const themeStyleText = () =>
  [...(document.getElementById('kavex-dynamic-theme') as HTMLStyleElement).sheet!.cssRules].map((r) => r.cssText).join('\n')

describe('create_theme', () => {
  it('stores the YAML of a fenced reply through the native command and applies it', async () => {
    const llm = scripted([['Create a YAML theme', '```yaml\n' + OCEAN_YAML + '\n```']])
    const result = await run('create_theme', { name: 'ocean-breeze', description: 'calm sea' }, context(fakeCanvas(), llm))
    expect(result).toBe('Created and applied theme "ocean-breeze"')
    expect(llm.prompts).toEqual([CREATE_PROMPT])
    expect(native.callsOf('create_theme')).toEqual([
      { input: { name: 'ocean-breeze', display_name: 'Ocean Breeze', yaml_content: OCEAN_YAML } },
    ])
    expect(themes.currentThemeName).toBe('ocean-breeze')
    expect(localStorage.getItem('kavex-theme')).toBe('ocean-breeze')
    expect(document.documentElement.getAttribute('data-theme')).toBe('ocean-breeze')
    expect(themeStyleText()).toContain('--bg-canvas: #e6f4fa')
    expect(logs).toEqual(['> Creating theme: ocean-breeze'])
  })

  it('answers the native refusal whole and neither adds nor applies a theme', async () => {
    // What the native validator says of a display name written as the theme's name.
    const refusal = 'Invalid theme YAML: Invalid theme: Theme name cannot contain spaces (use kebab-case)'
    native.handle('create_theme', () => {
      throw refusal
    })
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const before = themes.themes.map((t) => t.name)
    const llm = scripted([['Create a YAML theme', OCEAN_YAML.replace('name: ocean-breeze', 'name: Ocean Breeze')]])
    const result = await run('create_theme', { name: 'ocean-breeze', description: 'calm sea' }, context(fakeCanvas(), llm))
    expect(result).toBe(`Failed to create theme: ${refusal}`)
    expect(themes.themes.map((t) => t.name)).toEqual(before)
    expect(themes.currentThemeName).toBe('light')
    expect(localStorage.getItem('kavex-theme')).toBeNull()
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    expect(error).toHaveBeenCalledWith('[ThemeHandler] Error creating theme:', refusal)
  })

  it.each<[string, unknown, string, string]>([
    ['an object', { name: 'crazy-bananas' }, 'crazy-bananas', 'Crazy Bananas'],
    ['JSON text', '{"name":"crazy-bananas","description":"yellow"}', 'crazy-bananas', 'Crazy Bananas'],
    ['malformed JSON text', '{"name": "crazy-ban', 'custom-theme', 'Custom Theme'],
    ['nothing', undefined, 'custom-theme', 'Custom Theme'],
  ])('reads its arguments from %s', async (_what, args, name, display) => {
    const llm = scripted([['Create a YAML theme', `name: ${name}\nvariables: {}`]])
    expect(await run('create_theme', args, context(fakeCanvas(), llm))).toBe(`Created and applied theme "${name}"`)
    expect(llm.prompts[0]).toContain(`\nname: "${name}"\ndisplay_name: "${display}"\n`)
    expect(native.callsOf('create_theme')[0]).toMatchObject({ input: { name, display_name: display } })
  })

  it.each<[string, Answer, string]>([
    ['an empty reply', '  \n', 'Failed to generate theme'],
    ['a failed request', new Error('Request timed out'), 'Failed to create theme: Request timed out'],
  ])('with %s stores nothing', async (_what, answer, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const llm = scripted([['Create a YAML theme', answer]])
    expect(await run('create_theme', { name: 'x' }, context(fakeCanvas(), llm))).toBe(expected)
    expect(native.callsOf('create_theme')).toEqual([])
    expect(themes.currentThemeName).toBe('light')
  })
})

describe('update_theme', () => {
  async function addCustom(): Promise<string> {
    const theme = await themes.createTheme({ name: 'ocean-breeze', display_name: 'Ocean Breeze', yaml_content: OCEAN_YAML })
    return theme.id
  }

  it('sends the stored YAML with the instruction and stores the stripped reply, display name unchanged', async () => {
    const id = await addCustom()
    const updated = OCEAN_YAML.replace('#e6f4fa', '#cce9f5')
    const llm = scripted([['Update this theme YAML', '```yaml\n' + updated + '\n```']])
    const result = await run('update_theme', '{"name":"ocean-breeze","changes":"darker canvas"}', context(fakeCanvas(), llm))
    expect(result).toBe('Updated theme "ocean-breeze"')
    expect(llm.prompts).toEqual([
      'Update this theme YAML based on the instruction: "darker canvas"\n\nCurrent theme YAML:\n' +
        OCEAN_YAML +
        '\n\nApply the changes and output the complete updated YAML. Output ONLY the YAML, no explanations.',
    ])
    expect(native.callsOf('update_theme')).toEqual([
      { input: { id, yaml_content: updated, display_name: 'Ocean Breeze' } },
    ])
    expect(themes.themes.find((t) => t.id === id)?.yaml_content).toBe(updated)
    expect(themes.currentThemeName).toBe('light') // updating does not apply
    expect(logs).toEqual(['> Updating theme: ocean-breeze'])
  })

  it('answers the native refusal whole and keeps the stored text', async () => {
    const id = await addCustom()
    const refusal = 'Invalid theme YAML: Invalid theme: bg_canvas has invalid color format: 12px'
    native.handle('update_theme', () => {
      throw refusal
    })
    const llm = scripted([['Update this theme YAML', OCEAN_YAML.replace('"#e6f4fa"', '"12px"')]])
    const result = await run('update_theme', { name: 'ocean-breeze', changes: 'x' }, context(fakeCanvas(), llm))
    expect(result).toBe(`Failed to update theme: ${refusal}`)
    expect(themes.themes.find((t) => t.id === id)?.yaml_content).toBe(OCEAN_YAML)
  })

  it.each<[string, unknown, string]>([
    ['a built-in theme', { name: 'dark', changes: 'x' }, 'Cannot modify built-in themes'],
    ['an unknown theme', { name: 'nope', changes: 'x' }, 'Theme "nope" not found'],
    ['another letter case', { name: 'Dark', changes: 'x' }, 'Theme "Dark" not found'],
    ['no name', { changes: 'x' }, 'Theme name required'],
  ])('refuses %s without a request', async (_what, args, expected) => {
    const llm = scripted()
    expect(await run('update_theme', args, context(fakeCanvas(), llm))).toBe(expected)
    expect(llm.prompts).toEqual([])
    expect(native.callsOf('update_theme')).toEqual([])
  })

  it('with an empty reply changes nothing', async () => {
    await addCustom()
    const llm = scripted([['Update this theme YAML', '']])
    expect(await run('update_theme', { name: 'ocean-breeze' }, context(fakeCanvas(), llm))).toBe(
      'Failed to generate updated theme',
    )
    expect(native.callsOf('update_theme')).toEqual([])
  })
})

describe('apply_theme and list_themes', () => {
  it.each<[unknown, string, string]>([
    [{ name: 'cyber' }, 'Applied theme "cyber"', 'cyber'],
    [{ name: 'Cyber' }, 'Theme "Cyber" not found. Available: cyber, dark, light, pitch-black', 'light'],
    [{}, 'Theme name required', 'light'],
  ])('apply_theme %j', async (args, expected, current) => {
    expect(await run('apply_theme', args, context(fakeCanvas()))).toBe(expected)
    expect(themes.currentThemeName).toBe(current)
  })

  it('lists built-in and custom themes and the current one', async () => {
    expect(await run('list_themes', {}, context(fakeCanvas()))).toBe(
      'Built-in themes: cyber, dark, light, pitch-black\nCustom themes: (none)\nCurrent: light',
    )
    await themes.createTheme({ name: 'zebra', display_name: 'Zebra', yaml_content: 'name: zebra' })
    await themes.createTheme({ name: 'autumn', display_name: 'Autumn', yaml_content: 'name: autumn' })
    themes.setTheme('dark')
    expect(await run('list_themes', undefined, context(fakeCanvas()))).toBe(
      'Built-in themes: cyber, dark, light, pitch-black\nCustom themes: zebra, autumn\nCurrent: dark',
    )
  })
})

// ---- facts -----------------------------------------------------------------------------------

describe('remember', () => {
  it('appends the fact under the workspace key and keeps the newest 50', async () => {
    const canvas = fakeCanvas()
    for (let i = 1; i <= 51; i++) await run('remember', { message: `fact ${i}` }, context(canvas))
    const facts = memoryStorage.getMemories('default')
    expect(facts).toHaveLength(50)
    expect([facts[0], facts[49]]).toEqual(['fact 2', 'fact 51'])

    canvas.currentWorkspaceId = 'ws-1'
    expect(await run('remember', '{"message":"uses APA style"}', context(canvas))).toBe(
      'Remembered for this workspace: uses APA style',
    )
    expect(memoryStorage.getMemories('ws-1')).toEqual(['uses APA style'])
    expect(logs.at(-1)).toBe('[memory] uses APA style')
  })

  it.each([[{}], [{ message: '' }], [{ message: '   ' }], ['{broken']])('%j is nothing to remember', async (args) => {
    expect(await run('remember', args, context(fakeCanvas()))).toBe('Nothing to remember')
    expect(memoryStorage.getMemories('default')).toEqual([])
  })
})

// ---- colours ---------------------------------------------------------------------------------

const MAPPING_PROMPT = [
  'Extract category-to-color mappings from: "departments red, people blue"',
  'Output as JSON array: [{"category":"name","color":"#hex"}]',
  'Available colors: #ef4444 (red), #f97316 (orange), #eab308 (yellow), #22c55e (green), #3b82f6 (blue), ' +
    '#8b5cf6 (purple), #ec4899 (pink), #6b7280 (gray)',
  'Example: "departments red, people blue" -> [{"category":"departments","color":"#ef4444"},' +
    '{"category":"people","color":"#3b82f6"}]',
  'Output ONLY the JSON array:',
].join('\n')

describe('smart_color', () => {
  const graph = () =>
    fakeCanvas([
      note('n1', 'Physics Department'),
      note('n2', 'Ada Lovelace', 'A mathematician. #people'),
      note('n3', 'Blue Whale'),
    ])

  it('asks for the mapping, classifies the notes and colours each by its category', async () => {
    const canvas = graph()
    const llm = scripted([
      ['Extract category-to-color', 'Sure! [{"category":"Departments","color":"#ef4444"},{"category":"people","color":"#3b82f6"}]'],
      ['Classify each item', '1. departments\n2. NONE'],
    ])
    const result = await run('smart_color', { instruction: 'departments red, people blue' }, context(canvas, llm))
    expect(result).toBe('Colored 2/3 nodes based on semantic classification')
    expect(llm.prompts[0]).toBe(MAPPING_PROMPT)
    expect(llm.prompts).toHaveLength(2) // the tagged note costs no request
    expect(canvas.colored).toEqual([
      ['n1', '#ef4444'],
      ['n2', '#3b82f6'],
    ])
    expect(logs[0]).toBe('> Smart color: 3 nodes (batch classification)')
    expect(logs[1]).toBe('> Categories: Departments, people')
    expect(logs.slice(-2)).toEqual(['> Physics Department -> departments', '> Ada Lovelace -> people'])
  })

  it.each<[string, Answer, string]>([
    ['no list', 'I would colour departments red.', 'Could not parse color instruction'],
    ['an empty list', '[]', 'Could not parse color instruction'],
    ['no well-formed entry', '[{"name":"x"}, "red"]', 'Could not parse color instruction'],
    ['a failed request', new Error('Connection refused'), 'Could not reach the model to interpret the colour instruction: Connection refused'],
  ])('with %s colours nothing after one request', async (_what, answer, expected) => {
    const canvas = graph()
    const llm = scripted([['Extract category-to-color', answer]])
    expect(await run('smart_color', '{"instruction":"departments red"}', context(canvas, llm))).toBe(expected)
    expect(llm.prompts).toHaveLength(1)
    expect(canvas.colored).toEqual([])
  })

  it('stops between notes once cancelled, keeping what it coloured', async () => {
    const canvas = graph()
    const llm = scripted([
      ['Extract category-to-color', '[{"category":"departments","color":"#ef4444"},{"category":"people","color":"#3b82f6"}]'],
      ['Classify each item', '1. departments\n2. departments'],
    ])
    const ctx = context(canvas, llm, { isCancelled: () => canvas.colored.length > 0 })
    expect(await run('smart_color', { instruction: 'x' }, ctx)).toBe('Stopped. Colored 1/3 nodes.')
    expect(canvas.colored).toEqual([['n1', '#ef4444']])
    expect(logs.at(-1)).toBe('> Stopped after 1 nodes')
  })

  it('with no notes asks nothing', async () => {
    const llm = scripted()
    expect(await run('smart_color', { instruction: 'x' }, context(fakeCanvas(), llm))).toBe('No nodes to color')
    expect(llm.prompts).toEqual([])
  })
})

describe('color_matching', () => {
  it('colours a tagged note without a request and asks once per other note', async () => {
    const canvas = fakeCanvas([
      note('a', 'Ada Lovelace', 'Wrote the first program. #Person'),
      note('b', 'Analytical Engine'),
      note('c', 'Charles Babbage'),
      note('d', 'Difference Engine'),
    ])
    const llm = scripted([
      ['Is "Analytical Engine"', 'NO'],
      ['Is "Charles Babbage"', '  yes, a person'],
      ['Is "Difference Engine"', new Error('Request timed out')],
    ])
    const result = await run('color_matching', { pattern: ' #person ', color: '#22c55e' }, context(canvas, llm))
    expect(result).toBe('Colored 2/4 nodes: Ada Lovelace, Charles Babbage')
    expect(llm.prompts).toEqual([
      'Is "Analytical Engine" a #person? Answer only YES or NO.',
      'Is "Charles Babbage" a #person? Answer only YES or NO.',
      'Is "Difference Engine" a #person? Answer only YES or NO.',
    ])
    expect(canvas.colored).toEqual([
      ['a', '#22c55e'],
      ['c', '#22c55e'],
    ])
    expect(logs).toEqual([
      '> color_matching: semantic evaluation of 4 nodes for "#person"',
      '> Ada Lovelace -> tag',
      '> Analytical Engine -> NO',
      '> Charles Babbage -> YES',
      '> Difference Engine: failed - Request timed out',
    ])
  })

  it('lists five titles and "..." beyond five, in the default red', async () => {
    const canvas = fakeCanvas(['A', 'B', 'C', 'D', 'E', 'F'].map((t) => note(t, `Title ${t}`)))
    const llm = scripted([['Is ', 'YES']])
    expect(await run('color_matching', { pattern: 'thing' }, context(canvas, llm))).toBe(
      'Colored 6/6 nodes: Title A, Title B, Title C, Title D, Title E...',
    )
    expect(new Set(canvas.colored.map(([, c]) => c))).toEqual(new Set(['#ef4444']))
  })

  it.each<[unknown, string]>([
    [{ pattern: '  ' }, 'Criterion required'],
    [{}, 'Criterion required'],
  ])('%j is refused', async (args, expected) => {
    expect(await run('color_matching', args, context(fakeCanvas([note('a', 'A')])))).toBe(expected)
  })

  it('says when nothing matches, and stops once cancelled', async () => {
    const canvas = fakeCanvas([note('a', 'A'), note('b', 'B')])
    expect(await run('color_matching', { pattern: 'city' }, context(canvas, scripted([['Is ', 'No.']])))).toBe(
      'No nodes match "city"',
    )
    const ctx = context(canvas, scripted([['Is ', 'YES']]), { isCancelled: () => canvas.colored.length === 1 })
    expect(await run('color_matching', { pattern: 'city' }, ctx)).toBe('Stopped. Colored 1/2 nodes.')
    expect(logs.at(-1)).toBe('> Stopped after 1 nodes')
  })
})

describe('color_regex', () => {
  const titles = ['Chapter 1', 'chapter 22', 'Epilogue', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!']

  // Accepted and refused patterns. Refused ones colour nothing: a model-written pattern must not
  // be able to hold the interface's one thread.
  it.each<[string, string]>([
    ['^chapter', 'Colored 2/4 nodes matching /^chapter/: Chapter 1, chapter 22'],
    ['\\d{2,3}$', 'Colored 1/4 nodes matching /\\d{2,3}$/: chapter 22'],
    ['(?:pro|epi)logue', 'Colored 1/4 nodes matching /(?:pro|epi)logue/: Epilogue'],
    ['(ch)apter \\d+', 'Colored 2/4 nodes matching /(ch)apter \\d+/: Chapter 1, chapter 22'],
    ['(a)\\1+!', 'Colored 1/4 nodes matching /(a)\\1+!/: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!'],
    ['[(+)*]', 'No nodes match regex /[(+)*]/'], // quantifier signs inside a class are letters
    ['(ab){2}', 'No nodes match regex /(ab){2}/'],
    ['x{', 'No nodes match regex /x{/'], // a lone brace is a letter
    ['(a+)+$', 'Invalid regex: nested quantifiers are not allowed'],
    ['(.*)*', 'Invalid regex: nested quantifiers are not allowed'],
    ['(\\w+\\s?)*$', 'Invalid regex: nested quantifiers are not allowed'],
    ['(a*?)+?', 'Invalid regex: nested quantifiers are not allowed'],
    ['((ab)*c)+', 'Invalid regex: nested quantifiers are not allowed'],
    ['(?:a{2,})*', 'Invalid regex: nested quantifiers are not allowed'],
    ['(?<run>a|b+){3}', 'Invalid regex: nested quantifiers are not allowed'],
    ['(a)(b\\1){2,}', 'Invalid regex: nested quantifiers are not allowed'],
    ['(?=a+)*x', 'Invalid regex: nested quantifiers are not allowed'],
    ['a'.repeat(200), 'No nodes match regex /' + 'a'.repeat(200) + '/'],
    ['a'.repeat(201), 'Invalid regex: pattern longer than 200 characters'],
    ['😀'.repeat(200), 'No nodes match regex /' + '😀'.repeat(200) + '/'], // characters, not code units
  ])('/%s/', async (regex, expected) => {
    const canvas = fakeCanvas(titles.map((t, i) => note(`n${i}`, t)))
    const result = await run('color_regex', { regex, color: '#3b82f6' }, context(canvas))
    expect(result).toBe(expected)
    if (expected.startsWith('Invalid') || expected.startsWith('No nodes')) expect(canvas.colored).toEqual([])
  })

  it('answers a pattern that does not compile with the compile error', async () => {
    const canvas = fakeCanvas([note('a', 'A')])
    const result = await run('color_regex', { regex: '[unclosed' }, context(canvas))
    expect(result).toMatch(/^Invalid regex: .*\[unclosed.*Unterminated character class$/)
    expect(canvas.colored).toEqual([])
    expect(logs).toEqual([])
  })

  it('tests only the first 10,000 characters of a note', async () => {
    const canvas = fakeCanvas([
      note('late', 'Late', 'x'.repeat(19_990) + 'needle0000'), // 20,000 characters
      note('early', 'Early', 'x'.repeat(9_994) + 'needle' + 'x'.repeat(10_000)),
      note('pair', 'Pair', 'x'.repeat(9_999) + '😀' + 'tail'), // the cut keeps the whole pair
    ])
    expect(await run('color_regex', { regex: 'needle', field: 'content' }, context(canvas))).toBe(
      'Colored 1/3 nodes matching /needle/: Early',
    )
    expect(await run('color_regex', { regex: '😀$', field: 'content' }, context(canvas))).toBe(
      'Colored 1/3 nodes matching /😀$/: Pair',
    )
  })

  it('matches titles by default, ignoring letter case, and lists five titles then "..."', async () => {
    const canvas = fakeCanvas([
      ...['N1', 'n2', 'N3', 'n4', 'N5', 'n6'].map((t) => note(t, t, 'other')),
      note('z', 'Zed', 'N in the content'),
    ])
    const result = await run('color_regex', '{"regex":" ^n "}', context(canvas))
    expect(result).toBe('Colored 6/7 nodes matching /^n/: N1, n2, N3, n4, N5...')
    expect(canvas.colored.every(([, c]) => c === '#ef4444')).toBe(true)
    expect(logs).toEqual(['> color_regex: matching /^n/i on title in 7 nodes', '> Colored 6 nodes: N1, n2, N3, n4, N5...'])
  })

  it.each<[unknown, string]>([
    [{ regex: '   ' }, 'Regex pattern required'],
    ['{oops', 'Regex pattern required'],
    [{ regex: 'zzz' }, 'No nodes match regex /zzz/'],
  ])('%j', async (args, expected) => {
    const canvas = fakeCanvas([note('a', 'Alpha', null)])
    expect(await run('color_regex', args, context(canvas))).toBe(expected)
    expect(canvas.colored).toEqual([])
  })
})

describe('reset_edge_colors', () => {
  it('clears the colour of every coloured edge and counts only those', async () => {
    const canvas = fakeCanvas([], [edge('e1', 'a', 'b', '#ff0000'), edge('e2', 'b', 'c', null), edge('e3', 'c', 'a', '#00f')])
    expect(await run('reset_edge_colors', {}, context(canvas))).toBe('Reset 2/3 edge colors to default')
    expect(canvas.edgeColors).toEqual([
      ['e1', null],
      ['e3', null],
    ])
    expect(await run('reset_edge_colors', {}, context(canvas))).toBe('Reset 0/3 edge colors to default')
  })

  it('says so when the store has no edge operations', async () => {
    const canvas = fakeCanvas([], [edge('e1', 'a', 'b', '#ff0000')], false)
    expect(await run('reset_edge_colors', {}, context(canvas))).toBe('Edge operations not available')
  })
})
