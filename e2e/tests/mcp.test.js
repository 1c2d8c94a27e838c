// The MCP bridge through the real program: switched on in the settings' storage, it starts with
// the window; a WebSocket client (no Origin header, as an AI tool's server process connects) is
// held until the user approves it in the window's dialog, then its requests work on the graph the
// window shows. A second client's prompt ignores an Approve clicked the moment it appears.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { Key } from 'selenium-webdriver'
import WebSocket from 'ws'
import { invoke, openSession, reloadPage, until } from './harness.js'

/** A client that collects every message; `next()` waits for the next one not yet taken. */
async function connect(port) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}`)
  const messages = []
  const waiting = []
  socket.on('message', (data) => {
    const message = JSON.parse(String(data))
    const waiter = waiting.shift()
    if (waiter) waiter(message)
    else messages.push(message)
  })
  await new Promise((resolve, reject) => {
    socket.once('open', resolve)
    socket.once('error', reject)
  })
  let nextId = 1
  const next = (seconds = 10) =>
    messages.length > 0
      ? Promise.resolve(messages.shift())
      : new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error('no message from the bridge in time')), seconds * 1000)
          waiting.push((m) => {
            clearTimeout(timer)
            resolve(m)
          })
        })
  return {
    socket,
    next,
    pendingCount: () => messages.length,
    async call(method, params) {
      const id = nextId++
      socket.send(JSON.stringify({ jsonrpc: '2.0', id, method, ...(params ? { params } : {}) }))
      const answer = await next()
      assert.equal(answer.id, id, `the answer to ${method} carries its id`)
      return answer
    },
    close: () => socket.close(),
  }
}

const shownId = (driver) => driver.executeScript("return document.querySelector('.mcp-approval-id code')?.textContent ?? null")

describe('MCP bridge', () => {
  let session
  let driver
  let port
  const clients = []
  before(async () => {
    session = await openSession()
    driver = session.driver
    await reloadPage(driver, "localStorage.setItem('kavex-mcp-enabled', 'true')")
    const status = await until(() => invoke(driver, 'get_mcp_status'), (r) => r.ok?.running === true, 'the bridge started at launch')
    port = status.ok.port
  })
  after(async () => {
    for (const c of clients) c.close()
    await session?.close()
  })

  it('holds a new client until the user approves it, then answers on the graph', async () => {
    const client = await connect(port)
    clients.push(client)
    const held = await client.call('list_workspaces')
    assert.equal(held.error?.code, -32001)

    const id = await until(() => shownId(driver), (text) => text !== null, 'the approval dialog')
    assert.match(id, /^[0-9a-f]{8}\.\.\.$/)
    await new Promise((r) => setTimeout(r, 900))
    await driver.findElement({ css: '.mcp-approval-approve' }).click()
    const approved = await client.next()
    assert.equal(approved.result?.status, 'approved')
    assert.match(approved.result?.token ?? '', /^[0-9a-f]{64}$/)
    await until(() => shownId(driver), (text) => text === null, 'the dialog closing')

    const workspaces = await client.call('list_workspaces')
    assert.deepEqual(workspaces.result, [{ id: 'default', name: 'Default', current: true }])

    const created = await client.call('create_node', { title: 'Sent by the client', content: 'Hello from outside', x: 240, y: 180 })
    const nodeId = created.result?.id
    assert.ok(nodeId, JSON.stringify(created))
    await until(
      () => driver.executeScript(`return document.querySelector('.node-card[data-node-id="${nodeId}"]')?.textContent ?? ''`),
      (text) => text.includes('Sent by the client'),
      'the card on the canvas',
    )

    const read = await client.call('get_node', { id: nodeId })
    assert.equal(read.result?.title, 'Sent by the client')
    assert.equal(read.result?.markdown_content, 'Hello from outside')
    assert.deepEqual(Object.keys(read.result).slice(0, 3), ['id', 'title', 'node_type'])

    const unknown = await client.call('frobnicate')
    assert.deepEqual(unknown.error, { code: -32601, message: 'Method not found: frobnicate' })
    const badColour = await client.call('set_node_color', { id: nodeId, color: 'banana' })
    assert.deepEqual(badColour.error, {
      code: -32602,
      message:
        'Not a color: "banana". Use one of red, orange, yellow, green, blue, purple, pink, gray, grey, a hex or rgba value, or null to reset.',
    })

    // The client's creation is the user's to undo.
    await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform()
    await until(
      () => driver.executeScript(`return document.querySelector('.node-card[data-node-id="${nodeId}"]') !== null`),
      (present) => present === false,
      'the undone card leaving the canvas',
    )
  })

  it("ignores an Approve clicked the moment a second client's prompt appears", async () => {
    const client = await connect(port)
    clients.push(client)
    assert.equal((await client.call('get_graph_summary')).error?.code, -32001)
    await until(() => shownId(driver), (text) => text !== null, 'the second prompt')
    await driver.findElement({ css: '.mcp-approval-approve' }).click()
    await new Promise((r) => setTimeout(r, 300))
    assert.equal(client.pendingCount(), 0, 'an early click approved nothing')
    assert.notEqual(await shownId(driver), null)
    await new Promise((r) => setTimeout(r, 1000))
    await driver.findElement({ css: '.mcp-approval-approve' }).click()
    assert.equal((await client.next()).result?.status, 'approved')
    const summary = await client.call('get_graph_summary')
    assert.equal(summary.result?.content_format, 'markdown')
  })
})
