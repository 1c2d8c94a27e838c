// The export dialog's work once "Export" is pressed: the notes become a Typst document, compiled to
// PDF when asked, and the native side saves the bytes where the user chooses.

import type { Edge, Node } from '../../bridge/contracts'
import { saveExportFile } from '../../bridge/invoke'
import { i18n } from '../../i18n'
import { buildTypstDocument, exportFileName, exportToPdf, type ExportOptions } from './typstDocument'

export type ExportFormat = 'pdf' | 'typst'

/** What the dialog's fields hold, as typed. */
export interface ExportFields {
  title: string
  author: string
  paperSize: string
  includeConnections: boolean
  preserveOrder: boolean
}

const EXTENSIONS: Record<ExportFormat, string> = { pdf: 'pdf', typst: 'typ' }

/** Today in UTC as yyyy-mm-dd. */
const utcDay = () => new Date().toISOString().slice(0, 10)

/**
 * Builds the document, compiles it for "pdf", and saves it through the save dialog. Resolves with
 * the saved path, or null when the user cancelled the dialog; rejects with the text to show
 * ("PDF compilation failed: ..." or the native side's save error). When `stillWanted` answers
 * false once the bytes are ready (the dialog was closed meanwhile), no save dialog opens and the
 * result is null.
 */
export async function exportDocument(
  nodes: readonly Node[],
  edges: readonly Edge[],
  fields: ExportFields,
  format: ExportFormat,
  stillWanted: () => boolean = () => true,
): Promise<string | null> {
  // The font and margin sizes are not the dialog's to choose: the document's defaults hold.
  const options: Partial<ExportOptions> = {
    title: fields.title || i18n.global.t('export.untitled'),
    ...(fields.author ? { author: fields.author } : {}),
    date: utcDay(),
    paperSize: fields.paperSize,
    includeConnections: fields.includeConnections,
    preserveOrder: fields.preserveOrder,
  }
  const extension = EXTENSIONS[format]
  const bytes =
    format === 'pdf'
      ? await exportToPdf(nodes, edges, options)
      : new TextEncoder().encode(buildTypstDocument(nodes, edges, options))
  if (!stillWanted()) return null
  // The name comes from the field as typed: an empty one gives the fallback name, not "Untitled".
  const name = exportFileName(fields.title).replace(/\.typ$/, `.${extension}`)
  return saveExportFile(bytes, name, extension)
}
