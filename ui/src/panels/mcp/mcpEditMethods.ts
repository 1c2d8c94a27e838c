// The methods that change the graph or the canvas view. Each runs on the view the dispatcher hands
// it; only a request of an unscoped connection is the user's own and goes into the undo history.
// Existence and parameter checks come before any change; a failure after a change leaves it in
// place, as the stores cannot take back what the native side already stored.

import type { CreateEdgeInput, CreateNodeInput, Edge, Node } from '../../bridge/contracts'
import { setDateFields } from '../../text/frontmatter'
import {
  McpError,
  McpErrorCode,
  failureMessage,
  invalidParams,
  normalizeColorParam,
  numberParam,
  textParam,
  type McpContext,
  type McpMethod,
  type McpParams,
} from './mcpProtocol'

const defaultLinkType = 'related'
const defaultRadius = 300
const zoteroMissingText = 'Adding to Zotero is not available in this application'
const zoteroIdsText = 'node_ids (a non-empty array of node ids) required'

type Position = { x: number; y: number }

const isRecord = (value: unknown): value is McpParams =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

/** Given and not null: clients send null for a member they leave unset. */
const given = (value: unknown): boolean => value !== undefined && value !== null

// A missing list is not a parameter check of its own: the method fails, as it would walking it.
function listParam(value: unknown, name: string): unknown[] {
  if (!Array.isArray(value)) throw new Error(`${name} is not a list`)
  return value
}

const entryOf = (value: unknown): McpParams => (isRecord(value) ? value : {})

/** A date member: undefined leaves the key alone, null or "" removes it. */
const dateParam = (value: unknown): string | null | undefined =>
  value === undefined ? undefined : value === null ? null : String(value)

const notFound = (what: string, id: unknown) => invalidParams(`${what} not found: ${String(id)}`)

function requireNode(ctx: McpContext, id: unknown, what = 'Node'): Node {
  const node = ctx.view.getNode(id as string)
  if (!node) throw notFound(what, id)
  return node
}

function requireStoryline(ctx: McpContext, id: unknown) {
  const storyline = ctx.view.getStoryline(id as string)
  if (!storyline) throw notFound('Storyline', id)
  return storyline
}

const findEdge = (ctx: McpContext, id: unknown): Edge | undefined => ctx.view.getFilteredEdges().find((e) => e.id === id)

const positionOf = (node: Node): Position => ({ x: node.canvas_x, y: node.canvas_y })

/**
 * While the notes failed to load, the stores keep changes in memory only: an outside client
 * must not be told they were made.
 */
function changing(method: McpMethod): McpMethod {
  return (params, ctx) => {
    const refusal = ctx.adapter.offlineRefusal()
    if (refusal !== null) throw new McpError(McpErrorCode.INTERNAL_ERROR, refusal)
    return method(params, ctx)
  }
}

/**
 * Runs edge deletions. A scoped view deletes past the edges store, and for a wikilink the native
 * side also takes the link out of the note's text: the held texts are read again, and the open
 * canvas's edges after the request, or the user's next save would bring the link back.
 */
async function deletingEdges<T>(ctx: McpContext, work: (remove: (edge: Edge) => Promise<void>) => Promise<T>): Promise<T> {
  const rewritten = new Set<string>()
  const remove = async (edge: Edge) => {
    await ctx.view.deleteEdge(edge.id)
    if (ctx.scope !== undefined && edge.link_type === 'wikilink') {
      rewritten.add(edge.source_node_id)
      rewritten.add(edge.target_node_id)
    }
  }
  try {
    return await work(remove)
  } finally {
    // Also when a later deletion failed: the ones before it stay done.
    if (rewritten.size > 0) {
      const workspace = ctx.scope ?? null
      ctx.afterRequest.push(() => ctx.adapter.reloadEdgesIfOpen(workspace))
      await ctx.adapter.refreshNodeTexts([...rewritten])
    }
  }
}

/** Edges grouped by ordered ends, in the order of each group's first edge; only groups of two or more. */
function duplicateGroups(edges: readonly Edge[]): Edge[][] {
  const groups = new Map<string, Edge[]>()
  for (const edge of edges) {
    const key = JSON.stringify([edge.source_node_id, edge.target_node_id])
    const group = groups.get(key)
    if (group) group.push(edge)
    else groups.set(key, [edge])
  }
  return [...groups.values()].filter((g) => g.length > 1)
}

