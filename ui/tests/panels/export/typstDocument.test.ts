import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Edge, Node } from '../../../src/bridge/contracts'
import {
  DEFAULT_EXPORT_OPTIONS,
  DOI_RESOLVER,
  buildTypstDocument,
  escapeTypstText,
  exportFileName,
  exportToPdf,
  markdownToTypst,
} from '../../../src/panels/export/typstDocument'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { linkRecord, noteRecord } from '../../fixtures/records'

const note = (id: string, rest: Partial<Node> = {}): Node => noteRecord({ id, title: id.toUpperCase(), ...rest })

const link = (source: string, target: string, linkType = 'related'): Edge =>
  linkRecord({ id: `${source}-${target}-${linkType}`, source_node_id: source, target_node_id: target, link_type: linkType })

const lines = (...rows: string[]) => rows.join('\n')

/** The preamble with the default page and text settings, before any title block. */
const PREAMBLE = lines(
  '#set page(',
  '  paper: "a4",',
  '  margin: 2.5cm,',
  ')',
  '',
  '#set text(',
  '  font: "New Computer Modern",',
  '  size: 11pt,',
  ')',
  '',
  '#set par(justify: true)',
  '',
  '#set heading(numbering: "1.1")',
  '',
  '',
)

/** Everything after the preamble of a document without a title. */
function body(nodes: readonly Node[], edges: readonly Edge[] = [], options = {}): string {
  const source = buildTypstDocument(nodes, edges, { title: '', ...options })
  expect(source.startsWith(PREAMBLE)).toBe(true)
  return source.slice(PREAMBLE.length)
}

