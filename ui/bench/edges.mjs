// The edge benchmarks, in headless Chromium over the built application (ui/dist) with the fake
// native seeded with cards and links, each against a floor measured in the same run:
//   drag  one card dragged in a 300-card view with 200 routed orthogonal links, p95 frame time,
//         against the same drag with the links in style "direct" (goal <= 1.2x)
//   pan   drag pans over 1,500 links drawn in full (500 cards, the most that is not yet a large
//         graph, at scale 0.36, where links are not yet simple), p95 frame time, against a bare page
//         drawing the same 1,500 SVG paths and one bare box per card under one transform (goal
//         <= 1.5x); the run fails when the canvas draws anything else
// `node bench/edges.mjs [drag|pan]...` (both when none is named).
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import {
  appAndFloor, benchOrigin, builtApp, bundle, chosenBenches, circleDrag, frameLine, frameRecorder, ms,
  newTab as servedTab, runBenches, verdict,
} from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const gestureMs = Number(process.env.KAVEX_EDGE_BENCH_SECONDS ?? 4) * 1000
const wanted = chosenBenches(['drag', 'pan'])
const dist = builtApp()

const appScript = await bundle(join(here, 'edgesAppEntry.ts'), 'KavexEdgesBenchApp')

// The bare page: one transformed layer with one SVG of the given paths, panned by dragging.
const floorScript = `
const viewport = document.createElement('div')
viewport.style.cssText = 'position:absolute;inset:0;overflow:hidden;background:#fafafa'
const layer = document.createElement('div')
layer.style.cssText = 'position:absolute;left:0;top:0;width:1px;height:1px;transform-origin:0 0'
viewport.append(layer)
document.body.style.margin = '0'
document.body.append(viewport)
const view = { x: 0, y: 0, scale: 1 }
let pending = false
const apply = () => { pending = false; layer.style.transform = 'translate(' + view.x + 'px, ' + view.y + 'px) scale(' + view.scale + ')' }
window.__edgeFloor = {
  draw(paths, transform, rect, boxes = []) {
    Object.assign(viewport.style, { left: rect.left + 'px', top: rect.top + 'px', width: rect.width + 'px', height: rect.height + 'px', right: 'auto', bottom: 'auto' })
    const m = /translate\\((-?[\\d.e+-]+)px, (-?[\\d.e+-]+)px\\) scale\\((-?[\\d.e+-]+)\\)/.exec(transform)
    if (m) Object.assign(view, { x: Number(m[1]), y: Number(m[2]), scale: Number(m[3]) })
    const ns = 'http://www.w3.org/2000/svg'
    const svg = document.createElementNS(ns, 'svg')
    svg.setAttribute('style', 'position:absolute;left:0;top:0;width:100%;height:100%;overflow:visible')
    for (const d of paths) {
      const p = document.createElementNS(ns, 'path')
      p.setAttribute('d', d)
      p.setAttribute('stroke', '#0891b2')
      p.setAttribute('stroke-width', String(1.5 / view.scale))
      p.setAttribute('fill', 'none')
      svg.append(p)
    }
    layer.append(svg)
    // Bare boxes where the cards are, over the paths as the cards are: what any page showing those
    // cards would pay, with nothing of a card's own inside.
    for (const b of boxes) {
      const box = document.createElement('div')
      box.style.cssText = 'position:absolute;box-sizing:border-box;padding:8px;overflow:hidden;background:#fff;border:1px solid #ddd;font:14px sans-serif'
      Object.assign(box.style, { left: b.x + 'px', top: b.y + 'px', width: b.width + 'px', height: b.height + 'px' })
      box.textContent = b.title
      layer.append(box)
    }
    apply()
  },
}
let from = null
viewport.addEventListener('pointerdown', (e) => { from = { x: e.clientX - view.x, y: e.clientY - view.y } })
window.addEventListener('pointermove', (e) => {
  if (!from) return
  view.x = e.clientX - from.x
  view.y = e.clientY - from.y
  if (!pending) { pending = true; requestAnimationFrame(apply) }
})
window.addEventListener('pointerup', () => { from = null })
`
const answer = appAndFloor(dist, 'edge-floor', floorScript)

