// The assistant's tools: named operations the model may call with JSON arguments, each answering
// with a text. One registry for the page, filled once while the interface loads. Tools never fail
// towards the model: an unknown name hands the call on, a failing handler becomes a result text.

import type { ToolContext } from '../createToolContext'
import type { ToolDefinition } from '../llm/contract'
import { markError } from '../llm/errors'

export type ToolArgs = Record<string, unknown>

/** The tool's own record of a definition: name, description and a JSON Schema "object". */
export type ToolFunction = ToolDefinition['function']

export type ToolHandler = (args: ToolArgs, context: ToolContext) => Promise<string> | string

export interface ToolOptions {
  category?: string
}

export interface RegisteredTool {
  definition: ToolFunction
  handler: ToolHandler
  category?: string
}

/** Begins every result that hands a call on: the registry has no handler, or the tool defers. */
export const UNHANDLED_PREFIX = '__UNHANDLED__:'

/** The handler of a tool whose work is done elsewhere: its call goes on to the orchestrator. */
export const handedOn = (name: string) => async (): Promise<string> => `${UNHANDLED_PREFIX}${name}`

const DEFAULT_CATEGORY = 'default'
// The log shows a glimpse of each call; the model always gets the whole result.
const LOGGED_ARGS_LENGTH = 100
const LOGGED_RESULT_LENGTH = 80

function cut(text: string, length: number): string {
  return text.length > length ? `${text.slice(0, length)}...` : text
}

