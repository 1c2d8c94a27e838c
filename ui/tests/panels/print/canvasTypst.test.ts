import { createHash } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import {
  boxEdgePoint,
  buildCanvasTypst,
  edgesToPrint,
  inlineMarkdownToTypst,
  isDarkColor,
  nodeBodyToTypst,
  nodesToPrint,
  parseCssColor,
  pt,
  typstColor,
  typstString,
  type PrintEdge,
  type PrintNode,
} from '../../../src/panels/print/canvasTypst'
import { mulberry32 } from '../../../bench/seededRandom'
import { hostileText, printEdge as edge, printNode as node, seededPrintPage } from './printGraph'

const HEAD = [
  '#set text(font: ("Inter", "Helvetica Neue", "Arial", "Libertinus Serif"), size: 12pt, fill: rgb("#18181b"))',
  '#set par(leading: 0.5em, spacing: 0.7em)',
]

/** The document's lines without the final empty one. */
const linesOf = (doc: string) => doc.slice(0, -1).split('\n')
const edgeLines = (doc: string) => linesOf(doc).filter((l) => l.includes(' line(') || l.includes(' polygon('))

/**
 * What is left of Typst source once every string literal is cut out; throws on an unterminated
 * literal. A note's text may only ever show up inside literals.
 */
function outsideLiterals(source: string): string {
  let out = ''
  for (let i = 0; i < source.length; i++) {
    if (source[i] !== '"') {
      out += source[i]
      continue
    }
    for (i++; source[i] !== '"'; i++) {
      if (i >= source.length) throw new Error(`unterminated string literal in ${source}`)
      if (source[i] === '\\') i++
    }
  }
  return out
}

