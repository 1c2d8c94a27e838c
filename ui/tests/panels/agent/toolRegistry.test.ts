import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setLogLevel } from '../../../src/bridge/logger'
import { createToolContext, type ToolContext } from '../../../src/panels/createToolContext'
import { markError } from '../../../src/panels/llm/errors'
import { registerAllTools } from '../../../src/panels/agent/registerAllTools'
import {
  cleanModelText,
  LATEX_COMMAND_PATTERN,
  lookupNodeByTitle,
  toolRegistry,
  ToolRegistry,
  type ToolArgs,
  type ToolHandler,
} from '../../../src/panels/agent/toolRegistry'
import { executeRegisteredTool, runRegisteredTool, UNHANDLED_PREFIX } from '../../../src/panels/executeRegisteredTool'
import { useEdgesStore } from '../../../src/stores/edges'
import { installFakeNative, uninstallFakeNative } from '../../fakeNative'
import { listSource } from './agentHarness'

function contextWithLog(): { context: ToolContext; lines: string[] } {
  const lines: string[] = []
  const context = createToolContext({
    ...listSource(() => [], () => []),
    log: (line) => lines.push(line),
    screenToCanvas: (x, y) => ({ x, y }),
    snapToGrid: (v) => v,
    getOllamaModel: () => 'test-model',
    getOllamaContextLength: () => 4096,
    pushContentUndo: () => {},
    pushContentsUndo: () => {},
    service: null,
    getRunSelection: () => null,
    getEditingNodeId: () => null,
    addNodesToZotero: async () => ({}),
  })
  return { context, lines }
}

const schema = { type: 'object', properties: {}, required: [] }

function registryWith(tools: Record<string, ToolHandler>, category?: string): ToolRegistry {
  const registry = new ToolRegistry()
  for (const [name, handler] of Object.entries(tools)) {
    registry.register({ name, description: name, parameters: schema }, handler, category ? { category } : {})
  }
  return registry
}

const names = (defs: { function: { name: string } }[]) => defs.map((d) => d.function.name)

let warn: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  vi.restoreAllMocks()
})

describe('execute', () => {
  it('answers an unregistered name with the hand-on marker and logs nothing', async () => {
    const { context, lines } = contextWithLog()
    expect(await new ToolRegistry().execute('smart_cluster', '{"a":1}', context)).toBe('__UNHANDLED__:smart_cluster')
    expect(lines).toEqual([])
  })

  it.each<[string, ToolArgs | string | undefined, ToolArgs]>([
    ['JSON object text is parsed', '{"title":"Cerebrum","x":40}', { title: 'Cerebrum', x: 40 }],
    ['text that is not JSON gives an empty record', '{"title": Cerebrum', {}],
    // Handlers read named fields: JSON that is no object must not reach them as null or a list.
    ['JSON null gives an empty record', 'null', {}],
    ['a JSON list gives an empty record', '["Cerebrum"]', {}],
    ['a record is passed as it is', { title: 'Cerebrum' }, { title: 'Cerebrum' }],
    ['absent arguments give an empty record', undefined, {}],
  ])('%s', async (_case, args, expected) => {
    const seen: ToolArgs[] = []
    const registry = registryWith({ read_node: (a) => (seen.push(a), 'ok') })
    const { context, lines } = contextWithLog()
    await registry.execute('read_node', args, context)
    expect(seen).toEqual([expected])
    expect(lines[0]).toBe(`> read_node(${JSON.stringify(expected)})`)
  })

  it.each([
    // [arguments JSON length, result length, logged arguments length, logged result length]
    [100, 80, 100, 80],
    [101, 81, 100, 80],
    [250, 300, 100, 80],
  ])('arguments of %i and a result of %i characters: cut in the log, whole to the caller', async (argsLength, resultLength, loggedArgs, loggedResult) => {
    const value = 'v'.repeat(argsLength - '{"t":""}'.length)
    const result = 'r'.repeat(resultLength)
    const registry = registryWith({ think: () => result })
    const { context, lines } = contextWithLog()
    expect(await registry.execute('think', { t: value }, context)).toBe(result)
    const json = JSON.stringify({ t: value })
    const more = (cut: boolean) => (cut ? '...' : '')
    expect(lines).toEqual([
      `> think(${json.slice(0, loggedArgs)}${more(json.length > loggedArgs)})`,
      `  → ${result.slice(0, loggedResult)}${more(result.length > loggedResult)}`,
    ])
  })

  it.each([
    ['a marker', '__CREATE_PLAN__:{"title":"T"}'],
    ['an empty result', ''],
  ])('returns %s without echoing it', async (_case, result) => {
    const registry = registryWith({ create_plan: async () => result })
    const { context, lines } = contextWithLog()
    expect(await registry.execute('create_plan', {}, context)).toBe(result)
    expect(lines).toEqual(['> create_plan({})'])
  })

  it('turns a failure of the store into the error result and a marked log line', async () => {
    setActivePinia(createPinia())
    installFakeNative()
    try {
      const edges = useEdgesStore()
      const registry = registryWith({
        create_edge: async (a) => {
          await edges.createEdge({ source_node_id: String(a.from), target_node_id: String(a.to) })
          return 'Created edge'
        },
      })
      const { context, lines } = contextWithLog()
      const result = await registry.execute('create_edge', '{"from":"n1","to":"n1"}', context)
      expect(result).toBe('Error executing create_edge: Cannot create self-referencing edge')
      expect(lines).toEqual([
        '> create_edge({"from":"n1","to":"n1"})',
        markError('create_edge: Cannot create self-referencing edge'),
      ])
      expect(lines[1]!.startsWith('\u2717 ERROR: ')).toBe(true)
    } finally {
      uninstallFakeNative()
    }
  })

  it('words a failure that is not an Error by its text', async () => {
    const registry = registryWith({
      done: () => {
        throw 'gate closed'
      },
    })
    const { context, lines } = contextWithLog()
    expect(await registry.execute('done', {}, context)).toBe('Error executing done: gate closed')
    expect(lines.at(-1)).toBe(markError('done: gate closed'))
  })
})