function isRecord(value: unknown): value is ToolArgs {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// Handlers read named fields, so anything that is not an object (unparsable text, JSON null, a
// list) reaches them as an empty record and they report the missing values in their own words.
function argumentRecord(args: ToolArgs | string | null | undefined): ToolArgs {
  if (typeof args !== 'string') return args ?? {}
  try {
    const parsed: unknown = JSON.parse(args)
    return isRecord(parsed) ? parsed : {}
  } catch {
    return {}
  }
}

function failureText(error: unknown): string {
  if (typeof error === 'object' && error !== null) {
    const { message } = error as { message?: unknown }
    if (typeof message === 'string') return message
  }
  return String(error)
}

export class ToolRegistry {
  private readonly tools = new Map<string, RegisteredTool>()
  private readonly categories = new Map<string, Set<string>>()

  /** A name already registered is replaced in place: it keeps its position in the order. */
  register(definition: ToolFunction, handler: ToolHandler, options: ToolOptions = {}): void {
    const { name } = definition
    const previous = this.tools.get(name)
    if (previous) {
      console.warn(`[ToolRegistry] Overwriting existing tool: ${name}`)
      // A replacement that changes category must not stay listed under the old one.
      this.categories.get(previous.category ?? DEFAULT_CATEGORY)?.delete(name)
    }
    const category = options.category ?? DEFAULT_CATEGORY
    this.tools.set(name, { definition, handler, ...(options.category !== undefined ? { category } : {}) })
    let names = this.categories.get(category)
    if (!names) {
      names = new Set()
      this.categories.set(category, names)
    }
    names.add(name)
  }

  has(name: string): boolean {
    return this.tools.has(name)
  }

  /** Every tool as offered to a model, in registration order. */
  getToolDefinitions(): ToolDefinition[] {
    return [...this.tools.values()].map((t) => ({ type: 'function', function: t.definition }))
  }

  /** The tools of each given category in turn, each in registration order and at most once. */
  getToolsByCategories(categories: readonly string[]): ToolDefinition[] {
    const picked = new Set<string>()
    for (const category of categories) {
      const names = this.categories.get(category)
      if (!names) continue
      // The category's set holds insertion order; registration order is the map's.
      for (const name of this.tools.keys()) if (names.has(name)) picked.add(name)
    }
    return [...picked].map((name) => ({ type: 'function', function: this.tools.get(name)!.definition }))
  }

  /** Runs one tool; never rejects. The cuts apply to the log lines alone. */
  async execute(name: string, args: ToolArgs | string | null | undefined, context: ToolContext): Promise<string> {
    const tool = this.tools.get(name)
    if (!tool) return `${UNHANDLED_PREFIX}${name}`
    const record = argumentRecord(args)
    try {
      context.log(`> ${name}(${cut(JSON.stringify(record), LOGGED_ARGS_LENGTH)})`)
      const result = await tool.handler(record, context)
      if (result && !result.startsWith('__')) context.log(`  → ${cut(result, LOGGED_RESULT_LENGTH)}`)
      return result
    } catch (error) {
      const message = failureText(error)
      context.log(markError(`${name}: ${message}`))
      return `Error executing ${name}: ${message}`
    }
  }
}

export const toolRegistry = new ToolRegistry()

/** A text parameter of a tool's schema. */
export const textParam = (description: string) => ({ type: 'string', description })

/** A tool's parameter schema: an object with these properties, of which `required` must be given. */
export const objectSchema = (properties: Record<string, unknown>, required: readonly string[] = []) => ({
  type: 'object',
  properties,
  required: [...required],
})

/** Registers one tool in `toolRegistry`. */
export function registerTool(
  name: string,
  description: string,
  parameters: Record<string, unknown>,
  handler: ToolHandler,
  options: ToolOptions = {},
): void {
  toolRegistry.register({ name, description, parameters }, handler, options)
}

export function getToolsByCategories(categories: readonly string[]): ToolDefinition[] {
  return toolRegistry.getToolsByCategories(categories)
}

export function execute(name: string, args: ToolArgs | string | null | undefined, context: ToolContext): Promise<string> {
  return toolRegistry.execute(name, args, context)
}

/**
 * The first node titled exactly `title`, else the first whose title matches it in lower case.
 * Titles are not trimmed. A title that is not a text fails: a tool called without one must say
 * so rather than act on some note.
 */
export function lookupNodeByTitle<T extends { title: string }>(nodes: readonly T[], title: unknown): T | undefined {
  const exact = nodes.find((n) => n.title === title)
  if (exact) return exact
  if (typeof title !== 'string') throw new TypeError(`title must be a text, got ${title === null ? 'null' : typeof title}`)
  const lower = title.toLowerCase()
  return nodes.find((n) => n.title.toLowerCase() === lower)
}

const LATEX_COMMANDS = [
  'nabla', 'natural', 'ncong', 'nearrow', 'neg', 'neq', 'nexists', 'ni', 'nmid', 'not', 'notin',
  'nparallel', 'nsim', 'nsubseteq', 'nsupseteq', 'nu', 'nwarrow', 'tan', 'tanh', 'tau', 'tbinom',
  'text', 'textbf', 'textit', 'textrm', 'textsf', 'texttt', 'tfrac', 'theta', 'therefore',
  'thicksim', 'tilde', 'times', 'to', 'top', 'triangle', 'triangledown', 'triangleleft',
  'triangleright',
]

/** A LaTeX command that begins like an escape sequence ("\n…", "\t…"); such text keeps them. */
export const LATEX_COMMAND_PATTERN = new RegExp(`\\\\(?:${LATEX_COMMANDS.join('|')})\\b`)

/** Text a model wrote for a note, with its escaped line breaks and tabs turned into real ones. */
export function cleanModelText(text: string | null | undefined): string {
  let out = (text ?? '').replaceAll('\\\\n', '\n').replaceAll('\\\\t', '\t')
  out = out.replace(/direct\s*\.end/gi, '')
  // Single escapes are unescaped only in one-line text without math: "\theta" and "\nabla"
  // must survive, and text that already has real line breaks meant its backslashes.
  if (!/[\r\n]/.test(out) && !LATEX_COMMAND_PATTERN.test(out)) {
    out = out.replaceAll('\\n', '\n').replaceAll('\\t', '\t')
  }
  return out.trim()
}
