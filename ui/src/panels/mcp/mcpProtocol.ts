// What every MCP method shares: the error type and its codes, the context a method runs in, the
// records it answers with and the colour parameter. The methods themselves live beside this file.

import type { Edge, Node, Storyline } from '../../bridge/contracts'
import { isValidColor } from '../../stores/nodes'
import { getFrontmatterField } from '../../text/frontmatter'
import type { McpCanvasAdapter, McpGraphAdapter } from '../mcpAdapters'
import type { McpUndo } from '../useMcp'

export const McpErrorCode = {
  METHOD_NOT_FOUND: -32601,
  INVALID_PARAMS: -32602,
  INTERNAL_ERROR: -32603,
} as const

export class McpError extends Error {
  override name = 'McpError'
  constructor(
    readonly code: number,
    message: string,
  ) {
    super(message)
  }
}

export const invalidParams = (message: string) => new McpError(McpErrorCode.INVALID_PARAMS, message)

export interface McpRequest {
  jsonrpc?: string
  id?: unknown
  method: string
  params?: Record<string, unknown> | null
}

export type McpResponse =
  | { jsonrpc: '2.0'; id: unknown; result: unknown }
  | { jsonrpc: '2.0'; id: unknown; error: { code: number; message: string } }

export type McpParams = Record<string, unknown>

export type McpViewport = McpCanvasAdapter['viewport']
export type McpZotero = McpCanvasAdapter['zotero']

/** One request's surroundings. `undo` is absent for a scoped connection: its changes are not the user's. */
export interface McpContext {
  /** The graph the method sees: the adapter, or the scoped view of the connection's workspace. */
  view: McpGraphAdapter
  /** The unscoped adapter, for the few look-ups that reach every held note whatever the scope. */
  adapter: McpGraphAdapter
  /** The scope's workspace (null: the default one), or undefined for an unscoped connection. */
  scope: string | null | undefined
  undo: McpUndo | undefined
  viewport: McpViewport | undefined
  zotero: McpZotero | undefined
  connectionId: string | undefined
  /** Work to do once the method has answered, before the response leaves (edge reloads). */
  afterRequest: (() => Promise<void>)[]
}

export type McpMethod = (params: McpParams, ctx: McpContext) => unknown

/** The members of a summary, in the order a client sees them. */
export function toMcpNode(node: Node, withContent: boolean): Record<string, unknown> {
  const out: Record<string, unknown> = {
    id: node.id,
    title: node.title,
    node_type: node.node_type,
    canvas_x: node.canvas_x,
    canvas_y: node.canvas_y,
    width: node.width,
    height: node.height,
    created_at: node.created_at,
    updated_at: node.updated_at,
  }
  if (withContent) out.markdown_content = node.markdown_content
  if (node.tags) out.tags = parseTags(node.tags)
  const text = node.markdown_content ?? ''
  const date = getFrontmatterField(text, 'date')
  if (date !== null) {
    out.date = date
    const dateEnd = getFrontmatterField(text, 'date_end')
    if (dateEnd !== null) out.date_end = dateEnd
  }
  return out
}

function parseTags(text: string): unknown[] {
  try {
    const parsed: unknown = JSON.parse(text)
    return Array.isArray(parsed) ? parsed : []
  } catch {
    return []
  }
}

export const toBriefNode = (node: Pick<Node, 'id' | 'title'>) => ({ id: node.id, title: node.title })

export const toMcpEdge = (edge: Edge) => ({
  id: edge.id,
  source_node_id: edge.source_node_id,
  target_node_id: edge.target_node_id,
  label: edge.label,
  link_type: edge.link_type,
  directed: edge.directed,
})

export const toMcpStoryline = (s: Storyline) => ({ id: s.id, title: s.title, description: s.description, color: s.color })

const namedColors: readonly (readonly [string, string])[] = [
  ['red', '#ef4444'],
  ['orange', '#f97316'],
  ['yellow', '#eab308'],
  ['green', '#22c55e'],
  ['blue', '#3b82f6'],
  ['purple', '#8b5cf6'],
  ['pink', '#ec4899'],
  ['gray', '#6b7280'],
  ['grey', '#6b7280'],
]
const colorByName = new Map(namedColors)

/** A colour as a client may give it, as stored: null for none; a refusal names the accepted forms. */
export function normalizeColorParam(value: unknown): string | null {
  if (value === undefined || value === null || value === '') return null
  const given = String(value)
  const folded = given.trim().toLowerCase()
  if (folded === '' || folded === 'null') return null
  const named = colorByName.get(folded)
  if (named !== undefined) return named
  if (isValidColor(given)) return given.trim()
  const names = namedColors.map(([name]) => name).join(', ')
  throw invalidParams(`Not a color: "${given}". Use one of ${names}, a hex or rgba value, or null to reset.`)
}

/** A failure's text: its message, a rejection's own text, else its text form. */
export function failureMessage(e: unknown): string {
  if (e instanceof Error) return e.message
  if (typeof e === 'string') return e
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message
  }
  return String(e)
}

/** A text parameter, or undefined for anything else. */
export const textParam = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined)

/** A count or offset parameter with its default when absent or null. */
export function numberParam(value: unknown, fallback: number): number {
  return value === undefined || value === null ? fallback : Number(value)
}
