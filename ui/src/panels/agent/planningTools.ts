// The tools with which the model reasons, plans, keeps notes, asks for approval and researches.
// Only `think` and `done` do their work here; the others hand the call on: the delegated ones to
// the orchestrator through the unhandled marker, the marker tools to the canvas's marker handlers
// through a prefix followed by the call's arguments as JSON.

import type { Edge, Node } from '../../bridge/contracts'
import type { ToolContext } from '../createToolContext'
import {
  handedOn,
  objectSchema as schema,
  registerTool,
  textParam as text,
  type ToolArgs,
} from './toolRegistry'

/** Begins the result of a finished run; the runner ends the run on it. */
export const AGENT_DONE_PREFIX = 'AGENT_DONE:'
export const CREATE_PLAN_MARKER = '__CREATE_PLAN__:'
export const REQUEST_APPROVAL_MARKER = '__REQUEST_APPROVAL__:'
export const RESEARCH_MARKER = '__RESEARCH__:'
export const DEEP_RESEARCH_MARKER = '__DEEP_RESEARCH__:'
export const FETCH_WIKIPEDIA_MARKER = '__FETCH_WIKIPEDIA__:'
export const WIKIPEDIA_SEARCH_MARKER = '__WIKIPEDIA_SEARCH__:'
export const VALIDATE_CLAIM_MARKER = '__VALIDATE_CLAIM__:'
export const CHECK_COMPLETENESS_MARKER = '__CHECK_COMPLETENESS__:'

// The completion gate: below these link-per-note ratios `done` refuses or warns. The graph summary
// warns the model at the same thresholds.
const BLOCK_MIN_NODES = 5
const BLOCK_RATIO = 0.3
const WARN_MIN_NODES = 3
const WARN_RATIO = 0.5
const REFUSAL_LISTED = 20
const WARNING_LISTED = 10

const marker = (prefix: string) => async (args: ToolArgs): Promise<string> => `${prefix}${JSON.stringify(args)}`

interface VisibleGraph {
  nodes: readonly Pick<Node, 'id' | 'title'>[]
  edges: readonly Pick<Edge, 'source_node_id' | 'target_node_id'>[]
}

// The context's store is the canvas's; `done` needs only its two lists of that moment.
function visibleGraph(context: ToolContext): VisibleGraph {
  const store = context.store as { filteredNodes?: unknown; filteredEdges?: unknown } | null | undefined
  const nodes = Array.isArray(store?.filteredNodes) ? (store.filteredNodes as VisibleGraph['nodes']) : []
  const edges = Array.isArray(store?.filteredEdges) ? (store.filteredEdges as VisibleGraph['edges']) : []
  return { nodes, edges }
}

const quoted = (title: string) => `"${title}"`

function refusal(nodes: VisibleGraph['nodes'], edgeCount: number, disconnected: VisibleGraph['nodes']): string {
  const lines = [`ERROR: Cannot complete. You created ${nodes.length} nodes but only ${edgeCount} edges.`, '', '']
  if (disconnected.length > 0) {
    lines.push(`DISCONNECTED NODES (${disconnected.length}):`)
    for (const n of disconnected.slice(0, REFUSAL_LISTED)) lines.push(`- ${quoted(n.title)}`)
    if (disconnected.length > REFUSAL_LISTED) lines.push(`... and ${disconnected.length - REFUSAL_LISTED} more`)
    lines.push('')
  }
  const [a = 'Node A', b = 'Node B', c = 'Node C'] = disconnected.slice(0, 3).map((n) => n.title)
  const d = nodes[0]?.title ?? 'Node D'
  lines.push(
    'Connect these nodes using create_edges_batch:',
    '- Timeline events: "leads to", "followed by", "preceded"',
    '- People to events: "participated in", "caused", "led"',
    '- Concepts: "related to", "part of", "influences"',
    '',
    'Example:',
    'create_edges_batch({edges: [',
    `  {from_title: "${a}", to_title: "${b}", label: "related to"},`,
    `  {from_title: "${c}", to_title: "${d}", label: "influences"},`,
    '  ...',
    ']})',
    '',
    `Create at least ${Math.ceil(nodes.length / 2)} edges, then call done() again. Use force=true ONLY if user explicitly requested deletion.`,
  )
  return lines.join('\n')
}

