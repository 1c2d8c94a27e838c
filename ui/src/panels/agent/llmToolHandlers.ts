// The assistant tools whose registry entries hand the call on and whose work is done here: the
// theme tools, remember, and the colour tools. Each action reads its arguments leniently (an
// object or JSON text, defaults for what is missing) and answers one text for the model.

import type { CreateThemeInput, Edge, Node, Theme, UpdateThemeInput } from '../../bridge/contracts'
import { errorText } from '../../bridge/invoke'
import { createLogger } from '../../bridge/logger'
import { withUndoBatch, type ContentUndoItem } from '../../stores/contentUndo'
import { classifyNodes } from './classify'

const themeLog = createLogger('ThemeHandler')

/** A model behind the request queue: a prompt alone in, the reply text out. */
export interface LLMGenerator {
  generate(prompt: string): Promise<string>
}

/** What the actions use of the canvas store adapter. */
export interface LLMToolStore {
  getFilteredNodes(): readonly Node[]
  getFilteredEdges(): readonly Edge[]
  updateNodeColor(id: string, color: string | null): Promise<void>
  updateEdgeColor?: (id: string, color: string | null) => Promise<void>
  readonly currentWorkspaceId: string | null
}

/** What the actions use of the themes store. */
export interface LLMToolThemes {
  readonly themes: readonly Theme[]
  readonly builtinThemes: readonly Theme[]
  readonly customThemes: readonly Theme[]
  readonly currentThemeName: string
  createTheme(input: CreateThemeInput): Promise<Theme>
  updateTheme(input: UpdateThemeInput): Promise<void>
  setTheme(name: string): void
}

export interface LLMToolFacts {
  addMemory(workspaceKey: string, fact: string): void
}

/** Made by the orchestrator for each call. */
export interface LLMToolContext {
  llmQueue: LLMGenerator
  callOllama?: (prompt: string) => Promise<string>
  store: LLMToolStore
  themesStore: LLMToolThemes
  memoryStorage: LLMToolFacts
  // Handed along for the orchestrator's own actions; none of these reads them.
  planState?: unknown
  tasks?: unknown
  pushContentUndo?: (nodeId: string, oldContent: string | null, oldTitle: string) => void
  pushContentsUndo?: (items: ContentUndoItem[]) => void
  log: (line: string) => void
  isCancelled: () => boolean
}

export type LLMToolName =
  | 'create_theme'
  | 'update_theme'
  | 'apply_theme'
  | 'list_themes'
  | 'remember'
  | 'smart_color'
  | 'color_matching'
  | 'color_regex'
  | 'reset_edge_colors'

export type LLMToolHandler = (args: unknown, context: LLMToolContext) => Promise<string>

// ---- argument readers ------------------------------------------------------------------------

/** The arguments as an object: an object as it is, JSON text parsed to one, anything else empty. */
export function parseToolArgs(raw: unknown): Record<string, unknown> {
  if (raw === null || raw === undefined || raw === '') return {}
  if (typeof raw === 'object') return raw as Record<string, unknown>
  if (typeof raw !== 'string') return {}
  try {
    const parsed: unknown = JSON.parse(raw)
    return typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>) : {}
  } catch {
    return {}
  }
}

/** The text under `key`, an empty text included; the default for anything else. */
export function argString(raw: unknown, key: string, fallback = ''): string {
  const args = parseToolArgs(raw)
  const value = Object.hasOwn(args, key) ? args[key] : undefined
  return typeof value === 'string' ? value : fallback
}

/** The list between the first "[" and the last "]" of a reply, or null when there is none. */
export function extractJsonArray(text: string): unknown[] | null {
  if (!text) return null
  const start = text.indexOf('[')
  const end = text.lastIndexOf(']')
  if (start < 0 || end < start) return null
  try {
    const parsed: unknown = JSON.parse(text.slice(start, end + 1))
    return Array.isArray(parsed) ? parsed : null
  } catch {
    return null
  }
}

