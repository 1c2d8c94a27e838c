// The page's web storage lives in the private data folder, and what an earlier release left in
// WebKit's default place, readable by everyone, comes along once.
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, chmodSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { openSession } from './harness.js'

const mode = (p) => statSync(p).mode & 0o777

describe('web storage', () => {
  let session
  let driver
  let cacheHome
  before(async () => {
    cacheHome = mkdtempSync(path.join(tmpdir(), 'kavex-cache-'))
    session = await openSession({
      env: { XDG_CACHE_HOME: cacheHome },
      arrange(dataHome) {
        const old = path.join(dataHome, 'kavex', 'localstorage')
        mkdirSync(old, { recursive: true, mode: 0o755 })
        writeFileSync(path.join(old, 'earlier.sqlite3'), 'earlier settings', { mode: 0o644 })
        chmodSync(path.join(dataHome, 'kavex'), 0o755)
      },
    })
    driver = session.driver
  })
  after(async () => {
    await session?.close()
    rmSync(cacheHome, { recursive: true, force: true })
  })

  it('keeps it inside the data folder, private, and takes over the old folder', async () => {
    await driver.executeScript("localStorage.setItem('kavex-e2e', 'kept')")
    assert.equal(await driver.executeScript("return localStorage.getItem('kavex-e2e')"), 'kept')
    const dataDir = path.join(session.dataHome, 'app.kavex.desktop')
    const webkit = path.join(dataDir, 'webkit')
    for (const dir of [dataDir, webkit, path.join(webkit, 'data'), path.join(webkit, 'cache')]) {
      assert.equal(mode(dir).toString(8), '700', dir)
    }
    const moved = path.join(webkit, 'data', 'localstorage', 'earlier.sqlite3')
    assert.equal(readFileSync(moved, 'utf8'), 'earlier settings')
    assert.equal(mode(moved).toString(8), '600')
    assert.equal(mode(path.join(webkit, 'data', 'localstorage')).toString(8), '700')
    // Nothing is left or written anywhere else: not the old place, not the default cache.
    assert.deepEqual(readdirSync(session.dataHome), ['app.kavex.desktop'])
    assert.ok(!readdirSync(cacheHome).includes('kavex'), readdirSync(cacheHome).join(', '))
  })
})
