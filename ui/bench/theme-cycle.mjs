// `cycleTheme` to the next painted frame against the floor: putting the same rules, made
// beforehand, into the theme sheet (and the same data-theme) to the next painted frame, in headless
// Chromium over a page of 2,000 themed cards. Frames are not held to the display's rate, so the
// time is the work. Prints medians and p95 as ratios to the floor measured in the same run.
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { benchOrigin, bundle, serve, stats, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const rounds = Number(process.env.KAVEX_THEME_BENCH_ROUNDS ?? 200)
const goal = 1.5

const cards = Array.from({ length: 2000 }, (_, i) =>
  `<div class="node-card${i % 50 === 0 ? ' selected' : ''}"><div class="title">Note ${i}</div><p>Some text of note ${i}</p></div>`,
).join('')
const page = `<!doctype html><html><head><style>
:root { --bg-canvas: #fff; --bg-surface: #fff; --text-main: #111; --border-default: #ddd; --shadow-md: rgba(0,0,0,.1); }
body { margin: 0; background: var(--bg-canvas); font-size: calc(14px * var(--font-scale, 1)); }
.node-card { display: inline-block; width: 180px; height: 90px; margin: 4px; background: var(--bg-surface);
  color: var(--text-main); border: 1px solid var(--border-default); box-shadow: 0 2px 6px var(--shadow-md); }
</style></head><body>${cards}</body></html>`

const script = await bundle(join(here, 'themeCycleEntry.ts'), 'KavexThemeBench')
await withChromium(async (context) => {
  const tab = context.pages()[0] ?? (await context.newPage())
  const errors = []
  tab.on('pageerror', (e) => errors.push(String(e)))
  await serve(tab, (path) => (path === '/' ? { type: 'text/html', body: page } : null))
  await tab.goto(`${benchOrigin}/`)
  await tab.addScriptTag({ content: script })
  if (errors.length > 0) throw new Error(errors.join('; '))
  const result = await tab.evaluate(async (rounds) => {
    const bench = window.__themeBench
    await bench.ready
    // After the next frame's paint: the callback of a task queued from the frame's callback.
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
    const time = async (action, prepare) => {
      prepare?.()
      await painted()
      const start = performance.now()
      action()
      await painted()
      return performance.now() - start
    }
    const store = []
    const floor = []
    for (let i = 0; i < 20; i++) {
      await time(bench.cycle, bench.syncStore)
      await time(bench.floor)
    }
    for (let i = 0; i < rounds; i++) {
      store.push(await time(bench.cycle, bench.syncStore))
      floor.push(await time(bench.floor))
    }
    return { store, floor, current: bench.current() }
  }, rounds)
  const s = stats(result.store)
  const f = stats(result.floor)
  const ratio = s.median / f.median
  console.log(`theme cycle to the next painted frame (${rounds} rounds, 2,000 cards):`)
  console.log(`  floor (same rules into the theme sheet): median ${f.median.toFixed(2)} ms, p95 ${f.p95.toFixed(2)} ms`)
  console.log(`  cycleTheme: median ${s.median.toFixed(2)} ms, p95 ${s.p95.toFixed(2)} ms`)
  console.log(`  ratio median ${ratio.toFixed(2)}x, p95 ${(s.p95 / f.p95).toFixed(2)}x (goal <= ${goal}x) ${ratio <= goal ? 'met' : 'NOT met'}`)
})
