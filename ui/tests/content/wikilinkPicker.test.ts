import { describe, expect, it } from 'vitest'
import {
  fullscreenPickerPlace,
  insertPickedLink,
  panelPickerPlace,
  pickerOpening,
  pickerStaysOpen,
} from '../../src/content/wikilinkPicker'

describe('picker opening and closing', () => {
  it.each([
    ['see [[', 6, 4],
    ['[[', 2, 0],
    ['see [', 5, null],
    ['see [[x', 7, null],
    // The caret decides, not the end of the text.
    ['a [[ b', 4, 2],
    ['', 0, null],
  ])('%j with the caret at %i opens at %j', (text, caret, start) => {
    expect(pickerOpening(text, caret)).toBe(start)
  })

  it.each([
    ['see [[Be', 4, 8, true],
    ['see [[Be]]', 4, 10, false],
    ['see [[Be]', 4, 9, true],
    // The brackets were deleted: the text no longer starts the link.
    ['see [Be', 4, 7, false],
    ['see ', 4, 4, false],
    // The caret went back before the brackets.
    ['see [[Be', 4, 2, false],
  ])('%j from %i to the caret at %i stays open: %s', (text, start, caret, open) => {
    expect(pickerStaysOpen(text, start, caret)).toBe(open)
  })

  it('a chosen note replaces the typed link and puts the caret after it', () => {
    expect(insertPickedLink('see [[Be and more', 4, 8, 'Beta')).toEqual({ text: 'see [[Beta]] and more', caret: 12 })
    expect(insertPickedLink('[[', 0, 2, 'A & B')).toEqual({ text: '[[A & B]]', caret: 9 })
  })
})

describe('picker placement', () => {
  const wide = { width: 1600, height: 1000 }
  it.each([
    // [what, text area, window, corner]
    ['below and right of the text area', { left: 100, top: 200, width: 440 }, wide, { x: 120, y: 260 }],
    ['pushed left to stay 20 px inside the right edge', { left: 1400, top: 200, width: 440 }, wide, { x: 1260, y: 260 }],
    ['pushed up to stay 20 px inside the bottom edge', { left: 100, top: 800, width: 440 }, wide, { x: 120, y: 680 }],
    ['kept 20 px from the top-left corner', { left: -200, top: -300, width: 440 }, wide, { x: 20, y: 20 }],
    ['a window too small keeps the top-left margin', { left: 100, top: 200, width: 440 }, { width: 300, height: 200 }, { x: 20, y: 20 }],
  ])('panel: %s', (_what, anchor, win, corner) => {
    expect(panelPickerPlace(anchor, win.width, win.height)).toEqual(corner)
  })

  it.each([
    ['centred on the editor, 80 px below its top', { left: 0, top: 50, width: 800 }, wide, { x: 270, y: 130 }],
    ['kept inside the right edge', { left: 1400, top: 50, width: 400 }, wide, { x: 1320, y: 130 }],
    ['kept inside the bottom edge', { left: 0, top: 900, width: 800 }, wide, { x: 270, y: 680 }],
  ])('full-screen view: %s', (_what, anchor, win, corner) => {
    expect(fullscreenPickerPlace(anchor, win.width, win.height)).toEqual(corner)
  })
})
