// A reload that reads back what the page holds keeps the records it holds, so nothing redraws.
import { describe, expect, it } from 'vitest'
import { keepUnchanged } from '../../src/stores/keepUnchanged'

type Row = { id: string; x: number; tags?: string | null }
const a: Row = { id: 'a', x: 1 }
const b: Row = { id: 'b', x: 2, tags: null }
const copy = (r: Row): Row => ({ ...r })

describe('keepUnchanged', () => {
  it('answers the list held when every record and the order are the same', () => {
    const held = [a, b]
    expect(keepUnchanged(held, [copy(a), copy(b)])).toBe(held)
    expect(keepUnchanged([], [])).toEqual([])
  })

  it.each([
    ['one record changed', [copy(a), { ...b, x: 3 }], [true, false]],
    ['a key gone from the row', [copy(a), { id: 'b', x: 2 }], [true, false]],
    ['a key added to the row', [{ ...a, tags: 'x' }, copy(b)], [false, true]],
    ['null where undefined was', [{ ...a, tags: null }, copy(b)], [false, true]],
    ['the order changed', [copy(b), copy(a)], [true, true]],
    ['a record gone', [copy(b)], [true]],
    ['a record added', [copy(a), copy(b), { id: 'c', x: 0 }], [true, true, false]],
  ] as const)('%s: a new list, equal records kept', (_, loaded, keptFlags) => {
    const held = [a, b]
    const result = keepUnchanged(held, loaded)
    expect(result).not.toBe(held)
    expect(result).toEqual(loaded)
    expect(result.map((r) => r === a || r === b)).toEqual(keptFlags)
  })
})
