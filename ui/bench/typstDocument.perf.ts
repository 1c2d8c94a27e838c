// The document export of 2,000 notes of about 2 KB each, with links, against a floor that does the
// conversion's replacements and nothing else: for each note the fifteen replacements as plain
// String.prototype.replace calls, its "== " title line, then one line per link, all joined once.
// The difference is what keeping the notes' text as text costs (the escaping scan, the string
// literals, the ordering). Also the same export of 4,000 notes, which should take about twice as
// long. Medians and 95th percentiles of several rounds; ratios only, nothing fails on a timing.
import { it } from 'vitest'
import type { Edge, Node } from '../src/bridge/contracts'
import { buildTypstDocument } from '../src/panels/export/typstDocument'
import { mulberry32 } from './seededRandom'
import { linkRecord, noteRecord } from '../tests/fixtures/records'

const baseCount = 2_000
const rounds = 15
const random = mulberry32(47)
const pick = <T>(items: readonly T[]): T => items[Math.floor(random() * items.length)]!

const words = ['graph', 'recall', 'note', 'study', 'canvas', 'link', 'Typst', 'result', 'method', 'data', 'idea', 'source']
const sentence = () => Array.from({ length: 8 + Math.floor(random() * 10) }, () => pick(words)).join(' ')

/** About 2 KB of Markdown with every construct the conversion knows, and the signs it escapes. */
function body(i: number): string {
  const parts = [
    '---',
    `date: 2026-01-${String((i % 28) + 1).padStart(2, '0')}`,
    '---',
    '',
    `# Note ${i}`,
    '',
    `${sentence()} with **bold ${pick(words)}**, *emphasis* and \`inline ${pick(words)}\` code. #tag${i % 40} @mention${i % 9}`,
    '',
    `## Section ${i % 7}`,
    '',
    `- ${sentence()}`,
    `- see [the ${pick(words)}](https://example.test/${i}#section) and [[Note ${i + 1}]]`,
    `- costs $x_${i % 5}^2$ and ${sentence()}`,
    '',
    `1. ${sentence()}`,
    `2. ${sentence()} #${pick(words)}`,
    '',
    `> ${sentence()} @${pick(words)}`,
    '',
    '```ts',
    `const n${i} = "#not-a-tag" // @not-a-mention`,
    '# not a heading either, but the heading step takes it',
    '```',
    '',
    '### Details',
    '',
  ]
  let text = parts.join('\n')
  while (text.length < 2048) text += `\n${sentence()} *${pick(words)}* **${pick(words)}** #${pick(words)}.`
  return text
}

function note(i: number): Node {
  return noteRecord({
    id: `n${i}`,
    title: `Note ${i} #${i % 13}`,
    markdown_content: body(i),
    canvas_x: Math.floor(random() * 5_000),
    canvas_y: Math.floor(random() * 5_000),
  })
}

const linkTypes = ['related', 'supports', 'cites', 'contradicts']
function edges(count: number): Edge[] {
  return Array.from({ length: count }, (_, i) =>
    linkRecord({
      id: `e${i}`,
      source_node_id: `n${i % count}`,
      target_node_id: `n${(i * 7 + 1) % count}`,
      link_type: pick(linkTypes),
    }),
  )
}

const allNodes = Array.from({ length: 2 * baseCount }, (_, i) => note(i))
const small = { nodes: allNodes.slice(0, baseCount), edges: edges(baseCount) }
const large = { nodes: allNodes, edges: edges(2 * baseCount) }

// The fifteen replacements alone: no escaping, the address between bare quotes.
const replacements: readonly (readonly [RegExp, string])[] = [
  [/^######\s+(.+)$/gm, '====== $1'],
  [/^#####\s+(.+)$/gm, '===== $1'],
  [/^####\s+(.+)$/gm, '==== $1'],
  [/^###\s+(.+)$/gm, '=== $1'],
  [/^##\s+(.+)$/gm, '== $1'],
  [/^#\s+(.+)$/gm, '= $1'],
  [/\*\*([^*]+)\*\*/g, '\0B\0$1\0/B\0'],
  [/\*([^*\x00]+)\*/g, '_$1_'],
  [/\0\/?B\0/g, '*'],
  [/```(\w*)\n([\s\S]*?)```/g, '```$1\n$2```'],
  [/`[^`]+`/g, '$&'],
  [/\[([^\]]+)\]\(([^)]+)\)/g, '#link("$2")[$1]'],
  [/^>\s+(.+)$/gm, '#quote[$1]'],
  [/^\d+\.\s+/gm, '+ '],
  [/^---+$/gm, '#line(length: 100%)'],
]

function floor(nodes: readonly Node[], links: readonly Edge[]): string {
  const lines: string[] = []
  for (const n of nodes) {
    let text = n.markdown_content!
    for (const [pattern, replacement] of replacements) text = text.replace(pattern, replacement)
    lines.push(`== ${n.title}`, '', text, '')
  }
  const titles = new Map(nodes.map((n) => [n.id, n.title]))
  lines.push('= Connections', '')
  for (const e of links) lines.push(`- ${titles.get(e.source_node_id)} → ${titles.get(e.target_node_id)}`)
  return lines.join('\n')
}

const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b)
const quantile = (xs: number[], q: number) => sorted(xs)[Math.min(xs.length - 1, Math.floor(q * xs.length))]!

function time(run: () => string): [number, number] {
  const start = performance.now()
  const size = run().length
  return [performance.now() - start, size]
}

it('typst-document', () => {
  // Warm every path so none pays for compilation in the measured rounds; then alternate them, so
  // a busy machine slows all alike.
  const runs = {
    ours: () => buildTypstDocument(small.nodes, small.edges),
    floor: () => floor(small.nodes, small.edges),
    large: () => buildTypstDocument(large.nodes, large.edges),
    largeFloor: () => floor(large.nodes, large.edges),
  }
  const keys = ['ours', 'floor', 'large', 'largeFloor'] as const
  const times = { ours: [] as number[], floor: [] as number[], large: [] as number[], largeFloor: [] as number[] }
  const sizes = { ours: 0, floor: 0, large: 0, largeFloor: 0 }
  for (const key of keys) for (let w = 0; w < 3; w++) runs[key]()
  for (let r = 0; r < rounds; r++) {
    for (const key of keys) {
      const [ms, size] = time(runs[key])
      times[key].push(ms)
      sizes[key] = size
    }
  }
  const median = (key: keyof typeof times) => quantile(times[key], 0.5)
  const p95 = (key: keyof typeof times) => quantile(times[key], 0.95)
  const kb = (key: keyof typeof sizes) => `${(sizes[key] / 1024).toFixed(0)} KB`
  console.info(
    `document export, ${baseCount} notes of ~2 KB and ${small.edges.length} links: ` +
      `ours median ${median('ours').toFixed(2)} ms, p95 ${p95('ours').toFixed(2)} ms (${kb('ours')}); ` +
      `floor median ${median('floor').toFixed(2)} ms, p95 ${p95('floor').toFixed(2)} ms (${kb('floor')}); ` +
      `median ratio ${(median('ours') / median('floor')).toFixed(2)}, p95 ratio ${(p95('ours') / p95('floor')).toFixed(2)}`,
  )
  console.info(
    `document export, ${2 * baseCount} notes: median ${median('large').toFixed(2)} ms (${kb('large')}), ` +
      `${2 * baseCount}/${baseCount} time ratio ${(median('large') / median('ours')).toFixed(2)} (goal <= 2.3); ` +
      `the floor's own ${(median('largeFloor') / median('floor')).toFixed(2)}`,
  )
})
