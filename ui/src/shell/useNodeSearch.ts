// The toolbar's note search: accent- and case-blind matching of titles and texts, ranked by how
// the title matches, ten rows at most, one of them highlighted for the keyboard.

import { computed, ref, watch } from 'vue'
import type { Node } from '../bridge/contracts'
import { forgetSearchedList, normalizeText, searchNodes } from './noteSearch'

export { SEARCH_RESULT_LIMIT, normalizeText, normalizedTexts, searchNodes } from './noteSearch'

const focusDelayMs = 50

/**
 * The row highlighted after an arrow key: `by` rows on from `index` among `count`, wrapping round
 * at either end; 0 when there are no rows.
 */
export function stepHighlight(index: number, count: number, by: 1 | -1): number {
  if (count <= 0) return 0
  return (((index + by) % count) + count) % count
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
  // The row Enter opens: the best match until an arrow key moves it, back at the top for each new
  // query. Kept inside the rows as they are when read, so a list that shrinks never loses it.
  const chosenRow = ref(0)
  watch(searchQuery, () => (chosenRow.value = 0))
  const highlighted = computed({
    get: () => Math.min(chosenRow.value, Math.max(0, searchResults.value.length - 1)),
    set: (index: number) => (chosenRow.value = index),
  })

  function moveHighlight(by: 1 | -1): void {
    highlighted.value = stepHighlight(highlighted.value, searchResults.value.length, by)
  }

  /** Opens the highlighted row; false, and nothing done, when there is none. */
  function openHighlighted(): boolean {
    const node = searchResults.value[highlighted.value]
    if (!node) return false
    selectResult(node.id)
    return true
  }

  function toggleSearch(): void {
    showSearch.value = !showSearch.value
    if (showSearch.value) setTimeout(() => searchInput.value?.focus(), focusDelayMs)
  }

  function closeSearch(): void {
    showSearch.value = false
    searchQuery.value = ''
    forgetSearchedList()
  }

  function selectResult(id: string): void {
    options.selectNode(id)
    closeSearch()
    window.dispatchEvent(new CustomEvent('zoom-to-node', { detail: { nodeId: id } }))
  }

  return {
    searchQuery,
    showSearch,
    searchResults,
    searchInput,
    highlighted,
    normalizeText,
    toggleSearch,
    closeSearch,
    selectResult,
    moveHighlight,
    openHighlighted,
  }
}

export type NodeSearch = ReturnType<typeof useNodeSearch>
