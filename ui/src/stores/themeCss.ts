// The rules of a parsed theme: custom properties for its variables and extras under its
// selector, then the card and edge effect rules. They are data (selectors and declarations), so
// the page can set them one declaration at a time and the CSS text is only their written form.
// Theme texts come from the user (the assistant writes them), so a value that could close the
// declaration or the rule or make the page fetch something, or a name that could leave its
// selector, is left out with a warning.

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

/** One declaration: property name, value. */
export type ThemeDeclaration = readonly [property: string, value: string]

/** One rule: its selectors (a list, for a rule shared by several) and its declarations in order. */
export interface ThemeRule {
  selectors: readonly string[]
  declarations: readonly ThemeDeclaration[]
}

const safeName = /^[A-Za-z0-9_-]+$/
// Characters that end a declaration or a rule, open markup, start an escape, or end a line.
const unsafeValue = /[;{}<>\\\n\r\f\u2028\u2029]/
// What loads a resource or runs script: url() and the other functions that take an address as a
// plain string, an import, the old script expressions. No escape can spell them: a backslash is
// never let through.
const fetchingValue = /url\(|image-set\(|image\(|src\(|@import|expression\(/i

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
  return unsafeValue.test(text) || fetchingValue.test(text) ? null : text
}

function customProperties(entries: unknown, skipNull: boolean, warn: Warn, into: ThemeDeclaration[]): void {
  if (!isRecord(entries)) return
  for (const [name, value] of Object.entries(entries)) {
    // A variable left empty writes nothing; an extra's null is written as it reads.
    if (skipNull && (value === null || value === undefined)) continue
    const text = cssValue(value)
    if (!safeName.test(name) || text === null) {
      warn(name)
      continue
    }
    into.push([`--${name.replaceAll('_', '-')}`, text])
  }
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
 * The theme's rules, or null when its name cannot stand in a selector (then nothing of it is
 * applied). The base rule always comes first, even without declarations. `warn` gets the name of
 * every value left out.
 */
export function buildThemeRules(theme: ParsedTheme, warn: Warn): ThemeRule[] | null {
  const name = typeof theme.name === 'string' || typeof theme.name === 'number' ? String(theme.name) : ''
  if (!safeName.test(name)) {
    warn(name)
    return null
  }
  const themeSelector = `[data-theme='${name}']`
  const base: ThemeDeclaration[] = []
  customProperties(theme.variables, true, warn, base)
  customProperties(theme.extras, false, warn, base)
  const rules: ThemeRule[] = [{ selectors: [name === 'light' ? ':root' : themeSelector], declarations: base }]
  if (isRecord(theme.effects)) {
    for (const { effect, selectors, fields } of effectTable) {
      const record = theme.effects[effect]
      if (!isRecord(record)) continue
      const declarations: ThemeDeclaration[] = []
      for (const field of fields) {
        const text = effectText(record, field)
        if (text === undefined) continue
        if (text === null) {
          warn(`${effect}.${field}`)
          continue
        }
        declarations.push([field.replaceAll('_', '-'), text])
      }
      if (declarations.length === 0) continue
      rules.push({ selectors: selectors.map((s) => `${themeSelector} ${s}`), declarations })
    }
  }
  return rules
}

/** The rules written out as CSS text: one declaration a line, rules parted by a blank line. */
export function themeRulesCss(rules: readonly ThemeRule[]): string {
  return rules
    .map(({ selectors, declarations }) => {
      const lines = declarations.map(([property, value]) => `  ${property}: ${value};`).join('\n')
      return `${selectors.join(',\n')} {\n${lines}\n}`
    })
    .join('\n\n')
}

/** The theme's CSS text, or null when its name cannot stand in a selector. */
export function buildThemeCss(theme: ParsedTheme, warn: Warn): string | null {
  const rules = buildThemeRules(theme, warn)
  return rules === null ? null : themeRulesCss(rules)
}
