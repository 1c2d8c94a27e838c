// The large-graph benchmarks, in headless Chromium over the built application (ui/dist) with the fake
// native seeded in bulk (graphsSeed.ts: notes in blocks with corridors, links mostly to neighbours),
// each against a bare page (graphsFloorEntry.ts) measured in the same run:
//   pan     pan and wheel zoom, p95 frame time over a scripted 5 s gesture: 2,000 notes with 5,000
//           links and 20,000 notes with 50,000 links in forced bubble mode against a canvas drawing
//           the same discs and lines under the same transform; 2,000 notes as culled cards (zoomed in
//           until the cards take over) against bare boxes mounted and dropped as the canvas's culling
//           mounts and drops its cards
//   render  first render of 5,000 notes: the notes' answer in hand to the first frame painted with
//           them at the view the canvas rests at (and to the first with any of them, and to the
//           frame after which nothing changed), against the bare page drawing what the
//           application drew at its fitted view after the canvas's 50 ms wait for its fit; then a wheel zoom from the fitted view into the cards, with the
//           most cards added to the card layer in one frame while the gesture ran (at most 8), and
//           the page's element count at rest before and after
//   heap    JS heap with 20,000 notes and 50,000 links loaded in bubble mode, after garbage
//           collection, against the same records held by a bare page
// A frame's time is its work on the page's thread (see the recorder); the application's own
// performance overlay is never used. `node bench/graphs.mjs [pan|render|heap]...` (all when none);
// KAVEX_GRAPHS_BENCH_PAN picks pan runs; KAVEX_GRAPHS_BENCH_CSS adds style rules to the application's page (to try what a change would save).
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import {
  addPageStyle, appAndFloor, benchOrigin, builtApp, builtScriptsHave, bundle, chosenBenches, frameLine, frameRecorder, frameVerdict,
  heapOf, mb, ms, newTab as servedTab, runBenches, stats, verdict,
} from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const gestureMs = Number(process.env.KAVEX_GRAPHS_BENCH_SECONDS ?? 5) * 1000
const renderRounds = Number(process.env.KAVEX_GRAPHS_BENCH_ROUNDS ?? 3)
const patienceMs = Number(process.env.KAVEX_GRAPHS_BENCH_PATIENCE ?? 300) * 1000
// Extra style rules for the application's page, to try what hiding or changing a part would save.
const extraCss = process.env.KAVEX_GRAPHS_BENCH_CSS ?? ''
const wanted = chosenBenches(['pan', 'render', 'heap'])
const dist = builtApp()

// Whether this build draws bubbles at all. Without them a large graph would mount a card per
// note, which is no measurement of a large-graph canvas: those runs say so and measure the floor.
const bubblesInBuild = builtScriptsHave(dist, 'lod-canvas')

const appScript = await bundle(join(here, 'graphsAppEntry.ts'), 'KavexGraphsBenchApp')
const answer = appAndFloor(dist, 'graphs-floor', await bundle(join(here, 'graphsFloorEntry.ts'), 'KavexGraphsBenchFloor'))

const newTab = (context) => servedTab(context, answer, frameRecorder)

const settle = (tab, t = 1500) => tab.waitForTimeout(t)
const count = (n) => n.toLocaleString('en-US')

/** The application with the graph, once it has drawn the notes (cards or bubbles). */
async function openApp(context, { notes, links = 0, bubbles = false, recordMs = 4000 }) {
  const { tab, errors } = await newTab(context)
  await tab.addInitScript({ content: appScript })
  await addPageStyle(tab, extraCss)
  await tab.goto(`${benchOrigin}/?notes=${notes}&links=${links}&bubbles=${bubbles ? 1 : 0}&recordMs=${recordMs}`)
  await tab.waitForFunction(() => window.__benchMarks.frames.some((f) => f.cards > 0 || f.lodDraws > 0),
    null, { timeout: patienceMs, polling: 200 })
  if (errors.length > 0) throw new Error(`the application failed: ${errors.join('; ')}`)
  const rect = await tab.evaluate(() => {
    const r = document.querySelector('.canvas-viewport').getBoundingClientRect()
    return { left: r.left, top: r.top, width: r.width, height: r.height }
  })
  return { tab, rect, errors }
}

