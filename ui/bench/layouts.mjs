// The layout benchmarks, in headless Chromium (layoutsEntry.ts), each against a floor measured in the
// same page and run:
//   force        2,000 cards, our force layout against d3-force alone with the same forces and ticks
//   hierarchical 2,000 cards, our layered layout against dagre alone with the same graph settings
//   packing      500 cards on the packing grid (milliseconds only)
//   plain grid   20,000 notes set in batches of 200 a frame through the nodes store over the fake:
//                p95 frame time while applying, against idle frames of the same page
// `node bench/layouts.mjs`; KAVEX_LAYOUT_BENCH_ROUNDS sets the rounds (5).
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { benchOrigin, ms, serve, stats, verdict, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const rounds = Number(process.env.KAVEX_LAYOUT_BENCH_ROUNDS ?? 5)
const frameGoalMs = 16.7

/**
 * The entry as one ES module, as the application is built: the layered library reaches its bundled
 * parts through an optional require that only the module build's shim answers in a page.
 */
async function moduleBundle(entry) {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    define: { 'process.env.NODE_ENV': '"production"', __VUE_OPTIONS_API__: 'false', __VUE_PROD_DEVTOOLS__: 'false' },
    build: {
      write: false,
      minify: true,
      lib: { entry, formats: ['es'] },
      rolldownOptions: { output: { codeSplitting: false } },
    },
  })
  const outputs = Array.isArray(result) ? result : [result]
  return outputs[0].output.find((o) => o.type === 'chunk').code
}

const script = await moduleBundle(join(here, 'layoutsEntry.ts'))
const page = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body><script type="module" src="/layouts.js"></script></body></html>`

await withChromium(async (context) => {
  const tab = await context.newPage()
  const errors = []
  tab.on('pageerror', (e) => errors.push(String(e)))
  await serve(tab, (path) => {
    if (path === '/' || path === '/layouts.html') return { type: 'text/html', body: page }
    if (path === '/layouts.js') return { type: 'text/javascript', body: script }
    return null
  })
  await tab.goto(`${benchOrigin}/layouts.html`)
  await tab.waitForFunction(() => window.__layoutBench !== undefined, null, { timeout: 30000 }).catch((e) => {
    throw new Error(`the page did not start: ${errors.join('; ') || e}`)
  })
  const run = async (name, ...args) => {
    const result = await tab.evaluate(([name, args]) => window.__layoutBench[name](...args), [name, args])
    if (errors.length > 0) throw new Error(`the page failed: ${errors.join('; ')}`)
    return result
  }

  const force = await run('force', 2000, rounds)
  const f = { ours: stats(force.ours), floor: stats(force.floor) }
  console.log(`force layout, 2,000 cards, ${force.ticks} ticks (median of ${rounds}):`)
  console.log(`  ours ${ms(f.ours.median)}, d3-force alone ${ms(f.floor.median)}, ratio ${verdict(f.ours.median / f.floor.median, 1.2)}`)

  const layered = await run('hierarchical', 2000, rounds)
  const h = { ours: stats(layered.ours), floor: stats(layered.floor) }
  console.log(`hierarchical layout, 2,000 cards, ranker ${layered.ranker} (median of ${rounds}):`)
  console.log(`  ours ${ms(h.ours.median)}, dagre alone ${ms(h.floor.median)}, ratio ${verdict(h.ours.median / h.floor.median, 1.2)}`)

  const packing = stats(await run('packing', 500, rounds))
  console.log(`packing grid, 500 cards (median of ${rounds}): ${ms(packing.median)}, max ${ms(packing.max)}`)

  const grid = await run('plainGrid', 20000)
  const busy = stats(grid.busy)
  const idle = stats(grid.idle)
  console.log(`plain grid, 20,000 notes in batches of 200 a frame through the nodes store (${grid.calls} positions stored, ${ms(grid.elapsed)} in all):`)
  console.log(`  frames while applying: ${busy.count}, p50 ${ms(busy.median)}, p95 ${ms(busy.p95)} (goal <= ${frameGoalMs} ms) ${busy.p95 <= frameGoalMs ? 'met' : 'NOT met'}`)
  console.log(`  idle frames of the same page: p95 ${ms(idle.p95)}; ratio p95 ${(busy.p95 / Math.max(idle.p95, 0.01)).toFixed(2)}x`)
})
