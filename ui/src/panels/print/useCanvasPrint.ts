// "Print to PDF": the chosen notes (or all of them) drawn as one Typst page, compiled by the native
// side and saved where the user says. The saved path and any failure go to the caller's reports;
// nothing is thrown.

import type { Edge, Node } from '../../bridge/contracts'
import { compileTypstPdf, errorText, saveExportFile } from '../../bridge/invoke'
import { createLogger } from '../../bridge/logger'
import { i18n } from '../../i18n'
import { buildCanvasTypst, nodesToPrint } from './canvasTypst'

const log = createLogger('Print')

export interface CanvasPrintOptions {
  getNodes: () => readonly Node[] // the filtered nodes
  getEdges: () => readonly Edge[] // the filtered edges
  reportFailure: (message: string) => void
  /** The file the page was saved to; not called when the user cancels the save dialog. */
  reportSaved?: (path: string) => void
}

/** Typst source to PDF bytes through the native engine; its diagnostics end up in the error text. */
export async function compileToPdf(source: string): Promise<Uint8Array> {
  try {
    return await compileTypstPdf(source)
  } catch (e) {
    throw new Error(i18n.global.t('export.compileFailed', { diagnostics: errorText(e) }))
  }
}

/** Today in UTC as yyyy-mm-dd. */
const utcDay = () => new Date().toISOString().slice(0, 10)

export function useCanvasPrint(options: CanvasPrintOptions): {
  printToPdf: (nodeIds: readonly string[]) => Promise<void>
} {
  // One print at a time: a second press while the first is compiling or its save dialog is open
  // would open a second dialog.
  let busy = false

  async function printToPdf(nodeIds: readonly string[]): Promise<void> {
    if (busy) return
    busy = true
    try {
      const nodes = nodesToPrint(options.getNodes(), nodeIds)
      if (nodes.length === 0) throw new Error(i18n.global.t('canvas.printNoNodes'))
      const pdf = await compileToPdf(buildCanvasTypst(nodes, options.getEdges()))
      // The dialog proposes the name as given and only filters by the extension, so the name
      // carries it. A cancelled dialog answers null: nothing to report.
      const saved = await saveExportFile(pdf, `kavex-canvas-${utcDay()}.pdf`, 'pdf')
      if (saved !== null) options.reportSaved?.(saved)
    } catch (e) {
      try {
        options.reportFailure(errorText(e))
      } catch (reportError) {
        log.error('Could not report a print failure:', errorText(reportError))
      }
    } finally {
      busy = false
    }
  }
  return { printToPdf }
}
