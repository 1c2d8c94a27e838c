// Small notes and links for the print drawing, and the pages the compile test sends to the engine.

import type { PrintEdge, PrintNode } from '../../../src/panels/print/canvasTypst'
import { mulberry32 } from '../../../bench/seededRandom'

export function printNode(id: string, x: number, y: number, rest: Partial<PrintNode> = {}): PrintNode {
  return {
    id,
    title: id.toUpperCase(),
    markdown_content: null,
    node_type: 'note',
    canvas_x: x,
    canvas_y: y,
    width: 200,
    height: 120,
    color_theme: null,
    ...rest,
  }
}

export function printEdge(source: string, target: string, rest: Partial<PrintEdge> = {}): PrintEdge {
  return { source_node_id: source, target_node_id: target, label: null, color: null, directed: true, ...rest }
}

/** Text that would be Typst code, or would end a string literal, if it were ever written as markup. */
export const hostileText = [
  '#let x = 1',
  '#import "@preview/x:0.1.0": *',
  '] #panic("out") [',
  '"] + panic() + ["',
  '\\"); panic("x',
  '$ x $ @ref <label> = heading',
  'ends with \\',
  '**"] #panic()**',
  '`"]`',
  '- "bullet" \\',
  '# "head" \\',
].join('\n')

const richBody = [
  '---',
  'title: Front',
  '---',
  '# Heading',
  'Some **bold**, *emphasis* and `code`, a [[Target|wikilink]] and [a link](https://x.test).',
  '',
  '- first',
  '1. second',
  '> quoted',
  '| a | b |',
  '|---|---|',
  '***',
].join('\n')

/** Pages every part of the drawing shows up in at least once. */
export const printPages: { name: string; nodes: PrintNode[]; edges: PrintEdge[] }[] = [
  { name: 'one note', nodes: [printNode('a', 0, 0, { markdown_content: 'Hello' })], edges: [] },
  {
    name: 'notes, tags and links',
    nodes: [
      printNode('a', 0, 0, { markdown_content: richBody, color_theme: '#1e293bcc' }),
      printNode('b', 400, -60, { color_theme: 'rgba(59, 130, 246, 0.28)', width: 0, height: 0 }),
      printNode('c', 120, 300, { color_theme: '#ABC', markdown_content: 'short' }),
      printNode('t', 500, 300, { node_type: 'tag', title: '#idea', width: 90, height: 31, color_theme: 'rgb(300, 20, 20)' }),
      printNode('d', 130, 310, { color_theme: 'no colour' }),
    ],
    edges: [
      printEdge('a', 'b', { label: 'leads "to"', color: '#ef4444' }),
      printEdge('b', 'c', { directed: false, color: 'rgba(0, 0, 0, 1.5)' }),
      printEdge('c', 't', { label: 'tagged' }),
      printEdge('c', 'd'),
      printEdge('a', 'a'),
    ],
  },
  {
    name: 'hostile text',
    nodes: [printNode('h', 0, 0, { title: hostileText, markdown_content: hostileText, height: 400 })],
    edges: [],
  },
]

const pageColors = [
  null, undefined, '', '#fef3c7', '#ABC', ' #1e293bcc ', '#000', '#7f7f7f', '#808080', 'rgb(34, 197, 94)',
  'rgba(59, 130, 246, 0.28)', 'RGBA( 10 ,20,30 , 0.5 )', 'rgb(0, 0, 0, .25)', 'rgb(300, 0, 0)',
  'rgba(0, 0, 0, 1.5)', 'rgba(1, 2, 3, 1.2.3)', 'rgba(0, 0, 0, 0.005)', 'tomato', 'var(--accent)', '#abcd',
]

