// `cycleTheme` to the next painted frame against the floor: putting the same rules, made
// beforehand, into the theme sheet (and the same data-theme) to the next painted frame, in headless
// Chromium over a page of 2,000 themed cards. Frames are not held to the display's rate, so the
// time is the work. Prints medians and p95 as ratios to the floor measured in the same run.
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { bundle, stats, withChromium } from './chromium.mjs'
import { openThemedCards } from './themePage.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const rounds = Number(process.env.KAVEX_THEME_BENCH_ROUNDS ?? 200)
const goal = 1.5

const script = await bundle(join(here, 'themeCycleEntry.ts'), 'KavexThemeBench')
await withChromium(async (context) => {
  const tab = await openThemedCards(context, script)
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
