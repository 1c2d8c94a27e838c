// Recomputing the timelines for 2,000 dated notes in 20 storylines, in headless Chromium
// (timelinesEntry.ts), against a floor in the same page and run that reads each note's "date" and
// "date_end" lines with one regular expression each, turns them into numbers and sorts the values.
// Prints medians, the ratio and where the time goes; asserts no timing.
// `KAVEX_TIMELINES_BENCH_ROUNDS` sets the rounds (default 15).
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { bundle, ms, openBundlePage, stats, verdict, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const rounds = Number(process.env.KAVEX_TIMELINES_BENCH_ROUNDS ?? 15)
const code = await bundle(join(here, 'timelinesEntry.ts'), 'KavexTimelinesBench')
const page = '<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">'

await withChromium(async (context) => {
  const { tab, errors } = await openBundlePage(context, page, code)
  const r = await tab.evaluate((rounds) => window.__timelinesBench.run(rounds), rounds)
  if (errors.length > 0) throw new Error(`the page failed: ${errors.join('; ')}`)
  const ours = stats(r.ours).median
  const floor = stats(r.floor).median
  const cold = stats(r.cold).median
  console.log(`timelines, ${r.notes} dated notes in ${r.storylines} storylines (${rounds} rounds):`)
  console.log(`  floor median ${ms(floor)}, ours median ${ms(ours)} (goal < 50 ms), ratio ${verdict(ours / floor, 8)}`)
  console.log(`  every note read afresh: median ${ms(cold)}, ratio ${(cold / floor).toFixed(2)}x`)
  const stages = Object.entries(r.stages).map(([stage, t]) => `${stage} ${t.toFixed(2)}`)
  console.log(`  stages, median ms: ${stages.join(', ')}`)
})
