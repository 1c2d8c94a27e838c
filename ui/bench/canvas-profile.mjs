// Where the canvas's time and memory go, for the work the canvas benchmarks measure: the browser's
// own trace events of a scripted drag or wheel gesture over the built application (ui/dist) with
// the fake native seeded with N notes, summed by name, or the JS heap after loading by constructor,
// with Vue's dependencies by the field they follow and the effect that holds them.
//   node bench/canvas-profile.mjs drag|wheel|heap [notes] [--css "extra rules"]
// The extra rules go into the page before it starts, to try what a style change would save.
// Trace times nest (a task holds its frame, the frame its layout and paint), so they do not add up.
import { existsSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { addPageStyle, benchOrigin, bundle, distFile, row, serve, traceByName, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const dist = join(here, '..', 'dist')
const args = process.argv.slice(2)
const cssAt = args.indexOf('--css')
const css = cssAt >= 0 ? args.splice(cssAt, 2)[1] : ''
const [what = 'drag', count = '2000'] = args
const notes = Number(count)
if (!['drag', 'wheel', 'heap'].includes(what) || !(notes > 0)) throw new Error('usage: canvas-profile.mjs drag|wheel|heap [notes] [--css rules]')
if (!existsSync(join(dist, 'index.html'))) throw new Error('ui/dist is missing: run npm run build first')

const appScript = await bundle(join(here, 'canvasAppEntry.ts'), 'KavexCanvasBenchApp')
const answer = (path) => distFile(dist, path)

async function heapByConstructor(cdp) {
  await cdp.send('HeapProfiler.enable')
  await cdp.send('HeapProfiler.collectGarbage')
  const chunks = []
  cdp.on('HeapProfiler.addHeapSnapshotChunk', (e) => chunks.push(e.chunk))
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false })
  const snap = JSON.parse(chunks.join(''))
  const fields = snap.snapshot.meta.node_fields.length
  const kinds = snap.snapshot.meta.node_types[0]
  const by = new Map()
  for (let i = 0; i < snap.nodes.length; i += fields) {
    const kind = kinds[snap.nodes[i]]
    if (kind === 'native') continue // the DOM's own memory, outside the JS heap the benchmark reads
    const key = kind === 'object' || kind === 'closure' ? `${kind} ${snap.strings[snap.nodes[i + 1]]}` : kind
    const e = by.get(key) ?? { size: 0, n: 0 }
    e.size += snap.nodes[i + 3]
    e.n++
    by.set(key, e)
  }
  console.log(`JS heap by constructor after loading ${notes} notes (names are minified unless ui/dist was built without minifying):`)
  for (const [k, { size, n }] of [...by].sort((a, b) => b[1].size - a[1].size).slice(0, 30)) row((size / 1024).toFixed(0), 'KB', n, k)
  reactiveDependencies(snap)
}

