// read_graph on 10,000 notes and 20,000 edges for a model of 128,000 tokens, in the modes
// "summary", "titles" and "full", through the registry with a fresh tool context per call, as the
// canvas runs it. Each against a floor measured in the same run on the same arrays: a bare loop
// that computes the same means (and, for the summary, the same set of edge ends) and joins the
// same pieces the answer holds. Ours includes the tool context's copy of the two lists, made for
// every call; its cost alone is printed first. Medians of several rounds, the two sides
// alternating, each sample several calls; each floor's text must equal ours, so it does the whole
// work. Ratios only; nothing fails on a timing.
import { expect, it } from 'vitest'
import type { Edge, Node } from '../src/bridge/contracts'
import { registerQueryTools } from '../src/panels/agent/queryTools'
import { toolRegistry } from '../src/panels/agent/toolRegistry'
import { createToolExecutionContext, type ToolContextOptions } from '../src/panels/createToolContext'
import { listContextOptions } from '../tests/panels/agent/agentHarness'
import { fakeGraph } from '../tests/panels/mcp/fakeMcpAdapter'
import { measurePairAsync, type PairedTimes } from './pairedTiming'
import { mulberry32 } from './seededRandom'

const noteCount = 10_000
const edgeCount = 20_000
const contextLength = 128_000
const rounds = Number(process.env.KAVEX_ASSISTANT_BENCH_ROUNDS ?? 7)
const goalRatio = 2
// A titles answer takes about a millisecond: one sample is this many calls, timed together.
const callsPerSample = 10

const measure = (ours: () => unknown, floor: () => unknown) => measurePairAsync(ours, floor, rounds, callsPerSample)

function report(name: string, { ours, floor }: PairedTimes): void {
  const ratio = ours / floor
  console.info(
    `read_graph ${name}, ${noteCount} notes, ${edgeCount} edges: ours ${ours.toFixed(2)} ms, floor ${floor.toFixed(2)} ms, ` +
      `ratio ${ratio.toFixed(2)} (goal <= ${goalRatio}) ${ratio <= goalRatio ? 'met' : 'NOT met'}`,
  )
}

// ---- the graph ---------------------------------------------------------------------------------
const random = mulberry32(54)
const words = 'graph note link storyline vault theory method result citation draft idea question'.split(' ')
const prose = (n: number) => Array.from({ length: n }, () => words[Math.floor(random() * words.length)]).join(' ')

const g = fakeGraph()
for (let i = 0; i < noteCount; i++) {
  g.addNode({
    id: `n${i}`,
    title: `${words[i % words.length]} ${i}`,
    // Some notes empty, some blank, the rest of varying length.
    markdown_content: i % 10 === 0 ? null : i % 10 === 1 ? '  ' : prose(10 + (i % 90)),
    canvas_x: (i % 100) * 250.4,
    canvas_y: Math.floor(i / 100) * -150.6,
  })
}
for (let i = 0; i < edgeCount; i++) {
  // Every fifth note has no edge: the summary has orphans to count.
  const end = () => {
    const n = Math.floor(random() * noteCount)
    return n % 5 === 0 ? n + 1 : n
  }
  g.addEdge(`n${end()}`, `n${end()}`, { id: `e${i}`, label: i % 3 === 0 ? words[i % words.length]! : null })
}
const nodes: Node[] = g.nodes
const edges: Edge[] = g.edges

const options: ToolContextOptions = listContextOptions(
  () => nodes,
  () => edges,
  () => undefined,
  () => 'bench',
  () => contextLength,
)

// ---- the floors --------------------------------------------------------------------------------
const budget = (contextLength - Math.min(0.6 * contextLength, 6000)) * 3.5

function means(): { title: number; content: number } {
  let title = 0
  let content = 0
  for (const n of nodes) {
    title += n.title.length
    content += n.markdown_content?.length ?? 0
  }
  return { title: title / nodes.length, content: content / nodes.length }
}

function summaryFloor(): string {
  means()
  const ends = new Set<string>()
  for (const e of edges) {
    ends.add(e.source_node_id)
    ends.add(e.target_node_id)
  }
  let withContent = 0
  let orphans = 0
  for (const n of nodes) {
    if (n.markdown_content && n.markdown_content.trim() !== '') withContent++
    if (!ends.has(n.id)) orphans++
  }
  return (
    `GRAPH SUMMARY: ${nodes.length} nodes (${withContent} with content, ${orphans} orphans), ${edges.length} edges. ` +
    `Context limit: ${contextLength} tokens - use query_nodes to search specific nodes.`
  )
}

function titlesFloor(): string {
  means()
  const titles: string[] = []
  for (const n of nodes) titles.push(n.title)
  return `GRAPH (${nodes.length} nodes, ${edges.length} edges): ${titles.join(', ')}`
}

function fullFloor(): string {
  const m = means()
  const withContent = nodes.length * (m.title + Math.min(m.content, 200) + 60) < 0.9 * budget
  if (withContent) throw new Error('the floor covers the answer without content')
  let used = 300
  const nodeLines: string[] = []
  const titles = new Map<string, string>()
  for (const n of nodes) {
    const line = `- "${n.title}" @(${Math.round(n.canvas_x)},${Math.round(n.canvas_y)})`
    if (used + line.length > budget) break
    used += line.length + 1
    nodeLines.push(line)
    titles.set(n.id, n.title)
  }
  const edgeLines: string[] = []
  for (const e of edges) {
    const source = titles.get(e.source_node_id)
    const target = titles.get(e.target_node_id)
    if (source === undefined || target === undefined) continue
    const line = `  "${source}" -> "${target}"${e.label ? ` [${e.label}]` : ''}`
    if (used + line.length > budget) break
    used += line.length + 1
    edgeLines.push(line)
  }
  const taken = nodeLines.length
  const edgeText = edgeLines.length > 0 ? edgeLines.join('\n') : '  (none)'
  let out = `CURRENT GRAPH STATE:\n\nNODES (${taken}/${nodes.length}):\n${nodeLines.join('\n')}\n\nEDGES (${edgeLines.length}/${edges.length}):\n${edgeText}`
  if (taken < nodes.length) {
    out += `\n\n[Showing ${taken}/${nodes.length} nodes - context: ${contextLength} tokens. Use query_nodes("search term") for specific nodes.]`
  }
  return out
}

it('assistant query', async () => {
  registerQueryTools()
  const snapshot = await measure(() => createToolExecutionContext(options), () => undefined)
  console.info(`tool context of ${noteCount} notes and ${edgeCount} edges: ${snapshot.ours.toFixed(2)} ms a call`)
  const ours = (mode: string) => () => toolRegistry.execute('read_graph', { mode }, createToolExecutionContext(options))
  const figures: [mode: string, floor: () => string][] = [
    ['summary', summaryFloor],
    ['titles', titlesFloor],
    ['full', fullFloor],
  ]
  for (const [mode, floor] of figures) {
    // The floor must give the same answer, or it is not doing the same work.
    expect(await ours(mode)()).toBe(floor())
    report(mode, await measure(ours(mode), floor))
  }
})
