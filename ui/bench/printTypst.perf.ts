// The print drawing of 2,000 notes and 3,000 links against a bare template-string loop writing one
// line per note and link. Medians of several rounds; ratios only, nothing fails on a timing.
import { it } from 'vitest'
import { buildCanvasTypst, type PrintEdge, type PrintNode } from '../src/panels/print/canvasTypst'

const noteCount = 2_000
const edgeCount = 3_000
const rounds = 15
const colors = [null, '#fef3c7', 'rgba(59, 130, 246, 0.28)', '#1e293bcc', 'rgb(34, 197, 94)']

function body(i: number): string {
  return [
    '---',
    `id: ${i}`,
    '---',
    `# Note ${i}`,
    `Some **bold** text, *emphasis*, \`code\` and a [[Note ${i + 1}|link]] to the next "one".`,
    '',
    '- a first point',
    '- a second point with [a link](https://example.test)',
    `> quoted line ${i}`,
    'A closing line of plain text that runs on for a while, as notes do.',
  ].join('\n')
}

const nodes: PrintNode[] = Array.from({ length: noteCount }, (_, i) => ({
  id: `n${i}`,
  title: `Note ${i} "quoted"`,
  markdown_content: body(i),
  node_type: i % 10 === 0 ? 'tag' : 'note',
  canvas_x: (i % 50) * 260,
  canvas_y: Math.floor(i / 50) * 180,
  width: 200,
  height: 120,
  color_theme: colors[i % colors.length]!,
}))
const edges: PrintEdge[] = Array.from({ length: edgeCount }, (_, i) => ({
  source_node_id: `n${i % noteCount}`,
  target_node_id: `n${(i * 7 + 1) % noteCount}`,
  label: i % 3 === 0 ? `label ${i}` : null,
  color: i % 2 ? '#ef4444' : null,
  directed: i % 4 !== 0,
}))

// The same line shapes with the stored values written straight in: no geometry, no colours, no
// escaping, the note text as one raw string. Ours over this is the cost of the drawing's rules.
const byId = new Map(nodes.map((n) => [n.id, n]))
function floor(): string {
  const lines: string[] = []
  for (const n of nodes) {
    lines.push(
      `#place(top + left, dx: ${n.canvas_x}pt, dy: ${n.canvas_y}pt, block(width: ${n.width}pt, height: ${n.height}pt, ` +
        `fill: white, stroke: 1.5pt + rgb("#94a3b8"), radius: 8pt, clip: true, block(width: 100%, height: 100%, ` +
        `fill: ${n.color_theme}, inset: 10pt)[#text(weight: "bold", size: 14pt, "${n.title}")#parbreak()#"${n.markdown_content}"]))`,
    )
  }
  for (const e of edges) {
    const a = byId.get(e.source_node_id)!
    const b = byId.get(e.target_node_id)!
    lines.push(
      `#place(top + left, line(start: (${a.canvas_x}pt, ${a.canvas_y}pt), end: (${b.canvas_x}pt, ${b.canvas_y}pt), ` +
        `stroke: (paint: ${e.color}, thickness: 1.5pt, cap: "round")))`,
    )
  }
  lines.push('')
  return lines.join('\n')
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!

it('print-typst', () => {
  // Warm both paths so neither pays for compilation in the measured rounds; then alternate them,
  // so a busy machine slows both alike.
  let oursSize = buildCanvasTypst(nodes, edges).length
  let floorSize = floor().length
  const ours: number[] = []
  const bare: number[] = []
  for (let r = 0; r < rounds; r++) {
    let start = performance.now()
    oursSize = buildCanvasTypst(nodes, edges).length
    ours.push(performance.now() - start)
    start = performance.now()
    floorSize = floor().length
    bare.push(performance.now() - start)
  }
  const o = median(ours)
  const f = median(bare)
  console.info(
    `print drawing, ${noteCount} notes and ${edgeCount} links: ours median ${o.toFixed(2)} ms ` +
      `(${(oursSize / 1024).toFixed(0)} KB), floor median ${f.toFixed(2)} ms ` +
      `(${(floorSize / 1024).toFixed(0)} KB), ratio ${(o / f).toFixed(2)} (goal <= 3)`,
  )
})
