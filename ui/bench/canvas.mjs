// The canvas benchmarks, in headless Chromium over the built application (ui/dist) with the fake
// native seeded with N notes, each against a bare page (canvasFloorEntry.ts) measured in the same run:
//   pan    pan and wheel zoom over 2,000 cards, p95 frame time over a 5 s scripted gesture, against
//          bare boxes mounted and dropped as the canvas's culling mounts and drops its cards
//   render first render of 5,000 notes: the notes' answer in hand to the first frame painted with
//          all cards (the DOM node count is printed)
//   drag   one card dragged among 2,000 for 5 s, p95 frame time, and the native calls before release
//   heap   JS heap after loading 5,000 notes, after garbage collection
// A frame's time is its work on the page's thread (see the recorder). `node bench/canvas.mjs [pan|render|drag|heap]...` (all when none is named).
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import {
  appAndFloor, benchOrigin, builtApp, builtScriptsHave, bundle, chosenBenches, circleDrag, frameVerdict, heapOf, mb, ms,
  newTab as servedTab, runBenches, stats, verdict,
} from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const gestureMs = Number(process.env.KAVEX_CANVAS_BENCH_SECONDS ?? 5) * 1000
const renderRounds = Number(process.env.KAVEX_CANVAS_BENCH_ROUNDS ?? 5)
const wanted = chosenBenches(['pan', 'render', 'drag', 'heap'])
const dist = builtApp()

// Whether this build has the canvas at all; a canvas that is merely slow is waited for.
const canvasInBuild = builtScriptsHave(dist, 'canvas-viewport')
const patienceMs = Number(process.env.KAVEX_CANVAS_BENCH_PATIENCE ?? 300) * 1000

const appScript = await bundle(join(here, 'canvasAppEntry.ts'), 'KavexCanvasBenchApp')
const answer = appAndFloor(dist, 'floor', await bundle(join(here, 'canvasFloorEntry.ts'), 'KavexCanvasBenchFloor'))

// In-page frame recorder. A frame's time runs from its start (the animation-frame timestamp, before
// the frame's input events and callbacks) to the task queued from its callback, which runs once the
// frame's style, layout, paint and commit are done. Headless Chromium holds frames to its ~60 Hz
// clock whatever the flags say, so the gaps between frames are kept for the record only.
const recorder = () => {
  const f = { on: false, last: 0, times: [], gaps: [] }
  const tick = (t) => {
    if (!f.on) return
    if (f.last > 0) f.gaps.push(t - f.last)
    f.last = t
    setTimeout(() => f.on && f.times.push(performance.now() - t), 0)
    requestAnimationFrame(tick)
  }
  window.__benchFrames = {
    start() { Object.assign(f, { on: true, last: 0, times: [], gaps: [] }); requestAnimationFrame(tick) },
    stop() { f.on = false; return { times: f.times, gaps: f.gaps } },
  }
}

const newTab = (context) => servedTab(context, answer, recorder)

const settle = (tab, t = 1500) => tab.waitForTimeout(t)

/**
 * The application with `notes` notes, once all cards are painted (every note has a card until
 * the canvas culls what is off screen); null when this build has no canvas.
 */
async function openApp(context, notes) {
  if (!canvasInBuild) return null
  const { tab, errors } = await newTab(context)
  await tab.addInitScript({ content: appScript })
  await tab.goto(`${benchOrigin}/?notes=${notes}`)
  await tab.waitForFunction((notes) => {
    const marks = window.__benchMarks
    return notes === 0 ? marks.notesAnswered >= 0 : marks.cardsPainted >= 0
  }, notes, { timeout: patienceMs, polling: 200 })
  if (errors.length > 0) throw new Error(`the application failed: ${errors.join('; ')}`)
  const view = await tab.evaluate(() => {
    const r = document.querySelector('.canvas-viewport').getBoundingClientRect()
    return { rect: { left: r.left, top: r.top, width: r.width, height: r.height } }
  })
  return { tab, ...view }
}

