// Paper notes read and written, and bibliography files as the citation import reads them.
import { describe, expect, it } from 'vitest'
import {
  DOI_RESOLVER,
  bibEntryNoteText,
  citationNoteText,
  citationStubFieldsOf,
  citationStubText,
  citationToMarkdown,
  cleanBibTeXValue,
  extractCitationMetadata,
  extractDOI,
  extractDoi,
  extractSemanticScholarId,
  extractZoteroKey,
  formatBibTeXAuthors,
  paperNoteText,
  paperToMarkdown,
  parseBibliography,
  parseCitations,
  readFrontMatterFields,
  type BibEntry,
} from '../../src/text/citations'
import { DOI_RESOLVER as exportResolver } from '../../src/panels/export/typstDocument'

describe('the summary names', () => {
  it('are the functions themselves, and the export shares the resolver', () => {
    expect(extractDoi).toBe(extractDOI)
    expect(paperToMarkdown).toBe(paperNoteText)
    expect(parseCitations).toBe(parseBibliography)
    expect(citationToMarkdown).toBe(bibEntryNoteText)
    expect(exportResolver).toBe(DOI_RESOLVER)
  })
})

describe('extractDOI', () => {
  it.each([
    ['a front-matter doi wins over everything after it', '---\ntitle: T\ndoi: 10.9999/front\n---\nSee https://doi.org/10.1234/abcd', '10.9999/front'],
    ['the front-matter value is taken as written', '---\ndoi:   10.1234/x.  \n---\n', '10.1234/x.'],
    ['the text is trimmed before its front matter is looked for', '  \n---\ndoi: 10.5555/lead\n---\n', '10.5555/lead'],
    ['an empty doi line is no DOI', '---\ndoi:\n---\nDOI: 10.1234/body', '10.1234/body'],
    ['a whole text that is one DOI loses its trailing punctuation', ' 10.1234/abcd.;: ', '10.1234/abcd'],
    ['a sentence ending in a DOI', 'Shown in 10.1234/abcd.', '10.1234/abcd'],
    ['a resolver link beats an earlier bare DOI', 'First 10.1111/bare then https://doi.org/10.2222/linked', '10.2222/linked'],
    ["the resolver's host in any case", 'at HTTPS://DOI.ORG/10.3333/Up), done', '10.3333/Up'],
    ['a "DOI:" label beats an earlier bare DOI', 'cf. 10.4444/early; (doi: 10.3333/lab) ', '10.3333/lab'],
    ['a label without a blank', 'DOI:10.1234/x-y];', '10.1234/x-y'],
    ['the link of a paper note', '# T\n\n**DOI:** [10.1000/a.b](https://doi.org/10.1000/a.b)\n', '10.1000/a.b'],
    ['three digits are too few', '10.123/abc', null],
    ['a DOI inside a word is none', 'x10.1234/abcd', null],
    ['no identifier', 'no identifier here', null],
    ['empty', '', null],
    ['missing', null, null],
    ['missing', undefined, null],
  ])('%s', (_, text, doi) => {
    expect(extractDOI(text)).toBe(doi)
  })
})