function warning(nodeCount: number, edgeCount: number, disconnected: VisibleGraph['nodes']): string {
  let out = `WARNING: Graph has ${nodeCount} nodes but only ${edgeCount} edges.`
  if (disconnected.length > 0) {
    out += ` Disconnected: ${disconnected.slice(0, WARNING_LISTED).map((n) => quoted(n.title)).join(', ')}`
    if (disconnected.length > WARNING_LISTED) out += ` (+${disconnected.length - WARNING_LISTED} more)`
  }
  return `${out} Add connections with create_edges_batch.`
}

/**
 * The completion gate. A graph with notes but too few links is refused or warned about, so the
 * model links what it made before it stops; a run that changed nothing (a question) is not held
 * to it, since plan mode offers no tool to make links.
 */
export async function doneTool(args: ToolArgs, context: ToolContext): Promise<string> {
  const { nodes, edges } = visibleGraph(context)
  const n = nodes.length
  const e = edges.length
  const ratio = n === 0 ? 1 : e / n
  const linked = new Set<string>()
  for (const edge of edges) {
    linked.add(edge.source_node_id)
    linked.add(edge.target_node_id)
  }
  const disconnected = nodes.filter((node) => !linked.has(node.id))
  const gated = args.force !== true && context.runChangedGraph !== false
  if (gated && n >= BLOCK_MIN_NODES && ratio < BLOCK_RATIO) {
    context.log(`> BLOCKED: Cannot complete - graph needs edges (${n} nodes, ${e} edges)`)
    return refusal(nodes, e, disconnected)
  }
  if (gated && n >= WARN_MIN_NODES && ratio < WARN_RATIO) {
    context.log(`> Warning: Low edge ratio (${ratio.toFixed(2)})`)
    return warning(n, e, disconnected)
  }
  context.log(`> Completed: ${n} nodes, ${e} edges`)
  const summary = typeof args.summary === 'string' && args.summary.trim() !== '' ? args.summary : 'completed'
  return `${AGENT_DONE_PREFIX} ${summary} (${n} nodes, ${e} edges)`
}

/** think, plan, update_task, remember, web_search and done, in that order. */
export function registerPlanningTools(): void {
  registerTool(
    'think',
    'Express your reasoning. Use it to plan before acting.',
    schema({ thought: text('Your reasoning') }, ['thought']),
    async (args, context) => {
      context.log(`[think] ${typeof args.thought === 'string' ? args.thought : ''}`)
      return 'Thought recorded'
    },
    { category: 'planning' },
  )
  registerTool(
    'plan',
    'Make a task list for a complex operation. Each task is shown in the log.',
    schema({ tasks: { type: 'array', items: { type: 'string' }, description: 'The tasks, in order' } }, ['tasks']),
    handedOn('plan'),
    { category: 'planning' },
  )
  registerTool(
    'update_task',
    'Change the status of a task of the current task list.',
    schema(
      {
        task_index: { type: 'number', description: 'The task, counted from 0' },
        status: text('"done", "in_progress" or "failed"'),
      },
      ['task_index', 'status'],
    ),
    handedOn('update_task'),
    { category: 'planning' },
  )
  registerTool(
    'remember',
    'Store important information for later reference.',
    schema({ message: text('What to remember') }, ['message']),
    handedOn('remember'),
    { category: 'planning' },
  )
  registerTool(
    'web_search',
    'Search the web. Use it to research a topic before making notes.',
    schema({ query: text('The search query') }, ['query']),
    handedOn('web_search'),
    { category: 'utility' },
  )
  registerTool(
    'done',
    'Signal that the work is complete. Completion is blocked while the graph has notes but no links: ' +
      'make the links with create_edges_batch first. Set force only for tasks that are not about the graph, ' +
      'such as answering a question; never for knowledge-base or research work.',
    schema(
      {
        summary: text('What was done, or the answer to the question'),
        force: { type: 'boolean', description: 'Complete even though the graph has too few links' },
      },
      ['summary'],
    ),
    doneTool,
    { category: 'utility' },
  )
}

