// The inline editor of a card: the note's body edited in place and saved a second after the last
// keystroke, its title committed on Enter or when the field is left, the note's edit lock held
// around the content edit, and the search inside one note.

import { nextTick, ref, watch } from 'vue'
import type { Node } from '../bridge/contracts'
import { createLogger } from '../bridge/logger'
import { joinFrontmatter, splitFrontmatter, stripFrontmatter } from '../text/frontmatter'
import { useNoteAutosave } from './useNoteAutosave'

const log = createLogger('NodeEditor')

/** The text area takes the focus back this long after the search inside it closes. */
const FOCUS_DELAY_MS = 10
/** Line height assumed when the editor's computed one is not a pixel value. */
const FALLBACK_LINE_HEIGHT = 20

export interface NodeEditorOptions {
  store: {
    getNode: (id: string) => Node | undefined
    updateNodeContent: (id: string, content: string) => Promise<unknown>
    updateNodeTitle: (id: string, title: string) => Promise<unknown>
    setEditingNode?: (id: string | null) => void
    /** Resolves true when editing may proceed (the note's edit lock is held, or none is needed). */
    beginEdit?: (id: string) => Promise<boolean>
    endEdit?: (id: string) => unknown
  }
  onAfterSave?: (id: string) => void
  onSaveComplete?: () => void
  autosaveDelay?: number
}

export interface SearchMatch {
  start: number
  end: number
}

/**
 * Every occurrence of `query` in `text`, ignoring case, overlapping ones included (each search
 * resumes one character after the previous start). Offsets are those of `text` itself, also
 * where lower-casing a character makes it longer.
 */
export function findMatches(text: string, query: string): SearchMatch[] {
  if (text === '' || query === '') return []
  const needle = query.toLowerCase()
  let folded = text.toLowerCase()
  let origin: ((i: number) => number) | null = null
  if (folded.length !== text.length) {
    // Some character grew when lower-cased: map each folded offset back to its character.
    const map: number[] = []
    folded = ''
    for (let i = 0; i < text.length; ) {
      const ch = String.fromCodePoint(text.codePointAt(i)!)
      const lower = ch.toLowerCase()
      for (let k = 0; k < lower.length; k++) map.push(i)
      folded += lower
      i += ch.length
    }
    map.push(text.length)
    origin = (i) => map[i]!
  }
  const found: SearchMatch[] = []
  for (let at = folded.indexOf(needle); at !== -1; at = folded.indexOf(needle, at + 1)) {
    const start = origin ? origin(at) : at
    const end = origin ? origin(at + needle.length) : at + needle.length
    found.push({ start, end: Math.max(end, start + 1) })
  }
  return found
}

function cardElement(id: string): HTMLElement | null {
  for (const card of document.querySelectorAll<HTMLElement>('.node-card[data-node-id]')) {
    if (card.getAttribute('data-node-id') === id) return card
  }
  return null
}

function onNextFrame(action: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => action())
  else setTimeout(action, 16)
}

/** A range over `root`'s text from one character offset to another, across its text pieces. */
function textRange(root: Element, start: number, end: number): Range | null {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
  const range = document.createRange()
  let seen = 0
  let started = false
  for (let piece = walker.nextNode() as Text | null; piece; piece = walker.nextNode() as Text | null) {
    const length = piece.data.length
    if (!started && start < seen + length) {
      range.setStart(piece, start - seen)
      started = true
    }
    if (started && end <= seen + length) {
      range.setEnd(piece, end - seen)
      return range
    }
    seen += length
  }
  return null
}

