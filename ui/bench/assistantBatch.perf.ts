// generate_sequence of 1,000 and 10,000 notes with connect on, through the registry with a tool
// context as the canvas builds one, against a floor measured in the same run: a bare loop that
// makes the same titles and positions and the same createNode and createEdge calls. Both sides
// write to a fresh in-memory graph of the MCP tests each round, so the graph's own cost (its
// records, its call log, and its linear duplicate check on every new edge, which grows with the
// square of the series) is in both figures and the ratio shows only what the tool adds. The floor
// must leave the same calls behind, or it is not doing the same work. Medians of several rounds,
// the two sides alternating; ratios only, nothing fails on a timing.
import { expect, it } from 'vitest'
import type { CreateNodeInput } from '../src/bridge/contracts'
import { registerBatchTools } from '../src/panels/agent/batchLayoutTools'
import { fakeGraph, type FakeGraph } from '../tests/panels/mcp/fakeMcpAdapter'
import { toolHarness } from '../tests/panels/agent/toolHarness'
import { median, type PairedTimes } from './pairedTiming'

const sizes = [1_000, 10_000]
const rounds = Number(process.env.KAVEX_ASSISTANT_BENCH_ROUNDS ?? 9)
const goalRatio = 1.5

// One timed run on a graph made before the clock starts.
type Side = { prepare: () => FakeGraph; run: (graph: FakeGraph) => Promise<unknown> }

async function time(side: Side): Promise<number> {
  const graph = side.prepare()
  const start = performance.now()
  await side.run(graph)
  return performance.now() - start
}

async function measure(ours: Side, floor: Side): Promise<PairedTimes> {
  await time(ours)
  await time(floor)
  const o: number[] = []
  const f: number[] = []
  for (let r = 0; r < rounds; r++) {
    o.push(await time(ours))
    f.push(await time(floor))
  }
  return { ours: median(o), floor: median(f) }
}

function ourSide(count: number): Side {
  let harness: ReturnType<typeof toolHarness> | undefined
  return {
    prepare: () => {
      harness = toolHarness()
      return harness.graph
    },
    run: () => harness!.run('generate_sequence', { count, title_pattern: 'Node {n}', connect: true }),
  }
}

// The tool's arithmetic written out: a grid of ceil(sqrt(n)) columns, 250 x 180, from the view
// centre, which the harness's identity screenToCanvas and snapToGrid leave as the window's centre.
function floorSide(count: number): Side {
  return {
    prepare: fakeGraph,
    run: async (graph) => {
      const a = graph.adapter
      const cx = window.innerWidth / 2
      const cy = window.innerHeight / 2
      const columns = Math.ceil(Math.sqrt(count))
      const ids: string[] = []
      for (let i = 0; i < count; i++) {
        const input: CreateNodeInput = {
          title: `Node ${i + 1}`,
          node_type: 'note',
          markdown_content: '',
          canvas_x: cx + (i % columns) * 250,
          canvas_y: cy + Math.floor(i / columns) * 180,
        }
        ids.push((await a.createNode(input)).id)
      }
      for (let i = 1; i < count; i++) await a.createEdge({ source_node_id: ids[i - 1]!, target_node_id: ids[i]! })
    },
  }
}

it('assistant batch', async () => {
  registerBatchTools()
  for (const count of sizes) {
    const ours = ourSide(count)
    const floor = floorSide(count)
    const [a, b] = [ours.prepare(), floor.prepare()]
    await ours.run(a)
    await floor.run(b)
    expect(JSON.stringify(a.calls)).toBe(JSON.stringify(b.calls))

    const figure = await measure(ours, floor)
    const ratio = figure.ours / figure.floor
    console.info(
      `generate_sequence ${count} notes connected: ours ${figure.ours.toFixed(2)} ms, floor ${figure.floor.toFixed(2)} ms, ` +
        `ratio ${ratio.toFixed(2)} (goal <= ${goalRatio}) ${ratio <= goalRatio ? 'met' : 'NOT met'}`,
    )
  }
})
