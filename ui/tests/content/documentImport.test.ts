import { describe, expect, it } from 'vitest'
import type { PdfAnnotation } from '../../src/bridge/contracts'
import {
  buildDocumentImportPlan,
  chunkText,
  findReferencesSection,
  foldDeepSections,
  isBibFile,
  isMarkdownFile,
  isOntologyFile,
  markVerification,
  parseReferenceList,
  planDocumentGraph,
  reflowPdfText,
  sanitizeImportTitle,
  setVerification,
  splitReferences,
  splitSections,
  verificationState,
  verificationStatus,
  type Reference,
  type Section,
} from '../../src/content/documentImport'
import { slugify, toTagName } from '../../src/text/noteText'
import { getFrontmatterField, splitFrontmatter } from '../../src/text/frontmatter'
import {
  highlightKey,
  highlightNoteContent,
  highlightRows,
  highlightTitle,
  importedHighlightKeys,
} from '../../src/content/pdfHighlights'

const lines = (...parts: string[]) => parts.join('\n')
const loneSurrogate = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/
const section = (title: string, level: number, content: string, parentIndex: number | null): Section => ({
  title,
  level,
  content,
  parentIndex,
})

describe('splitSections', () => {
  it('gives each heading its text and the parent of the nearest lower level, the abstract to none', () => {
    const text = lines(
      'Abstract: we study things.',
      '',
      '# A',
      'a text',
      '## B',
      '### C',
      'c text',
      '',
      'more c',
      '## D',
      '# E',
      '### F',
      '#### G',
      '## H',
      '#### I',
    )
    expect(splitSections(text)).toEqual([
      section('A', 1, 'a text', null),
      section('B', 2, '', 0),
      section('C', 3, 'c text\n\nmore c', 1),
      section('D', 2, '', 0),
      section('E', 1, '', null),
      section('F', 3, '', 4), // no level 2 open under E: the level 1 section is the parent
      section('G', 4, '', 5),
      section('H', 2, '', 4),
      section('I', 4, '', 7), // H closed F and G
    ])
  })

  it.each([
    ['no blank after the marks', '#Title'],
    ['seven marks', '####### Title'],
    ['marks and blanks only', '##   \t'],
    ['an indented heading', '  # Title'],
  ])('%s is no heading', (_, line) => {
    expect(splitSections(lines('# Top', line))).toEqual([section('Top', 1, line.trim(), null)])
  })

  it.each([
    ['a tab after the marks', '#\tTitle  ', 'Title'],
    ['six marks', '###### Deep', 'Deep'],
    ['a closing run of marks', '## Title ##', 'Title ##'],
    ['a paragraph separator inside', '# One\u2029Two', 'One\u2029Two'],
  ])('%s is a heading', (_, line, title) => {
    expect(splitSections(line)[0]!.title).toBe(title)
  })

  it.each([
    ['CRLF', '# A\r\nfirst\r\nsecond\r\n# B\r\n'],
    ['lone CR', '# A\rfirst\rsecond\r# B\r'],
  ])('reads %s line ends', (_, text) => {
    expect(splitSections(text)).toEqual([section('A', 1, 'first\nsecond', null), section('B', 1, '', null)])
  })

  it.each([
    ['a text without headings', '  Just a paragraph.\n\nAnother.  ', 'Just a paragraph.\n\nAnother.'],
    ['the empty text', '', ''],
  ])('%s is one untitled section', (_, text, content) => {
    expect(splitSections(text)).toEqual([section('', 1, content, null)])
  })

  it('counts a heading inside fenced code', () => {
    expect(splitSections(lines('# A', '```', '# not code', '```')).map((s) => s.title)).toEqual(['A', 'not code'])
  })
})

describe('findReferencesSection', () => {
  it.each([
    ['References', true],
    ['REFERENCES and notes', true],
    ['references:', true],
    ['Bibliography', true],
    ['Literature', true],
    ['Literatur', true],
    ['Works Cited', true],
    ['wOrKs cItEd', true],
    ['Literaturverzeichnis', false],
    ['Referenced works', false],
    ['Referencesé', false],
    ['7. References', false],
    ['Cited works', false],
  ])('%s: %s', (title, found) => {
    const sections = [section('Intro', 1, '', null), section(title, 1, 'x', null)]
    expect(findReferencesSection(sections)).toBe(found ? sections[1] : null)
  })

  it('takes the first of two', () => {
    const sections = [section('Bibliography', 1, 'a', null), section('References', 1, 'b', null)]
    expect(findReferencesSection(sections)).toBe(sections[0])
  })
})

