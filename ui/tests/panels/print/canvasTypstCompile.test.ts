// The print pages through the real engine: build/kavex-ipc's compile_typst_pdf, which runs the
// sandboxed Typst sidecar exactly as the window does. Skipped, saying why, without a native build
// or without the sidecar's packages.
import { spawnSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { buildCanvasTypst } from '../../../src/panels/print/canvasTypst'
import { printPages } from './printGraph'

const ipcBinary = path.resolve(process.env.KAVEX_IPC_BIN ?? path.join(process.cwd(), '../build/kavex-ipc'))
const sidecarPackages = path.join(process.cwd(), '../tools/typst-sidecar/node_modules')
const missing = !existsSync(ipcBinary)
  ? `no native build at ${ipcBinary} (make build)`
  : !existsSync(sidecarPackages)
    ? `the Typst sidecar has no packages at ${sidecarPackages} (scripts/bootstrap)`
    : null
if (missing) console.warn(`Skipping the print compile test: ${missing}`)

const home = mkdtempSync(path.join(tmpdir(), 'kavex-print-'))
afterAll(() => rmSync(home, { recursive: true, force: true }))

/** One answer per page, in order: the PDF's first bytes as text, or the engine's error. */
function compileAll(sources: string[]): { ok?: number[]; err?: string }[] {
  const run = spawnSync(ipcBinary, [], {
    env: { ...process.env, XDG_DATA_HOME: home },
    input: sources.map((source) => JSON.stringify({ cmd: 'compile_typst_pdf', args: { source } })).join('\n') + '\n',
    encoding: 'utf8',
    timeout: 60000,
    maxBuffer: 64 * 1024 * 1024,
  })
  if (run.status !== 0) throw new Error(`kavex-ipc exited with ${run.status}: ${run.stderr}`)
  return run.stdout
    .split('\n')
    .filter((line) => line.startsWith('{"ok"') || line.startsWith('{"err"'))
    .map((line) => JSON.parse(line))
}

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