const surplus = (groups: readonly Edge[][]) => groups.reduce((sum, g) => sum + g.length - 1, 0)

interface ZoteroOutcome {
  added: number
  duplicates: number
  skipped: number
  errors: string[]
}

function zoteroOutcome(value: unknown): ZoteroOutcome {
  const v = isRecord(value) ? value : {}
  const count = (n: unknown) => (typeof n === 'number' ? n : 0)
  const errors = Array.isArray(v.errors) ? v.errors.map((e) => String(e)) : []
  return { added: count(v.added), duplicates: count(v.duplicates), skipped: count(v.skipped), errors }
}

// ---- nodes --------------------------------------------------------------------------------------

async function createNode(params: McpParams, ctx: McpContext) {
  const title = params.title as string
  const folded = typeof title === 'string' ? title.toLowerCase() : undefined
  const twins = ctx.view.getFilteredNodes().filter((n) => n.title.toLowerCase() === folded)
  const content = given(params.content) ? String(params.content) : ''
  const input: CreateNodeInput = {
    title,
    markdown_content: setDateFields(content, dateParam(params.date), dateParam(params.date_end)),
    canvas_x: numberParam(params.x, 100),
    canvas_y: numberParam(params.y, 100),
  }
  if (given(params.node_type)) input.node_type = String(params.node_type)
  if (given(params.tags)) input.tags = params.tags as string[]
  const node = await ctx.view.createNode(input)
  ctx.undo?.pushCreationUndo([node.id])
  if (twins.length === 0) return { id: node.id }
  return {
    id: node.id,
    warning: `Node created, but ${twins.length} existing node(s) have the same title "${title}"`,
    duplicate_ids: twins.map((n) => n.id),
  }
}

async function updateNode(params: McpParams, ctx: McpContext) {
  const node = requireNode(ctx, params.id)
  const id = node.id
  const before = positionOf(node)
  const updates = entryOf(params.updates)
  if (given(updates.title)) await ctx.view.updateNodeTitle(id, String(updates.title))
  if (updates.content !== undefined || updates.date !== undefined || updates.date_end !== undefined) {
    const base = given(updates.content) ? String(updates.content) : (node.markdown_content ?? '')
    await ctx.view.updateNodeContent(id, setDateFields(base, dateParam(updates.date), dateParam(updates.date_end)))
  }
  if (given(updates.tags)) await ctx.view.updateNodeTags(id, updates.tags as string[])
  if (given(updates.x) && given(updates.y)) {
    ctx.undo?.pushPositionUndo(new Map([[id, before]]))
    await ctx.view.updateNodePosition(id, Number(updates.x), Number(updates.y))
  }
  return { success: true }
}

async function batchUpdateNodes(params: McpParams, ctx: McpContext) {
  const entries = listParam(params.updates, 'updates').map(entryOf)
  const moves = (e: McpParams) => given(e.x) && given(e.y)
  if (ctx.undo) {
    const old = new Map<string, Position>()
    for (const e of entries) {
      const node = moves(e) ? ctx.view.getNode(e.id as string) : undefined
      if (node) old.set(node.id, positionOf(node))
    }
    if (old.size > 0) ctx.undo.pushPositionUndo(old)
  }
  let updated = 0
  const errors: { id: unknown; error: string }[] = []
  for (const e of entries) {
    const node = ctx.view.getNode(e.id as string)
    if (!node) {
      errors.push({ id: e.id, error: 'Node not found' })
      continue
    }
    try {
      if (given(e.title)) await ctx.view.updateNodeTitle(node.id, String(e.title))
      if (given(e.content)) await ctx.view.updateNodeContent(node.id, String(e.content))
      if (moves(e)) await ctx.view.updateNodePosition(node.id, Number(e.x), Number(e.y))
      updated++
    } catch (err) {
      errors.push({ id: e.id, error: failureMessage(err) })
    }
  }
  const result = { success: errors.length === 0, updated, failed: errors.length }
  return errors.length > 0 ? { ...result, errors } : result
}

