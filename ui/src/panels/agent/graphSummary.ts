// The system message that opens every agent request: what the agent is, how it treats questions,
// its mode, the approved plan, what the canvas holds, the remembered facts, the selection, the tool
// guide and the user's own rules. Everything taken from notes, edges, facts or plans is escaped:
// those texts come from imported pages and from the model itself, and must not pose as markup,
// instruction markers or code fences. Every list is bounded, so a large graph costs little.

import type { ChatMessage } from '../llm/contract'
import { agentMemoryStorage, llmStorage } from '../../settings/storage'
import { DEFAULT_AGENT_PROMPT } from '../useLLM'
import { getModePromptAddition } from './agentModes'

export const TITLE_PREVIEW_LENGTH = 100
export const CONTENT_PREVIEW_LENGTH = 500

// Up to this many nodes the list shows each with its position; beyond it, a sample of titles.
const LISTED_NODES = 30
const SAMPLED_TITLES = 20
// Up to this many edges each shows with its label; beyond it, a sample without labels.
const LISTED_EDGES = 50
const SAMPLED_EDGES = 30
// Ten thousand unlinked or selected notes would otherwise put megabytes into every request.
const LISTED_DISCONNECTED = 50
const LISTED_SELECTED = 50

export interface SummaryNode {
  id: string
  title: string
  canvas_x: number
  canvas_y: number
  markdown_content?: string | null
}

export interface SummaryEdge {
  source_node_id: string
  target_node_id: string
  label?: string | null
  link_type?: string | null
}

/** What the message shows of an approved plan. */
export interface SummaryPlan {
  title: string
  steps: readonly { description: string; status: string }[]
}

/** The text whole when it fits, else its first `length - 3` code units and "...". */
export function truncateText(text: string, length: number): string {
  return text.length <= length ? text : `${text.slice(0, Math.max(0, length - 3))}...`
}

