// Colour tables of the canvas and how a stored card colour is shown in a theme. Stored colours are
// CSS colour texts; every mapping here is a table lookup, so a card costs no colour arithmetic.

import { isValidColor } from '../../stores/nodes'

/** Themes that count as dark for colours; every other theme name is light. */
export const DARK_THEMES: readonly string[] = ['dark', 'pitch-black', 'cyber']

export function isDarkTheme(theme: string | null | undefined): boolean {
  return typeof theme === 'string' && DARK_THEMES.includes(theme)
}

// Index-paired: red, orange, yellow, green, blue, purple, pink.
export const NODE_TINTS_LIGHT: readonly string[] = [
  'rgba(239, 68, 68, 0.28)',
  'rgba(249, 115, 22, 0.28)',
  'rgba(234, 179, 8, 0.28)',
  'rgba(34, 197, 94, 0.28)',
  'rgba(59, 130, 246, 0.28)',
  'rgba(168, 85, 247, 0.28)',
  'rgba(236, 72, 153, 0.28)',
]

export const NODE_TINTS_DARK: readonly string[] = [
  '#4d1f30',
  '#4d3300',
  '#4d4d00',
  '#004d20',
  '#003d4d',
  '#2e194d',
  '#4d004d',
]

/** The same light tint with another alpha, e.g. 0.28 -> 0.18. */
const withAlpha = (tint: string, alpha: string) => tint.replace(/0\.28\)$/, `${alpha})`)

const LIGHT_TO_DARK: ReadonlyMap<string, string> = new Map(
  NODE_TINTS_LIGHT.flatMap((light, i) => {
    const dark = NODE_TINTS_DARK[i]!
    return [light, withAlpha(light, '0.08'), withAlpha(light, '0.18')].map((c) => [c, dark] as const)
  }),
)

const DARK_TO_LIGHT: ReadonlyMap<string, string> = new Map(
  NODE_TINTS_DARK.map((dark, i) => [dark, NODE_TINTS_LIGHT[i]!] as const),
)

/** Colours stored by earlier versions and the tint each now counts as (exact text match). */
export const LEGACY_NODE_COLORS: Readonly<Record<string, string>> = {
  '#fecaca': 'rgba(239, 68, 68, 0.28)',
  '#fef2f2': 'rgba(239, 68, 68, 0.28)',
  'rgba(239, 68, 68, 0.08)': 'rgba(239, 68, 68, 0.28)',
  'rgba(239, 68, 68, 0.15)': 'rgba(239, 68, 68, 0.28)',
  'rgba(239, 68, 68, 0.18)': 'rgba(239, 68, 68, 0.28)',
  '#ef4444': 'rgba(239, 68, 68, 0.28)',
  '#fed7aa': 'rgba(249, 115, 22, 0.28)',
  '#fff7ed': 'rgba(249, 115, 22, 0.28)',
  'rgba(249, 115, 22, 0.08)': 'rgba(249, 115, 22, 0.28)',
  'rgba(249, 115, 22, 0.15)': 'rgba(249, 115, 22, 0.28)',
  'rgba(249, 115, 22, 0.18)': 'rgba(249, 115, 22, 0.28)',
  '#f97316': 'rgba(249, 115, 22, 0.28)',
  '#fef08a': 'rgba(234, 179, 8, 0.28)',
  '#fefce8': 'rgba(234, 179, 8, 0.28)',
  'rgba(234, 179, 8, 0.08)': 'rgba(234, 179, 8, 0.28)',
  'rgba(234, 179, 8, 0.15)': 'rgba(234, 179, 8, 0.28)',
  'rgba(234, 179, 8, 0.18)': 'rgba(234, 179, 8, 0.28)',
  '#eab308': 'rgba(234, 179, 8, 0.28)',
  '#bbf7d0': 'rgba(34, 197, 94, 0.28)',
  '#f0fdf4': 'rgba(34, 197, 94, 0.28)',
  'rgba(34, 197, 94, 0.08)': 'rgba(34, 197, 94, 0.28)',
  'rgba(34, 197, 94, 0.15)': 'rgba(34, 197, 94, 0.28)',
  'rgba(34, 197, 94, 0.18)': 'rgba(34, 197, 94, 0.28)',
  '#22c55e': 'rgba(34, 197, 94, 0.28)',
  '#bfdbfe': 'rgba(59, 130, 246, 0.28)',
  '#eff6ff': 'rgba(59, 130, 246, 0.28)',
  'rgba(59, 130, 246, 0.08)': 'rgba(59, 130, 246, 0.28)',
  'rgba(59, 130, 246, 0.15)': 'rgba(59, 130, 246, 0.28)',
  'rgba(59, 130, 246, 0.18)': 'rgba(59, 130, 246, 0.28)',
  '#3b82f6': 'rgba(59, 130, 246, 0.28)',
  '#e9d5ff': 'rgba(168, 85, 247, 0.28)',
  '#faf5ff': 'rgba(168, 85, 247, 0.28)',
  'rgba(168, 85, 247, 0.08)': 'rgba(168, 85, 247, 0.28)',
  'rgba(168, 85, 247, 0.15)': 'rgba(168, 85, 247, 0.28)',
  'rgba(168, 85, 247, 0.18)': 'rgba(168, 85, 247, 0.28)',
  '#8b5cf6': 'rgba(168, 85, 247, 0.28)',
  '#9333ea': 'rgba(168, 85, 247, 0.28)',
  '#fbcfe8': 'rgba(236, 72, 153, 0.28)',
  '#fdf2f8': 'rgba(236, 72, 153, 0.28)',
  'rgba(236, 72, 153, 0.08)': 'rgba(236, 72, 153, 0.28)',
  'rgba(236, 72, 153, 0.15)': 'rgba(236, 72, 153, 0.28)',
  'rgba(236, 72, 153, 0.18)': 'rgba(236, 72, 153, 0.28)',
  '#ec4899': 'rgba(236, 72, 153, 0.28)',
  '#6b7280': 'rgba(107, 114, 128, 0.28)',
}

