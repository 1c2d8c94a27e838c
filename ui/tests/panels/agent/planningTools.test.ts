// The reasoning and planning tools through the registry: think, the completion gate of done, the
// tools handed on to the orchestrator and the marker tools.
import { beforeAll, describe, expect, it } from 'vitest'
import type { Edge, Node } from '../../../src/bridge/contracts'
import { registerAllTools } from '../../../src/panels/agent/registerAllTools'
import { getToolsByCategories, toolRegistry } from '../../../src/panels/agent/toolRegistry'
import { createToolContext, type ToolContext } from '../../../src/panels/createToolContext'
import { link, listContextOptions, note } from './agentHarness'

beforeAll(() => registerAllTools())

function context(nodes: Node[], edges: Edge[], runChangedGraph?: boolean): { context: ToolContext; log: string[] } {
  const log: string[] = []
  const options = listContextOptions(() => nodes, () => edges, (line) => void log.push(line))
  return { context: createToolContext(runChangedGraph === undefined ? options : { ...options, runChangedGraph }), log }
}

const notes = (n: number) => Array.from({ length: n }, (_, i) => note(`N${i + 1}`))
const chain = (...pairs: [number, number][]) => pairs.map(([a, b]) => link(`N${a}`, `N${b}`))

/** The result of done and its own log line (the registry's lines left out). */
async function done(nodes: Node[], edges: Edge[], args: Record<string, unknown>, runChangedGraph?: boolean) {
  const c = context(nodes, edges, runChangedGraph)
  const result = await toolRegistry.execute('done', args, c.context)
  return { result, line: c.log.filter((l) => !l.startsWith('> done(') && !l.startsWith('  → '))[0] }
}

describe('done', () => {
  it.each<[string, number, [number, number][], Record<string, unknown>, boolean | undefined, string, string]>([
    ['an empty canvas completes', 0, [], { summary: 'Nothing here' }, true,
      'AGENT_DONE: Nothing here (0 nodes, 0 edges)', '> Completed: 0 nodes, 0 edges'],
    ['an empty summary reads "completed"', 0, [], { summary: '' }, true, 'AGENT_DONE: completed (0 nodes, 0 edges)', '> Completed: 0 nodes, 0 edges'],
    ['no summary at all reads "completed"', 2, [], {}, true, 'AGENT_DONE: completed (2 nodes, 0 edges)', '> Completed: 2 nodes, 0 edges'],
    ['5 notes and 1 link are refused', 5, [[1, 2]], { summary: 's' }, true,
      'ERROR: Cannot complete. You created 5 nodes but only 1 edges.', '> BLOCKED: Cannot complete - graph needs edges (5 nodes, 1 edges)'],
    ['absent, the run counts as one that changed the graph', 5, [[1, 2]], { summary: 's' }, undefined,
      'ERROR: Cannot complete. You created 5 nodes but only 1 edges.', '> BLOCKED: Cannot complete - graph needs edges (5 nodes, 1 edges)'],
    ['5 notes and 2 links are warned about', 5, [[1, 2], [3, 4]], { summary: 's' }, true,
      'WARNING: Graph has 5 nodes but only 2 edges. Disconnected: "N5" Add connections with create_edges_batch.', '> Warning: Low edge ratio (0.40)'],
    ['4 notes and 1 link are warned about', 4, [[1, 2]], { summary: 's' }, true,
      'WARNING: Graph has 4 nodes but only 1 edges. Disconnected: "N3", "N4" Add connections with create_edges_batch.', '> Warning: Low edge ratio (0.25)'],
    ['2 notes without links complete', 2, [], { summary: 's' }, true, 'AGENT_DONE: s (2 nodes, 0 edges)', '> Completed: 2 nodes, 0 edges'],
    ['force completes whatever the ratio', 5, [[1, 2]], { summary: 's', force: true }, true, 'AGENT_DONE: s (5 nodes, 1 edges)', '> Completed: 5 nodes, 1 edges'],
    ['a run that changed nothing is not gated', 5, [], { summary: 'Five notes.' }, false, 'AGENT_DONE: Five notes. (5 nodes, 0 edges)', '> Completed: 5 nodes, 0 edges'],
  ])('%s', async (_case, n, pairs, args, changed, expected, line) => {
    const out = await done(notes(n), chain(...pairs), args, changed)
    expect(out.result.startsWith(expected)).toBe(true)
    if (!expected.startsWith('ERROR')) expect(out.result).toBe(expected)
    expect(out.line).toBe(line)
  })

  it('the refusal, line by line, with 25 disconnected notes', async () => {
    // N1 linked to N2..N5: 4 links on 30 notes, N6..N30 disconnected.
    const { result } = await done(notes(30), chain([1, 2], [1, 3], [1, 4], [1, 5]), { summary: 's' })
    expect(result.split('\n')).toEqual([
      'ERROR: Cannot complete. You created 30 nodes but only 4 edges.',
      '',
      '',
      'DISCONNECTED NODES (25):',
      ...Array.from({ length: 20 }, (_, i) => `- "N${i + 6}"`),
      '... and 5 more',
      '',
      'Connect these nodes using create_edges_batch:',
      '- Timeline events: "leads to", "followed by", "preceded"',
      '- People to events: "participated in", "caused", "led"',
      '- Concepts: "related to", "part of", "influences"',
      '',
      'Example:',
      'create_edges_batch({edges: [',
      '  {from_title: "N6", to_title: "N7", label: "related to"},',
      '  {from_title: "N8", to_title: "N1", label: "influences"},',
      '  ...',
      ']})',
      '',
      'Create at least 15 edges, then call done() again. Use force=true ONLY if user explicitly requested deletion.',
    ])
  })

  it('the refusal with only disconnected notes lists them all, and half of an odd count rounds up', async () => {
    const { result } = await done(notes(5), [], { summary: 's' })
    const lines = result.split('\n')
    expect(lines.slice(3, 9)).toEqual(['DISCONNECTED NODES (5):', '- "N1"', '- "N2"', '- "N3"', '- "N4"', '- "N5"'])
    expect(lines[9]).toBe('')
    expect(lines).toContain('  {from_title: "N3", to_title: "N1", label: "influences"},')
    expect(lines.at(-1)).toMatch(/^Create at least 3 edges,/)
  })

  it('the warning names at most 10 disconnected notes and counts the rest', async () => {
    // 6 links among N1..N8 on 20 notes: a ratio of 0.30, N9..N20 disconnected.
    const { result, line } = await done(notes(20), chain([1, 2], [3, 4], [5, 6], [7, 8], [1, 3], [5, 7]), { summary: 's' })
    const listed = Array.from({ length: 10 }, (_, i) => `"N${i + 9}"`).join(', ')
    expect(result).toBe(`WARNING: Graph has 20 nodes but only 6 edges. Disconnected: ${listed} (+2 more) Add connections with create_edges_batch.`)
    expect(line).toBe('> Warning: Low edge ratio (0.30)')
  })
})