/** A reply's YAML without the code fence models like to wrap it in. */
export function stripYamlFence(text: string): string {
  let yaml = text.trim()
  if (yaml.startsWith('```')) yaml = yaml.replace(/^```(?:yaml|yml)?\n?/, '').replace(/\n?```$/, '')
  return yaml.trim()
}

/** crazy-bananas gives Crazy Bananas. */
export function kebabToTitle(name: string): string {
  return name
    .split('-')
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join(' ')
}

// ---- themes ----------------------------------------------------------------------------------

const quoted = (text: string) => `"${text}"`

const THEME_VARIABLE_SAMPLES: readonly (readonly [string, string])[] = [
  ...[
    'bg_canvas',
    'bg_surface',
    'bg_surface_alt',
    'bg_elevated',
    'text_main',
    'text_secondary',
    'text_muted',
    'border_default',
    'border_subtle',
    'primary_color',
    'danger_color',
    'danger_bg',
    'danger_border',
    'dot_color',
  ].map((name) => [name, '#hex'] as const),
  ['shadow_sm', 'rgba(...)'],
  ['shadow_md', 'rgba(...)'],
]

// Nothing here stores or applies a theme by itself: the store's commands check the text natively
// and its `setTheme` writes values only through the CSS object model, model-written or not.
const createTheme: LLMToolHandler = async (args, { llmQueue, themesStore, log }) => {
  const name = argString(args, 'name', 'custom-theme')
  const description = argString(args, 'description')
  const display = kebabToTitle(name)
  log(`> Creating theme: ${name}`)
  const prompt = [
    `Create a YAML theme configuration based on this description: ${quoted(description)}`,
    '',
    'The theme should have this structure:',
    `name: ${quoted(name)}`,
    `display_name: ${quoted(display)}`,
    `description: ${quoted(description)}`,
    "is_dark: false (or true if it's a dark theme)",
    'variables:',
    ...THEME_VARIABLE_SAMPLES.map(([variable, sample]) => `  ${variable}: ${quoted(sample)}`),
    '',
    'Make colors match the description. Be creative! Output ONLY the YAML, no explanations.',
  ].join('\n')
  try {
    const reply = await llmQueue.generate(prompt)
    if (!reply.trim()) return 'Failed to generate theme'
    const theme = await themesStore.createTheme({ name, display_name: display, yaml_content: stripYamlFence(reply) })
    themesStore.setTheme(theme.name)
    return `Created and applied theme ${quoted(name)}`
  } catch (e) {
    themeLog.error('Error creating theme:', e)
    return `Failed to create theme: ${errorText(e)}`
  }
}

const updateTheme: LLMToolHandler = async (args, { llmQueue, themesStore, log }) => {
  const name = argString(args, 'name')
  const changes = argString(args, 'changes')
  if (!name) return 'Theme name required'
  log(`> Updating theme: ${name}`)
  const theme = themesStore.themes.find((t) => t.name === name)
  if (!theme) return `Theme ${quoted(name)} not found`
  if (theme.is_builtin === 1) return 'Cannot modify built-in themes'
  const prompt = [
    `Update this theme YAML based on the instruction: ${quoted(changes)}`,
    '',
    'Current theme YAML:',
    theme.yaml_content,
    '',
    'Apply the changes and output the complete updated YAML. Output ONLY the YAML, no explanations.',
  ].join('\n')
  try {
    const reply = await llmQueue.generate(prompt)
    if (!reply.trim()) return 'Failed to generate updated theme'
    // The store re-applies the theme itself when it is the current one.
    await themesStore.updateTheme({
      id: theme.id,
      yaml_content: stripYamlFence(reply),
      display_name: theme.display_name,
    })
    return `Updated theme ${quoted(name)}`
  } catch (e) {
    return `Failed to update theme: ${errorText(e)}`
  }
}

const applyTheme: LLMToolHandler = async (args, { themesStore }) => {
  const name = argString(args, 'name')
  if (!name) return 'Theme name required'
  if (themesStore.themes.some((t) => t.name === name)) {
    themesStore.setTheme(name)
    return `Applied theme ${quoted(name)}`
  }
  const available = themesStore.themes.map((t) => t.name).join(', ')
  return `Theme ${quoted(name)} not found. Available: ${available}`
}