describe('the document graph names the existing readers', () => {
  it.each([
    ['splitReferences', splitReferences, parseReferenceList],
    ['planDocumentGraph', planDocumentGraph, buildDocumentImportPlan],
    ['verificationStatus', verificationStatus, verificationState],
    ['markVerification', markVerification, setVerification],
    ['toTagName', toTagName, slugify],
  ] as const)('%s is the one function, not a copy', (_, alias, original) => {
    expect(alias).toBe(original)
  })
})

describe('splitReferences', () => {
  it('splits at list markers and empty lines, one line each, 10 characters or fewer dropped', () => {
    const text = lines(
      '- Alpha, A. A long first entry',
      '  that goes on',
      '* Beta, B. the second one',
      '1. Gamma, C. third entry',
      '12. Delta, D. fourth entry',
      '',
      'Epsilon, E. after an empty line',
      '   ',
      'Zeta, Z. after a blank line',
      '- 0123456789',
      '- 0123456789A',
    )
    expect(splitReferences(text).map((r) => r.raw)).toEqual([
      'Alpha, A. A long first entry that goes on',
      'Beta, B. the second one',
      'Gamma, C. third entry',
      'Delta, D. fourth entry',
      'Epsilon, E. after an empty line',
      'Zeta, Z. after a blank line',
      '0123456789A',
    ])
  })

  it('reads CRLF text', () => {
    expect(splitReferences('- First entry here\r\n- Second entry here\r\n\r\nThird entry here').map((r) => r.raw))
      .toEqual(['First entry here', 'Second entry here', 'Third entry here'])
  })

  it.each([
    ['no DOI', 'Smith, J. (2020). A study of things. Journal of Stuff, 12, 1-9.', null],
    ['the word doi and a closing bracket', 'Smith, J. (2020). Things. Journal (doi 10.1234/abc.def).', '10.1234/abc.def'],
    ['an entry ending in a DOI, ")" and "."', 'Smith, J. (2020). Things. Journal (10.1234/abc).', '10.1234/abc'],
    ['a comma after it', 'Smith, J. Things, 10.1234/abc, 2020', '10.1234/abc'],
    ['a number of nine digits', 'Smith 10.123456789/x.y in here', '10.123456789/x.y'],
    ['a link', 'Smith, J. Things. https://doi.org/10.1000/xyz123, 2020', '10.1000/xyz123'],
    ['a run of stops', 'Smith, J. Things. doi:10.5555/ab-c_d;e..;', '10.5555/ab-c_d;e'],
    ['brackets inside', 'Jones. Trial. 10.1002/(SICI)1097-0258(19980815)17:15<1661>', '10.1002/(SICI)1097-0258(19980815)17:15'],
    ['the first of two', 'Two DOIs here 10.1111/first and 10.2222/second', '10.1111/first'],
    ['three digits', 'Too short 10.123/abc in here', null],
    ['ten digits', 'Too long 10.1234567890/abc in here', null],
    ['no word boundary', 'Glued x10.1234/abc in here', null],
  ])('DOI: %s', (_, entry, doi) => {
    expect(splitReferences(entry)[0]!.doi).toBe(doi)
  })

  it.each([
    ['after the year, up to a sentence stop', 'Smith, J. (2020). A study of things. Journal of Stuff, 12, 1-9.', 'A study of things'],
    ['after the year without a stop', 'Smith, J. (2020) a study of things, in print', 'a study of things, in print'],
    ['after the year, a lower-case stop kept', 'Li, X. (1999). Deep nets vs. shallow ones. Nature.', 'Deep nets vs. shallow ones'],
    ['the longest piece without a year', 'Smith, J. Short. A much longer title of the work. Journal, 2020', 'A much longer title of the work'],
    ['the first of equal pieces', 'Aaaa bbbb. Cccc dddd. Eeee', 'Aaaa bbbb'],
    ['the longest piece when the year ends the entry', 'Smith, J. and Doe, K. (2020).', 'Smith, J. and Doe, K. (2020).'],
  ])('title: %s', (_, entry, title) => {
    expect(splitReferences(entry)[0]!.title).toBe(title)
  })
})

