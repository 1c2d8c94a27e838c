// Where a frame's time goes while the view moves over culled cards: a trace of a drag-pan and wheel
// gesture over 2,000 notes zoomed to scale 0.3, each frame's work on the page's thread summed in
// thread time (CPU time, so the machine's other load counts little) and split into frames that mount
// cards, frames that only drop them and quiet frames, with each group's self time by trace event.
//   node bench/graphs-frames.mjs [seconds] [--dist DIR]
// KAVEX_GRAPHS_BENCH_CSS adds style rules to the page, as in graphs.mjs. Build without minifying
// (`npx vite build --minify false --outDir DIR`) to compare two builds side by side.
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { addPageStyle, appAndFloor, benchOrigin, bundle, serve, wheelToScale, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const distAt = args.indexOf('--dist')
const dist = distAt >= 0 ? args.splice(distAt, 2)[1] : join(here, '..', 'dist')
const seconds = Number(args[0] ?? 4)
const extraCss = process.env.KAVEX_GRAPHS_BENCH_CSS ?? ''
const appScript = await bundle(join(here, 'graphsAppEntry.ts'), 'KavexGraphsFramesApp')
const answer = appAndFloor(dist, 'unused', '')
const MAIN = 'CrRendererMain'
const FRAME = 'WebFrameWidgetImpl::BeginMainFrame'

/** A point over the empty background near `at`, away from cards and controls. */
const backgroundNear = (tab, at) => tab.evaluate(({ x, y }) => {
  for (let d = 0; d < 400; d += 7) {
    for (const [sx, sy] of [[1, 1], [1, -1], [-1, 1], [-1, -1]]) {
      const p = { x: x + sx * d, y: y + sy * d * 0.75 }
      const el = document.elementFromPoint(p.x, p.y)
      if (el && el.closest('.canvas-viewport') && !el.closest('.node-card, button, .canvas-minimap')) return p
    }
  }
  return null
}, at)

/** Self thread time of each event, nested events taken out of their parent. */
function selfTimes(events) {
  const stack = []
  const out = []
  for (const e of events) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop()
    if (stack.length) stack.at(-1).self -= e.tdur ?? 0
    const item = { name: e.name, ts: e.ts, dur: e.dur, self: e.tdur ?? 0 }
    stack.push(item)
    out.push(item)
  }
  return out
}

const ms = (us) => (us / 1000).toFixed(1)