/** The bare page with the same notes, its viewport and view matching the canvas's when given. */
async function openFloor(context, notes, { mode = 'boxes', match } = {}) {
  const drawn = mode !== 'records'
  const { tab, errors } = await newTab(context)
  await tab.goto(`${benchOrigin}/floor.html?notes=${notes}&mode=${mode}`)
  await tab.waitForFunction(() => window.__benchFloor !== undefined)
  await tab.evaluate(() => window.__benchFloor.ready)
  if (drawn) await tab.waitForFunction(() => window.__benchFloor.marks.cardsPainted >= 0, null, { polling: 50 })
  if (match) await tab.evaluate(({ rect, transform }) => window.__benchFloor.match(rect, transform), match)
  if (errors.length > 0) throw new Error(`the floor page failed: ${errors.join('; ')}`)
  return { tab, viewportSelector: '.floor-viewport', cardSelector: '.box' }
}

const layerTransform = (tab) => tab.evaluate(() => document.querySelector('.nodes-layer')?.style.transform ?? null)

/** A point of the viewport over empty background, as near its middle as there is one. */
function findBackground(tab, viewportSelector, cardSelector) {
  return tab.evaluate(([viewportSelector, cardSelector]) => {
    const viewport = document.querySelector(viewportSelector)
    const r = viewport.getBoundingClientRect()
    const cx = r.left + r.width / 2
    const cy = r.top + r.height / 2
    const candidates = []
    for (let i = 0; i <= 40; i++) {
      for (let j = 0; j <= 30; j++) {
        const x = r.left + 80 + ((r.width - 160) * i) / 40
        const y = r.top + 80 + ((r.height - 160) * j) / 30
        candidates.push({ x, y, d: (x - cx) ** 2 + (y - cy) ** 2 })
      }
    }
    candidates.sort((a, b) => a.d - b.d)
    // Only the viewport itself or its layers: not a card, an edge, a control, a bar or a panel over it.
    const layers = '.canvas-grid, .canvas-content, .nodes-layer, .lod-canvas, .floor-layer'
    const bare = (el) => el === viewport || (viewport.contains(el) && el.closest(layers) !== null)
    const found = candidates.find(({ x, y }) => {
      const el = document.elementFromPoint(x, y)
      return el !== null && !el.closest(cardSelector) && !el.closest('.edge-line') && bare(el)
    })
    return found ?? null
  }, [viewportSelector, cardSelector])
}

/** The card (or box) nearest the viewport's middle, and a point of it that hits nothing else. */
function findCard(tab, viewportSelector, cardSelector) {
  return tab.evaluate(([viewportSelector, cardSelector]) => {
    const r = document.querySelector(viewportSelector).getBoundingClientRect()
    const cx = r.left + r.width / 2
    const cy = r.top + r.height / 2
    const cards = [...document.querySelectorAll(cardSelector)].map((el) => ({ el, b: el.getBoundingClientRect() }))
    cards.sort((a, b) => Math.hypot(a.b.x + a.b.width / 2 - cx, a.b.y + a.b.height / 2 - cy) - Math.hypot(b.b.x + b.b.width / 2 - cx, b.b.y + b.b.height / 2 - cy))
    for (const { el, b } of cards.slice(0, 20)) {
      // Left of the middle, a third down: away from the handles and the corner buttons.
      const x = b.x + b.width * 0.4
      const y = b.y + b.height * 0.35
      const hit = document.elementFromPoint(x, y)
      if (hit && hit.closest(cardSelector) === el && !hit.closest('button, input, textarea, [class*="resize"]')) {
        return { x, y, id: el.dataset.nodeId ?? el.dataset.id }
      }
    }
    return null
  }, [viewportSelector, cardSelector])
}

/**
 * Drag pans, horizontal wheel pans and plain wheel zooms in and out, for `gestureMs`. The wheel
 * turns over the background too: over a card's text that can scroll it would scroll the text.
 */