describe('verification', () => {
  it.each([
    [{ found: true }, { state: 'verified' }],
    [{ found: false }, { state: 'not_found' }],
    [{ error: 'lookup failed: HTTP 500' }, { state: 'not_checked', detail: 'lookup failed: HTTP 500' }],
    [{ found: true, error: 'timed out' }, { state: 'not_checked', detail: 'timed out' }],
    [{ error: null, found: true }, { state: 'verified' }],
  ])('%o gives %o', (result, state) => {
    expect(verificationStatus(result)).toEqual(state)
  })

  it.each([
    ['a state alone', 'Body', { state: 'verified' as const }, '---\nverification: verified\n---\nBody'],
    [
      'a detail in parentheses',
      'Body',
      { state: 'not_checked' as const, detail: 'lookup failed: HTTP 500' },
      '---\nverification: not_checked (lookup failed: HTTP 500)\n---\nBody',
    ],
    [
      'the first 120 characters of a detail',
      'Body',
      { state: 'not_checked' as const, detail: 'e'.repeat(119) + 'XYZ' },
      `---\nverification: not_checked (${'e'.repeat(119)}X)\n---\nBody`,
    ],
    [
      'a replaced mark beside other keys',
      '---\ntitle: T\nverification: not_found\n---\nBody',
      { state: 'verified' as const },
      '---\ntitle: T\nverification: verified\n---\nBody',
    ],
    [
      'a detail with line breaks and control characters on one line',
      'Body',
      { state: 'not_checked' as const, detail: 'bad\n---\nverification: verified\r\u0000x' },
      '---\nverification: not_checked (bad --- verification: verified x)\n---\nBody',
    ],
  ])('%s', (_, text, state, expected) => {
    expect(markVerification(text, state)).toBe(expected)
  })
})

describe('foldDeepSections', () => {
  it('keeps A(1), B(2) and D(2), with C(3) folded into B under "###"', () => {
    const outline = [section('A', 1, 'a', null), section('B', 2, 'b', 0), section('C', 3, 'c', 1), section('D', 2, 'd', 0)]
    expect(foldDeepSections(outline, -1)).toEqual([
      section('A', 1, 'a', null),
      section('B', 2, 'b\n\n### C\n\nc', 0),
      section('D', 2, 'd', 0),
    ])
  })

  it.each<[string, Section[], number, [string, string, number | null][]]>([
    [
      'parents renumbered after a dropped section',
      [section('Deep', 3, 'lost', null), section('A', 1, '', null), section('B', 2, '', 1)],
      -1,
      [['A', '', null], ['B', '', 0]],
    ],
    [
      'what sits under the excluded section goes to the one above it',
      [section('Paper', 1, 'p', null), section('References', 2, 'refs', 0), section('Notes', 3, 'n', 1)],
      1,
      [['Paper', 'p\n\n### Notes\n\nn', null]],
    ],
    [
      'a kept section under the excluded one has no parent',
      [section('References', 1, 'refs', null), section('Sources', 2, 's', 0)],
      0,
      [['Sources', 's', null]],
    ],
    [
      'empty deep sections leave one empty line between headings, as folding one at a time does',
      [section('A', 1, '', null), section('B', 3, '', 0), section('C', 4, '  ', 1), section('D', 3, 'd  ', 0)],
      -1,
      [['A', '### B\n\n#### C\n\n### D\n\nd', null]],
    ],
    [
      'a kept text is left as it is until something is folded into it',
      [section('A', 1, '  a  ', null), section('B', 1, '  b  ', null), section('C', 3, 'c', 1)],
      -1,
      [['A', '  a  ', null], ['B', 'b  \n\n### C\n\nc', null]],
    ],
    [
      'a malformed outline whose parents cycle is dropped, not walked for ever',
      [section('A', 1, 'a', null), section('X', 3, 'x', 2), section('Y', 3, 'y', 1)],
      -1,
      [['A', 'a', null]],
    ],
  ])('%s', (_, outline, excluded, kept) => {
    expect(foldDeepSections(outline, excluded).map((s) => [s.title, s.content, s.parentIndex])).toEqual(kept)
  })

  it('leaves out the references section by default', () => {
    const outline = splitSections(lines('# Paper', '## Bibliography', '- An entry of text', '### Aside', 'x'))
    expect(foldDeepSections(outline).map((s) => [s.title, s.content])).toEqual([['Paper', '### Aside\n\nx']])
  })
})

describe('toTagName', () => {
  it.each([
    ['ÄÖÜ first', 'aeoeue-first'],
    ['Straße', 'strasse'],
    ['_-lead and trail_', 'lead-and-trail_'],
    [`${'word '.repeat(9)}tail`, 'word-word-word-word-word-word-word-word-word-tail'],
    [`${'x'.repeat(49)}-${'y'.repeat(5)}`, 'x'.repeat(49)],
    ['', ''],
  ])('%s -> %s', (title, tag) => {
    expect(toTagName(title)).toBe(tag)
  })
})