await withChromium(async (context) => {
  const tab = await context.newPage()
  await serve(tab, answer)
  await tab.addInitScript({ content: appScript })
  await addPageStyle(tab, extraCss)
  const cdp = await context.newCDPSession(tab)
  const events = []
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value))
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r))
  await tab.goto(`${benchOrigin}/?notes=2000&links=0&bubbles=0&recordMs=0`)
  await tab.waitForFunction(() => window.__benchMarks.notesAnswered >= 0, null, { timeout: 300_000, polling: 100 })
  await tab.waitForTimeout(3000)
  const middle = await wheelToScale(tab, 0.3)
  // Cards joining and leaving the layer, marked in the trace.
  await tab.evaluate(() => {
    new MutationObserver((list) => {
      let added = 0
      let removed = 0
      for (const m of list) {
        for (const n of m.addedNodes) if (n.classList?.contains('node-card')) added++
        for (const n of m.removedNodes) if (n.classList?.contains('node-card')) removed++
      }
      if (added) performance.mark(`cards mounted ${added}`)
      if (removed) performance.mark(`cards unmounted ${removed}`)
    }).observe(document.querySelector('.nodes-layer'), { childList: true })
  })
  const atStart = await tab.evaluate(() => document.querySelectorAll('.node-card').length)
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink,blink.user_timing', transferMode: 'ReportEvents' })
  const end = Date.now() + seconds * 1000
  let direction = 1
  while (Date.now() < end) {
    const start = await backgroundNear(tab, middle)
    if (start) {
      await tab.mouse.move(start.x, start.y)
      await tab.mouse.down()
      for (let i = 1; i <= 20; i++) await tab.mouse.move(start.x + direction * i * 8, start.y + direction * i * 4)
      await tab.mouse.up()
    }
    await tab.mouse.move(middle.x, middle.y)
    for (let i = 0; i < 4; i++) await tab.mouse.wheel(direction * 120, 0)
    for (let i = 0; i < 6; i++) await tab.mouse.wheel(0, -direction * 100)
    direction = -direction
  }
  await cdp.send('Tracing.end')
  await done

  // The renderer's main thread with the most events is the page's.
  const threadNames = new Map()
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threadNames.set(`${e.pid}:${e.tid}`, e.args.name)
  const counts = new Map()
  for (const e of events) {
    const k = `${e.pid}:${e.tid}`
    if (threadNames.get(k) === MAIN) counts.set(k, (counts.get(k) ?? 0) + 1)
  }
  const main = [...counts].sort((a, b) => b[1] - a[1])[0][0]
  const onMain = events.filter((e) => `${e.pid}:${e.tid}` === main)
  const timed = onMain.filter((e) => e.ph === 'X' && e.dur).sort((a, b) => a.ts - b.ts || b.dur - a.dur)
  const frames = [...new Set(timed.filter((e) => e.name === FRAME).map((e) => e.ts))]
  const frameOf = (ts) => {
    let lo = 0
    let hi = frames.length - 1
    let at = -1
    while (lo <= hi) {
      const m = (lo + hi) >> 1
      if (frames[m] <= ts) { at = m; lo = m + 1 } else hi = m - 1
    }
    return at
  }
  // A mark made in a frame's script shows in the frame that follows it.
  const kind = frames.map(() => ({ mounted: 0, unmounted: 0 }))
  for (const m of onMain.filter((e) => e.name.startsWith('cards '))) {
    const f = frameOf(m.ts) + 1
    if (f < 0 || f >= kind.length) continue
    const n = Number(m.name.split(' ')[2])
    if (m.name.startsWith('cards mounted')) kind[f].mounted += n
    else kind[f].unmounted += n
  }
  const perFrame = frames.map(() => new Map())
  for (const s of selfTimes(timed)) {
    const f = frameOf(s.ts)
    if (f >= 0 && s.self > 0) perFrame[f].set(s.name, (perFrame[f].get(s.name) ?? 0) + s.self)
  }
  const totalOf = (f) => [...perFrame[f].values()].reduce((a, b) => a + b, 0)
  const sorted = frames.map((_, f) => totalOf(f)).sort((a, b) => a - b)
  const at = (list, q) => list[Math.min(list.length - 1, Math.floor(list.length * q))]
  console.log(`${seconds} s of drag pans and wheel steps over 2,000 notes at scale 0.3 (${atStart} cards at the start), ${frames.length} frames; thread time on the page's thread:`)
  console.log(`  every frame: median ${ms(at(sorted, 0.5))} ms, p95 ${ms(at(sorted, 0.95))} ms`)
  const groups = { 'frames that mount cards': [], 'frames that only drop cards': [], 'quiet frames': [] }
  frames.forEach((_, f) => {
    const name = kind[f].mounted ? 'frames that mount cards' : kind[f].unmounted ? 'frames that only drop cards' : 'quiet frames'
    groups[name].push(f)
  })
  const quiet = groups['quiet frames']
  const quietMean = quiet.reduce((s, f) => s + totalOf(f), 0) / Math.max(1, quiet.length)
  const mounting = groups['frames that mount cards']
  const cards = mounting.reduce((s, f) => s + kind[f].mounted, 0)
  if (cards > 0) {
    const extra = mounting.reduce((s, f) => s + totalOf(f) - quietMean, 0)
    console.log(`  each card mounted adds ${ms(extra / cards)} ms over a quiet frame (${cards} cards in ${mounting.length} frames)`)
  }
  for (const [name, list] of Object.entries(groups)) {
    if (list.length === 0) continue
    const totals = list.map(totalOf).sort((a, b) => a - b)
    console.log(`  ${name}: ${list.length}, median ${ms(at(totals, 0.5))} ms, p90 ${ms(at(totals, 0.9))} ms; self time per frame by event:`)
    const by = new Map()
    for (const f of list) for (const [k, v] of perFrame[f]) by.set(k, (by.get(k) ?? 0) + v)
    for (const [k, v] of [...by].sort((a, b) => b[1] - a[1]).slice(0, 12)) console.log(`    ${(v / list.length / 1000).toFixed(2).padStart(7)} ms  ${k}`)
  }
})
