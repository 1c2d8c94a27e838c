// Wikilinks: "[[target]]" or "[[target|alias]]", found and resolved to a note the same way by the
// renderer, the editors and the stores.

export interface Wikilink {
  /** Trimmed. */
  target: string
  /** As written, or null. */
  alias: string | null
  /** The whole link, brackets included. */
  text: string
  index: number
}

/** A new global matcher on every call, so that no caller shares another's search position. */
export function wikilinkPattern(): RegExp {
  return /\[\[([^\]|]+)(?:\|([^\]]+))?\]\]/g
}

export function extractWikilinks(text: string): Wikilink[] {
  return [...text.matchAll(wikilinkPattern())].map((m) => ({
    target: m[1]!.trim(),
    alias: m[2] ?? null,
    text: m[0],
    index: m.index,
  }))
}

/** The link targets of a text, lower-cased. */
export function wikilinkTargetSet(text: string): Set<string> {
  return new Set(extractWikilinks(text).map((link) => link.target.toLowerCase()))
}

export interface LinkableNode {
  title: string
  file_path: string | null
}

const entities: Record<string, string> = { '&amp;': '&', '&lt;': '<', '&gt;': '>' }

/**
 * The note a link target points to, or undefined. In order: the whole target as a title, then as
 * a file path (or the end of one), then its last "/" segment as a title, where several notes of
 * that title are told apart by the folder part of the target. Case is ignored except for the
 * folder part. Rendered Markdown hands targets with "&", "<" and ">" escaped; they are decoded.
 */
export function resolveWikilinkTarget<T extends LinkableNode>(
  target: string,
  { nodes }: { nodes: readonly T[] },
): T | undefined {
  // One pass, so "&amp;lt;" becomes "&lt;" and not "<".
  const decoded = target.replace(/&(?:amp|lt|gt);/g, (entity) => entities[entity]!)
  const pieces = decoded.split('/')
  const name = pieces[pieces.length - 1]!.toLowerCase()
  const lower = decoded.toLowerCase()

  const byTitle = nodes.find((n) => n.title.toLowerCase() === lower)
  if (byTitle) return byTitle

  const byPath = nodes.find((n) => {
    if (!n.file_path) return false
    const path = n.file_path.toLowerCase()
    return (
      path === lower ||
      path === `${lower}.md` ||
      path.endsWith(`/${lower}`) ||
      path.endsWith(`/${lower}.md`)
    )
  })
  if (byPath) return byPath

  const named = nodes.filter((n) => n.title.toLowerCase() === name)
  if (named.length <= 1 || pieces.length < 2) return named[0]
  const folder = pieces.slice(0, -1).join('/')
  return named.find((n) => n.file_path?.includes(folder)) ?? named[0]
}