describe('registration', () => {
  it('replaces a name registered twice in place, with a warning', async () => {
    const registry = registryWith({ a: () => 'first a', b: () => 'b', c: () => 'c' })
    registry.register({ name: 'a', description: 'second', parameters: schema }, () => 'second a')
    expect(names(registry.getToolDefinitions())).toEqual(['a', 'b', 'c'])
    expect(registry.getToolDefinitions()[0]).toEqual({ type: 'function', function: { name: 'a', description: 'second', parameters: schema } })
    expect(warn).toHaveBeenCalledWith('[ToolRegistry] Overwriting existing tool: a')
    expect(await registry.execute('a', {}, contextWithLog().context)).toBe('second a')
  })

  it('takes categories in the order asked, tools in registration order, each once', () => {
    const registry = new ToolRegistry()
    const add = (name: string, category?: string) =>
      registry.register({ name, description: name, parameters: schema }, () => '', category ? { category } : {})
    add('done', 'utility')
    add('update_content', 'node-edit')
    add('web_search', 'utility')
    add('append_content', 'node-edit')
    add('loose')
    add('moved', 'utility')
    add('moved', 'node-edit') // a replacement that changes category leaves the old one
    expect(names(registry.getToolsByCategories(['node-edit', 'utility']))).toEqual([
      'update_content', 'append_content', 'moved', 'done', 'web_search',
    ])
    expect(names(registry.getToolsByCategories(['none', 'default', 'default']))).toEqual(['loose'])
    expect(names(registry.getToolsByCategories(['utility', 'node-edit', 'utility']))).toEqual([
      'done', 'web_search', 'update_content', 'append_content', 'moved',
    ])
  })

  it('fills the page registry once with the whole catalogue, in order, each tool in its category', () => {
    registerAllTools()
    const catalogue: [string, string][] = [
      ['create_node', 'crud'], ['create_edge', 'crud'], ['create_edges_batch', 'batch'], ['delete_node', 'crud'],
      ['delete_edges', 'crud'], ['update_edge', 'crud'], ['delete_matching', 'crud'],
      ['update_node', 'update'], ['move_node', 'update'], ['batch_update', 'update'],
      ['generate_sequence', 'batch'], ['create_nodes_batch', 'batch'], ['for_each_node', 'batch'], ['research_topic', 'batch'],
      ['auto_layout', 'layout'],
      ['get_connected_components', 'query'], ['read_graph', 'query'], ['read_node', 'query'], ['query_nodes', 'query'],
      ['smart_move', 'smart'], ['smart_layout', 'smart'], ['smart_connect', 'smart'], ['smart_color', 'smart'],
      ['color_matching', 'smart'], ['color_regex', 'smart'], ['reset_edge_colors', 'smart'],
      ['think', 'planning'], ['plan', 'planning'], ['update_task', 'planning'], ['remember', 'planning'],
      ['web_search', 'utility'], ['done', 'utility'],
      ['create_plan', 'agent'], ['request_approval', 'agent'], ['research', 'agent'], ['deep_research', 'agent'],
      ['fetch_wikipedia', 'agent'], ['wikipedia_search', 'agent'], ['validate_claim', 'agent'], ['check_completeness', 'agent'],
      ['create_theme', 'theme'], ['update_theme', 'theme'], ['apply_theme', 'theme'], ['list_themes', 'theme'],
      ['fetch_url', 'research'],
      ['update_content', 'node-edit'], ['append_content', 'node-edit'], ['update_title', 'node-edit'],
      ['format_math', 'node-edit'], ['node_done', 'node-edit'],
      ['update_selected_content', 'selection'], ['append_to_selected', 'selection'], ['rename_selected', 'selection'],
      ['color_selected', 'selection'], ['delete_selected', 'selection'], ['connect_selected_to', 'selection'],
      ['summarize_selected', 'selection'], ['expand_selected', 'selection'],
      ['build_knowledge_base', 'research'], ['check_progress', 'research'], ['expand_aspect', 'research'],
      ['tag_nodes', 'update'], ['create_storyline', 'crud'], ['add_node_to_storyline', 'update'], ['list_storylines', 'query'],
      ['add_to_zotero', 'zotero'],
    ]
    const categories = [
      'crud', 'batch', 'update', 'layout', 'query', 'smart', 'planning', 'utility', 'agent', 'theme', 'research',
      'node-edit', 'selection', 'zotero',
    ]
    const order = names(toolRegistry.getToolDefinitions())
    const categoryOf = new Map<string, string>()
    for (const category of [...categories, 'default']) {
      for (const name of names(toolRegistry.getToolsByCategories([category]))) {
        expect(categoryOf.has(name), name).toBe(false)
        categoryOf.set(name, category)
      }
    }
    expect(order.map((name) => [name, categoryOf.get(name)])).toEqual(catalogue)
    expect(order).toHaveLength(66)
    registerAllTools()
    expect(names(toolRegistry.getToolDefinitions())).toEqual(order)
    expect(warn).not.toHaveBeenCalled()
    expect(names(toolRegistry.getToolsByCategories(['utility', 'planning']))).toEqual([
      'web_search', 'done', 'think', 'plan', 'update_task', 'remember',
    ])
    expect(names(toolRegistry.getToolsByCategories(['research']))).toEqual([
      'fetch_url', 'build_knowledge_base', 'check_progress', 'expand_aspect',
    ])
  })
})

