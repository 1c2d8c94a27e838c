// The front-matter block at the start of a note: found, split off, joined back, edited and read
// the same way everywhere, so a note rewritten by one screen reads the same in every other.

import { isPlainNull, isYamlMapping, readYamlMapping, type YamlValue } from './frontmatterYaml'

export interface SplitNote {
  /** The block from the opening "---" through the closing line's break (and one empty line after). */
  frontmatter: string | null
  body: string
}

// A line break, then "---" with only blanks after it, closed by a line break or the end of the text.
const closingLine = /\r?\n---[ \t]*\r?(?:\n|$)/

/**
 * Splits a note into its front-matter block and its body. Joining the two with `joinFrontmatter`
 * gives back the very text, line breaks included. A closing "---" straight after the opening one
 * is not recognised, and a text without a closing line has no block.
 */
export function splitFrontmatter(text: string): SplitNote {
  const contentStart = text.startsWith('---\r\n') ? 5 : text.startsWith('---\n') ? 4 : -1
  if (contentStart === -1) return { frontmatter: null, body: text }
  const close = closingLine.exec(text.slice(contentStart))
  if (!close) return { frontmatter: null, body: text }
  let end = contentStart + close.index + close[0].length
  // One empty line after the block belongs to it, so the body starts at its first written line.
  if (text.startsWith('\r\n', end)) end += 2
  else if (text.startsWith('\n', end)) end += 1
  return { frontmatter: text.slice(0, end), body: text.slice(end) }
}

export function joinFrontmatter(frontmatter: string | null, body: string): string {
  return frontmatter ? frontmatter + body : body
}

export function stripFrontmatter(text: string): string {
  return splitFrontmatter(text).body
}

// The field lines of a block: its delimiters and the break after the closing one left out, an
// empty line that the block took in after its closing "---" kept.
function fieldLines(frontmatter: string | null): string[] {
  if (frontmatter === null) return []
  const lines = frontmatter.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line))
  const fields = lines.slice(1).filter((line) => line.trim() !== '---')
  if (fields.length > 0 && fields[fields.length - 1] === '') fields.pop()
  return fields
}

/**
 * The text with `key` set to the trimmed value, or removed when the value is null or blank. The
 * block is rebuilt with LF line breaks; a block left without lines disappears. Only plain keys
 * ("date", "date_end", "verification", "source_highlight") are meant.
 */
export function setFrontmatterField(text: string, key: string, value: string | null): string {
  const { frontmatter, body } = splitFrontmatter(text)
  const lines = fieldLines(frontmatter).filter((line) => !line.startsWith(`${key}:`))
  if (value !== null && value.trim() !== '') lines.push(`${key}: ${value.trim()}`)
  if (lines.length === 0) return body
  return `---\n${lines.join('\n')}\n---\n${body}`
}

/** Sets "date" and "date_end"; an omitted argument leaves its key as it is, an empty one removes it. */
export function setDateFields(text: string, date?: string | null, dateEnd?: string | null): string {
  let result = text
  if (date !== undefined) result = setFrontmatterField(result, 'date', date)
  if (dateEnd !== undefined) result = setFrontmatterField(result, 'date_end', dateEnd)
  return result
}

/**
 * The value of `key` in the note's front matter, or null: the first line "key: value" of the
 * block decides, its value without trailing blanks and one quote at either end. An empty value
 * reads as null, as the cards show nothing for it.
 */
export function getFrontmatterField(text: string, key: string): string | null {
  const { frontmatter } = splitFrontmatter(text)
  if (frontmatter === null) return null
  for (const raw of frontmatter.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw
    if (!line.startsWith(`${key}:`)) continue
    let value = line.slice(key.length + 1).replace(/^[ \t]+/, '').replace(/[ \t]+$/, '')
    if (value.startsWith('"') || value.startsWith("'")) value = value.slice(1)
    if (value.endsWith('"') || value.endsWith("'")) value = value.slice(0, -1)
    value = value.replace(/[ \t]+$/, '')
    return value === '' ? null : value
  }
  return null
}

export { getFrontmatterField as readFrontMatterField }

// The YAML between the block's two delimiter lines. The closing line is the first "---" line
// after the line that follows the opening one, as `splitFrontmatter` finds it.
function blockYaml(frontmatter: string): string {
  const lines = frontmatter.split('\n')
  const closing = lines.findIndex((line, i) => i >= 2 && /^---[ \t]*\r?$/.test(line))
  return lines.slice(1, closing).join('\n')
}

/**
 * Whether a front-matter block (as `splitFrontmatter` gives it) holds a YAML mapping, or nothing
 * but blanks and comments. A block of other text ("---", a line of prose, "---") is no front
 * matter to a YAML reader, and a note that opens with one shows it.
 */
export function isFrontmatterMapping(frontmatter: string): boolean {
  return isYamlMapping(blockYaml(frontmatter))
}

function frontmatterValue(text: string, key: string): YamlValue | undefined {
  const { frontmatter } = splitFrontmatter(text)
  if (frontmatter === null) return undefined
  return readYamlMapping(blockYaml(frontmatter))?.get(key)
}

const isNullScalar = (value: YamlValue) => value.kind === 'scalar' && value.plain && isPlainNull(value.text)

/**
 * The front matter's title as YAML reads it, or null: the first "title" key of the leading
 * block decides, in any scalar style (quotes, escapes and block scalars decoded, blanks kept as
 * written). Null when there is no block or key, or the value is null, blank or not a scalar.
 */
export function readFrontmatterTitle(text: string): string | null {
  const value = frontmatterValue(text, 'title')
  if (value?.kind !== 'scalar' || isNullScalar(value) || value.text.trim() === '') return null
  return value.text
}

const isQuote = (ch: string | undefined) => ch === '"' || ch === "'"

// One quote mark taken off each end, whichever kind: for "a, 'b'" lists, which are not YAML.
function unquote(value: string): string {
  let v = value
  if (isQuote(v[0])) v = v.slice(1)
  if (isQuote(v[v.length - 1])) v = v.slice(0, -1)
  return v
}

// "a, b ,, c" as many programs write a tag list on one line: items trimmed, empty ones dropped.
const commaList = (list: string) =>
  list
    .split(',')
    .map((item) => unquote(item.trim()).trim())
    .filter((item) => item !== '')

/**
 * The front matter's tags, or null when there is no block or no "tags" key. A block sequence
 * (its "- " lines at any indentation, the key's own column included) or a flow sequence gives its
 * scalar items exactly, in order, repeats kept; a single scalar is read as a comma-separated
 * list. Null, blank and non-scalar items are left out.
 */
export function readFrontmatterTags(text: string): string[] | null {
  const value = frontmatterValue(text, 'tags')
  if (value === undefined) return null
  switch (value.kind) {
    case 'sequence':
      return value.items.flatMap((item) =>
        item.kind === 'scalar' && !isNullScalar(item) && item.text.trim() !== '' ? [item.text] : [],
      )
    case 'scalar':
      return isNullScalar(value) ? [] : commaList(value.text)
    case 'invalid':
      return commaList(value.raw)
    case 'other':
      return []
  }
}