async function panAndZoom(tab, viewportSelector, cardSelector) {
  let direction = 1
  let pans = 0
  let zooms = 0
  await tab.evaluate(() => window.__benchFrames.start())
  const end = Date.now() + gestureMs
  while (Date.now() < end) {
    const start = await findBackground(tab, viewportSelector, cardSelector)
    if (start) {
      await tab.mouse.move(start.x, start.y)
      await tab.mouse.down()
      for (let i = 1; i <= 20; i++) await tab.mouse.move(start.x + direction * i * 8, start.y + direction * i * 4)
      await tab.mouse.up()
      pans++
    }
    const over = await findBackground(tab, viewportSelector, cardSelector)
    if (over) {
      await tab.mouse.move(over.x, over.y)
      for (let i = 0; i < 4; i++) await tab.mouse.wheel(direction * 120, 0)
      for (let i = 0; i < 6; i++) {
        await tab.mouse.wheel(0, -direction * 100)
        zooms++
      }
    }
    if (!start && !over) throw new Error('no background to pan or zoom over')
    direction = -direction
  }
  const frames = await tab.evaluate(() => window.__benchFrames.stop())
  return { frames, pans, zooms }
}

/** Press on a card, circle with it for `gestureMs`, release; the native calls before the release. */
async function dragOneCard(tab, viewportSelector, cardSelector, countCalls) {
  if (viewportSelector === '.canvas-viewport' && (await tab.evaluate(() => document.querySelector('.lod-canvas') !== null))) {
    await tab.evaluate(() => window.__benchCardAtMiddle())
    await tab.waitForTimeout(1500)
  }
  const card = await findCard(tab, viewportSelector, cardSelector)
  if (!card) throw new Error('no card to press on')
  const before = await countCalls()
  await tab.evaluate(() => window.__benchFrames.start())
  const step = await circleDrag(tab, card, { rx: 120, ry: 80, gestureMs })
  const frames = await tab.evaluate(() => window.__benchFrames.stop())
  const beforeRelease = await countCalls()
  await tab.mouse.up()
  await tab.waitForTimeout(500)
  const afterRelease = await countCalls()
  return { frames, moves: step, card, before, beforeRelease, afterRelease }
}

function frameLine(label, { times, gaps }) {
  const s = stats(times)
  const g = stats(gaps)
  return { s, text: `  ${label}: frame time p95 ${ms(s.p95)}, median ${ms(s.median)}, max ${ms(s.max)} over ${s.count} frames; gaps between frames p95 ${ms(g.p95)}` }
}

const notOnCanvas = '  canvas: not in this build (its bundle has no "canvas-viewport"); floor only'

async function benchPan(context) {
  console.log(`pan and wheel zoom, 2,000 cards, ${gestureMs / 1000} s scripted gesture:`)
  const app = await openApp(context, 2000)
  let ours = null
  if (app) {
    await settle(app.tab)
    const transform = await layerTransform(app.tab)
    const run = await panAndZoom(app.tab, '.canvas-viewport', '.node-card')
    ours = frameLine(`canvas (${run.pans} drag pans, ${run.zooms} wheel zoom steps)`, run.frames)
    app.match = { rect: app.rect, transform }
    await app.tab.close()
  }
  const floor = await openFloor(context, 2000, { mode: 'culled', match: app?.match })
  await settle(floor.tab, 300)
  const run = await panAndZoom(floor.tab, floor.viewportSelector, floor.cardSelector)
  const bare = frameLine(`floor, culled boxes (${run.pans} drag pans, ${run.zooms} wheel zoom steps)`, run.frames)
  await floor.tab.close()
  console.log(bare.text)
  if (!ours) return console.log(notOnCanvas)
  console.log(ours.text)
  console.log(frameVerdict(ours.s, bare.s))
}

async function firstRender(tabOf, marksOf) {
  const { tab } = tabOf
  const marks = await tab.evaluate(marksOf)
  const elements = await tab.evaluate(() => document.getElementsByTagName('*').length)
  return { time: marks.cardsPainted - marks.notesAnswered, elements }
}

