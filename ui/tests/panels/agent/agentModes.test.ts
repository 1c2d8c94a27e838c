import { describe, expect, it } from 'vitest'
import type { ToolDefinition } from '../../../src/panels/llm/contract'
import {
  AGENT_MODES,
  DEFAULT_AGENT_MODE,
  filterToolsForMode,
  getModeConfig,
  getModeMaxIterations,
  getModePromptAddition,
} from '../../../src/panels/agent/agentModes'
import { registerAllTools } from '../../../src/panels/agent/registerAllTools'
import { toolRegistry } from '../../../src/panels/agent/toolRegistry'

// The whole tool catalogue in registration order, so a misspelt or forgotten name shows.
const CATALOGUE = [
  'create_node', 'create_edge', 'create_edges_batch', 'delete_node', 'delete_edges', 'update_edge', 'delete_matching',
  'update_node', 'move_node', 'batch_update',
  'generate_sequence', 'create_nodes_batch', 'for_each_node', 'research_topic',
  'auto_layout',
  'get_connected_components', 'read_graph', 'read_node', 'query_nodes',
  'smart_move', 'smart_layout', 'smart_connect', 'smart_color', 'color_matching', 'color_regex', 'reset_edge_colors',
  'think', 'plan', 'update_task', 'remember', 'web_search', 'done',
  'create_plan', 'request_approval', 'research', 'deep_research', 'fetch_wikipedia', 'wikipedia_search', 'validate_claim', 'check_completeness',
  'create_theme', 'update_theme', 'apply_theme', 'list_themes',
  'fetch_url',
  'update_content', 'append_content', 'update_title', 'format_math', 'node_done',
  'update_selected_content', 'append_to_selected', 'rename_selected', 'color_selected', 'delete_selected', 'connect_selected_to', 'summarize_selected', 'expand_selected',
  'build_knowledge_base', 'check_progress', 'expand_aspect',
  'tag_nodes', 'create_storyline', 'add_node_to_storyline', 'list_storylines',
  'add_to_zotero',
]
const EDITOR_ONLY = ['fetch_url', 'update_content', 'append_content', 'update_title', 'format_math', 'node_done']
const CHANGING = [
  'create_node', 'create_edge', 'create_edges_batch', 'delete_node', 'delete_edges', 'update_edge', 'delete_matching',
  'update_node', 'move_node', 'batch_update', 'generate_sequence', 'create_nodes_batch', 'for_each_node',
  'research_topic', 'auto_layout', 'smart_move', 'smart_layout', 'smart_connect', 'smart_color', 'color_matching',
  'color_regex', 'reset_edge_colors',
]

const definition = (name: string): ToolDefinition => ({
  type: 'function',
  function: { name, description: name, parameters: { type: 'object', properties: {} } },
})
const names = (defs: ToolDefinition[]) => defs.map((d) => d.function.name)

describe('the three modes', () => {
  it.each([
    ['explore', 'Research mode - gather information and build the graph', 200, 31, 'MODE: EXPLORE (Research & Build)'],
    ['plan', 'Research and read only, then propose a plan for approval', 200, 15, 'MODE: PLAN (Research, then propose)'],
    ['execute', 'Execute approved plan and make changes', 500, 58, 'MODE: EXECUTE (Approved)'],
  ])('%s', (name, description, cap, toolCount, firstLine) => {
    const mode = getModeConfig(name)
    expect(mode.name).toBe(name)
    expect(mode.description).toBe(description)
    expect(getModeMaxIterations(name)).toBe(cap)
    expect(mode.toolWhitelist).toHaveLength(toolCount)
    expect(new Set(mode.toolWhitelist).size).toBe(toolCount)
    expect(getModePromptAddition(name).split('\n').slice(0, 2)).toEqual(['', firstLine])
  })

  it('offers only catalogue tools, every one but the note editor\'s in some mode', () => {
    const offered = new Set(AGENT_MODES.flatMap((m) => m.toolWhitelist))
    expect([...offered].filter((n) => !CATALOGUE.includes(n))).toEqual([])
    expect(CATALOGUE.filter((n) => !offered.has(n))).toEqual(EDITOR_ONLY)
  })

  it('lets only plan ask for approval, and plan change nothing', () => {
    const plan = getModeConfig('plan').toolWhitelist
    expect(plan.filter((n) => CHANGING.includes(n))).toEqual([])
    for (const mode of AGENT_MODES) {
      expect([mode.name, mode.toolWhitelist.filter((n) => n === 'create_plan' || n === 'request_approval')]).toEqual(
        [mode.name, mode.name === 'plan' ? ['create_plan', 'request_approval'] : []],
      )
    }
  })

  it('starts in plan and cannot be widened by a caller', () => {
    expect(DEFAULT_AGENT_MODE).toBe('plan')
    expect(() => (getModeConfig('plan').toolWhitelist as string[]).push('create_node')).toThrow(TypeError)
    expect(getModeConfig('plan').toolWhitelist).not.toContain('create_node')
  })
})

