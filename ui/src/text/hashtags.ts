// Hashtags in note text, with code, addresses and the front matter left out: a "#include" in a
// fenced block or an inline span is code, the "#part" of a link to "page#part" or of a bare URL is
// an address, and a "#" in a front-matter value (a colour, a highlight's "paper.pdf#p5" key) is
// data, not a tag.

import { stripFrontmatter } from './frontmatter'

export const MAX_HASHTAGS = 50
export const MAX_HASHTAG_LENGTH = 50

const fenceOpening = /^ {0,3}(`{3,}|~{3,})/

function closesFence(line: string, fence: string): boolean {
  if (/^ */.exec(line)![0].length > 3) return false
  const trimmed = line.trim()
  return trimmed.length >= fence.length && [...trimmed].every((ch) => ch === fence[0])
}

function blankFences(text: string): string {
  const lines = text.split('\n')
  let fence: string | null = null
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!
    if (fence === null) {
      const opening = fenceOpening.exec(line)
      if (!opening) continue
      fence = opening[1]!
      lines[i] = ''
    } else {
      lines[i] = ''
      if (closesFence(line, fence)) fence = null
    }
  }
  return lines.join('\n')
}

interface Run {
  start: number
  length: number
}

/**
 * Replaces every inline code span by one space. A span opens with a run of backticks and closes
 * at the next run of the same length before an empty line; a run without its partner is text.
 * Done with one walk over the runs (not a backtracking pattern), so that a text full of unclosed
 * runs costs no more than any other.
 */
function blankInlineSpans(text: string): string {
  const runs: Run[] = []
  for (let i = 0; i < text.length; ) {
    if (text.charCodeAt(i) !== 96) {
      i++
      continue
    }
    let j = i
    while (j < text.length && text.charCodeAt(j) === 96) j++
    runs.push({ start: i, length: j - i })
    i = j
  }
  if (runs.length < 2) return text

  // Each empty line as the line break before it and the one that ends it, in order.
  const emptyLines: [number, number][] = []
  for (let i = text.indexOf('\n'); i !== -1; ) {
    const next = text.indexOf('\n', i + 1)
    if (next === -1) break
    if (/^[ \t\r]*$/.test(text.slice(i + 1, next))) emptyLines.push([i, next])
    i = next
  }

  // For each run length, the indexes of its runs; a cursor per length only moves forward.
  const byLength = new Map<number, number[]>()
  runs.forEach((run, index) => {
    const list = byLength.get(run.length)
    if (list) list.push(index)
    else byLength.set(run.length, [index])
  })
  const cursor = new Map<number, number>()
  let emptyCursor = 0

  let out = ''
  let copied = 0
  for (let i = 0; i < runs.length; ) {
    const opener = runs[i]!
    const same = byLength.get(opener.length)!
    let at = cursor.get(opener.length) ?? 0
    while (at < same.length && same[at]! <= i) at++
    cursor.set(opener.length, at)
    const closerIndex = same[at]
    if (closerIndex === undefined) {
      i++
      continue
    }
    const closer = runs[closerIndex]!
    const contentStart = opener.start + opener.length
    while (emptyCursor < emptyLines.length && emptyLines[emptyCursor]![0] < contentStart) emptyCursor++
    const emptyLine = emptyLines[emptyCursor]
    // The empty line lies inside the content when its closing break comes before the closer.
    if (emptyLine !== undefined && emptyLine[1] < closer.start) {
      i++
      continue
    }
    out += `${text.slice(copied, opener.start)} `
    copied = closer.start + closer.length
    i = closerIndex + 1
  }
  return out + text.slice(copied)
}

/** The note text with fenced blocks turned into empty lines and inline code spans into one space. */
export function blankOutCode(text: string): string {
  return blankInlineSpans(blankFences(text))
}

// A link's or image's destination after "](": "<...>" on one line, or a run without blanks
// whose parentheses pair up, followed by a title or the closing ")". Alternatives that cannot
// start alike and one level of parentheses keep it linear on any text.
const linkDestination =
  /(\]\([ \t]*\n?[ \t]*)(<[^\n<>]*>|(?:[^\s()\\]|\\\S|\((?:[^\s()\\]|\\\S)*\))+)(?=[ \t]*(?:[)"'(]|\n))/g

// Bare URLs (a scheme and "//", or "www."), autolinks "<scheme:...>", and the destinations of
// reference definitions "[label]: destination".
const addressPattern =
  /(?<![A-Za-z0-9])(?:[A-Za-z][A-Za-z0-9+.-]{1,31}:\/\/|www\.)[^\s<>]*|<[A-Za-z][A-Za-z0-9+.-]{1,31}:[^\s<>]*>|^ {0,3}\[[^\]\n]+\]:[ \t]*(?:<[^\n>]*>|\S+)/gm

const blank = (part: string) => part.replace(/[^\n]/g, ' ')

/**
 * The text with every address blanked out, its line breaks kept: link and image destinations
 * (the part after "](" up to its title or ")"), autolinks, bare URLs and the destinations of
 * reference definitions. Their "#" is a fragment, not a tag.
 */
export function blankOutAddresses(text: string): string {
  return text
    .replace(linkDestination, (_, opening: string, destination: string) => opening + blank(destination))
    .replace(addressPattern, blank)
}

function scanHashtags(text: string, limit: number): string[] {
  const found = new Set<string>()
  let counted = 0
  for (const match of text.matchAll(/#([A-Za-z0-9][A-Za-z0-9_-]*)/g)) {
    const tag = match[1]!
    if (tag.length > MAX_HASHTAG_LENGTH) continue
    found.add(tag)
    if (++counted >= limit) break
  }
  return [...found]
}

/**
 * The distinct hashtags outside code and addresses, in the order of their first occurrence, their
 * case kept. The scan stops after 50 occurrences, repeats counted, so a pasted log cannot make
 * hundreds.
 */
export function extractHashtags(text: string): string[] {
  return scanHashtags(blankOutAddresses(blankOutCode(stripFrontmatter(text))), MAX_HASHTAGS)
}

/** The hashtags that occur only inside code, in their order in the text; addresses count nowhere. */
export function codeOnlyHashtags(text: string): string[] {
  const body = stripFrontmatter(text)
  const outside = new Set(scanHashtags(blankOutAddresses(blankOutCode(body)), Infinity))
  return scanHashtags(blankOutAddresses(body), Infinity).filter((tag) => !outside.has(tag))
}
