// The title and tags that a note's own front matter declares, as other programs write them into a
// vault file. Only the leading block counts; a "title:" further down the text is body.

import { splitFrontmatter } from '../content/frontmatter'

// The field lines of the leading block, without its "---" lines and without carriage returns.
function blockLines(text: string): string[] | null {
  const { frontmatter } = splitFrontmatter(text)
  if (frontmatter === null) return null
  const lines = frontmatter.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line))
  const closing = lines.findIndex((line, i) => i > 0 && line.trim() === '---')
  return lines.slice(1, closing === -1 ? undefined : closing)
}

const isQuote = (ch: string | undefined) => ch === '"' || ch === "'"

// One quote mark taken off each end, whichever kind.
function unquote(value: string): string {
  let v = value
  if (isQuote(v[0])) v = v.slice(1)
  if (isQuote(v[v.length - 1])) v = v.slice(0, -1)
  return v
}

/**
 * The front matter's title, or null. The first "title:" line decides; its value loses one quote
 * mark at each end and is trimmed. A value holding a quote mark inside is not taken: it is YAML
 * this reader does not unescape, and a half-read title would rename the note wrongly.
 */
export function readFrontmatterTitle(text: string): string | null {
  const lines = blockLines(text)
  if (lines === null) return null
  const line = lines.find((l) => l.startsWith('title:'))
  if (line === undefined) return null
  const value = unquote(line.slice('title:'.length).trim()).trim()
  if (value === '' || /["']/.test(value)) return null
  return value
}

const cleanItem = (item: string) => unquote(item.trim()).trim()

/**
 * The front matter's tags, or null when there is no block or no "tags:" line: an inline list
 * "[a, b]", a comma-separated list "a, b", or indented "- a" lines under the key. Items are
 * trimmed, lose one quote mark at each end, and empty ones are dropped.
 */
export function readFrontmatterTags(text: string): string[] | null {
  const lines = blockLines(text)
  if (lines === null) return null
  const at = lines.findIndex((l) => l.startsWith('tags:'))
  if (at === -1) return null
  const rest = lines[at]!.slice('tags:'.length).trim()
  const split = (list: string) => list.split(',').map(cleanItem).filter((item) => item !== '')
  if (rest.startsWith('[')) {
    const close = rest.lastIndexOf(']')
    return split(rest.slice(1, close === -1 ? undefined : close))
  }
  if (rest !== '') return split(rest)
  const items: string[] = []
  for (const line of lines.slice(at + 1)) {
    const item = /^[ \t]+-(.*)$/.exec(line)
    if (!item) break
    const value = cleanItem(item[1]!)
    if (value !== '') items.push(value)
  }
  return items
}