describe('buildTypstDocument', () => {
  it('writes the preamble, the title block, one section per note and the connections', () => {
    const nodes = [
      note('a', { title: 'Alpha', markdown_content: '# Start\n\nHello **big** *world*', canvas_x: 0 }),
      note('b', { title: 'Beta #2', canvas_x: 300 }),
    ]
    const source = buildTypstDocument(nodes, [link('a', 'b')], { title: 'Ideas', author: 'Ada', date: '2026-03-01' })
    expect(source).toBe(
      PREAMBLE +
      lines(
        '#align(center)[',
        '  #text(size: 24pt, weight: "bold")[Ideas]',
        '  #v(0.5em)',
        '  #text(size: 12pt)[Ada]',
        '  #v(0.3em)',
        '  #text(size: 10pt, style: "italic")[2026-03-01]',
        ']',
        '',
        '#v(2em)',
        '',
        '== Alpha',
        '',
        '= Start',
        '',
        'Hello *big* _world_',
        '',
        '== Beta \\#2',
        '',
        '= Connections',
        '',
        '== Related',
        '',
        '- Alpha → Beta \\#2',
        '',
      ),
    )
  })

  it.each([
    {
      what: 'the defaults: the title "Kavex Export", no author or date lines',
      options: {},
      head: ['#align(center)[', '  #text(size: 24pt, weight: "bold")[Kavex Export]', ']'],
    },
    {
      what: 'a date without an author',
      options: { title: 'T', date: '2026-03-01', author: '' },
      head: [
        '#align(center)[',
        '  #text(size: 24pt, weight: "bold")[T]',
        '  #v(0.3em)',
        '  #text(size: 10pt, style: "italic")[2026-03-01]',
        ']',
      ],
    },
    { what: 'an empty title: no title block at all', options: { title: '', author: 'Ada' }, head: [] },
    {
      what: 'a title with markup characters, escaped',
      options: { title: 'a\\b $1 #x @y *z* _w_' },
      head: ['#align(center)[', '  #text(size: 24pt, weight: "bold")[a\\\\b \\$1 \\#x \\@y \\*z\\* \\_w\\_]', ']'],
    },
  ])('heads the document for $what', ({ options, head }) => {
    const source = buildTypstDocument([], [], options)
    expect(source).toBe(head.length ? PREAMBLE + lines(...head, '', '#v(2em)', '') : PREAMBLE.slice(0, -1))
  })

  it('takes paper, margin and font size from the options, key by key over the defaults', () => {
    const options = { paperSize: 'us-letter', marginSize: '1in', fontSize: '12pt', title: undefined }
    const source = buildTypstDocument([], [], options)
    expect(source).toContain('  paper: "us-letter",\n  margin: 1in,\n)')
    expect(source).toContain('  size: 12pt,\n)')
    // An option given as undefined is no option: the default title stays.
    expect(source).toContain('[Kavex Export]')
    expect(DEFAULT_EXPORT_OPTIONS).toEqual({
      title: 'Kavex Export',
      paperSize: 'a4',
      fontSize: '11pt',
      marginSize: '2.5cm',
      includeConnections: true,
    })
  })

  it.each([
    {
      what: 'the canvas rows, 200 units high, each left to right',
      positions: [[500, 10], [100, 150], [50, 250]],
      preserveOrder: false,
      order: ['(100, 150)', '(500, 10)', '(50, 250)'],
    },
    {
      what: 'the given order when it is preserved',
      positions: [[500, 10], [100, 150], [50, 250]],
      preserveOrder: true,
      order: ['(500, 10)', '(100, 150)', '(50, 250)'],
    },
    {
      what: 'the given order for notes at the same place',
      positions: [[40, 20], [40, 199], [40, 0], [-10, 399]],
      preserveOrder: false,
      order: ['(40, 20)', '(40, 199)', '(40, 0)', '(-10, 399)'],
    },
  ])('orders the sections by $what', ({ positions, preserveOrder, order }) => {
    const nodes = positions.map(([x, y], i) => note(`n${i}`, { title: `(${x}, ${y})`, canvas_x: x, canvas_y: y }))
    const source = buildTypstDocument(nodes, [], { preserveOrder })
    expect([...source.matchAll(/^== (.*)$/gm)].map((m) => m[1])).toEqual(order)
  })

  it.each([
    {
      what: 'byline and year, DOI link and the abstract line, all escaped',
      content: lines(
        '---',
        'doi: 10.1000/x_y',
        '---',
        '**Doe, J. & Roe, R.** (2024)',
        '',
        '*Journal of Notes*',
        '',
        'DOI: [10.1000/x_y]',
        '',
        '## Abstract',
        '',
        '  We study *notes*, #tags and $x$.  ',
        'A second line.',
      ),
      section: [
        '*Doe, J. & Roe, R.* (2024)',
        '',
        `#link("${DOI_RESOLVER}10.1000/x_y")[DOI: 10.1000/x\\_y]`,
        '',
        '=== Abstract',
        '',
        'We study \\*notes\\*, \\#tags and \\$x\\$.',
        '',
      ],
    },
    {
      what: 'the venue in italics when there is no byline with a year',
      content: '**Doe** wrote in *Notes_Quarterly* (no year)',
      section: ['_Notes\\_Quarterly_', ''],
    },
    {
      what: 'a DOI address holding a double quote, as a string literal',
      content: 'DOI:   [10.1/"a"]',
      section: ['#link("https://doi.org/10.1/\\"a\\"")[DOI: 10.1/"a"]', ''],
    },
    { what: 'nothing to pick', content: 'DOI: 10.1000/demo.2024.001 and ## Abstract in a line', section: [] },
  ])('writes a citation section with $what', ({ content, section }) => {
    const paper = note('p', { title: 'Doe et al. 2024', node_type: 'citation', markdown_content: content })
    expect(body([paper])).toBe(lines('== Doe et al. 2024', '', ...section))
  })

  it('groups the connections by link type, in the order each type first appears', () => {
    const nodes = [note('a'), note('b', { canvas_x: 300 }), note('c', { canvas_x: 600 })]
    const edges = [
      link('a', 'b', 'cites'),
      link('b', 'c', 'supports'),
      link('c', 'outside', 'cites'),
      link('a', 'c', ''),
      link('b', 'a', 'cites'),
      link('outside', 'a', 'blocks'),
      link('a', 'b', 'has_part'),
    ]
    expect(body(nodes, edges)).toBe(
      lines(
        '== A', '', '== B', '', '== C', '',
        '= Connections', '',
        '== Cites', '', '- A → B', '- B → A', '',
        '== Supports', '', '- B → C', '',
        '== Related', '', '- A → C', '',
        // A type whose links all leave the export keeps its heading.
        '== Blocks', '', '',
        '== Has\\_part', '', '- A → B', '',
      ),
    )
  })

  it.each([
    { what: 'unticked', edges: [link('a', 'b')], includeConnections: false },
    { what: 'without edges', edges: [], includeConnections: true },
  ])('has no connections heading $what', ({ edges, includeConnections }) => {
    const source = buildTypstDocument([note('a'), note('b')], edges, { includeConnections })
    expect(source).not.toContain('Connections')
  })

  it.each([
    {
      what: 'a "$" in a note passes, a "#" is escaped; in the title both are escaped',
      node: note('n', { title: 'Cost $5 #1', markdown_content: 'Cost $5$ #1' }),
      section: ['== Cost \\$5 \\#1', '', 'Cost $5$ \\#1', ''],
    },
    {
      what: 'a "# " line inside a fenced block becomes a heading, the rest of the block stays',
      node: note('n', { markdown_content: '```sh\n# install\nls #all @x\n```' }),
      section: ['== N', '', '```sh\n= install\nls #all @x\n```', ''],
    },
    {
      what: 'front matter is kept, its "---" lines become rules',
      node: note('n', { markdown_content: '---\ndate: 2026-01-12\n---\n\nText' }),
      section: ['== N', '', '#line(length: 100%)\ndate: 2026-01-12\n#line(length: 100%)\n\nText', ''],
    },
    { what: 'a note without text is only its heading', node: note('n', { markdown_content: '' }), section: ['== N', ''] },
  ])('writes a note section: $what', ({ node, section }) => {
    expect(body([node])).toBe(lines(...section))
  })

  it('names the "cites" links "Cites"', () => {
    expect(body([note('a'), note('b')], [link('a', 'b', 'cites')])).toContain('= Connections\n\n== Cites\n\n- A → B\n')
  })

  it('keeps link types, titles and picked texts from leaving their place in the document', () => {
    const source = buildTypstDocument(
      [
        note('a', { title: 'x`y // z' }),
        note('b', { title: 'q]p', node_type: 'citation', markdown_content: 'DOI: [10.1/[a]' }),
      ],
      [link('a', 'b', '#panic("type")')],
      { title: 'T](panic())', author: '`a' },
    )
    expect(source).toContain('[T\\](panic())]')
    expect(source).toContain('[\\`a]')
    expect(source).toContain('== x\\`y \\// z')
    expect(source).toContain('[DOI: 10.1/\\[a]')
    expect(source).toContain('== \\#panic("type")')
  })
})

