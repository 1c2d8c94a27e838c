// The front-matter block at the start of a note: found, split off, joined back and edited the same
// way everywhere, so a note rewritten by one screen reads the same in every other.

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
