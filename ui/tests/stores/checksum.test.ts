// The interface's checksum must be the native side's, byte for byte: a note's file is judged
// unchanged when the two agree.
import { createHash } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import { textChecksum } from '../../src/stores/checksum'

describe('textChecksum', () => {
  it.each([
    ['empty', ''],
    ['ASCII', 'abc'],
    // 55 bytes fit one block with the length; 56 and 64 need a second one.
    ['55 bytes', 'a'.repeat(55)],
    ['56 bytes', 'a'.repeat(56)],
    ['64 bytes', 'a'.repeat(64)],
    ['several blocks', '---\ntitle: Zettel\n---\n'.repeat(40)],
    ['multi-byte characters', 'Über 𝄞 ümlaut — ドキュメント\r\n'],
  ])('%s is SHA-256 of the UTF-8 bytes', (_, text) => {
    expect(textChecksum(text)).toBe(createHash('sha256').update(text, 'utf8').digest('hex'))
  })
})
