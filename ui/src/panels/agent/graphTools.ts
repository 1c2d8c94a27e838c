// The tools with which the model edits the graph by note titles: notes created, updated, moved and
// deleted, links created, relabelled, recoloured and deleted. Every change goes through the nodes
// store or the node service, which persist it and keep the canvas current; a write the store
// refuses rejects, so the registry answers with its error text instead of a success.

import type { Edge, Node } from '../../bridge/contracts'
import { errorText } from '../../bridge/invoke'
import { setDateFields } from '../../text/frontmatter'
import type { ToolContext } from '../createToolContext'
import { cleanModelText, lookupNodeByTitle, objectSchema, registerTool, textParam, type ToolArgs } from './toolRegistry'

const numberParam = (description: string) => ({ type: 'number', description })
const textListParam = (description: string) => ({ type: 'array', items: { type: 'string' }, description })

const DATE_DESCRIPTION = 'Point in time for the timeline, e.g. "1969-07-20", "1500" or "20 BC"'

// New notes without a position fill rows of this many, these distances apart, from the view centre.
const PLACEMENT_COLUMNS = 4
const PLACEMENT_DX = 250
const PLACEMENT_DY = 180

// One counter for the page, so notes created one call at a time form a grid rather than a pile;
// every call takes a slot, a failed one too.
let placements = 0

/** Starts the placement grid again; for tests only, the page never resets it. */
export function resetNodePlacementForTests(): void {
  placements = 0
}

// Models often send null for an optional argument they mean to leave out; it never clears a value.
const given = (value: unknown): boolean => value !== undefined && value !== null

/** A model's text argument: numbers and flags as written, anything else absent. */
function textOf(value: unknown): string | undefined {
  if (typeof value === 'string') return value
  if (typeof value === 'number' || typeof value === 'boolean') return String(value)
  return undefined
}

/** A coordinate the model gave: a finite number or numeric text, else none. */
function coordinateOf(value: unknown): number | undefined {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isFinite(n) ? n : undefined
}

// A list of anything else would reach the native side as a tag list it cannot read.
function tagsOf(value: unknown): string[] {
  if (!Array.isArray(value) || !value.every((t) => typeof t === 'string')) throw new Error('tags must be a list of texts')
  return value
}

function notFound(title: string): string {
  return `Error: Node "${title}" not found`
}

// Source first: the model learns of the first missing end.
function lookupEnds(nodes: readonly Node[], fromTitle: unknown, toTitle: unknown): [Node, Node] | string {
  const source = lookupNodeByTitle(nodes, fromTitle)
  if (!source) return notFound(String(fromTitle))
  const target = lookupNodeByTitle(nodes, toTitle)
  if (!target) return notFound(String(toTitle))
  return [source, target]
}

function createLink(context: ToolContext, source: Node, target: Node, args: ToolArgs): Promise<Edge> {
  const label = textOf(args.label)
  const color = textOf(args.color)
  return context.store.createEdge({
    source_node_id: source.id,
    target_node_id: target.id,
    ...(label !== undefined ? { label } : {}),
    ...(color !== undefined ? { color } : {}),
  })
}

// A filter the model left out (its arguments lost on the way) must not mean "everything".
function filterOf(value: unknown): string | undefined {
  const filter = textOf(value)
  return filter !== undefined && filter.trim() !== '' ? filter : undefined
}

// The parity of a whole number is its last digit's, so a long run of digits needs no conversion.
function firstNumberIsEven(title: string): boolean {
  const digits = /\d+/.exec(title)?.[0]
  return digits === undefined || Number(digits[digits.length - 1]) % 2 === 0
}

function matchesFilter(node: Node, filter: string): boolean {
  switch (filter) {
    case 'all':
      return true
    case 'even':
      return firstNumberIsEven(node.title)
    case 'odd':
      return !firstNumberIsEven(node.title)
    case 'empty':
      return (node.markdown_content ?? '').trim() === ''
    default:
      return node.title.toLowerCase().includes(filter.toLowerCase())
  }
}

