// Browser rig: serves the built application from 127.0.0.1 with the application's content security
// policy, injects the fake native before page scripts, and checks that the app mounts cleanly in
// headless Chromium. Prints "N passed, M failed" and exits non-zero on any failure.
import { createServer } from 'node:http'
import { mkdtempSync, readFileSync, existsSync, readdirSync, rmSync, mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, extname, normalize, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { chromium } from 'playwright-core'
import vue from '@vitejs/plugin-vue'

const here = dirname(fileURLToPath(import.meta.url))
const root = join(here, '..', '..')
const dist = join(root, 'dist')
const outDir = join(here, '.out')
const chromiumPath = process.env.KAVEX_CHROMIUM ?? '/usr/bin/chromium'

export const CSP = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob: https:",
  "font-src 'self' data:",
  "connect-src 'self'",
].join('; ')

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2' }

// A page with an inline script: proves the rig does see CSP violations.
const probePage = '<!doctype html><html><body><script>document.title = "ran"</script></body></html>'

function serve(harness) {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    if (url.pathname === '/keys-harness.html' || url.pathname === '/keys-harness.js') {
      const html = url.pathname.endsWith('.html')
      res.writeHead(200, html ? { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': CSP } : { 'content-type': 'text/javascript; charset=utf-8' })
      res.end(html ? harnessPage : harness)
      return
    }
    if (url.pathname === '/csp-probe.html') {
      res.writeHead(200, { 'content-type': 'text/html', 'content-security-policy': CSP })
      res.end(probePage)
      return
    }
    const rel = normalize(url.pathname === '/' ? '/index.html' : url.pathname)
    const file = join(dist, rel)
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404)
      res.end()
      return
    }
    const type = types[extname(file)] ?? 'application/octet-stream'
    const headers = { 'content-type': type }
    if (type === 'text/html') headers['content-security-policy'] = CSP
    res.writeHead(200, headers)
    res.end(readFileSync(file))
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

async function bundleFake() {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry: join(here, 'fakeEntry.ts'), formats: ['iife'], name: 'KavexFakeNative' },
    },
  })
  const outputs = Array.isArray(result) ? result : [result]
  return outputs[0].output[0].code
}

// The key and search harness: the search overlay and the application's keys, without the frame.
const harnessPage = '<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body><div id="app"></div><script src="/keys-harness.js"></script></body></html>'

async function bundleHarness() {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    plugins: [vue()],
    define: {
      'process.env.NODE_ENV': '"production"',
      __VUE_I18N_LEGACY_API__: false,
      __VUE_I18N_FULL_INSTALL__: false,
      __INTLIFY_PROD_DEVTOOLS__: false,
      __VUE_PROD_DEVTOOLS__: false,
      __VUE_OPTIONS_API__: false,
      __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
    },
    build: {
      write: false,
      minify: false,
      lib: { entry: join(here, 'keysHarness.ts'), formats: ['iife'], name: 'KavexKeysHarness' },
    },
  })
  const outputs = Array.isArray(result) ? result : [result]
  return outputs[0].output.find((o) => o.type === 'chunk').code
}

