// The note agent of the preview panel in the real program, against a scripted chat-completions
// server of the test's own on the loopback, reached through the real relay: a request typed into
// the ask box runs the agent over the note shown, its update_content, update_title and node_done
// change the stored note, and Stop ends a run whose late answer then changes nothing. Apart from the
// window, the native fetch_url refuses loopback pages however the address is written, before
// anything reaches the server behind it, while the relay reaches that same server.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { Origin } from 'selenium-webdriver'
import { reloadWithChatServer, startChatServer, streamedReply } from './chatServer.js'
import { invoke, ipc, ipcBinary, openSession, until } from './harness.js'

const AGENT_PROMPT = 'You are a note editor agent working on <current_note_title>'
const SUMMARY = '# Short summary\n\nAlpha is about the three rivers of the valley.'
const RETITLED = 'Alpha, in short'
const SECOND = 'Second take: three rivers.'
const LATE = 'Written by a run that was stopped'

/** The script of the agent's turns, read from the conversation so far. */
function answer(messages) {
  const last = messages.at(-1) ?? {}
  const request = messages.find((m) => m.role === 'user')?.content ?? ''
  const called = (name) => messages.some((m) => (m.tool_calls ?? []).some((c) => c.function?.name === name))
  const write = request.includes('again') ? SECOND : SUMMARY
  if (last.role === 'user') return { call: { id: 'call-write', name: 'update_content', args: { content: write } } }
  if (!request.includes('again') && !called('update_title')) {
    return { call: { id: 'call-title', name: 'update_title', args: { title: RETITLED } } }
  }
  return { call: { id: 'call-done', name: 'node_done', args: { summary: 'Summarised the note' } } }
}

/**
 * The model: answers the agent's turns from the script, except that a request asking it to take
 * its time is held until `release` answers it.
 */
async function startModel() {
  const turns = []
  let held = null
  const { server, port } = await startChatServer((body, res) => {
    const messages = body.messages ?? []
    // The availability probe, and anything else that is not the agent's.
    if (!String(messages[0]?.content ?? '').startsWith(AGENT_PROMPT)) return { text: 'pong' }
    turns.push(messages)
    if (messages.length === 2 && messages[1].content.includes('take your time')) {
      held = res
      return null
    }
    return answer(messages)
  })
  return {
    server,
    turns,
    port,
    isHolding: () => held !== null,
    release(reply) {
      held?.end(streamedReply(reply))
      held = null
    },
  }
}

const NOTES = [
  { title: 'Alpha', markdown_content: 'Alpha: the valley has three rivers and one road.', canvas_x: 0, canvas_y: 0, width: 260, height: 160 },
  { title: 'Beta', markdown_content: 'Beta lists the bridges.', canvas_x: 400, canvas_y: 0, width: 260, height: 160 },
]