const newTab = (context) => servedTab(context, answer, frameRecorder)

const viewScale = (tab) => tab.evaluate(() => Number(/scale\(([-\d.e]+)\)/.exec(document.querySelector('.nodes-layer').style.transform)?.[1] ?? 1))

// A plain wheel step zooms by exp(-deltaY × this), about the pointer.
const WHEEL_ZOOM_RATE = 0.003

async function openApp(context, { notes, columns, links, style, dx = 320, dy = 240, scale: wanted = null }) {
  const { tab, errors } = await newTab(context)
  await tab.addInitScript({ content: appScript })
  await tab.goto(`${benchOrigin}/?notes=${notes}&columns=${columns}&links=${links}&style=${style}&dx=${dx}&dy=${dy}`)
  // Fitted, the cards are small enough for simple edges (below a third) or bubbles: zoom in about
  // the middle until the links are drawn in full, or to the scale asked for.
  await tab.waitForFunction(() => document.querySelectorAll('.node-card').length > 0 || document.querySelector('.lod-canvas'), null, { timeout: 120000, polling: 200 })
  await tab.waitForTimeout(500)
  const box = await tab.evaluate(() => { const r = document.querySelector('.canvas-viewport').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 } })
  await tab.mouse.move(box.x, box.y)
  for (let i = 0; i < 20; i++) {
    const scale = await viewScale(tab)
    if (wanted === null ? scale >= 0.45 : Math.abs(scale / wanted - 1) < 0.005) break
    await tab.mouse.wheel(0, wanted === null ? -100 : -Math.log(wanted / scale) / WHEEL_ZOOM_RATE)
    await tab.waitForTimeout(wanted === null ? 60 : 300)
  }
  await tab.waitForTimeout(1500)
  await tab.waitForTimeout(1000)
  // The canvas mounts a few cards a frame: on a busy machine 500 of them take longer than the
  // rest above. Measuring before they are all in would time the mounting, not the pan.
  let cards = -1
  for (let i = 0; i < 120; i++) {
    const now = await tab.evaluate(() => document.querySelectorAll('.node-card').length)
    if (now === cards) break
    cards = now
    await tab.waitForTimeout(500)
  }
  if (errors.length > 0) throw new Error(`the application failed: ${errors.join('; ')}`)
  return tab
}

/** The card nearest the viewport's middle, and a point of it that hits nothing else. */
const middleCard = (tab) => tab.evaluate(() => {
  const r = document.querySelector('.canvas-viewport').getBoundingClientRect()
  const cx = r.left + r.width / 2, cy = r.top + r.height / 2
  const cards = [...document.querySelectorAll('.node-card')].map((el) => ({ el, b: el.getBoundingClientRect() }))
  cards.sort((a, b) => Math.hypot(a.b.x + a.b.width / 2 - cx, a.b.y + a.b.height / 2 - cy) - Math.hypot(b.b.x + b.b.width / 2 - cx, b.b.y + b.b.height / 2 - cy))
  for (const { el, b } of cards) {
    const x = b.x + b.width * 0.4, y = b.y + b.height * 0.35
    const hit = document.elementFromPoint(x, y)
    if (hit && hit.closest('.node-card') === el && !hit.closest('button, input, textarea, [class*="resize"]')) return { x, y }
  }
  return null
})

async function drag(tab) {
  const card = await middleCard(tab)
  if (!card) throw new Error('no card to press on')
  await tab.evaluate(() => window.__benchFrames.start())
  const step = await circleDrag(tab, card, { rx: 60, ry: 40, gestureMs })
  const times = await tab.evaluate(() => window.__benchFrames.stop())
  await tab.mouse.up()
  return { times, moves: step }
}

