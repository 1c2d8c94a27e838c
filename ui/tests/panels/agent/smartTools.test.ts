// The smart tools: the registry offers them to the model and hands every call on to the
// orchestrator, arguments unchanged, without touching the graph.
import { beforeAll, describe, expect, it } from 'vitest'
import { registerSmartTools } from '../../../src/panels/agent/smartTools'
import { getToolsByCategories, type ToolArgs } from '../../../src/panels/agent/toolRegistry'
import { executeAgentTool } from '../../../src/panels/executeAgentTool'
import { runRegisteredTool } from '../../../src/panels/executeRegisteredTool'
import { toolHarness } from './toolHarness'

beforeAll(() => registerSmartTools())

const calls: [string, ToolArgs][] = [
  ['smart_move', { instruction: 'car brands to x=100, animals to x=600' }],
  ['smart_layout', {}], // no arguments is a valid call
  ['smart_layout', { instruction: 'sources at the top' }],
  ['smart_connect', { groups: 'animals, car brands' }],
  ['smart_color', {}], // a required argument missing: still handed on
  ['color_matching', { pattern: 'a person', color: '#3b82f6' }],
  ['color_regex', { regex: '^Dr', color: '#ef4444', field: 'content' }],
  ['reset_edge_colors', {}],
]

function graph() {
  return toolHarness((g) => {
    const a = g.addNode({ title: 'Audi' })
    const b = g.addNode({ title: 'Cat' })
    g.addEdge(a.id, b.id, { color: '#ef4444' })
  })
}

describe('smart tools', () => {
  it('are offered in their order, with their required arguments', () => {
    const offered = getToolsByCategories(['smart']).map((d) => [d.function.name, d.function.parameters.required])
    expect(offered).toEqual([
      ['smart_move', ['instruction']],
      ['smart_layout', undefined],
      ['smart_connect', ['groups']],
      ['smart_color', ['instruction']],
      ['color_matching', ['pattern', 'color']],
      ['color_regex', ['regex', 'color']],
      ['reset_edge_colors', []],
    ])
  })

  it.each(['color_matching', 'color_regex'])('%s offers the palette for its colour', (name) => {
    const tool = getToolsByCategories(['smart']).find((d) => d.function.name === name)!
    const properties = tool.function.parameters.properties as Record<string, { description: string }>
    expect(properties.color!.description).toContain(
      '"#ef4444" red, "#f97316" orange, "#eab308" yellow, "#22c55e" green, "#3b82f6" blue, "#8b5cf6" purple, "#ec4899" pink',
    )
  })

  it.each(calls)('%s through the registry alone only hands the call on', async (name, args) => {
    const h = graph()
    const before = JSON.stringify([h.graph.nodes, h.graph.edges])
    expect(await h.run(name, args)).toBe(`__UNHANDLED__:${name}`)
    expect(h.graph.calls).toEqual([])
    expect(JSON.stringify([h.graph.nodes, h.graph.edges])).toBe(before)
    // The call is logged; a result for the canvas is not.
    expect(h.logs).toEqual([`> ${name}(${JSON.stringify(args)})`])
  })

  it.each(calls)('%s reaches the orchestrator with its arguments', async (name, args) => {
    const h = graph()
    const reached: [string, ToolArgs][] = []
    const answer = (orchestrator: string | null) =>
      executeAgentTool(name, args, {
        createContext: () => h.context(),
        executeRegisteredTool: runRegisteredTool,
        handleMarker: async () => null,
        executeLLMTool: async (n, a) => {
          reached.push([n, a])
          return orchestrator
        },
      })
    expect(await answer('Moved 2 nodes')).toBe('Moved 2 nodes')
    expect(await answer(null)).toBe(`Unknown tool: ${name}`)
    expect(reached).toEqual([[name, args], [name, args]])
  })
})