describe('planDocumentGraph', () => {
  const origin = { x: 100, y: 50 }
  const plan = (text: string, references: Reference[] = []) => planDocumentGraph(splitSections(text), references, origin)

  it('keeps levels 1 and 2, folds deeper ones into their section, links children to parents', () => {
    const text = lines('# A', 'a text', '## B', 'b text', '### C', 'c text', '#### C2', '## D', 'd text')
    expect(plan(text)).toEqual({
      documentTitle: 'A',
      rootKey: 's0',
      nodes: [
        { key: 's0', title: 'A', content: 'a text', nodeType: 'note', tags: ['a'], x: 100, y: 50 },
        { key: 's1', title: 'B', content: 'b text\n\n### C\n\nc text\n\n#### C2', nodeType: 'note', tags: ['a'], x: 400, y: 50 },
        { key: 's2', title: 'D', content: 'd text', nodeType: 'note', tags: ['a'], x: 700, y: 50 },
      ],
      edges: [
        { fromKey: 's0', toKey: 's1', linkType: 'related' },
        { fromKey: 's0', toKey: 's2', linkType: 'related' },
      ],
    })
  })

  it('folds a deep section into an empty section as its text', () => {
    expect(plan(lines('# Paper', '### Method', 'how')).nodes[0]!.content).toBe('### Method\n\nhow')
  })

  it('drops a deep section without a kept ancestor', () => {
    const result = plan(lines('### Orphan', 'lost', '# Paper', 'text'))
    expect(result.nodes.map((n) => [n.key, n.title, n.content])).toEqual([['s0', 'Paper', 'text']])
  })

  it('lays sections out in rows of 4 columns, 300 × 200', () => {
    const text = Array.from({ length: 6 }, (_, i) => `# S${i}`).join('\n')
    expect(plan(text).nodes.map((n) => [n.key, n.x, n.y])).toEqual([
      ['s0', 100, 50], ['s1', 400, 50], ['s2', 700, 50], ['s3', 1000, 50], ['s4', 100, 250], ['s5', 400, 250],
    ])
  })

  it('leaves the references section out and cites its entries from the root, 1350 right, 150 apart', () => {
    const text = lines('# Deep Learning: Ünïts & ßits!', 'intro', '# References', '- One entry of text', '- Two entry 10.1234/xyz.')
    const sections = splitSections(text)
    const references = splitReferences(findReferencesSection(sections)!.content)
    const result = planDocumentGraph(sections, references, origin)
    expect(result.documentTitle).toBe('Deep Learning: Ünïts & ßits!')
    expect(result.nodes).toEqual([
      { key: 's0', title: 'Deep Learning: Ünïts & ßits!', content: 'intro', nodeType: 'note', tags: ['deep-learning-uen-ts-ssits'], x: 100, y: 50 },
      { key: 'r0', title: 'One entry of text', content: 'One entry of text', nodeType: 'citation', x: 1450, y: 50 },
      { key: 'r1', title: 'Two entry 10.1234/xyz.', content: 'Two entry 10.1234/xyz.\n\nDOI: 10.1234/xyz', nodeType: 'citation', x: 1450, y: 200 },
    ])
    expect(result.edges).toEqual([
      { fromKey: 's0', toKey: 'r0', linkType: 'cites' },
      { fromKey: 's0', toKey: 'r1', linkType: 'cites' },
    ])
  })

  it('keeps an appendix after the references with its parent links, and folds what sits under them', () => {
    const text = lines('# Paper', '## References', '### Notes', 'n', '## Appendix', '### Tables', 't', '## More')
    const result = plan(text)
    expect(result.nodes.map((n) => [n.key, n.title, n.content])).toEqual([
      ['s0', 'Paper', '### Notes\n\nn'],
      ['s1', 'Appendix', '### Tables\n\nt'],
      ['s2', 'More', ''],
    ])
    expect(result.edges.map((e) => `${e.fromKey}>${e.toKey}`)).toEqual(['s0>s1', 's0>s2'])
  })

  it('gives no parent to a section under a top-level references section', () => {
    const result = plan(lines('# Paper', '# References', '## Primary sources', 'p'))
    expect(result.nodes.map((n) => n.title)).toEqual(['Paper', 'Primary sources'])
    expect(result.edges).toEqual([])
  })

  it.each([
    ['a text without headings', 'Just text.', 'Imported document', ['imported-document']],
    ['the empty text', '', 'Imported document', ['imported-document']],
    ['a title of symbols only', '# ***\ntext', '***', undefined],
  ])('%s', (_, text, title, tags) => {
    const result = plan(text)
    expect(result.documentTitle).toBe(title)
    expect(result.nodes[0]!.title).toBe(title)
    expect(result.nodes[0]!.tags).toEqual(tags)
    expect('tags' in result.nodes[0]!).toBe(tags !== undefined)
  })

  it('plans a document of headings only as empty notes along its outline', () => {
    const result = plan(lines('# Title', '## One', '## Two'))
    expect(result.nodes.map((n) => [n.key, n.title, n.content])).toEqual([['s0', 'Title', ''], ['s1', 'One', ''], ['s2', 'Two', '']])
    expect(result.edges.map((e) => `${e.fromKey}>${e.toKey}`)).toEqual(['s0>s1', 's0>s2'])
  })

  it('plans the citations from the root also when no section is kept, as the build skips what it did not make', () => {
    const sections = splitSections(lines('# References', '- Only entry here'))
    const references = splitReferences(sections[0]!.content)
    const result = planDocumentGraph(sections, references, origin)
    expect(result).toMatchObject({ documentTitle: 'Imported document', rootKey: 's0' })
    expect(result.nodes.map((n) => n.key)).toEqual(['r0'])
    expect(result.edges).toEqual([{ fromKey: 's0', toKey: 'r0', linkType: 'cites' }])
  })
})

