// The tagging, storyline and Zotero tools through the registry, over the fake graph and, where a
// refusal of the store must not read as success, over the real stores.
import { beforeAll, describe, expect, it } from 'vitest'
import { registerTagAndStorylineTools, registerZoteroTool } from '../../../src/panels/agent/tagStorylineTools'
import { toolRegistry } from '../../../src/panels/agent/toolRegistry'
import type { ToolExecutionContext } from '../../../src/panels/createToolContext'
import { startStore } from '../../stores/storeHarness'
import { realToolContext } from './realToolContext'
import { toolHarness, type ToolHarness } from './toolHarness'

beforeAll(() => {
  registerTagAndStorylineTools()
  registerZoteroTool()
})

/** The context of one call with some of its operations taken away. */
function without(h: ToolHarness, storeKeys: string[], keys: string[] = []): ToolExecutionContext {
  const base = h.context()
  const store: Record<string, unknown> = { ...base.store }
  for (const key of storeKeys) delete store[key]
  const context: Record<string, unknown> = { ...base, store }
  for (const key of keys) delete context[key]
  return context as unknown as ToolExecutionContext
}

describe('tag_nodes', () => {
  const long = `${'a'.repeat(49)} ${'b'.repeat(10)}`
  it.each([
    ['Demo Project', 'demo-project'],
    ['Über Größe', 'ueber-groesse'],
    ['  --_Mixed  Case!!  ', 'mixed-case'],
    ['snake_case-name', 'snake_case-name'],
    ['x'.repeat(60), 'x'.repeat(50)],
    // The cut at 50 leaves a hyphen at the end, which goes too: 49 characters.
    [long, 'a'.repeat(49)],
  ])('the tag %j is stored as %j', async (tag, name) => {
    const h = toolHarness((g) => void g.addNode({ id: 'a', title: 'Alpha' }))
    expect(await h.run('tag_nodes', { tag, node_titles: ['Alpha'] })).toBe(`Tagged 1 node(s) with #${name}`)
    expect(h.graph.callsOf('updateNodeTags')).toEqual([['a', [name]]])
  })

  it.each(['!!!', '', '---'])('a tag %j with nothing a tag can use changes nothing', async (tag) => {
    const h = toolHarness((g) => void g.addNode({ title: 'Alpha' }))
    expect(await h.run('tag_nodes', { tag, node_titles: ['Alpha'] })).toBe(
      `Error: "${tag}" contains no characters a tag can use`,
    )
    expect(h.graph.calls).toEqual([])
  })

  it('appends to the tags a note has, skips one that has it and counts both as found', async () => {
    const h = toolHarness((g) => {
      g.addNode({ id: 'a', title: 'Alpha', tags: '["old", 7]' })
      g.addNode({ id: 'b', title: 'Beta', tags: '["old", "group"]' })
      g.addNode({ id: 'c', title: 'Gamma', tags: '{not json' })
    })
    expect(await h.run('tag_nodes', { tag: 'Group', node_titles: ['Alpha', 'beta', 'Gamma', 'alpha'] })).toBe(
      'Tagged 4 node(s) with #group',
    )
    // Entries that are not texts drop out; a list that does not parse counts as none; a note named
    // twice is written once.
    expect(h.graph.callsOf('updateNodeTags')).toEqual([
      ['a', ['old', 'group']],
      ['c', ['group']],
    ])
  })

  it('counts the titles that name no note', async () => {
    const h = toolHarness((g) => {
      g.addNode({ id: 'a', title: 'Alpha' })
      g.addNode({ id: 'b', title: 'Beta' })
    })
    expect(await h.run('tag_nodes', { tag: 'x', node_titles: ['Alpha', 'Nowhere', 'Beta'] })).toBe(
      'Tagged 2 node(s) with #x (1 named node(s) not found)',
    )
    expect(h.graph.callsOf('updateNodeTags').map(([id]) => id)).toEqual(['a', 'b'])
  })

  it('without the tag operation answers that tags are not available', async () => {
    const h = toolHarness((g) => void g.addNode({ title: 'Alpha' }))
    const context = without(h, ['updateNodeTags'])
    expect(await toolRegistry.execute('tag_nodes', { tag: 'x', node_titles: ['Alpha'] }, context)).toBe(
      'Error: tags are not available in this context',
    )
  })

  it('over the real store a failed save is an error, not "Tagged"', async () => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'Alpha' }))
    native.handle('update_node_tags', () => {
      throw 'Database error: disk I/O error'
    })
    expect(await toolRegistry.execute('tag_nodes', { tag: 'x', node_titles: ['Alpha'] }, realToolContext(store))).toBe(
      'Error executing tag_nodes: Database error: disk I/O error',
    )
  })
})

