// The CSS text of a parsed theme: custom properties for its variables and extras under its
// selector, then the card and edge effect rules. Theme texts come from the user (the assistant
// writes them), so a value that could close the declaration or the rule, or a name that could
// leave its selector, is left out with a warning rather than written.

import type { ThemeEffectName } from '../bridge/contracts'

/** A theme's YAML as parsed, before anything is trusted: any field may be missing or of any type. */
export interface ParsedTheme {
  name?: unknown
  variables?: unknown
  extras?: unknown
  effects?: unknown
  is_dark?: unknown
}

type Warn = (name: string) => void

const safeName = /^[A-Za-z0-9_-]+$/
// Characters that end a declaration or a rule, open markup, start an escape, or end a line.
const unsafeValue = /[;{}<>\\\n\r\f\u2028\u2029]/

const effectTable: readonly { effect: ThemeEffectName; selectors: readonly string[]; fields: readonly string[] }[] = [
  { effect: 'node_card', selectors: ['.node-card'], fields: ['box_shadow', 'border_color', 'filter', 'background'] },
  { effect: 'node_card_hover', selectors: ['.node-card:hover'], fields: ['box_shadow', 'border_color', 'filter'] },
  { effect: 'node_card_selected', selectors: ['.node-card.selected'], fields: ['box_shadow', 'border_color', 'filter'] },
  { effect: 'edge_glow', selectors: ['.edge-line-visible', '.edge-line-fast'], fields: ['filter'] },
  { effect: 'edge_highlighted', selectors: ['.edge-highlighted'], fields: ['filter'] },
  { effect: 'edge_selected', selectors: ['.edge-selected'], fields: ['filter'] },
]

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

/** A scalar as CSS text, or null when it is no scalar or could break out of its declaration. */
function cssValue(value: unknown): string | null {
  if (typeof value !== 'string' && typeof value !== 'number' && typeof value !== 'boolean' && value !== null) {
    return null
  }
  const text = String(value)
  return unsafeValue.test(text) ? null : text
}

function propertyLines(entries: unknown, skipNull: boolean, warn: Warn): string[] {
  if (!isRecord(entries)) return []
  const lines: string[] = []
  for (const [name, value] of Object.entries(entries)) {
    // A variable left empty writes nothing; an extra's null is written as it reads.
    if (skipNull && (value === null || value === undefined)) continue
    const text = cssValue(value)
    if (!safeName.test(name) || text === null) {
      warn(name)
      continue
    }
    lines.push(`  --${name.replaceAll('_', '-')}: ${text};`)
  }
  return lines
}

/** What an effect's field writes: its CSS text, undefined when left empty, null when it could break out. */
function effectText(record: Record<string, unknown>, field: string): string | null | undefined {
  const value = record[field]
  if (value === null || value === undefined || value === '') return undefined
  return cssValue(value)
}

/** Whether the theme's CSS holds a declaration of `field` for `effect`. */
export function themeWritesEffect(theme: ParsedTheme, effect: ThemeEffectName, field: string): boolean {
  const record = isRecord(theme.effects) ? theme.effects[effect] : undefined
  return isRecord(record) && typeof effectText(record, field) === 'string'
}

/**
 * The theme's CSS, or null when its name cannot stand in a selector (then nothing of it is
 * written). `warn` gets the name of every value left out.
 */
export function buildThemeCss(theme: ParsedTheme, warn: Warn): string | null {
  const name = typeof theme.name === 'string' || typeof theme.name === 'number' ? String(theme.name) : ''
  if (!safeName.test(name)) {
    warn(name)
    return null
  }
  const themeSelector = `[data-theme='${name}']`
  const body = [propertyLines(theme.variables, true, warn), propertyLines(theme.extras, false, warn)]
    .filter((group) => group.length > 0)
    .map((group) => group.join('\n'))
    .join('\n')
  const rules = [`${name === 'light' ? ':root' : themeSelector} {\n${body}\n}`]
  if (isRecord(theme.effects)) {
    for (const { effect, selectors, fields } of effectTable) {
      const record = theme.effects[effect]
      if (!isRecord(record)) continue
      const declarations: string[] = []
      for (const field of fields) {
        const text = effectText(record, field)
        if (text === undefined) continue
        if (text === null) {
          warn(`${effect}.${field}`)
          continue
        }
        declarations.push(`  ${field.replaceAll('_', '-')}: ${text};`)
      }
      if (declarations.length === 0) continue
      const selector = selectors.map((s) => `${themeSelector} ${s}`).join(',\n')
      rules.push(`${selector} {\n${declarations.join('\n')}\n}`)
    }
  }
  return rules.join('\n\n')
}