describe('the front-matter readers', () => {
  it.each([
    ['---\nzotero_key:  ABCD1234 \nsemantic_scholar_id: s2\n---\n# T', 'ABCD1234', 's2'],
    ['---  \r\nzotero_key: K\r\nsemantic_scholar_id: S\r\n---\r\n', 'K', 'S'],
    // The block closes at the first line that begins with "---".
    ['---\nzotero_key: K\n--- more\nsemantic_scholar_id: S\n---\n', 'K', null],
    // Only a block on the very first line is a front matter.
    ['\n---\nzotero_key: K\nsemantic_scholar_id: S\n---\n', null, null],
    ['Intro\n---\nzotero_key: K\n---\n', null, null],
    ['---\nzotero_key: K\nno closing line', null, null],
    ['----\nzotero_key: K\n---\n', null, null],
    ['---\nzotero_key:\nzotero_key: later\n---\n', 'later', null],
    ['---\nzotero_keys: K\n---\n', null, null],
    ['', null, null],
    [null, null, null],
  ])('%j: zotero_key %s, semantic_scholar_id %s', (text, zoteroKey, paperId) => {
    expect(extractZoteroKey(text)).toBe(zoteroKey)
    expect(extractSemanticScholarId(text)).toBe(paperId)
  })

  it.each([
    [
      'every word-named line, one pair of quotes off, the later line winning',
      '---\ndoi: 10.1/x\ntitle: "Quoted: yes"\nname: \'single\'\ntwice: 1\ntwice:  2 \nnot a field\nkey-with-dash: x\nnested: ""a""\nodd: "a\'\nempty:\n---\nbody: no',
      { doi: '10.1/x', title: 'Quoted: yes', name: 'single', twice: '2', nested: '"a"', odd: '"a\'', empty: '' },
    ],
    ['a block without field lines', '---\njust text\n---\n', null],
    ['no block', 'doi: 10.1/x', null],
    ['nothing', null, null],
  ])('readFrontMatterFields: %s', (_, text, fields) => {
    expect(readFrontMatterFields(text)).toEqual(fields)
  })
})

describe('extractCitationMetadata', () => {
  const none = { doi: null, date: null, journal: null, itemType: null, creators: [] }

  it.each([
    [
      'front-matter identifiers; a two-word author, a one-word author, then et al.',
      '---\ndoi: 10.1/x\ndate: 2001-02-03\njournal: "Nature"\ntype: journalArticle\n---\n\n# T\n\n**Authors:** Jane Q Smith, Plato, et al.\n',
      {
        doi: '10.1/x',
        date: '2001-02-03',
        journal: 'Nature',
        itemType: 'journalArticle',
        creators: [
          { firstName: 'Jane Q', lastName: 'Smith', creatorType: 'author' },
          { lastName: 'Plato', creatorType: 'author' },
        ],
      },
    ],
    [
      'empty front-matter values count as missing; date and journal from the body',
      '---\ndate:\njournal: ""\n---\n# T\n\n*Science, Vol. 2, (1999)*\n',
      { ...none, date: '1999', journal: 'Science' },
    ],
    ['a line "*yyyy*" comes before the other date forms', 'see (1990) and *(1995)*\n\n*2001*\n', { ...none, date: '2001' }],
    ['"*(yyyy)*" comes before "(yyyy)"', 'see (1990) and *(1995)*\n', { ...none, date: '1995' }],
    ['"(yyyy)" anywhere', 'Smith (1990) wrote', { ...none, date: '1990' }],
    ['the first italic line decides, and four digits are no journal', '*2020*\n\n*Nature*\n', { ...none, date: '2020' }],
    ['an italic line without a comma', 'x\n*In Press*\r\n', { ...none, journal: 'In Press' }],
    ['authors in any case, ", ET AL" without a stop', '**authors:** A B,C D, ET AL\n', {
      ...none,
      creators: [
        { firstName: 'A', lastName: 'B', creatorType: 'author' },
        { firstName: 'C', lastName: 'D', creatorType: 'author' },
      ],
    }],
    ['nothing past the first 10240 characters is read', `${'x'.repeat(10240)}\n**Authors:** A B\n*Nature*\n(1999)`, none],
    ['an empty text', '', none],
    ['a missing text', null, none],
  ])('%s', (_, text, metadata) => {
    expect(extractCitationMetadata(text)).toEqual(metadata)
  })

  it('reads back what the citation writer wrote', () => {
    const text = citationNoteText({
      title: 'T',
      doi: '10.5555/rt',
      itemType: 'book',
      year: 2012,
      venue: 'Press',
      authors: [{ firstName: 'Ann', lastName: 'Roe' }, { name: 'Aristotle' }],
    })
    expect(extractCitationMetadata(text)).toEqual({
      doi: '10.5555/rt',
      date: '2012',
      journal: 'Press',
      itemType: 'book',
      creators: [
        { firstName: 'Ann', lastName: 'Roe', creatorType: 'author' },
        { lastName: 'Aristotle', creatorType: 'author' },
      ],
    })
  })
})

const names = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `Author ${i + 1}` }))