describe('the other planning and agent tools', () => {
  it('think logs the thought and answers, with or without one', async () => {
    const c = context([], [])
    expect(await toolRegistry.execute('think', { thought: 'Link the notes first' }, c.context)).toBe('Thought recorded')
    expect(await toolRegistry.execute('think', {}, c.context)).toBe('Thought recorded')
    expect(c.log.filter((l) => l.startsWith('[think]'))).toEqual(['[think] Link the notes first', '[think] '])
  })

  it.each([
    ['plan', { tasks: ['a'] }, '__UNHANDLED__:plan'],
    ['update_task', { task_index: 0, status: 'done' }, '__UNHANDLED__:update_task'],
    ['remember', { message: 'm' }, '__UNHANDLED__:remember'],
    ['web_search', { query: 'q' }, '__UNHANDLED__:web_search'],
    ['create_plan', { title: 'T', steps: [] }, '__CREATE_PLAN__:{"title":"T","steps":[]}'],
    ['request_approval', {}, '__REQUEST_APPROVAL__:{}'],
    ['research', '{"query": "cells", "sources": ["web"]}', '__RESEARCH__:{"query":"cells","sources":["web"]}'],
    ['deep_research', { topic: 't', depth: 'quick' }, '__DEEP_RESEARCH__:{"topic":"t","depth":"quick"}'],
    ['fetch_wikipedia', { title: 'Cell' }, '__FETCH_WIKIPEDIA__:{"title":"Cell"}'],
    ['wikipedia_search', { query: 'q', limit: 3 }, '__WIKIPEDIA_SEARCH__:{"query":"q","limit":3}'],
    ['validate_claim', { claim: 'c' }, '__VALIDATE_CLAIM__:{"claim":"c"}'],
    ['check_completeness', { topic: 't', findings: ['f'] }, '__CHECK_COMPLETENESS__:{"topic":"t","findings":["f"]}'],
  ])('%s answers %s', async (name, args, expected) => {
    expect(await toolRegistry.execute(name, args, context([], []).context)).toBe(expected)
  })

  it('registers its tools in order under their categories', () => {
    const names = (categories: string[]) => getToolsByCategories(categories).map((t) => t.function.name)
    expect(names(['planning', 'utility'])).toEqual(['think', 'plan', 'update_task', 'remember', 'web_search', 'done'])
    expect(names(['agent'])).toEqual([
      'create_plan', 'request_approval', 'research', 'deep_research', 'fetch_wikipedia', 'wikipedia_search',
      'validate_claim', 'check_completeness',
    ])
    const plan = toolRegistry.getToolDefinitions().find((t) => t.function.name === 'create_plan')!
    expect(plan.function.parameters.required).toEqual(['title', 'steps'])
  })
})