/** A colour bar entry: `value` is what is stored (null: no colour), `display` the swatch. */
export interface PaletteEntry {
  value: string | null
  display: string | null
}

export const NODE_PALETTE_LIGHT: readonly PaletteEntry[] = [
  { value: null, display: null },
  { value: 'rgba(239, 68, 68, 0.18)', display: '#fecaca' },
  { value: 'rgba(249, 115, 22, 0.18)', display: '#fed7aa' },
  { value: 'rgba(234, 179, 8, 0.18)', display: '#fef08a' },
  { value: 'rgba(34, 197, 94, 0.18)', display: '#bbf7d0' },
  { value: 'rgba(59, 130, 246, 0.18)', display: '#bfdbfe' },
  { value: 'rgba(168, 85, 247, 0.18)', display: '#e9d5ff' },
  { value: 'rgba(236, 72, 153, 0.18)', display: '#fbcfe8' },
]

export const NODE_PALETTE_DARK: readonly PaletteEntry[] = [
  { value: null, display: null },
  { value: '#4d1f30', display: '#ff3366' },
  { value: '#4d3300', display: '#ffaa00' },
  { value: '#4d4d00', display: '#ffff00' },
  { value: '#004d20', display: '#00ff66' },
  { value: '#003d4d', display: '#00ccff' },
  { value: '#2e194d', display: '#9933ff' },
  { value: '#4d004d', display: '#ff00ff' },
]

/** The colour bar's palette for a theme. */
export function nodePalette(theme: string | null | undefined): readonly PaletteEntry[] {
  return isDarkTheme(theme) ? NODE_PALETTE_DARK : NODE_PALETTE_LIGHT
}

// Index 0 is the default edge colour.
export const EDGE_PALETTE_DARK: readonly string[] = [
  '#00ffcc', '#3b82f6', '#22c55e', '#eab308', '#ef4444', '#a855f7', '#ec4899', '#94a3b8',
]

export const EDGE_PALETTE_LIGHT: readonly string[] = [
  '#0891b2', '#1d4ed8', '#15803d', '#a16207', '#b91c1c', '#7c3aed', '#be185d', '#475569',
]

