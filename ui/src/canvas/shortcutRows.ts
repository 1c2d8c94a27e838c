// The rows of the shortcuts help, in their order: translation keys under "shortcuts.".

import { keyHintValues } from '../i18n/keyNames'

export interface ShortcutRowKeys {
  category: string
  /** A key under "shortcuts.keys.", or the literal label itself when `literal` is set. */
  key: string
  literal?: true
  description: string
}

export const SHORTCUT_ROWS: readonly ShortcutRowKeys[] = [
  { category: 'navigation', key: 'scroll', description: 'panCanvas' },
  { category: 'navigation', key: 'pinchZoom', description: 'zoomInOut' },
  { category: 'navigation', key: 'fit', description: 'fitToView' },
  { category: 'navigation', key: 'neighborhood', description: 'toggleNeighborhood' },
  { category: 'selection', key: 'click', description: 'selectNode' },
  { category: 'selection', key: 'shiftClick', description: 'addToSelection' },
  { category: 'selection', key: 'selectAll', description: 'selectAll' },
  { category: 'selection', key: 'escape', description: 'clearSelection' },
  { category: 'editing', key: 'doubleClick', description: 'editCreate' },
  { category: 'editing', key: 'cmdClick', description: 'fullscreenEdit' },
  { category: 'editing', key: 'delete', description: 'deleteSelected' },
  { category: 'editing', key: 'undo', description: 'undo' },
  { category: 'editing', key: 'redo', description: 'redo' },
  { category: 'layout', key: 'layout', description: 'autoLayout' },
  { category: 'layout', key: 'resetSizes', description: 'resetSizes' },
  { category: 'layout', key: 'P', literal: true, description: 'physicsMode' },
  { category: 'data', key: 'dropFiles', description: 'importFiles' },
  { category: 'data', key: 'export', description: 'exportYaml' },
  { category: 'data', key: 'refresh', description: 'refreshFiles' },
  { category: 'math', key: 'inlineMath', description: 'inlineMath' },
  { category: 'math', key: 'displayMath', description: 'displayMath' },
]

export interface ShortcutRow {
  category: string
  key: string
  description: string
}

export interface ShortcutGroup {
  category: string
  rows: ShortcutRow[]
}

/** The rows in the current language; a key label's `{mod}` is the command modifier's name. */
export function translatedRows(t: (key: string, values?: Record<string, unknown>) => string): ShortcutRow[] {
  const hint = keyHintValues((key) => t(key))
  return SHORTCUT_ROWS.map((r) => ({
    category: t(`shortcuts.categories.${r.category}`),
    key: r.literal ? r.key : t(`shortcuts.keys.${r.key}`, hint),
    description: t(`shortcuts.descriptions.${r.description}`),
  }))
}

/**
 * All rows for a blank query; otherwise those whose key label, description or category holds the
 * lower-cased query (not trimmed). Grouped by category in the order of each group's first row.
 */
export function filterShortcuts(rows: readonly ShortcutRow[], query: string): ShortcutGroup[] {
  const q = query.toLowerCase()
  const shown =
    query.trim() === ''
      ? rows
      : rows.filter(
          (r) =>
            r.key.toLowerCase().includes(q) ||
            r.description.toLowerCase().includes(q) ||
            r.category.toLowerCase().includes(q),
        )
  const groups = new Map<string, ShortcutRow[]>()
  for (const row of shown) {
    const group = groups.get(row.category)
    if (group) group.push(row)
    else groups.set(row.category, [row])
  }
  return [...groups].map(([category, list]) => ({ category, rows: list }))
}
