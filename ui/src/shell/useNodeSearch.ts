// The toolbar's note search: accent- and case-blind matching of titles and texts, ranked by how
// the title matches, ten rows at most.

import { computed, ref } from 'vue'
import type { Node } from '../bridge/contracts'
import { forgetSearchedList, normalizeText, searchNodes } from './noteSearch'

export { SEARCH_RESULT_LIMIT, normalizeText, normalizedTexts, searchNodes } from './noteSearch'

const focusDelayMs = 50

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
    forgetSearchedList()
  }

  function selectResult(id: string): void {
    options.selectNode(id)
    closeSearch()
    window.dispatchEvent(new CustomEvent('zoom-to-node', { detail: { nodeId: id } }))
  }

  return { searchQuery, showSearch, searchResults, searchInput, normalizeText, toggleSearch, closeSearch, selectResult }
}

export type NodeSearch = ReturnType<typeof useNodeSearch>