const pageLines = [
  '', '   ', '\t', '# Heading **x**', '###### Six', '####### seven', '#tag', '#  spaced   heading  ',
  '- item', '* item *em*', '+ plus `code`', '12. numbered', '1.', '-a', '- ', '> quoted', '>> twice', '  >  spaced',
  '>', '---', '***', '___', '--', '- - -', '|---|:--:|', '| a | b |', '|', ':-:', ' - ',
  'Some **bold**, *em*, `code`, [[Target|Alias]], [[Target]], [a link](https://x.test) and ![img](p.png).',
  '** not bold', '*a* and *b*', '* not em*', '`unterminated', '``', '****', '**[[a|b]]** `[l](u)`',
  '[[broken', '[a](b', '[[|alias]]', '[[t|]]', 'back\\slash and "quotes"', 'tabs\tand  runs   of blanks',
  'nbsp\u00a0and\u2028separator', 'emoji \ud83d\ude00 \u00e9 \u00fc \u2022', '#let x = 1', '] #panic("out") [',
  '"] + panic() + ["', 'ends with \\', '**"] #panic()**', '$ x $ @ref <label>', 'plain text of a note',
  'A longer line of plain text that runs on for a while, as notes do, with 3.14 and 42.',
]

const pageTitles = [null, '', 'Plain', 'Say "hi" \\ or C:\\dir\\', '#idea', '  spaced  out ', 'line\nbreak', '\u00e9t\u00e9 \ud83d\ude00']

/**
 * A large page made of every kind of value the drawing reads, from a seed: odd colours, sizes of
 * 0 or none, fractional and negative places, tags, notes on the same place, bodies of every line
 * kind (front matter, CRLF), links that are left out and links of every shape.
 */
export function seededPrintPage(seed: number, nodeCount: number, edgeCount: number): { nodes: PrintNode[]; edges: PrintEdge[] } {
  const random = mulberry32(seed)
  const pick = <T>(xs: readonly T[]): T => xs[Math.floor(random() * xs.length)]!
  const place = () => {
    const r = random()
    if (r < 0.4) return Math.floor(random() * 4000) - 1000
    if (r < 0.8) return Math.round((random() * 4000 - 1000) * 1000) / 1000
    return pick([0, 0.005, -0.005, 1.005, 0.125, -7.25, 12.345, 1e6, -1e-9, 2.675])
  }
  const size = () => pick([200, 120, 100, 90, 31, 0, -5, null, undefined, Number.NaN, 9.7, 96, 333.333, 1000])
  const body = (): string | null => {
    const r = random()
    if (r < 0.05) return null
    if (r < 0.1) return ''
    const count = Math.floor(random() * 30)
    const lines = Array.from({ length: count }, () => pick(pageLines))
    const front = random()
    if (front < 0.3) lines.unshift('---', `id: ${Math.floor(random() * 1000)}`, 'tags: [a, b]', '---')
    else if (front < 0.35) lines.unshift('---', 'not closed')
    return lines.join(random() < 0.2 ? '\r\n' : '\n')
  }
  const nodes: PrintNode[] = []
  for (let i = 0; i < nodeCount; i++) {
    const twin = i > 0 && random() < 0.05 ? nodes[i - 1]! : null
    nodes.push({
      id: `n${i}`,
      title: pick(pageTitles) as string,
      markdown_content: body(),
      node_type: pick(['note', 'note', 'note', 'tag', 'document']),
      canvas_x: twin ? twin.canvas_x : place(),
      canvas_y: twin ? twin.canvas_y : place(),
      width: size() as number,
      height: size() as number,
      color_theme: pick(pageColors) as string | null,
    })
  }
  const edges: PrintEdge[] = []
  for (let i = 0; i < edgeCount; i++) {
    const source = `n${Math.floor(random() * nodeCount)}`
    const r = random()
    const target = r < 0.05 ? source : r < 0.1 ? 'gone' : `n${Math.floor(random() * nodeCount)}`
    edges.push({
      source_node_id: source,
      target_node_id: target,
      label: pick([null, null, '', 'label', 'leads "to"', 'back\\slash', '  runs  of\tblanks ']),
      color: pick(pageColors) as string | null,
      directed: pick([true, true, false, null, undefined]) as boolean,
    })
  }
  return { nodes, edges }
}
