import { describe, expect, it, vi } from 'vitest'
import type { Edge, Node } from '../../src/bridge/contracts'
import { COMMENT_TYPES, ENTITY_TYPES, inferEntityLinkType } from '../../src/stores/entities'
import {
  backfillTagsFromContent,
  diffHashtags,
  findUnusedTagNodes,
  normalizeTag,
  sharedTags,
  withdrawCodeTags,
} from '../../src/stores/tags'

function note(id: string, fields: Partial<Node> = {}): Node {
  return {
    id, title: id, file_path: null, markdown_content: null, node_type: 'note', canvas_x: 0, canvas_y: 0,
    width: 200, height: 120, z_index: 0, color_theme: null, is_collapsed: false, tags: null,
    workspace_id: null, checksum: null, created_at: 0, updated_at: 0, deleted_at: null, ...fields,
  }
}

describe('diffHashtags', () => {
  it.each([
    ['a new hashtag is added', null, '#idea', [], { tags: ['idea'], added: ['idea'], removed: [] }],
    ['a removed hashtag goes', '#idea #plan', '#plan', ['idea', 'plan'], { tags: ['plan'], added: [], removed: ['idea'] }],
    ['stored tags that never came from the text stay', '#a', 'no tags now', ['a', 'from-file'], { tags: ['from-file'], added: [], removed: ['a'] }],
    ['comparison keeps case', '#Idea', '#idea', ['Idea'], { tags: ['idea'], added: ['idea'], removed: ['Idea'] }],
    ['a tag already stored is not added again', '', '#x', ['x'], { tags: ['x'], added: [], removed: [] }],
  ])('%s', (_name, oldText, newText, stored, expected) => {
    expect(diffHashtags(oldText, newText, stored)).toEqual(expected)
  })
})

describe('normalizeTag', () => {
  it.each([
    ['#Idea', 'idea'],
    ['##x', '#x'],
    ['Open-Question', 'open-question'],
  ])('%s -> %s', (tag, normal) => expect(normalizeTag(tag)).toBe(normal))
})

describe('findUnusedTagNodes', () => {
  const tagged = (id: string, source: string, target: string, link_type = 'tagged'): Edge => ({
    id, source_node_id: source, target_node_id: target, label: null, link_type, weight: 1, color: null,
    storyline_id: null, created_at: 0, directed: true,
  })
  const nodes = [note('n'), note('used', { node_type: 'tag' }), note('idle', { node_type: 'tag' }),
    note('orphaned', { node_type: 'tag' }), note('related', { node_type: 'tag' })]
  const edges = [
    tagged('e1', 'n', 'used'),
    // From a note that is not loaded (a deleted one): no use.
    tagged('e2', 'gone', 'orphaned'),
    // Another kind of link is no use either.
    tagged('e3', 'n', 'related', 'related'),
  ]

  it.each([
    ['a tag node a loaded note tags is used', ['used'], []],
    ['untagged, tagged from a missing note, or linked otherwise: unused', ['idle', 'orphaned', 'related'], ['idle', 'orphaned', 'related']],
    ['an id of no loaded note is left out', ['missing', 'idle'], ['idle']],
    ['the given order is kept', ['related', 'idle'], ['related', 'idle']],
  ])('%s', (_name, ids, unused) => {
    expect(findUnusedTagNodes(ids, nodes, edges)).toEqual(unused)
  })
})

describe('sharedTags', () => {
  it('counts notes, not repeats, and leaves tag nodes out', () => {
    const notes = [
      note('a', { tags: '["Idea","idea","solo"]' }),
      note('b', { tags: '["IDEA"]' }),
      note('t', { node_type: 'tag', tags: '["solo"]' }),
      note('c', { tags: 'not json' }),
    ]
    expect([...sharedTags(notes)]).toEqual(['idea'])
  })
})

describe('backfillTagsFromContent', () => {
  it('counts a note only after its write succeeded, and keeps stored tags first', async () => {
    const notes = [
      note('a', { markdown_content: '#one and `#code`', tags: '["kept"]' }),
      note('b', { markdown_content: '#two' }),
      note('c', { markdown_content: '#kept', tags: '["kept"]' }),
    ]
    const writer = vi.fn(async (id: string) => {
      if (id === 'b') throw 'locked'
    })
    expect(await backfillTagsFromContent(notes, writer)).toBe(1)
    expect(writer.mock.calls).toEqual([
      ['a', ['kept', 'one']],
      ['b', ['two']],
    ])
    expect(notes.map((n) => n.tags)).toEqual(['["kept","one"]', null, '["kept"]'])
  })
})

describe('withdrawCodeTags', () => {
  it('withdraws only stored tags that the text has in code alone', async () => {
    const notes = [
      note('a', { markdown_content: 'text `#code` and #real', tags: '["code","real","other"]' }),
      note('b', { markdown_content: '```\n#fenced\n```', tags: 'broken' }),
      note('t', { node_type: 'tag', markdown_content: '`#code`', tags: '["code"]' }),
      note('c', { markdown_content: '`#both` #both', tags: '["both"]' }),
    ]
    const updates: [string, string[]][] = []
    const removals: [string, readonly string[]][] = []
    const count = await withdrawCodeTags(
      notes,
      async (id, tags) => void updates.push([id, tags]),
      async (id, tags) => void removals.push([id, tags]),
    )
    expect(count).toBe(1)
    expect(updates).toEqual([['a', ['real', 'other']]])
    expect(removals).toEqual([['a', ['code']]])
  })
})

describe('entities and comments', () => {
  it.each([
    ['term', 'defines'],
    ['character', 'appears_in'],
    ['location', 'appears_in'],
    ['citation', 'references'],
    ['item', 'mentions'],
    ['note', 'mentions'],
    ['anything', 'mentions'],
  ])('pointing at a %s is a "%s" link', (type, link) => expect(inferEntityLinkType(type)).toBe(link))

  it('keeps the entity types and comment kinds in their order', () => {
    expect(ENTITY_TYPES).toEqual(['character', 'location', 'citation', 'term', 'item'])
    expect(Object.keys(COMMENT_TYPES)).toEqual(['note', 'question', 'todo', 'important'])
    expect(COMMENT_TYPES.important).toEqual({ icon: 'alert-circle', color: '#ef4444' })
  })
})