describe('citationNoteText', () => {
  it.each([
    [
      'every field',
      {
        title: 'On Graphs',
        doi: '10.1234/g',
        semanticScholarId: 'abc',
        zoteroKey: 'ZK1',
        itemType: 'journalArticle',
        date: '2020-05-01',
        year: '2020',
        journal: 'J. "Graphs"',
        venue: 'ignored venue',
        volume: '3',
        issue: '4',
        pages: '10-20',
        abstract: 'Short.',
        authors: [{ name: 'Jane Smith' }, { firstName: 'John', lastName: 'Doe' }, { name: '' }, { firstName: ' ', lastName: '' }],
      },
      [
        '---',
        'doi: 10.1234/g',
        'semantic_scholar_id: abc',
        'zotero_key: ZK1',
        'type: journalArticle',
        'date: 2020-05-01',
        'journal: "J. "Graphs""',
        '---',
        '',
        '# On Graphs',
        '',
        '**Authors:** Jane Smith, John Doe',
        '',
        '*J. "Graphs", Vol. 3, Issue 4, pp. 10-20, (2020)*',
        '',
        '**DOI:** [10.1234/g](https://doi.org/10.1234/g)',
        '',
        '## Abstract',
        '',
        'Short.',
        '',
      ],
    ],
    ['nothing', {}, ['---', '---', '', '# Untitled', '']],
    [
      'a year and no date; the venue when there is no journal',
      { title: 'T', year: 1999, venue: 'Proc' },
      ['---', 'date: 1999', 'journal: "Proc"', '---', '', '# T', '', '*Proc, (1999)*', ''],
    ],
    ['a date and no year', { title: 'T', date: '2001' }, ['---', 'date: 2001', '---', '', '# T', '', '*(2001)*', '']],
    [
      'eleven authors: the first ten and et al.',
      { title: 'T', authors: names(11) },
      ['---', '---', '', '# T', '', `**Authors:** ${names(10).map((a) => a.name).join(', ')}, et al.`, ''],
    ],
    ['authors without any name', { title: 'T', authors: [{ name: null }, {}] }, ['---', '---', '', '# T', '']],
  ])('%s', (_, fields, lines) => {
    expect(citationNoteText(fields)).toBe(lines.join('\n'))
  })

  // A line break in a value would close the block early and start a field of its own.
  it('keeps every front-matter value on its line', () => {
    const text = citationNoteText({ title: 'T', journal: 'A\n---\nzotero_key: EVIL', doi: '10.1/x\r\ntype: x' })
    expect(extractZoteroKey(text)).toBeNull()
    expect(readFrontMatterFields(text)).toEqual({ doi: '10.1/x type: x', journal: 'A --- zotero_key: EVIL' })
  })
})

describe('citationStubText', () => {
  it.each([
    [
      'six authors: five and et al.; no venue and no abstract in the body',
      { title: 'Stub', doi: '10.1/s', semanticScholarId: 'p1', year: 2004, venue: 'Venue', authors: names(6) },
      [
        '---',
        'doi: 10.1/s',
        'semantic_scholar_id: p1',
        'date: 2004',
        'journal: "Venue"',
        '---',
        '',
        '# Stub',
        '',
        `**Authors:** ${names(5).map((a) => a.name).join(', ')}, et al.`,
        '',
        '*2004*',
        '',
        '**DOI:** [10.1/s](https://doi.org/10.1/s)',
        '',
      ],
    ],
    ['five authors, nothing else', { authors: names(5) }, ['---', '---', '', '# Untitled', '', `**Authors:** ${names(5).map((a) => a.name).join(', ')}`, '']],
  ])('%s', (_, fields, lines) => {
    expect(citationStubText(fields)).toBe(lines.join('\n'))
  })

  it('takes its fields from a paper', () => {
    expect(
      citationStubFieldsOf({ paperId: 'p9', externalIds: { DOI: '10.9/p' }, year: 2010, venue: 'V', authors: [{ name: 'A' }, {}] }),
    ).toEqual({ title: 'Untitled', doi: '10.9/p', semanticScholarId: 'p9', year: 2010, venue: 'V', authors: [{ name: 'A' }, { name: null }] })
    expect(citationStubFieldsOf({ paperId: 'p8', title: 'Known' })).toMatchObject({ title: 'Known', doi: null, year: null, venue: null, authors: [] })
  })
})

