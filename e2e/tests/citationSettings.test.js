// The Citations tab in the real program: a user id and a key typed into the Zotero fields land in
// local storage and in the secret store respectively, and the connection test goes out through the
// real relay. The program's proxy is a listener of the test's own on the loopback that records the
// tunnel asked for and closes it, so the service is never reached: the test ends in "Connection
// failed". The key is written neither to local storage nor to the program's output.
import assert from 'node:assert/strict'
import { createServer } from 'node:net'
import { after, before, describe, it } from 'node:test'
import { Key } from 'selenium-webdriver'
import { invoke, openSession, until } from './harness.js'

const USER_ID = '4242'
const KEY = 'zot-e2e-5d1c7b-never-printed'

/** A proxy that answers nothing: it keeps the first line of each connection and hangs up. */
function startDeadEndProxy() {
  const asked = []
  const server = createServer((socket) => {
    socket.once('data', (data) => {
      asked.push(String(data).split('\r\n')[0])
      socket.destroy()
    })
    socket.on('error', () => {})
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, asked, port: server.address().port })))
}

describe('the Citations tab', { skip: !process.env.DISPLAY }, () => {
  let session
  let driver
  let proxy
  before(async () => {
    proxy = await startDeadEndProxy()
    const via = `http://127.0.0.1:${proxy.port}`
    session = await openSession({ keepStdout: true, env: { https_proxy: via, HTTPS_PROXY: via, no_proxy: '', NO_PROXY: '' } })
    driver = session.driver
  })
  after(async () => {
    await session?.close()
    proxy?.server.close()
  })

  const script = (text, ...args) => driver.executeScript(text, ...args)

  async function typeInto(selector, text) {
    const field = await driver.findElement({ css: selector })
    await field.click()
    await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform()
    await field.sendKeys(text)
  }

  it('keeps the user id in local storage and the key in the secret store alone', async () => {
    await until(() => script("return typeof window.__KAVEX_OPEN_SETTINGS === 'function'"), Boolean, 'the page hooks')
    await script('window.__KAVEX_OPEN_SETTINGS()')
    await driver.findElement({ css: '.settings-modal .settings-tab[data-tab="citations"]' }).click()
    await until(() => script("return !!document.querySelector('.zotero-settings #zotero-user-id')"), Boolean, 'the Citations tab')
    await typeInto('#zotero-user-id', USER_ID)
    await typeInto('#zotero-api-key', KEY)

    const stored = await until(
      () => invoke(driver, 'secret_get', { name: 'kavex_zotero_api_key' }),
      (answer) => answer.ok === KEY,
      'the key in the secret store',
    )
    assert.equal(stored.ok, KEY)
    const storage = JSON.parse(
      await script(
        'const all = {}; for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); all[k] = localStorage.getItem(k) } return JSON.stringify(all)',
      ),
    )
    assert.equal(storage.kavex_zotero_user_id, USER_ID)
    assert.ok(!JSON.stringify(storage).includes(KEY), 'the key is not in local storage')
  })

  it('tests the connection through the relay and, with no way to the service, says "Connection failed"', async () => {
    await driver.findElement({ css: '.zotero-settings .test-connection' }).click()
    const status = await until(
      () => script("return document.querySelector('.zotero-cloud .connection-status')?.getAttribute('aria-label') ?? null"),
      (label) => label === 'Connection failed' || label === 'Connected',
      'the end of the connection test',
    )
    assert.equal(status, 'Connection failed')
    assert.deepEqual(proxy.asked, ['CONNECT api.zotero.org:443 HTTP/1.1'])
    assert.equal(await script("return document.querySelector('.zotero-cloud .cloud-library')"), null)

    assert.ok(!session.stdout().includes(KEY), 'the key is not in the standard output')
    assert.ok(!session.stderr().includes(KEY), 'the key is not in the standard error')
  })
})
