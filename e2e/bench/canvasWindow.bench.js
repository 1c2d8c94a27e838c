// The canvas in the real window: build/kavex under Xvfb (scripts/test-e2e), over a kavex.db seeded
// beforehand with 2,000 notes shown as culled cards (zoomed in to scale 0.3) and with 20,000 notes
// and 50,000 links shown as bubbles. Drag pans through the driver's pointer, sideways wheel pans and
// wheel zooms dispatched in the page (the driver's scroll actions do not arrive as sent), for
// KAVEX_WINDOW_BENCH_SECONDS (5) a run; frame times from the page's own animation-frame recorder,
// against a bare page of the same boxes or discs loaded into the same window afterwards
// (ui/bench/windowPageEntry.ts). Prints the p95 ratio (goal <= 2x) and the most cards mounted in
// one frame (goal <= 8), the median of KAVEX_WINDOW_BENCH_ROUNDS (3) rounds, each a fresh window.
// Run by scripts/bench, not by `make test`.
import { randomUUID } from 'node:crypto'
import { spawnSync } from 'node:child_process'
import path from 'node:path'
import { runInNewContext } from 'node:vm'
import { describe, it } from 'node:test'
import { Origin } from 'selenium-webdriver'
import { bundle, stats } from '../../ui/bench/chromium.mjs'
import { ipc, openSession, until } from '../tests/harness.js'

const gestureMs = Number(process.env.KAVEX_WINDOW_BENCH_SECONDS ?? 5) * 1000
const rounds = Number(process.env.KAVEX_WINDOW_BENCH_ROUNDS ?? 3)
const uiBench = path.join(import.meta.dirname, '../../ui/bench')
// Style rules added to the application's page before the gesture, to try what a change would save.
const extraCss = process.env.KAVEX_WINDOW_BENCH_CSS ?? ''

const pageScript = await bundle(path.join(uiBench, 'windowPageEntry.ts'), 'KavexWindowBench')
// The same graphs as the headless large-graph benchmarks: notes in blocks with corridors between them.
const seed = runInNewContext(`${await bundle(path.join(uiBench, 'graphsSeed.ts'), 'KavexGraphSeed')}; KavexGraphSeed`)

const quote = (text) => `'${String(text).replaceAll("'", "''")}'`

/** Writes the notes and links straight into kavex.db in one transaction (70,000 commands would take minutes). */
function seedDatabase(dataHome, notes, links) {
  ipc(dataHome, [{ cmd: 'get_nodes' }]) // creates kavex.db and its tables
  const ids = notes.map(() => randomUUID())
  const now = Math.floor(Date.now() / 1000)
  const rows = ['BEGIN;']
  notes.forEach((n, i) => {
    rows.push(`INSERT INTO nodes (id, title, markdown_content, canvas_x, canvas_y, width, height, created_at, updated_at) VALUES (` +
      `${quote(ids[i])}, ${quote(n.title)}, ${quote(n.markdown_content)}, ${n.canvas_x}, ${n.canvas_y}, ${n.width}, ${n.height}, ${now}, ${now});`)
  })
  for (const [a, b] of links) {
    rows.push(`INSERT INTO edges (id, source_node_id, target_node_id, link_type, created_at) VALUES (${quote(randomUUID())}, ${quote(ids[a])}, ${quote(ids[b])}, 'related', ${now});`)
  }
  rows.push('COMMIT;')
  const db = path.join(dataHome, 'app.kavex.desktop', 'kavex.db')
  const run = spawnSync('sqlite3', [db], { input: rows.join('\n'), encoding: 'utf8', maxBuffer: 1 << 26 })
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr}`)
}

// KAVEX_WINDOW_BENCH_ONLY=cards or bubbles runs one of them.
const only = process.env.KAVEX_WINDOW_BENCH_ONLY
const workloads = [
  { name: 'cards', label: '2,000 notes as culled cards at scale 0.3', notes: 2000, links: 0, scale: 0.3, floor: 'boxes' },
  { name: 'bubbles', label: '20,000 notes as bubbles with 50,000 links', notes: 20000, links: 50000, scale: null, floor: 'discs' },
]

async function oneRound(w) {
  const notes = seed.graphNotes(w.notes)
  const links = seed.graphLinks(w.notes, w.links)
  const session = await openSession({ arrange: (dataHome) => seedDatabase(dataHome, notes, links) })
  const { driver } = session
  const script = (text, ...args) => driver.executeScript(text, ...args)
  const bench = (call, ...args) => driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => window.__benchWindow.${call}(...Array.from(arguments).slice(0, -1))).then(
       (v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e) }))`, ...args)
    .then((a) => { if (a.err) throw new Error(`${call}: ${a.err}`); return a.ok })
  try {
    await driver.manage().setTimeouts({ script: 120000 })
    await until(() => script(`return document.querySelectorAll('.node-card').length > 0 || !!document.querySelector('.lod-canvas')`),
      (v) => v, 'the notes drawn', 120)
    await script(pageScript)
    await new Promise((r) => setTimeout(r, 1500))
    const viewport = await script(`const r = document.querySelector('.canvas-viewport').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`)
    if (w.scale !== null) {
      // Plain wheel steps at the middle until the cards take over at the scale asked for.
      for (let i = 0; i < 80; i++) {
        const view = await bench('view')
        if (Math.abs(Math.log(view.scale / w.scale)) < 0.15) break
        await bench('wheel', viewport.x, viewport.y, 0, view.scale < w.scale ? -100 : 100, 1, 0)
        await new Promise((r) => setTimeout(r, 60))
      }
    }
    await new Promise((r) => setTimeout(r, 2000))
    if (extraCss) await bench('addStyle', extraCss)
    await bench('indexNotes')
    const shown = await bench('shown')
    const view = await bench('view')
    const ours = await gesture(driver, bench, '.node-card')
    // From the view the canvas's gesture started at, not the one it ended at.
    const floor = await bench('loadFloor', w.floor, view)
    await new Promise((r) => setTimeout(r, 1000))
    const bare = await gesture(driver, bench, '.box')
    return { shown, view, ours, bare, floor }
  } finally {
    await session.close()
  }
}

