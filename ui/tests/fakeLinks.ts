// How the native side reads wikilinks, for the fake native: which note a link reaches, which
// links a retitle rewrites and which a deleted link edge turns back into text. Each function
// follows its native counterpart rule for rule, so a store tested against the fake meets the
// same links as against the real commands.

/** The full lower-case mapping; for ASCII the same as the native side's. */
export const lowerCase = (text: string): string => text.toLowerCase()

// Path components by Windows rules: both separators split, "" and "." vanish, a drive goes.
function pathComponents(path: string): string[] {
  const withoutDrive = /^[A-Za-z]:/.test(path) ? path.slice(2) : path
  return withoutDrive.split(/[/\\]/).filter((part) => part !== '' && part !== '.')
}

function fileStem(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot <= 0 ? name : name.slice(0, dot)
}

/** The keys a note answers to: its lower-cased title, then "folder/stem" of its file. */
export function nodeLinkKeys(title: string, filePath: string | null): string[] {
  const keys = [lowerCase(title)]
  if (filePath === null) return keys
  const parts = pathComponents(filePath)
  if (parts.length < 2) return keys
  const name = parts[parts.length - 1]!
  const folder = parts[parts.length - 2]!
  if (name === '..' || folder === '..') return keys
  keys.push(`${lowerCase(folder)}/${lowerCase(fileStem(name))}`)
  return keys
}

/** The key a target asks with: cut before its first "#", lower-cased, not trimmed. */
export function wikilinkKey(target: string): string {
  const hash = target.indexOf('#')
  return lowerCase(hash === -1 ? target : target.slice(0, hash))
}

export class TitleIndex {
  readonly #ids = new Map<string, string>()

  /** Notes in the order of the native title rows; a later note takes over a shared key. */
  constructor(notes: Iterable<{ id: string; title: string; file_path: string | null }>) {
    for (const n of notes) for (const key of nodeLinkKeys(n.title, n.file_path)) this.#ids.set(key, n.id)
  }

  resolve(key: string): string | undefined {
    const id = this.#ids.get(key)
    if (id !== undefined) return id
    const slash = key.lastIndexOf('/')
    return slash === -1 ? undefined : this.#ids.get(key.slice(slash + 1))
  }
}

/** Every target as written, in order, repeats included. */
export function extractWikilinkTargets(text: string): string[] {
  return [...text.matchAll(/\[\[([^\]|]+)(?:\|[^\]]+)?\]\]/g)].map((m) => m[1]!)
}

export interface ResolvedLinks {
  linkedIds: string[]
  unresolvedKeys: string[]
}

/** Each key once; a key that reaches the note itself is neither an edge nor a pending link. */
export function resolveWikilinkTargets(index: TitleIndex, noteId: string, targets: readonly string[]): ResolvedLinks {
  const out: ResolvedLinks = { linkedIds: [], unresolvedKeys: [] }
  const seenKeys = new Set<string>()
  const seenIds = new Set<string>()
  for (const target of targets) {
    const key = wikilinkKey(target)
    if (seenKeys.has(key)) continue
    seenKeys.add(key)
    const id = index.resolve(key)
    if (id === undefined) out.unresolvedKeys.push(key)
    else if (id !== noteId && !seenIds.has(id)) {
      seenIds.add(id)
      out.linkedIds.push(id)
    }
  }
  return out
}

/**
 * Links whose name (after the folder, before the heading, not trimmed: "[[ old ]]" never meant
 * "Old") is the old title point at the new one.
 */
export function retargetWikilinks(text: string, oldTitle: string, newTitle: string): string {
  const oldKey = lowerCase(oldTitle)
  return text.replace(
    /\[\[([^\]|#]*\/)?([^\]|#/]+)(#[^\]|]*)?(\|[^\]]+)?\]\]/g,
    (whole, folder: string | undefined, name: string, heading: string | undefined, alias: string | undefined) =>
      lowerCase(name) !== oldKey ? whole : `[[${folder ?? ''}${newTitle}${heading ?? ''}${alias ?? ''}]]`,
  )
}

/** Links whose bare name (before "#", after the last "/", not trimmed) is the title become their alias or name. */
export function unlinkWikilinksTo(text: string, title: string): string {
  const key = lowerCase(title)
  return text.replace(/\[\[([^\]|]+)(?:\|([^\]]+))?\]\]/g, (whole, target: string, alias: string | undefined) => {
    let name = target
    const hash = name.indexOf('#')
    if (hash !== -1) name = name.slice(0, hash)
    name = name.slice(name.lastIndexOf('/') + 1)
    if (lowerCase(name) !== key) return whole
    return alias ?? name
  })
}

/** The native file name of a title: reserved characters and ".." become "_", then ".md". */
export function sanitizeFileName(title: string): string {
  let out = ''
  for (let i = 0; i < title.length; i++) {
    const c = title[i]!
    if ('"*/:<>?\\|'.includes(c)) out += '_'
    else if (c === '.' && title[i + 1] === '.') {
      out += '_'
      i++
    } else out += c
  }
  return `${out}.md`
}
