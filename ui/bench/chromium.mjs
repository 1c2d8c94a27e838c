// What the browser benchmarks share: bundling a page-side entry, starting headless Chromium with
// frames not held to the display's rate (so a frame's time is its work), serving pages from the
// page's own router (never the network) and the figures they print.
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import vue from '@vitejs/plugin-vue'
import { chromium } from 'playwright-core'

const chromiumPath = process.env.KAVEX_CHROMIUM ?? '/usr/bin/chromium'

/** Local storage needs a real origin; requests to it are answered by `serve`, never sent. */
export const benchOrigin = 'http://kavex-bench.localhost'

/** The built application (ui/dist); the benchmark stops here when it has not been built. */
export function builtApp() {
  const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist')
  if (!existsSync(join(dist, 'index.html'))) {
    console.error('ui/dist is missing: run npm run build first')
    process.exit(1)
  }
  return dist
}

/** Whether any script of the built application contains `text` (a class name of a feature). */
export function builtScriptsHave(dist, text) {
  return readdirSync(join(dist, 'assets'))
    .filter((f) => f.endsWith('.js'))
    .some((f) => readFileSync(join(dist, 'assets', f), 'utf8').includes(text))
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2' }

/** The answer for `serve` from the files of `dist` (`/` is its index.html); null outside it. */
export function distFile(dist, path) {
  const file = join(dist, normalize(path === '/' ? '/index.html' : path))
  if (!file.startsWith(dist) || !existsSync(file)) return null
  return { type: types[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) }
}

/**
 * The answers for `serve`: the floor page `/<name>.html` running `floorScript` as `/<name>.js`, and
 * the files of `dist`.
 */
export function appAndFloor(dist, name, floorScript) {
  const floorPage = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body><script src="/${name}.js"></script></body></html>`
  return (path) => {
    if (path === `/${name}.html`) return { type: 'text/html', body: floorPage }
    if (path === `/${name}.js`) return { type: 'text/javascript', body: floorScript }
    return distFile(dist, path)
  }
}

// One production build of `entry` as a script that defines `name` on the page; its outputs.
async function buildScript(entry, name, withVue) {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    plugins: withVue ? [vue()] : [],
    define: {
      'process.env.NODE_ENV': '"production"',
      __VUE_OPTIONS_API__: 'false',
      __VUE_PROD_DEVTOOLS__: 'false',
      __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    },
    build: {
      write: false,
      minify: true,
      cssCodeSplit: false,
      lib: { entry, formats: ['iife'], name },
    },
  })
  return (Array.isArray(result) ? result : [result])[0].output
}

/** The entry bundled as one production script that defines `name` on the page. */
export async function bundle(entry, name, { withVue = false } = {}) {
  return (await buildScript(entry, name, withVue)).find((o) => o.type === 'chunk').code
}

/** A Vue entry's script and the style sheets its components bring, for pages that show them. */
export async function bundleWithStyles(entry, name) {
  const output = await buildScript(entry, name, true)
  const code = output.find((o) => o.type === 'chunk').code
  const css = output
    .filter((o) => o.type === 'asset' && o.fileName.endsWith('.css'))
    .map((o) => String(o.source))
    .join('\n')
  return { code, css }
}

/**
 * A headless Chromium on a fresh profile. `run(context)` does the work; the browser and the profile
 * go afterwards, also when it throws.
 */
export async function withChromium(run, { viewport = { width: 1280, height: 800 } } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'kavex-bench-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-gpu-vsync', '--disable-frame-rate-limit'],
  })
  // A returning user: the first-run cards would cover the page every benchmark measures.
  await context.addInitScript(() => {
    try {
      localStorage.setItem('kavex-onboarding-complete', 'true')
    } catch {
      // A page without storage (about:blank) has no cards either.
    }
  })
  try {
    return await run(context)
  } finally {
    await context.close()
    rmSync(profile, { recursive: true, force: true })
  }
}

/**
 * Answers every request of `tab` to the bench origin with `answer(pathname)`: {body, type} or
 * nothing (404). Other origins are refused, so a page cannot reach out.
 */
export async function serve(tab, answer) {
  await tab.route('**/*', async (route) => {
    const url = new URL(route.request().url())
    if (url.origin !== benchOrigin) return route.abort()
    const found = await answer(url.pathname, url)
    if (!found) return route.fulfill({ status: 404, body: '' })
    return route.fulfill({ contentType: found.type, body: found.body })
  })
}

/**
 * In-page frame recorder, for `addInitScript`. A frame's time runs from its start (the
 * animation-frame timestamp, before the frame's input events and callbacks) to the task queued from
 * its callback, which runs once the frame's style, layout, paint and commit are done.
 */
/** Adds `rules` as a style sheet to every page the tab loads, to try what a style change would save; nothing when empty. */
/** The first tab showing `html` at the bench origin with `code` loaded; `errors` gathers page errors. */
export async function openBundlePage(context, html, code) {
  const tab = context.pages()[0] ?? (await context.newPage())
  const errors = []
  tab.on('pageerror', (e) => errors.push(String(e)))
  await serve(tab, (path) => (path === '/' ? { type: 'text/html', body: html } : null))
  await tab.goto(`${benchOrigin}/`)
  await tab.addScriptTag({ content: code })
  return { tab, errors }
}

export async function addPageStyle(tab, rules) {
  if (!rules) return
  await tab.addInitScript((css) => addEventListener('DOMContentLoaded', () => {
    const style = document.createElement('style')
    style.textContent = css
    document.head.append(style)
  }), rules)
}

/** Plain wheel steps over the middle of the canvas until its scale is within 15% of `target`, then a rest; answers that middle point. */
export async function wheelToScale(tab, target) {
  const scaleOf = () => tab.evaluate(() => Number(/scale\(([-\d.e]+)\)/.exec(document.querySelector('.nodes-layer').style.transform)?.[1]))
  const r = await tab.evaluate(() => {
    const b = document.querySelector('.canvas-viewport').getBoundingClientRect()
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 }
  })
  await tab.mouse.move(r.x, r.y)
  for (let i = 0; i < 60; i++) {
    const scale = await scaleOf()
    if (!(scale > 0) || Math.abs(Math.log(scale / target)) < 0.15) break
    await tab.mouse.wheel(0, scale < target ? -100 : 100)
    await tab.waitForTimeout(40)
  }
  await tab.waitForTimeout(1500)
  return r
}

export const frameRecorder = () => {
  const f = { on: false, times: [] }
  const tick = (t) => {
    if (!f.on) return
    setTimeout(() => f.on && f.times.push(performance.now() - t), 0)
    requestAnimationFrame(tick)
  }
  window.__benchFrames = {
    start() { Object.assign(f, { on: true, times: [] }); requestAnimationFrame(tick) },
    stop() { f.on = false; return f.times },
  }
}

/**
 * In-page key recorder, for `addInitScript`: every key event seen first (capture on the window),
 * timed to the end of the frame that follows it.
 */
export const keyRecorder = () => {
  const k = { on: false, samples: [] }
  addEventListener('keydown', (e) => {
    if (!k.on) return
    const at = e.timeStamp
    requestAnimationFrame(() => setTimeout(() => k.on && k.samples.push(performance.now() - at), 0))
  }, true)
  window.__benchKeys = {
    start() { Object.assign(k, { on: true, samples: [] }) },
    stop() { k.on = false; return k.samples },
  }
}

/** A new tab served by `answer`, `recorder` installed before its scripts; its page errors kept. */
export async function newTab(context, answer, recorder) {
  const tab = await context.newPage()
  const errors = []
  tab.on('pageerror', (e) => errors.push(String(e)))
  await serve(tab, answer)
  await tab.addInitScript(recorder)
  return { tab, errors }
}

/**
 * Presses at `at` and circles from there (`rx` across, `ry` down) until `gestureMs` has passed,
 * one pointer move a step; the button stays down. The steps taken.
 */
export async function circleDrag(tab, at, { rx, ry, gestureMs }) {
  await tab.mouse.move(at.x, at.y)
  await tab.mouse.down()
  const end = Date.now() + gestureMs
  let step = 0
  while (Date.now() < end) {
    step++
    const a = step / 15
    await tab.mouse.move(at.x + rx * Math.sin(a), at.y + ry * (1 - Math.cos(a)))
  }
  return step
}

/** The page's JS heap after two garbage collections, in bytes. */
export async function heapOf(context, tab) {
  const cdp = await context.newCDPSession(tab)
  await cdp.send('HeapProfiler.enable')
  await cdp.send('HeapProfiler.collectGarbage')
  await cdp.send('HeapProfiler.collectGarbage')
  const { usedSize } = await cdp.send('Runtime.getHeapUsage')
  await cdp.detach()
  return usedSize
}

export const mb = (bytes) => `${(bytes / 1024 / 1024).toFixed(1)} MB`

/** Trace events of complete duration summed by name, the longest first. */
export function traceByName(events) {
  const by = new Map()
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur) continue
    const v = by.get(e.name) ?? { dur: 0, n: 0 }
    v.dur += e.dur
    v.n++
    by.set(e.name, v)
  }
  return [...by].sort((a, b) => b[1].dur - a[1].dur)
}

/** One line of a profile's table: amount, unit, count, name. */
export const row = (amount, unit, n, name) => console.log(`${amount.padStart(10)} ${unit} ${String(n).padStart(8)}  ${name}`)

/** The benchmarks named on the command line, of `all`; all of them when none is. */
export function chosenBenches(all) {
  const chosen = process.argv.slice(2)
  for (const name of chosen) if (!all.includes(name)) throw new Error(`unknown benchmark ${name}: one of ${all.join(', ')}`)
  return chosen.length > 0 ? chosen : all
}

/**
 * Runs `benches[name](context)` for each wanted name in one Chromium. One failing benchmark is
 * reported and the others still run; the run then fails.
 */
export function runBenches(benches, wanted, options) {
  return withChromium(async (context) => {
    for (const name of wanted) {
      try {
        await benches[name](context)
      } catch (e) {
        console.log(`  ${name} failed: ${e instanceof Error ? e.message.split('\n')[0] : e}`)
        process.exitCode = 1
      }
    }
  }, options)
}

/** Median, p95 and the largest of a list of times. */
export function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b)
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  return { count: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] }
}

export const ms = (v) => `${v.toFixed(2)} ms`

/** A line of median, p95 and max of `samples`, with their stats. */
export function statsLine(label, samples) {
  const s = stats(samples)
  return { s, text: `  ${label}: median ${ms(s.median)}, p95 ${ms(s.p95)}, max ${ms(s.max)} over ${s.count}` }
}

/** "1.23x (goal <= 2x) met", or "NOT met". */
export function verdict(ratio, goal) {
  return `${ratio.toFixed(2)}x (goal <= ${goal}x) ${ratio <= goal ? 'met' : 'NOT met'}`
}

/** A frame-time line: p95, median and max of `times`, with their stats. */
export function frameLine(label, times) {
  const s = stats(times)
  return { s, text: `  ${label}: frame time p95 ${ms(s.p95)}, median ${ms(s.median)}, max ${ms(s.max)} over ${s.count} frames` }
}

/** The p95 ratio to the floor's (goal <= 2x) and the p95 against one frame's budget. */
export function frameVerdict(ours, floor, frameGoalMs = 16.7) {
  return `  ratio p95 ${verdict(ours.p95 / floor.p95, 2)}; p95 ${ms(ours.p95)} (goal <= ${frameGoalMs} ms) ${ours.p95 <= frameGoalMs ? 'met' : 'NOT met'}`
}
