// The MCP reading methods on 5,000 notes and 20,000 edges, through the dispatcher's handleRequest,
// each against a floor measured in the same run on the same arrays:
//   get_graph_summary         a bare loop counting degrees and node types in plain objects, the
//                             counts sorted and the ten records built
//   get_hub_nodes             the same degree loop, sort and ten records
//   get_connected_components  a bare breadth-first search over index adjacency arrays built from
//                             the same edges, the components sorted by size and their records built
//   list_nodes                limit 5,000 with content: the same summary objects built in a loop
//                             (tags parsed, the date read with getFrontmatterField)
// Medians of several rounds, the two sides alternating; each floor's answer must equal ours, so it
// does the whole work. Ratios only; nothing fails on a timing.
import { expect, it } from 'vitest'
import type { Edge, Node } from '../src/bridge/contracts'
import { McpRequestDispatcher } from '../src/panels/mcp/McpRequestDispatcher'
import type { McpGraphAdapter } from '../src/panels/mcpAdapters'
import { getFrontmatterField } from '../src/text/frontmatter'
import { fakeGraph } from '../tests/panels/mcp/fakeMcpAdapter'
import { measurePairAsync, type PairedTimes } from './pairedTiming'
import { mulberry32 } from './seededRandom'

const noteCount = 5_000
const edgeCount = 20_000
const rounds = Number(process.env.KAVEX_MCP_BENCH_ROUNDS ?? 7)
const goalRatio = 5
const goalMs = 200

const measure = (ours: () => unknown, floor: () => unknown) => measurePairAsync(ours, floor, rounds)

function report(name: string, { ours, floor }: PairedTimes): void {
  const ratio = ours / floor
  const met = ratio <= goalRatio && ours < goalMs ? 'met' : 'NOT met'
  console.info(
    `${name}, ${noteCount} notes, ${edgeCount} edges: ours ${ours.toFixed(2)} ms, floor ${floor.toFixed(2)} ms, ` +
      `ratio ${ratio.toFixed(2)} (goal <= ${goalRatio} and < ${goalMs} ms) ${met}`,
  )
}

// ---- the graph ---------------------------------------------------------------------------------
const random = mulberry32(52)
const types = ['note', 'note', 'note', 'citation', 'concept', '']
const words = 'graph note link storyline vault theory method result citation draft idea question'.split(' ')
const prose = (n: number) => Array.from({ length: n }, () => words[Math.floor(random() * words.length)]).join(' ')

function noteText(i: number): string {
  const body = prose(80)
  if (i % 3 === 0) return `---\ndate: 2024-0${1 + (i % 9)}-1${i % 10}\n${i % 2 ? 'date_end: 2025-01-01\n' : ''}---\n${body}`
  return body
}

const g = fakeGraph()
for (let i = 0; i < noteCount; i++) {
  g.addNode({
    id: `n${i}`,
    title: i % 97 === 0 ? '' : `Note ${i}`,
    node_type: types[i % types.length]!,
    markdown_content: noteText(i),
    tags: i % 2 ? JSON.stringify([words[i % words.length], words[(i * 7) % words.length]]) : i % 10 === 4 ? 'not json' : null,
    canvas_x: (i % 100) * 250,
    canvas_y: Math.floor(i / 100) * 150,
  })
}
// Clusters of 5 to 64 notes, edges only inside them: components above and below the sample size,
// degrees skewed towards each cluster's first notes.
const clusters: [start: number, size: number][] = []
for (let start = 0, c = 0; start < noteCount; c++) {
  const size = Math.min(5 + ((c * 37) % 60), noteCount - start)
  clusters.push([start, size])
  start += size
}
for (let i = 0; i < edgeCount; i++) {
  const [start, size] = clusters[Math.floor(random() * clusters.length)]!
  const source = start + Math.floor(random() * random() * size)
  const target = start + Math.floor(random() * size)
  g.addEdge(`n${source}`, `n${target}`, { id: `e${i}`, link_type: i % 4 ? 'related' : 'wikilink' })
}
const nodes: Node[] = g.nodes
const edges: Edge[] = g.edges
const byId = new Map(nodes.map((n) => [n.id, n]))
// The held lists as the stores give them: arrays and a look-up by id.
const adapter: McpGraphAdapter = {
  ...g.adapter,
  getFilteredNodes: () => nodes,
  getFilteredEdges: () => edges,
  getNode: (id: string) => byId.get(id),
}