const listThemes: LLMToolHandler = async (_args, { themesStore }) => {
  const names = (themes: readonly Theme[]) => themes.map((t) => t.name).join(', ')
  return [
    `Built-in themes: ${names(themesStore.builtinThemes)}`,
    `Custom themes: ${themesStore.customThemes.length > 0 ? names(themesStore.customThemes) : '(none)'}`,
    `Current: ${themesStore.currentThemeName}`,
  ].join('\n')
}

// ---- facts -----------------------------------------------------------------------------------

const remember: LLMToolHandler = async (args, { store, memoryStorage, log }) => {
  const message = argString(args, 'message')
  if (!message.trim()) return 'Nothing to remember'
  memoryStorage.addMemory(store.currentWorkspaceId || 'default', message)
  log(`[memory] ${message}`)
  return `Remembered for this workspace: ${message}`
}

// ---- colours ---------------------------------------------------------------------------------

const DEFAULT_COLOR = '#ef4444'

const PALETTE: readonly (readonly [string, string])[] = [
  ['#ef4444', 'red'],
  ['#f97316', 'orange'],
  ['#eab308', 'yellow'],
  ['#22c55e', 'green'],
  ['#3b82f6', 'blue'],
  ['#8b5cf6', 'purple'],
  ['#ec4899', 'pink'],
  ['#6b7280', 'gray'],
]

const LISTED_TITLES = 5

function listedTitles(titles: readonly string[]): string {
  const shown = titles.slice(0, LISTED_TITLES).join(', ')
  return titles.length > LISTED_TITLES ? `${shown}...` : shown
}

function stopped(log: (line: string) => void, colored: number, total: number): string {
  log(`> Stopped after ${colored} nodes`)
  return `Stopped. Colored ${colored}/${total} nodes.`
}

const smartColor: LLMToolHandler = async (args, { llmQueue, store, log, isCancelled }) => {
  const instruction = argString(args, 'instruction')
  const nodes = store.getFilteredNodes()
  if (nodes.length === 0) return 'No nodes to color'
  log(`> Smart color: ${nodes.length} nodes (batch classification)`)
  const prompt = [
    `Extract category-to-color mappings from: ${quoted(instruction)}`,
    `Output as JSON array: ${JSON.stringify([{ category: 'name', color: '#hex' }])}`,
    `Available colors: ${PALETTE.map(([value, name]) => `${value} (${name})`).join(', ')}`,
    `Example: ${quoted('departments red, people blue')} -> ${JSON.stringify([
      { category: 'departments', color: '#ef4444' },
      { category: 'people', color: '#3b82f6' },
    ])}`,
    'Output ONLY the JSON array:',
  ].join('\n')
  let reply: string
  try {
    reply = await llmQueue.generate(prompt)
  } catch (e) {
    return `Could not reach the model to interpret the colour instruction: ${errorText(e)}`
  }
  // Entries without a category and a colour text cannot colour anything: they are left out.
  const mappings = (extractJsonArray(reply) ?? []).flatMap((entry) => {
    const { category, color } = (typeof entry === 'object' && entry !== null ? entry : {}) as Record<string, unknown>
    return typeof category === 'string' && category !== '' && typeof color === 'string'
      ? [{ category, color }]
      : []
  })
  if (mappings.length === 0) return 'Could not parse color instruction'
  const categories = mappings.map((m) => m.category)
  const colorOf = new Map<string, string>()
  for (const m of mappings) if (!colorOf.has(m.category.toLowerCase())) colorOf.set(m.category.toLowerCase(), m.color)
  log(`> Categories: ${categories.join(', ')}`)

  const classified = await classifyNodes(
    nodes.map((n) => ({ id: n.id, title: n.title, markdown_content: n.markdown_content })),
    categories,
    llmQueue,
    { log, isCancelled },
  )
  let colored = 0
  for (const node of nodes) {
    if (isCancelled()) return stopped(log, colored, nodes.length)
    const category = classified.get(node.id)
    const color = category === undefined ? undefined : colorOf.get(category)
    if (color === undefined) continue
    await store.updateNodeColor(node.id, color)
    log(`> ${node.title} -> ${category}`)
    colored++
  }
  return `Colored ${colored}/${nodes.length} nodes based on semantic classification`
}