describe('buildCanvasTypst', () => {
  it('draws one 200 x 120 note at the origin on a 280 x 200 pt page, byte for byte', () => {
    const doc = buildCanvasTypst([node('a', 0, 0, { title: 'Solo', markdown_content: 'Hello' })], [])
    expect(doc).toBe(
      '#set page(width: 280pt, height: 200pt, margin: 0pt, fill: white)\n' +
        HEAD.join('\n') +
        '\n' +
        '#place(top + left, dx: 40pt, dy: 40pt, block(width: 200pt, height: 120pt, fill: white, ' +
        'stroke: 1.5pt + rgb("#94a3b8"), radius: 8pt, clip: true, block(width: 100%, height: 100%, ' +
        'fill: white, inset: 10pt)[#text(weight: "bold", size: 14pt, "Solo")#parbreak()#"Hello"]))\n',
    )
  })

  it('sizes the page from the outermost notes and places every note relative to it', () => {
    const doc = buildCanvasTypst(
      [node('a', -100, 50, { width: 50, height: 30 }), node('b', 300.456, -20.5, { width: 100, height: 400 })],
      [],
    )
    const lines = linesOf(doc)
    // left -140, top -60.5, right 440.456, bottom 419.5
    expect(lines[0]).toBe('#set page(width: 580.46pt, height: 480pt, margin: 0pt, fill: white)')
    expect(lines[3]).toContain('dx: 40pt, dy: 110.5pt, block(width: 50pt, height: 30pt,')
    expect(lines[4]).toContain('dx: 440.46pt, dy: 40pt, block(width: 100pt, height: 400pt,')
  })

  it('draws a note without a stored size as 200 x 120', () => {
    const sizeless = { ...node('a', 0, 0), width: 0, height: undefined } as unknown as PrintNode
    expect(linesOf(buildCanvasTypst([sizeless], []))[0]).toBe(
      '#set page(width: 280pt, height: 200pt, margin: 0pt, fill: white)',
    )
  })

  it('writes a title with a quote and a backslash as one valid string literal', () => {
    const doc = buildCanvasTypst([node('a', 0, 0, { title: 'Say "hi" \\ or C:\\dir\\' })], [])
    expect(doc).toContain('#text(weight: "bold", size: 14pt, "Say \\"hi\\" \\\\ or C:\\\\dir\\\\")]))')
    expect(outsideLiterals(linesOf(doc)[3]!)).not.toMatch(/Say|dir/)
  })

  it('refuses an empty note list', () => {
    expect(() => buildCanvasTypst([], [])).toThrow('There are no nodes to print')
  })

  // Two 100 x 100 boxes on one row; the page's left and top are -40, so x = 140pt is canvas 100.
  const pair = (gap: number) => [node('a', 0, 0, { width: 100, height: 100 }), node('b', 100 + gap, 0, { width: 100, height: 100 })]

  it('draws a long directed edge box edge to box edge, the line 10.8 short of the tip, and its head', () => {
    expect(edgeLines(buildCanvasTypst(pair(100), [edge('a', 'b')]))).toEqual([
      '#place(top + left, line(start: (140pt, 90pt), end: (229.2pt, 90pt), ' +
        'stroke: (paint: rgb("#64748b"), thickness: 1.5pt, cap: "round")))',
      '#place(top + left, polygon(fill: rgb("#64748b"), (240pt, 90pt), (228pt, 95pt), (228pt, 85pt)))',
    ])
  })

  it('turns the head with the edge: corners across the direction, 12 before the tip', () => {
    // b straight below a: the edge runs downwards from (50, 100) to (50, 200).
    const nodes = [node('a', 0, 0, { width: 100, height: 100 }), node('b', 0, 200, { width: 100, height: 100 })]
    expect(edgeLines(buildCanvasTypst(nodes, [edge('a', 'b', { color: '#ff0000' })]))).toEqual([
      '#place(top + left, line(start: (90pt, 140pt), end: (90pt, 229.2pt), ' +
        'stroke: (paint: rgb("#ff0000"), thickness: 1.5pt, cap: "round")))',
      '#place(top + left, polygon(fill: rgb("#ff0000"), (90pt, 240pt), (85pt, 228pt), (95pt, 228pt)))',
    ])
  })

  it.each([
    { what: 'a directed edge 20 long', gap: 20, directed: true, head: false, end: '160pt' },
    { what: 'a directed edge exactly 24 long', gap: 24, directed: true, head: false, end: '164pt' },
    { what: 'a directed edge 25 long', gap: 25, directed: true, head: true, end: '154.2pt' },
    { what: 'a long undirected edge', gap: 300, directed: false, head: false, end: '440pt' },
  ])('$what: head $head', ({ gap, directed, head, end }) => {
    const lines = edgeLines(buildCanvasTypst(pair(gap), [edge('a', 'b', { directed })]))
    expect(lines[0]).toContain(`line(start: (140pt, 90pt), end: (${end}, 90pt)`)
    expect(lines.some((l) => l.includes('polygon('))).toBe(head)
  })

  it.each([
    { what: 'boxes that touch (exit points coincide)', nodes: pair(0), edges: [edge('a', 'b')] },
    { what: 'boxes on the same place', nodes: [node('a', 0, 0), node('b', 0, 0)], edges: [edge('a', 'b')] },
    { what: 'a self link', nodes: pair(100), edges: [edge('a', 'a', { label: 'self' })] },
    { what: 'a link to a note not printed', nodes: pair(100), edges: [edge('a', 'z', { label: 'gone' })] },
  ])('leaves out $what', ({ nodes, edges }) => {
    const doc = buildCanvasTypst(nodes, edges)
    expect(edgeLines(doc)).toEqual([])
    expect(doc).not.toContain('box(width: 200pt')
  })

  it('writes every label after every edge line, centred on the edge, and the notes after the labels', () => {
    const nodes = [...pair(100), node('c', 0, 300, { width: 100, height: 100 })]
    const doc = buildCanvasTypst(nodes, [
      edge('a', 'b', { label: 'first "one"' }),
      edge('a', 'c', { label: 'second' }),
      edge('b', 'c'),
    ])
    const kinds = linesOf(doc)
      .slice(3)
      .map((l) => (l.includes(' line(') || l.includes(' polygon(') ? 'edge' : l.includes('box(width: 200pt') ? 'label' : 'node'))
    expect(kinds).toEqual(['edge', 'edge', 'edge', 'edge', 'edge', 'edge', 'label', 'label', 'node', 'node', 'node'])
    // The first edge runs from (100, 50) to (200, 50): its middle (150, 50), less 100 and 8.
    expect(linesOf(doc)[9]).toBe(
      '#place(top + left, dx: 90pt, dy: 82pt, box(width: 200pt, align(center, box(fill: white, inset: 2pt, ' +
        'text(size: 10pt, "first \\"one\\"")))))',
    )
  })

  it.each([
    { color: '#000000', fill: 'rgb("#000000")', white: true },
    { color: 'rgba(0, 0, 0, 0.1)', fill: 'rgb(0, 0, 0, 10%)', white: false },
    { color: '#1e293bcc', fill: 'rgb("#1e293bcc")', white: true },
    { color: '#fef3c7', fill: 'rgb("#fef3c7")', white: false },
    { color: 'tomato', fill: 'white', white: false },
    { color: null, fill: 'white', white: false },
  ])('fills a note coloured $color with $fill, white text $white', ({ color, fill, white }) => {
    const line = linesOf(buildCanvasTypst([node('a', 0, 0, { color_theme: color, title: 'T' })], []))[3]!
    expect(line).toContain(`block(width: 100%, height: 100%, fill: ${fill}, inset: 10pt)[`)
    expect(line.includes('[#set text(fill: white);#text(weight: "bold"')).toBe(white)
  })

  it.each(['var(--accent)', 'red', 'hsl(0, 100%, 50%)'])('draws an edge coloured %j in the default colour', (color) => {
    const [line, head] = edgeLines(buildCanvasTypst(pair(100), [edge('a', 'b', { color })]))
    expect(line).toContain('paint: rgb("#64748b")')
    expect(head).toContain('polygon(fill: rgb("#64748b")')
  })

  it('draws a tag as a pill with its title alone', () => {
    const tag = node('t', 0, 0, { node_type: 'tag', width: 90, height: 31, title: '#idea', markdown_content: 'never shown' })
    expect(linesOf(buildCanvasTypst([tag], []))[3]).toBe(
      '#place(top + left, dx: 40pt, dy: 40pt, block(width: 90pt, height: 31pt, fill: white, ' +
        'stroke: 1.5pt + rgb("#94a3b8"), radius: 15.5pt, clip: true, block(width: 100%, height: 100%, ' +
        'fill: white, inset: 3pt)[#text(weight: "bold", size: 12pt, "#idea")]))',
    )
  })

  it('writes no body for a note without text', () => {
    expect(linesOf(buildCanvasTypst([node('a', 0, 0, { title: 'T', markdown_content: '' })], []))[3]).toContain(
      '[#text(weight: "bold", size: 14pt, "T")]))',
    )
  })

  it('keeps hostile note text inside string literals', () => {
    const doc = buildCanvasTypst([node('a', 0, 0, { title: hostileText, markdown_content: hostileText, height: 400 })], [])
    expect(doc.split('\n')).toHaveLength(5)
    // Per source line: seven plain lines, then bold, code, a list item and a heading.
    const markup = ['#', '#', '#', '#', '#', '#', '#', '#strong()', '#raw()', '##', '#text(weight: , )']
    expect(outsideLiterals(linesOf(doc)[3]!)).toBe(
      '#place(top + left, dx: 40pt, dy: 40pt, block(width: 200pt, height: 400pt, fill: white, stroke: 1.5pt + rgb(), ' +
        'radius: 8pt, clip: true, block(width: 100%, height: 100%, fill: white, inset: 10pt)[#text(weight: , size: 14pt, )' +
        `#parbreak()${markup.join('#linebreak()')}]))`,
    )
  })
  it('writes a large seeded page of every kind of note and link exactly as before', () => {
    // The digest of this page as the drawing wrote it before it was made faster, when the list
    // bullet was written as the character itself; any change to the text of any line shows here,
    // even where no smaller case looks.
    const { nodes, edges } = seededPrintPage(7, 1500, 2500)
    const doc = buildCanvasTypst(nodes, edges)
    const asBefore = doc.replaceAll('#"\\u{2022} "', '#"\u2022 "')
    expect(asBefore.length).toBe(1392767)
    expect(createHash('sha256').update(asBefore).digest('hex')).toBe(
      'e7e523b937791d0e0ebc8fd5f4d473e0c95c4bbacc64f65201419e4947c7a364',
    )
  })
})

