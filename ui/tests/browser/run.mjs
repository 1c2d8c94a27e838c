// Browser rig: serves the built application from 127.0.0.1 with the application's content security
// policy, injects the fake native before page scripts, and checks that the app mounts cleanly in
// headless Chromium: the frame, its start-up order, keys, tooltips, strips, themes, the settings
// window and its AI tab, the canvas under a real pointer, wheel, touch and keyboard, the page without a shell, the
// starting language and the node cards in every state. Prints "N passed, M failed" and exits non-zero on any failure.
import { createServer } from 'node:http'
import { mkdtempSync, readFileSync, existsSync, readdirSync, rmSync, mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, extname, normalize, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { chromium } from 'playwright-core'
import vue from '@vitejs/plugin-vue'
import { checkCanvas } from './canvasChecks.mjs'
import { checkCardContent } from './contentChecks.mjs'
import { checkEdges } from './edgeChecks.mjs'
import { checkPickers } from './pickerChecks.mjs'
import { bundleContextMenuHarness, checkContextMenu, serveContextMenuHarness } from './contextMenuChecks.mjs'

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
    if (serveContextMenuHarness(url, res, CSP)) return
    if (url.pathname === '/blank.html') {
      res.writeHead(200, { 'content-type': 'text/html', 'content-security-policy': CSP })
      res.end('<!doctype html><html><head><link rel="icon" href="data:,"></head><body></body></html>')
      return
    }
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
    if (url.pathname === '/content-probe.html') {
      res.writeHead(200, { 'content-type': 'text/html', 'content-security-policy': CSP })
      res.end(contentProbePage)
      return
    }
    if (url.pathname.startsWith('/content-probe/') && contentProbeFiles.has(url.pathname.slice(15))) {
      res.writeHead(200, { 'content-type': types[extname(url.pathname)] ?? 'application/octet-stream' })
      res.end(contentProbeFiles.get(url.pathname.slice(15)))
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
    if (url.pathname.startsWith('/cards-harness.')) {
      const kind = extname(url.pathname)
      const headers = { '.html': { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': CSP },
        '.js': { 'content-type': 'text/javascript; charset=utf-8' }, '.css': { 'content-type': 'text/css' } }[kind]
      if (headers) {
        res.writeHead(200, headers)
        res.end(kind === '.html' ? cardsHarnessPage : kind === '.js' ? cardsHarness.js : cardsHarness.css)
        return
      }
    }
    if (url.pathname.startsWith('/picker-harness.')) {
      const kind = extname(url.pathname)
      const headers = { '.html': { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': CSP },
        '.js': { 'content-type': 'text/javascript; charset=utf-8' }, '.css': { 'content-type': 'text/css' } }[kind]
      if (headers) {
        res.writeHead(200, headers)
        res.end(kind === '.html' ? pickerHarnessPage : kind === '.js' ? pickerHarness.js : pickerHarness.css)
        return
      }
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

// The key and search harness: the search overlay and the application's keys, without the frame.
const harnessPage = '<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body><div id="app"></div><script src="/keys-harness.js"></script></body></html>'

// The build flags the application's own build sets, for the pages bundled from its modules.
const appDefines = {
  'process.env.NODE_ENV': '"production"',
  __VUE_I18N_LEGACY_API__: false,
  __VUE_I18N_FULL_INSTALL__: false,
  __INTLIFY_PROD_DEVTOOLS__: false,
  __VUE_PROD_DEVTOOLS__: false,
  __VUE_OPTIONS_API__: false,
  __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
}

/** Bundles a page's entry with its Vue components into one script; the build's output files. */
async function bundleVuePage(entry, name, extraBuild = {}) {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    plugins: [vue()],
    define: appDefines,
    build: {
      write: false,
      minify: false,
      ...extraBuild,
      lib: { entry: join(here, entry), formats: ['iife'], name },
    },
  })
  return (Array.isArray(result) ? result : [result])[0].output
}

async function bundleHarness() {
  const outputs = await bundleVuePage('keysHarness.ts', 'KavexKeysHarness')
  return outputs.find((o) => o.type === 'chunk').code
}

// The card page: node cards alone, one per state; its styles come as a file of their own.
let cardsHarness = { js: '', css: '' }
const cardsHarnessPage = '<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"><link rel="stylesheet" href="/cards-harness.css"></head><body style="margin:0;font-family:sans-serif"><div id="app"></div><script src="/cards-harness.js"></script></body></html>'

async function bundleCardsHarness() {
  const outputs = await bundleVuePage('cardsHarness.ts', 'KavexCardsHarness', { cssCodeSplit: false })
  const css = outputs.filter((o) => o.type === 'asset' && o.fileName.endsWith('.css')).map((o) => String(o.source)).join('\n')
  return { js: outputs.find((o) => o.type === 'chunk').code, css }
}

// The picker page: the note pickers alone, with their styles as a file of their own.
let pickerHarness = { js: '', css: '' }
const pickerHarnessPage = '<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"><link rel="stylesheet" href="/picker-harness.css"></head><body style="margin:0;font-family:sans-serif"><div id="app"></div><script src="/picker-harness.js"></script></body></html>'

async function bundlePickerHarness() {
  const outputs = await bundleVuePage('pickerHarness.ts', 'KavexPickerHarness', { cssCodeSplit: false })
  const css = outputs.filter((o) => o.type === 'asset' && o.fileName.endsWith('.css')).map((o) => String(o.source)).join('\n')
  return { js: outputs.find((o) => o.type === 'chunk').code, css }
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

// The content page: its modules by file name, the diagram library's among them.
const contentProbeFiles = new Map()
const contentProbePage = '<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body><script type="module" src="/content-probe/contentProbe.js"></script></body></html>'

async function bundleContentProbe() {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    base: '/content-probe/',
    define: appDefines,
    build: {
      write: false,
      minify: false,
      target: 'es2022',
      modulePreload: { polyfill: false },
      rollupOptions: {
        input: join(here, 'contentProbe.ts'),
        output: { entryFileNames: 'contentProbe.js', chunkFileNames: '[name]-[hash].js', format: 'es' },
      },
    },
  })
  const outputs = Array.isArray(result) ? result : [result]
  for (const file of outputs[0].output) contentProbeFiles.set(file.fileName, file.type === 'chunk' ? file.code : file.source)
}

// A card with front matter, an aliased wikilink, math and a diagram: drawn under the CSP with the
// diagram library fetched only when the diagram is drawn, and drawn again dark on a theme switch.
async function checkContentProbe(context, base, fake) {
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()) })
  const fetched = []
  page.on('request', (r) => fetched.push(new URL(r.url()).pathname))
  await page.addInitScript({ content: collectViolations })
  await page.addInitScript({ content: fake })
  await page.goto(`${base}/content-probe.html`)
  await page.waitForFunction(() => window.__contentProbe !== undefined, null, { timeout: 15000 })
  await page.evaluate(() => window.__contentProbe.ready)
  const card = await page.evaluate(() => {
    const root = document.querySelector('.node-content')
    const link = root.querySelector('a.wikilink')
    return {
      text: root.textContent,
      link: link && [link.className, link.dataset.target, link.textContent],
      pending: root.querySelectorAll('.typst-pending').length,
      math: root.querySelectorAll('.typst-display svg, .typst-inline svg').length,
      diagram: root.querySelector('pre.mermaid svg') !== null,
    }
  })
  check('the card leaves its front matter out', card.text.startsWith('Probe') && !card.text.includes('tags:'), card.text)
  check('the aliased wikilink is a live anchor', JSON.stringify(card.link) === JSON.stringify(['wikilink', 'Alpha', 'the first']), JSON.stringify(card.link))
  check('both math elements hold SVG and none stays pending', card.pending === 0 && card.math === 2, JSON.stringify(card))
  check('the diagram is drawn as SVG', card.diagram)
  const libraryFiles = fetched.filter((p) => p.startsWith('/content-probe/') && p !== '/content-probe/contentProbe.js')
  check('the diagram library arrives as files of its own', libraryFiles.some((p) => p.includes('mermaid')), fetched.join(', '))
  await page.screenshot({ path: join(outDir, 'content-card-light.png') })
  const light = await page.evaluate(() => window.__contentProbe.diagramSvg())
  const sourceShown = await page.evaluate(() => window.__contentProbe.darken())
  const dark = await page.evaluate(() => window.__contentProbe.diagramSvg())
  check('a theme switch shows the source, then draws the diagram again, differently',
    sourceShown && dark !== null && dark !== light)
  await page.screenshot({ path: join(outDir, 'content-card-dark.png') })
  const violations = await page.evaluate(() => window.__cspViolations)
  check('the content page draws without a CSP violation', violations.length === 0, violations.join(', '))
  check('the content page runs without an error', errors.length === 0, errors.join(' | '))
  await page.close()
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

