// The note-editing, page-fetching, selection and theme tools through the registry, over the fake
// graph and, where a refusal of the store matters, over the real nodes store.
import { beforeAll, describe, expect, it } from 'vitest'
import {
  registerFetchTool,
  registerNodeEditTools,
  registerSelectionTools,
  registerThemeTools,
} from '../../../src/panels/agent/contentTools'
import { getToolsByCategories, toolRegistry } from '../../../src/panels/agent/toolRegistry'
import { startStore } from '../../stores/storeHarness'
import { realToolContext } from './realToolContext'
import { toolHarness } from './toolHarness'

beforeAll(() => {
  registerThemeTools()
  registerFetchTool()
  registerNodeEditTools()
  registerSelectionTools()
})

const single = 'Error: No nodes selected. Select a node first.'
const many = 'Error: No nodes selected. Select node(s) first.'

/** The JSON after a marker's prefix, or a failure naming what came back instead. */
function payload(result: string, prefix: string): unknown {
  expect(result.startsWith(prefix), result).toBe(true)
  return JSON.parse(result.slice(prefix.length))
}

describe('the selection check', () => {
  it.each([
    ['update_selected_content', { content: 'x' }, single],
    ['append_to_selected', { text: 'x' }, single],
    ['rename_selected', { title: 'x' }, single],
    ['expand_selected', {}, single],
    ['color_selected', { color: 'red' }, many],
    ['delete_selected', {}, many],
    ['summarize_selected', {}, many],
    ['connect_selected_to', { target_title: 'A' }, many],
  ])('%s with nothing selected answers its own text and changes nothing', async (name, args, text) => {
    const h = toolHarness((g) => void g.addNode({ id: 'a', title: 'A' }))
    expect(await h.run(name, args)).toBe(text)
    expect(h.graph.calls).toEqual([])
  })

  it('an absent selection counts as none', async () => {
    const h = toolHarness()
    const context = { ...h.context(), selectedNodeIds: undefined as unknown as string[] }
    expect(await toolRegistry.execute('delete_selected', {}, context)).toBe(many)
  })
})

describe('the selection markers', () => {
  it.each([
    ['update_selected_content', { content: '# New' }, '__SELECTION_UPDATE_CONTENT__:', { nodeIds: ['a', 'b'], content: '# New' }],
    ['append_to_selected', { text: 'more' }, '__SELECTION_APPEND__:', { nodeIds: ['a', 'b'], text: 'more' }],
    ['color_selected', { color: '#ff0000' }, '__SELECTION_COLOR__:', { nodeIds: ['a', 'b'], color: '#ff0000' }],
    ['delete_selected', {}, '__SELECTION_DELETE__:', { nodeIds: ['a', 'b'] }],
    ['summarize_selected', {}, '__SELECTION_SUMMARIZE__:', { nodeIds: ['a', 'b'], instruction: 'Summarize the key points' }],
    ['summarize_selected', { instruction: 'key points only' }, '__SELECTION_SUMMARIZE__:', { nodeIds: ['a', 'b'], instruction: 'key points only' }],
    ['expand_selected', {}, '__SELECTION_EXPAND__:', { nodeIds: ['a', 'b'], instruction: 'Expand with more detail' }],
    ['expand_selected', { instruction: 'dates' }, '__SELECTION_EXPAND__:', { nodeIds: ['a', 'b'], instruction: 'dates' }],
  ])('%s %j hands the selection on in its marker', async (name, args, prefix, object) => {
    const h = toolHarness()
    h.selection = ['a', 'b']
    const result = await h.run(name, args)
    expect(payload(result, prefix)).toEqual(object)
    // Markers are for the canvas, not the log.
    expect(h.logs.some((l) => l.startsWith('  → '))).toBe(false)
  })

  it('rename_selected renames one note and refuses several', async () => {
    const h = toolHarness()
    h.selection = ['a']
    expect(payload(await h.run('rename_selected', { title: 'Renamed' }), '__SELECTION_RENAME__:')).toEqual({
      nodeId: 'a',
      title: 'Renamed',
    })
    h.selection = ['a', 'b']
    expect(await h.run('rename_selected', { title: 'Renamed' })).toBe(
      'Error: Cannot rename multiple nodes at once. Select a single node.',
    )
  })

  it('the run selection holds while the user selects more during the run', async () => {
    const h = toolHarness()
    h.runSelection = ['a', 'b']
    h.selection = ['a', 'b', 'c']
    expect(payload(await h.run('delete_selected'), '__SELECTION_DELETE__:')).toEqual({ nodeIds: ['a', 'b'] })
    // A prompt sent with nothing selected has an empty run selection, not the live one.
    h.runSelection = []
    expect(await h.run('delete_selected')).toBe(many)
  })
})

