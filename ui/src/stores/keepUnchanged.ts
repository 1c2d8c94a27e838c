// Reloads that find what the page already holds: the switch an import ends with reads back the
// notes and links it has just shown, and replacing them all redrew every card and link.

/**
 * `loaded`, with each record that equals, key by key, the one of its id in `current` replaced by
 * that one; `current` itself when that holds for every record, in the same order. Pass the
 * unwrapped records: the comparison reads every key of every record.
 */
export function keepUnchanged<T extends { readonly id: string }>(current: readonly T[], loaded: readonly T[]): readonly T[] {
  const byId = new Map<string, T>()
  for (const record of current) byId.set(record.id, record)
  let same = current.length === loaded.length
  const kept: T[] = new Array<T>(loaded.length)
  for (let i = 0; i < loaded.length; i++) {
    const fresh = loaded[i]!
    const held = byId.get(fresh.id)
    const keep = held !== undefined && sameKeys(held, fresh)
    kept[i] = keep ? held : fresh
    if (!keep || current[i] !== held) same = false
  }
  return same ? current : kept
}

function sameKeys(a: object, b: object): boolean {
  const left = a as Record<string, unknown>
  const right = b as Record<string, unknown>
  let count = 0
  for (const key in right) {
    if (left[key] !== right[key]) return false
    count++
  }
  return Object.keys(left).length === count
}
