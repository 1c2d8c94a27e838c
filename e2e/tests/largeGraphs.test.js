// The large-graph canvas in the real window over a kavex.db seeded beforehand, whose position writes
// a trigger of the test's own logs: in bubble mode the key P starts the physics worker from the
// app's scheme and, once the simulation rests, its positions land in kavex.db where the bubbles
// are drawn; a grid layout stores each position once and one undo puts them back; the neighbourhood
// view's layout stores nothing; above the edge hide threshold the status bar says how many links
// are hidden.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { Origin } from 'selenium-webdriver'
import { createNotes, ipc, openSession, until } from './harness.js'

// Twelve notes in three rows of four, linked in one chain: room for the forces to move them.
const seeded = Array.from({ length: 12 }, (_, i) => ({
  title: `Large ${i + 1}`,
  canvas_x: (i % 4) * 300,
  canvas_y: Math.floor(i / 4) * 200,
  width: 200,
  height: 120,
  markdown_content: `note ${i + 1}`,
}))

function sql(dataHome, statement) {
  const db = path.join(dataHome, 'app.kavex.desktop', 'kavex.db')
  const run = spawnSync('sqlite3', ['-json', db, statement], { encoding: 'utf8' })
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr}`)
  return run.stdout.trim() === '' ? [] : JSON.parse(run.stdout)
}

/** Waits longer than `until`: a simulation comes to rest after some hundred frames. */
async function untilSlow(read, check, what, seconds = 40) {
  let last
  for (let i = 0; i < seconds * 5; i++) {
    last = await read()
    if (check(last)) return last
    await new Promise((r) => setTimeout(r, 200))
  }
  throw new Error(`${what} did not happen: ${JSON.stringify(last)}`)
}

describe('the large-graph canvas', { skip: !process.env.DISPLAY }, () => {
  let session
  let ids
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        ids = createNotes(dataHome, seeded)
        ipc(dataHome, ids.slice(1).map((id, i) => ({
          cmd: 'create_edge',
          args: { input: { source_node_id: ids[i], target_node_id: id, link_type: 'related' } },
        })))
        // Every stored position, with the wall-clock time of the write.
        sql(dataHome, `CREATE TABLE e2e_position_writes (node_id TEXT, x REAL, y REAL, at REAL);
          CREATE TRIGGER e2e_log_position AFTER UPDATE OF canvas_x, canvas_y ON nodes BEGIN
            INSERT INTO e2e_position_writes VALUES (new.id, new.canvas_x, new.canvas_y, (julianday('now') - 2440587.5) * 86400000.0);
          END;`)
      },
    })
  })
  after(async () => {
    await session?.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const writes = () => sql(session.dataHome, 'SELECT node_id, x, y, at FROM e2e_position_writes ORDER BY rowid')
  const clearWrites = () => sql(session.dataHome, 'DELETE FROM e2e_position_writes')
  const stored = () => new Map(ipc(session.dataHome, [{ cmd: 'get_nodes' }])[0].map((n) => [n.id, n]))
  const press = (tooltipStart) =>
    script(`document.querySelector('.canvas-controls [data-tooltip^="' + arguments[0] + '"]').click()`, tooltipStart)
  const key = (k) => session.driver.actions().sendKeys(k).perform()
  const cardIds = () => script(`return [...document.querySelectorAll('.node-card')].map((c) => c.getAttribute('data-node-id'))`)
  const statusText = () => script(`return document.querySelector('.canvas-status-bar').textContent.replace(/\\s+/g, ' ')`)

  /** For each note, the opacity of the bubble canvas's pixel at the note's stored centre. */
  const alphaAtCentres = (nodes) =>
    script(`
      const m = /translate\\(([-\\d.e+]+)px, ([-\\d.e+]+)px\\) scale\\(([-\\d.e+]+)\\)/.exec(document.querySelector('.nodes-layer').style.transform);
      const [ox, oy, s] = [Number(m[1]), Number(m[2]), Number(m[3])];
      const canvas = document.querySelector('canvas.lod-canvas');
      const ratio = canvas.width / canvas.getBoundingClientRect().width;
      const context = canvas.getContext('2d');
      return arguments[0].map((n) => {
        const x = Math.round(((n.canvas_x + n.width / 2) * s + ox) * ratio);
        const y = Math.round(((n.canvas_y + n.height / 2) * s + oy) * ratio);
        return context.getImageData(x, y, 1, 1).data[3];
      });`, nodes.map((n) => ({ canvas_x: n.canvas_x, canvas_y: n.canvas_y, width: n.width || 200, height: n.height || 120 })))

  it('in bubble mode P starts the worker from the app scheme; at rest the positions land in kavex.db where the bubbles are drawn', async () => {
    await until(cardIds, (list) => list.length === seeded.length, 'the cards')
    press('Bubble Mode')
    await until(() => script(`return document.querySelector('canvas.lod-canvas') !== null && document.querySelectorAll('.node-card').length`),
      (n) => n === 0, 'the bubble canvas')
    await new Promise((r) => setTimeout(r, 300))
    const start = [...stored().values()]
    assert.ok((await alphaAtCentres(start)).every((a) => a >= 250), 'every seeded bubble is drawn at its note')

    // Every worker started from here on, with its address and the moments it said it rests.
    await script(`
      window.__workers = [];
      const Original = window.Worker;
      window.Worker = class extends Original {
        constructor(url, options) {
          super(url, options);
          const record = { url: String(url), type: options && options.type, restingAt: [] };
          window.__workers.push(record);
          this.addEventListener('message', (e) => { if (e.data && e.data.resting) record.restingAt.push(Date.now()); });
        }
      };`)
    clearWrites()
    await key('p')
    const workers = await untilSlow(() => script('return window.__workers'), (list) => list.length > 0 && list[0].restingAt.length > 0, 'the rest')
    assert.equal(workers.length, 1)
    assert.ok(workers[0].url.startsWith('kavex://localhost/'), workers[0].url)
    assert.equal(workers[0].type, 'module')
    const written = await until(writes, (rows) => rows.length > 0, 'the written positions')
    // Nothing was stored while the bubbles moved.
    const restAt = workers[0].restingAt[0]
    assert.ok(written.every((w) => w.at >= restAt - 20), JSON.stringify({ restAt, written }))
    await new Promise((r) => setTimeout(r, 500))
    const now = [...stored().values()]
    const moved = now.filter((n) => {
      const was = start.find((s) => s.id === n.id)
      return Math.hypot(n.canvas_x - was.canvas_x, n.canvas_y - was.canvas_y) > 1
    })
    assert.ok(moved.length >= 6, `${moved.length} notes moved`)
    // The forces may have spread the bubbles beyond the view: frame them all first.
    press('Fit to Content')
    await new Promise((r) => setTimeout(r, 300))
    const drawnAt = await alphaAtCentres(now)
    assert.ok(drawnAt.every((a) => a >= 250), `every bubble is drawn where its note is stored: ${drawnAt}`)
    await key('p')
  })

  it('a grid layout stores each position once and one undo puts them all back', async () => {
    await new Promise((r) => setTimeout(r, 300))
    const before = stored()
    clearWrites()
    press('Grid Layout')
    const rows = await until(writes, (list) => list.length >= seeded.length, 'the stored grid')
    await new Promise((r) => setTimeout(r, 1000))
    const all = writes()
    assert.equal(all.length, seeded.length, JSON.stringify(all))
    assert.deepEqual(new Set(all.map((w) => w.node_id)), new Set(ids))
    assert.ok(rows.some((w) => Math.abs(w.x - before.get(w.node_id).canvas_x) > 1), 'the grid moved the notes')

    await script(`document.querySelector('.toolbar-undo').click()`)
    const back = await until(
      stored,
      (now) => ids.every((id) => Math.abs(now.get(id).canvas_x - before.get(id).canvas_x) < 1e-6
        && Math.abs(now.get(id).canvas_y - before.get(id).canvas_y) < 1e-6),
      'the positions back',
    )
    assert.equal(back.size, seeded.length)
  })

  it('a layout inside the neighbourhood view arranges the view and stores nothing', async () => {
    press('Bubble Mode')
    await until(cardIds, (list) => list.length === seeded.length, 'the cards back')
    const focus = ids[5]
    const box = await script(`const r = document.querySelector('.node-card[data-node-id="' + arguments[0] + '"] .node-content').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`, focus)
    await session.driver.actions().move({ origin: Origin.VIEWPORT, x: box.x, y: box.y }).click().perform()
    await until(() => script(`return [...document.querySelectorAll('.node-card.selected')].map((c) => c.getAttribute('data-node-id'))`),
      (list) => list.length === 1 && list[0] === focus, 'the focus selected')
    const before = stored()
    clearWrites()
    await key('n')
    await until(cardIds, (list) => list.length === 3, 'the focus and its two neighbours')
    assert.deepEqual(new Set(await cardIds()), new Set([ids[4], ids[5], ids[6]]))
    press('Force Layout')
    await new Promise((r) => setTimeout(r, 2000))
    assert.deepEqual(writes(), [])
    await key('n')
    await until(cardIds, (list) => list.length === seeded.length, 'every card again')
    const after = stored()
    assert.ok(ids.every((id) => after.get(id).canvas_x === before.get(id).canvas_x && after.get(id).canvas_y === before.get(id).canvas_y))
    assert.deepEqual(writes(), [])
  })

  it('above the edge hide threshold the status bar says how many links are hidden', async () => {
    await script(`localStorage.setItem('kavex_canvas_edge_hide_threshold', '5');
      window.dispatchEvent(new CustomEvent('kavex-edge-hide-threshold-change', { detail: 5 }))`)
    const text = await until(statusText, (t) => t.includes('edges hidden'), 'the hidden-edge notice')
    assert.ok(text.includes('11 edges hidden: above the edge limit of 5 in Canvas settings'), text)
    assert.equal(await script(`return document.querySelectorAll('.edges-layer g.edge-line').length`), 0)
    await script(`localStorage.removeItem('kavex_canvas_edge_hide_threshold');
      window.dispatchEvent(new CustomEvent('kavex-edge-hide-threshold-change', { detail: 0 }))`)
    await until(statusText, (t) => !t.includes('edges hidden'), 'the notice gone')
  })
})
