// The records behind the lists of notes the nodes store hands out, for readers that walk every
// note unwrapped: unwrapping each of 20,000 proxies is a cost every such reader would pay again.
import { toRaw } from 'vue'

const unwrappedLists = new WeakMap<readonly object[], readonly object[]>()

/** Records `records` as the unwrapped items of `list`, in its order. */
export function rememberUnwrapped<T extends object>(list: readonly T[], records: readonly T[]): void {
  unwrappedLists.set(list, records)
}

/**
 * The items of `list` unwrapped, in its order: for a list the store made, its records at no cost;
 * for any other, each item unwrapped. Read it, never change it.
 */
export function unwrappedNodes<T extends object>(list: readonly T[]): readonly T[] {
  const known = unwrappedLists.get(toRaw(list)) as readonly T[] | undefined
  if (known && known.length === list.length) return known
  return list.map((n) => toRaw(n))
}
