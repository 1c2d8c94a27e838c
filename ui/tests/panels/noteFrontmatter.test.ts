// The title and tags a vault file's own front matter declares, as the file sync reads them.
import { describe, expect, it } from 'vitest'
import { readFrontmatterTags, readFrontmatterTitle } from '../../src/panels/noteFrontmatter'

describe('readFrontmatterTitle', () => {
  it.each([
    ['---\ntitle: Plain\n---\nbody', 'Plain'],
    ['---\ntitle: "Double"\n---\n', 'Double'],
    ["---\ntitle: 'Single'\n---\n", 'Single'],
    ['---\r\ntitle:   Padded  \r\n---\r\nbody', 'Padded'],
    ['---\ndate: 2024\ntitle: Second line\n---\n', 'Second line'],
    ['---\ntitle: First\ntitle: Second\n---\n', 'First'],
    ['---\ntitle: Colon: inside\n---\n', 'Colon: inside'],
    ['---\ntitle: "It\'s quoted"\n---\n', null],
    ['---\ntitle: Say "hi"\n---\n', null],
    ['---\ntitle:\n---\n', null],
    ['---\ntitle: ""\n---\n', null],
    ['---\nsubtitle: Not it\n---\n', null],
    ['---\n  title: Indented\n---\n', null],
    ['title: No block\n', null],
    ['# Heading\n---\ntitle: Later block\n---\n', null],
    ['---\ntitle: Never closed\n', null],
    ['', null],
  ])('%j gives %j', (text, title) => {
    expect(readFrontmatterTitle(text)).toBe(title)
  })
})

describe('readFrontmatterTags', () => {
  it.each([
    ['---\ntags: [a, b]\n---\n', ['a', 'b']],
    ['---\ntags: ["a", \'b\', c ]\n---\n', ['a', 'b', 'c']],
    ['---\ntags: a, b ,, c\n---\n', ['a', 'b', 'c']],
    ['---\ntags: single\n---\n', ['single']],
    ['---\ntags:\n  - a\n  - "b c"\n\t- d\ndate: 2024\n---\n', ['a', 'b c', 'd']],
    ['---\ntags:\n  - a\n  -\n  - b\n---\n', ['a', 'b']],
    ['---\ntags:\n- not indented\n---\n', []],
    ['---\ntags: []\n---\n', []],
    ['---\ntags: [a, b\n---\n', ['a', 'b']],
    ['---\r\ntags: [x]\r\n---\r\n', ['x']],
    ['---\ntitle: T\n---\ntags: [body]\n', null],
    ['tags: [a]\n', null],
    ['---\nkeywords: [a]\n---\n', null],
  ])('%j gives %j', (text, tags) => {
    expect(readFrontmatterTags(text)).toEqual(tags)
  })
})