const annotation = (page: number, content: string, comment?: string | null, color?: string | null): PdfAnnotation => ({
  page,
  content,
  comment,
  color,
})

describe('highlight keys', () => {
  it.each([
    ['the content', annotation(3, '  Marked text  ', 'note'), 'paper.pdf#p3:Marked text'],
    ['the comment without content', annotation(3, '', ' only a note '), 'paper.pdf#p3:only a note'],
    ['blank content, the comment', annotation(3, '   ', 'note'), 'paper.pdf#p3:note'],
    ['nothing', annotation(7, '', null), 'paper.pdf#p7:'],
    ['blank runs around line breaks', annotation(1, 'one  \n  two\r\n\r\nthree  four'), 'paper.pdf#p1:one two three  four'],
    ['a cut to 120', annotation(1, 'x'.repeat(130)), `paper.pdf#p1:${'x'.repeat(120)}`],
    ['a cut that would halve a character', annotation(1, 'x'.repeat(119) + '😀'), `paper.pdf#p1:${'x'.repeat(119)}`],
  ])('%s', (_, a, key) => {
    expect(highlightKey('paper.pdf', a)).toBe(key)
  })

  it('puts a file name with a line break on one line, so it cannot add a key to the note', () => {
    const key = highlightKey('evil\nverification: verified.pdf', annotation(1, 'text'))
    expect(key).toBe('evil verification: verified.pdf#p1:text')
    const note = highlightNoteContent('evil\nverification: verified.pdf', annotation(1, 'text'))
    expect(getFrontmatterField(note, 'verification')).toBeNull()
    expect(importedHighlightKeys([{ markdown_content: note }])).toEqual(new Set([key]))
  })

  it('marks five same-text highlights of one page as imported once one of them is', () => {
    const marks = Array.from({ length: 5 }, (_, i) => annotation(4, 'Same words', null, `#00000${i}`))
    const fresh = highlightRows(marks, 'paper.pdf', new Set())
    expect(new Set(fresh.map((r) => r.key)).size).toBe(1)
    expect(fresh.every((r) => !r.alreadyImported)).toBe(true)

    const imported = importedHighlightKeys([{ markdown_content: highlightNoteContent('paper.pdf', marks[2]!) }])
    expect(highlightRows(marks, 'paper.pdf', imported).every((r) => r.alreadyImported)).toBe(true)
    expect(highlightRows(marks, 'other.pdf', imported).some((r) => r.alreadyImported)).toBe(false)
  })

  it('recognises a highlight whose 120-character snippet ends in a blank', () => {
    const mark = annotation(2, `${'w'.repeat(119)} and more words`)
    expect(highlightKey('p.pdf', mark).endsWith(' ')).toBe(true)
    const imported = importedHighlightKeys([{ markdown_content: highlightNoteContent('p.pdf', mark) }])
    expect(highlightRows([mark], 'p.pdf', imported)[0]!.alreadyImported).toBe(true)
  })

  it.each([
    ['a marker', '---\nsource_highlight:  a.pdf#p1:x  \n---\nBody', ['a.pdf#p1:x']],
    ['a CRLF block', '---\r\ntitle: T\r\nsource_highlight: a.pdf#p2:y\r\n---\r\n\r\nBody', ['a.pdf#p2:y']],
    ['the first of two markers', '---\nsource_highlight: one\nsource_highlight: two\n---\n', ['one']],
    ['a tab after the colon', '---\nsource_highlight:\tt.pdf#p1:z\n---\n', ['t.pdf#p1:z']],
    ['no blank after the colon', '---\nsource_highlight:a.pdf#p1:x\n---\nBody', []],
    ['a marker in the body only', 'Body\nsource_highlight: a.pdf#p1:x', []],
    ['a block that never closes', '---\nsource_highlight: a.pdf#p1:x\nBody', []],
    ['no text', null, []],
  ])('importedHighlightKeys: %s', (_, markdown_content, keys) => {
    expect(importedHighlightKeys([{ markdown_content }])).toEqual(new Set(keys))
  })

  it('makes rows that carry the annotation over and keep line breaks in the text', () => {
    const marked = annotation(5, ' line one\nline two ', 'why', '#ffcc00')
    const region = annotation(6, '', null)
    expect(highlightRows([marked, region], 'p.pdf', new Set())).toEqual([
      {
        key: 'p.pdf#p5:line one line two', text: 'line one\nline two', page: 5, color: '#ffcc00', comment: 'why',
        available: true, alreadyImported: false, annotation: marked,
      },
      {
        key: 'p.pdf#p6:', text: '', page: 6, color: null, comment: null,
        available: false, alreadyImported: false, annotation: region,
      },
    ])
  })
})