describe('getModeConfig', () => {
  it.each(['', 'Execute', 'planning', 'toString', undefined, null])('gives %j the execute record', (name) => {
    expect(getModeConfig(name)).toBe(getModeConfig('execute'))
    expect(getModeMaxIterations(name)).toBe(500)
    expect(getModePromptAddition(name)).toBe(getModePromptAddition('execute'))
  })
})

describe('filterToolsForMode', () => {
  it.each([
    ['plan', ['done', 'think', 'read_node']],
    ['explore', ['create_node', 'done', 'think', 'read_node']],
    ['execute', ['create_node', 'done', 'think', 'read_node', 'move_node']],
    ['unknown', ['create_node', 'done', 'think', 'read_node', 'move_node']],
  ])('keeps the given order, not the whitelist\'s, in %s', (mode, expected) => {
    const given = ['create_node', 'done', 'Done', 'think', 'read_node', 'fetch_url', 'move_node', 'create_plan '].map(definition)
    expect(names(filterToolsForMode(given, mode))).toEqual(expected)
  })

  it('picks from the registered tools in registry order', () => {
    registerAllTools()
    const registered = toolRegistry.getToolDefinitions()
    const research = ['research', 'deep_research', 'fetch_wikipedia', 'wikipedia_search', 'validate_claim', 'check_completeness']
    expect(names(filterToolsForMode(registered, 'plan'))).toEqual([
      'get_connected_components', 'read_graph', 'read_node', 'query_nodes', 'think', 'web_search', 'done',
      'create_plan', 'request_approval', ...research,
    ])
    expect(names(filterToolsForMode(registered, 'explore'))).toEqual([
      'create_node', 'create_edge', 'create_edges_batch', 'delete_node', 'delete_edges', 'delete_matching',
      'update_node', 'batch_update', 'create_nodes_batch', 'for_each_node', 'research_topic', 'auto_layout',
      'read_graph', 'read_node', 'query_nodes', 'smart_color', 'color_matching', 'reset_edge_colors',
      'think', 'web_search', 'done', 'research', 'deep_research', 'fetch_wikipedia', 'wikipedia_search',
      'validate_claim', 'check_completeness', 'build_knowledge_base', 'check_progress', 'expand_aspect',
      'list_storylines',
    ])
    expect(names(filterToolsForMode(registered, 'execute'))).toEqual([
      'create_node', 'create_edge', 'create_edges_batch', 'delete_node', 'delete_edges', 'update_edge',
      'delete_matching', 'update_node', 'move_node', 'batch_update', 'generate_sequence',
      'create_nodes_batch', 'for_each_node', 'research_topic', 'auto_layout', 'get_connected_components',
      'read_graph', 'read_node', 'query_nodes', 'smart_move', 'smart_layout', 'smart_connect', 'smart_color',
      'color_matching', 'color_regex', 'reset_edge_colors', 'think', 'plan', 'update_task', 'remember',
      'web_search', 'done', 'research', 'deep_research', 'fetch_wikipedia', 'wikipedia_search',
      'validate_claim', 'check_completeness', 'create_theme', 'update_theme', 'apply_theme', 'list_themes',
      'update_selected_content', 'append_to_selected', 'rename_selected', 'color_selected',
      'delete_selected', 'connect_selected_to', 'summarize_selected', 'expand_selected',
      'build_knowledge_base', 'check_progress', 'expand_aspect', 'tag_nodes',
      'create_storyline', 'add_node_to_storyline', 'list_storylines', 'add_to_zotero',
    ])
  })
})