export const LINK_TYPE_COLORS_DARK: Readonly<Record<string, string>> = {
  cites: '#3b82f6',
  related: '#94a3b8',
  blocks: '#ef4444',
  supports: '#22c55e',
  contradicts: '#f97316',
  subClassOf: '#9333ea',
  'rdf:type': '#06b6d4',
  domain: '#8b5cf6',
  range: '#d946ef',
}

export const LINK_TYPE_COLORS_LIGHT: Readonly<Record<string, string>> = {
  cites: '#1d4ed8',
  related: '#64748b',
  blocks: '#b91c1c',
  supports: '#15803d',
  contradicts: '#c2410c',
  subClassOf: '#7c3aed',
  'rdf:type': '#0891b2',
  domain: '#6d28d9',
  range: '#a21caf',
}

/** Bright edge colours and the darker ones light themes draw instead; keys are lower case. */
export const LIGHT_EDGE_COLOR_MAP: Readonly<Record<string, string>> = {
  '#00ffcc': '#0891b2',
  '#3b82f6': '#1d4ed8',
  '#22c55e': '#15803d',
  '#eab308': '#a16207',
  '#ef4444': '#b91c1c',
  '#a855f7': '#7c3aed',
  '#ec4899': '#be185d',
  '#9333ea': '#7c3aed',
  '#06b6d4': '#0891b2',
  '#8b5cf6': '#6d28d9',
  '#d946ef': '#a21caf',
  '#ff00ff': '#be185d',
  '#00ccff': '#1d4ed8',
  '#ffff00': '#a16207',
  '#ff3366': '#b91c1c',
  '#9933ff': '#7c3aed',
  '#00ff66': '#15803d',
  '#ffaa00': '#a16207',
}

/** The colour a light theme draws for an edge colour: its darker variant, or the colour itself. */
export function lightEdgeColor(color: string): string {
  return Object.hasOwn(LIGHT_EDGE_COLOR_MAP, color.toLowerCase())
    ? LIGHT_EDGE_COLOR_MAP[color.toLowerCase()]!
    : color
}

/** Highlight colours and their neon variants in the "cyber" theme. */
export const CYBER_HIGHLIGHT_COLORS: Readonly<Record<string, string>> = {
  '#fee2e2': '#ff3366',
  '#ffedd5': '#ffaa00',
  '#fef9c3': '#ffff00',
  '#dcfce7': '#00ff66',
  '#dbeafe': '#00ccff',
  '#f3e8ff': '#9933ff',
  '#fce7f3': '#ff00ff',
}

/** Edge stroke width at zoom 1 (drawn divided by the zoom); selected and highlighted are wider. */
export const EDGE_STROKE_WIDTH = 1.5
export const EDGE_STROKE_EMPHASIS = 1.3

const lookup = (table: Readonly<Record<string, string>>, key: string) =>
  Object.hasOwn(table, key) ? table[key] : undefined

/** The colour to show for a stored node colour: older values first, then the theme's side. */
export function adaptNodeColor(color: string, theme: string | null | undefined): string {
  const c = lookup(LEGACY_NODE_COLORS, color) ?? color
  const map = isDarkTheme(theme) ? LIGHT_TO_DARK : DARK_TO_LIGHT
  return map.get(c) ?? c
}

/** A coloured card's background: the tint laid over the surface; undefined for no or bad colours. */
export function nodeBackground(color: string | null | undefined, theme: string | null | undefined): string | undefined {
  if (!color || !isValidColor(color)) return undefined
  const c = adaptNodeColor(color, theme)
  return `linear-gradient(${c}, ${c}), var(--bg-surface)`
}

/**
 * The distinct colours in use that the palette does not offer, in order of first appearance, as
 * entries whose value and swatch are the colour itself.
 */
export function collectColorsInUse(
  colors: Iterable<string | null | undefined>,
  palette: readonly PaletteEntry[],
): PaletteEntry[] {
  const offered = new Set(palette.map((p) => p.value))
  const seen = new Set<string>()
  const out: PaletteEntry[] = []
  for (const c of colors) {
    if (!c || offered.has(c) || seen.has(c)) continue
    seen.add(c)
    out.push({ value: c, display: c })
  }
  return out
}
