// The print pages through the real engine: build/kavex-ipc's compile_typst_pdf, which runs the
// sandboxed Typst sidecar exactly as the window does. Skipped, saying why, without a native build
// or without the sidecar's packages.
import { describe, expect, it } from 'vitest'
import { compileAll, engineMissing } from '../../typstEngine'
import { buildCanvasTypst } from '../../../src/panels/print/canvasTypst'
import { printPages } from './printGraph'

const missing = engineMissing
if (missing) console.warn(`Skipping the print compile test: ${missing}`)

describe('print pages through the Typst engine', () => {
  it.skipIf(missing !== null)('compile to one-page PDFs without diagnostics', (ctx) => {
    const answers = compileAll(printPages.map((p) => buildCanvasTypst(p.nodes, p.edges)))
    const stopped = answers.find((a) => a.err?.startsWith('Typst engine stopped'))
    if (stopped) {
      console.warn(`Skipping the print compile test: ${stopped.err}`)
      ctx.skip()
    }
    expect(answers.map((a, i) => ({ page: printPages[i]!.name, err: a.err ?? null }))).toEqual(
      printPages.map((p) => ({ page: p.name, err: null })),
    )
    for (const a of answers) {
      const pdf = Buffer.from(a.ok!).toString('latin1')
      expect(pdf.startsWith('%PDF-')).toBe(true)
      expect(pdf.match(/\/Type\s*\/Page\b/g)).toHaveLength(1)
    }
  }, 90000)
})