/** The bare page with the same graph, its viewport and view matching the application's when given. */
async function openFloor(context, { notes, links = 0, mode, match, fitWait = false }) {
  const { tab, errors } = await newTab(context)
  await tab.goto(`${benchOrigin}/graphs-floor.html?notes=${notes}&links=${links}&mode=${mode}&fitWait=${fitWait ? 1 : 0}`)
  await tab.waitForFunction(() => window.__benchFloor !== undefined)
  await tab.evaluate(() => window.__benchFloor.ready)
  if (mode !== 'records') await tab.waitForFunction(() => window.__benchFloor.marks.painted >= 0, null, { polling: 50 })
  if (match) await tab.evaluate(({ rect, transform }) => window.__benchFloor.match(rect, transform), match)
  if (errors.length > 0) throw new Error(`the floor page failed: ${errors.join('; ')}`)
  return { tab, errors }
}

// ---- where to press: the view and the notes' rectangles, tested here rather than in the page ----
const transformOf = (tab, selector) => tab.evaluate((selector) => document.querySelector(selector)?.style.transform ?? null, selector)

function parseTransform(text) {
  const m = text && /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(text)
  return m ? { x: Number(m[1]), y: Number(m[2]), scale: Number(m[3]) } : null
}

/** The notes' rectangles, in a grid of 1000-unit cells for the background test. */
async function notesIndex(tab) {
  const rects = await tab.evaluate(() => {
    const out = []
    for (const n of window.__kavexFake.nodes.values()) out.push([n.canvas_x, n.canvas_y, n.width, n.height])
    return out
  })
  const cell = 1000
  const grid = new Map()
  for (const r of rects) {
    for (let cx = Math.floor((r[0] - 200) / cell); cx <= Math.floor((r[0] + r[2] + 200) / cell); cx++) {
      for (let cy = Math.floor((r[1] - 200) / cell); cy <= Math.floor((r[1] + r[3] + 200) / cell); cy++) {
        const key = `${cx},${cy}`
        const list = grid.get(key)
        if (list) list.push(r)
        else grid.set(key, [r])
      }
    }
  }
  return { cell, grid, rects }
}

/**
 * Whether canvas point (x, y) is clear of every note: outside its rectangle and beyond what a bubble
 * there could be hit within (the largest radius, or 9 screen pixels), with 12 pixels to spare.
 */
function clearOf(index, x, y, scale) {
  const reach = Math.max(60, 9 / scale) + 12 / scale
  const cx = Math.floor(x / index.cell)
  const cy = Math.floor(y / index.cell)
  const span = Math.ceil(reach / index.cell)
  for (let i = cx - span; i <= cx + span; i++) {
    for (let j = cy - span; j <= cy + span; j++) {
      for (const [rx, ry, w, h] of index.grid.get(`${i},${j}`) ?? []) {
        const m = 12 / scale
        if (x >= rx - m && x <= rx + w + m && y >= ry - m && y <= ry + h + m) return false
        if (Math.hypot(x - (rx + w / 2), y - (ry + h / 2)) <= reach) return false
      }
    }
  }
  return true
}

/**
 * A screen point over the empty background, as near the viewport's middle as there is one: clear of
 * every note by the test above and, in the page, over the viewport's own layers (not a control, the
 * minimap or a bar above it).
 */
