// The application frame in the real window: the page hooks once start-up has ended, the theme
// button over the real themes, and the storyline strip's grip, on a kavex.db seeded beforehand.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { Origin } from 'selenium-webdriver'
import { openSession } from './harness.js'

const ipcBinary = path.resolve(
  process.env.KAVEX_IPC_BIN ?? path.join(import.meta.dirname, '../../build/kavex-ipc'),
)

function seed(dataHome) {
  const commands = ['Frame seed one', 'Frame seed two'].map((title) => ({
    cmd: 'create_node',
    args: { input: { title, canvas_x: 0, canvas_y: 0 } },
  }))
  const run = spawnSync(ipcBinary, [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    input: commands.map((c) => JSON.stringify(c)).join('\n') + '\n',
    encoding: 'utf8',
    timeout: 20000,
  })
  if (run.status !== 0) throw new Error(`kavex-ipc exited with ${run.status}: ${run.stderr}`)
}

async function until(read, check, what) {
  let last
  for (let i = 0; i < 100; i++) {
    last = await read()
    if (check(last)) return last
    await new Promise((r) => setTimeout(r, 100))
  }
  assert.fail(`${what} did not happen: ${JSON.stringify(last)}`)
}

describe('the application frame', { skip: !process.env.DISPLAY }, () => {
  let session
  before(async () => {
    session = await openSession({ arrange: seed })
  })
  after(async () => {
    await session?.close()
  })

  it('defines the four page hooks once start-up has ended', async () => {
    const hooks = await until(
      () =>
        session.driver.executeScript(
          `return ['__KAVEX_OPEN_SETTINGS', '__KAVEX_ZOOM_IN', '__KAVEX_ZOOM_OUT', '__KAVEX_ZOOM_RESET']
             .map((name) => typeof window[name])`,
        ),
      (types) => types.every((t) => t === 'function'),
      'page hooks',
    )
    assert.equal(hooks.length, 4)
    // The menu's zoom items arrive as document events.
    const heard = await session.driver.executeScript(`
      const heard = [];
      for (const name of ['kavex:zoom-in', 'kavex:zoom-out', 'kavex:zoom-reset'])
        document.addEventListener(name, (e) => heard.push(e.type), { once: true });
      window.__KAVEX_ZOOM_IN(); window.__KAVEX_ZOOM_OUT(); window.__KAVEX_ZOOM_RESET();
      return heard;`)
    assert.deepEqual(heard, ['kavex:zoom-in', 'kavex:zoom-out', 'kavex:zoom-reset'])
  })

  it('the theme button cycles the four built-in themes and stores the choice', async () => {
    const seen = []
    for (let i = 0; i < 4; i++) {
      await session.driver.executeScript("document.querySelector('.toolbar-theme').click()")
      seen.push(await session.driver.executeScript("return localStorage.getItem('kavex-theme')"))
    }
    assert.deepEqual(seen, ['dark', 'pitch-black', 'cyber', 'light'])
  })

  it('dragging the storyline strip grip stores its width', async () => {
    const { driver } = session
    await driver.executeScript("document.querySelector('.toolbar-storylines').click()")
    const grip = await until(
      () => driver.executeScript("return document.querySelector('.storyline-reveal.open .panel-resizer')"),
      (el) => el !== null,
      'the storyline strip',
    )
    await new Promise((r) => setTimeout(r, 400))
    await driver.actions().move({ origin: grip }).press().move({ origin: Origin.POINTER, x: -60, y: 0 }).release().perform()
    const width = await until(
      () => driver.executeScript("return localStorage.getItem('kavex-storyline-panel-width')"),
      (w) => w !== null,
      'stored width',
    )
    assert.equal(width, '320')
  })
})
