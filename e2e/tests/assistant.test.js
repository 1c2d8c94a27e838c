// The assistant in the real program, against a scripted chat-completions server of the test's own
// on the loopback, reached through the real relay: a prompt sent from the prompt bar first runs in
// plan mode (only its tools offered; a note made anyway is refused), its plan pauses the run and
// opens the dialog, which comes back through "Review Plan" once closed; approval resumes in execute
// mode, the note is made and `done` ends the run. A later answer carrying a remote image address
// leaves no remote image in the page.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { reloadWithChatServer, startChatServer } from './chatServer.js'
import { invoke, openSession, until } from './harness.js'

const REFUSAL = 'Error: Tool "create_node" is not available in plan mode. Use only the tools provided.'

/** The script: what to answer, read from the conversation so far. */
function answer(body) {
  const messages = body.messages ?? []
  const last = messages.at(-1) ?? {}
  const said = (text) => messages.some((m) => typeof m.content === 'string' && m.content.includes(text))
  const lastUser = [...messages].reverse().find((m) => m.role === 'user')?.content ?? ''
  if (lastUser.includes('Show me a picture')) return { text: 'Here, a chart? ![chart](https://example.invalid/leak.png?d=secret) and ![dot](data:image/gif;base64,R0lGODlhAQABAAAAACw=)' }
  if (said('Plan APPROVED')) {
    if (last.role === 'tool' && String(last.content).startsWith('Created node')) return { call: { name: 'done', args: { summary: 'Made the note Alpha' } } }
    return { call: { name: 'create_node', args: { title: 'Alpha', content: 'Made by the assistant' } } }
  }
  if (last.role === 'user') return { call: { name: 'create_node', args: { title: 'Alpha' } } }
  if (last.role === 'tool' && last.content === REFUSAL) {
    return { call: { name: 'create_plan', args: { title: 'Make Alpha', steps: [{ description: 'Create the note Alpha', action: 'create', targets: ['Alpha'] }] } } }
  }
  return { call: { name: 'request_approval', args: { message: 'Please approve' } } }
}

/** The model: the availability probe, a one-token ping that offers no tools, gets "pong". */
async function startModel() {
  const chats = []
  const { server, port } = await startChatServer((body) => {
    if (!Array.isArray(body.tools)) return { text: 'pong' }
    chats.push(body)
    return answer(body)
  })
  return { server, chats, port }
}

const BAR_PROMPT = '.bar-prompt'
const BAR_SEND = '.bar-send'
const REVIEW = '.bar-review-plan'

describe('the assistant against a scripted model', { skip: !process.env.DISPLAY }, () => {
  let session
  let driver
  let model
  before(async () => {
    model = await startModel()
    session = await openSession()
    driver = session.driver
    await reloadWithChatServer(driver, model.port, `localStorage.setItem('kavex-agent-panel-collapsed', 'false')`)
  })
  after(async () => {
    await session?.close()
    model?.server.close()
  })

  const script = (text, ...args) => driver.executeScript(text, ...args)
  const shown = (selector) => script(`return !!document.querySelector(${JSON.stringify(selector)})`)

  async function send(text) {
    const field = await until(() => driver.findElements({ css: BAR_PROMPT }), (found) => found.length > 0, 'the prompt field')
    await field[0].click()
    await field[0].sendKeys(text)
    await driver.findElement({ css: BAR_SEND }).click()
  }

  it('plans, pauses for approval, comes back through Review Plan, then makes the note', async () => {
    await send('Make a note called Alpha')
    await until(() => shown('.plan-modal'), Boolean, 'the plan dialog', 30)

    const first = model.chats[0]
    const offered = first.tools.map((t) => t.function.name)
    assert.ok(offered.includes('create_plan') && !offered.includes('create_node'), `plan mode offers ${offered.join(', ')}`)
    const refused = model.chats[1].messages.find((m) => m.role === 'tool')
    assert.equal(refused?.content, REFUSAL)

    await driver.findElement({ css: '.plan-modal-close' }).click()
    await until(() => shown('.plan-modal'), (s) => !s, 'the dialog closing')
    await until(() => shown(REVIEW), Boolean, 'the Review Plan button')
    await driver.findElement({ css: REVIEW }).click()
    await until(() => shown('.plan-modal'), Boolean, 'the dialog again')
    await driver.findElement({ css: '.plan-approve' }).click()

    const alpha = await until(
      () => invoke(driver, 'get_nodes'),
      (r) => (r.ok ?? []).some((n) => n.title === 'Alpha'),
      'the note Alpha',
      30,
    )
    assert.equal(alpha.ok.find((n) => n.title === 'Alpha').markdown_content, 'Made by the assistant')
    const resumed = model.chats.find((c) => c.messages.some((m) => String(m.content).includes('Plan APPROVED')))
    assert.ok(resumed.tools.some((t) => t.function.name === 'create_node'), 'execute mode offers create_node')
    await until(
      () => script("return document.querySelector('.canvas-chat-transcript')?.textContent ?? ''"),
      (text) => text.includes('Made the note Alpha'),
      'the summary in the transcript',
      30,
    )
  })

  it('keeps no remote image of an answer in the page', async () => {
    await send('Show me a picture')
    await until(
      () => script("return document.querySelector('.canvas-chat-transcript')?.textContent ?? ''"),
      (text) => text.includes('Here, a chart?'),
      'the answer',
      30,
    )
    const images = await script("return [...document.querySelectorAll('img')].map((i) => i.getAttribute('src') ?? '')")
    assert.ok(!images.some((src) => /^https?:/i.test(src)), `images: ${images.join(', ')}`)
  })
})