async function findBackground(side, index) {
  const view = await side.viewOf()
  if (!view) throw new Error('no view to find the background by')
  const r = side.rect
  const mx = r.left + r.width / 2
  const my = r.top + r.height / 2
  const points = []
  for (let sx = r.left + 60; sx <= r.left + r.width - 60; sx += 6) {
    for (let sy = r.top + 60; sy <= r.top + r.height - 60; sy += 6) points.push([sx, sy, (sx - mx) ** 2 + (sy - my) ** 2])
  }
  points.sort((a, b) => a[2] - b[2])
  const clear = []
  for (const [sx, sy] of points) {
    if (clearOf(index, (sx - r.left - view.x) / view.scale, (sy - r.top - view.y) / view.scale, view.scale)) clear.push({ x: sx, y: sy })
    if (clear.length >= 12) break
  }
  return side.tab.evaluate(([candidates, viewportSelector, layers]) => {
    const viewport = document.querySelector(viewportSelector)
    return candidates.find(({ x, y }) => {
      const el = document.elementFromPoint(x, y)
      return el !== null && (el === viewport || (viewport.contains(el) && el.closest(layers) !== null))
    }) ?? null
  }, [clear, side.viewportSelector, side.layers])
}

const appSide = (app) => ({
  tab: app.tab, rect: app.rect, viewportSelector: '.canvas-viewport', layers: '.lod-canvas, .canvas-grid, .canvas-content, .nodes-layer',
  viewOf: async () => parseTransform(await transformOf(app.tab, '.nodes-layer')),
})
const floorSide = (floor, rect) => ({
  tab: floor.tab, rect, viewportSelector: '.floor-viewport', layers: '.floor-canvas, .floor-layer',
  viewOf: () => floor.tab.evaluate(() => window.__benchFloor.view()),
})

/**
 * Drag pans, sideways wheel pans and plain wheel zooms in and out by turns, for `gestureMs`; every
 * press and wheel over the background.
 */
async function panAndZoom(side, index) {
  let direction = 1
  let pans = 0
  let zooms = 0
  await side.tab.evaluate(() => window.__benchFrames.start())
  const end = Date.now() + gestureMs
  while (Date.now() < end) {
    const start = await findBackground(side, index)
    if (start) {
      await side.tab.mouse.move(start.x, start.y)
      await side.tab.mouse.down()
      for (let i = 1; i <= 20; i++) await side.tab.mouse.move(start.x + direction * i * 8, start.y + direction * i * 4)
      await side.tab.mouse.up()
      pans++
    }
    const over = await findBackground(side, index)
    if (over) {
      await side.tab.mouse.move(over.x, over.y)
      for (let i = 0; i < 4; i++) await side.tab.mouse.wheel(direction * 120, 0)
      for (let i = 0; i < 6; i++) {
        await side.tab.mouse.wheel(0, -direction * 100)
        zooms++
      }
    }
    if (!start && !over) throw new Error('no background to pan or zoom over')
    direction = -direction
  }
  const times = await side.tab.evaluate(() => window.__benchFrames.stop())
  return { times, pans, zooms }
}

/** Plain wheel steps at the viewport's middle until the view's scale reaches `target`. */
async function zoomTo(tab, rect, target) {
  await tab.mouse.move(rect.left + rect.width / 2, rect.top + rect.height / 2)
  for (let i = 0; i < 60; i++) {
    const view = parseTransform(await transformOf(tab, '.nodes-layer'))
    if (!view || Math.abs(Math.log(view.scale / target)) < 0.15) break
    await tab.mouse.wheel(0, view.scale < target ? -100 : 100)
    await tab.waitForTimeout(40)
  }
}

