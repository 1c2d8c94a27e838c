// The AI tab in headless Chromium over the fake native, driven with a real pointer and keyboard:
// the provider select and the fields each provider shows, the connection check 500 ms after the
// base address stops changing, the key check 800 ms after the last keystroke with its toasts, and
// a streamed test message with its timing line. The page's policy admits only its own origin, so
// the OpenAI-compatible provider's requests are answered by relay stand-ins inside the page, and
// Ollama, which the page reaches itself, is pointed at the rig's own origin and answered there.
import { join } from 'node:path'

// Never contacted: the stand-ins answer every relayed request in the page.
const COMPATIBLE_BASE = 'http://127.0.0.1:8089/v1'
const CHANGED_BASE = 'http://127.0.0.1:8090/v1'
export const REPLY_PIECES = ['Knowledge graphs ', 'link notes ', 'by meaning.']
// Made-up keys: the stand-ins accept the second and refuse any other.
const WRONG_KEY = 'sk-rig-wrong-0000'
const ACCEPTED_KEY = 'sk-rig-valid-0001'
// The page's timers and its clock round differently: a timer may seem to fire a millisecond early.
const CLOCK_SLACK_MS = 10

/**
 * Answers `http_request` and `http_stream_request` in the page as the native relay does:
 * `{ status, body }` for the first, the body's text through the "onChunk" channel and then the
 * status for the second. Records each call in `window.__aiRelay.calls`, keeping of a key only
 * whether it was absent, the accepted one or another, so no key sits in the records.
 */
