// Bibliography files as the citation import reads them, and the note text an entry becomes.
import { describe, expect, it } from 'vitest'
import { citationToMarkdown, extractDoi, parseCitations } from '../../src/text/citations'
import { getFrontmatterField, readFrontmatterTitle } from '../../src/text/frontmatter'

describe('parseCitations', () => {
  it.each([
    [
      'a BibTeX entry with braces, quotes, numbers and concatenation',
      `@Article{smith2020,
        title = {The {RNA} World},
        author = "Smith, Jane and  Doe, John",
        year = 2020,
        journal = "Nature" # { Reviews},
        doi = {10.1000/xyz123},
        keywords = {biology, origins}
      }`,
      [
        {
          key: 'smith2020',
          type: 'article',
          title: 'The RNA World',
          authors: ['Smith, Jane', 'Doe, John'],
          year: '2020',
          venue: 'Nature Reviews',
          doi: '10.1000/xyz123',
          keywords: 'biology, origins',
        },
      ],
    ],
    [
      'parentheses, comments, strings and a preamble are handled; a keyless entry is dropped',
      `% a comment line
      @string{jn = "Journal"}
      @preamble{"\\newcommand"}
      @comment{not an entry}
      @book(doe1999, title={Parenthesised}, publisher={Press})
      @misc{, title={No key}}
      @inproceedings{k2, title = {Escaped \\} brace}, booktitle = {Proc}}`,
      [
        { key: 'doe1999', type: 'book', title: 'Parenthesised', venue: 'Press' },
        { key: 'k2', type: 'inproceedings', title: 'Escaped \\ brace', venue: 'Proc' },
      ],
    ],
    ['an entry that never closes gives nothing', '@article{open, title = {Never', []],
    ['an e-mail address is no entry', 'write to me@example.org', []],
    [
      'CSL-JSON: a list of items',
      JSON.stringify([
        {
          id: 'c1',
          type: 'article-journal',
          title: 'From CSL',
          author: [{ family: 'Roe', given: 'Ann' }, { literal: 'The Group' }],
          issued: { 'date-parts': [[2019, 5]] },
          'container-title': 'Journal',
          DOI: '10.5555/abc',
          keyword: 'a, b',
        },
        { title: 'no id' },
        'not an object',
      ]),
      [
        {
          key: 'c1',
          type: 'article-journal',
          title: 'From CSL',
          authors: ['Ann Roe', 'The Group'],
          year: '2019',
          venue: 'Journal',
          doi: '10.5555/abc',
          keywords: 'a, b',
        },
      ],
    ],
    ['CSL-JSON: one object', '{"id": 7, "title": "Alone"}', [{ key: '7', title: 'Alone' }]],
    ['CSL-JSON: an object with items', '{"items": [{"id": "x"}]}', [{ key: 'x' }]],
    [
      'text that starts like JSON but is BibTeX',
      '{ braces first } @misc{m1, title={Fallback}}',
      [{ key: 'm1', type: 'misc', title: 'Fallback' }],
    ],
    ['JSON without entries', '[]', []],
    ['nothing', '', []],
  ])('%s', (_, text, entries) => {
    expect(parseCitations(text)).toEqual(entries)
  })
})

describe('citationToMarkdown', () => {
  it('writes a front matter the other readers take back, and the visible fields', () => {
    const text = citationToMarkdown({
      key: 'k"1',
      title: 'Title: with "quotes"',
      authors: ['A', 'B'],
      year: '2020',
      venue: 'Journal: Part\nTwo',
      doi: '10.1/x y',
      abstract: 'Short.',
    })
    expect(getFrontmatterField(text, 'citation_key')).toBe('k\\"1')
    expect(extractDoi(text)).toBe('10.1/xy')
    // The note's title comes from the import, not from a front-matter title line.
    expect(readFrontmatterTitle(text)).toBeNull()
    expect(text).toContain('\n# Title: with "quotes"\n')
    expect(text).toContain('\nA, B\n')
    expect(text).toContain('\n## Abstract\n\nShort.\n')
    // A line break in a value cannot end the front matter early.
    expect(text.split('\n').filter((l) => l === '---')).toHaveLength(2)
  })

  it('falls back to the key for the heading', () => {
    expect(citationToMarkdown({ key: 'only' })).toBe('---\ncitation_key: "only"\n---\n\n# only\n')
  })
})