const results = []
function check(name, ok, detail = '') {
  results.push({ name, ok })
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail && !ok ? `: ${detail}` : ''}`)
}

const collectViolations = `
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
`

async function main() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('ui/dist is missing: run npm run build first')
  const html = readFileSync(join(dist, 'index.html'), 'utf8')
  check('built page carries no inline script', !/<script(?![^>]*\bsrc=)[^>]*>/i.test(html))
  const js = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js'))
  const evalUse = js.filter((f) => /\beval\(|new Function\(/.test(readFileSync(join(dist, 'assets', f), 'utf8')))
  check('bundle calls neither eval nor new Function', evalUse.length === 0, evalUse.join(', '))

  const fake = await bundleFake()
  const server = await serve(await bundleHarness())
  const base = `http://127.0.0.1:${server.address().port}`
  const profile = mkdtempSync(join(tmpdir(), 'kavex-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  })
  try {
    const page = context.pages()[0] ?? (await context.newPage())
    const consoleErrors = []
    page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') consoleErrors.push(m.text()) })
    page.on('pageerror', (e) => consoleErrors.push(String(e)))
    await page.addInitScript({ content: collectViolations })
    await page.addInitScript({ content: fake })

    await page.goto(`${base}/`)
    const mounted = await page.waitForSelector('[data-app-mounted="true"]', { timeout: 15000 }).then(() => true, () => false)
    check('application mounts', mounted)
    check('the empty canvas shows its English texts',
      (await page.textContent('.app-empty-title').catch(() => null)) === 'No nodes yet')
    check('the real bridge reaches the injected fake', await page.evaluate(async () => {
      const fake = window.__kavexFake
      return fake !== undefined && typeof window.__KAVEX__?.invoke === 'function'
        && (await window.__KAVEX__.invoke('get_nodes', {})).length === 1
    }))
    mkdirSync(outDir, { recursive: true })
    await page.screenshot({ path: join(outDir, 'app.png') })
    const violations = await page.evaluate(() => window.__cspViolations)
    check('no CSP violation', violations.length === 0, violations.join('; '))
    check('no console error or warning', consoleErrors.length === 0, consoleErrors.join(' | '))

    await checkKeysHarness(context, base, fake)

    const probe = await context.newPage()
    await probe.addInitScript({ content: collectViolations })
    await probe.goto(`${base}/csp-probe.html`)
    const probeViolations = await probe.evaluate(() => window.__cspViolations)
    check('the rig detects an inline script under the CSP',
      probeViolations.length > 0 && (await probe.title()) !== 'ran')
  } finally {
    await context.close()
    server.close()
    rmSync(profile, { recursive: true, force: true })
  }
}

// Real key presses: Ctrl+K opens the overlay with its own field focused, typing finds an accented
// title without accents, Escape hides it again.
async function checkKeysHarness(context, base, fake) {
  const page = await context.newPage()
  const problems = []
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()) })
  page.on('pageerror', (e) => problems.push(String(e)))
  await page.addInitScript({ content: collectViolations })
  await page.addInitScript({ content: fake })
  await page.goto(`${base}/keys-harness.html`)
  const ready = await page.waitForSelector('body[data-harness-ready="true"]', { timeout: 15000 }).then(() => true, () => false)
  check('keys harness starts', ready, problems.join(' | '))
  await page.keyboard.press('Control+k')
  const opened = await page.waitForSelector('.search-overlay', { timeout: 5000 }).then(() => true, () => false)
  await page.waitForFunction(() => document.activeElement?.classList.contains('search-overlay-input'), null, { timeout: 2000 }).catch(() => {})
  check('Ctrl+K shows the search with its own field focused', opened &&
    (await page.evaluate(() => document.activeElement?.classList.contains('search-overlay-input') === true)))
  await page.keyboard.type('cafe')
  const titles = await page.$$eval('.search-result-title', (els) => els.map((e) => e.textContent))
  check('typing finds the accented title first, the text match after', JSON.stringify(titles) === JSON.stringify(['Café crème', 'Tea']), JSON.stringify(titles))
  await page.keyboard.press('Escape')
  const hidden = await page.waitForSelector('.search-overlay', { state: 'detached', timeout: 2000 }).then(() => true, () => false)
  await page.keyboard.press('Control+k')
  await page.waitForSelector('.search-overlay', { timeout: 2000 }).catch(() => {})
  const kept = await page.$eval('.search-overlay-input', (el) => el.value).catch(() => null)
  check('Escape hides the search and keeps the query', hidden && kept === 'cafe', `hidden ${hidden}, query ${kept}`)
  const violations = await page.evaluate(() => window.__cspViolations)
  check('keys harness: no CSP violation, console error or warning', violations.length === 0 && problems.length === 0,
    [...violations, ...problems].join(' | '))
  await page.close()
}

try {
  await main()
} catch (e) {
  check('browser rig ran', false, String(e))
}
const failed = results.filter((r) => !r.ok).length
console.log(`${results.length - failed} passed, ${failed} failed`)
process.exit(failed === 0 ? 0 : 1)
