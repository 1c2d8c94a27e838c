// Fatal start-up failures: build/kavex as a child, without WebDriver. Each prints its exact chain
// to stderr and exits with 101, and nothing is served.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { describe, it } from 'node:test'
import { kavexBinary } from './harness.js'

const setupChain = 'Failed to setup app: error encountered during setup hook: Failed to initialize database: '

function runKavex(env, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const child = spawn(kavexBinary, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
    let stderr = ''
    child.stderr.on('data', (d) => (stderr += d))
    child.stdout.resume()
    const timer = setTimeout(() => {
      child.kill('SIGKILL')
      reject(new Error(`kavex still running after ${timeoutMs} ms; stderr: ${stderr}`))
    }, timeoutMs)
    child.on('exit', (code, signal) => {
      clearTimeout(timer)
      resolve({ code, signal, stderr })
    })
  })
}

/** The last line kavex wrote: WebKit or GTK may warn before it. */
const lastLine = (text) => text.trimEnd().split('\n').at(-1)

describe('fatal start-up', () => {
  const cases = [
    {
      name: 'a file where the data directory should be',
      arrange(home) {
        writeFileSync(path.join(home, 'app.kavex.desktop'), 'not a folder')
      },
    },
    {
      name: 'a data file that is not a database',
      arrange(home) {
        mkdirSync(path.join(home, 'app.kavex.desktop'), { mode: 0o700 })
        writeFileSync(path.join(home, 'app.kavex.desktop', 'kavex.db'), 'plain text, '.repeat(400))
      },
    },
  ]
  for (const c of cases) {
    it(`exits 101 with the setup chain for ${c.name}`, { skip: !process.env.DISPLAY }, async () => {
      const home = mkdtempSync(path.join(tmpdir(), 'kavex-start-'))
      try {
        c.arrange(home)
        const { code, stderr } = await runKavex({ XDG_DATA_HOME: home })
        assert.equal(code, 101, stderr)
        assert.ok(lastLine(stderr).startsWith(setupChain), stderr)
        assert.ok(lastLine(stderr).length > setupChain.length, 'the database error text follows the chain')
      } finally {
        rmSync(home, { recursive: true, force: true })
      }
    })
  }

  it('exits 101 when the display cannot be opened', async () => {
    const home = mkdtempSync(path.join(tmpdir(), 'kavex-start-'))
    try {
      const { code, stderr } = await runKavex({ XDG_DATA_HOME: home, DISPLAY: ':65000', WAYLAND_DISPLAY: '' })
      assert.equal(code, 101, stderr)
      assert.equal(lastLine(stderr), 'Failed to run the application: cannot open display: :65000')
    } finally {
      rmSync(home, { recursive: true, force: true })
    }
  })
})