describe('nodeBodyToTypst', () => {
  it.each([
    { what: 'front matter', text: '---\ntitle: x\ntags: [a]\n---\nBody', out: '#"Body"' },
    { what: 'front matter with CRLF', text: '---\r\na: 1\r\n---\r\nBody\r\nNext', out: '#"Body"#linebreak()#"Next"' },
    { what: 'rules, not front matter, later on', text: 'Intro\n---\nx: 1\n---', out: '#"Intro"#linebreak()#"x: 1"' },
    { what: 'all three rules', text: 'a\n***\n___\n-----\nb', out: '#"a"#linebreak()#"b"' },
    { what: 'table separator rows', text: '| a | b |\n|:---|---:|\n| 1 | 2 |', out: '#"| a | b |"#linebreak()#"| 1 | 2 |"' },
    { what: 'blank runs', text: '\n\na\n\n\n  \nb\nc\n', out: '#"a"#parbreak()#"b"#linebreak()#"c"#parbreak()' },
    { what: 'headings', text: '# One\n###### Six **x**', out: '#text(weight: "bold", "One")#linebreak()#text(weight: "bold", "Six **x**")' },
    { what: 'not headings', text: '#tag\n####### seven', out: '#"#tag"#linebreak()#"####### seven"' },
    {
      what: 'list items',
      text: '- a\n* b **c**\n+ d\n12. e',
      out: '#"\\u{2022} "#"a"#linebreak()#"\\u{2022} "#"b "#strong("c")#linebreak()#"\\u{2022} "#"d"#linebreak()#"\\u{2022} "#"e"',
    },
    { what: 'not list items', text: '-a\n12.b', out: '#"-a"#linebreak()#"12.b"' },
    { what: 'quote marks', text: '> quoted\n>tight\n  >  two', out: '#"quoted"#linebreak()#"tight"#linebreak()#" two"' },
    { what: 'nothing', text: null, out: '' },
    // Every kind of white space trims, as trim() would; look-alikes that are no white space stay.
    {
      what: 'white space at the line ends',
      text: '\u00a0a\u3000\n\ufeffb\u2028\n\u200bc\u180e\n\v\fd\t',
      out: '#"a"#linebreak()#"b"#linebreak()#"\u200bc\u180e"#linebreak()#"d"',
    },
    // Only one blank goes with the quote mark; the white space left over still reads as a rule's.
    { what: 'rules behind a quote mark', text: 'a\n>  ---\n>\u00a0---\n>\t|:-|\nb', out: '#"a"#linebreak()#"b"' },
    {
      what: 'rules and lines that only look like one',
      text: '>  ***\n:-:\n|\n**\n***x\n__ _\n-- :|',
      out: '#" ***"#linebreak()#"|"#linebreak()#"**"#linebreak()#"***x"#linebreak()#"__ _"',
    },
    {
      what: 'headings and list items at their edges',
      text: '#\u00a0x\n#\u200bx\n# a\u2028b\n1.\tx\n1)x\n+\u3000y\n-\n12.',
      out:
        '#text(weight: "bold", "x")#linebreak()#"#\u200bx"#linebreak()#"# a b"#linebreak()#"\\u{2022} "#"x"' +
        '#linebreak()#"1)x"#linebreak()#"\\u{2022} "#"y"#linebreak()#"12."',
    },
  ])('$what', ({ text, out }) => {
    expect(nodeBodyToTypst(text, 120)).toBe(out)
  })

  it.each([
    { height: 120, shown: 13 },
    { height: 96, shown: 10 },
    { height: 9.7, shown: 2 },
    { height: Infinity, shown: 30 },
  ])('a box $height high shows the first $shown source lines', ({ height, shown }) => {
    const text = Array.from({ length: 30 }, (_, i) => `L${i + 1}`).join('\n')
    const body = nodeBodyToTypst(text, height)
    expect(body).toContain(`"L${shown}"`)
    expect(body).not.toContain(`"L${shown + 1}"`)
  })

  it('reads lines as the pattern rules do, on thousands of random notes', () => {
    // The lines are scanned by hand; these are the rules they must follow, as patterns, against
    // notes made mostly of the marks that start rules, quotes, headings, list items and front matter.
    const frontMatter = /^---\r?\n[\s\S]*?\r?\n---\r?\n?/
    const rule = /^(?:-{3,}|\*{3,}|_{3,}|\|?[\s:|-]*-[\s:|-]*\|?)$/
    const expected = (content: string, height: number) => {
      let out = ''
      let paragraphStart = true
      const lines = content.replace(frontMatter, '').split(/\r?\n/).slice(0, Math.ceil(height / 9.6))
      for (const raw of lines) {
        const line = raw.trim().replace(/^> ?/, '')
        if (rule.test(line)) continue
        if (line === '') {
          if (!paragraphStart) out += '#parbreak()'
          paragraphStart = true
          continue
        }
        if (!paragraphStart) out += '#linebreak()'
        paragraphStart = false
        const heading = /^#{1,6}\s+(.+)$/.exec(line)
        const item = /^(?:[-*+]|\d+\.)\s+(.+)$/.exec(line)
        if (heading) out += `#text(weight: "bold", ${typstString(heading[1]!)})`
        else if (item) out += `#"\\u{2022} "${inlineMarkdownToTypst(item[1]!)}`
        else out += inlineMarkdownToTypst(line)
      }
      return out
    }
    const marks = ['>', ' ', ' ', '\u00a0', '\t', '-', '---', '*', '_', '|', ':', '#', '1', '.', '+', 'a', '\n', '\n', '\r\n', '\u2028', '`']
    const random = mulberry32(23)
    for (let n = 0; n < 5000; n++) {
      let text = random() < 0.3 ? '---\n' : ''
      for (let k = Math.floor(random() * 24); k > 0; k--) text += marks[Math.floor(random() * marks.length)]
      const height = [20, 50, 120][n % 3]!
      expect(nodeBodyToTypst(text, height), JSON.stringify(text)).toBe(expected(text, height))
    }
  })

  it('counts lines after the front matter is gone', () => {
    const text = '---\na: 1\nb: 2\nc: 3\n---\n' + Array.from({ length: 20 }, (_, i) => `L${i + 1}`).join('\n')
    expect(nodeBodyToTypst(text, 120)).toContain('"L13"')
  })
})

