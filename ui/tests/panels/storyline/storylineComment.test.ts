// Comment notes made inside a storyline: their titles, and the link from a neighbouring member,
// over the real nodes store and the fake native side.
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  appendWikilink,
  commentNodeTitle,
  createStorylineComment,
} from '../../../src/panels/storyline/createStorylineComment'
import { startStore } from '../../stores/storeHarness'

describe('the title of a comment note', () => {
  it.each<[string, string, string[], string]>([
    ['white space folded, brackets removed', '  see   [[Paris]]  later', [], 'Comment: see Paris later'],
    ['the same words again get " (2)"', '  see   [[Paris]]  later', ['Comment: see Paris later'], 'Comment: see Paris later (2)'],
    ['then " (3)", compared whatever the case', 'x', ['COMMENT: X', 'comment: x (2)'], 'Comment: x (3)'],
    ['a free lower number is taken', 'x', ['Comment: x', 'Comment: x (3)'], 'Comment: x (2)'],
    ['a bar goes after the folding, so its spaces stay', 'a | b', [], 'Comment: a  b'],
    ['tabs and line breaks fold too', 'one\t\ttwo\n\nthree', [], 'Comment: one two three'],
    ['the first 6 words', 'one two three four five six seven eight', [], 'Comment: one two three four five six'],
    ['then the first 60 characters', `${'a'.repeat(70)} b`, [], `Comment: ${'a'.repeat(60)}`],
    ['cut before the brackets go', `${'x'.repeat(58)}[[y]]`, [], `Comment: ${'x'.repeat(58)}`],
    ['trimmed after the brackets go', '[[ Paris ]]', [], 'Comment: Paris'],
    ['only white space is "note"', '   \n\t ', [], 'Comment: note'],
    ['only brackets and bars is "note"', '[[ | ]]', [], 'Comment: note'],
    ['"note" is numbered like any other', '', ['Comment: note'], 'Comment: note (2)'],
  ])('%s', (_name, text, titles, expected) => {
    expect(commentNodeTitle(text, titles)).toBe(expected)
  })
})

describe('the link to the comment', () => {
  it.each<[string, string, string]>([
    ['after two line breaks', 'Body', 'Body\n\n[[C]]'],
    ['trailing white space goes first', 'Body  \n\n\n', 'Body\n\n[[C]]'],
    ['an empty text becomes the link alone', '  \n', '[[C]]'],
    ['a text that has the link stays as it is', 'See [[C]] here ', 'See [[C]] here '],
  ])('%s', (_name, content, expected) => {
    expect(appendWikilink(content, 'C')).toBe(expected)
  })
})

describe('creating a comment in a storyline', () => {
  let stop = () => {}
  afterEach(() => stop())

  async function setup() {
    const { native, store } = await startStore((n) => {
      for (const title of ['A', 'B', 'C', 'D']) n.addNode({ id: title, title, markdown_content: `${title} text` })
      n.addNode({ title: 'Comment: look here', workspace_id: 'w-other' })
    })
    stop = () => store.$dispose()
    return { native, store, members: ['A', 'B', 'C', 'D'].map((id) => store.getNode(id)!) }
  }

  it.each<[string, number, number, string | null]>([
    ['gap 0 links from the first member', 0, 4, 'A'],
    ['gap 3 links from the member in front of it', 3, 4, 'C'],
    ['the end gap links from the last member', 4, 4, 'D'],
    ['an empty storyline links from nothing', 0, 0, null],
  ])('%s', async (_name, gap, memberCount, anchor) => {
    const { native, store, members } = await setup()
    const added: [string, number][] = []
    const node = await createStorylineComment({
      store,
      storylineNodes: members.slice(0, memberCount),
      index: gap,
      text: 'look   here',
      commentType: 'question',
      addToStoryline: async (id, at) => void added.push([id, at]),
    })
    // Another workspace's note holds the plain title already.
    expect(node.title).toBe('Comment: look here (2)')
    expect(node.node_type).toBe('comment')
    expect(native.nodes.get(node.id)!.markdown_content).toBe(
      '<!--comment-meta:{"type":"question","resolved":false}-->\nlook   here',
    )
    expect(added).toEqual([[node.id, gap]])
    const changed = native.callsOf('save_node_content').map((c) => c.id)
    expect(changed).toEqual(anchor === null ? [] : [anchor])
    for (const id of ['A', 'B', 'C', 'D']) {
      expect(store.getNode(id)!.markdown_content).toBe(
        id === anchor ? `${id} text\n\n[[Comment: look here (2)]]` : `${id} text`,
      )
    }
  })

  it('a failed addition is passed on and leaves the comment note and its link in place', async () => {
    const { store, members } = await setup()
    const addToStoryline = vi.fn(async () => {
      throw 'Database error: FOREIGN KEY constraint failed'
    })
    await expect(
      createStorylineComment({ store, storylineNodes: members, index: 1, text: 'why', commentType: 'note', addToStoryline }),
    ).rejects.toBe('Database error: FOREIGN KEY constraint failed')
    expect(store.nodes.some((n) => n.title === 'Comment: why')).toBe(true)
    expect(store.getNode('A')!.markdown_content).toBe('A text\n\n[[Comment: why]]')
  })
})
