// The kind and the resolved flag of a comment note, kept on the first line of its text as an HTML
// comment, so that the text still reads as plain Markdown everywhere else.

export interface CommentMeta {
  type: string
  resolved: boolean
}

export interface ParsedComment {
  meta: CommentMeta
  text: string
}

const PREFIX = '<!--comment-meta:'
const SUFFIX = '-->'

const defaultMeta = (): CommentMeta => ({ type: 'note', resolved: false })

/**
 * The metadata and the comment's own text. Without a readable metadata line the comment is a
 * "note" that is not resolved, and the whole text is the comment's.
 */
export function parseCommentMeta(content: string | null | undefined): ParsedComment {
  const text = content ?? ''
  if (!text.startsWith(PREFIX)) return { meta: defaultMeta(), text }
  const end = text.indexOf(SUFFIX, PREFIX.length)
  if (end === -1) return { meta: defaultMeta(), text }
  const json = text.slice(PREFIX.length, end)
  // The metadata is one line; a break before the first "-->" means this is not our line.
  if (json.includes('\n') || json.includes('\r')) return { meta: defaultMeta(), text }
  let parsed: unknown
  try {
    parsed = JSON.parse(json)
  } catch {
    return { meta: defaultMeta(), text }
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return { meta: defaultMeta(), text }
  const fields = parsed as { type?: unknown; resolved?: unknown }
  const meta: CommentMeta = {
    type: typeof fields.type === 'string' && fields.type !== '' ? fields.type : 'note',
    resolved: typeof fields.resolved === 'boolean' ? fields.resolved : false,
  }
  let rest = end + SUFFIX.length
  if (text.startsWith('\r\n', rest)) rest += 2
  else if (text.startsWith('\n', rest)) rest += 1
  return { meta, text: text.slice(rest) }
}

/** The comment's text with its metadata line in front. */
export function writeCommentMeta(meta: CommentMeta, text: string): string {
  // ">" only occurs inside JSON strings; escaped, a kind holding "-->" cannot end the line early.
  const json = JSON.stringify({ type: meta.type, resolved: meta.resolved }).replace(/>/g, '\\u003e')
  return `${PREFIX}${json}${SUFFIX}\n${text}`
}

/** The text of a new, unresolved comment of the given kind. */
export function newCommentContent(text: string, type = 'note'): string {
  return writeCommentMeta({ type, resolved: false }, text)
}
