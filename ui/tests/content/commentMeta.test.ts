import { describe, expect, it } from 'vitest'
import { newCommentContent, parseCommentMeta, writeCommentMeta } from '../../src/content/commentMeta'

const note = { type: 'note', resolved: false }

describe('comment metadata', () => {
  it.each<[string, string | null, { type: string; resolved: boolean }, string]>([
    ['a metadata line and its one break', '<!--comment-meta:{"type":"todo","resolved":true}-->\nFix it\n', { type: 'todo', resolved: true }, 'Fix it\n'],
    ['only one break is taken', '<!--comment-meta:{"type":"question","resolved":false}-->\n\nWhy?', { type: 'question', resolved: false }, '\nWhy?'],
    ['a CR LF break', '<!--comment-meta:{"type":"important"}-->\r\nNow', { type: 'important', resolved: false }, 'Now'],
    ['no break after the line', '<!--comment-meta:{"resolved":true}-->Text', { type: 'note', resolved: true }, 'Text'],
    ['fields of the wrong kind', '<!--comment-meta:{"type":3,"resolved":"yes"}-->\nT', note, 'T'],
    ['no metadata', 'Just a comment', note, 'Just a comment'],
    ['an empty text', '', note, ''],
    ['no text at all', null, note, ''],
    ['unreadable JSON keeps the whole text', '<!--comment-meta:{type:todo}-->\nT', note, '<!--comment-meta:{type:todo}-->\nT'],
    ['JSON that is not an object', '<!--comment-meta:[1]-->\nT', note, '<!--comment-meta:[1]-->\nT'],
    ['never closed', '<!--comment-meta:{"type":"todo"}\nT', note, '<!--comment-meta:{"type":"todo"}\nT'],
    ['the JSON runs past its line', '<!--comment-meta:{"type":\n"todo"}-->\nT', note, '<!--comment-meta:{"type":\n"todo"}-->\nT'],
    ['metadata not at the start', ' <!--comment-meta:{"type":"todo"}-->\nT', note, ' <!--comment-meta:{"type":"todo"}-->\nT'],
  ])('%s', (_, text, meta, body) => {
    expect(parseCommentMeta(text)).toEqual({ meta, text: body })
  })

  it('writes one line and one break, and reads back what it wrote, even a kind holding "-->"', () => {
    expect(newCommentContent('Hello')).toBe('<!--comment-meta:{"type":"note","resolved":false}-->\nHello')
    expect(newCommentContent('Q', 'question')).toBe('<!--comment-meta:{"type":"question","resolved":false}-->\nQ')
    for (const meta of [{ type: 'todo', resolved: true }, { type: 'odd-->kind', resolved: false }, { type: 'line\nbreak', resolved: true }]) {
      const written = writeCommentMeta(meta, '--> text\n')
      expect(written.split('\n')[0]!.endsWith('-->')).toBe(true)
      expect(parseCommentMeta(written)).toEqual({ meta, text: '--> text\n' })
    }
  })
})