const NEEDS_ESCAPE = /[&<>"'[`]/

/**
 * Markup characters as entities, the instruction markers defused and code fences broken, in this
 * order: "&" first so the entities themselves are not escaped again.
 */
export function escapeForPrompt(text: string): string {
  if (!NEEDS_ESCAPE.test(text)) return text
  return text
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;')
    .replace(/\[INST\]/gi, '[_INST_]')
    .replace(/\[\/INST\]/gi, '[_/INST_]')
    .replaceAll('```', "'''")
}

const shownTitle = (title: string | null | undefined) => escapeForPrompt(truncateText(title ?? '', TITLE_PREVIEW_LENGTH))

const OPENING = `You are an agent working on a knowledge graph: you answer questions about its notes and you build and change it.

QUESTIONS (this takes precedence over the mode below):
- A request that asks what the notes say and asks for no change is a question: answer it.
- Read only what the answer needs: query_nodes with a search term, then read_node for the hits you need. Use read_graph only for questions about the graph as a whole, such as duplicates or counts. The node list below holds titles only.
- Then call done with the answer itself as the summary.
- For a question, make no plan, ask for no approval and change nothing.
- Use web research only for information the notes do not hold.`

const TOOL_GUIDE = `TOOLS:
- create_node(title, content?, x?, y?, tags?): create one node
- generate_sequence(count, title_pattern, content_pattern?, layout?, connect?): create a numbered series of nodes
- create_nodes_batch(nodes: [{title, content?}]): create 3 or more nodes at once
- research_topic(topic, target_count, batch_size?): research a topic into many nodes; the tool for 100 or more nodes
- create_edge(from_title, to_title, label?, color?): connect two nodes
- create_edges_batch(edges: [{from_title, to_title, label}]): connect many pairs at once, always with labels
- delete_edges(filter): delete the edges that match
- update_node(title, new_content?, tags?): change a node's content or tags
- delete_node(title): delete one node
- delete_matching(filter): delete nodes by "all", "even", "odd", "empty" or a term
- auto_layout(layout, sort?): arrange all nodes: "grid", "horizontal", "vertical", "circle", "clock", "star" or "force"
- query_nodes(filter): find nodes by a search term
- read_graph(mode?, include_content?, max_content_length?): read the whole graph
- get_connected_components(): the graph's connected groups; call it before claiming that the graph is connected
- for_each_node(action, template, filter?): apply one action to every node
- batch_update(updates: [{title, set_title?, set_content?, x?, y?}]): change many nodes at once
- smart_move(instruction): move nodes by meaning
- smart_layout(instruction?): arrange nodes by meaning
- smart_color(instruction): colour nodes by meaning
- color_matching(pattern, color): colour the nodes that match a meaning
- color_regex(regex, color, field?): colour the nodes whose text matches a pattern
- reset_edge_colors(): give every edge its default colour
- smart_connect(groups): connect nodes by meaning
- research(query, sources?): web research on a question
- build_knowledge_base(topic, scope?, target_nodes?, phases?): research a topic comprehensively
- check_progress(topic?): how complete the knowledge base is
- expand_aspect(aspect, depth?): research one aspect further
- create_plan(title, steps: [{description, action, targets?, details?}]): propose a plan
- request_approval(plan_id?, message?): ask the user to approve the plan
- think(thought): reason before acting
- plan(tasks): write down a task list
- update_task(task_index, status): mark a task's progress
- remember(message): remember a fact for this workspace
- done(summary, force?): finish with a summary

SELECTION TOOLS (only when nodes are selected):
- update_selected_content(content): replace the content of the selected nodes
- append_to_selected(text): add text to the selected nodes
- rename_selected(title): rename the selected node (single selection only)
- color_selected(color): colour the selected nodes
- delete_selected(): delete the selected nodes
- connect_selected_to(target_title, label?): connect the selected nodes to one node
- expand_selected(instruction?): expand the selected nodes' content
- summarize_selected(instruction?): summarise the selected nodes

EDGE LABELS (always use one):
- Hierarchy: "contains", "part of", "includes", "has"
- Relations: "connects to", "related to", "associated with"
- Causation: "causes", "leads to", "produces", "regulates"
- Types: "type of", "instance of", "example of"

Never create nodes for categories, types, generic terms or placeholders.
The node list above is already given: call read_graph only when you need more than it shows. smart_color, smart_move, color_matching, color_regex and smart_connect go over all nodes themselves and need no reading first.

COLOR TOOL SELECTION:
- Colouring by a text pattern: color_regex ("^X" for starts with, "X$" for ends with, a plain term for contains).
- Colouring by meaning: color_matching.

KNOWLEDGE BASE BUILDING:
- When asked to build a knowledge base about a topic, or to research it comprehensively, call build_knowledge_base.
- Then create_nodes_batch with the findings.
- Use check_progress and expand_aspect to fill the gaps.
- Do not call done before check_progress reports the work complete.

PHRASES:
- "Connect the disconnected nodes": use create_edges_batch only and create no nodes.
- "For each node": use for_each_node.
- "X is not Y": fix the edge or relationship between them.`

const SELECTION_HINT =
  'When user says "this node", "these nodes", "selected", use selection tools (update_selected_content, ' +
  'append_to_selected, rename_selected, color_selected, delete_selected, expand_selected, summarize_selected).'

const STEP_MARKS: Readonly<Record<string, string>> = { done: '[x]', in_progress: '[>]', error: '[!]' }

function planPiece(plan: SummaryPlan | null | undefined, mode: string): string {
  if (!plan || mode !== 'execute') return ''
  const steps = plan.steps.map(
    (s, i) => `${STEP_MARKS[s.status] ?? '[ ]'} ${i + 1}. ${escapeForPrompt(s.description ?? '')}`,
  )
  return `\nAPPROVED PLAN: ${escapeForPrompt(plan.title ?? '')}\n${steps.join('\n')}\n`
}

function memoryPiece(facts: readonly unknown[]): string {
  if (facts.length === 0) return ''
  return `\nFACTS (remembered):${facts.map((f) => `\n- ${escapeForPrompt(String(f))}`).join('')}\n`
}

function selectionPiece(nodes: readonly SummaryNode[], selectedIds: readonly string[] | null | undefined): string {
  if (!selectedIds || selectedIds.length === 0) return ''
  const selected = new Set(selectedIds)
  const entries: string[] = []
  let count = 0
  for (const n of nodes) {
    if (!selected.has(n.id)) continue
    count += 1
    if (count > LISTED_SELECTED) continue
    // Escaped before the cut, so the excerpt's length is what the model reads.
    const excerpt = n.markdown_content
      ? truncateText(escapeForPrompt(n.markdown_content), CONTENT_PREVIEW_LENGTH)
      : '(empty)'
    entries.push(`${count}. "${shownTitle(n.title)}" (id: ${escapeForPrompt(n.id)})\n<content>${excerpt}</content>`)
  }
  if (count === 0) return ''
  if (count > LISTED_SELECTED) entries.push(`... and ${count - LISTED_SELECTED} more selected nodes`)
  return `\nSELECTED NODES (${count}):\n${entries.join('\n')}\n\n${SELECTION_HINT}\n`
}

function nodeList(nodes: readonly SummaryNode[]): string {
  if (nodes.length === 0) return 'No nodes yet. Canvas is empty.'
  if (nodes.length <= LISTED_NODES) {
    // Math.round takes halves toward +infinity; a template prints -0 as "0".
    const at = (n: SummaryNode) => `@(${Math.round(n.canvas_x)},${Math.round(n.canvas_y)})`
    return nodes.map((n, i) => `${i + 1}. <node_title>${shownTitle(n.title)}</node_title> ${at(n)}`).join('\n')
  }
  const sample = nodes.slice(0, SAMPLED_TITLES).map((n) => `<node_title>${shownTitle(n.title)}</node_title>`)
  return `${sample.join(', ')}... (${nodes.length} total)`
}

function edgeList(nodes: readonly SummaryNode[], edges: readonly SummaryEdge[]): string {
  if (edges.length === 0) return 'No edges yet.'
  const titles = new Map<string, string>()
  for (const n of nodes) titles.set(n.id, n.title)
  // An end outside the given nodes (the list may hold only the selection) or without a title.
  const end = (id: string) => `"${shownTitle(titles.get(id)) || '?'}"`
  if (edges.length <= LISTED_EDGES) {
    const label = (e: SummaryEdge) => escapeForPrompt(e.label || e.link_type || 'related')
    return edges.map((e) => `${end(e.source_node_id)} --[${label(e)}]--> ${end(e.target_node_id)}`).join('\n')
  }
  const sample = edges.slice(0, SAMPLED_EDGES).map((e) => `${end(e.source_node_id)} --> ${end(e.target_node_id)}`)
  return `${sample.join('\n')}\n... (${edges.length} total edges)`
}

function disconnectedPiece(nodes: readonly SummaryNode[], edges: readonly SummaryEdge[]): string {
  const linked = new Set<string>()
  for (const e of edges) {
    linked.add(e.source_node_id)
    linked.add(e.target_node_id)
  }
  const shown: string[] = []
  let count = 0
  for (const n of nodes) {
    if (linked.has(n.id)) continue
    count += 1
    if (count <= LISTED_DISCONNECTED) shown.push(`"${shownTitle(n.title)}"`)
  }
  if (count === 0) return ''
  const more = count > LISTED_DISCONNECTED ? `, ... and ${count - LISTED_DISCONNECTED} more` : ''
  return `\nDISCONNECTED NODES (${count}): ${shown.join(', ')}${more}`
}

// The same thresholds at which done refuses or warns, so the model hears of them first.
function edgeRatioWarning(nodeCount: number, edgeCount: number): string {
  const ratio = nodeCount === 0 ? 1 : edgeCount / nodeCount
  if (nodeCount >= 5 && ratio < 0.3) {
    return `\n\n*** CRITICAL: Graph has ${nodeCount} nodes but only ${edgeCount} edges! You MUST use create_edges_batch to connect nodes BEFORE calling done(). ***`
  }
  if (nodeCount >= 3 && ratio < 0.5) {
    return `\n\n** WARNING: Low edge ratio (${edgeCount}/${nodeCount}). Use create_edges_batch to connect related nodes. **`
  }
  return ''
}

/**
 * The system message for a run in `mode`. The plan shows only when the mode is exactly "execute";
 * the facts are read for `workspaceId`, the closing rules from the user's agent prompt setting.
 */
export function buildAgentSystemMessage(
  nodes: readonly SummaryNode[],
  edges: readonly SummaryEdge[],
  workspaceId: string,
  mode: string,
  plan?: SummaryPlan | null,
  selectedIds?: readonly string[] | null,
): ChatMessage {
  const facts = agentMemoryStorage.getAgentMemory(workspaceId).facts
  const content =
    `${OPENING}\n${getModePromptAddition(mode)}\n` +
    `${planPiece(plan, mode)}\nCANVAS: x right, y down.\n` +
    memoryPiece(facts) +
    selectionPiece(nodes, selectedIds) +
    `\nNODES (${nodes.length}):\n${nodeList(nodes)}` +
    `\n\nEDGES (${edges.length}):\n${edgeList(nodes, edges)}` +
    disconnectedPiece(nodes, edges) +
    edgeRatioWarning(nodes.length, edges.length) +
    `\n\n${TOOL_GUIDE}` +
    `\n\n${llmStorage.getAgentPrompt(DEFAULT_AGENT_PROMPT)}`
  return { role: 'system', content }
}