const STEP_ACTIONS = ['create', 'edit', 'delete', 'connect', 'research', 'other']

/** create_plan, request_approval and the six research requests, in that order. */
export function registerAgentTools(): void {
  registerTool(
    'create_plan',
    'Propose a detailed plan for the user to approve. Every step declares its action, so that the user sees ' +
      'before approving what will be created and what edited. A plan for a graph has separate steps for making ' +
      'the notes (action "create", their titles in targets), making the labelled links (action "connect"), ' +
      'applying a layout (action "other") and finishing.',
    schema(
      {
        title: text('The plan\'s title'),
        steps: {
          type: 'array',
          description: 'The steps, in order',
          items: {
            type: 'object',
            properties: {
              description: text('What the step does'),
              action: {
                type: 'string',
                enum: STEP_ACTIONS,
                description:
                  '"create" makes new notes (titles in targets), "edit" changes existing notes (titles in targets), ' +
                  '"delete" removes, "connect" makes links, "research" only reads, "other" covers layout, colour and the like',
              },
              targets: { type: 'array', items: { type: 'string' }, description: 'Titles of the notes concerned' },
              details: text('Specifics of the step'),
            },
            required: ['description', 'action'],
          },
        },
      },
      ['title', 'steps'],
    ),
    marker(CREATE_PLAN_MARKER),
    { category: 'agent' },
  )
  registerTool(
    'request_approval',
    'Ask the user to approve the current plan. You wait until the user approves, rejects or changes it.',
    schema({ plan_id: text('The plan; the current plan when absent'), message: text('A note for the user') }),
    marker(REQUEST_APPROVAL_MARKER),
    { category: 'agent' },
  )
  registerTool(
    'research',
    'Search the web and the local notes; each result names its source.',
    schema(
      {
        query: text('What to research'),
        sources: {
          type: 'array',
          items: { type: 'string', enum: ['local', 'web', 'wikipedia'] },
          description: 'Where to search; "local" and "web" by default',
        },
      },
      ['query'],
    ),
    marker(RESEARCH_MARKER),
    { category: 'agent' },
  )
  registerTool(
    'deep_research',
    'Research a topic in several rounds of queries with Wikipedia articles and cross-checking; each finding ' +
      'carries a confidence.',
    schema(
      {
        topic: text('The topic'),
        depth: {
          type: 'string',
          enum: ['quick', 'moderate', 'thorough', 'exhaustive'],
          description: 'quick (1 round), moderate (2 rounds, the default), thorough (3 rounds) or exhaustive (5 rounds)',
        },
        aspects: { type: 'array', items: { type: 'string' }, description: 'Aspects to cover' },
      },
      ['topic'],
    ),
    marker(DEEP_RESEARCH_MARKER),
    { category: 'agent' },
  )
  registerTool(
    'fetch_wikipedia',
    'Fetch the full text of one Wikipedia article.',
    schema({ title: text('The article\'s title') }, ['title']),
    marker(FETCH_WIKIPEDIA_MARKER),
    { category: 'agent' },
  )
  registerTool(
    'wikipedia_search',
    'Find Wikipedia articles, with snippets, before fetching them.',
    schema({ query: text('The search query'), limit: { type: 'number', description: 'How many articles; 5 by default' } }, [
      'query',
    ]),
    marker(WIKIPEDIA_SEARCH_MARKER),
    { category: 'agent' },
  )
  registerTool(
    'validate_claim',
    'Check one claim against several sources; answers with a confidence and the supporting sources.',
    schema({ claim: text('The claim to check') }, ['claim']),
    marker(VALIDATE_CLAIM_MARKER),
    { category: 'agent' },
  )
  registerTool(
    'check_completeness',
    'Score how completely the findings cover a topic, with follow-up queries where there are gaps.',
    schema(
      {
        topic: text('The topic'),
        findings: { type: 'array', items: { type: 'string' }, description: 'The findings so far' },
      },
      ['topic', 'findings'],
    ),
    marker(CHECK_COMPLETENESS_MARKER),
    { category: 'agent' },
  )
}
