// The canvas as host of the assistant and of printing, in headless Chromium over the fake native
// with the application's CSP: the corner button and the inset the overlays take from the open
// panel, following the fold and the enabled setting; printing compiles the page and offers it for
// saving under the day's name (in UTC); a prompt run against a scripted model through the relay,
// from plan to approval to the new note, and the panel folded and resized.
import { join } from 'node:path'

const styleOf = (page, selector, property) =>
  page.evaluate(([s, p]) => {
    const el = document.querySelector(s)
    return el ? getComputedStyle(el).getPropertyValue(p).trim() : null
  }, [selector, property])
const inset = (page) => page.evaluate(() => document.querySelector('.canvas-viewport')?.style.getPropertyValue('--canvas-chat-inset') ?? null)
const exists = (page, selector) => page.evaluate((s) => document.querySelector(s) !== null, selector)
const leftOf = (page, selector) => page.evaluate((s) => {
  const el = document.querySelector(s)
  const viewport = document.querySelector('.canvas-viewport')
  return el && viewport ? Math.round(el.getBoundingClientRect().left - viewport.getBoundingClientRect().left) : null
}, selector)

const today = () => new Date().toISOString().slice(0, 10)

export async function checkHosting({ context, base, fake, check, outDir, collectViolations }) {
  const page = await context.newPage()
  await page.setViewportSize({ width: 1280, height: 760 })
  const problems = []
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()) })
  page.on('pageerror', (e) => problems.push(String(e)))
  await page.goto(`${base}/blank.html`)
  await page.evaluate(() => {
    localStorage.clear()
    // Past the one-time reset of the fold preference, so the panel starts as stored: folded.
    localStorage.setItem('kavex-agent-panel-preference-reset', 'true')
  })
  await page.addInitScript({ content: collectViolations })
  await page.addInitScript({ content: fake })
  await page.goto(`${base}/`)
  const mounted = await page.waitForSelector('.agent-toggle-corner', { timeout: 15000 }).then(() => true, () => false)
  check('the assistant corner button shows with the assistant on and its provider local', mounted, problems.join(' | '))
  if (!mounted) return page.close()

  // ---- folded, open, folded again ----
  check('folded by default: the button says so and the overlays keep their 16 px',
    (await page.getAttribute('.agent-toggle-corner', 'class')).includes('folded') && (await inset(page)) === '0px' &&
      (await leftOf(page, '.canvas-status-bar')) === 16,
    `inset ${await inset(page)}, status bar at ${await leftOf(page, '.canvas-status-bar')}`)
  check('the folded button offers to show the panel',
    (await page.getAttribute('.agent-toggle-corner', 'data-tooltip')) === 'Show the agent panel')
  await page.click('.agent-toggle-corner')
  await page.waitForTimeout(450)
  check('a click opens the panel: inset 380 px, the status bar and the edge filters moved beside it',
    (await inset(page)) === '380px' && (await leftOf(page, '.canvas-status-bar')) === 396 && (await leftOf(page, '.edge-filters')) === 396,
    `inset ${await inset(page)}, status bar at ${await leftOf(page, '.canvas-status-bar')}, filters at ${await leftOf(page, '.edge-filters')}`)
  check('the bar takes the panel width at the left edge',
    (await styleOf(page, '.graph-llm-bar', 'width')) === '380px' && (await leftOf(page, '.graph-llm-bar')) === 0,
    String(await styleOf(page, '.graph-llm-bar', 'width')))
  check('the open panel is kept folded-or-not in local storage',
    (await page.evaluate(() => localStorage.getItem('kavex-agent-panel-collapsed'))) === 'false')
  await page.screenshot({ path: join(outDir, 'hosting-panel-open.png') })

  // A narrow window beside the open panel: only the hint gives way, the log button stays whole.
  await page.setViewportSize({ width: 1200, height: 760 })
  await page.waitForTimeout(100)
  const narrow = await page.evaluate(() => {
    const box = (s) => document.querySelector(s)?.getBoundingClientRect()
    const bar = box('.canvas-status-bar')
    const log = box('.canvas-status-bar .agent-log-toggle')
    const controls = box('.canvas-controls')
    return bar && log && controls ? { barRight: bar.right, logRight: log.right, controlsLeft: controls.left } : null
  })
  check('beside the open panel in a 1200 px window the log button is whole and the controls stay clear',
    narrow !== null && narrow.logRight <= narrow.barRight && narrow.barRight <= narrow.controlsLeft, JSON.stringify(narrow))
  await page.setViewportSize({ width: 1280, height: 760 })
  await page.waitForTimeout(100)

  // ---- the enabled switch ----
  await page.evaluate(() => {
    localStorage.setItem('kavex_llm_enabled', 'false')
    window.dispatchEvent(new CustomEvent('kavex-llm-enabled-change', { detail: false }))
  })
  await page.waitForTimeout(450)
  check('switched off: no corner button, no bar, no smart layout, the overlays back at 16 px',
    !(await exists(page, '.agent-toggle-corner')) && !(await exists(page, '.graph-llm-bar')) &&
      !(await exists(page, '.canvas-controls [data-tooltip^="Smart"]')) &&
      (await inset(page)) === '0px' && (await leftOf(page, '.canvas-status-bar')) === 16,
    `inset ${await inset(page)}, status bar at ${await leftOf(page, '.canvas-status-bar')}`)
  await page.screenshot({ path: join(outDir, 'hosting-assistant-off.png') })
  await page.evaluate(() => {
    localStorage.setItem('kavex_llm_enabled', 'true')
    window.dispatchEvent(new CustomEvent('kavex-llm-enabled-change', { detail: true }))
  })
  await page.waitForTimeout(450)
  check('switched on again: the panel is back as it was left, open',
    (await exists(page, '.agent-toggle-corner')) && (await inset(page)) === '380px')

  // ---- printing ----
  await page.evaluate(() => {
    window.__kavexFake.saveDialogAnswer = '/home/user/canvas.pdf'
    window.__kavexFake.calls.length = 0
  })
  await page.click('.canvas-controls [data-tooltip^="Print"]')
  await page.waitForTimeout(1500)
  const calls = await page.evaluate(() => window.__kavexFake.calls.filter((c) => c.cmd === 'compile_typst_pdf' || c.cmd === 'save_export_file'))
  const toasts = await page.evaluate(() => [...document.querySelectorAll('.notification-toast')].map((t) => t.textContent.trim()))
  const save = calls[1]?.args ?? {}
  check('print compiles the page, then offers it for saving as "kavex-canvas-{date}.pdf" with the extension "pdf"',
    calls.length === 2 && calls[0].cmd === 'compile_typst_pdf' && calls[1].cmd === 'save_export_file' &&
      save.suggestedName === `kavex-canvas-${today()}.pdf` && save.extension === 'pdf' && !toasts.some((t) => t.includes('Could not print')),
    JSON.stringify(calls.map((c) => [c.cmd, c.cmd === 'save_export_file' ? { ...c.args, data: c.args.data?.length } : 'source']).concat(toasts)))
  await page.screenshot({ path: join(outDir, 'hosting-print.png') })

  const violations = await page.evaluate(() => window.__cspViolations ?? [])
  check('the hosting checks saw no page error and no CSP violation', problems.length === 0 && violations.length === 0,
    [...problems, ...violations.map(String)].join(' | '))
  await page.close()
  await checkAssistantRun({ context, base, fake, check, outDir, collectViolations })
}