/**
 * Drag pans, sideways wheel pans and wheel zooms in and out by turns, for `gestureMs`, each over
 * the background; frames recorded throughout.
 */
async function gesture(driver, bench, counted) {
  let direction = 1
  let pans = 0
  let zooms = 0
  await bench('start', counted)
  const end = Date.now() + gestureMs
  while (Date.now() < end) {
    const start = await bench('background')
    if (start) {
      let chain = driver.actions().move({ origin: Origin.VIEWPORT, ...start }).press()
      for (let i = 1; i <= 20; i++) chain = chain.move({ origin: Origin.VIEWPORT, duration: 16, x: start.x + direction * i * 8, y: start.y + direction * i * 4 })
      await chain.release().perform()
      pans++
    }
    const over = await bench('background')
    if (over) {
      await bench('wheel', over.x, over.y, direction * 120, 0, 4, 16)
      await bench('wheel', over.x, over.y, 0, -direction * 100, 6, 16)
      zooms += 6
    }
    if (!start && !over) throw new Error('no background to pan or zoom over')
    direction = -direction
  }
  const frames = await bench('stop')
  return { ...frames, pans, zooms }
}

const ms = (v) => `${v.toFixed(2)} ms`
const median = (list) => stats(list).median

describe('the canvas in the real window', { skip: !process.env.DISPLAY }, () => {
  for (const w of workloads.filter((w) => !only || w.name === only)) {
    it(w.label, { timeout: 30 * 60 * 1000 }, async () => {
      console.log(`canvas window: ${w.label}, ${gestureMs / 1000} s of drag pans and wheel zooms, ${rounds} rounds:`)
      const ratios = []
      const gapRatios = []
      const mosts = []
      const mostsMoving = []
      for (let round = 1; round <= rounds; round++) {
        const r = await oneRound(w)
        const o = stats(r.ours.times)
        const b = stats(r.bare.times)
        const og = stats(r.ours.gaps)
        const bg = stats(r.bare.gaps)
        const most = Math.max(0, ...r.ours.added)
        const mostMoving = Math.max(0, ...r.ours.added.filter((_, i) => r.ours.moving[i]))
        ratios.push(o.p95 / b.p95)
        gapRatios.push(og.p95 / bg.p95)
        mosts.push(most)
        mostsMoving.push(mostMoving)
        console.log(`  round ${round}: ${r.shown.bubbles ? 'bubbles' : 'no bubbles'}, ${r.shown.cards} cards at scale ${r.view.scale.toFixed(3)}; ` +
          `canvas (${r.ours.pans} pans, ${r.ours.zooms} zoom steps) p95 ${ms(o.p95)}, median ${ms(o.median)} over ${o.count} frames, ` +
          `gaps p95 ${ms(og.p95)}, at most ${most} cards added in a frame (${mostMoving} while the canvas said a gesture ran); ` +
          `floor of ${r.floor.nodes} ${w.floor} (${r.bare.pans} pans, ${r.bare.zooms} zoom steps) p95 ${ms(b.p95)}, median ${ms(b.median)} over ${b.count} frames, gaps p95 ${ms(bg.p95)}; ` +
          `ratio ${(o.p95 / b.p95).toFixed(2)}x`)
      }
      const ratio = median(ratios)
      const most = median(mosts)
      console.log(`  ratio p95 median ${ratio.toFixed(2)}x (goal <= 2x) ${ratio <= 2 ? 'met' : 'NOT met'}; ` +
        `between frame starts ${median(gapRatios).toFixed(2)}x; ` +
        `most cards mounted in one frame, median of rounds ${most} (goal <= 8) ${most <= 8 ? 'met' : 'NOT met'} (rounds: ${mosts.join(', ')}; ` +
        `while the canvas said a gesture ran: ${mostsMoving.join(', ')})`)
    })
  }
})
