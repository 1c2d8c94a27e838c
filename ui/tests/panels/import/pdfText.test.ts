// The two text steps of the PDF import where their rules are easy to get wrong: which lines stand
// alone, and where a section is cut.
import { describe, expect, it } from 'vitest'
import { precleanPdfText, splitTextIntoSections } from '../../../src/content/documentImport'

describe('precleanPdfText', () => {
  it.each([
    ['six "#" make a heading, seven do not', 'text\n###### Six\nmore\n####### Seven\nend', 'text\n\n###### Six\n\nmore ####### Seven end'],
    ['capitals without a letter A to Z join', 'text\nÉÉ ÇÀ Ô\nmore', 'text ÉÉ ÇÀ Ô more'],
    ['a line in capitals with a letter A to Z stands alone', 'text\nÉTUDE 2\nmore', 'text\n\nÉTUDE 2\n\nmore'],
  ])('%s', (_, text, expected) => {
    expect(precleanPdfText(text)).toBe(expected)
  })
})

describe('splitTextIntoSections', () => {
  it.each([
    [4000, 1],
    [4001, 2],
  ])('%s characters make %s sections', (length, count) => {
    expect(splitTextIntoSections('w'.repeat(length), 4000)).toHaveLength(count)
  })

  // Size 20, overlap 4: an empty line or a sentence end counts beyond 10, a space beyond 14.
  it.each([
    // The last sentence end is ". " before "B" at 7; its text recurs at 13, before a small letter.
    ['after the last recurrence of the last sentence end', 'Aaaaaaa. Bbbb. cccccccccccccccccc', ['Aaaaaaa. Bbbb.', 'bb. cccccccccccccccc', 'cccccc']],
    ['at the size: a capital outside A to Z ends no sentence', 'Aaaaaaaaaaa. Ébbbbbbbbbbbbbbbbb', ['Aaaaaaaaaaa. Ébbbbbb', 'bbbbbbbbbbbbbbb']],
    ['at the size: a tab is no space', 'aaaaaaaaaaaaaaa\tbbbbbbbbbbbb', ['aaaaaaaaaaaaaaa\tbbbb', 'b'.repeat(12)]],
    ['at the size: one line break is no empty line', 'aaaaaaaaaaaaaaa\nbbbbbbbbbbbb', ['aaaaaaaaaaaaaaa\nbbbb', 'b'.repeat(12)]],
  ])('cuts %s', (_, text, sections) => {
    expect(splitTextIntoSections(text, 20, 4)).toEqual(sections)
  })
})