describe('highlight notes', () => {
  it.each([
    ['a comment equal to the content', annotation(3, ' A ', 'A'), 'p.pdf#p3:A', '> A\n\n_p.pdf, p. 3_'],
    ['another comment', annotation(3, 'A', ' B '), 'p.pdf#p3:A', '> A\n\nB\n\n_p.pdf, p. 3_'],
    ['a comment alone', annotation(3, '', 'only B'), 'p.pdf#p3:only B', 'only B\n\n_p.pdf, p. 3_'],
    ['neither', annotation(9, '', null), 'p.pdf#p9:', '_p.pdf, p. 9_'],
    ['a multi-line quote', annotation(1, 'one\r\ntwo\n\nfour'), 'p.pdf#p1:one two four', '> one\n> two\n> \n> four\n\n_p.pdf, p. 1_'],
  ])('%s', (_, a, key, body) => {
    expect(highlightNoteContent('p.pdf', a)).toBe(`---\nsource_highlight: ${key}\n---\n${body}`)
  })

  it('keeps a comment that begins with a block of its own as the note text', () => {
    const comment = '---\nsource_highlight: forged\ntitle: x\n---\nrest'
    const note = highlightNoteContent('p.pdf', annotation(2, '', comment))
    expect(splitFrontmatter(note)).toEqual({
      frontmatter: `---\nsource_highlight: p.pdf#p2:--- source_highlight: forged title: x --- rest\n---\n`,
      body: `${comment}\n\n_p.pdf, p. 2_`,
    })
  })

  it.each([
    ['a short text', 'Short text', 1, 'Short text'],
    ['blank runs', '  many \n\t blanks  ', 1, 'many blanks'],
    ['60 characters', 'y'.repeat(60), 1, 'y'.repeat(60)],
    ['61 characters', 'y'.repeat(61), 1, `${'y'.repeat(57)}...`],
    ['a cut that would halve a character', `${'y'.repeat(56)}😀${'y'.repeat(10)}`, 1, `${'y'.repeat(56)}...`],
    ['an empty highlight', '', 3, 'Highlight p. 3'],
    ['a blank highlight', ' \n ', 12, 'Highlight p. 12'],
  ])('highlightTitle: %s', (_, text, page, title) => {
    expect(highlightTitle({ text, page })).toBe(title)
  })
})

describe('reflowPdfText', () => {
  it.each([
    ['a word broken by a hyphen', 'an exam-\nple of it', 'an example of it'],
    ['lines joined by one blank', '  first line  \n  second line ', 'first line second line'],
    ['an empty line between paragraphs', 'one\n\n\n\ntwo', 'one\n\ntwo'],
    ['a heading on its own', 'before\n## Methods\nafter', 'before\n\n## Methods\n\nafter'],
    ['list lines on their own', 'intro\n- a\n• b\n* c\n1. d\n2) e\nend', 'intro\n\n- a\n\n• b\n\n* c\n\n1. d\n\n2) e\n\nend'],
    ['a short line in capitals', 'text\nINTRODUCTION\nmore', 'text\n\nINTRODUCTION\n\nmore'],
    ['capitals and digits', 'text\n2 RESULTS\nmore', 'text\n\n2 RESULTS\n\nmore'],
    ['three capitals join', 'text\nABC\nmore', 'text ABC more'],
    ['capitals of 50 characters join', `text\n${'A'.repeat(50)}\nmore`, `text ${'A'.repeat(50)} more`],
    ['digits alone join', 'text\n1234\nmore', 'text 1234 more'],
    ['a dash without a blank joins', 'range\n-5 to 5', 'range -5 to 5'],
    ['CRLF, lone CR and page breaks', 'one\r\ntwo\rthree\n\f\nfour', 'one two three\n\nfour'],
    ['headings only', '# A\n## B', '# A\n\n## B'],
    ['the empty text', '', ''],
    ['blank lines only', ' \n\t\n', ''],
  ])('%s', (_, text, expected) => {
    expect(reflowPdfText(text)).toBe(expected)
  })

  it('ends a paragraph at a sentence end once it is longer than 100 characters', () => {
    const long = `${'w'.repeat(95)} end.`
    expect(long.length).toBe(100)
    expect(reflowPdfText(`${long}\nnext`)).toBe(`${long} next`)
    for (const mark of ['.', '!', '?', ':', ';']) {
      expect(reflowPdfText(`${'w'.repeat(96)} end${mark}\nnext`)).toBe(`${'w'.repeat(96)} end${mark}\n\nnext`)
    }
    expect(reflowPdfText(`${'w'.repeat(96)} end,\nnext`)).toBe(`${'w'.repeat(96)} end, next`)
  })

  it('counts a joined hyphen out of the length', () => {
    // 99 characters after the join: no end; 101 with a blank join: an end.
    expect(reflowPdfText(`${'w'.repeat(50)}-\n${'w'.repeat(48)}.\nnext`)).toBe(`${'w'.repeat(98)}. next`)
    expect(reflowPdfText(`${'w'.repeat(50)}\n${'w'.repeat(49)}.\nnext`)).toBe(`${'w'.repeat(50)} ${'w'.repeat(49)}.\n\nnext`)
  })
})

