import { describe, expect, it } from 'vitest'
import { moveItem } from '../../../src/panels/storyline/usePointerReorder'

const abcd = ['A', 'B', 'C', 'D'] as const

describe('moveItem puts the dragged item in front of its target', () => {
  it.each<[string, number, number, string]>([
    ['A onto C', 0, 2, 'BACD'],
    ['D onto B', 3, 1, 'ADBC'],
    ['A onto B (the next item) changes nothing', 0, 1, 'ABCD'],
    ['C onto D changes nothing', 2, 3, 'ABCD'],
    ['B onto A', 1, 0, 'BACD'],
    ['D onto A', 3, 0, 'DABC'],
    ['A onto D', 0, 3, 'BCAD'],
    ['onto itself', 2, 2, 'ABCD'],
    ['past the end goes last', 0, 4, 'BCDA'],
    ['a source outside the list changes nothing', 7, 1, 'ABCD'],
  ])('%s', (_name, from, to, expected) => {
    expect(moveItem(abcd, from, to).join('')).toBe(expected)
  })

  it('leaves the given list as it was', () => {
    const list = ['A', 'B', 'C']
    const moved = moveItem(list, 0, 2)
    expect(list).toEqual(['A', 'B', 'C'])
    expect(moved).not.toBe(list)
  })
})