// Never contacted: the stand-in below answers every relayed request in the page.
const MODEL_BASE = 'http://127.0.0.1:8089/v1'
const REFUSAL = 'Error: Tool "create_node" is not available in plan mode. Use only the tools provided.'
// Loopback, so that a request the page must not make stays on this machine if it is made.
const REMOTE_IMAGE = 'https://127.0.0.1:9/leak.png'
const DOT = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=='

/**
 * A scripted model behind the streamed relay, as an OpenAI-compatible server answers: each request
 * is recorded (the tools offered, the messages' roles and texts) and answered by the next step of
 * the script, a list of tool calls or a text, streamed as server-sent events.
 */
async function installScriptedModel(page, script) {
  await page.evaluate((steps) => {
    const rig = { requests: [] }
    window.__modelRig = rig
    const event = (delta) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`
    window.__kavexFake.handle('http_stream_request', async ({ input, onChunk }) => {
      const body = JSON.parse(input.body)
      rig.requests.push({
        url: input.url,
        tools: (body.tools ?? []).map((t) => t.function.name),
        messages: body.messages.map((m) => ({ role: m.role, content: m.content })),
      })
      const step = steps[rig.requests.length - 1] ?? { text: 'The script has ended?' }
      await new Promise((resolve) => setTimeout(resolve, 30))
      if (step.text !== undefined) onChunk.onmessage(event({ role: 'assistant', content: step.text }))
      else {
        onChunk.onmessage(event({
          role: 'assistant',
          tool_calls: step.calls.map(([name, args], index) => ({
            index, id: `call_${rig.requests.length}_${index}`, type: 'function',
            function: { name, arguments: JSON.stringify(args) },
          })),
        }))
      }
      onChunk.onmessage('data: [DONE]\n\n')
      return 200
    })
  }, script)
}

const requests = (page) => page.evaluate(() => window.__modelRig.requests)
const textOf = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent.trim() ?? null, selector)
const boxOf = (page, selector) => page.evaluate((s) => {
  const r = document.querySelector(s)?.getBoundingClientRect()
  return r ? { left: Math.round(r.left), width: Math.round(r.width) } : null
}, selector)

async function sendPrompt(page, text) {
  await page.click('.bar-prompt')
  await page.keyboard.type(text)
  await page.keyboard.press('Enter')
}

// The assistant end to end in the page: a prompt runs in plan mode, whose refused create_node the
// log shows; the plan pauses the run, "Review Plan" brings the closed dialog back, the approval
// goes on in execute mode and the note appears; a later answer's remote image is never loaded.
async function checkAssistantRun({ context, base, fake, check, outDir, collectViolations }) {
  const page = await context.newPage()
  await page.setViewportSize({ width: 1280, height: 760 })
  const problems = []
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()) })
  page.on('pageerror', (e) => problems.push(String(e)))
  const imageRequests = []
  page.on('request', (r) => { if (r.url().startsWith(REMOTE_IMAGE)) imageRequests.push(r.url()) })
  await page.goto(`${base}/blank.html`)
  await page.evaluate((baseUrl) => {
    localStorage.clear()
    localStorage.setItem('kavex-agent-panel-preference-reset', 'true')
    localStorage.setItem('kavex-agent-panel-collapsed', 'false')
    localStorage.setItem('kavex_llm_provider', 'openai-compatible')
    localStorage.setItem('kavex_llm_provider_configs', JSON.stringify({ 'openai-compatible': { baseUrl, model: 'rig-model' } }))
  }, MODEL_BASE)
  await page.addInitScript({ content: collectViolations })
  await page.addInitScript({ content: fake })
  await page.goto(`${base}/`)
  const shown = await page.waitForSelector('.graph-llm-bar .bar-prompt', { timeout: 15000 }).then(() => true, () => false)
  check('the assistant panel opens with its prompt field', shown, problems.join(' | '))
  if (!shown) return page.close()
  await installScriptedModel(page, [
    { calls: [['create_node', { title: 'Rig note' }]] },
    {
      calls: [
        ['create_plan', { title: 'One note', steps: [{ description: 'Create the rig note', action: 'create', targets: ['Rig note'] }] }],
        ['request_approval', {}],
      ],
    },
    { calls: [['create_node', { title: 'Rig note' }]] },
    { calls: [['done', { summary: 'Made the rig note' }]] },
    { text: `Anything else?\n\n- a **list** item\n- a [[Missing note]]\n\n![seen](${REMOTE_IMAGE}?d=secret) ![dot](${DOT})` },
  ])

  // ---- plan mode, the refusal, the pause ----
  await sendPrompt(page, 'Make a rig note')
  const paused = await page.waitForSelector('.plan-modal', { timeout: 15000 }).then(() => true, () => false)
  let sent = await requests(page)
  check('the prompt runs in plan mode: the first request offers the plan tools and no create_node',
    sent.length >= 1 && sent[0].tools.includes('create_plan') && !sent[0].tools.includes('create_node') &&
      sent[0].messages.at(-1)?.content === 'Make a rig note',
    JSON.stringify(sent[0]?.tools))
  check('the refused create_node is answered with the refusal text', sent[1]?.messages.some((m) => m.role === 'tool' && m.content === REFUSAL),
    JSON.stringify(sent[1]?.messages.slice(-2)))
  check('the plan pauses the run and shows the approval dialog', paused && sent.length === 2,
    `${sent.length} requests; transcript: ${await textOf(page, '.canvas-chat-transcript')}`)

  await page.click('.plan-modal-close')
  await page.waitForTimeout(200)
  const review = await textOf(page, '.bar-review-plan')
  check('closed, the dialog leaves a "Review Plan" button in the bar', !(await exists(page, '.plan-modal')) && review === 'Review Plan', String(review))
  await page.click('.canvas-status-bar .agent-log-toggle')
  await page.waitForSelector('.canvas-agent-log-panel')
  const logLines = await page.evaluate(() => [...document.querySelectorAll('.agent-log-line')].map((l) => l.textContent))
  check('the log shows the refused create_node', logLines.includes('> Rejected: create_node (not allowed in plan mode)'), logLines.join(' / '))
  await page.waitForTimeout(350)
  await page.screenshot({ path: join(outDir, 'assistant-paused.png') })
  await page.locator('.canvas-agent-log-panel').screenshot({ path: join(outDir, 'assistant-log-panel.png') })
  await page.click('.agent-log-close')

  await page.click('.bar-review-plan')
  const back = await page.waitForSelector('.plan-modal', { timeout: 5000 }).then(() => true, () => false)
  check('"Review Plan" brings the dialog back, and the button goes', back && !(await exists(page, '.bar-review-plan')))

  // ---- approval, execute mode, the note ----
  await page.click('.plan-approve')
  const card = await page.waitForFunction(() => [...document.querySelectorAll('.node-card')].some((c) => c.textContent.includes('Rig note')),
    null, { timeout: 15000 }).then(() => true, () => false)
  await page.waitForFunction(() => window.__modelRig.requests.length >= 4 && !document.querySelector('.bar-stop'), null, { timeout: 15000 }).catch(() => {})
  sent = await requests(page)
  check('approval goes on in execute mode: the next request offers create_node', sent[2]?.tools.includes('create_node') === true,
    JSON.stringify(sent[2]?.tools))
  check('the approved create_node makes the card', card)
  const last = await textOf(page, '.chat-turn:last-of-type .chat-text')
  check('done ends the run with its summary in the transcript', last?.includes('Made the rig note') === true, String(last))
  await page.waitForTimeout(300)
  await page.locator('.graph-llm-bar').screenshot({ path: join(outDir, 'assistant-bar.png') })

  // ---- a remote image in an answer ----
  await sendPrompt(page, 'Show me a picture')
  await page.waitForFunction(() => window.__modelRig.requests.length >= 5 && !document.querySelector('.bar-stop'), null, { timeout: 15000 }).catch(() => {})
  await page.waitForTimeout(300)
  const images = await page.evaluate(() => [...document.querySelectorAll('.canvas-chat-transcript img')].map((i) => i.getAttribute('src')))
  check('an answer with a remote image address shows only its data: image and loads nothing remote',
    images.length === 1 && images[0] === DOT && imageRequests.length === 0 && (await textOf(page, '.chat-turn:last-of-type .chat-text'))?.startsWith('Anything else?') === true,
    JSON.stringify({ images, imageRequests }))
  await page.click('.chat-actions-toggle')
  await page.waitForTimeout(100)
  await page.locator('.canvas-chat-transcript').screenshot({ path: join(outDir, 'assistant-transcript.png') })

  // ---- folding and resizing ----
  const handle = await boxOf(page, '.bar-resize')
  const y = 300
  await page.mouse.move(handle.left + 3, y)
  await page.mouse.down()
  await page.mouse.move(handle.left + 63, y, { steps: 4 })
  await page.mouse.move(handle.left + 123, y, { steps: 4 })
  await page.mouse.up()
  await page.waitForTimeout(100)
  const widened = await boxOf(page, '.graph-llm-bar')
  check('dragging the strip 120 px to the right widens the panel to 500 px and stores it',
    widened?.width === 500 && (await inset(page)) === '500px' &&
      (await page.evaluate(() => localStorage.getItem('kavex-agent-panel-width'))) === '500',
    JSON.stringify({ widened, inset: await inset(page) }))
  await page.click('.agent-toggle-corner')
  await page.waitForTimeout(450)
  const folded = await boxOf(page, '.graph-llm-bar')
  check('folded, the panel moves out of view by its own width and stays mounted', folded?.left === -500 && (await inset(page)) === '0px',
    JSON.stringify(folded))
  await page.click('.agent-toggle-corner')
  await page.waitForTimeout(450)
  check('unfolded, it comes back at its width', (await boxOf(page, '.graph-llm-bar'))?.left === 0 && (await inset(page)) === '500px')

  const violations = await page.evaluate(() => window.__cspViolations ?? [])
  check('the assistant run saw no page error and no CSP violation', problems.length === 0 && violations.length === 0,
    [...problems, ...violations.map(String)].join(' | '))
  await page.close()
}
