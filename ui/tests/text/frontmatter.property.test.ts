// Front matter over generated texts: whatever a file holds, splitting and joining gives it back,
// and setting a key changes the block only.
import { describe, expect, it } from 'vitest'
import { getFrontmatterField, joinFrontmatter, setFrontmatterField, splitFrontmatter } from '../../src/text'

// Line pieces and breaks that make blocks, near-blocks and stray delimiters likely.
const pieces = ['---', '---', '--- ', '---\t', '----', ' ---', 'a: 1', 'date: 2', 'date_end: x', 'Body', '', ' ', '\t', '"q"']
const breaks = ['\n', '\r\n']

function generator(seed: number) {
  let state = seed >>> 0
  const next = () => {
    state = (state * 1664525 + 1013904223) >>> 0
    return state / 2 ** 32
  }
  const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)]!
  return () => {
    // Half of them open a block, so that closing lines are tried often.
    let text = next() < 0.5 ? `---${pick(breaks)}` : ''
    const count = Math.floor(next() * 9)
    for (let i = 0; i < count; i++) text += pick(pieces) + (next() < 0.85 ? pick(breaks) : '')
    return text
  }
}

const texts = (() => {
  const make = generator(20261216)
  return Array.from({ length: 5000 }, make)
})()

describe('front matter over generated texts', () => {
  it('holds blocks, CRLF blocks and near-blocks among its texts', () => {
    const blocks = texts.map((t) => splitFrontmatter(t).frontmatter).filter((b) => b !== null)
    expect(blocks.length).toBeGreaterThan(300)
    expect(blocks.filter((b) => b.startsWith('---\r\n')).length).toBeGreaterThan(100)
    expect(texts.filter((t) => t.startsWith('---') && splitFrontmatter(t).frontmatter === null).length).toBeGreaterThan(300)
  })

  it('joins back to the very text it split', () => {
    for (const text of texts) {
      const { frontmatter, body } = splitFrontmatter(text)
      expect(joinFrontmatter(frontmatter, body), JSON.stringify(text)).toBe(text)
      if (frontmatter !== null) {
        expect(frontmatter.startsWith('---\n') || frontmatter.startsWith('---\r\n')).toBe(true)
        // Only one empty line is taken in after the closing delimiter.
        expect(frontmatter).not.toMatch(/(\r?\n){3}$/)
      }
    }
  })

  it('finds a set value again and keeps the body', () => {
    for (const text of texts) {
      const { body } = splitFrontmatter(text)
      const set = setFrontmatterField(text, 'date', ' 1969-07-20 ')
      expect(getFrontmatterField(set, 'date'), JSON.stringify(text)).toBe('1969-07-20')
      expect(set.endsWith(body)).toBe(true)
      // The rebuilt block breaks its lines with LF only.
      expect(set.slice(0, set.length - body.length)).not.toContain('\r\n')

      const removed = setFrontmatterField(set, 'date', null)
      // When the block went with its last key, the body is read on its own and may open a block.
      if (removed !== splitFrontmatter(set).body) expect(getFrontmatterField(removed, 'date')).toBeNull()
      // A body that began with an empty line gave it to the rebuilt block, which keeps it.
      expect(removed.endsWith(body.replace(/^\r?\n/, ''))).toBe(true)
    }
  })

  it('keeps the other keys when one is set', () => {
    for (const text of texts) {
      const before = getFrontmatterField(text, 'date_end')
      const after = getFrontmatterField(setFrontmatterField(text, 'date', 'x'), 'date_end')
      // A key can only be lost when the split found no block: then it was never a key.
      if (splitFrontmatter(text).frontmatter !== null) expect(after, JSON.stringify(text)).toBe(before)
    }
  })
})