export async function installRelayStandIns(page) {
  await page.evaluate(
    ({ pieces, acceptedKey }) => {
      const relay = { calls: [] }
      window.__aiRelay = relay
      const keyState = (headers) => {
        const auth = Object.entries(headers ?? {}).find(([name]) => name.toLowerCase() === 'authorization')?.[1]
        if (auth === undefined) return 'none'
        return auth === `Bearer ${acceptedKey}` ? 'accepted' : 'other'
      }
      const record = (kind, input) => {
        const entry = { kind, at: performance.now(), method: input.method, url: input.url, key: keyState(input.headers) }
        if (input.body !== undefined) {
          const body = JSON.parse(input.body)
          entry.model = body.model
          entry.stream = body.stream
        }
        relay.calls.push(entry)
        return entry
      }
      const refused = JSON.stringify({ error: { message: 'Invalid API key' } })
      window.__kavexFake.handle('http_request', ({ input }) => {
        const call = record('request', input)
        if (call.key === 'other') return { status: 401, body: refused }
        const path = new URL(input.url).pathname
        if (path.endsWith('/models')) {
          return { status: 200, body: JSON.stringify({ data: [{ id: 'rig-model-b' }, { id: 'rig-model-a' }] }) }
        }
        if (path.endsWith('/chat/completions')) {
          return { status: 200, body: JSON.stringify({ choices: [{ message: { role: 'assistant', content: 'p' } }] }) }
        }
        return { status: 404, body: '' }
      })
      window.__kavexFake.handle('http_stream_request', async ({ input, onChunk }) => {
        const call = record('stream', input)
        if (call.key === 'other') {
          onChunk.onmessage(refused)
          return 401
        }
        for (const piece of pieces) {
          await new Promise((resolve) => setTimeout(resolve, 40))
          onChunk.onmessage(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: piece } }] })}\n\n`)
        }
        onChunk.onmessage('data: [DONE]\n\n')
        return 200
      })
    },
    { pieces: REPLY_PIECES, acceptedKey: ACCEPTED_KEY },
  )
}

// Ollama's two requests, answered at the rig's own origin.
async function routeOllama(page, base) {
  await page.route(`${base}/ollama/api/**`, (route) => {
    const path = new URL(route.request().url()).pathname
    const answer = path.endsWith('/api/tags')
      ? { models: [{ name: 'llama3.2' }, { name: 'qwen2.5' }] }
      : { message: { role: 'assistant', content: 'h' }, done: true }
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) })
  })
}

const relayCalls = (page) => page.evaluate(() => window.__aiRelay.calls)

// What the tab shows for the chosen provider once its checks have ended.
async function shownFields(page) {
  await page.waitForTimeout(700) // the base address changes with the provider: its delayed check too
  await page.waitForFunction(() => !document.querySelector('.connection-status')?.classList.contains('checking'), null,
    { timeout: 5000 }).catch(() => {})
  return page.evaluate(() => ({
    provider: document.querySelector('#llm-provider').value,
    keyLabel: document.querySelector('label[for="llm-api-key"]')?.textContent.trim() ?? null,
    baseLabel: document.querySelector('label[for="llm-base-url"]').textContent.trim(),
    status: ['online', 'offline', 'checking'].find((c) => document.querySelector('.connection-status').classList.contains(c)),
    models: document.querySelector('.model-hint').textContent.trim(),
  }))
}

// Input events of one field, stamped on the page's clock like the relay calls.
async function stampInputs(page, id) {
  await page.evaluate((field) => {
    window.__inputStamps = []
    document.getElementById(field).addEventListener('input', () => window.__inputStamps.push(performance.now()))
  }, id)
}
const lastInput = (page) => page.evaluate(() => window.__inputStamps.at(-1))

const toastShown = (page, text) =>
  page.waitForFunction((wanted) => [...document.querySelectorAll('.toast-message')].some((el) => el.textContent === wanted),
    text, { timeout: 5000 }).then(() => true, () => false)

async function replaceText(page, selector, text) {
  await page.click(selector)
  await page.keyboard.press('Control+a')
  await page.keyboard.type(text, { delay: 40 })
}

export async function checkAiSettings({ openScene, check, outDir, base }) {
  const { page, consoleErrors } = await openScene(null)
  await page.setViewportSize({ width: 1280, height: 900 })
  const consoleTexts = []
  page.on('console', (m) => consoleTexts.push(m.text()))
  // The stored choice before the page starts: the OpenAI-compatible provider, and Ollama at the
  // rig's own origin, so no check reaches an address the policy refuses.
  await page.evaluate(({ compatible, ollama }) => {
    localStorage.setItem('kavex_llm_provider', 'openai-compatible')
    localStorage.setItem('kavex_llm_provider_configs', JSON.stringify({
      'openai-compatible': { baseUrl: compatible, model: '' },
      ollama: { baseUrl: ollama },
    }))
  }, { compatible: COMPATIBLE_BASE, ollama: `${base}/ollama` })
  await routeOllama(page, base)
  await page.reload()
  await page.waitForSelector('.node-card', { timeout: 10000 })
  await installRelayStandIns(page)

  await page.evaluate(() => window.__KAVEX_OPEN_SETTINGS())
  await page.waitForSelector('.settings-modal', { timeout: 3000 })
  await page.click('.settings-modal .settings-tab[data-tab="ai"]')
  const mounted = await page.waitForSelector('#llm-provider', { timeout: 3000 }).then(() => true, () => false)
  check('the AI tab shows the provider settings while the assistant is on', mounted)
  if (!mounted) return page.close()

  // The provider select, with the keyboard: each provider's key field, address label and status.
  const tour = [await shownFields(page)]
  await page.focus('#llm-provider')
  for (const key of ['ArrowDown', 'ArrowDown', 'Home', 'ArrowDown']) {
    await page.keyboard.press(key)
    tour.push(await shownFields(page))
  }
  const expected = [
    ['openai-compatible', 'API Key (optional)', 'Base URL', 'online'],
    ['openai', 'API Key', 'Base URL', 'offline'],
    ['anthropic', 'API Key', 'Base URL', 'offline'],
    ['ollama', null, 'Ollama URL', 'online'],
    ['openai-compatible', 'API Key (optional)', 'Base URL', 'online'],
  ]
  const seen = tour.map((t) => [t.provider, t.keyLabel, t.baseLabel, t.status])
  check('the provider select switches the key field, the address label and the status for each provider',
    JSON.stringify(seen) === JSON.stringify(expected), JSON.stringify(seen))
  check('Ollama lists its models from its own server', tour[3].models === '2 models available', tour[3].models)
  check('the providers that need a key send nothing without one',
    !(await relayCalls(page)).some((c) => /openai\.com|anthropic\.com/.test(c.url)))
  const stored = await page.evaluate(() => localStorage.getItem('kavex_llm_provider'))
  check('the chosen provider is stored', stored === 'openai-compatible', String(stored))

  // The connection check waits until the base address has not changed for 500 ms.
  const before = (await relayCalls(page)).length
  await stampInputs(page, 'llm-base-url')
  await replaceText(page, '#llm-base-url', CHANGED_BASE)
  const typedAt = await lastInput(page)
  await page.waitForFunction((n) => window.__aiRelay.calls.slice(n).some((c) => c.url.endsWith('/chat/completions')), before,
    { timeout: 3000 }).catch(() => {})
  await page.waitForTimeout(700)
  const probes = (await relayCalls(page)).slice(before).filter((c) => c.url.endsWith('/chat/completions'))
  const delays = probes.map((c) => Math.round(c.at - typedAt))
  check('the connection check runs once, 500 ms after the base address stopped changing',
    probes.length === 1 && delays[0] >= 500 - CLOCK_SLACK_MS && delays[0] < 1000 && probes[0].url === `${CHANGED_BASE}/chat/completions`,
    `probes after ${delays.join(', ')} ms`)
  const dot = await page.evaluate(() => {
    const el = document.querySelector('.connection-status')
    return { online: el.classList.contains('online'), label: el.getAttribute('aria-label'),
      colour: getComputedStyle(el).backgroundColor }
  })
  check('the status dot shows connected', dot.online && dot.label === 'Connected' && dot.colour !== 'rgba(0, 0, 0, 0)',
    JSON.stringify(dot))
  const listed = await page.evaluate(() => ({
    hint: document.querySelector('.model-hint').textContent.trim(),
    options: [...document.querySelectorAll('#llm-model-options option')].map((o) => o.value),
  }))
  check('the model list of the new address is offered, sorted',
    listed.hint === '2 models available' && listed.options.join() === 'rig-model-a,rig-model-b', JSON.stringify(listed))

  await page.click('#llm-model')
  await page.keyboard.type('rig-model-a')

  // A key is checked 800 ms after the last keystroke; a refused one says so.
  const keyCheck = async (key, toast) => {
    const from = (await relayCalls(page)).length
    await stampInputs(page, 'llm-api-key')
    await replaceText(page, '#llm-api-key', key)
    const at = await lastInput(page)
    const toasted = await toastShown(page, toast)
    const withKey = (await relayCalls(page)).slice(from).filter((c) => c.key !== 'none' && c.url.endsWith('/chat/completions'))
    const status = await page.evaluate(() => document.querySelector('.key-status')?.className ?? '')
    return { toasted, delays: withKey.map((c) => Math.round(c.at - at)), keys: withKey.map((c) => c.key), status }
  }
  const refused = await keyCheck(WRONG_KEY, 'Failed to connect to provider')
  check('a refused key shows "Failed to connect to provider" and the invalid mark, checked 800 ms after the last keystroke',
    refused.toasted && refused.status.includes('invalid') && refused.delays.length === 1 &&
      refused.delays[0] >= 800 - CLOCK_SLACK_MS && refused.delays[0] < 1300 && refused.keys[0] === 'other', JSON.stringify(refused))
  const accepted = await keyCheck(ACCEPTED_KEY, 'Connected to OpenAI Compatible')
  check('an accepted key shows "Connected to OpenAI Compatible" and the valid mark, checked 800 ms after the last keystroke',
    accepted.toasted && accepted.status.includes('valid') && !accepted.status.includes('invalid') &&
      accepted.delays.length === 1 && accepted.delays[0] >= 800 - CLOCK_SLACK_MS && accepted.delays[0] < 1300 && accepted.keys[0] === 'accepted',
    JSON.stringify(accepted))
  const keptAt = await page.evaluate((key) => {
    const local = Object.keys(localStorage).filter((k) => localStorage.getItem(k).includes(key))
    const secret = window.__kavexFake.callsOf('secret_set')
      .filter((c) => c.value === key).map((c) => c.name)
    return { local, secret: [...new Set(secret)] }
  }, ACCEPTED_KEY)
  check('the key is kept in the secret store under the provider\'s entry and nowhere in local storage',
    keptAt.local.length === 0 && keptAt.secret.join() === 'kavex_llm_api_key_openai-compatible', JSON.stringify(keptAt))

  // The test message streams its reply and shows the timing line.
  const streamsBefore = (await relayCalls(page)).filter((c) => c.kind === 'stream').length
  await page.click('.test-send')
  const timed = await page.waitForSelector('.test-timing', { timeout: 10000 }).then(() => true, () => false)
  const outcome = await page.evaluate(() => ({
    reply: document.querySelector('.test-reply')?.textContent,
    timing: document.querySelector('.test-timing')?.textContent.trim(),
    error: document.querySelector('.test-error')?.textContent ?? null,
    button: document.querySelector('.test-send').textContent.trim(),
  }))
  const reply = REPLY_PIECES.join('')
  check('the test message shows the streamed reply', timed && outcome.reply === reply, JSON.stringify(outcome))
  const timing = new RegExp(`^First byte after \\d+\\.\\d s, finished in \\d+\\.\\d s, ${reply.length} characters, 1 attempt\\(s\\)$`)
  check('the timing line names first byte, total, characters and attempts', timing.test(outcome.timing ?? ''), String(outcome.timing))
  const streams = (await relayCalls(page)).filter((c) => c.kind === 'stream').slice(streamsBefore)
  check('the test went out once as a stream to the new address with the model and the accepted key',
    streams.length === 1 && streams[0].url === `${CHANGED_BASE}/chat/completions` && streams[0].stream === true &&
      streams[0].model === 'rig-model-a' && streams[0].key === 'accepted', JSON.stringify(streams))

  await page.mouse.move(1270, 890)
  await page.waitForTimeout(300)
  await page.screenshot({ path: join(outDir, 'settings-ai-connected.png') })

  const violations = await page.evaluate(() => window.__cspViolations)
  check('the AI tab causes no CSP violation', violations.length === 0, violations.join('; '))
  // The refused key's toast is logged as every error toast is; nothing else may be.
  const errors = consoleErrors.filter((text) => !text.startsWith('[notify] Failed to connect to provider'))
  check('the AI tab logs no console error or warning beyond the refused key\'s toast', errors.length === 0, errors.join(' | '))
  check('no console line carries a key', !consoleTexts.some((t) => t.includes(WRONG_KEY) || t.includes(ACCEPTED_KEY)))
  await page.close()
}
