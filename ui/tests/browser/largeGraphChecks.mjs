// The canvas with 600 notes in headless Chromium, over the fake native, served with the
// application's CSP: the bubble canvas with no card, the large-graph badge and the frame-time
// overlay; a real wheel zoom out below 0.15 and in past 0.2 and the collapse thresholds while a
// MutationObserver counts the cards mounted per frame; the controls by real clicks; physics by the
// key P, its worker started from a file of the app, positions stored only once it has come to rest.
import { join } from 'node:path'

const COLUMNS = 30
const NOTES = 600

// Seeds the fake once the rig's fake has been installed: 600 notes 250 × 170 apart, each linked
// to its right-hand neighbour, and the frame-time overlay switched on.
const seed = `
  (() => {
    const fake = window.__kavexFake;
    const ids = [];
    for (let i = 0; i < ${NOTES}; i++) {
      ids.push(fake.addNode({ title: 'Note ' + (i + 1), canvas_x: (i % ${COLUMNS}) * 250, canvas_y: Math.floor(i / ${COLUMNS}) * 170,
        width: 200, height: 120, markdown_content: 'Body of note ' + (i + 1) }).id);
    }
    for (let i = 0; i < ${NOTES}; i++) {
      if (i % ${COLUMNS} !== ${COLUMNS} - 1) fake.addEdge({ source_node_id: ids[i], target_node_id: ids[i + 1] });
    }
    localStorage.setItem('kavex_show_perf_overlay', 'true');
  })();
`

// Every worker the page starts, with the address it came from, the steps it was sent and the
// moments its answers said the simulation rests.
const watchWorkers = `
  window.__workers = [];
  const Original = window.Worker;
  window.Worker = class extends Original {
    constructor(url, options) {
      super(url, options);
      const record = { url: String(url), type: options && options.type, steps: 0, answers: 0, restingAt: [] };
      window.__workers.push(record);
      const post = this.postMessage.bind(this);
      this.postMessage = (message, transfer) => {
        if (message && message.type === 'step') record.steps++;
        return post(message, transfer);
      };
      this.addEventListener('message', (e) => {
        record.answers++;
        if (e.data && e.data.resting) record.restingAt.push(performance.now());
      });
    }
  };
`

// Cards added to the card layer, per animation frame, in every frame: while the wheel turns and in
// the frames after it stops, when the cards still wanted join.
// Mounts are grouped by the frame's own time, not by a frame callback of ours: whether ours runs
// before or after the canvas's mounting step in a frame depends on the order of the requests, and a
// reset between two steps would count two frames' mounts as one.
const countMounts = `
  window.__mounts = { max: 0, frames: 0, total: 0, current: 0, during: true };
  const layer = document.querySelector('.nodes-layer');
  let frameTime = null;
  new MutationObserver((records) => {
    if (!window.__mounts.during) return;
    const m = window.__mounts;
    const now = document.timeline.currentTime;
    if (now !== frameTime) { frameTime = now; m.current = 0; }
    for (const r of records) for (const n of r.addedNodes) {
      if (n.nodeType === 1 && n.classList.contains('node-card')) {
        if (m.current === 0) m.frames++;
        m.current++; m.total++;
        m.max = Math.max(m.max, m.current);
      }
    }
  }).observe(layer, { childList: true, subtree: true });
`

// The ids of the notes whose positions the calls store: one for update_node_position, every
// entry of an update_node_positions batch.
const positionWritesInPage = () => {
  window.__positionWrites = (calls) => calls.flatMap((c) =>
    c.cmd === 'update_node_position' ? [c.args.id] : c.cmd === 'update_node_positions' ? c.args.positions.map((p) => p.id) : [])
}

const scaleOf = (page) => page.evaluate(() => {
  const m = /scale\(([\d.e+-]+)\)/.exec(document.querySelector('.nodes-layer')?.style.transform ?? '')
  return m ? Number(m[1]) : null
})
const callsOf = (page, cmd) => page.evaluate((c) => window.__kavexFake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd)
const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent?.replace(/\s+/g, ' ').trim() ?? null, selector)
const cardCount = (page) => page.evaluate(() => document.querySelectorAll('.node-card').length)
const control = (tooltipStart) => `.canvas-controls [data-tooltip^="${tooltipStart}"]`

/** Bright pixels on the bubble canvas: proof that it drew something. */
const paintedPixels = (page) => page.evaluate(() => {
  const canvas = document.querySelector('canvas.lod-canvas')
  if (!canvas || canvas.width === 0) return 0
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
  let painted = 0
  for (let i = 3; i < data.length; i += 4 * 7) if (data[i] > 0) painted++
  return painted
})

