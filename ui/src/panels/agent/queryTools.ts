// The tools with which the model looks at the graph without changing it: its connected groups, the
// whole visible graph shaped to fit the model's context, one note in full, and a search with
// previews. They read the call's snapshot of the visible notes and edges and write nothing.

import type { Edge, Node } from '../../bridge/contracts'
import type { ToolContext } from '../createToolContext'
import { computeConnectedComponents } from '../mcp/graphQueries'
import { lookupNodeByTitle, objectSchema, registerTool, textParam, type ToolArgs } from './toolRegistry'

// A model whose context length is not configured is assumed to have this many tokens.
const DEFAULT_CONTEXT_LENGTH = 8192
// The graph may take what is left of the context after this share (at most this many tokens) is
// kept for the system text, the conversation and the answer.
const RESERVE_SHARE = 0.6
const MAX_RESERVE = 6000
const CHARS_PER_TOKEN = 3.5
// An estimate must stay below this share of the budget for its shape to be chosen: estimates err low.
const AUTO_FIT = 0.8
const CONTENT_FIT = 0.9
// What the lines of "full" cost on top of the title, by shape, for the estimates.
const TITLE_COST = 20
const POSITION_COST = 50
const CONTENT_COST = 60
const ESTIMATED_CONTENT = 200
// The heading and the closing hint of "full" are counted before any line.
const FULL_OVERHEAD = 300
const MIN_CONTENT_CUT = 50
const MAX_CONTENT_CUT = 500
const DEFAULT_CONTENT_CUT = 200

const PREVIEW_LENGTH = 120
// Shorter forms ("ga" of "gas") would match nearly every note.
const MIN_SINGULAR_LENGTH = 3
// A search answer is read by the model in full; past this many notes it asks for a narrower term.
const MAX_LISTED = 200

type ListedNode = Pick<Node, 'id' | 'title' | 'markdown_content' | 'canvas_x' | 'canvas_y'>
type ListedEdge = Pick<Edge, 'source_node_id' | 'target_node_id' | 'label'>

function visible(context: ToolContext): { nodes: readonly ListedNode[]; edges: readonly ListedEdge[] } {
  return { nodes: context.store.filteredNodes, edges: context.store.filteredEdges }
}

const isBlank = (content: string | null | undefined): boolean => !content || content.trim() === ''

/** For a word ending in "ies", "es" or "s", the word without that plural ending; else nothing. */
export function singularOf(word: string): string | undefined {
  if (word.endsWith('ies')) return `${word.slice(0, -3)}y`
  if (word.endsWith('es')) return word.slice(0, -2)
  if (word.endsWith('s')) return word.slice(0, -1)
  return undefined
}

/** Whether a text holds the term, or its singular form, ignoring case. */
export function termMatcher(term: string): (text: string) => boolean {
  const lower = term.toLowerCase()
  const needles = [lower]
  const singular = singularOf(lower)
  if (singular !== undefined && singular.length >= MIN_SINGULAR_LENGTH) needles.push(singular)
  return (text) => {
    const haystack = text.toLowerCase()
    return needles.some((needle) => haystack.includes(needle))
  }
}

function connectedComponents(context: ToolContext): string {
  const { nodes, edges } = visible(context)
  const byId = new Map<string, ListedNode>()
  for (const n of nodes) if (!byId.has(n.id)) byId.set(n.id, n)
  const { component_count: count, components } = computeConnectedComponents({
    getFilteredNodes: () => nodes,
    getFilteredEdges: () => edges,
    getNode: (id) => byId.get(id),
  })
  if (count === 1) return 'The graph is one connected group.'
  const lines = components.map((c, i) => {
    const listed = 'nodes' in c ? c.nodes : c.sample_nodes
    return `  ${i + 1}. ${c.size} node(s): ${listed.map((n) => n.title).join(', ')}`
  })
  return `The graph falls into ${count} separate groups:\n${lines.join('\n')}`
}

interface Budget {
  /** The context length in tokens. */
  context: number
  /** Characters the answer may take. */
  chars: number
}

/** The character budget of a graph answer for a model of `contextLength` tokens (0: unknown). */
function graphBudget(contextLength: number): Budget {
  const context = contextLength > 0 ? contextLength : DEFAULT_CONTEXT_LENGTH
  const reserve = Math.min(RESERVE_SHARE * context, MAX_RESERVE)
  return { context, chars: (context - reserve) * CHARS_PER_TOKEN }
}

