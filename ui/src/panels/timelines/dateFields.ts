// A note's "date" and "date_end" read in one pass over its front matter, for the timelines,
// which read both for every note on each recompute. Gives exactly what the shared field reader
// gives for either key: the first line that starts with the key and a colon decides, its value
// without blanks around it and one quote at either end, and an empty value reads as null.

export interface DateFields {
  date: string | null
  dateEnd: string | null
}

const SPACE = 0x20
const TAB = 0x09
const CR = 0x0d
const DQUOTE = 0x22
const SQUOTE = 0x27
const LOWER_D = 0x64
const DASH = 0x2d

const isBlank = (code: number) => code === SPACE || code === TAB
const isQuote = (code: number) => code === DQUOTE || code === SQUOTE

// The value of a field line whose value starts at `from` and whose line ends at `to`: indexes
// only, so a line is copied once, when it is the answer.
function valueOf(text: string, from: number, to: number): string | null {
  let a = from
  let b = to
  while (a < b && isBlank(text.charCodeAt(a))) a++
  while (b > a && isBlank(text.charCodeAt(b - 1))) b--
  if (a < b && isQuote(text.charCodeAt(a))) a++
  if (b > a && isQuote(text.charCodeAt(b - 1))) b--
  while (b > a && isBlank(text.charCodeAt(b - 1))) b--
  return a < b ? text.slice(a, b) : null
}

// Whether the line [from, to) closes the block: "---", blanks, at most one carriage return.
function isClosingLine(text: string, from: number, to: number): boolean {
  if (text.charCodeAt(from) !== DASH || text.charCodeAt(from + 1) !== DASH || text.charCodeAt(from + 2) !== DASH) return false
  let k = from + 3
  while (k < to && isBlank(text.charCodeAt(k))) k++
  if (k < to && text.charCodeAt(k) === CR) k++
  return k === to
}

/**
 * Both fields in one walk over the block's lines, which also finds its closing line (as the
 * shared splitter does: not the line right after the opening one), so nothing is copied but the
 * values. A text whose block never closes has no front matter, so no fields.
 */
export function readDateFields(text: string): DateFields {
  const contentStart = text.startsWith('---\r\n') ? 5 : text.startsWith('---\n') ? 4 : -1
  let date: string | null = null
  let dateEnd: string | null = null
  if (contentStart === -1) return { date, dateEnd }
  let seenDate = false
  let seenEnd = false
  for (let start = contentStart; start <= text.length; ) {
    let end = text.indexOf('\n', start)
    if (end === -1) end = text.length
    if (start > contentStart && isClosingLine(text, start, end)) return { date, dateEnd }
    const next = end + 1
    // One carriage return before the break belongs to the break.
    if (end > start && text.charCodeAt(end - 1) === CR) end--
    if (text.charCodeAt(start) === LOWER_D) {
      if (!seenDate && text.startsWith('date:', start)) {
        seenDate = true
        date = valueOf(text, start + 5, end)
      } else if (!seenEnd && text.startsWith('date_end:', start)) {
        seenEnd = true
        dateEnd = valueOf(text, start + 9, end)
      }
    }
    start = next
  }
  return { date: null, dateEnd: null }
}
