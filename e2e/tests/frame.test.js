// The application frame in the real window: the page hooks once start-up has ended, the theme
// button over the real themes, the search overlay, the page zoom guard and the storyline strip's
// grip, on a kavex.db seeded beforehand.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { after, before, describe, it } from 'node:test'
import { Key, Origin } from 'selenium-webdriver'
import { invoke, ipc, openSession, until } from './harness.js'

const hasXdotool = !!process.env.DISPLAY && spawnSync('xdotool', ['version']).status === 0
const xdotool = (...args) => execFileSync('xdotool', args.map(String))

function seed(dataHome) {
  const commands = ['Frame seed one', 'Frame seed two'].map((title) => ({
    cmd: 'create_node',
    args: { input: { title, canvas_x: 0, canvas_y: 0 } },
  }))
  ipc(dataHome, commands)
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
      seen.push(
        await session.driver.executeScript(`return [
          localStorage.getItem('kavex-theme'),
          document.documentElement.dataset.theme,
          getComputedStyle(document.documentElement).getPropertyValue('--bg-canvas').trim(),
        ]`),
      )
    }
    // The canvas colours come from the themes the native side stores.
    assert.deepEqual(seen, [
      ['dark', 'dark', '#111318'],
      ['pitch-black', 'pitch-black', '#000000'],
      ['cyber', 'cyber', '#0a0a12'],
      ['light', 'light', '#f8f9fb'],
    ])
  })

  it('Ctrl+K opens the search, and typing finds the seeded notes', async () => {
    const { driver } = session
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform()
    await until(
      () => driver.executeScript("return document.activeElement?.classList.contains('search-overlay-input') === true"),
      (focused) => focused,
      'the focus in the search field',
    )
    await driver.actions().sendKeys('frame SEED').perform()
    const titles = await until(
      () => driver.executeScript("return [...document.querySelectorAll('.search-result-title')].map((e) => e.textContent)"),
      (found) => found.length === 2,
      'two search rows',
    )
    assert.deepEqual(titles, ['Frame seed one', 'Frame seed two'])
    await driver.actions().sendKeys(' two').perform()
    await until(
      () => driver.executeScript("return [...document.querySelectorAll('.search-result-title')].map((e) => e.textContent)"),
      (found) => found.length === 1 && found[0] === 'Frame seed two',
      'one search row',
    )
    // Escape in the field hides the overlay.
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await until(() => driver.executeScript("return document.querySelector('.search-overlay') === null"), (gone) => gone, 'the overlay hidden')
  })

  it('keeps the web view at zoom 1 through Ctrl+wheel, Ctrl+"+" and a zoom set from outside', { skip: !hasXdotool && 'needs xdotool' }, async () => {
    const { driver } = session
    const width = () => driver.executeScript('return window.innerWidth')
    const before = await width()
    // Heard after the page's own capture listeners: whether they prevented the default.
    await driver.executeScript(`
      window.__e2eHeard = [];
      addEventListener('wheel', (e) => __e2eHeard.push(['wheel', e.ctrlKey, e.defaultPrevented]));
      addEventListener('keydown', (e) => e.key !== 'Control' && e.key !== 'Shift' && __e2eHeard.push(['key', e.key, e.ctrlKey]));`)
    // Real X input: the pointer over the window, Ctrl held for two wheel steps up, then Ctrl and "+".
    const at = (await invoke(driver, 'plugin:window|inner_position')).ok
    const size = (await invoke(driver, 'plugin:window|inner_size')).ok
    xdotool('mousemove', at.x + Math.round(size.width / 2), at.y + Math.round(size.height / 2))
    xdotool('keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl')
    xdotool('key', 'ctrl+plus')
    const heard = await until(() => driver.executeScript('return window.__e2eHeard'), (h) => h.length >= 3, 'the wheel and the key')
    assert.deepEqual(heard, [['wheel', true, true], ['wheel', true, true], ['key', '+', true]])
    await new Promise((r) => setTimeout(r, 300))
    assert.equal(await width(), before)

    // A zoom set behind the page's back narrows it for a moment and is undone at once.
    await driver.executeScript("window.__e2eWidths = []; addEventListener('resize', () => window.__e2eWidths.push(innerWidth))")
    assert.deepEqual(await invoke(driver, 'plugin:webview|set_webview_zoom', { value: 1.5 }), { ok: null })
    const widths = await until(
      () => driver.executeScript('return window.__e2eWidths'),
      (seen) => seen.length >= 2 && seen.at(-1) === before,
      'the width back at zoom 1',
    )
    assert.ok(widths[0] < before, `${widths[0]} < ${before}`)
    assert.equal(await width(), before)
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

  it('dragging the timelines grip starts from the height shown and stores the new one', async () => {
    const { driver } = session
    await driver.executeScript("document.querySelector('.toolbar-timelines').click()")
    const grip = await until(
      () => driver.executeScript("return document.querySelector('.timelines-overlay.open .timelines-resizer')"),
      (el) => el !== null,
      'the timelines strip',
    )
    await new Promise((r) => setTimeout(r, 400))
    const shown = await driver.executeScript("return document.querySelector('.timelines-overlay').getBoundingClientRect().height")
    // One lane: 108 + 52 px, well below 45 % of the window.
    assert.equal(shown, 160)
    await driver.actions().move({ origin: grip }).press().move({ origin: Origin.POINTER, x: 0, y: -50 }).release().perform()
    const height = await until(
      () => driver.executeScript("return localStorage.getItem('kavex-timelines-height')"),
      (h) => h !== null,
      'stored height',
    )
    assert.equal(height, '210')
  })
})
