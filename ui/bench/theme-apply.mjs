// `applyCurrentTheme` of the built-in theme "cyber", 1,000 times in a row, against the floor: the
// same object-model calls made directly (clear the theme sheet, insert the same rules with empty
// bodies, set the same declarations, set data-theme and --font-scale) from rules made beforehand,
// in the same page of headless Chromium. A painted frame parts the timed runs, so no run pays for
// the restyle of the one before. Prints medians and p95 as ratios to the floor measured in the same run.
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { bundle, stats, withChromium } from './chromium.mjs'
import { openThemedCards } from './themePage.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const rounds = Number(process.env.KAVEX_THEME_APPLY_ROUNDS ?? 40)
const calls = 1000

const script = await bundle(join(here, 'themeApplyEntry.ts'), 'KavexThemeApplyBench')
await withChromium(async (context) => {
  const tab = await openThemedCards(context, script)
  const result = await tab.evaluate(async ({ rounds, calls }) => {
    const bench = window.__themeApplyBench
    await bench.ready
    bench.apply()
    const byStore = bench.shown()
    bench.floor()
    const byFloor = bench.shown()
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
    const time = async (action) => {
      await painted()
      const start = performance.now()
      for (let i = 0; i < calls; i++) action()
      return performance.now() - start
    }
    const store = []
    const floor = []
    for (let i = 0; i < 5; i++) {
      await time(bench.apply)
      await time(bench.floor)
    }
    for (let i = 0; i < rounds; i++) {
      store.push(await time(bench.apply))
      floor.push(await time(bench.floor))
    }
    return { store, floor, same: byStore === byFloor, rules: byStore.split('\n').length }
  }, { rounds, calls })
  if (!result.same) throw new Error('the store and the floor leave different sheets')
  const s = stats(result.store)
  const f = stats(result.floor)
  const perCall = (v) => `${((v / calls) * 1000).toFixed(1)} µs a call`
  console.log(`theme application, ${calls.toLocaleString('en')} calls a run (${rounds} runs, "cyber", ${result.rules} rules):`)
  console.log(`  floor (the same object-model calls): median ${f.median.toFixed(2)} ms (${perCall(f.median)}), p95 ${f.p95.toFixed(2)} ms`)
  console.log(`  applyCurrentTheme: median ${s.median.toFixed(2)} ms (${perCall(s.median)}), p95 ${s.p95.toFixed(2)} ms`)
  console.log(`  ratio median ${(s.median / f.median).toFixed(2)}x, p95 ${(s.p95 / f.p95).toFixed(2)}x`)
})
