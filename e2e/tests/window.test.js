// The window stays ours: calls only from the top frame, no way off the page, listeners that keep
// hearing whatever the page tries, and a first frame that promises nothing it cannot do.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { invoke, openSession, waitForPage } from './harness.js'

/** Posts straight to the message handler of the frame the driver is in, as a hostile frame would. */
function postDirectly(driver, messages) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kavex;
     if (!port) { done('no handler'); return; }
     Promise.all(arguments[0].map((m) => port.postMessage(JSON.stringify(m)).then((r) => JSON.parse(r), (e) => ({ thrown: String(e) })))).then(done);`,
    messages,
  )
}

/** Listens to `event` in the page; what arrives is kept in window.__heard. */
async function listenInPage(driver, event) {
  const err = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__heard = [];
     window.__KAVEX__.listen(arguments[0], (e) => window.__heard.push(e.payload)).then(() => done(null), (e) => done(String(e)));`,
    event,
  )
  assert.equal(err, null)
}

/** Emits through the shell and answers what the page's listener has heard since. */
async function emitAndHear(driver, event, payload) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__KAVEX__.invoke('plugin:event|emit', { event: arguments[0], payload: arguments[1] })
       .then(() => new Promise((r) => setTimeout(r, 150)))
       .then(() => done(window.__heard), (e) => done(String(e)));`,
    event,
    payload,
  )
}

const themeYaml = [
  'name: e2e-frames',
  'display_name: Frames',
  'is_dark: false',
  'variables:',
  ...['bg_canvas', 'bg_surface', 'bg_surface_alt', 'bg_elevated', 'text_main', 'text_secondary', 'text_muted',
    'border_default', 'border_subtle', 'primary_color', 'dot_color', 'shadow_sm', 'shadow_md'].map((v) => `  ${v}: '#101010'`),
  '',
].join('\n')

describe('the window stays ours', () => {
  let session
  let driver
  before(async () => {
    session = await openSession()
    driver = session.driver
  })
  after(async () => {
    await session?.close()
  })

  it('refuses every call a subframe posts itself, sandboxed or of our own origin', async () => {
    await driver.executeScript(`
      const sandboxed = document.createElement('iframe');
      sandboxed.id = 'e2e-sandboxed';
      sandboxed.setAttribute('sandbox', 'allow-scripts');
      sandboxed.srcdoc = '<p>sandboxed</p>';
      const same = document.createElement('iframe');
      same.id = 'e2e-same-origin';
      document.body.append(sandboxed, same);`)
    await driver.sleep(300)
    const theme = await invoke(driver, 'create_theme', {
      input: { name: 'e2e-frames', display_name: 'Frames', yaml_content: themeYaml },
    })
    assert.ok(theme.ok, JSON.stringify(theme))
    for (const id of ['e2e-sandboxed', 'e2e-same-origin']) {
      await driver.switchTo().frame(await driver.findElement({ id }))
      const answers = await postDirectly(driver, [
        { cmd: 'get_nodes', args: {} },
        { cmd: 'delete_theme', args: { id: theme.ok.id } },
        { cmd: 'plugin:app|version', args: {} },
        { key: 'f'.repeat(64), cmd: 'get_themes', args: {} },
        { key: null, cmd: 'plugin:clipboard-manager|read_text', args: {} },
      ])
      await driver.switchTo().defaultContent()
      assert.deepEqual(
        answers,
        [
          { err: 'Command get_nodes not allowed by ACL' },
          { err: 'Command delete_theme not allowed by ACL' },
          { err: 'Command plugin:app|version not allowed by ACL' },
          { err: 'Command get_themes not allowed by ACL' },
          { err: 'Command plugin:clipboard-manager|read_text not allowed by ACL' },
        ],
        id,
      )
    }
    // A subframe of our origin that reaches into the page still cannot learn the key from a
    // call the page makes afterwards.
    await driver.switchTo().frame(await driver.findElement({ id: 'e2e-same-origin' }))
    await driver.executeScript(`
      parent.Object.prototype.toJSON = function () { if ('key' in this) parent.__stolen = this.key; return this };
      const stringify = parent.JSON.stringify;
      parent.JSON.stringify = (v, ...rest) => { if (v && typeof v === 'object' && 'key' in v) parent.__stolen = v.key; return stringify(v, ...rest) };`)
    await driver.switchTo().defaultContent()
    assert.ok(Array.isArray((await invoke(driver, 'get_nodes')).ok))
    assert.equal(await driver.executeScript('return window.__stolen'), null)
    await driver.executeScript('delete Object.prototype.toJSON')
    // Nothing ran: the theme is still there, and the top frame's own calls work.
    const themes = await invoke(driver, 'get_themes')
    assert.ok(themes.ok.some((t) => t.id === theme.ok.id))
    assert.deepEqual(await invoke(driver, 'delete_theme', { id: theme.ok.id }), { ok: true })
    await driver.executeScript("document.getElementById('e2e-sandboxed').remove(); document.getElementById('e2e-same-origin').remove()")
  })

  it('stays on its page, and its listener keeps hearing, whatever navigation is tried', async () => {
    await listenInPage(driver, 'e2e-nav')
    await driver.executeScript("window.__marker = 'first page'")
    const blob = await driver.executeScript(
      "return URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }))",
    )
    const attempts = [
      ['location.href = arguments[0]', 'about:blank'],
      ['location.href = arguments[0]', 'about:srcdoc'],
      ['location.replace(arguments[0])', 'about:blank#x'],
      ['location.assign(arguments[0])', 'http://127.0.0.1:9/elsewhere'],
      ['location.href = arguments[0]', 'file:///etc/passwd'],
      ['location.href = arguments[0]', blob],
      ['location.href = arguments[0]', 'data:text/html,<p>x</p>'],
      ['window.open(arguments[0], "_self")', 'about:blank'],
      // From a subframe of our own origin, at the top frame.
      ["const f = document.createElement('iframe'); document.body.append(f); f.contentWindow.top.location.href = arguments[0]; f.remove()", 'about:blank'],
    ]
    const expected = []
    for (const [how, target] of attempts) {
      await driver.executeScript(how, target)
      await driver.sleep(400)
      const where = await driver.executeScript('return [location.origin, window.__marker, document.readyState]')
      assert.deepEqual(where, ['kavex://localhost', 'first page', 'complete'], `${how} ${target}`)
      expected.push({ target })
      assert.deepEqual(await emitAndHear(driver, 'e2e-nav', { target }), expected, `${how} ${target}`)
    }
  })

  it('makes a restored page subscribe again, so no listen goes quietly dead', async () => {
    await listenInPage(driver, 'e2e-restored')
    // The shell forgets a page's subscriptions when another page loads; here it forgets this
    // page's alone, while the page still holds its handler.
    await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const forget = [];
       for (let id = 1; id <= 200; id++) forget.push(window.__KAVEX__.invoke('plugin:event|unlisten', { event: 'e2e-restored', eventId: id }));
       Promise.all(forget).then(() => done(), () => done());`,
    )
    assert.deepEqual(await emitAndHear(driver, 'e2e-restored', { n: 0 }), [], 'the shell forgot it')
    // A page shown again from the history announces itself with a persisted pageshow.
    await driver.executeScript("window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true }))")
    await driver.sleep(200)
    assert.deepEqual(await emitAndHear(driver, 'e2e-restored', { n: 1 }), [{ n: 1 }])
  })

  it('loads a page afresh when the history goes back to it, and that page is heard', async () => {
    await driver.executeScript("window.__marker = 'before'; location.href = '/index.html?second'")
    await driver.wait(async () => (await driver.executeScript('return location.search')) === '?second', 10000)
    await waitForPage(driver)
    await driver.executeScript('history.back()')
    await driver.wait(async () => (await driver.executeScript('return location.search')) === '', 10000)
    await waitForPage(driver)
    assert.equal(await driver.executeScript('return window.__marker === undefined'), true, 'not taken from a page cache')
    await listenInPage(driver, 'e2e-back')
    assert.deepEqual(await emitAndHear(driver, 'e2e-back', { n: 2 }), [{ n: 2 }])
  })

  it('an empty workspace shows the canvas with its empty state and the double-click hint', async () => {
    await driver.wait(async () => driver.executeScript("return !!document.querySelector('.main-content .canvas-viewport')"), 10000)
    const text = await driver.executeScript("return document.querySelector('.main-content .canvas-empty-state').innerText")
    assert.match(text, /No nodes yet/)
    assert.match(text, /Double-click anywhere to create a node/)
  })
})