describe('inlineMarkdownToTypst', () => {
  it.each([
    ['plain # $ @ < = text', '#"plain # $ @ < = text"'],
    ['a **bold** b', '#"a "#strong("bold")#" b"'],
    ['**x**', '#strong("x")'],
    ['****', '#"****"'],
    ['*em*', '#emph("em")'],
    ['* not em*', '#"* not em*"'],
    ['`c`', '#raw("c")'],
    ['``', '#"``"'],
    ['`*not em*`', '#raw("*not em*")'],
    ['[[Target]] and [[Target|Alias]]', '#"Target and Alias"'],
    ['see [the text](https://x.test/a) here', '#"see the text here"'],
    ['![picture](p.png)', '#"![picture](p.png)"'],
    ['**[[a|b]]** `[l](u)`', '#strong("b")#" "#raw("l")'],
    ['  spaced   out  ', '#" spaced out "'],
    // Link forms at their edges: what counts as a link, what stays text.
    ['[[[a]]', '#"[a"'],
    ['[[a|b|c]]', '#"b|c"'],
    ['[[a]b]] [[a|b]c]]', '#"[[a]b]] [[a|b]c]]"'],
    ['[[|]]', ''],
    ['[[a|]] [[|b]]', '#"a b"'],
    ['[[a]] [[b', '#"a [[b"'],
    ['x]] [[y]]]', '#"x]] y]"'],
    ['[[a\tb|c  d]]', '#"c d"'],
    ['[](x) [a]()', '#"[](x) [a]()"'],
    ['[a](b)[c](d)', '#"ac"'],
    ['![a](b)[c](d) !![e](f)', '#"![a](b)c !![e](f)"'],
    ['[a [b](c)', '#"a [b"'],
    ['[a](b (c))', '#"a)"'],
    ['[[x|![i](p)]]', '#"[x|![i]]"'],
  ])('%j', (text, out) => {
    expect(inlineMarkdownToTypst(text)).toBe(out)
  })

  it('reads stars, backticks, quotes and white space as the pattern rules do, on thousands of random lines', () => {
    // The runs and the escapes are scanned by hand; these are the rules they must follow, as
    // patterns, against lines made mostly of the marks that start, end or break a run.
    const runs = /(\*\*[^*]*\*\*|\*[^*\s][^*]*\*|`[^`]*`)/
    const escape = (t: string) => t.replace(/[\\"]|\s+/g, (m) => (m === '\\' ? '\\\\' : m === '"' ? '\\"' : ' '))
    const literal = (t: string) => `#"${escape(t)}"`
    const expected = (line: string) =>
      line
        .split(runs)
        .map((piece, i) => {
          if (piece === '' || i % 2 === 0) return piece === '' ? '' : literal(piece)
          if (piece.startsWith('**')) return piece.length > 4 ? `#strong("${escape(piece.slice(2, -2))}")` : literal(piece)
          if (piece.startsWith('`')) return piece.length > 2 ? `#raw("${escape(piece.slice(1, -1))}")` : literal(piece)
          return `#emph("${escape(piece.slice(1, -1))}")`
        })
        .join('')
    const marks = ['*', '*', '**', '`', 'a', 'b', ' ', ' ', '\t', '\n', '\u00a0', '\u3000', '\\', '"', '\u2022', '\u200b']
    const random = mulberry32(11)
    for (let n = 0; n < 5000; n++) {
      let line = ''
      for (let k = Math.floor(random() * 14); k > 0; k--) line += marks[Math.floor(random() * marks.length)]
      expect(inlineMarkdownToTypst(line), JSON.stringify(line)).toBe(expected(line))
      expect(typstString(line), JSON.stringify(line)).toBe(`"${escape(line)}"`)
    }
  })
})

