// The live physics benchmarks, in headless Chromium, with 500 and 2,000 bubbles:
//   worker  p95 round trip of a step of our worker (from the start to rest) against a bare worker
//           stepping d3-force with the same forces (goal <= 1.5x)
//   page    main-thread time per frame of usePhysicsSimulation driving our worker until rest (goal
//           <= 4 ms), against a bare loop driving the bare worker
// `node bench/physics.mjs`
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { benchOrigin, bundle, ms, serve, stats, verdict, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const rounds = Number(process.env.KAVEX_PHYSICS_BENCH_ROUNDS ?? 3)
const steps = 300
const pageGoalMs = 4

const sources = {
  ours: await bundle(join(here, '..', 'src', 'canvas', 'physicsWorker.ts'), 'KavexPhysicsWorker'),
  floor: await bundle(join(here, 'physicsFloorWorker.ts'), 'KavexPhysicsFloorWorker'),
}
const pageScript = await bundle(join(here, 'physicsEntry.ts'), 'KavexPhysicsBench')
const page = '<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body><script src="/physics.js"></script></body></html>'

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

await withChromium(async (context) => {
  const tab = await context.newPage()
  const errors = []
  tab.on('pageerror', (e) => errors.push(String(e)))
  await serve(tab, (path) => {
    if (path === '/physics.html') return { type: 'text/html', body: page }
    if (path === '/physics.js') return { type: 'text/javascript', body: pageScript }
    return null
  })
  await tab.addInitScript({ content: `window.__physicsWorkerSources = ${JSON.stringify(sources)}` })
  await tab.goto(`${benchOrigin}/physics.html`)
  await tab.waitForFunction(() => typeof window.KavexPhysicsBench === 'object')
  if (errors.length > 0) throw new Error(`the page failed: ${errors.join('; ')}`)

  for (const n of [500, 2000]) {
    console.log(`live physics, ${n} bubbles (${Math.ceil(n / 20)} anchors), median of ${rounds} rounds:`)
    // Warm both up once, then alternate, so a slow moment of the machine hits both.
    await tab.evaluate(([n]) => Promise.all([KavexPhysicsBench.workerSteps('ours', n, 30), KavexPhysicsBench.workerSteps('floor', n, 30)]), [n])
    const p95 = { ours: [], floor: [] }
    for (let r = 0; r < rounds; r++) {
      for (const which of ['ours', 'floor']) {
        const times = await tab.evaluate(([which, n, steps]) => KavexPhysicsBench.workerSteps(which, n, steps), [which, n, steps])
        p95[which].push(stats(times).p95)
      }
    }
    const ours = median(p95.ours)
    const floor = median(p95.floor)
    console.log(`  worker step p95: ours ${ms(ours)}, bare d3-force ${ms(floor)}, ratio ${verdict(ours / floor, 1.5)}`)

    const page = { ours: [], oursMedian: [], floor: [], floorMedian: [], atRest: [], frames: [] }
    for (let r = 0; r < rounds; r++) {
      const run = await tab.evaluate(([n]) => KavexPhysicsBench.driven(n), [n])
      const s = stats(run.frames)
      page.ours.push(s.p95)
      page.oursMedian.push(s.median)
      page.frames.push(`${s.count} frames`)
      page.atRest.push(run.atRest)
      const bare = await tab.evaluate(([n]) => KavexPhysicsBench.bareDriven(n), [n])
      page.floor.push(stats(bare).p95)
      page.floorMedian.push(stats(bare).median)
    }
    const pageOurs = median(page.ours)
    const pageFloor = median(page.floor)
    console.log(`  main thread per frame p95: ours ${ms(pageOurs)} (goal <= ${pageGoalMs} ms) ${pageOurs <= pageGoalMs ? 'met' : 'NOT met'}, bare loop ${ms(pageFloor)}, ratio ${(pageOurs / pageFloor).toFixed(2)}x (${page.frames.join(', ')} to rest)`)
    console.log(`  main thread per frame median: ours ${ms(median(page.oursMedian))}, bare loop ${ms(median(page.floorMedian))}`)
    console.log(`  main thread at rest (the write-back of ${n} positions): ${ms(median(page.atRest))}`)
  }
  if (errors.length > 0) throw new Error(`the page failed: ${errors.join('; ')}`)
})
