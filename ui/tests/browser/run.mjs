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

function serve() {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    if (url.pathname === '/csp-probe.html') {
      res.writeHead(200, { 'content-type': 'text/html', 'content-security-policy': CSP })
      res.end(probePage)
      return
    }
    if (url.pathname === '/panel-probe.html' || url.pathname === '/panel-probe.js') {
      const page = url.pathname.endsWith('.html')
      res.writeHead(200, page
        ? { 'content-type': 'text/html', 'content-security-policy': CSP }
        : { 'content-type': 'text/javascript' })
      res.end(page ? panelProbePage : panelProbeScript)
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

// The panel page: a script file (the CSP allows no inline script) bundled from panelProbe.ts.
let panelProbeScript = ''
const panelProbePage = '<!doctype html><html><body style="margin:0"><script src="/panel-probe.js"></script></body></html>'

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

async function bundlePanelProbe() {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    define: { 'process.env.NODE_ENV': '"production"', __VUE_OPTIONS_API__: 'false', __VUE_PROD_DEVTOOLS__: 'false',
      __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false' },
    build: {
      write: false,
      minify: false,
      lib: { entry: join(here, 'panelProbe.ts'), formats: ['iife'], name: 'KavexPanelProbe' },
    },
  })
  const outputs = Array.isArray(result) ? result : [result]
  return outputs[0].output[0].code
}

// A real pointer drags the grip of a right-docked panel 50 px left, then far past its maximum.
async function checkPanelDrag(context, base) {
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  await page.goto(`${base}/panel-probe.html`)
  await page.waitForSelector('.probe-grip', { timeout: 15000 })
  const width = () => page.evaluate(() => document.querySelector('.probe-panel').getBoundingClientRect().width)
  const stored = () => page.evaluate(() => localStorage.getItem('kavex-storyline-panel-width'))
  const grip = await page.locator('.probe-grip').boundingBox()
  const x = grip.x + grip.width / 2
  const y = grip.y + grip.height / 2
  await page.mouse.move(x, y)
  await page.mouse.down()
  await page.mouse.move(x - 25, y, { steps: 3 })
  await page.mouse.move(x - 50, y, { steps: 3 })
  const widened = await width()
  const storedWhileDragging = await stored()
  await page.mouse.move(x - 1000, y, { steps: 4 })
  await page.mouse.up()
  const capped = await width()
  await page.mouse.move(x + 300, y, { steps: 3 })
  const afterRelease = await width()
  check('dragging the panel grip 50 px left widens it by 50 px and stores the width',
    widened === 310 && storedWhileDragging === '310', `width ${widened}, stored ${storedWhileDragging}`)
  check('the panel stops at its maximum and ignores moves after the release',
    capped === 480 && afterRelease === 480 && (await stored()) === '480', `width ${capped} then ${afterRelease}`)
  await page.reload()
  await page.waitForSelector('.probe-grip', { timeout: 15000 })
  check('the stored width survives a reload', (await width()) === 480)
  check('the panel page runs without a page error', errors.length === 0, errors.join(' | '))
  await page.close()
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
  panelProbeScript = await bundlePanelProbe()
  const server = await serve()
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

    const probe = await context.newPage()
    await probe.addInitScript({ content: collectViolations })
    await probe.goto(`${base}/csp-probe.html`)
    const probeViolations = await probe.evaluate(() => window.__cspViolations)
    check('the rig detects an inline script under the CSP',
      probeViolations.length > 0 && (await probe.title()) !== 'ran')

    await checkPanelDrag(context, base)
  } finally {
    await context.close()
    server.close()
    rmSync(profile, { recursive: true, force: true })
  }
}

try {
  await main()
} catch (e) {
  check('browser rig ran', false, String(e))
}
const failed = results.filter((r) => !r.ok).length
console.log(`${results.length - failed} passed, ${failed} failed`)
process.exit(failed === 0 ? 0 : 1)