describe('paperNoteText', () => {
  it.each([
    [
      'venue and year',
      {
        paperId: 'p1',
        externalIds: { DOI: '10.7/p' },
        title: 'Paper',
        year: 2015,
        venue: 'Conf',
        abstract: 'Abs.',
        authors: names(11),
      },
      [
        '---',
        'doi: 10.7/p',
        'semantic_scholar_id: p1',
        'date: 2015',
        'journal: "Conf"',
        '---',
        '',
        '# Paper',
        '',
        `**Authors:** ${names(10).map((a) => a.name).join(', ')}, et al.`,
        '',
        '*Conf (2015)*',
        '',
        '**DOI:** [10.7/p](https://doi.org/10.7/p)',
        '',
        '## Abstract',
        '',
        'Abs.',
        '',
      ],
    ],
    ['a year only', { paperId: 'p2', title: 'P', year: 2000 }, ['---', 'semantic_scholar_id: p2', 'date: 2000', '---', '', '# P', '', '*2000*', '']],
    [
      'a venue only gives no publication line',
      { paperId: 'p3', title: 'P', venue: 'V', externalIds: null },
      ['---', 'semantic_scholar_id: p3', 'journal: "V"', '---', '', '# P', ''],
    ],
  ])('%s', (_, paper, lines) => {
    expect(paperNoteText(paper)).toBe(lines.join('\n'))
  })
})

describe('formatBibTeXAuthors', () => {
  it.each([
    ['Smith, Jane and John Doe', ['Jane Smith', 'John Doe']],
    ['  A \n AND\tB  ', ['A', 'B']],
    ['Alexander Anderson and Sandy Andrews', ['Alexander Anderson', 'Sandy Andrews']],
    ['Smith, Jr., John', ['Smith, Jr., John']],
    [' Smith ,  Jane ', ['Jane Smith']],
    ['', []],
    [null, []],
  ])('%j', (author, list) => {
    expect(formatBibTeXAuthors(author)).toEqual(list)
  })
})

describe('bibEntryNoteText', () => {
  it.each([
    [
      'an article with every part',
      {
        type: 'article',
        key: 'smith2020',
        title: 'The RNA World',
        author: 'Smith, Jane and John Doe',
        year: '2020',
        journal: 'Nature',
        booktitle: 'not shown',
        volume: '3',
        number: '4',
        pages: '12–34',
        doi: '10.1000/xyz',
        url: 'https://example.org/not-shown',
        abstract: 'Short.',
        keywords: 'biology, origins',
      },
      [
        '# The RNA World',
        '',
        '**Jane Smith, John Doe** (2020)',
        '',
        '*Nature*',
        'Vol. 3, No. 4, pp. 12–34',
        '',
        'DOI: [10.1000/xyz](https://doi.org/10.1000/xyz)',
        '',
        '## Abstract',
        '',
        'Short.',
        '',
        '**Keywords:** biology, origins',
        '',
        '---',
        '*Citation key: smith2020*',
      ],
    ],
    [
      'a book chapter with a URL',
      { type: 'incollection', key: 'c1', title: 'Chapter', booktitle: 'The Book', publisher: 'Press', pages: '5', url: 'https://e.org/c' },
      ['# Chapter', '', 'In: *The Book*', 'pp. 5', '', 'URL: https://e.org/c', '', '---', '*Citation key: c1*'],
    ],
    ['a publisher and authors without a year', { type: 'book', key: 'b', author: 'Roe, Ann', publisher: 'Press' }, ['**Ann Roe**', '', 'Press', '', '---', '*Citation key: b*']],
    ['a year without authors: the year alone, no empty bold pair', { type: 'misc', key: 'y', year: '2001' }, ['(2001)', '', '', '---', '*Citation key: y*']],
    ['only a key', { type: 'misc', key: 'k' }, ['', '---', '*Citation key: k*']],
  ])('%s', (_, entry, lines) => {
    expect(bibEntryNoteText(entry as BibEntry)).toBe(lines.join('\n'))
  })
})