async function deleteNode(params: McpParams, ctx: McpContext) {
  const node = requireNode(ctx, params.id)
  if (ctx.undo) {
    const touching = ctx.view
      .getFilteredEdges()
      .filter((e) => e.source_node_id === node.id || e.target_node_id === node.id)
      .map((e) => ({ ...e }))
    ctx.undo.pushDeletionUndo({ ...node }, touching)
  }
  await ctx.view.deleteNode(node.id)
  return { success: true }
}

async function resizeNode(params: McpParams, ctx: McpContext) {
  const node = requireNode(ctx, params.id)
  await ctx.view.updateNodeSize(node.id, Number(params.width), Number(params.height))
  return { success: true }
}

async function batchResizeNodes(params: McpParams, ctx: McpContext) {
  // Every note only when no list or an empty one is given: anything else is not taken for "all".
  const ids = given(params.node_ids) ? listParam(params.node_ids, 'node_ids') : []
  const nodes =
    ids.length > 0 ? ids.flatMap((id) => ctx.view.getNode(id as string) ?? []) : [...ctx.view.getFilteredNodes()]
  const width = Number(params.width)
  const height = Number(params.height)
  for (const node of nodes) await ctx.view.updateNodeSize(node.id, width, height)
  return { success: true, count: nodes.length }
}

async function batchMoveNodes(params: McpParams, ctx: McpContext) {
  const moves = listParam(params.moves, 'moves')
    .map(entryOf)
    .flatMap((m) => {
      const node = ctx.view.getNode(m.id as string)
      return node ? [{ node, x: Number(m.x), y: Number(m.y) }] : []
    })
  if (ctx.undo && moves.length > 0) {
    ctx.undo.pushPositionUndo(new Map(moves.map(({ node }) => [node.id, positionOf(node)])))
  }
  for (const { node, x, y } of moves) await ctx.view.updateNodePosition(node.id, x, y)
  return { success: true, count: moves.length }
}

async function setNodeColor(params: McpParams, ctx: McpContext) {
  const node = requireNode(ctx, params.id)
  const color = normalizeColorParam(params.color)
  await ctx.view.updateNodeColor(node.id, color)
  return { success: true }
}

async function batchSetNodeColors(params: McpParams, ctx: McpContext) {
  const color = normalizeColorParam(params.color)
  const nodes = listParam(params.node_ids, 'node_ids').flatMap((id) => ctx.view.getNode(id as string) ?? [])
  for (const node of nodes) await ctx.view.updateNodeColor(node.id, color)
  return { success: true, count: nodes.length }
}

// ---- edges --------------------------------------------------------------------------------------

async function createEdge(params: McpParams, ctx: McpContext) {
  const source = requireNode(ctx, params.source_node_id, 'Source node')
  const target = requireNode(ctx, params.target_node_id, 'Target node')
  const color = normalizeColorParam(params.color)
  const input: CreateEdgeInput = {
    source_node_id: source.id,
    target_node_id: target.id,
    label: params.label as string | null | undefined,
    link_type: textParam(params.link_type) || defaultLinkType,
    directed: given(params.directed) ? Boolean(params.directed) : true,
  }
  if (color !== null) input.color = color
  const edge = await ctx.view.createEdge(input)
  return { id: edge.id }
}

async function updateEdge(params: McpParams, ctx: McpContext) {
  const edge = findEdge(ctx, params.id)
  if (!edge) throw notFound('Edge', params.id)
  if (given(params.directed)) await ctx.view.updateEdgeDirected(edge.id, Boolean(params.directed))
  if (params.label !== undefined) await ctx.view.updateEdgeLabel(edge.id, params.label === null ? '' : String(params.label))
  // Normalised only now: a bad colour fails after the flag and the label have changed.
  if (params.color !== undefined) await ctx.view.updateEdgeColor(edge.id, normalizeColorParam(params.color))
  return { success: true }
}

async function deleteEdge(params: McpParams, ctx: McpContext) {
  const edge = findEdge(ctx, params.id)
  if (!edge) throw notFound('Edge', params.id)
  await deletingEdges(ctx, (remove) => remove(edge))
  return { success: true }
}

async function batchCreateEdges(params: McpParams, ctx: McpContext) {
  const ids: string[] = []
  for (const e of listParam(params.edges, 'edges').map(entryOf)) {
    const source = ctx.view.getNode(e.source_node_id as string)
    const target = ctx.view.getNode(e.target_node_id as string)
    if (!source || !target) continue
    const edge = await ctx.view.createEdge({
      source_node_id: source.id,
      target_node_id: target.id,
      label: e.label as string | null | undefined,
      link_type: textParam(e.link_type) || defaultLinkType,
      directed: true,
    })
    ids.push(edge.id)
  }
  return { success: true, count: ids.length, ids }
}

