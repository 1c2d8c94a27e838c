// Where a pan's frame goes on the edge benchmark's workload (500 cards, 1,500 links drawn in full at
// scale 0.36): the browser's own trace events of drag pans over the built application (ui/dist),
// summed by name and divided by the main frames traced.
//   node bench/edges-profile.mjs [links] [--css "extra rules"]
// The extra rules go into the page before it starts, to try what a style change would save.
// KAVEX_PROFILE_ALL=1 lists every event name, not only the frame's stages; KAVEX_PROFILE_LAYERS=1
// lists the composited layers with their reasons; KAVEX_PROFILE_INVALIDATIONS=1 counts the style and
// layout invalidations by reason and element.
// Trace times nest (a task holds its frame, the frame its layout and paint), so they do not add up.
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { addPageStyle, appAndFloor, benchOrigin, builtApp, bundle, newTab, row, traceByName, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const cssAt = args.indexOf('--css')
const css = cssAt >= 0 ? args.splice(cssAt, 2)[1] : ''
const links = Number(args[0] ?? 1500)
const appScript = await bundle(join(here, 'edgesAppEntry.ts'), 'KavexEdgesBenchApp')
const answer = appAndFloor(builtApp(), 'unused-floor', '')
const WHEEL_ZOOM_RATE = 0.003
const scale = 0.36

await withChromium(async (context) => {
  const { tab } = await newTab(context, answer, () => {})
  await tab.addInitScript({ content: appScript })
  await addPageStyle(tab, css)
  await tab.goto(`${benchOrigin}/?notes=500&columns=21&links=${links}&style=orthogonal&dx=250&dy=170`)
  await tab.waitForFunction(() => document.querySelectorAll('.node-card').length > 0, null, { timeout: 120000, polling: 200 })
  await tab.waitForTimeout(500)
  const viewScale = () => tab.evaluate(() => Number(/scale\(([-\d.e]+)\)/.exec(document.querySelector('.nodes-layer').style.transform)?.[1] ?? 1))
  const box = await tab.evaluate(() => { const r = document.querySelector('.canvas-viewport').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 } })
  await tab.mouse.move(box.x, box.y)
  for (let i = 0; i < 20; i++) {
    const now = await viewScale()
    if (Math.abs(now / scale - 1) < 0.005) break
    await tab.mouse.wheel(0, -Math.log(scale / now) / WHEEL_ZOOM_RATE)
    await tab.waitForTimeout(300)
  }
  await tab.waitForTimeout(2500)
  const start = await tab.evaluate(() => {
    const r = document.querySelector('.canvas-viewport').getBoundingClientRect()
    for (let j = 1; j < 30; j++) for (let i = 1; i < 30; i++) {
      const x = r.left + (r.width * i) / 30, y = r.top + (r.height * j) / 30
      const el = document.elementFromPoint(x, y)
      if (el && !el.closest('.node-card, .edge-line, .minimap, .canvas-controls, .canvas-status-bar, button')) return { x, y }
    }
    return null
  })
  const cdp = await context.newCDPSession(tab)
  let layers = []
  cdp.on('LayerTree.layerTreeDidChange', (e) => { if (e.layers) layers = e.layers })
  await cdp.send('LayerTree.enable')
  await tab.waitForTimeout(300)
  const events = []
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value))
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r))
  await cdp.send('Tracing.start', { categories: `devtools.timeline,disabled-by-default-devtools.timeline,blink,cc${process.env.KAVEX_PROFILE_INVALIDATIONS ? ',disabled-by-default-devtools.timeline.invalidationTracking' : ''}`, transferMode: 'ReportEvents' })
  let at = start, direction = 1
  for (let k = 0; k < 6; k++) {
    await tab.mouse.move(at.x, at.y)
    await tab.mouse.down()
    for (let i = 1; i <= 20; i++) await tab.mouse.move(at.x + direction * i * 6, at.y + direction * i * 3)
    await tab.mouse.up()
    at = { x: at.x + direction * 120, y: at.y + direction * 60 }
    direction = -direction
  }
  await cdp.send('Tracing.end')
  await done
  const frames = events.filter((e) => e.ph === 'X' && e.name === 'ProxyMain::BeginMainFrame').length
  const elements = await tab.evaluate(() => document.querySelectorAll('*').length)
  console.log(`trace of 6 drag pans, ${links} links${css ? `, with "${css}"` : ''}: ${frames} main frames, ${elements} elements, ${layers.length} composited layers; by event (ms total, count, per frame):`)
  const shown = process.env.KAVEX_PROFILE_ALL ? null : new Set(['ProxyMain::BeginMainFrame', 'RasterTask', 'Paint', 'Layerize', 'PaintArtifactCompositor::Update', 'HitTest', 'UpdateLayoutTree', 'Layout', 'PrePaint', 'Commit', 'FireAnimationFrame', 'EventDispatch'])
  for (const [name, { dur, n }] of traceByName(events).filter(([name]) => !shown || shown.has(name)).slice(0, 40)) row((dur / 1000).toFixed(1), 'ms', n, `${name} (${(dur / 1000 / Math.max(1, frames)).toFixed(2)} ms/frame)`)
  // The longest frames (those the p95 is made of), by the stages inside them.
  const stages = ['Paint', 'Layerize', 'UpdateLayoutTree', 'Layout', 'PrePaint', 'Commit', 'FireAnimationFrame', 'HitTest']
  const longest = events.filter((e) => e.ph === 'X' && e.name === 'ProxyMain::BeginMainFrame').sort((a, b) => b.dur - a.dur).slice(0, 8)
  console.log('the longest main frames:')
  for (const f of longest) {
    const inside = events.filter((e) => e.ph === 'X' && e.tid === f.tid && e.ts >= f.ts && e.ts + e.dur <= f.ts + f.dur && stages.includes(e.name))
    const by = stages.map((name) => [name, inside.filter((e) => e.name === name).reduce((t, e) => t + e.dur, 0) / 1000]).filter(([, t]) => t >= 0.5)
    console.log(`  ${(f.dur / 1000).toFixed(1)} ms: ${by.map(([name, t]) => `${name} ${t.toFixed(1)}`).join(', ')}`)
  }
  if (process.env.KAVEX_PROFILE_LAYERS) {
    await cdp.send('DOM.getDocument', { depth: 0 })
    console.log('composited layers (size, owner, compositing reasons):')
    const reasonCount = new Map()
    for (const layer of layers) {
      let owner = '(no node)'
      if (layer.backendNodeId) {
        const { node } = await cdp.send('DOM.describeNode', { backendNodeId: layer.backendNodeId }).catch(() => ({ node: null }))
        if (node) owner = `${node.nodeName} ${(node.attributes ?? []).join(' ').slice(0, 50)}`
      }
      const reasons = await cdp.send('LayerTree.compositingReasons', { layerId: layer.layerId }).then((r) => r.compositingReasonIds?.join(',') ?? r.compositingReasons.join(',')).catch(() => '')
      const key = `${owner} [${reasons}]`
      reasonCount.set(key, (reasonCount.get(key) ?? 0) + 1)
    }
    for (const [key, n] of [...reasonCount].sort((a, b) => b[1] - a[1])) row(String(n), '', '', key)
  }
  if (process.env.KAVEX_PROFILE_INVALIDATIONS) {
    const by = new Map()
    for (const e of events) {
      if (!/Invalidation/.test(e.name)) continue
      const d = e.args?.data ?? {}
      const key = `${e.name} ${d.reason ?? ''} ${d.nodeName ?? ''}`
      by.set(key, (by.get(key) ?? 0) + 1)
    }
    console.log('invalidations by kind, reason and node:')
    for (const [key, n] of [...by].sort((a, b) => b[1] - a[1]).slice(0, 30)) row(String(n), '', '', key)
  }
})