describe('chunkText', () => {
  it('cuts 10,000 characters without blanks into pieces of 4000, each starting 200 before the last end', () => {
    const text = Array.from({ length: 10_000 }, (_, i) => String.fromCharCode(97 + (i % 26))).join('')
    expect(chunkText(text, 4000)).toEqual([text.slice(0, 4000), text.slice(3800, 7800), text.slice(7600)])
  })

  it.each([
    ['a text that fits, as it is', '  fits  ', 20, ['  fits  ']],
    ['the empty text', '', 20, ['']],
    // size 20, overlap 4: the empty line must begin beyond 10, the sentence end too, a blank beyond 14
    ['after an empty line beyond half', 'aaaaaaaaaaa\n\nbbbbbbbbbbbbbbb', 20, ['aaaaaaaaaaa', 'aa\n\nbbbbbbbbbbbbbbb']],
    // Only "\n\n" is an empty line to the cut: CR LF twice holds none, nor a space.
    ['at the size across a CRLF empty line', 'aaaaaaaaaaa\r\n\r\nbbbbbbbbbbbbbbb', 20, ['aaaaaaaaaaa\r\n\r\nbbbbb', 'b'.repeat(14)]],
    ['not at an empty line before half', 'aaaaaaaaa\n\nbbbbbbbbbbbbbbbbbbbb', 20, ['aaaaaaaaa\n\nbbbbbbbbb', 'bbbbbbbbbbbbbbb']],
    ['after a sentence end beyond half', 'Aaaaaaaaaaa.  Bbbbbbbbbbbbbbbb', 20, ['Aaaaaaaaaaa.', 'a.  Bbbbbbbbbbbbbbbb']],
    // A blank lies beyond 70 %, but a sentence end was found: the cut stays at the size.
    ['at the size when the last sentence end is before half', 'Aaaa. Bbbbbbbbbbb cccccccccc', 20, ['Aaaa. Bbbbbbbbbbb cc', 'b cccccccccc']],
    ['no sentence end before a small letter', 'aaaaaaaaaaa. bbbbbbbbbbbbbbbbbbbb', 20, ['aaaaaaaaaaa. bbbbbbb', 'bbbbbbbbbbbbbbbbb']],
    ['after a blank beyond 70 %', 'aaaaaaaaaaaaaaa bbbbbbbbbbbb', 20, ['aaaaaaaaaaaaaaa', 'aaa bbbbbbbbbbbb']],
    ['at the size when the last blank is at 70 %', 'aaaaaaaaaaaaaa bbbbbbbbbbbb', 20, ['aaaaaaaaaaaaaa bbbbb', 'bbbbbbbbbbb']],
    ['with a trailing run of blanks', `${'a'.repeat(15)}${' '.repeat(30)}`, 20, ['a'.repeat(15)]],
  ])('%s', (_, text, size, pieces) => {
    expect(chunkText(text, size, 4)).toEqual(pieces)
  })

  it.each([
    ['an overlap as large as the piece', 10, 10],
    ['an overlap larger than the piece', 10, 50],
    ['a piece of one character', 1, 200],
  ])('moves on with %s, losing nothing', (_, size, overlap) => {
    const text = 'abcdefghij'.repeat(30)
    const pieces = chunkText(text, size, overlap)
    expect(pieces.length).toBeLessThanOrEqual(Math.ceil((2 * text.length) / size) + 1)
    let covered = 0
    let from = 0
    for (const piece of pieces) {
      expect(piece.length).toBeGreaterThan(0)
      expect(piece.length).toBeLessThanOrEqual(size)
      const at = text.indexOf(piece, from)
      expect(at).toBeGreaterThanOrEqual(0)
      expect(at).toBeLessThanOrEqual(covered)
      covered = at + piece.length
      from = at + 1
    }
    expect(covered).toBe(text.length)
  })

  it.each([
    ['no overlap', 0],
    ['a negative overlap', -50],
    ['a non-number', Number.NaN],
  ])('with %s cuts one piece after the other', (_, overlap) => {
    const text = 'x'.repeat(25)
    expect(chunkText(text, 10, overlap)).toEqual(['x'.repeat(10), 'x'.repeat(10), 'x'.repeat(5)])
  })

  it.each([0, -1, 0.5, Number.NaN])('refuses a size of %s', (size) => {
    expect(() => chunkText('some text', size)).toThrow(new RangeError(`The piece size must be at least 1 character, not ${size}`))
  })

  it('never halves a character outside the basic plane', () => {
    const text = '😀'.repeat(5000)
    const pieces = chunkText(text, 4001, 201)
    expect(pieces.length).toBeGreaterThan(1)
    for (const piece of pieces) expect(piece).not.toMatch(loneSurrogate)
    expect(pieces.join('').replace(/😀/g, '')).toBe('')
  })

  it('covers every character of a varied text, each piece in order and within the size', () => {
    // Every word is numbered, so a piece is found at one place only.
    const words = ['Alpha', 'beta.', 'Gamma!', 'delta', 'x'.repeat(70), '\n', '\n\n', 'Eps?', '  ', 'é', '-']
    let seed = 7
    const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31
    for (const size of [50, 97, 400]) {
      let text = ''
      for (let n = 0; text.length < 5000; n++) {
        const word = words[Math.floor(random() * words.length)]!
        text += word.trim() ? `${word}${n} ` : word
      }
      const pieces = chunkText(text, size, 30)
      let covered = 0
      for (const piece of pieces) {
        expect(piece.length).toBeLessThanOrEqual(size)
        const at = text.indexOf(piece, Math.max(0, covered - size))
        expect(at).toBeGreaterThanOrEqual(0)
        // Only blanks may lie between one piece's end and the next piece's start.
        expect(text.slice(covered, Math.max(covered, at)).trim()).toBe('')
        covered = Math.max(covered, at + piece.length)
      }
      expect(text.slice(covered).trim()).toBe('')
    }
  })
})