// ---- the floors --------------------------------------------------------------------------------
const titleOf = (id: string) => byId.get(id)?.title || 'Unknown'

function topByDegree(limit: number) {
  const degree: Record<string, number> = {}
  for (const e of edges) {
    degree[e.source_node_id] = (degree[e.source_node_id] ?? 0) + 1
    degree[e.target_node_id] = (degree[e.target_node_id] ?? 0) + 1
  }
  return Object.entries(degree)
    .sort((a, b) => b[1] - a[1])
    .slice(0, limit)
    .map(([id, connections]) => ({ id, title: titleOf(id), connections }))
}

function summaryFloor() {
  const nodeTypes: Record<string, number> = {}
  for (const n of nodes) {
    const type = n.node_type || 'note'
    nodeTypes[type] = (nodeTypes[type] ?? 0) + 1
  }
  return { node_count: nodes.length, edge_count: edges.length, node_types: nodeTypes, top_connected: topByDegree(10), content_format: 'markdown' }
}

function componentsFloor() {
  const index = new Map<string, number>()
  nodes.forEach((n, i) => index.set(n.id, i))
  const adjacency: number[][] = nodes.map(() => [])
  for (const e of edges) {
    const s = index.get(e.source_node_id)!
    const t = index.get(e.target_node_id)!
    adjacency[s]!.push(t)
    adjacency[t]!.push(s)
  }
  const seen = new Uint8Array(nodes.length)
  const queue = new Int32Array(nodes.length)
  const found: number[][] = []
  for (let i = 0; i < nodes.length; i++) {
    if (seen[i]) continue
    seen[i] = 1
    let head = 0
    let tail = 0
    queue[tail++] = i
    while (head < tail) {
      const at = queue[head++]!
      for (const next of adjacency[at]!) {
        if (!seen[next]) {
          seen[next] = 1
          queue[tail++] = next
        }
      }
    }
    found.push(Array.from(queue.subarray(0, tail)))
  }
  found.sort((a, b) => b.length - a.length)
  const brief = (i: number) => ({ id: nodes[i]!.id, title: nodes[i]!.title || 'Unknown' })
  return {
    component_count: found.length,
    components: found.map((m) =>
      m.length <= 10 ? { size: m.length, nodes: m.map(brief) } : { size: m.length, sample_nodes: m.slice(0, 5).map(brief) },
    ),
  }
}

function listFloor() {
  return nodes.map((n) => {
    const out: Record<string, unknown> = {
      id: n.id, title: n.title, node_type: n.node_type, canvas_x: n.canvas_x, canvas_y: n.canvas_y,
      width: n.width, height: n.height, created_at: n.created_at, updated_at: n.updated_at, markdown_content: n.markdown_content,
    }
    if (n.tags) {
      try {
        const parsed: unknown = JSON.parse(n.tags)
        out.tags = Array.isArray(parsed) ? parsed : []
      } catch {
        out.tags = []
      }
    }
    const text = n.markdown_content ?? ''
    const date = getFrontmatterField(text, 'date')
    if (date !== null) {
      out.date = date
      const dateEnd = getFrontmatterField(text, 'date_end')
      if (dateEnd !== null) out.date_end = dateEnd
    }
    return out
  })
}

it('mcp', async () => {
  const dispatcher = McpRequestDispatcher(adapter)
  const call = async (method: string, params?: Record<string, unknown>) => {
    const answer = await dispatcher.handleRequest({ jsonrpc: '2.0', id: 1, method, params })
    if (!('result' in answer)) throw new Error(`${method}: ${answer.error.message}`)
    return answer.result
  }
  const figures: [name: string, ours: () => Promise<unknown>, floor: () => unknown][] = [
    ['get_graph_summary', () => call('get_graph_summary'), summaryFloor],
    ['get_hub_nodes', () => call('get_hub_nodes'), () => topByDegree(10)],
    ['get_connected_components', () => call('get_connected_components'), componentsFloor],
    ['list_nodes include_content limit 5000', () => call('list_nodes', { include_content: true, limit: noteCount }), listFloor],
  ]
  for (const [name, ours, floor] of figures) {
    // The floor must give the same answer, or it is not doing the same work.
    expect(JSON.stringify(await ours())).toBe(JSON.stringify(floor()))
    report(name, await measure(ours, floor))
  }
})