describe('typstString', () => {
  it.each([
    ['plain', '"plain"'],
    ['a"b', '"a\\"b"'],
    ['a\\b', '"a\\\\b"'],
    ['\\"', '"\\\\\\""'],
    ['a \t\n\r\n  b', '"a b"'],
    [' edge\u00a0\u2028', '" edge "'],
    ['', '""'],
  ])('%j', (text, out) => {
    expect(typstString(text)).toBe(out)
  })
})

describe('pt', () => {
  it.each([
    [12, '12pt'],
    [12.5, '12.5pt'],
    [12.354, '12.35pt'],
    [12.356, '12.36pt'],
    [1 / 3, '0.33pt'],
    [-0.001, '0pt'],
    [-7.25, '-7.25pt'],
    // Either side of where the arithmetic leaves 32 bits.
    [21474836.48, '21474836.48pt'],
    [42949672.95, '42949672.95pt'],
    [-42949672.95, '-42949672.95pt'],
    [42949672.96, '42949672.96pt'],
    [123456789012.34, '123456789012.34pt'],
  ])('%d', (value, out) => {
    expect(pt(value)).toBe(out)
  })
})

describe('parseCssColor', () => {
  it.each([
    ['#abc', { r: 170, g: 187, b: 204, a: 1, hex: '#abc' }],
    ['#AABBCC', { r: 170, g: 187, b: 204, a: 1, hex: '#AABBCC' }],
    ['  #aaBBcc80 ', { r: 170, g: 187, b: 204, a: 128 / 255, hex: '#aaBBcc80' }],
    ['rgb(1, 2, 3)', { r: 1, g: 2, b: 3, a: 1, hex: null }],
    ['RGBA( 10 ,20,30 , 0.5 )', { r: 10, g: 20, b: 30, a: 0.5, hex: null }],
    ['rgba(0, 0, 0, 2)', { r: 0, g: 0, b: 0, a: 1, hex: null }],
    ['rgb(0, 0, 0, .25)', { r: 0, g: 0, b: 0, a: 0.25, hex: null }],
    ['rgb(300, 0, 999)', { r: 255, g: 0, b: 255, a: 1, hex: null }],
  ])('%j', (text, color) => {
    expect(parseCssColor(text)).toEqual(color)
  })

  it.each([
    '', '#', '#abcd', '#abcde', '#ggg', 'abc', 'red', 'rgb(1, 2)', 'rgb(1, 2, 3, 4, 5)', 'rgba(1, 2, 3, 1.2.3)',
    'rgba(1, 2, 3, .)', 'rgb(1000, 0, 0)', 'rgb(-1, 0, 0)', 'rgb(1.5, 0, 0)', 'hsl(0, 0%, 0%)', 'var(--c)',
    '#abc; }', null, undefined,
  ])('reads nothing from %j', (text) => {
    expect(parseCssColor(text)).toBeNull()
    expect(typstColor(text)).toBeNull()
    expect(isDarkColor(text)).toBe(false)
  })
})

