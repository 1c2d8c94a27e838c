// Files dropped onto the real window by a real X drag: the page hears of every path it can name,
// whatever else was dropped with it.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { canDrag, dragFiles, fileUri, invoke, openSession } from './harness.js'

describe('file drops', { skip: !canDrag && 'needs an X display and xdotool' }, () => {
  let session
  let driver
  let dir
  before(async () => {
    session = await openSession()
    driver = session.driver
    dir = mkdtempSync(path.join(tmpdir(), 'kavex-drop-'))
  })
  after(async () => {
    await session?.close()
    if (dir) rmSync(dir, { recursive: true, force: true })
  })

  it('carries every UTF-8 path and leaves out, with a line, one that is not', async () => {
    const ok = Buffer.from(path.join(dir, 'ok.md'))
    const cafe = Buffer.concat([Buffer.from(path.join(dir, 'caf')), Buffer.from([0xe9]), Buffer.from('.md')])
    writeFileSync(ok, 'fine\n')
    writeFileSync(cafe, 'Latin-1\n')
    const err = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__drops = [];
       window.__KAVEX__.listen('window-file-drop', (e) => window.__drops.push(e.payload)).then(() => done(null), (e) => done(String(e)));`,
    )
    assert.equal(err, null)
    const at = (await invoke(driver, 'plugin:window|inner_position')).ok
    const size = (await invoke(driver, 'plugin:window|inner_size')).ok
    const target = { x: at.x + Math.round(size.width / 2), y: at.y + Math.round(size.height / 2) }
    const cases = [
      { uris: [fileUri(cafe), fileUri(ok)], paths: [ok.toString()] },
      { uris: [fileUri(cafe)], paths: [] },
    ]
    for (const [i, c] of cases.entries()) {
      await dragFiles(c.uris, { x: at.x + 10, y: at.y + 10 }, target)
      await driver.wait(async () => (await driver.executeScript('return window.__drops.length')) > i, 10000)
      const drop = (await driver.executeScript('return window.__drops'))[i]
      assert.deepEqual(drop.paths, c.paths)
      assert.ok(Math.abs(drop.position.x - (target.x - at.x)) <= 2 && Math.abs(drop.position.y - (target.y - at.y)) <= 2, JSON.stringify(drop))
    }
    const line = `[Drop] Left out a path that is not valid UTF-8: ${path.join(dir, 'caf')}\\xe9.md`
    assert.equal(session.stderr().split('\n').filter((l) => l === line).length, 2, session.stderr())
    // The path that arrived was recorded as dropped: the guard lets the page read it.
    assert.deepEqual(await invoke(driver, 'read_file_content', { path: ok.toString() }), { ok: 'fine\n' })
  })
})