describe('connect_selected_to', () => {
  const graph = () =>
    toolHarness((g) => {
      g.addNode({ id: 'a', title: 'A' })
      g.addNode({ id: 'b', title: 'B' })
      g.addNode({ id: 't', title: 'Target' })
      g.addNode({ id: 't2', title: 'TARGET' })
    })
  const links = (h: ReturnType<typeof toolHarness>) =>
    h.graph.callsOf('createEdge').map(([input]) => input)

  it.each([
    ['three selected, one the target', ['a', 't', 'b'], { target_title: 'Target' },
      'Connected to "Target"; Connected to "Target"',
      [{ source_node_id: 'a', target_node_id: 't', label: 'related to' }, { source_node_id: 'b', target_node_id: 't', label: 'related to' }]],
    ['the target found ignoring case, the first in note order', ['a'], { target_title: 'target', label: 'part of' },
      'Connected to "target"', [{ source_node_id: 'a', target_node_id: 't', label: 'part of' }]],
    ['only the target itself selected', ['t'], { target_title: 'Target' }, '', []],
    ['a target that no note has', ['a'], { target_title: 'Nowhere' }, 'Error: Node "Nowhere" not found.', []],
  ])('%s', async (_, selection, args, answer, made) => {
    const h = graph()
    h.selection = selection
    expect(await h.run('connect_selected_to', args)).toBe(answer)
    expect(links(h)).toEqual(made)
  })

  it('an existing link is reported as connected and not duplicated', async () => {
    const h = graph()
    h.graph.addEdge('a', 't', { id: 'old' })
    h.selection = ['a']
    expect(await h.run('connect_selected_to', { target_title: 'Target' })).toBe('Connected to "Target"')
    expect(h.graph.edges.map((e) => e.id)).toEqual(['old'])
  })

  it('a call whose target title was lost links nothing', async () => {
    // An untitled note must not become the target of a call without arguments.
    const h = toolHarness((g) => {
      g.addNode({ id: 'a', title: 'A' })
      g.addNode({ id: 'u', title: '' })
    })
    h.selection = ['a']
    expect(await h.run('connect_selected_to', {})).toBe(
      'Error executing connect_selected_to: target_title must be a text, got undefined',
    )
    expect(links(h)).toEqual([])
  })

  it('over the real store a refused link is recorded and the others still made', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'A' })
      n.addNode({ title: 'B' })
      n.addNode({ title: 'Hub' })
    })
    const [a, b, hub] = ['A', 'B', 'Hub'].map((t) => store.nodes.find((n) => n.title === t)!.id)
    native.handle('create_edge', ({ input }) => {
      if (input.source_node_id === a) throw 'Database error: database is locked'
      return native.addEdge({ source_node_id: input.source_node_id, target_node_id: input.target_node_id, label: input.label ?? null })
    })
    const context = realToolContext(store, { runSelection: ['missing', a!, b!] })
    expect(await toolRegistry.execute('connect_selected_to', { target_title: 'hub' }, context)).toBe(
      'Failed to connect: Source node missing does not exist; ' +
        'Failed to connect: Database error: database is locked; Connected to "hub"',
    )
    expect(store.filteredEdges.map((e) => [e.source_node_id, e.target_node_id, e.label])).toEqual([[b, hub, 'related to']])
  })
})

describe('the tools carried out elsewhere', () => {
  it.each([
    ['create_theme', { name: 'ocean', description: 'blue' }],
    ['update_theme', { name: 'ocean', changes: 'darker' }],
    ['apply_theme', { name: 'dark' }],
    ['list_themes', {}],
    ['update_content', { content: 'x' }],
    ['append_content', { text: 'x' }],
    ['update_title', { title: 'x' }],
    ['format_math', {}],
    ['node_done', { summary: 'x' }],
  ])('%s hands the call on and changes nothing', async (name, args) => {
    const h = toolHarness((g) => void g.addNode({ title: 'A' }))
    h.selection = [h.graph.nodes[0]!.id]
    expect(await h.run(name, args)).toBe(`__UNHANDLED__:${name}`)
    expect(h.graph.calls).toEqual([])
  })

  it('the note editor finds its five tools under "node-edit" in order', () => {
    expect(getToolsByCategories(['node-edit']).map((d) => d.function.name)).toEqual([
      'update_content',
      'append_content',
      'update_title',
      'format_math',
      'node_done',
    ])
  })
})

describe('fetch_url', () => {
  // The address table itself is in fetchSafety.test.ts; here only that the tool applies it.
  const refused = 'Error: Invalid URL: only http/https URLs to public hosts are allowed'
  it.each([
    ['https://example.org/a', true],
    ['http://[::ffff:7f00:1]/', false],
    ['http://a.localhost/', false],
    ['example.org', false],
    [42, false],
  ])('%s passes: %s', async (url, passes) => {
    const h = toolHarness()
    expect(await h.run('fetch_url', { url })).toBe(passes ? '__UNHANDLED__:fetch_url' : refused)
  })
})