describe('typstColor and isDarkColor', () => {
  it.each([
    ['#AbC', 'rgb("#AbC")', false],
    [' #1e293bcc ', 'rgb("#1e293bcc")', true],
    ['rgba(59, 130, 246, 0.28)', 'rgb(59, 130, 246, 28%)', false],
    ['rgb(0, 0, 0)', 'rgb(0, 0, 0, 100%)', true],
    ['rgba(0, 0, 0, 0.1)', 'rgb(0, 0, 0, 10%)', false],
    ['rgba(0, 0, 0, 0.005)', 'rgb(0, 0, 0, 1%)', false],
    ['#808080', 'rgb("#808080")', false],
    ['#7f7f7f', 'rgb("#7f7f7f")', true],
  ])('%j -> %s, dark %s', (text, typst, dark) => {
    expect(typstColor(text)).toBe(typst)
    expect(isDarkColor(text)).toBe(dark)
  })
})

describe('boxEdgePoint', () => {
  const box = { x: 0, y: 0, width: 100, height: 50 }
  it.each([
    [{ x: 200, y: 25 }, { x: 100, y: 25 }],
    [{ x: -50, y: 25 }, { x: 0, y: 25 }],
    [{ x: 50, y: 125 }, { x: 50, y: 50 }],
    [{ x: 150, y: 125 }, { x: 75, y: 50 }],
    [{ x: 50, y: 25 }, { x: 50, y: 25 }],
  ])('towards %j leaves at %j', (target, point) => {
    expect(boxEdgePoint(box, target)).toEqual(point)
  })
})

describe('nodesToPrint and edgesToPrint', () => {
  const nodes = [node('a', 0, 0), node('b', 0, 0), node('c', 0, 0)]
  it.each([
    { ids: [], printed: ['a', 'b', 'c'] },
    { ids: ['c', 'a'], printed: ['a', 'c'] },
    { ids: ['c', 'c', 'zz'], printed: ['c'] },
    { ids: ['zz'], printed: [] },
  ])('ids $ids print $printed, in the store order', ({ ids, printed }) => {
    expect(nodesToPrint(nodes, ids).map((n) => n.id)).toEqual(printed)
  })

  it('keeps the links between two different printed notes, in order', () => {
    const links: PrintEdge[] = [edge('c', 'a'), edge('a', 'a'), edge('a', 'b'), edge('b', 'x'), edge('a', 'c')]
    expect(edgesToPrint([nodes[0]!, nodes[2]!], links)).toEqual([links[0], links[4]])
  })
})