// Vue's dependencies by the field they follow, and their links by the effect that holds them (named
// by the variables its function closes over): a field read in an effect over every note shows up
// as thousands of either. Needs class names, so ui/dist built without minifying.
function reactiveDependencies(snap) {
  const meta = snap.snapshot.meta
  const nf = meta.node_fields.length
  const ef = meta.edge_fields.length
  const edgeKinds = meta.edge_types[0]
  const { nodes, edges, strings } = snap
  const count = nodes.length / nf
  const first = new Uint32Array(count + 1)
  for (let k = 0, e = 0; k <= count; k++) {
    first[k] = e
    if (k < count) e += nodes[k * nf + 4]
  }
  const name = (k) => strings[nodes[k * nf + 1]]
  const target = (k, field) => {
    for (let j = first[k]; j < first[k + 1]; j++) {
      const kind = edgeKinds[edges[j * ef]]
      if (kind !== 'element' && kind !== 'hidden' && strings[edges[j * ef + 1]] === field) return edges[j * ef + 2] / nf
    }
    return -1
  }
  const scopeNames = (fn) => {
    const context = fn < 0 ? -1 : target(fn, 'context')
    const names = []
    for (let j = context < 0 ? 0 : first[context]; context >= 0 && j < first[context + 1] && names.length < 6; j++) {
      if (edgeKinds[edges[j * ef]] === 'context') names.push(strings[edges[j * ef + 1]])
    }
    return names.join(', ')
  }
  const keyOf = (dep) => {
    const key = dep < 0 ? -1 : target(dep, 'key')
    return key < 0 ? '(none)' : name(key)
  }
  const object = meta.node_types[0].indexOf('object')
  const byKey = new Map()
  const bySubscriber = new Map()
  for (let k = 0; k < count; k++) {
    if (nodes[k * nf] !== object) continue
    if (name(k) === 'Dep') byKey.set(keyOf(k), (byKey.get(keyOf(k)) ?? 0) + 1)
    if (name(k) !== 'Link') continue
    const sub = target(k, 'sub')
    const label = sub < 0 ? '(none)' : `${name(sub)} #${nodes[sub * nf + 2]} [${scopeNames(target(sub, 'fn'))}]`
    const entry = bySubscriber.get(label) ?? { n: 0, keys: new Map() }
    entry.n++
    const key = keyOf(target(k, 'dep'))
    entry.keys.set(key, (entry.keys.get(key) ?? 0) + 1)
    bySubscriber.set(label, entry)
  }
  if (byKey.size === 0) return console.log('no Dep objects by that name: build ui/dist with `npx vite build --minify false` for the dependency tables')
  console.log('reactive dependencies by the field they follow:')
  for (const [key, n] of [...byKey].sort((a, b) => b[1] - a[1]).slice(0, 12)) row(String(n), 'deps', '', key)
  console.log('their links by the effect holding them (the names its function closes over), and the fields most followed:')
  for (const [label, { n, keys }] of [...bySubscriber].sort((a, b) => b[1].n - a[1].n).slice(0, 12)) {
    const top = [...keys].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([key, m]) => `${key} ${m}`).join(', ')
    row(String(n), 'links', '', `${label}: ${top}`)
  }
}

async function gesture(tab) {
  // A fitted view of many notes shows bubbles: bring a card to the middle first, as the canvas
  // benchmarks do.
  if (await tab.evaluate(() => document.querySelector('.node-card') === null)) {
    await tab.evaluate(() => window.__benchCardAtMiddle())
    await tab.waitForTimeout(1500)
  }
  const target = await tab.evaluate(() => {
    const cards = [...document.querySelectorAll('.node-card')]
    const middle = document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.closest('.node-card')
    const b = (middle ?? cards[Math.floor(cards.length / 2)]).getBoundingClientRect()
    return { x: b.x + b.width * 0.4, y: b.y + b.height * 0.35 }
  })
  if (what === 'drag') {
    await tab.mouse.move(target.x, target.y)
    await tab.mouse.down()
    for (let s = 1; s <= 150; s++) await tab.mouse.move(target.x + 120 * Math.sin(s / 15), target.y + 80 * (1 - Math.cos(s / 15)))
    await tab.mouse.up()
    return
  }
  const box = await tab.evaluate(() => {
    const r = document.querySelector('.canvas-viewport').getBoundingClientRect()
    return { x: r.left + 40, y: r.top + 40 }
  })
  await tab.mouse.move(box.x, box.y)
  for (let k = 0; k < 3; k++) {
    for (let i = 0; i < 6; i++) await tab.mouse.wheel(0, -100)
    for (let i = 0; i < 6; i++) await tab.mouse.wheel(0, 100)
    for (let i = 0; i < 4; i++) await tab.mouse.wheel(120, 0)
  }
}

await withChromium(async (context) => {
  const tab = await context.newPage()
  await serve(tab, answer)
  await tab.addInitScript({ content: appScript })
  await addPageStyle(tab, css)
  const cdp = await context.newCDPSession(tab)
  await tab.goto(`${benchOrigin}/?notes=${notes}`)
  await tab.waitForFunction(() => window.__benchMarks.cardsPainted >= 0, null, { timeout: 300_000, polling: 200 })
  await tab.waitForTimeout(2000)
  if (what === 'heap') return heapByConstructor(cdp)

  const events = []
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value))
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r))
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink,cc', transferMode: 'ReportEvents' })
  await gesture(tab)
  await cdp.send('Tracing.end')
  await done
  console.log(`trace of a ${what} over ${notes} cards${css ? ` with "${css}"` : ''}, by event:`)
  for (const [name, { dur, n }] of traceByName(events).slice(0, 25)) row((dur / 1000).toFixed(1), 'ms', n, name)
})
