// Small notes and links for the print drawing, and the pages the compile test sends to the engine.

import type { PrintEdge, PrintNode } from '../../src/canvas/canvasTypst'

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