describe('storylines', () => {
  const graph = () =>
    toolHarness((g) => {
      g.addNode({ id: 'a', title: 'Alpha' })
      g.addNode({ id: 'b', title: 'Beta' })
      g.addStoryline({ id: 's1', title: 'Research Path', description: 'How we got here' })
      g.addStoryline({ id: 's2', title: 'Loose Ends' })
      g.addStoryline({ id: 's3', title: 'Elsewhere', workspace_id: 'w2' })
    })

  it.each<[string, { title: string; description?: string; node_titles?: string[] }, string, string[]]>([
    ['without notes', { title: 'Empty' }, 'Created storyline "Empty" with 0 node(s)', []],
    ['with notes in the order given, unknown titles skipped', { title: 'Tour', description: 'd', node_titles: ['beta', 'Nowhere', 'Alpha'] },
      'Created storyline "Tour" with 2 node(s)', ['b', 'a']],
  ])('create_storyline %s', async (_, args, answer, members) => {
    const h = graph()
    expect(await h.run('create_storyline', args)).toBe(answer)
    const made = h.graph.storylines.at(-1)!
    expect(made).toMatchObject({ title: args.title, description: args.description ?? null })
    expect(h.graph.members.get(made.id)).toEqual(members)
  })

  it.each([
    ['finds the storyline ignoring case and names it by its own title', { storyline_title: 'research path', node_titles: ['Beta', 'Alpha'] },
      'Added 2 node(s) to storyline "Research Path"', ['b', 'a']],
    ['an unknown storyline', { storyline_title: 'Nowhere', node_titles: ['Alpha'] }, 'Error: Storyline "Nowhere" not found', []],
    ['a storyline of another workspace', { storyline_title: 'Elsewhere', node_titles: ['Alpha'] }, 'Error: Storyline "Elsewhere" not found', []],
    ['no title naming a note', { storyline_title: 'Research Path', node_titles: ['Nowhere'] }, 'Error: none of the named nodes were found', []],
  ])('add_node_to_storyline: %s', async (_, args, answer, members) => {
    const h = graph()
    expect(await h.run('add_node_to_storyline', args)).toBe(answer)
    expect(h.graph.members.get('s1')).toEqual(members)
  })

  it('list_storylines lists this workspace\'s storylines, with their descriptions', async () => {
    expect(await graph().run('list_storylines')).toBe('Research Path: How we got here\nLoose Ends')
    expect(await toolHarness().run('list_storylines')).toBe('No storylines in this workspace')
  })

  it.each([
    ['create_storyline', { title: 'T' }, ['createStoryline']],
    ['create_storyline', { title: 'T' }, ['addNodeToStoryline']],
    ['add_node_to_storyline', { storyline_title: 'Research Path', node_titles: ['Alpha'] }, ['getStorylines']],
    ['list_storylines', {}, ['getStorylines']],
  ])('%s without %j answers that storylines are not available', async (name, args, missing) => {
    const h = graph()
    expect(await toolRegistry.execute(name, args, without(h, missing))).toBe(
      'Error: storylines are not available in this context',
    )
    expect(h.graph.calls).toEqual([])
  })

  it('a refused storyline ends the call with the store\'s error', async () => {
    const h = graph()
    h.graph.failing.set('createStoryline', 'Database error: database is locked')
    expect(await h.run('create_storyline', { title: 'T', node_titles: ['Alpha'] })).toBe(
      'Error executing create_storyline: Database error: database is locked',
    )
    expect(h.graph.callsOf('addNodeToStoryline')).toEqual([])
  })

  it('a call whose title was lost creates nothing', async () => {
    const h = graph()
    expect(await h.run('create_storyline', { node_titles: ['Alpha'] })).toBe(
      'Error executing create_storyline: title must be a text, got undefined',
    )
    expect(h.graph.callsOf('createStoryline')).toEqual([])
  })
})

describe('add_to_zotero', () => {
  const graph = () =>
    toolHarness((g) => {
      g.addNode({ id: 'a', title: 'Paper A', node_type: 'citation' })
      g.addNode({ id: 'b', title: 'Paper B', node_type: 'citation' })
    })

  it.each([
    ['an empty list', { node_ids: [] }],
    ['no list', { node_ids: 'a' }],
    ['no argument', {}],
  ])('%s answers the requirement', async (_, args) => {
    const h = graph()
    expect(await h.run('add_to_zotero', args)).toBe('node_ids (a non-empty array of node ids) required')
    expect(h.zoteroCalls).toEqual([])
  })

  it('ids of no visible note are not sent and each is named', async () => {
    const h = graph()
    expect(await h.run('add_to_zotero', { node_ids: ['x', 'y'] })).toBe(
      'Added 0 item(s) to Zotero, errors: Node not found: x; Node not found: y',
    )
    expect(h.zoteroCalls).toEqual([])
  })

  it.each([
    ['all added', { added: 2, duplicates: 0, skipped: 0, errors: [] }, 'Added 2 item(s) to Zotero'],
    ['every piece', { added: 0, duplicates: 1, skipped: 1, errors: ['Paper B: 500'] },
      'Added 0 item(s) to Zotero, 1 already in the library, 1 without content, errors: Node not found: gone; Paper B: 500'],
  ])('the answer when %s', async (_, outcome, answer) => {
    const h = graph()
    const ids = outcome.errors.length > 0 ? ['b', 'gone', 'a'] : ['b', 'a']
    expect(await h.run('add_to_zotero', { node_ids: ids }, { addNodesToZotero: async () => outcome })).toBe(answer)
  })

  it('sends the found notes in the order given', async () => {
    const h = graph()
    await h.run('add_to_zotero', { node_ids: ['b', 'gone', 'a'] })
    expect(h.zoteroCalls.map((nodes) => nodes.map((n) => n.id))).toEqual([['b', 'a']])
  })

  it('without the adder answers that Zotero is not available', async () => {
    const h = graph()
    expect(await toolRegistry.execute('add_to_zotero', { node_ids: ['a'] }, without(h, [], ['addNodesToZotero']))).toBe(
      'Adding to Zotero is not available here',
    )
  })
})
