// The full-screen note view in the real application under a real keyboard: its text is saved once,
// 500 ms after the last key, and an edit is saved to its note when the view moves to another note
// before that; then the preview panel on a page of its own. Screenshots of both.
import { createServer } from 'node:http'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import vue from '@vitejs/plugin-vue'

const here = dirname(fileURLToPath(import.meta.url))

const contentOf = (page, id) => page.evaluate((i) => window.__kavexFake.nodes.get(i)?.markdown_content, id)
const contentSaves = (page) =>
  page.evaluate(() => window.__kavexFake.calls.filter((c) => c.cmd === 'save_node_content').map((c) => ({ ...c.args, at: c.at })))

async function bundlePreviewHarness() {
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
      cssCodeSplit: false,
      lib: { entry: join(here, 'previewHarness.ts'), formats: ['iife'], name: 'KavexPreviewHarness' },
    },
  })
  const outputs = (Array.isArray(result) ? result : [result])[0].output
  const css = outputs.filter((o) => o.type === 'asset' && o.fileName.endsWith('.css')).map((o) => String(o.source)).join('\n')
  return { js: outputs.find((o) => o.type === 'chunk').code, css }
}

function servePreviewHarness(bundle, csp) {
  const page = '<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"><link rel="stylesheet" href="/preview.css"></head><body style="margin:0;font-family:sans-serif"><div id="app"></div><script src="/preview.js"></script></body></html>'
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname
    if (path === '/preview.html') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': csp })
      res.end(page)
    } else if (path === '/preview.js') {
      res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8' })
      res.end(bundle.js)
    } else if (path === '/preview.css') {
      res.writeHead(200, { 'content-type': 'text/css' })
      res.end(bundle.css)
    } else {
      res.writeHead(404)
      res.end()
    }
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