describe('cleanBibTeXValue', () => {
  it.each([
    ['Plain title', 'Plain title'],
    // The cedilla goes first: removing the braces would leave "\cc".
    ['Gar\\c{c}on', 'Garçon'],
    ['{The {RNA} World}', 'The RNA World'],
    ['{Deep {{Nested}} Braces}', 'Deep Nested Braces'],
    ['}un{matched {a}', '}un{matched a'],
    ['{a}}{', 'a}{'],
    // Braces come off before the accents are read.
    ["{\\'E}cole and \\'{e}t\\'e", 'École and été'],
    ['\\"o\\"U \\`a\\`E \\\'I', 'öÜ àÈ Í'],
    ['\\~n\\~N\\~a\\~A \\~o', 'ñÑãÃ \\~o'],
    ["\\'y stays", "\\'y stays"],
    ['A \\& B', 'A & B'],
    ['Gro\\ss, Gro\\sse', 'Groß, Gro\\sse'],
    ['1990---2000, pp. 12--34', '1990\u20142000, pp. 12\u201334'],
    ["``quoted''", '"quoted"'],
    ['  a \n\t b  ', 'a b'],
    ['', ''],
  ])('%j', (value, clean) => {
    expect(cleanBibTeXValue(value)).toBe(clean)
  })
})

describe('parseBibliography: BibTeX', () => {
  it.each([
    [
      'nested braces, an accent before a capital, a double hyphen and a bare year with its comma',
      `@Article{smith2020,
  Title = {The {RNA} World of {\\'E}cole},
  author = {M{\\"u}ller, Hans and Jane Smith},
  year = 2020,
  pages = {12--34},
  ISSN = "1234-5678",
}`,
      [{ type: 'article', key: 'smith2020', title: 'The RNA World of École', author: 'Müller, Hans and Jane Smith', year: '2020', pages: '12–34', issn: '1234-5678' }],
    ],
    [
      'an unclosed quote leaves its field empty and reading goes on',
      '@misc{q1,\n  note = "never closed,\n  year = 1999,\n  title = {After}\n}\n@misc{q2, title = {Next}}',
      [
        { type: 'misc', key: 'q1', note: '', year: '1999', title: 'After' },
        { type: 'misc', key: 'q2', title: 'Next' },
      ],
    ],
    [
      'blanks in the head, one-line entries, and the closing brace after a bare value',
      '@BOOK {  b1 ,title={One},year = 2001}\n  @misc{b2,year=2002,}',
      [
        { type: 'book', key: 'b1', title: 'One', year: '2001' },
        { type: 'misc', key: 'b2', year: '2002' },
      ],
    ],
    [
      'a later field of the same name wins; "key" and "type" fields keep the head\'s',
      '@phdthesis{t1, title = {First}, key = {Sorting}, type = {PhD}, TITLE = {Second}}',
      [{ type: 'phdthesis', key: 't1', title: 'Second' }],
    ],
    [
      'an "@" inside a line of a body starts no entry',
      '@misc{m1, note = {write to a@b{c, d}}, year = 2000}',
      [{ type: 'misc', key: 'm1', note: 'write to a@bc, d', year: '2000' }],
    ],
    [
      'a line that begins with "@" ends the body, even inside a value',
      '@misc{m1, abstract = {first line\n  @ second}, year = 2000}\n@misc{m2, year = 2001}',
      [
        { type: 'misc', key: 'm1', abstract: 'first line' },
        { type: 'misc', key: 'm2', year: '2001' },
      ],
    ],
    [
      'a string definition and a head without a comma are no entries',
      '@string{jn = "Journal"}\n@misc{nokey}\r\n@misc{k3,\r\n  title = {CRLF},\r\n}\r\n',
      [{ type: 'misc', key: 'k3', title: 'CRLF' }],
    ],
    ['an e-mail address is no entry', 'write to me@example.org', []],
    ['a comment line', '% nothing here\n', []],
    ['nothing', '', []],
  ])('%s', (_, text, entries) => {
    expect(parseBibliography(text)).toEqual(entries)
  })

  it('writes an author list of both name orders, with the year, as one bold line', () => {
    const [entry] = parseBibliography('@book{r1, author = {Roe, Ann and John Doe}, year = {1999}}')
    expect(bibEntryNoteText(entry!).split('\n')[0]).toBe('**Ann Roe, John Doe** (1999)')
  })

  // Long runs that a parser which searched again per entry, per field or per nesting level would
  // go over again and again: the results show each is read through once.
  it.each([
    ['heads without a comma inside one key run', '@a{'.repeat(50_000) + ' x', []],
    ['a long word that is no field name', `@misc{k, ${'w'.repeat(200_000)} }`, [{ type: 'misc', key: 'k' }]],
    ['deep braces', `@misc{k, t = ${'{'.repeat(50_000)}x${'}'.repeat(50_000)}}`, [{ type: 'misc', key: 'k', t: 'x' }]],
    ['many entries', Array.from({ length: 20_000 }, (_, i) => `@misc{k${i}, n = ${i}}`).join('\n'), Array.from({ length: 20_000 }, (_, i) => ({ type: 'misc', key: `k${i}`, n: String(i) }))],
  ])('%s', (_, text, entries) => {
    expect(parseBibliography(text)).toEqual(entries)
  })
})

