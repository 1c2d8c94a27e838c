// NOT BUILT YET: the inline note editor (autosave, front matter kept apart, edit locks, search in a
// note) replaces this; until then editing a card's text or title stores it when the editor closes.

import { ref } from 'vue'
import type { Node } from '../bridge/contracts'

export interface NodeEditorOptions {
  store: {
    getNode: (id: string) => Node | undefined
    updateNodeContent: (id: string, content: string) => Promise<unknown>
    updateNodeTitle: (id: string, title: string) => Promise<unknown>
    setEditingNode?: (id: string | null) => void
    beginEdit?: (id: string) => Promise<boolean>
    endEdit?: (id: string) => unknown
  }
}

export function useNodeEditor({ store }: NodeEditorOptions) {
  const editingNodeId = ref<string | null>(null)
  const editContent = ref('')
  const editingTitleId = ref<string | null>(null)
  const editTitle = ref('')
  const showNodeSearch = ref(false)
  const searchNodeId = ref<string | null>(null)
  const nodeSearchQuery = ref('')
  const nodeSearchMatches = ref<number[]>([])
  const nodeSearchIndex = ref(-1)

  async function startEditing(id: string): Promise<void> {
    const node = store.getNode(id)
    if (!node) return
    if (editingNodeId.value !== null && editingNodeId.value !== id) await saveEditing()
    if (store.beginEdit && !(await store.beginEdit(id))) return
    editingNodeId.value = id
    editContent.value = node.markdown_content ?? ''
    store.setEditingNode?.(id)
  }

  async function saveEditing(): Promise<void> {
    const id = editingNodeId.value
    if (id === null) return
    const text = editContent.value
    editingNodeId.value = null
    store.setEditingNode?.(null)
    const node = store.getNode(id)
    try {
      if (node && (node.markdown_content ?? '') !== text) await store.updateNodeContent(id, text)
    } finally {
      await store.endEdit?.(id)
    }
  }

  function startEditingTitle(id: string): void {
    const node = store.getNode(id)
    if (!node) return
    editingTitleId.value = id
    editTitle.value = node.title
  }

  async function saveTitleEditing(): Promise<void> {
    const id = editingTitleId.value
    if (id === null) return
    editingTitleId.value = null
    const node = store.getNode(id)
    if (node && node.title !== editTitle.value) await store.updateNodeTitle(id, editTitle.value)
  }

  function cancelTitleEditing(): void {
    editingTitleId.value = null
  }

  function openNodeSearch(id?: string): void {
    searchNodeId.value = id ?? editingNodeId.value
    showNodeSearch.value = searchNodeId.value !== null
  }

  function closeNodeSearch(): void {
    showNodeSearch.value = false
    searchNodeId.value = null
    nodeSearchQuery.value = ''
    nodeSearchMatches.value = []
    nodeSearchIndex.value = -1
  }

  function updateNodeSearch(query: string): void {
    nodeSearchQuery.value = query
    const id = searchNodeId.value
    const text = (id === null ? '' : (store.getNode(id)?.markdown_content ?? '')).toLowerCase()
    const needle = query.toLowerCase()
    const found: number[] = []
    if (needle !== '') for (let at = text.indexOf(needle); at !== -1; at = text.indexOf(needle, at + needle.length)) found.push(at)
    nodeSearchMatches.value = found
    nodeSearchIndex.value = found.length > 0 ? 0 : -1
  }

  function step(by: number): void {
    const n = nodeSearchMatches.value.length
    if (n === 0) return
    nodeSearchIndex.value = (nodeSearchIndex.value + by + n) % n
  }

  return {
    editingNodeId,
    editContent,
    editingTitleId,
    editTitle,
    showNodeSearch,
    searchNodeId,
    nodeSearchQuery,
    nodeSearchMatches,
    nodeSearchIndex,
    startEditing,
    startEditingTitle,
    saveEditing,
    saveTitleEditing,
    cancelTitleEditing,
    isEditing: (id: string): boolean => editingNodeId.value === id,
    isEditingTitle: (id: string): boolean => editingTitleId.value === id,
    clearAutosaveTimers: (): void => {},
    openNodeSearch,
    closeNodeSearch,
    updateNodeSearch,
    findNextMatch: (): void => step(1),
    findPrevMatch: (): void => step(-1),
  }
}
