// What the browser benchmarks share: bundling a page-side entry, starting headless Chromium with
// frames not held to the display's rate (so a frame's time is its work), serving pages from the
// page's own router (never the network) and the figures they print.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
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

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2' }

/**
 * The answers for `serve`: the floor page `/<name>.html` running `floorScript` as `/<name>.js`, and
 * the files of `dist` (`/` is its index.html).
 */
export function appAndFloor(dist, name, floorScript) {
  const floorPage = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body><script src="/${name}.js"></script></body></html>`
  return (path) => {
    if (path === `/${name}.html`) return { type: 'text/html', body: floorPage }
    if (path === `/${name}.js`) return { type: 'text/javascript', body: floorScript }
    const file = join(dist, normalize(path === '/' ? '/index.html' : path))
    if (!file.startsWith(dist) || !existsSync(file)) return null
    return { type: types[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) }
  }
}

/** The entry bundled as one production script that defines `name` on the page. */
export async function bundle(entry, name, { withVue = false } = {}) {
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
      lib: { entry, formats: ['iife'], name },
    },
  })
  const outputs = Array.isArray(result) ? result : [result]
  return outputs[0].output.find((o) => o.type === 'chunk').code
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

/** Median, p95 and the largest of a list of times. */
export function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b)
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  return { count: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] }
}

export const ms = (v) => `${v.toFixed(2)} ms`

/** "1.23x (goal <= 2x) met", or "NOT met". */
export function verdict(ratio, goal) {
  return `${ratio.toFixed(2)}x (goal <= ${goal}x) ${ratio <= goal ? 'met' : 'NOT met'}`
}
