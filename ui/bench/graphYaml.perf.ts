// The YAML graph export of 20,000 notes and 50,000 drawn edge lines against a bare template-string
// loop writing the same lines, every id and title through JSON.stringify. Rounds alternate the two;
// ratios only, nothing fails on a timing.
import { it } from 'vitest'
import type { Node } from '../src/bridge/contracts'
import { graphYamlText, type GraphYamlEdgeLine } from '../src/panels/useGraphYamlExport'
import { mulberry32 } from './seededRandom'

const noteCount = 20_000
const lineCount = 50_000
const rounds = 25
const random = mulberry32(47)

const uuid = (i: number) => `${(0x10000000 + i).toString(16)}-4a2b-4c3d-8e4f-${(i * 7919).toString(16).padStart(12, '0')}`
const words = ['Research', 'note', 'on', 'graph', 'layout', 'Übersicht', 'ideas', 'and', 'the', 'storyline', 'café']

// Titles as people write them: mostly plain words, now and then a quote, a backslash or a tab.
function title(i: number): string {
  let t = ''
  for (let k = 1 + Math.floor(random() * 6); k > 0; k--) t += `${words[Math.floor(random() * words.length)]} `
  t += i
  if (i % 50 === 0) t += ' "draft"'
  if (i % 500 === 0) t += ' C:\\notes\tcopy'
  return t
}

const nodes = Array.from({ length: noteCount }, (_, i) => ({
  id: uuid(i),
  title: i % 1000 === 0 ? '' : title(i),
  markdown_content: null,
  node_type: 'note',
  canvas_x: Math.round(random() * 20000) - 10000 + (i % 3 === 0 ? 0.5 : 0),
  canvas_y: Math.round(random() * 20000) - 10000,
  width: i % 7 === 0 ? null : 200 + (i % 5) * 20,
  height: i % 7 === 0 ? null : 120,
})) as unknown as Node[]

const styles = ['orthogonal', 'curved', 'straight', 'hyperbolic']
const edgeLines: GraphYamlEdgeLine[] = Array.from({ length: lineCount }, (_, i) => {
  const s = nodes[Math.floor(random() * noteCount)]!
  const t = nodes[Math.floor(random() * noteCount)]!
  const x1 = s.canvas_x + 200
  const y1 = s.canvas_y + 60
  return {
    id: uuid(1_000_000 + i),
    source_node_id: s.id,
    target_node_id: t.id,
    style: styles[i % styles.length]!,
    path: `M ${x1} ${y1} C ${x1 + 80} ${y1}, ${t.canvas_x - 80} ${t.canvas_y + 60}, ${t.canvas_x},${t.canvas_y + 60}`,
  }
})
const timestamp = '2026-03-01T09:30:00.000Z'

function ours(): string {
  return graphYamlText({ nodes, edgeLines, selection: 'all', neighborhoodMode: false, timestamp }).text
}

// The same lines with the values written straight in: every line kept, no node filter, JSON's own
// escaping of ids and titles.
function floor(): string {
  const lines = [
    `# Graph Export - ${timestamp}`,
    `# Nodes: ${nodes.length}, Edges: ${edgeLines.length}`,
    '# Selection: all',
    '# Neighborhood mode: false',
    '',
    'nodes:',
  ]
  for (const n of nodes) {
    lines.push(
      `  - id: ${JSON.stringify(n.id)}`,
      `    title: ${JSON.stringify(n.title || 'Untitled')}`,
      `    x: ${n.canvas_x}`,
      `    y: ${n.canvas_y}`,
      `    width: ${n.width || 200}`,
      `    height: ${n.height || 120}`,
    )
  }
  lines.push('', 'edges:')
  for (const e of edgeLines) {
    lines.push(
      `  - id: ${JSON.stringify(e.id)}`,
      `    source: ${JSON.stringify(e.source_node_id)}`,
      `    target: ${JSON.stringify(e.target_node_id)}`,
      `    style: "${e.style}"`,
      `    path: "${e.path}"`,
    )
  }
  return `${lines.join('\n')}\n`
}

const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b)
const quantile = (xs: number[], q: number) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * q))]!

it('graph-yaml', () => {
  // The floor must write what the export writes, or the ratio compares different work.
  if (ours() !== floor()) throw new Error('the floor does not write the export text')
  // Warm both paths so neither pays for compilation in the measured rounds.
  let oursSize = 0
  let floorSize = 0
  for (let w = 0; w < 3; w++) {
    oursSize = ours().length
    floorSize = floor().length
  }
  const mine: number[] = []
  const bare: number[] = []
  for (let r = 0; r < rounds; r++) {
    // Alternate which runs first, so neither always meets the heap the other left behind.
    const pair = r % 2 === 0 ? [ours, floor] : [floor, ours]
    for (const run of pair) {
      const start = performance.now()
      const size = run().length
      const ms = performance.now() - start
      if (run === ours) {
        oursSize = size
        mine.push(ms)
      } else {
        floorSize = size
        bare.push(ms)
      }
    }
  }
  const ratios = mine.map((m, i) => m / bare[i]!)
  console.info(
    `graph YAML, ${noteCount} notes and ${lineCount} edge lines: ours median ${quantile(mine, 0.5).toFixed(2)} ms ` +
      `(${(oursSize / 1024).toFixed(0)} KB), floor median ${quantile(bare, 0.5).toFixed(2)} ms ` +
      `(${(floorSize / 1024).toFixed(0)} KB); ratio median ${quantile(ratios, 0.5).toFixed(2)}, ` +
      `p95 ${quantile(ratios, 0.95).toFixed(2)}`,
  )
})
