// The AI tab in the real program, against an OpenAI-compatible server of the test's own on the
// loopback: "Send" streams the reply through the real relay and shows it with its timing line; a
// key typed into the key field reaches the server only as its Authorization header, lands in the
// secret store under the provider's entry, and is written neither to local storage nor to the
// program's output.
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { after, before, describe, it } from 'node:test'
import { Key } from 'selenium-webdriver'
import { invoke, openSession, until } from './harness.js'

const KEY = 'sk-e2e-7f3a9c21-never-printed'

/** A chat-completions server: one model, replies streamed as events; every request recorded. */
function startFakeServer() {
  const requests = []
  const server = createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body })
      if (req.method === 'GET' && req.url === '/models') {
        res.writeHead(200, { 'content-type': 'application/json' })
        res.end(JSON.stringify({ data: [{ id: 'fake-model' }] }))
        return
      }
      if (req.method === 'POST' && req.url === '/chat/completions') {
        res.writeHead(200, { 'content-type': 'text/event-stream' })
        const events = ['Hello', ' from', ' the loopback'].map(
          (content) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content } }] })}\n\n`,
        )
        let i = 0
        const next = () => {
          if (i < events.length) {
            res.write(events[i++])
            setTimeout(next, 30)
          } else res.end('data: [DONE]\n\n')
        }
        next()
        return
      }
      res.writeHead(404)
      res.end()
    })
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, port: server.address().port })))
}

describe('the AI tab against an OpenAI-compatible server', { skip: !process.env.DISPLAY }, () => {
  let session
  let driver
  let fake
  before(async () => {
    fake = await startFakeServer()
    session = await openSession({ keepStdout: true })
    driver = session.driver
  })
  after(async () => {
    await session?.close()
    fake?.server.close()
  })

  const script = (text, ...args) => driver.executeScript(text, ...args)
  const chats = () => fake.requests.filter((r) => r.url === '/chat/completions')
  // The availability check posts a one-token "ping" to the same address whenever the settings
  // change, and can land after the test message: the test's own requests are those that stream.
  const streamedChats = () => chats().filter((r) => JSON.parse(r.body).stream === true)

  async function typeInto(selector, text) {
    const field = await driver.findElement({ css: selector })
    await field.click()
    await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform()
    await field.sendKeys(text)
  }

  async function sendTest() {
    const before = streamedChats().length
    await driver.findElement({ css: '.llm-settings .test-send' }).click()
    await until(() => streamedChats().length, (n) => n > before, 'the chat request')
    return until(
      () => script("return document.querySelector('.llm-settings .test-timing')?.textContent ?? ''"),
      (line) => line.startsWith('First byte after'),
      'the timing line',
    )
  }

  it('streams a test reply through the relay, with no key sent', async () => {
    await until(() => script("return typeof window.__KAVEX_OPEN_SETTINGS === 'function'"), Boolean, 'the page hooks')
    await script('window.__KAVEX_OPEN_SETTINGS()')
    await driver.findElement({ css: '.settings-modal .settings-tab[data-tab="ai"]' }).click()
    await until(() => script("return !!document.querySelector('.llm-settings .llm-provider-select')"), Boolean, 'the AI tab')
    await script(`const s = document.querySelector('.llm-settings .llm-provider-select');
      s.value = 'openai-compatible'; s.dispatchEvent(new Event('change', { bubbles: true }))`)
    await until(() => script("return !!document.querySelector('.llm-settings .base-url-input')"), Boolean, 'the address field')
    await typeInto('.llm-settings .base-url-input', `http://127.0.0.1:${fake.port}`)
    await typeInto('.llm-settings .model-input', 'fake-model')
    await typeInto('.llm-settings .test-prompt', 'Say hello')

    const timing = await sendTest()
    assert.match(timing, /^First byte after \d+\.\d s, finished in \d+\.\d s, \d+ characters, 1 attempt\(s\)$/)
    const reply = await script("return document.querySelector('.llm-settings .test-reply')?.textContent ?? ''")
    assert.equal(reply, 'Hello from the loopback')
    const sent = streamedChats().at(-1)
    assert.equal(JSON.parse(sent.body).messages.at(-1).content, 'Say hello')
    assert.equal(sent.headers.authorization, undefined)
  })

  it('sends a typed key only as the header and keeps it in the secret store alone', async () => {
    await typeInto('.llm-settings .api-key-input', KEY)
    const stored = await until(
      () => invoke(driver, 'secret_get', { name: 'kavex_llm_api_key_openai-compatible' }),
      (answer) => answer.ok === KEY,
      'the key in the secret store',
    )
    assert.equal(stored.ok, KEY)

    await sendTest()
    const sent = streamedChats().at(-1)
    assert.equal(sent.headers.authorization, `Bearer ${KEY}`)
    assert.ok(!sent.body.includes(KEY))

    const storage = await script(
      'const all = {}; for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); all[k] = localStorage.getItem(k) } return JSON.stringify(all)',
    )
    assert.ok(storage.includes('openai-compatible'), 'the provider settings are in local storage')
    assert.ok(!storage.includes(KEY), 'the key is not in local storage')
    assert.ok(!session.stdout().includes(KEY), 'the key is not in the standard output')
    assert.ok(!session.stderr().includes(KEY), 'the key is not in the standard error')
  })
})