describe('runRegisteredTool', () => {
  afterEach(() => setLogLevel('warn'))

  it('writes the debug line through the agent logger, then runs the page registry', async () => {
    setLogLevel('debug')
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
    const { context } = contextWithLog()
    const args = { query: 'x' }
    expect(await runRegisteredTool('no_such_tool', args, context)).toBe(`${UNHANDLED_PREFIX}no_such_tool`)
    expect(debug).toHaveBeenCalledWith('[Agent] Tool: no_such_tool', args)
    expect(executeRegisteredTool).toBe(runRegisteredTool)
  })
})

describe('lookupNodeByTitle', () => {
  const nodes = [{ title: 'Apple' }, { title: 'apple' }, { title: 'Pear' }]

  it.each([
    ['apple', 1],
    ['APPLE', 0],
    ['Apple', 0],
    ['pEAR', 2],
    [' Apple', -1],
    ['', -1],
  ])('%j finds node %i', (title, index) => {
    expect(lookupNodeByTitle(nodes, title)).toBe(index < 0 ? undefined : nodes[index])
  })

  it('fails the tool call when the title is not a text', async () => {
    const registry = registryWith({ read_node: (a) => lookupNodeByTitle(nodes, a.title)?.title ?? 'Error: not found' })
    const result = await registry.execute('read_node', {}, contextWithLog().context)
    expect(result).toBe('Error executing read_node: title must be a text, got undefined')
  })
})

describe('cleanModelText', () => {
  it.each<[string, string | null | undefined, string]>([
    ['escaped line breaks of one-line text become lines', 'Line one\\nLine two\\tend', 'Line one\nLine two\tend'],
    ['a LaTeX command keeps every single escape', 'Angle \\theta\\nnext', 'Angle \\theta\\nnext'],
    ['a LaTeX command at the start', '\\nabla f = 0', '\\nabla f = 0'],
    ['a real line break keeps the single escapes', 'First\nSecond\\nthird', 'First\nSecond\\nthird'],
    ['doubly escaped ones always become real ones', 'x\\\\ny \\theta \\\\tz', 'x\ny \\theta \tz'],
    ['a name that only begins like a command is no command', 'See \\notebook', 'See \notebook'],
    ['"direct .end" is removed in any case', 'Done.DIRECT \t.End more direct.end', 'Done. more'],
    ['white space is trimmed', '  padded \\n', 'padded'],
    ['absent text is empty', undefined, ''],
    ['null is empty', null, ''],
  ])('%s', (_case, input, expected) => {
    expect(cleanModelText(input)).toBe(expected)
  })

  it.each([
    ['\\nu', true], ['\\to', true], ['\\triangleright', true], ['\\textbf{x}', true],
    ['\\today', false], ['\\n', false], ['\\nuance', false], ['theta', false],
  ])('LATEX_COMMAND_PATTERN on %s: %s', (text, matches) => {
    expect(LATEX_COMMAND_PATTERN.test(text)).toBe(matches)
  })
})