async function panOne(context, { label, notes, links, bubbles, floorMode, cardsScale }) {
  console.log(`${label}, ${gestureMs / 1000} s scripted gesture:`)
  let ours = null
  let match = null
  let shown = ''
  if (bubbles && !bubblesInBuild) {
    console.log('  application: this build draws no bubbles (its bundle has no "lod-canvas"); floor only')
  } else {
    const app = await openApp(context, { notes, links, bubbles, recordMs: 0 })
    await settle(app.tab)
    if (cardsScale) {
      await zoomTo(app.tab, app.rect, cardsScale)
      await settle(app.tab)
    }
    const index = await notesIndex(app.tab)
    const transform = await transformOf(app.tab, '.nodes-layer')
    const drawn = await app.tab.evaluate(() => ({ cards: document.querySelectorAll('.node-card').length, lod: document.querySelector('.lod-canvas') !== null }))
    shown = `${drawn.lod ? 'bubbles' : 'no bubble canvas'}, ${drawn.cards} cards at scale ${parseTransform(transform)?.scale.toFixed(3)}`
    const run = await panAndZoom(appSide(app), index)
    ours = frameLine(`application, ${shown} at rest (${run.pans} drag pans, ${run.zooms} wheel zoom steps)`, run.times)
    if (app.errors.length > 0) throw new Error(`the application failed: ${app.errors.join('; ')}`)
    match = { rect: app.rect, transform }
    await app.tab.close()
  }
  const floor = await openFloor(context, { notes, links, mode: floorMode, match })
  await settle(floor.tab, 300)
  const rect = match?.rect ?? await floor.tab.evaluate(() => {
    const r = document.querySelector('.floor-viewport').getBoundingClientRect()
    return { left: r.left, top: r.top, width: r.width, height: r.height }
  })
  const index = await notesIndex(floor.tab)
  const run = await panAndZoom(floorSide(floor, rect), index)
  const floorShows = { bubbles: 'one canvas', boxes: 'bare boxes', culled: 'bare boxes mounted as the view moves' }[floorMode]
  const bare = frameLine(`floor, ${floorShows} (${run.pans} drag pans, ${run.zooms} wheel zoom steps)`, run.times)
  await floor.tab.close()
  console.log(bare.text)
  if (!ours) return
  console.log(ours.text)
  console.log(frameVerdict(ours.s, bare.s))
}

const panRuns = {
  bubbles2k: { label: 'pan and wheel zoom in bubble mode, 2,000 notes and 5,000 links', notes: 2000, links: 5000, bubbles: true, floorMode: 'bubbles' },
  bubbles20k: { label: 'pan and wheel zoom in bubble mode, 20,000 notes and 50,000 links', notes: 20000, links: 50000, bubbles: true, floorMode: 'bubbles' },
  cards: { label: 'pan and wheel zoom over culled cards, 2,000 notes zoomed in to scale 0.3', notes: 2000, links: 0, bubbles: false, floorMode: 'culled', cardsScale: 0.3 },
}
// KAVEX_GRAPHS_BENCH_PAN names some of them ("bubbles2k,cards"); all by default.
const panChosen = (process.env.KAVEX_GRAPHS_BENCH_PAN ?? Object.keys(panRuns).join(',')).split(',')
for (const name of panChosen) if (!panRuns[name]) throw new Error(`unknown pan run ${name}: one of ${Object.keys(panRuns).join(', ')}`)

async function benchPan(context) {
  for (const name of panChosen) await panOne(context, panRuns[name])
}

// ---- first render and mounting ----

/**
 * From the per-frame entries: the first frame painted with the notes at the view the canvas comes
 * to rest at (the floor paints its fitted view at once; the canvas may paint a frame or two of its
 * starting view before it fits), the first with any note at all, and the last that changed.
 */
function firstFrames(marks) {
  const shown = (f) => f.cards > 0 || f.lodDraws > 0
  const rest = marks.frames[marks.frames.length - 1]
  const fitted = marks.frames.find((f) => shown(f) && f.transform === rest?.transform)
  const any = marks.frames.find(shown)
  let settled = any
  for (let i = 1; i < marks.frames.length; i++) {
    const a = marks.frames[i - 1]
    const b = marks.frames[i]
    if (a.cards !== b.cards || a.lodDraws !== b.lodDraws || a.transform !== b.transform) settled = b
  }
  const since = (f) => (f ? f.painted - marks.notesAnswered : NaN)
  return {
    fitted: since(fitted),
    any: since(any),
    settled: since(settled),
    stillChanging: settled !== undefined && settled === rest,
  }
}

const elementsIn = (tab) => tab.evaluate(() => document.getElementsByTagName('*').length)

