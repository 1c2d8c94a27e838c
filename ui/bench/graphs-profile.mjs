// Where the large-graph canvas's time goes: a sampling profile of the page's JavaScript (self time
// by function) and the browser's own trace events (by name), over the built application with the
// fake native seeded as the large-graph benchmarks seed it (graphsSeed.ts).
//   node bench/graphs-profile.mjs load|pan [notes] [links] [--bubbles] [--scale S] [--dist DIR]
// load: from the navigation to the page at rest after the notes arrived; pan: sideways wheel pans
// and wheel zooms for 3 s over the middle of the view, first zoomed to scale S when given. Build without minifying (`npx vite build --minify false --outDir DIR`)
// and pass --dist DIR to read the functions' names. Trace times nest, so they do not add up.
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { appAndFloor, benchOrigin, bundle, row, serve, traceByName, wheelToScale, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const flag = (name) => {
  const at = args.indexOf(name)
  return at >= 0 ? args.splice(at, name === '--bubbles' ? 1 : 2).slice(1)[0] ?? true : undefined
}
const bubbles = flag('--bubbles') !== undefined
const dist = flag('--dist') ?? join(here, '..', 'dist')
const startScale = Number(flag('--scale') ?? 0)
const [what = 'pan', notes = '2000', links = '5000'] = args
if (!['load', 'pan'].includes(what)) throw new Error('usage: graphs-profile.mjs load|pan [notes] [links] [--bubbles] [--scale S] [--dist DIR]')

const appScript = await bundle(join(here, 'graphsAppEntry.ts'), 'KavexGraphsProfileApp')
const answer = appAndFloor(dist, 'unused', '')

function selfTimes(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const self = new Map()
  const gaps = profile.timeDeltas
  for (let i = 0; i < profile.samples.length; i++) {
    const node = byId.get(profile.samples[i])
    const f = node.callFrame
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`
    self.set(key, (self.get(key) ?? 0) + (gaps[i] ?? 0))
  }
  const total = [...self.values()].reduce((s, v) => s + v, 0)
  console.log(`JavaScript self time by function (${(total / 1000).toFixed(0)} ms sampled):`)
  for (const [k, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 30)) row((us / 1000).toFixed(1), 'ms', '', k)
}

function traceTotals(events) {
  console.log('trace events by name:')
  for (const [name, { dur, n }] of traceByName(events).slice(0, 25)) row((dur / 1000).toFixed(1), 'ms', n, name)
}

async function gesture(tab) {
  const r = await tab.evaluate(() => {
    const b = document.querySelector('.canvas-viewport').getBoundingClientRect()
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 }
  })
  const end = Date.now() + 3000
  let direction = 1
  while (Date.now() < end) {
    for (let i = 0; i < 4; i++) await tab.mouse.wheel(direction * 120, 0)
    for (let i = 0; i < 6; i++) await tab.mouse.wheel(0, -direction * 100)
    direction = -direction
    await tab.mouse.move(r.x, r.y)
  }
}

await withChromium(async (context) => {
  const tab = await context.newPage()
  await serve(tab, answer)
  await tab.addInitScript({ content: appScript })
  const cdp = await context.newCDPSession(tab)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
  const events = []
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value))
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r))
  const startTracing = () => cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink', transferMode: 'ReportEvents' })
  const url = `${benchOrigin}/?notes=${notes}&links=${links}&bubbles=${bubbles ? 1 : 0}&recordMs=0`
  if (what === 'load') {
    await startTracing()
    await cdp.send('Profiler.start')
    await tab.goto(url)
    await tab.waitForFunction(() => window.__benchMarks.notesAnswered >= 0, null, { timeout: 300_000, polling: 100 })
    await tab.waitForTimeout(6000)
  } else {
    await tab.goto(url)
    await tab.waitForFunction(() => window.__benchMarks.notesAnswered >= 0, null, { timeout: 300_000, polling: 100 })
    await tab.waitForTimeout(5000)
    if (startScale > 0) await wheelToScale(tab, startScale)
    await startTracing()
    await cdp.send('Profiler.start')
    await gesture(tab)
  }
  const { profile } = await cdp.send('Profiler.stop')
  await cdp.send('Tracing.end')
  await done
  console.log(`${what} with ${notes} notes and ${links} links${bubbles ? ', bubble mode forced' : ''}:`)
  selfTimes(profile)
  traceTotals(events)
})