/** A point over the empty background near the viewport's middle; never on the minimap, whose press moves the view. */
const background = (tab, selector) => tab.evaluate((selector) => {
  const viewport = document.querySelector(selector)
  const r = viewport.getBoundingClientRect()
  for (let j = 1; j < 30; j++) for (let i = 1; i < 30; i++) {
    const x = r.left + (r.width * i) / 30, y = r.top + (r.height * j) / 30
    const el = document.elementFromPoint(x, y)
    if (el && !el.closest('.node-card, .edge-line, .edge-panel, .edge-filters, .minimap, .canvas-controls, .canvas-status-bar, .perf-overlay, button') && viewport.contains(el)) return { x, y }
  }
  return null
}, selector)

// The point is found before the frames are recorded: hit-testing a grid of points costs the page a
// long frame of its own. Pans alternate their direction, each starting where the last one ended, so
// every press lands on the same place of the plane.
async function pan(tab, selector) {
  const start = await background(tab, selector)
  if (!start) throw new Error('no background to pan over')
  let direction = 1
  let pans = 0
  let at = start
  await tab.evaluate(() => window.__benchFrames.start())
  const end = Date.now() + gestureMs
  while (Date.now() < end) {
    await tab.mouse.move(at.x, at.y)
    await tab.mouse.down()
    for (let i = 1; i <= 20; i++) await tab.mouse.move(at.x + direction * i * 6, at.y + direction * i * 3)
    await tab.mouse.up()
    at = { x: at.x + direction * 120, y: at.y + direction * 60 }
    pans++
    direction = -direction
  }
  return { times: await tab.evaluate(() => window.__benchFrames.stop()), pans }
}

async function benchDrag(context) {
  console.log(`dragging a card in a 300-card view with 200 routed links, ${gestureMs / 1000} s:`)
  const runs = {}
  for (const style of ['orthogonal', 'direct']) {
    const tab = await openApp(context, { notes: 300, columns: 20, links: 200, style })
    const run = await drag(tab)
    runs[style] = frameLine(`${style} (${run.moves} pointer moves)`, run.times)
    await tab.close()
  }
  console.log(runs.direct.text)
  console.log(runs.orthogonal.text)
  console.log(`  ratio p95 ${verdict(runs.orthogonal.s.p95 / runs.direct.s.p95, 1.2)}`)
}

// The pan's workload: 500 cards (one more makes a large graph, whose links are always simple) 250 by
// 170 apart, 21 to a row, so that at scale 0.36 (links turn simple below a third) every card stays
// within the culled view while the view pans; exactly 1,500 links between neighbours.
const panGraph = { notes: 500, columns: 21, dx: 250, dy: 170, scale: 0.36, links: 1500, style: 'orthogonal' }

/** What the edge layer draws: full lines (with their hit areas) and simple ones. */
const drawnLinks = (tab) => tab.evaluate(() => ({
  full: document.querySelectorAll('.edges-layer .edge-line-visible').length,
  hitAreas: document.querySelectorAll('.edges-layer .edge-hit-area').length,
  simple: document.querySelectorAll('.edges-layer .edge-line-fast').length,
}))

/** Fails the run unless the edge layer draws exactly `links` full lines and no simple one. */
function checkDrawn(when, drawn, links) {
  const text = `${drawn.full} full links (${drawn.hitAreas} hit areas), ${drawn.simple} simple ones`
  if (drawn.full !== links || drawn.hitAreas !== links || drawn.simple !== 0) {
    throw new Error(`the pan is meant to draw ${links} links in full, but ${when} the canvas draws ${text}`)
  }
  return text
}

/** Pans the bare edge page drawing `paths` (and `boxes`) under the canvas's transform and viewport. */
async function panEdgeFloor(context, { paths, transform, rect, boxes }) {
  const { tab } = await newTab(context)
  await tab.goto(`${benchOrigin}/edge-floor.html`)
  await tab.waitForFunction(() => window.__edgeFloor !== undefined)
  await tab.evaluate((page) => window.__edgeFloor.draw(page.paths, page.transform, page.rect, page.boxes), { paths, transform, rect, boxes })
  await tab.waitForTimeout(500)
  const run = await pan(tab, 'body > div')
  await tab.close()
  return run
}