// One request per untagged note: a yes or no about one note is what the model answers reliably.
const colorMatching: LLMToolHandler = async (args, { llmQueue, store, log, isCancelled }) => {
  const pattern = argString(args, 'pattern').trim()
  const color = argString(args, 'color', DEFAULT_COLOR)
  if (!pattern) return 'Criterion required'
  const nodes = store.getFilteredNodes()
  log(`> color_matching: semantic evaluation of ${nodes.length} nodes for ${quoted(pattern)}`)
  const tag = `#${pattern.replace(/^#/, '').toLowerCase()}`
  const colored: string[] = []
  for (const node of nodes) {
    if (isCancelled()) return stopped(log, colored.length, nodes.length)
    let verdict: 'tag' | 'YES' | 'NO'
    if ((node.markdown_content ?? '').toLowerCase().includes(tag)) {
      verdict = 'tag'
    } else {
      try {
        const reply = await llmQueue.generate(`Is ${quoted(node.title)} a ${pattern}? Answer only YES or NO.`)
        verdict = reply.trim().toUpperCase().startsWith('YES') ? 'YES' : 'NO'
      } catch (e) {
        log(`> ${node.title}: failed - ${errorText(e)}`)
        continue
      }
    }
    if (verdict !== 'NO') {
      await store.updateNodeColor(node.id, color)
      colored.push(node.title)
    }
    log(`> ${node.title} -> ${verdict}`)
  }
  if (colored.length === 0) return `No nodes match ${quoted(pattern)}`
  return `Colored ${colored.length}/${nodes.length} nodes: ${listedTitles(colored)}`
}

// A pattern the model wrote runs on the interface's one thread, and a backtracking engine can take
// exponential time over it: the pattern's length, its shape and the tested text are all bounded.
const MAX_PATTERN_CHARS = 200
const MAX_TESTED_CHARS = 10_000

/** The first `max` characters (code points, so no pair is split). */
function firstChars(text: string, max: number): string {
  if (text.length <= max) return text
  let units = 0
  for (let n = 0; n < max && units < text.length; n++) units += text.codePointAt(units)! > 0xffff ? 2 : 1
  return text.slice(0, units)
}

interface GroupScan {
  /** Holds a quantifier, at any depth. */
  quantifier: boolean
  /** Holds a back-reference, at any depth. */
  backReference: boolean
}

const BOUNDED_QUANTIFIER = /^\{\d+(?:,\d*)?\}/

/**
 * True when a quantified group holds a quantifier or a back-reference, as in (a+)+ or (\w+\s?)*:
 * the shapes behind catastrophic backtracking. Reads a pattern that has already compiled.
 */
function hasNestedQuantifier(pattern: string): boolean {
  const open: GroupScan[] = [{ quantifier: false, backReference: false }]
  // The group that just closed, while the next character may quantify it.
  let closed: GroupScan | null = null
  let i = 0
  while (i < pattern.length) {
    const c = pattern[i]!
    const innermost = open[open.length - 1]!
    const bounded = c === '{' ? BOUNDED_QUANTIFIER.exec(pattern.slice(i)) : null
    if (c === '*' || c === '+' || c === '?' || bounded) {
      if (closed && (closed.quantifier || closed.backReference)) return true
      innermost.quantifier = true
      i += bounded ? bounded[0].length : 1
      if (pattern[i] === '?') i++ // lazy form of the same quantifier
      closed = null
      continue
    }
    closed = null
    if (c === '\\') {
      const next = pattern[i + 1] ?? ''
      if ((next >= '1' && next <= '9') || (next === 'k' && pattern[i + 2] === '<')) innermost.backReference = true
      i += 2
    } else if (c === '[') {
      // In this flag mode a class cannot nest, and "]" right after "[" or "[^" closes it.
      i++
      if (pattern[i] === '^') i++
      while (i < pattern.length && pattern[i] !== ']') i += pattern[i] === '\\' ? 2 : 1
      i++
    } else if (c === '(') {
      open.push({ quantifier: false, backReference: false })
      i++
      if (pattern[i] === '?') i = groupBodyStart(pattern, i)
    } else if (c === ')') {
      const group = open.pop()!
      const outer = open[open.length - 1]!
      outer.quantifier ||= group.quantifier
      outer.backReference ||= group.backReference
      closed = group
      i++
    } else {
      i++
    }
  }
  return false
}

