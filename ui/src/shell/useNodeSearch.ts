// The toolbar's note search: accent- and case-blind matching of titles and texts, ranked by how
// the title matches, ten rows at most.

import { computed, ref, toRaw } from 'vue'
import type { Node } from '../bridge/contracts'

export const SEARCH_RESULT_LIMIT = 10
const focusDelayMs = 50

const combiningMarks = /[\u0300-\u036f]/g
const beyondAscii = /[^\u0000-\u007f]/

/** Lower-cased, decomposed, the combining marks U+0300 to U+036F removed. */
export function normalizeText(text: string): string {
  // Plain ASCII has nothing to decompose: most notes skip the costly part.
  if (!beyondAscii.test(text)) return text.toLowerCase()
  return text.toLowerCase().normalize('NFD').replace(combiningMarks, '')
}

interface Normalized {
  title: string
  content: string | null
  normTitle: string
  normContent: string
}

// One entry per note record, made again only when its title or text changed: a keystroke then
// only scans. Records that leave the store take their entries with them.
const normalized = new WeakMap<Node, Normalized>()

export function normalizedTexts(node: Node): Normalized {
  const raw = toRaw(node)
  const title = raw.title ?? ''
  const content = raw.markdown_content
  let entry = normalized.get(raw)
  if (!entry || entry.title !== title || entry.content !== content) {
    entry = { title, content, normTitle: normalizeText(title), normContent: normalizeText(content ?? '') }
    normalized.set(raw, entry)
  }
  return entry
}

// The web view's default comparison, made once rather than per compare.
const collator = new Intl.Collator()

interface Ranked {
  node: Node
  rank: number
  title: string
}

const before = (a: Ranked, b: Ranked) => a.rank - b.rank || collator.compare(a.title, b.title)

/**
 * The first `limit` notes whose normalised title or text contains the normalised query (not
 * trimmed): a title equal to it first, then titles starting with it, then titles holding it, then
 * the rest, each class by the comparison of the normalised titles. A blank query finds nothing.
 */
export function searchNodes(nodes: readonly Node[], query: string, limit = SEARCH_RESULT_LIMIT): Node[] {
  if (query.trim() === '' || limit <= 0) return []
  const q = normalizeText(query)
  // Only the best `limit` are kept, in order: sorting every match of a short query would cost
  // far more than finding them.
  const best: Ranked[] = []
  for (const node of nodes) {
    const texts = normalizedTexts(node)
    const t = texts.normTitle
    let rank: number
    if (t === q) rank = 0
    else if (t.startsWith(q)) rank = 1
    else if (t.includes(q)) rank = 2
    else if (texts.normContent.includes(q)) rank = 3
    else continue
    const candidate = { node, rank, title: t }
    if (best.length === limit && before(candidate, best[limit - 1]!) >= 0) continue
    // After every entry that does not come after it: equal titles keep the list's order.
    let at = best.length
    while (at > 0 && before(candidate, best[at - 1]!) < 0) at--
    best.splice(at, 0, candidate)
    if (best.length > limit) best.pop()
  }
  return best.map((r) => r.node)
}

export interface NodeSearchOptions {
  getFilteredNodes: () => readonly Node[]
  selectNode: (id: string) => void
}

export function useNodeSearch(options: NodeSearchOptions) {
  const searchQuery = ref('')
  const showSearch = ref(false)
  /** The overlay's own field; the node picker's field carries the same class. */
  const searchInput = ref<HTMLInputElement | null>(null)

  // Follows the query and the list of visible notes. Titles and texts are read past the proxies
  // (tracking 40,000 reads would double a keystroke's cost): a note edited while the overlay shows
  // is matched anew at the next keystroke.
  const searchResults = computed(() => searchNodes(options.getFilteredNodes(), searchQuery.value))

  function toggleSearch(): void {
    showSearch.value = !showSearch.value
    if (showSearch.value) setTimeout(() => searchInput.value?.focus(), focusDelayMs)
  }

  function closeSearch(): void {
    showSearch.value = false
    searchQuery.value = ''
  }

  function selectResult(id: string): void {
    options.selectNode(id)
    closeSearch()
    window.dispatchEvent(new CustomEvent('zoom-to-node', { detail: { nodeId: id } }))
  }

  return { searchQuery, showSearch, searchResults, searchInput, normalizeText, toggleSearch, closeSearch, selectResult }
}

export type NodeSearch = ReturnType<typeof useNodeSearch>