async function batchDeleteEdges(params: McpParams, ctx: McpContext) {
  const ids = listParam(params.edge_ids, 'edge_ids')
  const count = await deletingEdges(ctx, async (remove) => {
    // Looked up again each time, and an id given twice is deleted once: a scoped view keeps the
    // list it loaded at the start, which still holds the edges this request deleted.
    const deleted = new Set<string>()
    for (const id of ids) {
      const edge = findEdge(ctx, id)
      if (!edge || deleted.has(edge.id)) continue
      await remove(edge)
      deleted.add(edge.id)
    }
    return deleted.size
  })
  return { success: true, count }
}

async function deleteEdgesForNode(params: McpParams, ctx: McpContext) {
  const id = params.node_id
  const direction = params.direction
  const selected = ctx.view.getFilteredEdges().filter((e) => {
    if (direction === 'outgoing') return e.source_node_id === id
    if (direction === 'incoming') return e.target_node_id === id
    return e.source_node_id === id || e.target_node_id === id
  })
  await deletingEdges(ctx, async (remove) => {
    for (const edge of selected) await remove(edge)
  })
  return { success: true, count: selected.length }
}

function getDuplicateEdges(_params: McpParams, ctx: McpContext) {
  const groups = duplicateGroups(ctx.view.getFilteredEdges())
  return {
    duplicates_found: surplus(groups),
    duplicate_groups: groups.map((g) => ({
      source_node_id: g[0]!.source_node_id,
      target_node_id: g[0]!.target_node_id,
      edge_ids: g.map((e) => e.id),
      count: g.length,
    })),
  }
}

// A wikilink stays whatever its group: deleting it would rewrite the note's text and file.
async function cleanupDuplicateEdges(_params: McpParams, ctx: McpContext) {
  const edges = ctx.view.getFilteredEdges()
  const groups = duplicateGroups(edges)
  const kept = new Set<string>()
  const doomed: Edge[] = []
  for (const [first, ...rest] of groups) {
    kept.add(first!.id)
    for (const edge of rest) {
      if (edge.link_type === 'wikilink') kept.add(edge.id)
      else doomed.push(edge)
    }
  }
  let removed = 0
  for (const edge of doomed) {
    await ctx.view.deleteEdge(edge.id)
    removed++
  }
  return {
    success: true,
    duplicates_found: surplus(groups),
    duplicates_removed: removed,
    edges_kept: edges.flatMap((e) => (kept.has(e.id) ? [e.id] : [])),
  }
}

// ---- layout -------------------------------------------------------------------------------------

// No undo entry, scoped or not.
async function arrangeRadial(params: McpParams, ctx: McpContext) {
  const center = requireNode(ctx, params.center_node_id, 'Center node')
  const radius = numberParam(params.radius, defaultRadius) || defaultRadius
  const { x: cx, y: cy } = positionOf(center)
  let ids: unknown[]
  if (Array.isArray(params.node_ids) && params.node_ids.length > 0) {
    ids = params.node_ids
  } else {
    const around = new Set<string>()
    for (const e of ctx.view.getFilteredEdges()) {
      if (e.source_node_id === center.id) around.add(e.target_node_id)
      else if (e.target_node_id === center.id) around.add(e.source_node_id)
    }
    // A loop's other end is the centre itself, which stays where it is.
    around.delete(center.id)
    ids = [...around]
  }
  const step = (2 * Math.PI) / ids.length
  let count = 0
  for (const [slot, id] of ids.entries()) {
    const node = ctx.view.getNode(id as string)
    if (!node) continue
    // From straight above the centre, clockwise: the canvas's y axis points down.
    const angle = slot * step - Math.PI / 2
    await ctx.view.updateNodePosition(node.id, cx + radius * Math.cos(angle), cy + radius * Math.sin(angle))
    count++
  }
  return { success: true, count }
}

// ---- storylines ---------------------------------------------------------------------------------

