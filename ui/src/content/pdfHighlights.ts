// PDF highlights as notes: the key that recognises one marking again on a later import of the same
// file, the rows the picker shows, and the text and title of a highlight note.

import type { PdfAnnotation } from '../bridge/contracts'
import { setFrontmatterField, splitFrontmatter } from '../text/frontmatter'
import { cutText } from './textCut'

/** The front-matter key that holds a highlight note's key. */
export const SOURCE_HIGHLIGHT_KEY = 'source_highlight'
export const HIGHLIGHT_SNIPPET_LENGTH = 120
export const HIGHLIGHT_TITLE_LENGTH = 60

export interface HighlightRow {
  key: string
  /** The content, else the comment, trimmed; line breaks kept. */
  text: string
  page: number
  color: string | null
  comment: string | null
  /** False when the PDF stores only the marked region, no text. */
  available: boolean
  alreadyImported: boolean
  annotation: PdfAnnotation
}

function highlightText(annotation: PdfAnnotation): string {
  return annotation.content?.trim() || annotation.comment?.trim() || ''
}

// U+0085 is no blank to a regular expression, but a line break to some front-matter readers.
const blankRun = /[\s\u0085]+/g
const hasLineBreak = /[\n\r\u0085\u2028\u2029]/

// Every blank run that holds a line break becomes one space. One pass: a pattern of blanks around
// a line break would backtrack over every long run of spaces.
const oneLine = (text: string) => text.replace(blankRun, (run) => (hasLineBreak.test(run) ? ' ' : run))

/**
 * "{file name}#p{page}:{snippet}": the snippet is the highlight's text on one line, cut to 120
 * characters. The file name is put on one line too: it is written into the note's front matter,
 * where a line break in it would start a key of its own.
 */
export function highlightKey(fileName: string, annotation: PdfAnnotation): string {
  const snippet = cutText(oneLine(highlightText(annotation)), HIGHLIGHT_SNIPPET_LENGTH)
  return `${oneLine(fileName)}#p${annotation.page}:${snippet}`
}

const markerLine = /^source_highlight:[ \t]/

/** The "source_highlight" values in the notes' front matter, trimmed. */
export function importedHighlightKeys(nodes: readonly { markdown_content: string | null }[]): Set<string> {
  const keys = new Set<string>()
  for (const node of nodes) {
    const { frontmatter } = splitFrontmatter(node.markdown_content ?? '')
    if (frontmatter === null) continue
    const line = frontmatter.split('\n').find((candidate) => markerLine.test(candidate))
    if (line !== undefined) keys.add(line.slice(SOURCE_HIGHLIGHT_KEY.length + 1).trim())
  }
  return keys
}

/**
 * One row per annotation, in their order. The front matter keeps a key trimmed, so a key whose
 * cut snippet ends in a blank is compared trimmed.
 */
export function highlightRows(
  annotations: readonly PdfAnnotation[],
  fileName: string,
  importedKeys: ReadonlySet<string>,
): HighlightRow[] {
  return annotations.map((annotation) => {
    const text = highlightText(annotation)
    const key = highlightKey(fileName, annotation)
    return {
      key,
      text,
      page: annotation.page,
      color: annotation.color ?? null,
      comment: annotation.comment ?? null,
      available: text !== '',
      alreadyImported: importedKeys.has(key.trim()),
      annotation,
    }
  })
}

/**
 * The quoted content, the comment when it says something else, and the source line, with the
 * highlight's key in the front matter.
 */
export function highlightNoteContent(fileName: string, annotation: PdfAnnotation): string {
  const content = annotation.content?.trim() ?? ''
  const comment = annotation.comment?.trim() ?? ''
  const parts: string[] = []
  if (content) parts.push(content.split(/\r\n?|\n/).map((line) => `> ${line}`).join('\n'))
  if (comment && comment !== content) parts.push(comment)
  parts.push(`_${fileName}, p. ${annotation.page}_`)
  // The block is made on its own and put before the body: a comment that itself begins with a
  // "---" block must stay the note's text, not be read as its front matter and rewritten.
  const block = setFrontmatterField('', SOURCE_HIGHLIGHT_KEY, highlightKey(fileName, annotation))
  return block + parts.join('\n\n')
}

/** The text on one line, at most 60 characters ("..." after 57), or "Highlight p. {page}". */
export function highlightTitle(row: Pick<HighlightRow, 'text' | 'page'>): string {
  const text = row.text.replace(/\s+/g, ' ').trim()
  if (text === '') return `Highlight p. ${row.page}`
  return text.length > HIGHLIGHT_TITLE_LENGTH ? `${cutText(text, HIGHLIGHT_TITLE_LENGTH - 3)}...` : text
}

/** The picker's and the highlight import's names. */
export type HighlightEntry = HighlightRow
export const highlightEntries = highlightRows
export const highlightNoteText = highlightNoteContent