async function createNode(args: ToolArgs, context: ToolContext): Promise<string> {
  const centre = context.screenToCanvas(window.innerWidth / 2, window.innerHeight / 2)
  const k = placements++
  const dx = (k % PLACEMENT_COLUMNS) * PLACEMENT_DX
  const dy = Math.floor(k / PLACEMENT_COLUMNS) * PLACEMENT_DY
  const title = textOf(args.title) ?? ''
  try {
    const content = setDateFields(cleanModelText(textOf(args.content)), textOf(args.date), textOf(args.date_end))
    const x = coordinateOf(args.x) ?? centre.x + dx
    const y = coordinateOf(args.y) ?? centre.y + dy
    const node = await context.store.createNode({
      title,
      node_type: 'note',
      markdown_content: content,
      ...(given(args.tags) ? { tags: tagsOf(args.tags) } : {}),
      canvas_x: context.snapToGrid(x),
      canvas_y: context.snapToGrid(y),
    })
    return `Created node "${title}" with id ${node.id}`
  } catch (error) {
    console.error('[create_node] Error:', error)
    return `Error creating node: ${errorText(error)}`
  }
}

async function createEdge(args: ToolArgs, context: ToolContext): Promise<string> {
  const ends = lookupEnds(context.store.filteredNodes, args.from_title, args.to_title)
  if (typeof ends === 'string') return ends
  await createLink(context, ends[0], ends[1], args)
  return `Created edge from "${String(args.from_title)}" to "${String(args.to_title)}"`
}

async function createEdgesBatch(args: ToolArgs, context: ToolContext): Promise<string> {
  if (!Array.isArray(args.edges)) throw new Error('edges must be a list of {from_title, to_title}')
  const entries = args.edges as unknown[]
  context.log(`> Creating ${entries.length} edges...`)
  const nodes = context.store.filteredNodes
  const failures: string[] = []
  let created = 0
  for (const raw of entries) {
    const entry: ToolArgs = typeof raw === 'object' && raw !== null ? (raw as ToolArgs) : {}
    const source = lookupNodeByTitle(nodes, entry.from_title)
    const target = source ? lookupNodeByTitle(nodes, entry.to_title) : undefined
    if (!source || !target) {
      const missing = String(source ? entry.to_title : entry.from_title)
      failures.push(`Skip: "${missing}" not found`)
      context.log(`    ! "${missing}" not found`)
      continue
    }
    await createLink(context, source, target, entry)
    created++
    const label = textOf(entry.label)
    context.log(`    → "${String(entry.from_title)}" → "${String(entry.to_title)}"${label ? ` [${label}]` : ''}`)
  }
  context.log(`> Done: ${created} edges created, ${failures.length} failed`)
  if (failures.length === 0) return `Created ${created} edges`
  return `Created ${created} edges, ${failures.length} failed: ${failures.join('; ')}`
}

async function deleteNode(args: ToolArgs, context: ToolContext): Promise<string> {
  const node = lookupNodeByTitle(context.store.filteredNodes, args.title)
  if (!node) return notFound(String(args.title))
  if (context.service) await context.service.deleteNode(node.id)
  else await context.store.deleteNode(node.id)
  return `Deleted node "${String(args.title)}"`
}

async function deleteEdges(args: ToolArgs, context: ToolContext): Promise<string> {
  const filter = filterOf(args.filter)
  if (filter === undefined) return 'Error: filter required ("all" or a note title)'
  let edges = context.store.filteredEdges
  if (filter !== 'all') {
    const node = lookupNodeByTitle(context.store.filteredNodes, filter)
    if (!node) return `Node "${filter}" not found`
    edges = edges.filter((e) => e.source_node_id === node.id || e.target_node_id === node.id)
  }
  if (edges.length === 0) return 'No edges to delete'
  context.log(`> Deleting ${edges.length} edges...`)
  // One refused deletion must not stop the others; the count says how many went. The store has
  // shown the refusal and kept the link.
  let deleted = 0
  for (const edge of edges) {
    try {
      await context.store.deleteEdge(edge.id)
      deleted++
    } catch {
      // not counted
    }
  }
  return `Deleted ${deleted} edges`
}

async function updateEdge(args: ToolArgs, context: ToolContext): Promise<string> {
  const ends = lookupEnds(context.store.filteredNodes, args.from_title, args.to_title)
  if (typeof ends === 'string') return ends
  const [a, b] = ends
  const from = String(args.from_title)
  const to = String(args.to_title)
  const edge = context.store.filteredEdges.find(
    (e) =>
      (e.source_node_id === a.id && e.target_node_id === b.id) ||
      (e.source_node_id === b.id && e.target_node_id === a.id),
  )
  if (!edge) return `Error: No edge between "${from}" and "${to}"`
  const changes: string[] = []
  if (given(args.label)) {
    const label = textOf(args.label) ?? ''
    await context.store.updateEdgeLabel(edge.id, label)
    changes.push(`label="${label === '' ? '(none)' : label}"`)
  }
  if (given(args.color)) {
    const color = textOf(args.color) ?? ''
    await context.store.updateEdgeColor(edge.id, color === '' ? null : color)
    changes.push(`color="${color === '' ? 'default' : color}"`)
  }
  if (changes.length === 0) return 'No updates provided (specify label or color)'
  return `Updated edge "${from}" -> "${to}": ${changes.join(', ')}`
}