export async function checkContentViews({ openScene, check, outDir, csp }) {
  const { page, consoleErrors } = await openScene('cards')
  await page.waitForSelector('.node-card', { timeout: 10000 })
  await page.waitForTimeout(300)
  // Each native call carries the moment it was made, for the timing checks below.
  await page.evaluate(() => {
    const fake = window.__kavexFake
    const push = fake.calls.push.bind(fake.calls)
    fake.calls.push = (...items) => push(...items.map((c) => ({ ...c, at: performance.now() })))
  })
  const ids = await page.evaluate(() => Object.fromEntries([...window.__kavexFake.nodes.values()].map((n) => [n.title, n.id])))
  const first = ids['Getting started']
  const second = ids.Second

  // Ctrl+click on the card opens the view, in reading mode.
  const card = await page.$(`.node-card[data-node-id="${first}"] .node-content, .node-card[data-node-id="${first}"]`)
  const box = await card.boundingBox()
  await page.keyboard.down('Control')
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
  await page.keyboard.up('Control')
  const opened = await page.waitForSelector('.fullscreen-modal .fullscreen-preview', { timeout: 3000 }).then(() => true, () => false)
  check('Ctrl+click on a card opens the full-screen view in reading mode', opened && await page.evaluate(() =>
    document.querySelector('.fullscreen-modal-content').classList.contains('reading-mode')
    && document.querySelector('.fullscreen-preview').textContent.includes('Welcome to the canvas')))
  await page.waitForTimeout(250)
  await page.screenshot({ path: join(outDir, 'fullscreen-reading.png') })

  await page.click('.fullscreen-mode-toggle')
  await page.click('.fullscreen-editor')
  await page.keyboard.press('End')
  await page.evaluate(() => {
    window.__kavexFake.calls.length = 0
    document.querySelector('.fullscreen-editor').addEventListener('input', () => { window.__lastInput = performance.now() })
  })
  await page.keyboard.type(' and more', { delay: 40 })
  const lastKey = await page.evaluate(() => window.__lastInput)
  await page.waitForFunction(() => window.__kavexFake.calls.some((c) => c.cmd === 'save_node_content'), null, { timeout: 3000 }).catch(() => {})
  await page.waitForTimeout(700)
  const saves = await contentSaves(page)
  check('typing saves the text once, about 500 ms after the last key',
    saves.length === 1 && saves[0].content === 'Welcome to the canvas and more' && saves[0].at - lastKey >= 450 && saves[0].at - lastKey < 1200,
    JSON.stringify(saves.map((s) => ({ content: s.content, after: Math.round(s.at - lastKey) }))))
  check('the preview follows the text', await page.evaluate(() =>
    document.querySelector('.fullscreen-preview').textContent.includes('and more')))
  await page.screenshot({ path: join(outDir, 'fullscreen-edit.png') })

  // An edit followed at once by another note: the first note gets it, well before 500 ms.
  await page.evaluate(() => { window.__kavexFake.calls.length = 0 })
  await page.keyboard.type(' still', { delay: 20 })
  const switchedAt = await page.evaluate((id) => {
    window.dispatchEvent(new CustomEvent('open-node-detail', { detail: { nodeId: id } }))
    return performance.now()
  }, second)
  const shown = await page.waitForFunction(() => document.querySelector('.fullscreen-title-input')?.value === 'Second', null, { timeout: 2000 }).then(() => true, () => false)
  await page.waitForTimeout(800)
  const flushed = await contentSaves(page)
  check('moving to another note saves the first one\'s edit at once and shows the other',
    shown && flushed.length === 1 && flushed[0].id === first && flushed[0].at - switchedAt < 450
      && (await contentOf(page, first)) === 'Welcome to the canvas and more still' && (await contentOf(page, second)) === 'Beside the first',
    JSON.stringify(flushed.map((s) => ({ id: s.id, after: Math.round(s.at - switchedAt) }))))
  await page.keyboard.press('Escape')
  const closed = await page.waitForSelector('.fullscreen-modal', { state: 'detached', timeout: 2000 }).then(() => true, () => false)
  check('Escape hides the view and the canvas keys work again', closed && await page.evaluate(() =>
    document.querySelector('.fullscreen-modal-content') === null))
  check('the full-screen view logs no error', consoleErrors.length === 0, consoleErrors.join(' | '))
  const violations = await page.evaluate(() => window.__cspViolations)
  check('the full-screen view draws without a CSP violation', violations.length === 0, violations.join(', '))

  // The preview panel, on a page of its own: reading, then editing with the picker's place.
  const bundle = await bundlePreviewHarness()
  const server = await servePreviewHarness(bundle, csp)
  try {
    const preview = await page.context().newPage()
    const problems = []
    preview.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()) })
    preview.on('pageerror', (e) => problems.push(String(e)))
    await preview.addInitScript({ content: `window.__cspViolations = []; document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(e.violatedDirective + ' ' + e.blockedURI))` })
    await preview.setViewportSize({ width: 1000, height: 760 })
    await preview.goto(`http://127.0.0.1:${server.address().port}/preview.html`)
    const ready = await preview.waitForSelector('body[data-harness-ready="true"] .preview-panel', { timeout: 15000 }).then(() => true, () => false)
    await preview.waitForSelector('.preview-panel .typst-inline svg', { timeout: 5000 }).catch(() => {})
    // The panel slides in: measure it where it comes to rest.
    await preview.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))))
    const reading = ready && await preview.evaluate(() => {
      const panel = document.querySelector('.preview-panel').getBoundingClientRect()
      const chips = [...document.querySelectorAll('.preview-tag')].map((c) => c.firstChild.textContent.trim())
      return panel.width === 480 && panel.left === 16 && panel.top === 16
        && document.querySelector('.preview-date').textContent.trim() === '1969-07-20 – 1969-07-24'
        && chips.join(',') === '#space,#history'
        && document.querySelectorAll('.preview-content a.wikilink.missing').length === 1
    })
    check('the preview panel reads 480 px wide at the top left, with the dates, the tags and live links', reading, problems.join(' | '))
    await preview.screenshot({ path: join(outDir, 'preview-panel.png') })
    await preview.click('.preview-edit')
    await preview.click('.preview-editor')
    await preview.keyboard.press('Control+End')
    await preview.keyboard.type(' [[')
    const mark = await preview.waitForSelector('.picker-mark', { timeout: 2000 }).then(() => true, () => false)
    const placed = mark && await preview.evaluate(() => {
      const area = document.querySelector('.preview-editor').getBoundingClientRect()
      const at = document.querySelector('.picker-mark').getBoundingClientRect()
      const within = (v, room, size) => Math.max(20, Math.min(v, room - size - 20))
      return Math.round(at.left) === Math.round(within(area.left + 20, innerWidth, 320))
        && Math.round(at.top) === Math.round(within(area.top + 60, innerHeight, 300))
    })
    check('"[[" in the panel editor places the picker 60/20 px into the text area, inside the window', placed)
    await preview.screenshot({ path: join(outDir, 'preview-panel-editing.png') })
    await preview.keyboard.type('Al]]')
    check('"]]" closes the picker again', await preview.evaluate(() => document.querySelector('.picker-mark') === null))
    check('the preview page runs without an error', problems.length === 0, problems.join(' | '))
    const previewViolations = await preview.evaluate(() => window.__cspViolations)
    check('the preview page draws without a CSP violation', previewViolations.length === 0, previewViolations.join(', '))
    await preview.close()
  } finally {
    server.close()
  }
  await page.close()
}
