// Thousands of page calls at once in the real window: fast and slow bodies, answers arriving in any
// order, the page reloading while calls are out, and the quiet spells after which WebKit drops the
// script engine it reads our answers with. Every answer reaches the call that asked for it, and the
// window lives on. The shell runs with its thread checks on (KAVEX_CHECK_THREADS=1), so a reply
// object touched off the main thread aborts it and the test with it.
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { after, before, describe, it } from 'node:test'
import { createNotes, openSession, waitForPage } from './harness.js'

// A body that takes its time: each request waits 0 to 300 ms, so answers come back out of order.
function startSlowServer() {
  const server = createServer((req, res) => {
    const n = new URL(req.url, 'http://127.0.0.1').searchParams.get('n') ?? ''
    setTimeout(() => res.end(`answer ${n}`), Math.floor(Math.random() * 300))
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

/**
 * Sends `count` calls at once from the page, every fifth one slow (through the relay to the local
 * server), and answers how many came back as each call expected. Calls still out when `reloadAfter`
 * answers have arrived are cut off by a reload of the page.
 */
function burst(driver, port, count, reloadAfter = null) {
  return driver.executeAsyncScript(
    `const [port, count, reloadAfter, done] = arguments;
     const invoke = window.__KAVEX__.invoke;
     let settled = 0, right = 0;
     const wrong = [];
     const check = (i, ok, what) => { settled++; if (ok) right++; else if (wrong.length < 5) wrong.push(i + ': ' + what);
       if (reloadAfter !== null && settled === reloadAfter) { done({ reloaded: true, right, wrong }); location.reload(); } };
     const calls = [];
     for (let i = 0; i < count; i++) {
       let call;
       if (i % 5 === 0) {
         call = invoke('http_request', { input: { url: 'http://127.0.0.1:' + port + '/?n=' + i, method: 'GET', headers: {}, body: null, timeout_ms: null } })
           .then((r) => check(i, r.body === 'answer ' + i, JSON.stringify(r)), (e) => check(i, false, String(e)));
       } else if (i % 5 === 1) {
         call = invoke('create_file_for_node', { nodeId: 'missing-' + i })
           .then((r) => check(i, false, JSON.stringify(r)), (e) => check(i, String(e).includes('Node not found'), String(e)));
       } else if (i % 5 === 2) {
         call = invoke('get_nodes').then((r) => check(i, Array.isArray(r) && r.length > 0, typeof r), (e) => check(i, false, String(e)));
       } else if (i % 5 === 3) {
         call = invoke('plugin:app|version').then((r) => check(i, typeof r === 'string', String(r)), (e) => check(i, false, String(e)));
       } else {
         call = invoke('get_themes').then((r) => check(i, Array.isArray(r), typeof r), (e) => check(i, false, String(e)));
       }
       calls.push(call);
     }
     if (reloadAfter === null) Promise.all(calls).then(() => done({ reloaded: false, right, wrong }));`,
    port,
    count,
    reloadAfter,
  )
}

describe('many calls at once', { skip: !process.env.DISPLAY }, () => {
  let session
  let server
  before(async () => {
    server = await startSlowServer()
    session = await openSession({
      env: { KAVEX_CHECK_THREADS: '1' },
      arrange(dataHome) {
        createNotes(dataHome, Array.from({ length: 300 }, (_, i) => ({
          title: `Call ${i}`, canvas_x: (i % 20) * 260, canvas_y: Math.floor(i / 20) * 200,
          width: 200, height: 120, markdown_content: `note ${i}`,
        })))
      },
    })
    await session.driver.manage().setTimeouts({ script: 120000 })
  })
  after(async () => {
    await session?.close()
    server?.close()
  })

  it('answers every call, through a reload and the quiet spells after', async () => {
    const { driver } = session
    const port = server.address().port
    // Calls cut off by the reload are never answered to the new page; the ones before it are.
    const cut = await burst(driver, port, 2000, 700)
    assert.deepEqual(cut, { reloaded: true, right: 700, wrong: [] })
    await waitForPage(driver)
    for (let round = 0; round < 3; round++) {
      const all = await burst(driver, port, 1500)
      assert.deepEqual(all, { reloaded: false, right: 1500, wrong: [] }, `round ${round}`)
      // WebKit lets go of its script engine for our answers after some 10 s without a call.
      await new Promise((r) => setTimeout(r, 12000))
    }
    assert.equal(await driver.executeScript('return 1 + 1'), 2)
    assert.doesNotMatch(session.stderr(), /off the main thread/)
  })
})
