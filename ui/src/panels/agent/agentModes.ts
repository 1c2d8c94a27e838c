// The three fixed ways the agent works: which registered tools a loop offers and accepts, how many
// model requests it may make, and the paragraph that tells the model how to behave.

import type { ToolDefinition } from '../llm/contract'

export type AgentModeName = 'explore' | 'plan' | 'execute'

export interface AgentMode {
  readonly name: AgentModeName
  readonly description: string
  readonly maxIterations: number
  readonly toolWhitelist: readonly string[]
  /** Begins with a line break: the system message puts it straight after its own. */
  readonly systemPromptAddition: string
}

/** Every prompt the user sends starts here, so nothing changes before a plan is approved. */
export const DEFAULT_AGENT_MODE: AgentModeName = 'plan'

const EXPLORE_PROMPT = `
MODE: EXPLORE (Research & Build)
Research the topic thoroughly and build the graph while you research, not at the end:
1. wikipedia_search for the main topic.
2. fetch_wikipedia for each article you find.
3. Create a node for each key concept as soon as you find it.
4. Create edges between related concepts as you go.
5. Search for each further concept in turn and repeat.
6. validate_claim on important facts.
7. check_completeness, and keep going while coverage is below 90%.
8. auto_layout from time to time.
9. Keep researching and building until the topic is covered.
Every article is a source of nodes, and every relationship you find is an edge. Expect 50 to 200 tool calls that mix research and creation; the finished graph should show the research.`

const PLAN_PROMPT = `
MODE: PLAN (Research, then propose)
You may only research and read. You have no tool to create, edit, delete, connect or lay out nodes, and nothing happens to the user's graph until the user approves your plan.
Method:
1. query_nodes and read_node to see what exists (read_graph for the whole graph).
2. wikipedia_search, fetch_wikipedia and research to gather information.
3. validate_claim and check_completeness as needed.
4. think to synthesise what you found.
5. create_plan with concrete steps. Set each step's "action": "create" for new nodes (their titles in "targets"), "edit" for changes to existing nodes (their titles in "targets"), "connect" for edges, "delete" for removals, "other" for layout or colour.
6. request_approval.
The plan must show the user what will be created and what will be edited. Do not over-research: propose the plan once you know enough.`

const EXECUTE_PROMPT = `
MODE: EXECUTE (Approved)
You are carrying out an approved plan. Work through it step by step and mark progress with update_task.
For research-heavy work, iterate extensively instead of relying on single calls:
- several wikipedia_search variants;
- fetch_wikipedia for every relevant article;
- search for each key concept in turn;
- research for web results on subtopics;
- validate_claim on key facts;
- check_completeness from time to time, with new queries while coverage is below 90%.
Expect 50 to 100 or more tool calls. Create nodes as you find the information, cross-check your findings, and do not stop before the topic is covered.`

const MODES: Readonly<Record<AgentModeName, AgentMode>> = {
  explore: {
    name: 'explore',
    description: 'Research mode - gather information and build the graph',
    maxIterations: 200,
    toolWhitelist: [
      'read_graph', 'read_node', 'query_nodes', 'web_search', 'research', 'deep_research',
      'fetch_wikipedia', 'wikipedia_search', 'validate_claim', 'check_completeness', 'create_node',
      'create_nodes_batch', 'create_edge', 'create_edges_batch', 'update_node', 'auto_layout',
      'delete_node', 'delete_edges', 'delete_matching', 'smart_color', 'color_matching',
      'reset_edge_colors', 'for_each_node', 'batch_update', 'think', 'done', 'list_storylines',
      'research_topic', 'build_knowledge_base', 'check_progress', 'expand_aspect',
    ],
    systemPromptAddition: EXPLORE_PROMPT,
  },
  plan: {
    name: 'plan',
    description: 'Research and read only, then propose a plan for approval',
    maxIterations: 200,
    toolWhitelist: [
      'read_graph', 'read_node', 'get_connected_components', 'query_nodes', 'web_search', 'research',
      'deep_research', 'fetch_wikipedia', 'wikipedia_search', 'validate_claim', 'check_completeness',
      'think', 'create_plan', 'request_approval', 'done',
    ],
    systemPromptAddition: PLAN_PROMPT,
  },
  execute: {
    name: 'execute',
    description: 'Execute approved plan and make changes',
    maxIterations: 500,
    toolWhitelist: [
      'read_graph', 'read_node', 'get_connected_components', 'create_node', 'create_edge',
      'create_edges_batch', 'delete_node', 'delete_edges', 'delete_matching', 'update_node',
      'move_node', 'batch_update', 'generate_sequence', 'create_nodes_batch', 'auto_layout',
      'query_nodes', 'for_each_node', 'smart_move', 'smart_layout', 'smart_connect', 'smart_color',
      'color_matching', 'reset_edge_colors', 'web_search', 'research', 'deep_research',
      'fetch_wikipedia', 'wikipedia_search', 'validate_claim', 'check_completeness', 'think', 'plan',
      'update_task', 'remember', 'create_theme', 'update_theme', 'apply_theme', 'list_themes', 'done',
      'tag_nodes', 'create_storyline', 'add_node_to_storyline', 'list_storylines',
      'append_to_selected', 'color_selected', 'connect_selected_to', 'delete_selected',
      'expand_selected', 'rename_selected', 'summarize_selected', 'update_selected_content',
      'research_topic', 'build_knowledge_base', 'check_progress', 'expand_aspect', 'color_regex',
      'update_edge', 'add_to_zotero',
    ],
    systemPromptAddition: EXECUTE_PROMPT,
  },
}

// Frozen once, so a caller cannot widen what a mode offers.
for (const mode of Object.values(MODES)) Object.freeze(Object.freeze(mode).toolWhitelist)

/** The three records in the order explore, plan, execute. */
export const AGENT_MODES: readonly AgentMode[] = Object.freeze([MODES.explore, MODES.plan, MODES.execute])

function isModeName(name: unknown): name is AgentModeName {
  return typeof name === 'string' && Object.hasOwn(MODES, name)
}

/** The record of that name; any other text, empty or absent, gets the execute record. */
export function getModeConfig(name: string | null | undefined): AgentMode {
  return isModeName(name) ? MODES[name] : MODES.execute
}

/** The definitions the mode offers, in the order of the given list (not the whitelist's). */
export function filterToolsForMode(tools: readonly ToolDefinition[], mode: string | null | undefined): ToolDefinition[] {
  const allowed = new Set(getModeConfig(mode).toolWhitelist)
  return tools.filter((t) => allowed.has(t.function.name))
}

export function getModePromptAddition(mode: string | null | undefined): string {
  return getModeConfig(mode).systemPromptAddition
}

export function getModeMaxIterations(mode: string | null | undefined): number {
  return getModeConfig(mode).maxIterations
}
