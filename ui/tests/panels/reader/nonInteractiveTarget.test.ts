import { describe, expect, it } from 'vitest'
import { isNonInteractiveTarget } from '../../../src/panels/reader/isNonInteractiveTarget'

function inside(html: string): Element {
  const host = document.createElement('div')
  host.innerHTML = html
  return host.querySelector('#t')!
}

describe('isNonInteractiveTarget', () => {
  it.each([
    ['plain text', '<p><span id="t">x</span></p>', true],
    ['contenteditable other than "true"', '<div contenteditable="false"><span id="t">x</span></div>', true],
    ['inside a link', '<a href="#"><em id="t">x</em></a>', false],
    ['a button', '<button id="t">x</button>', false],
    ['an input', '<input id="t">', false],
    ['a text area', '<textarea id="t"></textarea>', false],
    ['a selection list', '<select id="t"></select>', false],
    ['inside a summary', '<details><summary><b id="t">x</b></summary></details>', false],
    ['inside editable content', '<div contenteditable="true"><p id="t">x</p></div>', false],
  ])('%s', (_, html, expected) => {
    expect(isNonInteractiveTarget(inside(html))).toBe(expected)
  })

  it('is false for what is not an element', () => {
    expect(isNonInteractiveTarget(null)).toBe(false)
    expect(isNonInteractiveTarget(document.createTextNode('x'))).toBe(false)
    expect(isNonInteractiveTarget(window)).toBe(false)
  })
})