/** Past the "?..." that opens a non-capturing, named, lookaround or modifier group. */
function groupBodyStart(pattern: string, question: number): number {
  const after = pattern[question + 1]
  if (after === '<') {
    const next = pattern[question + 2]
    if (next === '=' || next === '!') return question + 3
    const close = pattern.indexOf('>', question)
    return close < 0 ? pattern.length : close + 1
  }
  if (after === ':' || after === '=' || after === '!') return question + 2
  const colon = pattern.indexOf(':', question)
  return colon < 0 ? pattern.length : colon + 1
}

const colorRegex: LLMToolHandler = async (args, { store, log }) => {
  const source = argString(args, 'regex').trim()
  const color = argString(args, 'color', DEFAULT_COLOR)
  const field = argString(args, 'field', 'title')
  if (!source) return 'Regex pattern required'
  if ([...source].length > MAX_PATTERN_CHARS) {
    return `Invalid regex: pattern longer than ${MAX_PATTERN_CHARS} characters`
  }
  let regex: RegExp
  try {
    regex = new RegExp(source, 'i')
  } catch (e) {
    return `Invalid regex: ${errorText(e)}`
  }
  if (hasNestedQuantifier(source)) return 'Invalid regex: nested quantifiers are not allowed'
  const nodes = store.getFilteredNodes()
  log(`> color_regex: matching /${source}/i on ${field} in ${nodes.length} nodes`)
  const colored: string[] = []
  for (const node of nodes) {
    const text = field === 'content' ? (node.markdown_content ?? '') : node.title
    if (!regex.test(firstChars(text, MAX_TESTED_CHARS))) continue
    await store.updateNodeColor(node.id, color)
    colored.push(node.title)
  }
  if (colored.length === 0) return `No nodes match regex /${source}/`
  const titles = listedTitles(colored)
  log(`> Colored ${colored.length} nodes: ${titles}`)
  return `Colored ${colored.length}/${nodes.length} nodes matching /${source}/: ${titles}`
}

const resetEdgeColors: LLMToolHandler = async (_args, { store }) => {
  if (!store.updateEdgeColor) return 'Edge operations not available'
  const edges = store.getFilteredEdges()
  let reset = 0
  for (const edge of edges) {
    if (!edge.color) continue
    await store.updateEdgeColor(edge.id, null)
    reset++
  }
  return `Reset ${reset}/${edges.length} edge colors to default`
}

// ---- the table -------------------------------------------------------------------------------

export const llmToolHandlers: Readonly<Record<LLMToolName, LLMToolHandler>> = Object.freeze({
  create_theme: createTheme,
  update_theme: updateTheme,
  apply_theme: applyTheme,
  list_themes: listThemes,
  remember,
  smart_color: smartColor,
  color_matching: colorMatching,
  color_regex: colorRegex,
  reset_edge_colors: resetEdgeColors,
})

export function hasLLMToolHandler(name: string): name is LLMToolName {
  return Object.hasOwn(llmToolHandlers, name)
}

/** Runs the action as one undo step for every note text it changes; null for a name not in the table. */
export async function runLLMToolHandler(name: string, args: unknown, context: LLMToolContext): Promise<string | null> {
  if (!hasLLMToolHandler(name)) return null
  const handler = llmToolHandlers[name]
  return withUndoBatch(() => handler(args, context))
}