async function deleteMatching(args: ToolArgs, context: ToolContext): Promise<string> {
  const filter = filterOf(args.filter)
  if (filter === undefined) return 'Error: filter required ("all", "even", "odd", "empty" or a search term)'
  // Only the service records the deletions for undo; a mass deletion must be undoable.
  if (!context.service) return 'Error: deleting notes needs the node service'
  const ids = context.store.filteredNodes.filter((n) => matchesFilter(n, filter)).map((n) => n.id)
  if (ids.length === 0) return `No nodes match filter "${filter}"`
  context.log(`> Deleting ${ids.length} nodes...`)
  await context.service.deleteNodes(ids)
  return `Deleted ${ids.length} nodes (${filter})`
}

async function updateNode(args: ToolArgs, context: ToolContext): Promise<string> {
  const node = lookupNodeByTitle(context.store.filteredNodes, args.title)
  const title = String(args.title)
  if (!node) return notFound(title)
  const content = textOf(args.new_content)
  const date = textOf(args.date)
  const dateEnd = textOf(args.date_end)
  const writesText = content !== undefined || date !== undefined || dateEnd !== undefined
  const tags = given(args.tags) ? tagsOf(args.tags) : undefined
  if (writesText) {
    const base = content !== undefined ? cleanModelText(content) : (node.markdown_content ?? '')
    await context.store.updateNodeContent(node.id, setDateFields(base, date, dateEnd))
  }
  if (tags !== undefined) await context.store.updateNodeTags(node.id, tags)
  if (!writesText && tags === undefined) {
    return `Nothing to update on "${title}": pass new_content, date, date_end or tags`
  }
  return `Updated node "${title}"`
}

async function moveNode(args: ToolArgs, context: ToolContext): Promise<string> {
  const node = lookupNodeByTitle(context.store.filteredNodes, args.title)
  const title = String(args.title)
  if (!node) return notFound(title)
  const x = coordinateOf(args.x)
  const y = coordinateOf(args.y)
  if (x === undefined || y === undefined) return `Error: Invalid position (${String(args.x)}, ${String(args.y)})`
  if (context.service) await context.service.moveNode(node.id, x, y)
  else await context.store.updateNodePosition(node.id, x, y)
  return `Moved "${title}" to (${x}, ${y})`
}

async function batchUpdate(args: ToolArgs, context: ToolContext): Promise<string> {
  const updates = args.updates
  if (!Array.isArray(updates) || updates.length === 0) return 'No updates provided'
  const nodes = context.store.filteredNodes
  const missing: string[] = []
  const changed = new Set<string>()
  const moves: { id: string; x: number; y: number }[] = []
  for (const raw of updates as unknown[]) {
    const entry: ToolArgs = typeof raw === 'object' && raw !== null ? (raw as ToolArgs) : {}
    const node = lookupNodeByTitle(nodes, entry.title)
    const title = String(entry.title)
    if (!node) {
      missing.push(title)
      continue
    }
    const newTitle = textOf(entry.set_title)
    if (newTitle) {
      await context.store.updateNodeTitle(node.id, newTitle)
      changed.add(title)
    }
    const content = textOf(entry.set_content)
    if (content !== undefined) {
      await context.store.updateNodeContent(node.id, content)
      changed.add(title)
    }
    if (given(entry.x) || given(entry.y)) {
      moves.push({
        id: node.id,
        x: given(entry.x) ? Number(entry.x) : node.canvas_x,
        y: given(entry.y) ? Number(entry.y) : node.canvas_y,
      })
      changed.add(title)
    }
  }
  // One call, so the whole rearrangement is one undo step.
  if (moves.length > 0) {
    if (context.service) await context.service.moveNodes(moves)
    else for (const m of moves) await context.store.updateNodePosition(m.id, m.x, m.y)
  }
  const result = `Updated ${changed.size} node(s)`
  return missing.length > 0 ? `${result}. Not found: ${missing.join(', ')}` : result
}