/** Wheel steps at the middle of the viewport until the scale passes `target`. */
async function wheelTo(page, target, delta) {
  const box = await page.evaluate(() => {
    const r = document.querySelector('.canvas-viewport').getBoundingClientRect()
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
  })
  await page.mouse.move(box.x, box.y)
  const seen = []
  for (let i = 0; i < 80; i++) {
    const scale = await scaleOf(page)
    seen.push(scale)
    if ((delta < 0 && scale >= target) || (delta > 0 && scale <= target)) break
    await page.mouse.wheel(0, delta)
    await page.waitForTimeout(30)
  }
  return seen
}

export async function checkLargeGraphs({ context, base, fake, check, outDir, collectViolations }) {
  const page = await context.newPage()
  await page.setViewportSize({ width: 1280, height: 760 })
  const problems = []
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()) })
  page.on('pageerror', (e) => problems.push(String(e)))
  await page.goto(`${base}/blank.html`)
  await page.evaluate(() => localStorage.clear())
  await page.addInitScript({ content: collectViolations })
  await page.addInitScript({ content: watchWorkers })
  await page.addInitScript({ content: fake })
  await page.addInitScript({ content: seed })
  await page.goto(`${base}/?scene=empty`)
  const drawn = await page.waitForSelector('canvas.lod-canvas', { timeout: 15000 }).then(() => true, () => false)
  check('600 notes are drawn as bubbles on one canvas', drawn, problems.join(' | '))
  if (!drawn) return page.close()
  await page.waitForTimeout(400)

  // ---- bubbles, badge and overlay ----
  check('the bubble canvas draws and no note is a card', (await paintedPixels(page)) > 100 && (await cardCount(page)) === 0,
    `${await cardCount(page)} cards`)
  check('the status bar shows the PERF badge and all 600 notes',
    (await text(page, '.canvas-status-bar .perf-badge')) === 'PERF' && (await text(page, '.canvas-status-bar')).includes('600/600 nodes'),
    await text(page, '.canvas-status-bar'))
  const overlay = await text(page, '.perf-overlay')
  check('the overlay names the bubble canvas and waits for a gesture',
    overlay?.includes('bubbles (canvas)') && overlay.includes('600 nodes') && overlay.includes('pan or zoom to measure'), overlay)
  await page.screenshot({ path: join(outDir, 'large-bubbles.png') })

  // ---- a real wheel zoom across the thresholds ----
  await page.evaluate(countMounts)
  const out = await wheelTo(page, 0.12, 60)
  const inward = await wheelTo(page, 1.1, -40)
  // A busy machine may draw the first cards only after the zoom's last step, when the gesture has
  // ended: keep it going with small steps until some are mounted, for at most about 3 s.
  for (let i = 0; i < 100 && (await page.evaluate(() => window.__mounts.total)) === 0; i++) {
    await page.mouse.wheel(0, -2)
    await page.waitForTimeout(30)
  }
  await page.waitForTimeout(500)
  await page.evaluate(() => { window.__mounts.during = false })
  const mounts = await page.evaluate(() => window.__mounts)
  const low = Math.min(...out.filter((s) => s !== null))
  const high = Math.max(...inward.filter((s) => s !== null))
  check('the wheel zoomed out below 0.15 and back in past 0.2 and the collapse point', low < 0.15 && high >= 1, `from ${low} to ${high}`)
  check('cards mounted while the wheel turned and after it stopped, never more than 8 in one frame',
    mounts.total > 0 && mounts.max <= 8, JSON.stringify(mounts))
  check('after the gesture the canvas shows cards and no bubble canvas',
    (await cardCount(page)) > 0 && (await page.$('canvas.lod-canvas')) === null, `${await cardCount(page)} cards`)
  const measured = await text(page, '.perf-overlay')
  check('the overlay measured the gesture and names the card drawing',
    measured?.includes('frame p50') && measured.includes('frame p95') && measured.includes('dropped') && measured.includes('cards (DOM + SVG)'),
    measured)
  const overlayBox = await page.locator('.perf-overlay').boundingBox()
  if (overlayBox) await page.screenshot({ path: join(outDir, 'large-perf-overlay.png'), clip: overlayBox })

  // Out again to where cards show only their titles.
  await wheelTo(page, 0.45, 30)
  await page.waitForTimeout(500)
  const collapsed = await page.evaluate(() => document.querySelectorAll('.node-card.collapsed').length)
  const scale = await scaleOf(page)
  check('below the collapse point the cards are collapsed', collapsed > 0 && scale < 0.5, `${collapsed} at ${scale}`)
  await page.screenshot({ path: join(outDir, 'large-collapsed.png') })

  // ---- the controls by real clicks ----
  await page.click(control('Fit to Content'))
  await page.waitForTimeout(300)
  const fitted = await scaleOf(page)
  await page.click(control('Zoom In'))
  await page.waitForTimeout(300)
  const zoomed = await scaleOf(page)
  const label = await page.evaluate(() => [...document.querySelectorAll('.canvas-controls *')]
    .map((e) => e.childElementCount === 0 ? e.textContent.trim() : '').find((t) => /^\d+%$/.test(t)) ?? null)
  check('Fit to Content frames the notes; Zoom In zooms and the label shows the rounded percent',
    fitted < 0.3 && zoomed > fitted && label === `${Math.round(zoomed * 100)}%`, `${fitted} ${zoomed} ${label}`)
  await page.click(control('Fit to Content'))
  await page.waitForTimeout(300)
  await page.click(control('Bubble Mode'))
  await page.waitForTimeout(200)
  const forced = await page.evaluate(() => localStorage.getItem('kavex_canvas_bubble_mode'))
  await page.click(control('Bubble Mode'))
  await page.waitForTimeout(200)
  check('the bubble mode button stores the forced mode and clears it again',
    forced === 'true' && (await page.evaluate(() => localStorage.getItem('kavex_canvas_bubble_mode'))) !== 'true', forced)

  await page.evaluate(positionWritesInPage)
  await page.evaluate(() => { window.__kavexFake.calls.length = 0 })
  await page.click(control('Grid Layout'))
  const gridCalls = await page.waitForFunction((n) => {
    const ids = window.__positionWrites(window.__kavexFake.calls)
    return ids.length >= n ? ids : null
  }, NOTES, { timeout: 10000 }).then((h) => h.jsonValue(), () => null)
  check('the grid layout button stores each of the 600 positions once', gridCalls !== null && new Set(gridCalls).size === NOTES,
    gridCalls ? String(gridCalls.length) : 'none')
  await page.waitForTimeout(300)
  check('the status bar no longer says a layout runs', !(await text(page, '.canvas-status-bar')).includes('Layout running...'))

  // The force and layered layouts load their libraries on first use, from chunks of the app.
  for (const name of ['Force Layout', 'Hierarchical Layout']) {
    await page.evaluate(() => { window.__kavexFake.calls.length = 0 })
    await page.click(control(name))
    const stored = await page.waitForFunction((n) => {
      const ids = new Set(window.__positionWrites(window.__kavexFake.calls))
      return ids.size >= n ? ids.size : null
    }, NOTES, { timeout: 60000 }).then((h) => h.jsonValue(), () => null)
    check(`the ${name} button arranges and stores all 600 notes`, stored === NOTES, String(stored))
  }

  // ---- physics: P, then rest ----
  await page.click(control('Fit to Content'))
  await page.waitForTimeout(400)
  await page.evaluate(() => { window.__kavexFake.calls.length = 0 })
  await page.mouse.move(640, 400)
  const pressedAt = await page.evaluate(() => performance.now())
  await page.keyboard.press('p')
  const rested = await page.waitForFunction(() => window.__workers.some((w) => w.restingAt.length > 0), null, { timeout: 30000 })
    .then(() => true, () => false)
  await page.waitForTimeout(300)
  const workers = await page.evaluate(() => window.__workers)
  const worker = workers.at(-1)
  check('P starts one module worker from a file of the app',
    workers.length === 1 && worker.type === 'module' && worker.url.startsWith(base) && worker.steps > 0, JSON.stringify(workers))
  const writes = await page.evaluate(() => window.__positionWrites(window.__kavexFake.calls).length)
  check('the simulation comes to rest and its positions are then stored', rested && writes > 0, `rested ${rested}, ${writes} writes`)
  // Every write came after the first answer that said the simulation rests.
  const early = await page.evaluate((from) => {
    const restAt = window.__workers.at(-1).restingAt[0]
    return window.__kavexStamps.filter((s) => s.cmd.startsWith('update_node_position') && s.at >= from && s.at < restAt).length
  }, pressedAt)
  check('no position is stored while the simulation moves', early === 0, `${early} early writes`)
  await page.screenshot({ path: join(outDir, 'large-physics-rest.png') })
  await page.keyboard.press('p')

  const violations = await page.evaluate(() => window.__cspViolations)
  check('the large graph runs without a CSP violation, console error or warning', violations.length === 0 && problems.length === 0,
    [...violations, ...problems].join(' | '))
  await page.close()
}
