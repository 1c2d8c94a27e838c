// The toolbar's workspace switcher: a filtered, sorted list of the workspaces with the note count of
// each, a keyboard highlight, and the workspaces chosen last remembered across sessions.
// Everything that does not depend on the query (names normalised, order, counts) is worked out
// once per change of its inputs, so a keystroke only filters an ordered list.

import { computed, ref, toValue, watch, type MaybeRefOrGetter } from 'vue'
import { normalizeText } from './noteSearch'

export const RECENTS_STORAGE_KEY = 'kavex-workspace-recents'
export const SORT_STORAGE_KEY = 'kavex-workspace-sort'

export type WorkspaceSortOrder = 'used' | 'name' | 'created'
export const WORKSPACE_SORT_ORDERS: readonly WorkspaceSortOrder[] = ['used', 'name', 'created']

export interface SwitcherWorkspace {
  id: string
  name: string
  created_at: number
}

export type SwitcherRow<W extends SwitcherWorkspace = SwitcherWorkspace> = W & {
  nodeCount: number
  isCurrent: boolean
}

export interface WorkspaceSwitcherInputs<W extends SwitcherWorkspace> {
  workspaces: MaybeRefOrGetter<readonly W[]>
  nodes: MaybeRefOrGetter<readonly { workspace_id: string | null }[]>
  currentWorkspaceId: MaybeRefOrGetter<string | null>
}

// Local storage may be switched off or full; the switcher then simply forgets.
function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch {
    // ignored: the order and the recents only last for this session
  }
}

/** The stored recent ids, keeping only the text entries; [] for anything unreadable. */
export function readRecents(): string[] {
  const raw = readStored(RECENTS_STORAGE_KEY)
  if (raw === null) return []
  try {
    const parsed: unknown = JSON.parse(raw)
    return Array.isArray(parsed) ? parsed.filter((entry): entry is string => typeof entry === 'string') : []
  } catch {
    return []
  }
}

/** The stored order; anything but the three known values reads "used". */
export function readSortOrder(): WorkspaceSortOrder {
  const raw = readStored(SORT_STORAGE_KEY)
  return WORKSPACE_SORT_ORDERS.find((order) => order === raw) ?? 'used'
}

// Base sensitivity: "émile", "Emile" and "EMILE" compare equal.
const nameCollator = new Intl.Collator(undefined, { sensitivity: 'base' })

export function useWorkspaceSwitcher<W extends SwitcherWorkspace>(inputs: WorkspaceSwitcherInputs<W>) {
  const query = ref('')
  const isOpen = ref(false)
  const highlighted = ref(0)
  const sortOrder = ref<WorkspaceSortOrder>(readSortOrder())
  const recents = ref<string[]>(readRecents())

  watch(sortOrder, (order) => writeStored(SORT_STORAGE_KEY, order))

  // One pass over the notes per change of the notes, never per row or keystroke.
  const counts = computed(() => {
    const byWorkspace = new Map<string, number>()
    for (const node of toValue(inputs.nodes)) {
      const id = node.workspace_id
      if (id !== null) byWorkspace.set(id, (byWorkspace.get(id) ?? 0) + 1)
    }
    return byWorkspace
  })

  const normalised = computed(() =>
    toValue(inputs.workspaces).map((workspace) => ({ workspace, key: normalizeText(workspace.name) })),
  )

  const ordered = computed(() => {
    const list = normalised.value.slice()
    const byName = (a: W, b: W) => nameCollator.compare(a.name, b.name)
    if (sortOrder.value === 'name') {
      list.sort((a, b) => byName(a.workspace, b.workspace))
    } else if (sortOrder.value === 'created') {
      list.sort((a, b) => b.workspace.created_at - a.workspace.created_at)
    } else {
      const rank = new Map(recents.value.map((id, i) => [id, i]))
      const never = recents.value.length
      list.sort(
        (a, b) =>
          (rank.get(a.workspace.id) ?? never) - (rank.get(b.workspace.id) ?? never) || byName(a.workspace, b.workspace),
      )
    }
    const current = toValue(inputs.currentWorkspaceId)
    const count = counts.value
    return list.map(({ workspace, key }) => ({
      key,
      row: { ...workspace, nodeCount: count.get(workspace.id) ?? 0, isCurrent: workspace.id === current } as SwitcherRow<W>,
    }))
  })

  // Filtering keeps the order, so the list is sorted once and only filtered per keystroke.
  const rows = computed<SwitcherRow<W>[]>(() => {
    const q = normalizeText(query.value.trim())
    const all = ordered.value
    if (q === '') return all.map((entry) => entry.row)
    const kept: SwitcherRow<W>[] = []
    for (const entry of all) if (entry.key.includes(q)) kept.push(entry.row)
    return kept
  })

  // Beyond the last row (the query narrowed the list) nothing is highlighted.
  const highlightedId = computed(() => rows.value[highlighted.value]?.id ?? null)

  function moveHighlight(delta: number): void {
    const count = rows.value.length
    highlighted.value = count === 0 ? 0 : Math.min(Math.max(highlighted.value + delta, 0), count - 1)
  }

  function remember(id: string): void {
    recents.value = [id, ...recents.value.filter((entry) => entry !== id)]
    writeStored(RECENTS_STORAGE_KEY, JSON.stringify(recents.value))
  }

  function open(): void {
    query.value = ''
    highlighted.value = 0
    isOpen.value = true
  }

  function close(): void {
    isOpen.value = false
    query.value = ''
  }

  return { query, isOpen, highlighted, highlightedId, rows, sortOrder, remember, moveHighlight, open, close }
}

export type WorkspaceSwitcherState = ReturnType<typeof useWorkspaceSwitcher>