describe('escapeTypstText', () => {
  it.each([
    ['plain words', 'plain words'],
    ['\\', '\\\\'],
    ['\\#', '\\\\\\#'],
    ['$x$ #h @r *s* _e_', '\\$x\\$ \\#h \\@r \\*s\\* \\_e\\_'],
    ['` [ ] // < > = -', '` [ ] // < > = -'],
  ])('%j becomes %j', (text, escaped) => {
    expect(escapeTypstText(text)).toBe(escaped)
  })
})

describe('markdownToTypst', () => {
  it.each([
    // The replacements, in their order.
    [
      '###### six\n##### five\n#### four\n### three\n## two\n# one',
      '====== six\n===== five\n==== four\n=== three\n== two\n= one',
    ],
    ['####### seven', '\\#\\#\\#\\#\\#\\#\\# seven'],
    ['**bold** and *emphasis* and **a** *b* **c**', '*bold* and _emphasis_ and *a* _b_ *c*'],
    ['[Kavex](https://kavex.test/a?b=1)', '#link("https://kavex.test/a?b=1")[Kavex]'],
    ['![diagram](pic.png)', '!#link("pic.png")[diagram]'],
    ['> quoted text\n>not a quote', '#quote[quoted text]\n>not a quote'],
    ['1. one\n22. two\n3.three', '+ one\n+ two\n3.three'],
    ['---\n----\n-- -', '#line(length: 100%)\n#line(length: 100%)\n-- -'],
    ['- bullet\n| a | b |\n[[Wiki Link]] ~ "q"', '- bullet\n| a | b |\n[[Wiki Link]] ~ "q"'],
    // Number signs and at-signs stay text.
    ['#demo #results', '\\#demo \\#results'],
    ['@x, a@b.com, @_u, @1, @-d', '\\@x, a\\@b.com, \\@_u, \\@1, \\@-d'],
    ['@ alone, a @. and @:', '@ alone, a @. and @:'],
    ['# Heading with #tag', '= Heading with \\#tag'],
    ['[#tag @x](https://e.test/#frag@y)', '#link("https://e.test/#frag@y")[\\#tag \\@x]'],
    ['[q](https://e.test/"x"\\y)', '#link("https://e.test/\\"x\\"\\\\y")[q]'],
    ['> quoted #tag', '#quote[quoted \\#tag]'],
    ['math $x^2 + #y$ and $ "#s" $', 'math $x^2 + \\#y$ and $ "#s" $'],
    // Code stays as written.
    ['`#tag @x` and `a`', '`#tag @x` and `a`'],
    ['```js\n#tag @x $\n```', '```js\n#tag @x $\n```'],
    ['```\n# title\n```', '```\n= title\n```'],
    ['``#two`` ```#three```', '``\\#two`` ```#three```'],
    ['see https://e.test/#a@b then #c', 'see https://e.test/#a@b then \\#c'],
    // What the engine would read across: closed here, or escaped.
    ['\\#kept \\\\#escaped \\`#x`', '\\#kept \\\\\\#escaped \\`\\#x\\`'],
    ['a `b and $c and /* d', 'a \\`b and \\$c and /\\* d'],
    ['a ] b [c] d', 'a \\] b [c] d'],
    [
      '[a](b)(c) [a](b)[c] [a](b).d [a](b); [a](b). e',
      '#link("b")[a];(c) #link("b")[a];[c] #link("b")[a];.d #link("b")[a];; #link("b")[a]. e',
    ],
    ['> a](b) [c]', '#quote[a\\](b) \\[c\\]]'],
    ['> a // b', '#quote[a // b\n]'],
    ['> [a](b)', '#quote[#link("b")[a]]'],
    ['x\\[a](b) y\\', 'x\\\\#link("b")[a] y\\'],
    ['\0#x\x01', '\\#x'],
  ])('%j becomes %j', (markdown, typst) => {
    expect(markdownToTypst(markdown)).toBe(typst)
  })
})