function summaryShape(nodes: readonly ListedNode[], edges: readonly ListedEdge[], budget: Budget): string {
  const ends = new Set<string>()
  for (const e of edges) {
    ends.add(e.source_node_id)
    ends.add(e.target_node_id)
  }
  let withContent = 0
  let orphans = 0
  for (const n of nodes) {
    if (!isBlank(n.markdown_content)) withContent++
    if (!ends.has(n.id)) orphans++
  }
  return (
    `GRAPH SUMMARY: ${nodes.length} nodes (${withContent} with content, ${orphans} orphans), ${edges.length} edges. ` +
    `Context limit: ${budget.context} tokens - use query_nodes to search specific nodes.`
  )
}

function titlesShape(nodes: readonly ListedNode[], edgeCount: number, budget: Budget, meanTitle: number): string {
  const titles = nodes.map((n) => n.title)
  const joined = titles.join(', ')
  if (joined.length <= budget.chars) return `GRAPH (${nodes.length} nodes, ${edgeCount} edges): ${joined}`
  const shown = Math.floor(budget.chars / (meanTitle + 2))
  return `GRAPH (showing ${shown}/${nodes.length} nodes, ${edgeCount} edges): ${titles.slice(0, shown).join(', ')}...`
}

interface FullOptions {
  includeContent: boolean
  contentCut: number
}

function fullShape(nodes: readonly ListedNode[], edges: readonly ListedEdge[], budget: Budget, o: FullOptions): string {
  let used = FULL_OVERHEAD
  const fits = (line: string): boolean => {
    if (used + line.length > budget.chars) return false
    used += line.length + 1
    return true
  }

  const nodeLines: string[] = []
  const taken = new Map<string, string>()
  for (const n of nodes) {
    let line = `- "${n.title}" @(${Math.round(n.canvas_x)},${Math.round(n.canvas_y)})`
    const content = n.markdown_content
    if (o.includeContent && content) {
      const cut = content.length > o.contentCut ? `${content.slice(0, o.contentCut)}...` : content
      line += `\n   Content: ${cut}`
    }
    if (!fits(line)) break
    nodeLines.push(line)
    if (!taken.has(n.id)) taken.set(n.id, n.title)
  }

  const edgeLines: string[] = []
  for (const e of edges) {
    const source = taken.get(e.source_node_id)
    const target = taken.get(e.target_node_id)
    if (source === undefined || target === undefined) continue
    const line = `  "${source}" -> "${target}"${e.label ? ` [${e.label}]` : ''}`
    if (!fits(line)) break
    edgeLines.push(line)
  }

  const count = nodeLines.length
  let out =
    `CURRENT GRAPH STATE:\n\nNODES (${count}/${nodes.length})${o.includeContent ? ' with content' : ''}:\n` +
    `${nodeLines.join('\n')}\n\nEDGES (${edgeLines.length}/${edges.length}):\n` +
    (edgeLines.length > 0 ? edgeLines.join('\n') : '  (none)')
  if (count < nodes.length) {
    out +=
      `\n\n[Showing ${count}/${nodes.length} nodes - context: ${budget.context} tokens. ` +
      'Use query_nodes("search term") for specific nodes.]'
  }
  return out
}

const positiveNumber = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined

/**
 * The visible graph in the richest shape that fits the model's context: positions with content,
 * positions only, titles, or counts. "full" stops taking lines at the budget.
 */
