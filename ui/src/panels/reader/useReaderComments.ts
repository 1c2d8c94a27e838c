// Comment callouts between the reader's sections, and which of them are folded.

import { ref } from 'vue'
import type { Node } from '../../bridge/contracts'
import { parseCommentMeta } from '../../content/commentMeta'
import { COMMENT_TYPES, type CommentKind } from '../../stores/entities'

export const FOLDED_COMMENT_CHARS = 50

export interface ReaderCommentMeta {
  type: string
  resolved: boolean
  icon: string
  color: string
  /** The comment's own text, without its metadata line. */
  text: string
  /** What a folded callout shows. */
  excerpt: string
}

export function useReaderComments() {
  const collapsedComments = ref<ReadonlySet<string>>(new Set())

  function getCommentMeta(node: Node): ReaderCommentMeta {
    const { meta, text } = parseCommentMeta(node.markdown_content)
    const look = COMMENT_TYPES[meta.type as CommentKind] ?? COMMENT_TYPES.note
    const own = text.trim()
    const excerpt = own.length > FOLDED_COMMENT_CHARS ? `${own.slice(0, FOLDED_COMMENT_CHARS)}...` : own
    return { type: meta.type, resolved: meta.resolved, icon: look.icon, color: look.color, text, excerpt }
  }

  const isCommentCollapsed = (id: string) => collapsedComments.value.has(id)

  function setCollapsed(ids: readonly string[], collapsed: boolean): void {
    const next = new Set(collapsedComments.value)
    for (const id of ids) {
      if (collapsed) next.add(id)
      else next.delete(id)
    }
    collapsedComments.value = next
  }

  const expandComment = (id: string) => setCollapsed([id], false)
  const collapseComment = (id: string) => setCollapsed([id], true)
  const toggleCommentCollapsed = (id: string) => setCollapsed([id], !isCommentCollapsed(id))
  const expandAllComments = () => {
    collapsedComments.value = new Set()
  }
  const collapseAllComments = (nodes: readonly Node[]) =>
    setCollapsed(nodes.filter((n) => n.node_type === 'comment').map((n) => n.id), true)

  return {
    collapsedComments,
    getCommentMeta,
    isCommentCollapsed,
    toggleCommentCollapsed,
    expandComment,
    collapseComment,
    expandAllComments,
    collapseAllComments,
  }
}
