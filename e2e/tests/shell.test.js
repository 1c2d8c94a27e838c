// The real executable through WebKitWebDriver: the embedded page, its policy, admission, the
// router and the built-in namespaces as the interface reaches them.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { invoke, openSession } from './harness.js'
import { xwdToPng } from './screen.js'

describe('kavex window', () => {
  let session
  let driver
  before(async () => {
    session = await openSession()
    driver = session.driver
  })
  after(async () => {
    await session?.close()
  })

  it('answers get_themes with the four built-in themes', async () => {
    const answer = await invoke(driver, 'get_themes')
    assert.ok(Array.isArray(answer.ok), JSON.stringify(answer))
    assert.equal(answer.ok.length, 4)
  })

  it('rejects a name the router does not carry with the name as sent', async () => {
    for (const name of ['Get_nodes', 'get_nodes ', 'getNodes']) {
      assert.deepEqual(await invoke(driver, name), { err: `Command ${name} not found` })
    }
  })

  it('passes argument errors through unchanged', async () => {
    assert.deepEqual(await invoke(driver, 'delete_theme', {}), {
      err: 'invalid args `id` for command `delete_theme`: command delete_theme missing required key id',
    })
  })

  it('carries a raw byte payload to the router', async () => {
    const answers = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const call = (cmd) => window.__KAVEX__.invoke(cmd, new Uint8Array([1, 2, 255])).then((ok) => ({ ok }), (err) => ({ err }));
      Promise.all([call('get_themes'), call('delete_theme')]).then(done);`)
    assert.equal(answers[0].ok.length, 4, 'a command without parameters ignores the payload')
    assert.deepEqual(answers[1], {
      err: 'invalid args `id` for command `delete_theme`: command delete_theme expected a value for key id but the IPC call used a bytes payload',
    })
  })

  it('refuses a message nested beyond 512 levels and keeps serving', async () => {
    // Posted as raw text: the page would have to build the value first. 100,000 levels (200 KB)
    // used to crash the window process.
    const answers = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const post = (text) => window.webkit.messageHandlers.kavex.postMessage(text).then((reply) => JSON.parse(reply));
      const nested = (n) => '['.repeat(n) + ']'.repeat(n);
      Promise.all([
        post('{"cmd":"get_themes","args":' + nested(100000) + '}'),
        post('{"cmd":"delete_theme","args":{"id":' + nested(511) + '}}'),
        post('{"cmd":"delete_theme","args":{"id":' + nested(510) + '}}'),
      ]).then(done, (e) => done(String(e)));`)
    const tooDeep = { err: 'invalid request: nested too deeply' }
    // A raw post carries no launch key, so a message within the limit is parsed and then refused
    // by admission: the depth is judged first. (The driver's tests run one at 512 levels through.)
    assert.deepEqual(answers, [tooDeep, tooDeep, { err: 'Command delete_theme not allowed by ACL' }])
    const themes = await invoke(driver, 'get_themes')
    assert.equal(themes.ok.length, 4, JSON.stringify(themes))
  })

  it('keeps confirm synchronous with the native dialog and returns the real answer', async () => {
    for (const accept of [false, true]) {
      await driver.executeScript("window.__answer = 'pending'; setTimeout(() => { window.__answer = confirm('Delete?') }, 0)")
      await driver.wait(async () => {
        try {
          await driver.switchTo().alert()
          return true
        } catch {
          return false
        }
      }, 10000)
      const alert = await driver.switchTo().alert()
      assert.equal(await alert.getText(), 'Delete?')
      await (accept ? alert.accept() : alert.dismiss())
      await driver.wait(async () => (await driver.executeScript('return window.__answer')) !== 'pending', 10000)
      assert.equal(await driver.executeScript('return window.__answer'), accept)
    }
  })

  it('blocks an inline script while the module scripts have run', async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let violated = null;
      document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.body.appendChild(s);
      setTimeout(() => done({
        inlineRan: window.__inlineRan === true,
        violated,
        modules: document.querySelectorAll('script[type=module]').length,
        // The interface's main module mounts Vue on #app; the shell's test page flags itself.
        moduleRan: !!(document.getElementById('app').__vue_app__ || (window.kavexTestPage && window.kavexTestPage.moduleLoaded)),
      }), 300);`)
    assert.equal(result.inlineRan, false)
    assert.match(String(result.violated), /^script-src/)
    assert.ok(result.modules > 0)
    assert.ok(result.moduleRan, 'the main module ran')
  })

  it('serves the page with its policy: hashes in script-src, style-src as written', async () => {
    const policy = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch('/index.html').then((r) => done({ csp: r.headers.get('content-security-policy'), type: r.headers.get('content-type') }), (e) => done({ err: String(e) }));`)
    assert.match(policy.type, /^text\/html/)
    const directives = Object.fromEntries(policy.csp.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1)]))
    assert.deepEqual(directives['style-src'], ["'self'", "'unsafe-inline'"])
    assert.deepEqual(directives['script-src'].slice(0, 2), ["'self'", "'wasm-unsafe-eval'"])
    assert.ok(directives['script-src'].slice(2).every((h) => /^'sha256-[A-Za-z0-9+/]{43}='$/.test(h)))
  })

  it('cancels navigations away from its own origin', async () => {
    for (const target of ['http://127.0.0.1:9/elsewhere', 'file:///etc/passwd', 'data:text/html,<p>x</p>']) {
      await driver.executeScript('location.href = arguments[0]', target)
      await driver.sleep(300)
      assert.equal(await driver.executeScript('return location.origin'), 'kavex://localhost', target)
    }
    const clicked = await driver.executeScript(`
      const a = document.createElement('a');
      a.href = 'file:///etc/hostname'; a.id = 'e2e-link'; a.textContent = 'link';
      a.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;background:#fff';
      document.body.appendChild(a); return true;`)
    assert.ok(clicked)
    await driver.findElement({ id: 'e2e-link' }).click()
    await driver.sleep(300)
    assert.equal(await driver.executeScript('return location.origin'), 'kavex://localhost')
  })

  it('answers a granted key without a desktop part with the not-supported text', async () => {
    for (const key of [
      'plugin:menu|new',
      'plugin:tray|new',
      'plugin:path|join',
      'plugin:image|new',
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:app|register_listener',
      'plugin:window|activity_name',
    ]) {
      assert.deepEqual(await invoke(driver, key), { err: `${key} is not supported on this platform` })
    }
  })

  it('refuses every path in the file-system namespace and keys outside the grant set', async () => {
    assert.deepEqual(await invoke(driver, 'plugin:fs|read_text_file', { path: '/etc/passwd' }), {
      err: 'forbidden path: /etc/passwd',
    })
    assert.deepEqual(await invoke(driver, 'plugin:fs|exists', { path: session.dataHome }), {
      err: `forbidden path: ${session.dataHome}`,
    })
    for (const key of ['plugin:fs|write_file', 'plugin:shell|execute', 'plugin:window|set_title', 'plugin:app|Version']) {
      assert.deepEqual(await invoke(driver, key), { err: `Command ${key} not allowed by ACL` })
    }
  })

  it('answers the app values and window queries', async () => {
    assert.deepEqual(await invoke(driver, 'plugin:app|version'), { ok: '1.6.0' })
    assert.deepEqual(await invoke(driver, 'plugin:app|name'), { ok: 'Kavex' })
    assert.deepEqual(await invoke(driver, 'plugin:app|identifier'), { ok: 'app.kavex.desktop' })
    assert.deepEqual(await invoke(driver, 'plugin:window|is_fullscreen'), { ok: false })
    assert.deepEqual(await invoke(driver, 'plugin:window|scale_factor'), { ok: 1 })
    assert.deepEqual(await invoke(driver, 'plugin:window|title'), { ok: 'Kavex' })
    const size = await invoke(driver, 'plugin:window|inner_size')
    assert.ok(size.ok.width >= 800 && size.ok.height >= 600, JSON.stringify(size))
  })

  it('carries text through the GTK clipboard, and says so when it holds none', async () => {
    // Nothing owns the selection of this display yet: the earlier windows have closed.
    assert.deepEqual(await invoke(driver, 'plugin:clipboard-manager|read_text'), { err: 'The clipboard holds no text' })
    for (const text of ['Grüße, 日本 🙂\nsecond line\ttab', '', '{\n  "type": "kavex-nodes"\n}']) {
      assert.deepEqual(await invoke(driver, 'plugin:clipboard-manager|write_text', { text }), { ok: null })
      assert.deepEqual(await invoke(driver, 'plugin:clipboard-manager|read_text'), { ok: text })
    }
    for (const [args, err] of [
      [{}, 'invalid args `text` for command `write_text`: command write_text missing required key text'],
      [{ text: 3 }, 'invalid args `text` for command `write_text`: invalid type: number, expected a string'],
    ]) {
      assert.deepEqual(await invoke(driver, 'plugin:clipboard-manager|write_text', args), { err })
    }
    // A refused write leaves the text in place.
    assert.deepEqual(await invoke(driver, 'plugin:clipboard-manager|read_text'), { ok: '{\n  "type": "kavex-nodes"\n}' })
  })

  it('refuses to hand anything but http, https, mailto and tel to the system', async () => {
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', '//example.org', 'kavex://localhost/', 'http:///x']) {
      const answer = await invoke(driver, 'plugin:shell|open', { path: url, with: null })
      assert.equal(
        answer.err,
        `Not allowed to open ${url}: only absolute http, https, mailto and tel URLs are opened`,
        url,
      )
    }
  })

  it('delivers pushed events to a listener in order, and none after unlisten', async () => {
    const received = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const got = [];
      (async () => {
        const unlisten = await window.__KAVEX__.listen('e2e-order', (e) => got.push(e.payload));
        const sent = [];
        for (let i = 0; i < 50; i++) sent.push(window.__KAVEX__.invoke('plugin:event|emit', { event: 'e2e-order', payload: { i } }));
        await Promise.all(sent);
        await new Promise((r) => setTimeout(r, 200));
        unlisten();
        await new Promise((r) => setTimeout(r, 100));
        await window.__KAVEX__.invoke('plugin:event|emit', { event: 'e2e-order', payload: { i: -1 } });
        await new Promise((r) => setTimeout(r, 200));
        done(got);
      })().catch((e) => done(String(e)));`)
    assert.deepEqual(
      received,
      Array.from({ length: 50 }, (_, i) => ({ i })),
    )
  })

  it('takes a screenshot of the window after two animation frames', { skip: !process.env.KAVEX_E2E_FBDIR }, async () => {
    await driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
    )
    const dir = path.join(import.meta.dirname, '../artifacts')
    mkdirSync(dir, { recursive: true })
    const shot = xwdToPng(path.join(process.env.KAVEX_E2E_FBDIR, 'Xvfb_screen0'), path.join(dir, 'window.png'))
    assert.ok(shot.width > 0 && shot.height > 0)
  })
})