describe('parseBibliography: CSL-JSON', () => {
  it('reads every member of an item', () => {
    const text = JSON.stringify([
      {
        id: 'ITEM1',
        'citation-key': 'roe2019',
        type: 'article-journal',
        title: 'From CSL',
        author: [{ family: 'Roe', given: 'Ann' }, { family: 'Doe' }, { literal: 'The Group' }],
        issued: { 'date-parts': [[2019, 5]] },
        'container-title': 'Journal',
        publisher: 'Pub',
        volume: 12,
        issue: '3',
        page: '1-10',
        DOI: '10.5555/abc',
        URL: 'https://e.org/a',
        abstract: 'Abs.',
        keyword: 'not read',
        collections: ['C1', 7, 'C2'],
        attachments: [{ path: '/papers/a.pdf' }, { path: '' }, {}, 'x'],
      },
    ])
    expect(parseBibliography(text)).toEqual([
      {
        type: 'article-journal',
        key: 'roe2019',
        title: 'From CSL',
        author: 'Ann Roe and Doe',
        year: '2019',
        journal: 'Journal',
        publisher: 'Pub',
        volume: '12',
        number: '3',
        pages: '1-10',
        doi: '10.5555/abc',
        url: 'https://e.org/a',
        abstract: 'Abs.',
        zoteroKey: 'ITEM1',
        collections: ['C1', 'C2'],
        attachments: ['/papers/a.pdf'],
      },
    ])
  })

  it('takes the key from citation-key, else id, else a new UUID, and "article" as the type', () => {
    const [byId, byUuid, other] = parseBibliography('[{"id": 7, "type": ""}, {"title": "No id"}, {"title": "Also none"}]')
    expect(byId).toEqual({ type: 'article', key: '7', zoteroKey: '7' })
    expect(byUuid).toMatchObject({ type: 'article', title: 'No id' })
    expect(byUuid!.key).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(other!.key).not.toBe(byUuid!.key)
  })

  it.each([
    ['a single object is one entry', '  {"id": "one", "title": "Alone"}\n', [{ type: 'article', key: 'one', title: 'Alone', zoteroKey: 'one' }]],
    ['an empty list falls back to BibTeX and yields nothing', '[ ]', []],
    ['a list of no objects falls back to BibTeX', '[1, "a", null]', []],
    ['text that starts like JSON but is BibTeX', '{ braces first } @misc{m1, title={Fallback}}', [{ type: 'misc', key: 'm1', title: 'Fallback' }]],
    ['a list before BibTeX is not JSON', '[]\n@misc{m2, title = {After}}', [{ type: 'misc', key: 'm2', title: 'After' }]],
  ])('%s', (_, text, entries) => {
    expect(parseBibliography(text)).toEqual(entries)
  })
})
