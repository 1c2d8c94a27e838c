// The headings of a note's text, for the reader's contents column: lines inside fenced code are
// code, whatever they start with.

import { splitFrontmatter } from '../../text/frontmatter'

export interface Heading {
  level: number
  text: string
}

const headingLine = /^(#{1,6})\s+(.+)$/
const fenceLine = /^(```|~~~)/

export function extractHeadings(content: string | null | undefined): Heading[] {
  const headings: Heading[] = []
  let inCode = false
  for (const line of splitFrontmatter(content ?? '').body.split(/\r?\n/)) {
    if (fenceLine.test(line.trim())) {
      inCode = !inCode
      continue
    }
    if (inCode) continue
    const match = headingLine.exec(line)
    if (match) headings.push({ level: match[1]!.length, text: match[2]!.trim() })
  }
  return headings
}
