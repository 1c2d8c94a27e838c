// Rendering the content of 300 visible cards (about 1.5 KB of Markdown each, with a wikilink and
// inline math) in headless Chromium: cold (empty Markdown cache) and warm (every text cached),
// against marked followed by DOMPurify on the same texts. Medians of rounds after a warm-up,
// printed as ratios to the floor measured in the same run.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { chromium } from 'playwright-core'

const here = dirname(fileURLToPath(import.meta.url))
const chromiumPath = process.env.KAVEX_CHROMIUM ?? '/usr/bin/chromium'
const rounds = Number(process.env.KAVEX_RENDER_BENCH_ROUNDS ?? 15)
const goals = { cold: 1.5, warm: 0.2 }

async function bundle() {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    define: {
      'process.env.NODE_ENV': '"production"',
      __VUE_I18N_LEGACY_API__: 'false',
      __VUE_I18N_FULL_INSTALL__: 'false',
      __INTLIFY_PROD_DEVTOOLS__: 'false',
      __VUE_OPTIONS_API__: 'false',
      __VUE_PROD_DEVTOOLS__: 'false',
      __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    },
    build: {
      write: false,
      minify: true,
      // The diagram library is never loaded here: no card of the benchmark holds a diagram.
      rollupOptions: { external: ['mermaid'] },
      lib: { entry: join(here, 'renderCardsEntry.ts'), formats: ['es'], name: 'KavexRenderBench' },
    },
  })
  const outputs = Array.isArray(result) ? result : [result]
  return outputs[0].output[0].code
}

const median = (samples) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)]

const script = await bundle()
const profile = mkdtempSync(join(tmpdir(), 'kavex-render-bench-'))
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
})
try {
  const tab = context.pages()[0] ?? (await context.newPage())
  const errors = []
  tab.on('pageerror', (e) => errors.push(String(e)))
  const origin = 'http://kavex-bench.localhost/'
  await tab.route(origin, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><html><body></body></html>' }))
  await tab.goto(origin)
  await tab.addScriptTag({ content: script, type: 'module' })
  await tab.waitForFunction(() => '__renderBench' in window)
  if (errors.length > 0) throw new Error(errors.join('; '))
  const result = await tab.evaluate((rounds) => {
    const bench = window.__renderBench
    // The warm side is too quick for the clock's resolution in one go: it is timed 100 times over.
    const time = (action, repeat = 1) => {
      const start = performance.now()
      for (let i = 0; i < repeat; i++) action()
      return (performance.now() - start) / repeat
    }
    const samples = { cold: [], warm: [], floor: [] }
    for (let i = 0; i < 5; i++) {
      bench.cold()
      bench.warm()
      bench.floor()
    }
    for (let i = 0; i < rounds; i++) {
      samples.floor.push(time(bench.floor))
      samples.cold.push(time(bench.cold))
      samples.warm.push(time(bench.warm, 100))
    }
    return { samples, bytes: bench.textBytes(), sink: bench.sink() }
  }, rounds)
  if (errors.length > 0) throw new Error(errors.join('; '))
  const floor = median(result.samples.floor)
  console.log(`card content of 300 cards (${Math.round(result.bytes)} characters of Markdown each, ${rounds} rounds):`)
  console.log(`  floor (marked, then DOMPurify): median ${floor.toFixed(2)} ms`)
  for (const kind of ['cold', 'warm']) {
    const ours = median(result.samples[kind])
    const ratio = ours / floor
    console.log(`  ${kind}: median ${ours.toFixed(3)} ms, ratio ${ratio.toFixed(3)}x (goal <= ${goals[kind]}x) ${ratio <= goals[kind] ? 'met' : 'NOT met'}`)
  }
} finally {
  await context.close()
  rmSync(profile, { recursive: true, force: true })
}