describe('the note agent of the preview panel against a scripted model', { skip: !process.env.DISPLAY }, () => {
  let session
  let model
  let ids
  before(async () => {
    model = await startModel()
    session = await openSession({
      arrange(dataHome) {
        ids = ipc(dataHome, NOTES.map((input) => ({ cmd: 'create_node', args: { input } }))).map((n) => n.id)
        ipc(dataHome, [{ cmd: 'create_edge', args: { input: { source_node_id: ids[0], target_node_id: ids[1] } } }])
      },
    })
    await reloadWithChatServer(session.driver, model.port)
    await until(() => script(`return document.querySelectorAll('.node-card').length`), (n) => n === NOTES.length, 'the two cards')
    await openPreviewOf(ids[0])
  })
  after(async () => {
    model?.release({ text: 'bye' })
    await session?.close()
    model?.server.closeAllConnections()
    model?.server.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const actions = () => session.driver.actions()
  const at = (p) => ({ origin: Origin.VIEWPORT, x: p.x, y: p.y })
  const storedAlpha = async () => (await invoke(session.driver, 'get_node', { id: ids[0] })).ok ?? null
  const shown = (selector) => script(`return !!document.querySelector(arguments[0])`, selector)

  /** The centre of a card or control while nothing covers it there, else null. */
  const openCentre = (selector) =>
    script(`const el = document.querySelector(arguments[0]);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      const x = Math.round(r.x + r.width / 2), y = Math.round(r.y + r.height / 2);
      const hit = document.elementFromPoint(x, y);
      return hit === el || el.contains(hit) ? { x, y } : null`, selector)
  /** A point read until two readings in a row agree: what moves (a zoom, a sliding panel) has stopped. */
  function settled(read, what) {
    let last = null
    return until(read, (p) => {
      const same = p !== null && last !== null && p.x === last.x && p.y === last.y
      last = p
      return same
    }, what)
  }

  /** Cards too small to read bring the side preview of the one selected note. */
  async function openPreviewOf(id) {
    const zoomOut = await settled(() => openCentre('.control-btn.zoom-out'), 'the zoom-out control')
    const collapsed = () => script(`return document.querySelector('.node-card.collapsed') !== null`)
    for (let i = 0; i < 10 && !(await collapsed()); i++) {
      await actions().move(at(zoomOut)).click().perform()
      await session.driver.sleep(300)
    }
    await until(collapsed, Boolean, 'collapsed cards')
    const card = await settled(() => openCentre(`.node-card[data-node-id="${id}"]`), 'the collapsed card at rest')
    await actions().move(at(card)).click().perform()
    await settled(() => openCentre('.preview-agent-input'), 'the ask box of the preview at rest')
  }

  async function ask(text) {
    const field = await session.driver.findElement({ css: '.preview-agent-input' })
    await field.click()
    await field.sendKeys(text)
    await session.driver.findElement({ css: '.preview-agent-run' }).click()
  }

  it('writes its answer into the note and retitles it, over the note and its neighbour', async () => {
    await ask('Write a short summary of this note')
    const stored = await until(storedAlpha, (n) => n?.markdown_content === SUMMARY && n?.title === RETITLED, 'the summary and the new title stored', 30)
    assert.equal(stored.markdown_content, SUMMARY)
    await until(() => shown('.preview-agent-run'), Boolean, 'the ask box idle again', 30)

    const [first] = model.turns
    const system = first[0].content
    assert.ok(system.startsWith(`${AGENT_PROMPT}Alpha</current_note_title>.`), system.slice(0, 200))
    assert.ok(system.includes(`CURRENT CONTENT:\n${NOTES[0].markdown_content}`), system)
    assert.ok(system.includes('<note title="Beta">Beta lists the bridges.</note>'), system)
    assert.deepEqual(first[1], { role: 'user', content: 'Write a short summary of this note' })
    // Each tool's result came back to the model under its call's id.
    const results = Object.fromEntries(model.turns.at(-1).filter((m) => m.role === 'tool').map((m) => [m.tool_call_id, m.content]))
    assert.deepEqual(results, { 'call-write': 'Content updated and saved', 'call-title': `Title changed to "${RETITLED}"` })
    // What the user sees: the panel shows the new text.
    await until(() => script(`return document.querySelector('.preview-body')?.textContent ?? ''`), (t) => t.includes('Alpha is about the three rivers'), 'the summary in the panel')
  })

  it('Stop ends a run, and its late answer changes nothing', async () => {
    const before = model.turns.length
    await ask('Rewrite it, take your time')
    await until(() => model.isHolding(), Boolean, 'the model holding the request', 30)
    await session.driver.findElement({ css: '.preview-agent-stop' }).click()
    await until(() => shown('.preview-agent-run'), Boolean, 'the ask box idle after Stop')
    // Answered only now, with a write the stopped run must not carry out.
    model.release({ call: { id: 'call-late', name: 'update_content', args: { content: LATE } } })

    await ask('Summarise it again')
    await until(storedAlpha, (n) => n?.markdown_content === SECOND, 'the second summary stored', 30)
    await until(() => shown('.preview-agent-run'), Boolean, 'the ask box idle again', 30)
    const later = model.turns.slice(before)
    // The held request, then the new run's turns; none continues the stopped run.
    assert.equal(later[0][1].content, 'Rewrite it, take your time')
    assert.ok(later.slice(1).every((turn) => turn[1].content === 'Summarise it again'), JSON.stringify(later.map((t) => t[1])))
    assert.ok(!later.some((turn) => turn.some((m) => m.tool_call_id === 'call-late')))
    assert.ok(later[1][0].content.includes(`CURRENT CONTENT:\n${SUMMARY}`), later[1][0].content)
    assert.equal((await storedAlpha()).title, RETITLED)
  })
})

/**
 * Runs commands through build/kavex-ipc without blocking this process, so that a server of the
 * test's own can answer meanwhile; answers each command's {ok} or {err} in order.
 */
function ipcAnswers(dataHome, commands) {
  return new Promise((resolve, reject) => {
    const child = spawn(ipcBinary, [], { env: { ...process.env, XDG_DATA_HOME: dataHome }, stdio: ['pipe', 'pipe', 'pipe'] })
    const limit = setTimeout(() => child.kill('SIGKILL'), 60000)
    let out = ''
    let err = ''
    child.stdout.on('data', (d) => (out += d))
    child.stderr.on('data', (d) => (err += d))
    child.once('error', reject)
    child.once('exit', (code) => {
      clearTimeout(limit)
      if (code !== 0) return reject(new Error(`kavex-ipc exited with ${code}: ${err}`))
      resolve(out.split('\n').filter((line) => line.startsWith('{"ok"') || line.startsWith('{"err"')).map((line) => JSON.parse(line)))
    })
    child.stdin.end(commands.map((c) => JSON.stringify(c)).join('\n') + '\n')
  })
}

describe('fetch_url refuses loopback pages natively', () => {
  const PAGE = 'The private page text 5be1c0'
  let server
  let port
  let requests = 0
  let dataHome
  before(async () => {
    server = createServer((req, res) => {
      requests++
      res.writeHead(200, { 'content-type': 'text/html' })
      res.end(`<html><body><p>${PAGE}</p></body></html>`)
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    port = server.address().port
    dataHome = mkdtempSync(path.join(tmpdir(), 'kavex-e2e-fetch-'))
  })
  after(() => {
    server?.closeAllConnections()
    server?.close()
    if (dataHome) rmSync(dataHome, { recursive: true, force: true })
  })

  const addresses = () => [`http://127.0.0.1:${port}/`, `http://localhost:${port}/`, `http://[::ffff:127.0.0.1]:${port}/`]

  it('refuses each form of the loopback address without reaching the server', async () => {
    const answers = await ipcAnswers(dataHome, addresses().map((url) => ({ cmd: 'fetch_url', args: { url } })))
    assert.equal(answers.length, 3)
    for (const [i, a] of answers.entries()) {
      assert.ok('err' in a, `${addresses()[i]} was fetched: ${JSON.stringify(a)}`)
      assert.match(a.err, /Access to private and loopback addresses is not allowed/, addresses()[i])
      assert.ok(!a.err.includes(PAGE), a.err)
    }
    assert.equal(requests, 0)
  })

  it('while the relay, which admits local servers, reaches that server at each address', async () => {
    // So the refusals above are the guard's, not a server out of reach.
    const answers = await ipcAnswers(
      dataHome,
      addresses().map((url) => ({ cmd: 'http_request', args: { input: { url, method: 'GET', headers: {} } } })),
    )
    for (const [i, a] of answers.entries()) {
      assert.equal(a.ok?.status, 200, `${addresses()[i]}: ${JSON.stringify(a)}`)
      assert.ok(a.ok.body.includes(PAGE))
    }
    assert.equal(requests, addresses().length)
  })
})
