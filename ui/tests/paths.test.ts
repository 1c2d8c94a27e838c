import { describe, expect, it } from 'vitest'
import { fileBaseName, toLogicalPosition } from '../src/bridge/paths'

describe('toLogicalPosition', () => {
  it.each([
    ['windows', { x: 200, y: 100 }],
    ['linux', { x: 200, y: 100 }],
    ['macos', { x: 300, y: 150 }],
  ])('on %s maps (300, 150) at scale 1.5 to %o', (platform, expected) => {
    expect(toLogicalPosition({ x: 300, y: 150 }, 1.5, platform)).toEqual(expected)
  })
})

describe('fileBaseName', () => {
  it.each([
    ['C:\\Users\\ann\\Notes\\idea.md', 'idea.md'],
    ['/home/ann/notes/idea.md', 'idea.md'],
    ['mixed/dir\\file.pdf', 'file.pdf'],
    ['/home/ann/notes/', '/home/ann/notes/'],
    ['plain.md', 'plain.md'],
    ['', ''],
  ])('%s -> %s', (path, expected) => {
    expect(fileBaseName(path)).toBe(expected)
  })
})