function readGraph(args: ToolArgs, context: ToolContext): string {
  const { nodes, edges } = visible(context)
  if (nodes.length === 0) return 'Graph is empty. No nodes exist yet.'
  const budget = graphBudget(context.ollamaContextLength)
  const n = nodes.length
  let titleChars = 0
  let contentChars = 0
  for (const node of nodes) {
    titleChars += node.title.length
    contentChars += node.markdown_content?.length ?? 0
  }
  const meanTitle = titleChars / n
  const meanContent = contentChars / n
  const titlesEstimate = n * (meanTitle + TITLE_COST)
  const positionsEstimate = n * (meanTitle + POSITION_COST)
  const contentEstimate = n * (meanTitle + Math.min(meanContent, ESTIMATED_CONTENT) + CONTENT_COST)

  let mode = typeof args.mode === 'string' && args.mode !== '' ? args.mode : 'auto'
  if (mode === 'auto') {
    const limit = AUTO_FIT * budget.chars
    if (contentEstimate < limit || positionsEstimate < limit) mode = 'full'
    else if (titlesEstimate < limit) mode = 'titles'
    else mode = 'summary'
  }
  if (mode === 'summary') return summaryShape(nodes, edges, budget)
  if (mode === 'titles') return titlesShape(nodes, edges.length, budget, meanTitle)

  const includeContent =
    typeof args.include_content === 'boolean' ? args.include_content : contentEstimate < CONTENT_FIT * budget.chars
  const contentCut =
    positiveNumber(args.max_content_length) ??
    (includeContent
      ? Math.max(MIN_CONTENT_CUT, Math.min(MAX_CONTENT_CUT, Math.floor(budget.chars / n - CONTENT_COST)))
      : DEFAULT_CONTENT_CUT)
  return fullShape(nodes, edges, budget, { includeContent, contentCut })
}

function readNode(args: ToolArgs, context: ToolContext): string {
  const node = lookupNodeByTitle(visible(context).nodes, args.title)
  if (!node) return `No node titled "${String(args.title)}". Use query_nodes("search term") to find the title.`
  const content = node.markdown_content?.trim() ?? ''
  if (content === '') return `"${node.title}" has no content.`
  return `"${node.title}":\n${content}`
}

function previewLine(node: ListedNode): string {
  const content = node.markdown_content?.trim() ?? ''
  if (content === '') return `- ${node.title} (empty)`
  const cut = content.length > PREVIEW_LENGTH ? `${content.slice(0, PREVIEW_LENGTH)}...` : content
  return `- ${node.title} - ${cut.replace(/\s+/g, ' ')}`
}

function queryNodes(args: ToolArgs, context: ToolContext): string {
  const { nodes } = visible(context)
  const filter = args.filter === undefined || args.filter === null ? '' : String(args.filter)
  let hits: readonly ListedNode[]
  if (filter === 'empty') hits = nodes.filter((n) => isBlank(n.markdown_content))
  else if (filter === 'has_content') hits = nodes.filter((n) => !isBlank(n.markdown_content))
  else if (filter === 'all' || filter === '') hits = nodes
  else {
    const matches = termMatcher(filter)
    hits = nodes.filter((n) => matches(n.title) || matches(n.markdown_content ?? ''))
  }
  const lines = hits.slice(0, MAX_LISTED).map(previewLine)
  if (hits.length > MAX_LISTED) lines.push(`... and ${hits.length - MAX_LISTED} more (use a search term)`)
  return `Found ${hits.length} nodes:\n${lines.join('\n')}`
}

/** get_connected_components, read_graph, read_node and query_nodes, in that order. */
export function registerQueryTools(): void {
  const options = { category: 'query' }
  registerTool(
    'get_connected_components',
    'Find the separate groups of the graph: notes linked to each other, directly or through others, ' +
      'form one group. Call this before you claim that the graph is connected.',
    objectSchema({}),
    (_args, context) => connectedComponents(context),
    options,
  )
  registerTool(
    'read_graph',
    'Read the whole visible graph: notes with positions (and content when it fits) and their links, ' +
      'shaped to fit your context. For specific notes use query_nodes and read_node instead.',
    objectSchema({
      mode: {
        type: 'string',
        enum: ['auto', 'titles', 'summary', 'full'],
        description: '"auto" (default) picks the richest shape that fits; "titles", "summary" or "full"',
      },
      include_content: { type: 'boolean', description: 'Whether "full" shows the notes\' content' },
      max_content_length: { type: 'number', description: 'Characters of content shown per note in "full"' },
    }),
    readGraph,
    options,
  )
  registerTool(
    'read_node',
    'Read one note in full, by its title. Use it on the hits of query_nodes rather than reading the whole graph.',
    objectSchema({ title: textParam('The title of the note') }, ['title']),
    readNode,
    options,
  )
  registerTool(
    'query_nodes',
    'Search the notes by title and content and list them with a preview. A plural term also finds ' +
      'its singular (cities finds city).',
    objectSchema(
      {
        filter: textParam(
          'A search term, or "all", "empty" (notes without content) or "has_content" (notes with content)',
        ),
      },
      ['filter'],
    ),
    queryNodes,
    options,
  )
}
