// The real Typst engine for tests: build/kavex-ipc's compile_typst_pdf, which runs the sandboxed
// Typst sidecar exactly as the window does. Tests that need it skip, saying why, without a native
// build or without the sidecar's packages.
import { spawnSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'

const ipcBinary = path.resolve(process.env.KAVEX_IPC_BIN ?? path.join(process.cwd(), '../build/kavex-ipc'))
const sidecarPackages = path.join(process.cwd(), '../tools/typst-sidecar/node_modules')

/** Why the engine cannot run here, or null when it can. */
export const engineMissing: string | null = !existsSync(ipcBinary)
  ? `no native build at ${ipcBinary} (make build)`
  : !existsSync(sidecarPackages)
    ? `the Typst sidecar has no packages at ${sidecarPackages} (scripts/bootstrap)`
    : null

/** One answer per source, in order: the PDF's bytes, or the engine's error. */
export function compileAll(sources: string[]): { ok?: number[]; err?: string }[] {
  const home = mkdtempSync(path.join(tmpdir(), 'kavex-typst-'))
  try {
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
  } finally {
    rmSync(home, { recursive: true, force: true })
  }
}