async function createStoryline(params: McpParams, ctx: McpContext) {
  const color = normalizeColorParam(params.color)
  const storyline = await ctx.view.createStoryline(
    params.title as string,
    params.description as string | null | undefined,
    color ?? undefined,
  )
  return { id: storyline.id }
}

async function updateStoryline(params: McpParams, ctx: McpContext) {
  const storyline = requireStoryline(ctx, params.id)
  const title = given(params.title) ? String(params.title) : storyline.title
  const description = given(params.description) ? String(params.description) : storyline.description
  const color = params.color !== undefined ? normalizeColorParam(params.color) : storyline.color
  await ctx.view.updateStoryline(storyline.id, title, description, color)
  return { success: true }
}

async function deleteStoryline(params: McpParams, ctx: McpContext) {
  const storyline = requireStoryline(ctx, params.id)
  await ctx.view.deleteStoryline(storyline.id)
  return { success: true }
}

async function addNodeToStoryline(params: McpParams, ctx: McpContext) {
  const storyline = requireStoryline(ctx, params.storyline_id)
  const node = requireNode(ctx, params.node_id)
  const position = given(params.position) ? (params.position as number) : undefined
  await ctx.view.addNodeToStoryline(storyline.id, node.id, position)
  return { success: true }
}

async function removeNodeFromStoryline(params: McpParams, ctx: McpContext) {
  const storyline = requireStoryline(ctx, params.storyline_id)
  await ctx.view.removeNodeFromStoryline(storyline.id, params.node_id as string)
  return { success: true }
}

async function reorderStorylineNodes(params: McpParams, ctx: McpContext) {
  const storyline = requireStoryline(ctx, params.storyline_id)
  await ctx.view.reorderStorylineNodes(storyline.id, listParam(params.node_ids, 'node_ids') as string[])
  return { success: true }
}

// ---- Zotero and the view ------------------------------------------------------------------------

async function addToZotero(params: McpParams, ctx: McpContext) {
  const ids = params.node_ids
  if (!Array.isArray(ids) || ids.length === 0 || !ids.every((id) => typeof id === 'string')) {
    throw invalidParams(zoteroIdsText)
  }
  if (!ctx.zotero) throw new McpError(McpErrorCode.INTERNAL_ERROR, zoteroMissingText)
  const found: string[] = []
  const errors: string[] = []
  for (const id of ids as string[]) {
    if (ctx.view.getNode(id)) found.push(id)
    else errors.push(`Node not found: ${id}`)
  }
  if (found.length === 0) return { added: 0, duplicates: 0, skipped: 0, errors }
  const outcome = zoteroOutcome(await ctx.zotero.addNodes(found))
  return { ...outcome, errors: [...errors, ...outcome.errors] }
}

// Any note the interface holds, whatever the connection's scope: focusing changes no data.
function focusNode(params: McpParams, ctx: McpContext) {
  const node = ctx.adapter.getNode(params.id as string)
  if (!node) throw notFound('Node', params.id)
  ctx.viewport?.focusNode(node.id)
  return { success: true }
}

export const editMethods: Record<string, McpMethod> = {
  create_node: changing(createNode),
  update_node: changing(updateNode),
  batch_update_nodes: changing(batchUpdateNodes),
  delete_node: changing(deleteNode),
  resize_node: changing(resizeNode),
  batch_resize_nodes: changing(batchResizeNodes),
  batch_move_nodes: changing(batchMoveNodes),
  set_node_color: changing(setNodeColor),
  batch_set_node_colors: changing(batchSetNodeColors),
  create_edge: changing(createEdge),
  update_edge: changing(updateEdge),
  delete_edge: changing(deleteEdge),
  batch_create_edges: changing(batchCreateEdges),
  batch_delete_edges: changing(batchDeleteEdges),
  delete_edges_for_node: changing(deleteEdgesForNode),
  get_duplicate_edges: getDuplicateEdges,
  cleanup_duplicate_edges: changing(cleanupDuplicateEdges),
  arrange_radial: changing(arrangeRadial),
  create_storyline: changing(createStoryline),
  update_storyline: changing(updateStoryline),
  delete_storyline: changing(deleteStoryline),
  add_node_to_storyline: changing(addNodeToStoryline),
  remove_node_from_storyline: changing(removeNodeFromStoryline),
  reorder_storyline_nodes: changing(reorderStorylineNodes),
  add_to_zotero: addToZotero,
  focus_node: focusNode,
}
