import { describe, expect, it } from 'vitest'
import { getNodeDisplayTitle } from '../../../src/content/nodeDisplayTitle'
import { fitTitle } from '../../../src/canvas/cards/useNodeStyles'

describe('getNodeDisplayTitle', () => {
  const sixty = 'abcdefghij'.repeat(6)
  it.each<[string, string, string | null, string]>([
    ['own title, trimmed', '  Plan  ', '# Other', 'Plan'],
    ['first line cleaned of marks and link targets', '', '## **Big** `idea` [link](https://x.org)\nmore', 'Big idea link'],
    ['italics and several links', ' ', '*one* [a](b) and [c](d)', 'one a and c'],
    ['content trimmed before the first line is taken', '', '\n\n  # Later line  \nrest', 'Later line'],
    ['60 characters cut to 47 plus dots', '', sixty, `${sixty.slice(0, 47)}...`],
    ['exactly 50 characters kept', '', sixty.slice(0, 50), sixty.slice(0, 50)],
    ['a first line of marks only falls back', '', '### **', 'Untitled'],
    ['no title, no content', '', null, 'Untitled'],
    ['blank content', '', '  \n ', 'Untitled'],
  ])('%s', (_, title, content, expected) => {
    expect(getNodeDisplayTitle({ title, markdown_content: content })).toBe(expected)
  })

  it('takes the caller\'s fallback', () => {
    expect(getNodeDisplayTitle({ title: '', markdown_content: '' }, 'Sans titre')).toBe('Sans titre')
  })

  it('never cuts a character in two', () => {
    const title = getNodeDisplayTitle({ title: '', markdown_content: '😀'.repeat(60) })
    expect(Array.from(title)).toHaveLength(50)
    expect(title.endsWith('😀...')).toBe(true)
  })
})

describe('title fitting', () => {
  it.each<[string, number, number, number, number, number, number, number]>([
    // label, width, height, border, font scale, title length -> size, lines
    ['short title, largest size', 200, 120, 2, 1, 20, 28, 2],
    ['40 characters', 200, 120, 2, 1, 40, 24, 3],
    ['120 characters', 200, 120, 2, 1, 120, 14, 5],
    ['a larger font scale shrinks the size', 200, 120, 2, 1.5, 20, 22, 2],
    ['a wider card keeps 28 px for 40 characters', 400, 120, 2, 1, 40, 28, 2],
    ['nothing fits: 11 px with its line count', 200, 120, 2, 1, 5000, 11, 6],
    ['a card too low for a line still gets one', 60, 40, 2, 1, 3, 23, 1],
  ])('%s', (_, width, height, border, scale, length, size, lines) => {
    expect(fitTitle(width, height, border, scale, length)).toEqual({ size, lines })
  })
})