// KAVEX_BROWSER_CHECKS=settings,ai runs only the groups named (the names given to `wanted` below);
// unset, every group runs.
const onlyGroups = process.env.KAVEX_BROWSER_CHECKS?.split(',').map((name) => name.trim()).filter(Boolean)
const wanted = (group) => !onlyGroups?.length || onlyGroups.includes(group)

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
  await bundleContentProbe()
  cardsHarness = await bundleCardsHarness()
  pickerHarness = await bundlePickerHarness()
  await bundleContextMenuHarness(bundleVuePage)
  const server = await serve(await bundleHarness())
  const base = `http://127.0.0.1:${server.address().port}`
  const profile = mkdtempSync(join(tmpdir(), 'kavex-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  })
  // Every page is a returning user's unless its address asks for the first start ("firstrun"):
  // the first-run cards would cover what the checks look at.
  await context.addInitScript(() => {
    if (location.search.includes('firstrun')) return
    try {
      localStorage.setItem('kavex-onboarding-complete', 'true')
    } catch {
      // No storage on this page, so no cards either.
    }
  })
  // A fresh page on a cleared local storage; `language` stands in for the web view's language,
  // `firstRun` leaves the first-run cards to show.
  async function openScene(scene, { language, withFake = true, firstRun = false } = {}) {
    const page = await context.newPage()
    const consoleErrors = []
    page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') consoleErrors.push(m.text()) })
    page.on('pageerror', (e) => consoleErrors.push(String(e)))
    await page.goto(`${base}/blank.html`)
    await page.evaluate(() => localStorage.clear())
    await page.addInitScript({ content: collectViolations })
    if (language) {
      await page.addInitScript({ content: `Object.defineProperty(navigator, 'language', { get: () => ${JSON.stringify(language)} })` })
    }
    if (withFake) await page.addInitScript({ content: fake })
    const query = [scene && `scene=${scene}`, firstRun && 'firstrun=1'].filter(Boolean).join('&')
    await page.goto(`${base}/${query ? `?${query}` : ''}`)
    const mounted = await page.waitForSelector('.app-container', { timeout: 15000 }).then(() => true, () => false)
    return { page, consoleErrors, mounted }
  }
  const hooksReady = (page) =>
    page.waitForFunction(() => typeof window.__KAVEX_OPEN_SETTINGS === 'function', null, { timeout: 10000 }).then(() => true, () => false)

  try {
    mkdirSync(outDir, { recursive: true })
    if (wanted('app')) {
      const { page, consoleErrors, mounted } = await openScene(null)
      check('application mounts', mounted)
      check('the page hooks exist once start-up has ended', await hooksReady(page))
      check('the hooks did not exist while the notes loaded', await page.evaluate(() =>
        window.__kavexNodeLoads.length === 1 && window.__kavexNodeLoads[0].hooks === false))
      check('themes load before the notes', await page.evaluate(() => {
        const cmds = window.__kavexFake.calls.map((c) => c.cmd)
        return cmds.includes('get_themes') && cmds.indexOf('get_themes') < cmds.indexOf('get_nodes')
      }))
      check('the real bridge reaches the injected fake', await page.evaluate(async () => {
        const fake = window.__kavexFake
        return fake !== undefined && typeof window.__KAVEX__?.invoke === 'function'
          && (await window.__KAVEX__.invoke('get_nodes', {})).length === 1
      }))
      check('the page turns off page scaling and the web view\'s own gestures', await page.evaluate(() => {
        const viewport = document.querySelector('meta[name="viewport"]')?.getAttribute('content')
        const styles = ['html', 'body', '#app'].map((sel) => getComputedStyle(document.querySelector(sel)))
        return viewport === 'width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no'
          && styles.every((st) => st.overflow === 'hidden' && st.touchAction === 'none' && st.margin === '0px')
          && document.title === 'Kavex' && document.documentElement.lang === 'en'
          && typeof window.perfMonitor?.start === 'function'
      }))
      check('the toolbar shows the title and the search trigger', await page.evaluate(() =>
        document.querySelector('.app-title')?.textContent === 'Kavex'
        && document.querySelector('.search-trigger')?.textContent.includes('Search nodes...')))
      await page.screenshot({ path: join(outDir, 'app.png') })

      // Real pointer over a toolbar button: one tooltip, below it (the toolbar is at the top).
      await page.hover('.toolbar-settings')
      const tip = await page.waitForFunction(() => {
        const el = document.querySelector('.tooltip-layer')
        return el && getComputedStyle(el).display !== 'none' && el.textContent.trim() === 'Settings (Ctrl+,)' && el.style.top !== '0px'
      }, null, { timeout: 3000 }).then(() => true, () => false)
      check('hovering a toolbar button shows its tooltip', tip)
      check('the tooltip sits below the button, inside the window', await page.evaluate(() => {
        const b = document.querySelector('.toolbar-settings').getBoundingClientRect()
        const t = document.querySelector('.tooltip-layer').getBoundingClientRect()
        return t.top >= b.bottom + 7 && t.right <= window.innerWidth - 6 + 0.5
      }))
      await page.mouse.down()
      await page.mouse.up()
      check('a press hides the tooltip', await page.evaluate(() =>
        getComputedStyle(document.querySelector('.tooltip-layer')).display === 'none'))

      // Real keyboard: Ctrl+K opens the search with its field focused; typing finds the note.
      await page.mouse.move(600, 500)
      await page.keyboard.press('Control+k')
      const focused = await page.waitForFunction(() => document.activeElement?.classList.contains('search-overlay-input'),
        null, { timeout: 3000 }).then(() => true, () => false)
      check('Ctrl+K opens the search and focuses its field', focused)
      await page.keyboard.type('getting')
      const found = await page.waitForFunction(() => document.querySelector('.search-overlay')?.textContent.includes('Getting started'),
        null, { timeout: 3000 }).then(() => true, () => false)
      check('typing finds the note by its title', found)
      await page.keyboard.press('Escape')
      check('Escape hides the search', await page.evaluate(() => document.querySelector('.search-overlay') === null))

      // The storyline strip's grip, dragged 100 px to the left, stores a width 100 px larger.
      await page.click('.toolbar-storylines')
      await page.waitForSelector('.storyline-reveal.open .panel-resizer', { timeout: 3000 }).catch(() => {})
      await page.waitForTimeout(400)
      const grip = await page.$('.panel-resizer')
      const box = grip && (await grip.boundingBox())
      if (box) {
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
        await page.mouse.down()
        await page.mouse.move(box.x + box.width / 2 - 50, box.y + box.height / 2, { steps: 4 })
        await page.mouse.move(box.x + box.width / 2 - 100, box.y + box.height / 2, { steps: 4 })
        await page.mouse.up()
      }
      check('dragging the storyline grip stores its width',
        (await page.evaluate(() => localStorage.getItem('kavex-storyline-panel-width'))) === '360')
      check('the canvas inset follows the storyline strip', await page.evaluate(() =>
        document.querySelector('.main-content').style.getPropertyValue('--canvas-right-inset') === '360px'))
      await page.click('.toolbar-storylines')

      // The timelines strip: open, then drag its grip up by 80 px from the default lane height.
      await page.click('.toolbar-timelines')
      await page.waitForTimeout(400)
      const tgrip = await page.$('.timelines-resizer')
      const tbox = tgrip && (await tgrip.boundingBox())
      const before = tbox ? (await page.evaluate(() => document.querySelector('.timelines-overlay').getBoundingClientRect().height)) : 0
      if (tbox) {
        await page.mouse.move(tbox.x + tbox.width / 2, tbox.y + tbox.height / 2)
        await page.mouse.down()
        await page.mouse.move(tbox.x + tbox.width / 2, tbox.y + tbox.height / 2 - 80, { steps: 5 })
        await page.mouse.up()
      }
      check('the timelines start at 108 + 52 px for one lane', Math.round(before) === 160, String(before))
      // The first drag starts from the lane height shown (160), not from the stored default (240).
      const storedHeight = await page.evaluate(() => localStorage.getItem('kavex-timelines-height'))
      check('dragging the timelines grip stores the height', storedHeight === '240', `${storedHeight} ${JSON.stringify(tbox)}`)
      await page.click('.toolbar-timelines')

      // The theme button walks the four built-ins; each is painted and photographed.
      const themes = []
      for (let i = 0; i < 4; i++) {
        await page.click('.toolbar-theme')
        await page.waitForTimeout(350)
        themes.push(await page.evaluate(() => localStorage.getItem('kavex-theme')))
        await page.screenshot({ path: join(outDir, `theme-${themes.at(-1)}.png`) })
      }
      check('the theme button cycles the four built-in themes', themes.join(',') === 'dark,pitch-black,cyber,light', themes.join(','))

      const violations = await page.evaluate(() => window.__cspViolations)
      check('no CSP violation', violations.length === 0, violations.join('; '))
      check('no console error or warning', consoleErrors.length === 0, consoleErrors.join(' | '))
      await page.close()

      // A synced workspace: 500 ms after the notes, the workspace read and the background sync.
      const synced = await openScene('synced')
      await hooksReady(synced.page)
      const order = await synced.page.waitForFunction(() => {
        const stamps = window.__kavexStamps
        return stamps.some((s) => s.cmd === 'get_workspace') && stamps.filter((s) => s.cmd === 'get_edges').length >= 2 ? stamps : null
      }, null, { timeout: 5000 }).then((h) => h.jsonValue(), () => null)
      if (order) {
        const lastNodes = order.filter((s) => s.cmd === 'get_nodes').at(-1)
        const fromWorkspace = order.slice(order.findIndex((s) => s.cmd === 'get_workspace'))
        const cmds = fromWorkspace.map((s) => s.cmd).filter((c) => ['get_workspace', 'watch_vault', 'sync_missing_files', 'sync_all_wikilinks', 'get_edges'].includes(c))
        // The file watcher is not built yet, so watch_vault is called only once it lands.
        const expected = cmds.includes('watch_vault')
          ? ['get_workspace', 'watch_vault', 'sync_missing_files', 'sync_all_wikilinks', 'get_edges']
          : ['get_workspace', 'sync_missing_files', 'sync_all_wikilinks', 'get_edges']
        check('a synced workspace syncs in the background in order', cmds.slice(0, expected.length).join(',') === expected.join(','), cmds.join(','))
        const delay = fromWorkspace[0].at - lastNodes.at
        check('the background sync starts 500 ms after the notes loaded', delay >= 490 && delay < 1500, String(delay))
      } else {
        check('a synced workspace syncs in the background in order', false, 'no get_workspace call')
      }
      check('the synced start-up logs no error', synced.consoleErrors.length === 0, synced.consoleErrors.join(' | '))
      await synced.page.close()

      // No shell at all: the notes fall back to samples and the notice offers Retry.
      const bare = await openScene('noshell', { withFake: false })
      const notice = await bare.page.waitForSelector('.offline-notice', { timeout: 5000 }).then((el) => el.textContent(), () => null)
      check('without a shell the offline notice shows', notice?.includes('Using offline mode with sample data') === true, String(notice))
      check('the offline notice offers Retry', (await bare.page.textContent('.offline-retry').catch(() => null))?.trim() === 'Retry')
      await bare.page.close()

      for (const [language, expected] of [['fr-CA', 'Rechercher des nœuds...'], ['pt-BR', 'Search nodes...']]) {
        const scene = await openScene(null, { language })
        const text = await scene.page.textContent('.search-trigger').catch(() => '')
        check(`a web view in ${language} starts in the matching language`, text.includes(expected), text)
        await scene.page.close()
      }
    }

    if (wanted('canvas')) await checkCanvas({ openScene, check, outDir })
    if (wanted('editor')) await (await import('./editorChecks.mjs')).checkInlineEditor({ openScene, check, outDir })
    if (wanted('contentViews')) await (await import('./contentViewChecks.mjs')).checkContentViews({ openScene, check, outDir, csp: CSP })
    if (wanted('wikilinks')) await (await import('./wikilinkListChecks.mjs')).checkWikilinkList({ openScene, check, outDir })
    if (wanted('switcher')) await (await import('./switcherChecks.mjs')).checkSwitcher({ openScene, check, outDir })

    if (wanted('keys')) await checkKeysHarness(context, base, fake)

    if (wanted('csp')) {
      const probe = await context.newPage()
      await probe.addInitScript({ content: collectViolations })
      await probe.goto(`${base}/csp-probe.html`)
      const probeViolations = await probe.evaluate(() => window.__cspViolations)
      check('the rig detects an inline script under the CSP',
        probeViolations.length > 0 && (await probe.title()) !== 'ran')
    }

    if (wanted('panelDrag')) await checkPanelDrag(context, base)
    if (wanted('contentProbe')) await checkContentProbe(context, base, fake)
    if (wanted('cardContent')) await checkCardContent({ context, base, fake, check, outDir, collectViolations })
    if (wanted('cards')) await checkCards(context, base)
    if (wanted('edges')) await checkEdges({ openScene, check, outDir, context, base })
    if (wanted('pickers')) await checkPickers({ context, base, check, collectViolations, outDir })
    if (wanted('contextMenu')) await checkContextMenu({ context, base, check, outDir })
    if (wanted('largeGraphs')) await (await import('./largeGraphChecks.mjs')).checkLargeGraphs({ context, base, fake, check, outDir, collectViolations })
    if (wanted('workspaceDialogs')) await (await import('./workspaceDialogChecks.mjs')).checkWorkspaceDialogs({ openScene, check, outDir })
    if (wanted('settings')) await (await import('./settingsChecks.mjs')).checkSettingsWindow({ openScene, check, outDir, base })
    if (wanted('ai')) await (await import('./aiSettingsChecks.mjs')).checkAiSettings({ openScene, check, outDir, base })
    if (wanted('firstRun')) await (await import('./firstRunChecks.mjs')).checkFirstRun({ openScene, check, outDir })
    if (wanted('export')) await (await import('./exportChecks.mjs')).checkExport({ openScene, check, outDir })
    if (wanted('storylines')) await (await import('./storylineChecks.mjs')).checkStorylines({ openScene, check, outDir })
    if (wanted('cardFade')) await (await import('./cardFadeChecks.mjs')).checkCardFade({ context, base, fake, check })
    if (wanted('hosting')) await (await import('./hostingChecks.mjs')).checkHosting({ context, base, fake, check, outDir, collectViolations })
    if (wanted('citationGraph')) await (await import('./citationGraphChecks.mjs')).checkCitationGraph({ context, check, outDir, collectViolations, csp: CSP })
    if (wanted('zoteroSettings')) await (await import('./zoteroSettingsChecks.mjs')).checkZoteroSettings({ context, check, outDir, collectViolations, csp: CSP })
    if (wanted('graphDialog')) await (await import('./graphDialogChecks.mjs')).checkGraphDialog({ context, fake, check, outDir, collectViolations, csp: CSP, bundleVuePage })
    if (wanted('drop')) await (await import('./dropChecks.mjs')).checkDrop({ openScene, check, outDir })
    if (wanted('highlights')) await (await import('./highlightPickerChecks.mjs')).checkHighlightPicker({ context, fake, check, outDir, collectViolations, csp: CSP, bundleVuePage })
    if (wanted('mcp')) await (await import('./mcpChecks.mjs')).checkMcp({ openScene, check, outDir })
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

// Every card state on one page: a screenshot of each, and the layout and stacking a real browser
// gives them.
async function checkCards(context, base) {
  const page = await context.newPage()
  await page.setViewportSize({ width: 1340, height: 1460 })
  const problems = []
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()) })
  page.on('pageerror', (e) => problems.push(String(e)))
  await page.addInitScript({ content: collectViolations })
  await page.goto(`${base}/cards-harness.html`)
  const ready = await page.waitForSelector('body[data-harness-ready="true"] .node-card', { timeout: 15000 }).then(() => true, () => false)
  check('cards harness starts', ready, problems.join(' | '))
  if (!ready) return page.close()
  await page.click('[data-node-id="date-editor"] .node-date-chip')
  await page.waitForSelector('[data-node-id="date-editor"] .date-editor', { timeout: 2000 }).catch(() => {})
  await page.mouse.move(1330, 1450)
  await page.evaluate(() => document.fonts.ready)
  await page.waitForTimeout(200)

  const states = await page.evaluate(() => window.__kavexCards.states)
  mkdirSync(join(outDir, 'cards'), { recursive: true })
  await page.screenshot({ path: join(outDir, 'cards.png'), fullPage: true })
  let shot = 0
  for (const state of states) {
    const box = await page.locator(`[data-node-id="${state}"]`).boundingBox()
    if (!box) continue
    // A margin around the card: the delete button and the handles reach outside it.
    await page.screenshot({ path: join(outDir, 'cards', `${state}.png`), clip: { x: box.x - 20, y: box.y - 20, width: box.width + 40, height: box.height + 40 } })
    shot++
  }
  check('a screenshot of every card state', shot === states.length && states.length >= 25, `${shot} of ${states.length}`)

  const z = () => page.evaluate(() => Object.fromEntries(['plain', 'neighbor-highlighted', 'selected', 'dragging', 'resizing']
    .map((id) => [id, getComputedStyle(document.querySelector(`[data-node-id="${id}"]`)).zIndex])))
  const resting = await z()
  await page.evaluate(() => document.body.classList.add('node-dragging'))
  const dragging = await z()
  await page.evaluate(() => document.body.classList.remove('node-dragging'))
  check('cards stack 1, 100, 200, 1000', JSON.stringify(resting) === JSON.stringify({ plain: '1', 'neighbor-highlighted': '100', selected: '200', dragging: '1000', resizing: '1000' }), JSON.stringify(resting))
  check('while a drag runs the selected cards rise to 100000', dragging.selected === '100000' && dragging.dragging === '100000' && dragging.plain === '1' && dragging.resizing === '1000', JSON.stringify(dragging))

  const layout = await page.evaluate(() => {
    const card = (id) => document.querySelector(`[data-node-id="${id}"]`)
    const style = (el) => getComputedStyle(el)
    const rect = (el) => el.getBoundingClientRect()
    const plain = card('plain')
    const del = card('selected').querySelector('.delete-node-btn')
    return {
      border: style(plain).borderTopWidth,
      plainSize: [rect(plain).width, rect(plain).height],
      collapsedTitle: style(card('collapsed').querySelector('.node-header')).fontSize,
      tag: [rect(card('tag')).width, rect(card('tag')).height],
      tagRadius: style(card('tag')).borderTopLeftRadius,
      deleteBox: [rect(del).width, rect(del).height, rect(card('selected')).top - rect(del).top, rect(del).right - rect(card('selected')).right],
      commentHeader: card('comment').querySelector('.node-header') === null ? 'absent' : style(card('comment').querySelector('.node-header')).display,
      commentStyle: [style(card('comment')).borderTopStyle, style(card('comment').querySelector('.node-content')).fontStyle],
      hiddenTitle: style(card('text-hidden').querySelector('.node-header')).visibility,
      handles: [
        style(plain.querySelector('.resize-edge-w')).backgroundColor,
        getComputedStyle(plain.querySelector('.resize-corner-se'), '::before').visibility,
      ].join(),
      deprecated: style(card('deprecated').querySelector('.node-status-chip')).borderTopStyle,
      thumbnail: style(card('thumbnail').querySelector('.node-thumbnail img')).objectFit,
    }
  })
  check('cards have their border, size and the collapsed title 24 px for 37 characters',
    layout.border === '2px' && layout.plainSize.join('x') === '200x120' && layout.collapsedTitle === '24px', JSON.stringify(layout))
  check('a tag is a pill as wide as its title', layout.tag[0] < 150 && layout.tag[1] < 40 && layout.tagRadius === '50px', JSON.stringify(layout.tag))
  check('the delete button is 36 x 36 and stands 16 px out of the top right corner',
    JSON.stringify(layout.deleteBox) === JSON.stringify([36, 36, 16, 16]), JSON.stringify(layout.deleteBox))
  check('a comment is dashed and italic without its header; a hidden title is invisible',
    layout.commentHeader === 'none' && layout.commentStyle.join() === 'dashed,italic' && layout.hiddenTitle === 'hidden', JSON.stringify(layout))
  check('the thumbnail covers the card', layout.thumbnail === 'cover')
  await page.hover('[data-node-id="plain"] .node-content')
  const hovered = await page.evaluate(() => {
    const card = document.querySelector('[data-node-id="plain"]')
    return [
      getComputedStyle(card.querySelector('.resize-edge-w')).opacity,
      getComputedStyle(card.querySelector('.resize-corner-se'), '::before').visibility,
    ].join()
  })
  check('resize handles show only while the pointer is over the card',
    layout.handles === 'rgba(0, 0, 0, 0),hidden' && hovered === '0.3,visible', `${layout.handles} then ${hovered}`)

  const measured = await page.evaluate(() => {
    const card = document.querySelector('[data-node-id="tall"]')
    const before = [card.getAttribute('style'), card.querySelector('.node-content').getAttribute('style')]
    const size = window.__kavexCards.measureNodeContent(card, 200)
    const after = [card.getAttribute('style'), card.querySelector('.node-content').getAttribute('style')]
    return { size, same: JSON.stringify(before) === JSON.stringify(after), before, after, height: card.getBoundingClientRect().height }
  })
  check('measuring a tall card reads its whole content and leaves the card as it was',
    measured.size && measured.size.width === 200 && measured.size.height > 600 && measured.size.height <= 800 && measured.same && measured.height === 120,
    JSON.stringify(measured))

  const violations = await page.evaluate(() => window.__cspViolations)
  check('cards harness: no CSP violation, console error or warning', violations.length === 0 && problems.length === 0,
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