async function benchPan(context) {
  const { notes, links } = panGraph
  console.log(`drag pans over ${links.toLocaleString('en')} links in full mode among ${notes} cards, ${gestureMs / 1000} s:`)
  const tab = await openApp(context, panGraph)
  const scale = await viewScale(tab)
  if (scale < 1 / 3) throw new Error(`the pan is meant to run where links are full, but the scale is ${scale}`)
  const before = checkDrawn('before the pan', await drawnLinks(tab), links)
  const drawn = await tab.evaluate(() => ({
    paths: [...document.querySelectorAll('.edges-layer .edge-line-visible')].map((p) => p.getAttribute('d')),
    transform: document.querySelector('.canvas-content').style.transform,
    rect: (({ left, top, width, height }) => ({ left, top, width, height }))(document.querySelector('.canvas-viewport').getBoundingClientRect()),
  }))
  // Where the cards stand on the plane, read back from the screen through the plane's transform.
  drawn.boxes = await tab.evaluate(() => {
    const plane = document.querySelector('.canvas-content')
    const m = /translate\((-?[\d.e+-]+)px, (-?[\d.e+-]+)px\) scale\((-?[\d.e+-]+)\)/.exec(plane.style.transform)
    const [x0, y0, k] = m ? [Number(m[1]), Number(m[2]), Number(m[3])] : [0, 0, 1]
    const origin = document.querySelector('.canvas-viewport').getBoundingClientRect()
    return [...document.querySelectorAll('.node-card')].map((card) => {
      const b = card.getBoundingClientRect()
      return {
        x: (b.left - origin.left - x0) / k, y: (b.top - origin.top - y0) / k, width: b.width / k, height: b.height / k,
        title: card.querySelector('.node-header')?.textContent?.trim() ?? '',
      }
    })
  })
  const run = await pan(tab, '.canvas-viewport')
  checkDrawn("after the pan", await drawnLinks(tab), links)
  const ours = frameLine(`canvas at scale ${scale.toFixed(3)}, ${before} (${run.pans} pans)`, run.times)
  await tab.close()
  // The same cards without links: what of the canvas's frame is the cards' and not the links'.
  const cardsOnly = await openApp(context, { ...panGraph, links: 0 })
  const cardsRun = await pan(cardsOnly, '.canvas-viewport')
  const cards = frameLine(`canvas, the same ${notes} cards without links (${cardsRun.pans} pans)`, cardsRun.times)
  await cardsOnly.close()
  // The floor: the same paths with a bare box for each card, what any page showing those cards and
  // links pays. The paths alone show what of it is the boxes'.
  const boxedRun = await panEdgeFloor(context, drawn)
  const bare = frameLine(`floor, the same ${drawn.paths.length} paths and ${drawn.boxes.length} bare boxes under one transform (${boxedRun.pans} pans)`, boxedRun.times)
  const pathsRun = await panEdgeFloor(context, { ...drawn, boxes: [] })
  const paths = frameLine(`the paths alone (${pathsRun.pans} pans)`, pathsRun.times)
  console.log(bare.text)
  console.log(paths.text)
  console.log(cards.text)
  console.log(ours.text)
  console.log(`  ratio p95 ${verdict(ours.s.p95 / bare.s.p95, 1.5)}; the links' share over the cards alone ${ms(Math.max(0, ours.s.p95 - cards.s.p95))}; ` +
    `the bare boxes' share over the paths alone ${ms(Math.max(0, bare.s.p95 - paths.s.p95))}`)
}

const benches = { drag: benchDrag, pan: benchPan }
await runBenches(benches, wanted, { viewport: { width: 1400, height: 900 } })