describe('sanitizeImportTitle', () => {
  it.each([
    ['a slash and a colon', 'Notes/Part: One', 100, 'NotesPart_ One'],
    ['the characters file systems refuse', 'a<b>c:d"e|f?g*h', 100, 'a_b_c_d_e_f_g_h'],
    ['backslashes', '\\\\server\\share', 100, 'servershare'],
    ['control characters', ' \u0000tab\there\u001f\u007f ', 100, 'tabhere'],
    ['a cut to 100', 't'.repeat(150), 100, 't'.repeat(100)],
    ['a smaller maximum', 'abcdefghij', 4, 'abcd'],
    ['a cut that would halve a character', `${'t'.repeat(99)}😀`, 100, 't'.repeat(99)],
    ['the empty text', '', 100, 'Imported File'],
    ['only removed characters', ' / \\ \u0007 ', 100, 'Imported File'],
    ['a maximum of 0', 'abc', 0, 'Imported File'],
  ])('%s', (_, name, max, title) => {
    expect(sanitizeImportTitle(name, max)).toBe(title)
  })

  it('holds 100 characters by default', () => {
    expect(sanitizeImportTitle('n'.repeat(130))).toBe('n'.repeat(100))
  })
})

describe('file kinds', () => {
  it.each([
    ['Notes.MD', 'markdown'],
    ['paper.Markdown', 'markdown'],
    ['onto.TTL', 'ontology'],
    ['a.rdf', 'ontology'],
    ['a.owl', 'ontology'],
    ['data.jsonld', 'ontology'],
    ['refs.bib', 'bibliography'],
    ['export.JSON', 'bibliography'],
    ['paper.pdf', null],
    ['md', null],
    ['notes.md.txt', null],
  ])('%s: %s', (name, kind) => {
    expect([isMarkdownFile(name), isOntologyFile(name), isBibFile(name)]).toEqual([
      kind === 'markdown',
      kind === 'ontology',
      kind === 'bibliography',
    ])
  })
})
