// The title and tags a vault file's own front matter declares, as the file sync reads them: any
// YAML another program may write, and what this program's own writer writes.
import { describe, expect, it } from 'vitest'
import { isFrontmatterMapping, readFrontmatterTags, readFrontmatterTitle } from '../../src/text/frontmatter'

describe('readFrontmatterTitle', () => {
  it.each([
    ['---\ntitle: Plain\n---\nbody', 'Plain'],
    ['---\ntitle: "Double"\n---\n', 'Double'],
    ["---\ntitle: 'Single'\n---\n", 'Single'],
    ['---\r\ntitle:   Padded  \r\n---\r\nbody', 'Padded'],
    ['---\ndate: 2024\ntitle: Second line\n---\n', 'Second line'],
    ['---\ntitle: First\ntitle: Second\n---\n', 'First'],
    ['---\ntitle: Colon: inside\n---\n', 'Colon: inside'],
    // Quotes inside, escapes and blanks at either end are the title's own.
    ['---\ntitle: "It\'s quoted"\n---\n', "It's quoted"],
    ['---\ntitle: Say "hi"\n---\n', 'Say "hi"'],
    ["---\ntitle: 'It''s'\n---\n", "It's"],
    ['---\ntitle: "a\\tb \\"q\\" \\\\ \\u00e9\\x41\\U0001F600"\n---\n', 'a\tb "q" \\ éA😀'],
    ["---\ntitle: ' lead and trail '\n---\n", ' lead and trail '],
    ['---\ntitle: "2024"\n---\n', '2024'],
    ['---\ntitle: 2024\n---\n', '2024'],
    ['---\ntitle: yes\n---\n', 'yes'],
    ['---\ntitle: "null"\n---\n', 'null'],
    ['---\ntitle: Plan # a comment\n---\n', 'Plan'],
    ['---\ntitle: a#b\n---\n', 'a#b'],
    ['---\ntitle: !!str 12\n---\n', '12'],
    // Block scalars, and scalars over several lines.
    ['---\ntitle: |-\n  a\n  b\ntype: Note\n---\n', 'a\nb'],
    ['---\ntitle: |2-\n   lead\n  b\n---\n', ' lead\nb'],
    ['---\ntitle: |+\n  a\n\ntype: Note\n---\n', 'a\n\n'],
    ['---\ntitle: >\n  folded\n  line\n\n  next\n---\n', 'folded line\nnext\n'],
    ['---\ntitle: one\n  two\n---\n', 'one two'],
    ['---\ntitle: "one\n  two\n\n  three"\n---\n', 'one two\nthree'],
    ['---\ntitle: "joined\\\n  here"\n---\n', 'joinedhere'],
    ['---\ntitle:\n  On the next line\n---\n', 'On the next line'],
    ['---\n  title: Indented\n---\n', 'Indented'],
    // Nothing that could rename a note by mistake.
    ['---\ntitle: null\n---\n', null],
    ['---\ntitle: ~\n---\n', null],
    ['---\ntitle:\n---\n', null],
    ['---\ntitle: ""\n---\n', null],
    ["---\ntitle: '  '\n---\n", null],
    ['---\ntitle: [a, b]\n---\n', null],
    ['---\ntitle: "never closed\n---\n', null],
    ['---\ntitle: "bad \\q escape"\n---\n', null],
    ['---\ntitle: "A" and more\n---\n', null],
    ['---\nmeta:\n  title: Nested\n---\n', null],
    ['---\nsubtitle: Not it\n---\n', null],
    ['---\nJust a line\n---\n', null],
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
    // The "- " lines in the key's own column, as this program writes them.
    ['---\ntags:\n- at column 0\n- two\n---\n', ['at column 0', 'two']],
    ['---\ntags:\n- \'#tag\'\n- "yes"\n- \'a: b\'\n- |-\n  line\n  two\ngenerated:\n  by: x\n---\n', ['#tag', 'yes', 'a: b', 'line\ntwo']],
    ['---\ntags:\n    - deep\n    - er\n---\n', ['deep', 'er']],
    ['---\ntags:\n  - a # a comment\n  # a note\n\n  - b\n---\n', ['a', 'b']],
    ['---\ntags: [x, x]\n---\n', ['x', 'x']],
    ['---\ntags: [a,\n  "b",\n  c]\n---\n', ['a', 'b', 'c']],
    ['---\ntags: [a, [b], c: d, {e: f}, "g"]\n---\n', ['a', 'g']],
    ['---\ntags:\n- a\n- - nested\n- k: v\n- *alias\n- " "\n---\n', ['a']],
    ["---\ntags: 'a', 'b'\n---\n", ['a', 'b']],
    ['---\ntags: []\n---\n', []],
    ['---\ntags:\n---\n', []],
    ['---\ntags: null\n---\n', []],
    ['---\ntags: [a, b\n---\n', ['a', 'b']],
    ['---\r\ntags:\r\n- x\r\n- y\r\n---\r\n', ['x', 'y']],
    ['---\ntitle: T\n---\ntags: [body]\n', null],
    ['tags: [a]\n', null],
    ['---\nkeywords: [a]\n---\n', null],
  ])('%j gives %j', (text, tags) => {
    expect(readFrontmatterTags(text)).toEqual(tags)
  })
})

describe('isFrontmatterMapping', () => {
  it.each([
    ['---\ntitle: A\n---\n', true],
    ['---\n"quoted key": A\n---\n', true],
    ['---\n# only a comment\n\n---\n', true],
    ['---\n? complex\n: key\n---\n', true],
    ['---\nFoo\n---\n', false],
    ['---\n- a\n---\n', false],
    ['---\n[a, b]\n---\n', false],
    ['---\nhttp://example.org\n---\n', false],
  ])('%j: %s', (block, mapping) => {
    expect(isFrontmatterMapping(block)).toBe(mapping)
  })
})