/** The screen point of the note whose centre is nearest the viewport's middle. */
async function noteNearMiddle(side, index) {
  const view = await side.viewOf()
  const r = side.rect
  let best = null
  for (const [x, y, w, h] of index.rects) {
    const sx = r.left + view.x + (x + w / 2) * view.scale
    const sy = r.top + view.y + (y + h / 2) * view.scale
    const d = (sx - r.left - r.width / 2) ** 2 + (sy - r.top - r.height / 2) ** 2
    if (!best || d < best.d) best = { x: sx, y: sy, d }
  }
  return best
}

const nextFrame = (tab) => tab.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())))

/**
 * From the fitted view: a wheel zoom into the cards about a note near the middle (so the view ends
 * among notes, not in a corridor), a rest, then with the card layer watched a slow wheel zoom out to
 * scale 0.25 and drag pans, one step a frame, that bring new cards into the view. (Zooming in from
 * the bubbles mounts no card while the gesture runs: the bubbles stay until it ends.)
 */
async function mountWhileMoving(app) {
  const side = appSide(app)
  const index = await notesIndex(app.tab)
  const anchor = await noteNearMiddle(side, index)
  await app.tab.mouse.move(anchor.x, anchor.y)
  const scales = [(await side.viewOf()).scale]
  for (let i = 0; i < 12; i++) {
    await app.tab.mouse.wheel(0, -100)
    await nextFrame(app.tab)
  }
  scales.push((await side.viewOf()).scale)
  await settle(app.tab)
  const before = await app.tab.evaluate(() => document.querySelectorAll('.node-card').length)
  await app.tab.evaluate(() => window.__benchMounting.start())
  for (let i = 0; i < 40 && (await side.viewOf()).scale > 0.25; i++) {
    await app.tab.mouse.wheel(0, 40)
    await nextFrame(app.tab)
  }
  scales.push((await side.viewOf()).scale)
  let pans = 0
  for (let k = 0; k < 4; k++) {
    const start = await findBackground(side, index)
    if (!start) break
    await app.tab.mouse.move(start.x, start.y)
    await app.tab.mouse.down()
    for (let i = 1; i <= 30; i++) {
      await app.tab.mouse.move(start.x - i * 12, start.y - i * 6)
      await nextFrame(app.tab)
    }
    await app.tab.mouse.up()
    pans++
  }
  await app.tab.waitForTimeout(1000)
  return { ...(await app.tab.evaluate(() => window.__benchMounting.stop())), scales, before, pans }
}

// The canvas fits the view 50 ms after the notes first appear and only then draws them at the view
// it rests at: the floor waits as long before its own fit.
const FIT_WAIT_MS = 50