/** create_node, create_edge, create_edges_batch, delete_node, delete_edges, update_edge and delete_matching. */
export function registerCrudTools(): void {
  registerTool(
    'create_node',
    'Create a new node on the canvas with a title and markdown content',
    objectSchema(
      {
        title: textParam('The node title'),
        content: textParam('Markdown content of the node'),
        x: numberParam('X position on the canvas (optional; placed beside the previous new nodes when absent)'),
        y: numberParam('Y position on the canvas (optional)'),
        date: textParam(`${DATE_DESCRIPTION} (optional)`),
        date_end: textParam('End of a date range (optional)'),
        tags: textListParam('Tags of the node (optional)'),
      },
      ['title'],
    ),
    createNode,
    { category: 'crud' },
  )
  registerTool(
    'create_edge',
    'Create an edge connecting two nodes by their titles',
    objectSchema(
      {
        from_title: textParam('Title of the source node'),
        to_title: textParam('Title of the target node'),
        label: textParam('Edge label (optional)'),
        color: textParam('Edge color as hex code, e.g. #ff0000 (optional)'),
      },
      ['from_title', 'to_title'],
    ),
    createEdge,
    { category: 'crud' },
  )
  registerTool(
    'create_edges_batch',
    'Create multiple edges at once. More efficient than create_edge for mind maps and graphs.',
    objectSchema(
      {
        edges: {
          type: 'array',
          description: 'The edges to create',
          items: objectSchema(
            {
              from_title: textParam('Title of the source node'),
              to_title: textParam('Title of the target node'),
              label: textParam('Edge label (optional)'),
              color: textParam('Edge color as hex code, e.g. #ff0000 (optional)'),
            },
            ['from_title', 'to_title'],
          ),
        },
      },
      ['edges'],
    ),
    createEdgesBatch,
    { category: 'batch' },
  )
  registerTool(
    'delete_node',
    'Delete a single node by its title',
    objectSchema({ title: textParam('Title of the node to delete') }, ['title']),
    deleteNode,
    { category: 'crud' },
  )
  registerTool(
    'delete_edges',
    'Delete edges. Use to remove connections without deleting nodes.',
    objectSchema({ filter: textParam('"all" to delete all edges, or the title of a node whose edges are deleted') }, [
      'filter',
    ]),
    deleteEdges,
    { category: 'crud' },
  )
  registerTool(
    'update_edge',
    'Update an edge label or color by specifying the connected node titles',
    objectSchema(
      {
        from_title: textParam('Title of one connected node'),
        to_title: textParam('Title of the other connected node'),
        label: textParam('New edge label; empty string clears it (optional)'),
        color: textParam('New edge color as hex code, e.g. #ff0000 (optional)'),
      },
      ['from_title', 'to_title'],
    ),
    updateEdge,
    { category: 'crud' },
  )
  registerTool(
    'delete_matching',
    'Delete multiple nodes matching a filter.',
    objectSchema(
      {
        filter: textParam(
          '"all", "even" or "odd" (by the first number in the title), "empty" (no content), or a search term matched in titles',
        ),
      },
      ['filter'],
    ),
    deleteMatching,
    { category: 'crud' },
  )
}

/** update_node, move_node and batch_update. */
export function registerUpdateTools(): void {
  registerTool(
    'update_node',
    'Update ONE node: content, date or tags. For multiple nodes use batch_update.',
    objectSchema(
      {
        title: textParam('Title of the node to update'),
        new_content: textParam('Literal content (no templates)'),
        date: textParam(`${DATE_DESCRIPTION}; empty string clears it`),
        date_end: textParam('End of a date range; empty string clears it'),
        tags: textListParam('Replace the node tags'),
      },
      ['title'],
    ),
    updateNode,
    { category: 'update' },
  )
  registerTool(
    'move_node',
    'Move a single node to a new position',
    objectSchema(
      {
        title: textParam('Title of the node to move'),
        x: numberParam('New X position'),
        y: numberParam('New Y position'),
      },
      ['title', 'x', 'y'],
    ),
    moveNode,
    { category: 'update' },
  )
  registerTool(
    'batch_update',
    'Update multiple nodes. LLM decides values. Use for titles, content, OR positions.',
    objectSchema(
      {
        updates: {
          type: 'array',
          description: 'One entry per node, found by its current title',
          items: objectSchema(
            {
              title: textParam('Current title of the node'),
              set_title: textParam('New title (optional)'),
              set_content: textParam('New content, used as given (optional)'),
              x: numberParam('New X position (optional)'),
              y: numberParam('New Y position (optional)'),
            },
            ['title'],
          ),
        },
      },
      ['updates'],
    ),
    batchUpdate,
    { category: 'update' },
  )
}