export function useNodeEditor({ store, onAfterSave, onSaveComplete, autosaveDelay = 1000 }: NodeEditorOptions) {
  const editingNodeId = ref<string | null>(null)
  const editContent = ref('')
  const editingTitleId = ref<string | null>(null)
  const editTitle = ref('')
  const showNodeSearch = ref(false)
  const searchNodeId = ref<string | null>(null)
  const nodeSearchQuery = ref('')
  const nodeSearchMatches = ref<number[]>([])
  const nodeSearchIndex = ref(-1)

  // The front matter of the note being edited, set aside and put back in front of every save.
  let keptFrontmatter: string | null = null
  let matchEnds: number[] = []

  // The store learns which note is under edit: the file sync leaves that note's text alone.
  watch(
    [editingNodeId, editingTitleId],
    ([content, title]) => store.setEditingNode?.(content ?? title ?? null),
    { flush: 'sync' },
  )

  const autosave = useNoteAutosave({
    delay: autosaveDelay,
    save: (id, text) => store.updateNodeContent(id, text),
    ...(store.beginEdit ? { lock: store.beginEdit } : {}),
    ...(store.endEdit ? { unlock: store.endEdit } : {}),
    onRefused: (id) => {
      if (editingNodeId.value === id) endContentEdit()
    },
  })

  const editedText = (): string => joinFrontmatter(keptFrontmatter, editContent.value)

  // The text current at this change is what the timer saves.
  function scheduleContentSave(): void {
    const id = editingNodeId.value
    if (id === null || !autosave.holds(id)) return
    autosave.change(id, editedText())
  }

  watch(editContent, scheduleContentSave, { flush: 'sync' })

  function endContentEdit(): void {
    autosave.cancel()
    editingNodeId.value = null
    editContent.value = ''
    keptFrontmatter = null
  }

  function startEditing(id: string): Promise<void> {
    if (editingNodeId.value === id) return Promise.resolve()
    if (editingNodeId.value !== null) void saveEditing()
    const node = store.getNode(id)
    if (!node) return Promise.resolve()
    autosave.hold(id)
    const { frontmatter, body } = splitFrontmatter(node.markdown_content ?? '')
    keptFrontmatter = frontmatter
    editingNodeId.value = id
    editContent.value = body
    // Loading the body counts as a change.
    scheduleContentSave()
    // The card's text area takes the focus as it mounts, in the render this change causes: a
    // timer after it would leave the keys typed meanwhile to the page.
    return Promise.resolve()
  }

  function saveEditing(): Promise<void> {
    const id = editingNodeId.value
    let released: Promise<void> = Promise.resolve()
    if (id !== null && autosave.holds(id)) {
      autosave.change(id, editedText())
      released = autosave.close()
      onAfterSave?.(id)
    }
    endContentEdit()
    onSaveComplete?.()
    return released
  }

  function endTitleEdit(): void {
    editingTitleId.value = null
    editTitle.value = ''
  }

  function startEditingTitle(id: string): void {
    const node = store.getNode(id)
    if (!node) return
    // The card's title field takes the focus, its text selected, as it mounts.
    editingTitleId.value = id
    editTitle.value = node.title ?? ''
  }

  // A title is sent only when committed: each send renames the note's file and rewrites every
  // note linking to it, so neither a pause nor a blank field sends anything.
  function saveTitleEditing(): Promise<void> {
    const id = editingTitleId.value
    let saved: Promise<void> = Promise.resolve()
    if (id !== null) {
      const title = editTitle.value.trim()
      const node = store.getNode(id)
      if (title !== '' && node && title !== node.title) {
        saved = Promise.resolve()
          .then(() => store.updateNodeTitle(id, title))
          .then(
            () => {},
            (e: unknown) => log.error('Failed to save the title:', e),
          )
      }
    }
    endTitleEdit()
    return saved
  }

  // ---- search inside one note -----------------------------------------------------------------

  const searchedId = (): string | null => searchNodeId.value ?? editingNodeId.value
  const searchingEditor = (): boolean => editingNodeId.value !== null && searchedId() === editingNodeId.value

  function searchInput(): HTMLInputElement | null {
    const id = searchedId()
    const card = id === null ? null : cardElement(id)
    return (card ?? document).querySelector<HTMLInputElement>('.node-search-input')
  }

  function searchedText(): string {
    if (searchingEditor()) return editContent.value
    const id = searchedId()
    if (id === null) return ''
    const rendered = cardElement(id)?.querySelector('.node-content')?.textContent
    if (rendered) return rendered
    return stripFrontmatter(store.getNode(id)?.markdown_content ?? '')
  }

  function openNodeSearch(id?: string): void {
    searchNodeId.value = id ?? editingNodeId.value
    showNodeSearch.value = searchNodeId.value !== null
    nodeSearchQuery.value = ''
    nodeSearchMatches.value = []
    matchEnds = []
    nodeSearchIndex.value = 0
    void nextTick(() => onNextFrame(() => searchInput()?.focus()))
  }

  function showMatch(index: number, keepSearchFocus: boolean): void {
    const start = nodeSearchMatches.value[index]
    const end = matchEnds[index]
    if (start === undefined || end === undefined) return
    const id = searchedId()
    if (id === null) return
    if (searchingEditor()) {
      const editor = cardElement(id)?.querySelector<HTMLTextAreaElement>('.inline-editor')
      if (!editor) return
      editor.focus()
      editor.setSelectionRange(start, end)
      // The match's line in the middle of the editor.
      let line = 0
      for (let i = editor.value.indexOf('\n'); i !== -1 && i < start; i = editor.value.indexOf('\n', i + 1)) line++
      const computed = Number.parseInt(getComputedStyle(editor).lineHeight, 10)
      const lineHeight = Number.isFinite(computed) && computed > 0 ? computed : FALLBACK_LINE_HEIGHT
      editor.scrollTop = line * lineHeight - editor.clientHeight / 2
    } else {
      const content = cardElement(id)?.querySelector<HTMLElement>('.node-content')
      if (!content) return
      try {
        const range = textRange(content, start, end)
        if (range) {
          // Only the card's own text scrolls: moving any ancestor would shift the canvas layers.
          if (typeof range.getBoundingClientRect === 'function' && typeof content.scrollTo === 'function') {
            const at = range.getBoundingClientRect()
            const box = content.getBoundingClientRect()
            const top = content.scrollTop + (at.top - box.top) - (content.clientHeight - at.height) / 2
            content.scrollTo({ top, behavior: 'smooth' })
          }
          const selection = window.getSelection()
          selection?.removeAllRanges()
          selection?.addRange(range)
        }
      } catch {
        // A selection the page refuses leaves the match counted but unmarked.
      }
    }
    if (keepSearchFocus) onNextFrame(() => searchInput()?.focus())
  }

  function updateNodeSearch(query: string): void {
    nodeSearchQuery.value = query
    if (query === '') {
      nodeSearchMatches.value = []
      matchEnds = []
      nodeSearchIndex.value = 0
      return
    }
    const found = findMatches(searchedText(), query)
    nodeSearchMatches.value = found.map((m) => m.start)
    matchEnds = found.map((m) => m.end)
    nodeSearchIndex.value = found.length > 0 ? 0 : -1
    if (found.length > 0) showMatch(0, true)
  }

  // Stepping keeps the keyboard in the search field, so Enter goes on stepping.
  function step(by: number): void {
    const count = nodeSearchMatches.value.length
    if (count === 0) return
    const current = nodeSearchIndex.value < 0 ? 0 : nodeSearchIndex.value
    nodeSearchIndex.value = (((current + by) % count) + count) % count
    showMatch(nodeSearchIndex.value, true)
  }

  function closeNodeSearch(): void {
    showNodeSearch.value = false
    nodeSearchQuery.value = ''
    nodeSearchMatches.value = []
    matchEnds = []
    nodeSearchIndex.value = 0
    searchNodeId.value = null
    window.getSelection()?.removeAllRanges()
    const id = editingNodeId.value
    if (id !== null) {
      setTimeout(() => {
        if (editingNodeId.value === id) cardElement(id)?.querySelector<HTMLTextAreaElement>('.inline-editor')?.focus()
      }, FOCUS_DELAY_MS)
    }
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
    cancelTitleEditing: endTitleEdit,
    isEditing: (id: string): boolean => editingNodeId.value === id,
    isEditingTitle: (id: string): boolean => editingTitleId.value === id,
    clearAutosaveTimers: autosave.cancel,
    openNodeSearch,
    closeNodeSearch,
    updateNodeSearch,
    findNextMatch: (): void => step(1),
    findPrevMatch: (): void => step(-1),
  }
}