async function benchRender(context) {
  console.log(`first render of 5,000 notes, notes answered to the first frame painted with all cards (${renderRounds} rounds):`)
  const ours = []
  const bare = []
  let oursElements = 0
  let bareElements = 0
  let onCanvas = true
  for (let round = 0; round < renderRounds; round++) {
    if (onCanvas) {
      const app = await openApp(context, 5000)
      if (!app) onCanvas = false
      else {
        const r = await firstRender(app, () => window.__benchMarks)
        ours.push(r.time)
        oursElements = r.elements
        await app.tab.close()
      }
    }
    const floor = await openFloor(context, 5000)
    const r = await firstRender(floor, () => window.__benchFloor.marks)
    bare.push(r.time)
    bareElements = r.elements
    await floor.tab.close()
  }
  const f = stats(bare)
  console.log(`  floor: median ${ms(f.median)}, max ${ms(f.max)}; ${bareElements} elements in the page`)
  if (!onCanvas) return console.log(notOnCanvas)
  const s = stats(ours)
  console.log(`  canvas: median ${ms(s.median)}, max ${ms(s.max)}; ${oursElements} elements in the page (${(oursElements / 5000).toFixed(1)} a note)`)
  console.log(`  ratio median ${verdict(s.median / f.median, 1.3)}`)
}

async function benchDrag(context) {
  console.log(`dragging one card among 2,000, ${gestureMs / 1000} s:`)
  const app = await openApp(context, 2000)
  let ours = null
  if (app) {
    await settle(app.tab)
    const transform = await layerTransform(app.tab)
    const calls = () => app.tab.evaluate(() => window.__kavexFake.calls.map((c) => c.cmd))
    const run = await dragOneCard(app.tab, '.canvas-viewport', '.node-card', calls)
    ours = frameLine(`canvas (${run.moves} pointer moves)`, run.frames)
    const during = run.beforeRelease.slice(run.before.length)
    const after = run.afterRelease.slice(run.beforeRelease.length)
    const positions = after.filter((c) => c === 'update_node_position').length
    ours.calls = `  native calls from the press to the release: ${during.length}${during.length > 0 ? ` (${[...new Set(during)].join(', ')})` : ''}; after it: ${positions} update_node_position of ${after.length}`
    app.match = { rect: app.rect, transform }
    await app.tab.close()
  }
  const floor = await openFloor(context, 2000, { match: app?.match })
  await settle(floor.tab, 300)
  const run = await dragOneCard(floor.tab, floor.viewportSelector, floor.cardSelector, () => floor.tab.evaluate(() => []))
  const bare = frameLine(`floor (${run.moves} pointer moves)`, run.frames)
  await floor.tab.close()
  console.log(bare.text)
  if (!ours) return console.log(notOnCanvas)
  console.log(ours.text)
  console.log(ours.calls)
  console.log(frameVerdict(ours.s, bare.s))
}

async function benchHeap(context) {
  console.log('JS heap after loading 5,000 notes, after garbage collection:')
  const floor = await openFloor(context, 5000, { mode: 'records' })
  const held = await floor.tab.evaluate(() => window.__benchFloor.heldRecords())
  const bare = await heapOf(context, floor.tab)
  await floor.tab.close()
  console.log(`  floor (the fake native and the ${held} records the page holds, nothing drawn): ${mb(bare)}`)
  const empty = await openApp(context, 0)
  if (!empty) return console.log(notOnCanvas)
  await settle(empty.tab)
  const base = await heapOf(context, empty.tab)
  await empty.tab.close()
  const app = await openApp(context, 5000)
  await settle(app.tab, 2500)
  const ours = await heapOf(context, app.tab)
  await app.tab.close()
  console.log(`  application without notes: ${mb(base)}`)
  console.log(`  application with 5,000 notes: ${mb(ours)} (${((ours - base) / 5000 / 1024).toFixed(1)} KB a note above the empty one)`)
  console.log(`  ratio ${verdict(ours / bare, 3)}`)
}

const benches = { pan: benchPan, render: benchRender, drag: benchDrag, heap: benchHeap }
await runBenches(benches, wanted)
