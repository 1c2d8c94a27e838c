// A comment inside a storyline is a note of its own, placed in the gap the user chose and linked
// from a neighbouring member, so that the comment also shows up from that member's text.

import type { CreateNodeInput, Node } from '../../bridge/contracts'
import { newCommentContent } from '../../content/commentMeta'

/** What comment creation uses of the nodes store. */
export interface StorylineCommentStore {
  readonly nodes: readonly Node[]
  getNode(id: string): Node | undefined
  createNode(input: CreateNodeInput): Promise<Node>
  updateNodeContent(id: string, content: string): Promise<void>
}

export interface StorylineCommentOptions {
  store: StorylineCommentStore
  /** The storyline's members as they are now, in order. */
  storylineNodes: readonly Node[]
  /** The gap the comment goes into: 0 is in front of the first member. */
  index: number
  text: string
  commentType: string
  addToStoryline: (nodeId: string, index: number) => Promise<void>
}

const titleWords = 6
const titleLength = 60

/**
 * "Comment: " and the first words of the text. Brackets and bars go, since the title is written
 * into a wikilink, where they would end the link or start its alias; the title is made unique
 * among all notes, as a wikilink finds its note by title whatever the case.
 */
export function commentNodeTitle(text: string, existingTitles: Iterable<string>): string {
  const words = text.replace(/\s+/g, ' ').trim().split(' ').slice(0, titleWords).join(' ')
  const gist = Array.from(words).slice(0, titleLength).join('').replace(/[[\]|]/g, '').trim()
  const base = `Comment: ${gist === '' ? 'note' : gist}`
  const taken = new Set<string>()
  for (const title of existingTitles) taken.add(title.toLowerCase())
  if (!taken.has(base.toLowerCase())) return base
  for (let n = 2; ; n++) {
    const title = `${base} (${n})`
    if (!taken.has(title.toLowerCase())) return title
  }
}

/** The text with a wikilink to `title` at its end, after a blank line; unchanged when it has one. */
export function appendWikilink(content: string, title: string): string {
  const link = `[[${title}]]`
  if (content.includes(link)) return content
  const kept = content.trimEnd()
  return kept === '' ? link : `${kept}\n\n${link}`
}

/** The member that links to a comment in gap `index`: the one in front, else behind, else the first. */
export function commentAnchor(members: readonly Node[], index: number): Node | undefined {
  return (index > 0 ? members[index - 1] : undefined) ?? members[index] ?? members[0]
}

/** Creates the comment note, links it from its anchor and adds it to the storyline; errors propagate. */
export async function createStorylineComment(options: StorylineCommentOptions): Promise<Node> {
  const { store, storylineNodes, index, text, commentType } = options
  const title = commentNodeTitle(text, store.nodes.map((n) => n.title))
  const comment = await store.createNode({
    title,
    node_type: 'comment',
    markdown_content: newCommentContent(text, commentType),
    canvas_x: 0,
    canvas_y: 0,
  })
  const anchor = commentAnchor(storylineNodes, index)
  if (anchor) {
    const current = store.getNode(anchor.id)?.markdown_content ?? anchor.markdown_content ?? ''
    const linked = appendWikilink(current, title)
    if (linked !== current) await store.updateNodeContent(anchor.id, linked)
  }
  await options.addToStoryline(comment.id, index)
  return comment
}