async function benchRender(context) {
  const recordMs = 6000
  console.log(`first render of 5,000 notes: the notes' answer in hand to the first frame painted with them (${renderRounds} rounds):`)
  const ours = { fitted: [], any: [], settled: [] }
  const bare = []
  let drewBubbles = false
  let last = null
  for (let round = 0; round < renderRounds; round++) {
    const app = await openApp(context, { notes: 5000, recordMs })
    await app.tab.waitForFunction((recordMs) => performance.now() > window.__benchMarks.notesAnswered + recordMs + 500,
      recordMs, { timeout: patienceMs, polling: 200 })
    const marks = await app.tab.evaluate(() => window.__benchMarks)
    const f = firstFrames(marks)
    ours.fitted.push(f.fitted)
    ours.any.push(f.any)
    ours.settled.push(f.settled)
    if (f.stillChanging) console.log(`  round ${round + 1}: the application still changed in the last frame recorded`)
    drewBubbles = marks.lodDraws > 0
    if (round === renderRounds - 1) last = app
    else await app.tab.close()
    const floor = await openFloor(context, { notes: 5000, mode: drewBubbles ? 'bubbles' : 'boxes', fitWait: true })
    const fm = await floor.tab.evaluate(() => window.__benchFloor.marks)
    bare.push(fm.painted - fm.notesAnswered)
    await floor.tab.close()
  }
  const b = stats(bare)
  const o = stats(ours.fitted)
  console.log(`  floor (${drewBubbles ? 'one canvas of discs' : 'bare boxes'}), fitted view after a ${FIT_WAIT_MS} ms wait: median ${ms(b.median)}, max ${ms(b.max)}`)
  console.log(`  application (${drewBubbles ? 'bubbles' : 'cards'}): first frame painted at the view it rests at median ${ms(o.median)}, max ${ms(o.max)}; ` +
    `the first with any note median ${ms(stats(ours.any).median)}; nothing changes after median ${ms(stats(ours.settled).median)}`)
  console.log(`  ratio median ${verdict(o.median / b.median, 1.3)}`)

  const atRest = await elementsIn(last.tab)
  const cardsAtRest = await last.tab.evaluate(() => document.querySelectorAll('.node-card').length)
  const m = await mountWhileMoving(last)
  await settle(last.tab)
  const afterZoom = await elementsIn(last.tab)
  const cardsAfter = await last.tab.evaluate(() => document.querySelectorAll('.node-card').length)
  if (last.errors.length > 0) throw new Error(`the application failed: ${last.errors.join('; ')}`)
  await last.tab.close()
  console.log(`  elements in the page at rest: ${count(atRest)} with ${cardsAtRest} cards (fitted view); ${count(afterZoom)} with ${cardsAfter} cards after the zoom`)
  console.log(`  wheel zoom into the cards (scale ${m.scales[0].toFixed(3)} -> ${m.scales[1].toFixed(3)}, ${m.before} cards at rest), then a wheel zoom out to ${m.scales[2].toFixed(3)} and ${m.pans} drag pans over ${m.frames} frames:`)
  console.log(`    most cards mounted in one frame while the gesture ran: ${m.mostDuring} (goal <= 8) ${m.mostDuring <= 8 ? 'met' : 'NOT met'}; ${m.addedDuring} cards in ${m.framesMountingDuring} frames`)
  console.log(`    between gestures and after the last: ${m.addedAfter} cards, at most ${m.mostAfter} in one frame`)
}

// ---- heap ----

async function benchHeap(context) {
  console.log('JS heap with 20,000 notes and 50,000 links loaded in bubble mode, after garbage collection:')
  const floor = await openFloor(context, { notes: 20000, links: 50000, mode: 'records' })
  const held = await floor.tab.evaluate(() => window.__benchFloor.held())
  const bare = await heapOf(context, floor.tab)
  await floor.tab.close()
  console.log(`  floor (the fake native and the ${count(held.nodes)} notes and ${count(held.edges)} links the page holds, nothing drawn): ${mb(bare)}`)
  if (!bubblesInBuild) return console.log('  application: this build draws no bubbles (its bundle has no "lod-canvas"); floor only')
  const empty = await newTab(context)
  await empty.tab.addInitScript({ content: appScript })
  await empty.tab.goto(`${benchOrigin}/?notes=0&bubbles=1`)
  await empty.tab.waitForFunction(() => document.querySelector('.canvas-viewport') !== null && window.__benchMarks.notesAnswered >= 0, null, { timeout: patienceMs, polling: 200 })
  await settle(empty.tab)
  const base = await heapOf(context, empty.tab)
  await empty.tab.close()
  const app = await openApp(context, { notes: 20000, links: 50000, bubbles: true, recordMs: 0 })
  await settle(app.tab, 3000)
  const ours = await heapOf(context, app.tab)
  await app.tab.close()
  console.log(`  application without notes: ${mb(base)}`)
  console.log(`  application with the graph: ${mb(ours)} (${((ours - base) / 70000 / 1024).toFixed(2)} KB a record above the empty one)`)
  console.log(`  ratio ${verdict(ours / bare, 3)}`)
}

const benches = { pan: benchPan, render: benchRender, heap: benchHeap }
await runBenches(benches, wanted)