describe('exportFileName', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2026-03-01T23:30:00Z'))
  })
  afterEach(() => vi.useRealTimers())

  it.each([
    ['Ideas & Notes (part 2)', 'ideas-notes-part-2-2026-03-01.typ'],
    ['', 'kavex-export-2026-03-01.typ'],
    ['  --Ünïcode!!  ', 'n-code-2026-03-01.typ'],
    ['???', 'kavex-export-2026-03-01.typ'],
    ['Project Story', 'project-story-2026-03-01.typ'],
  ])('%j gives %j', (title, name) => {
    expect(exportFileName(title)).toBe(name)
  })

  it('falls back in the name while the document of an empty title field says "Untitled"', () => {
    // The dialog passes the field as typed to the name and "Untitled" to the document.
    expect(exportFileName('').replace(/\.typ$/, '.pdf')).toBe('kavex-export-2026-03-01.pdf')
    expect(buildTypstDocument([], [], { title: 'Untitled' })).toContain('[Untitled]')
  })
})

describe('exportToPdf', () => {
  let native: FakeNative
  beforeEach(() => {
    native = installFakeNative()
  })
  afterEach(() => uninstallFakeNative())

  const nodes = [note('a', { title: 'Alpha', markdown_content: '#x' }), note('b', { title: 'Beta' })]
  const options = { title: 'Doc', preserveOrder: true }

  it('compiles the document and resolves with the PDF bytes', async () => {
    const pdf = await exportToPdf(nodes, [link('a', 'b')], options)
    expect(Buffer.from(pdf).toString('latin1')).toBe('%PDF')
    expect(native.callsOf('compile_typst_pdf')).toEqual([{ source: buildTypstDocument(nodes, [link('a', 'b')], options) }])
  })

  it('rejects with the diagnostics when the compile fails', async () => {
    native.handle('compile_typst_pdf', () => {
      throw 'unknown variable: x; expected pattern'
    })
    await expect(exportToPdf(nodes, [], options)).rejects.toThrow(
      'PDF compilation failed: unknown variable: x; expected pattern',
    )
  })
})
