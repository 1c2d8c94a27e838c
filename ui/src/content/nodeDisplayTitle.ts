// The title a card, the tooltip and the title fitting show for a note: its own title, else a clean
// first line of its text, else a fallback.

import type { Node } from '../bridge/contracts'

const MAX_DERIVED_TITLE = 50
const CUT_DERIVED_TITLE = 47

/** Reduces a Markdown line to plain words: no heading marks, emphasis, code ticks or link targets. */
function plainFirstLine(content: string): string {
  const first = content.trim().split('\n', 1)[0] ?? ''
  return first
    .replace(/^#+\s*/, '')
    .replaceAll('**', '')
    .replaceAll('*', '')
    .replaceAll('`', '')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .trim()
}

export function getNodeDisplayTitle(
  node: Pick<Node, 'title' | 'markdown_content'>,
  fallback = 'Untitled',
): string {
  const title = (node.title ?? '').trim()
  if (title !== '') return title
  const derived = plainFirstLine(node.markdown_content ?? '')
  if (derived === '') return fallback
  // Counted in code points so that a cut never splits a surrogate pair.
  const chars = Array.from(derived)
  return chars.length > MAX_DERIVED_TITLE ? `${chars.slice(0, CUT_DERIVED_TITLE).join('')}...` : derived
}
