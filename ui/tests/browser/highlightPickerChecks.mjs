// The highlight picker in headless Chromium, offered by the real PDF import over the real stores
// and the fake native: a marking without text and one imported before shown dimmed and locked,
// the rest ticked, real clicks on the boxes, the notes an import makes, and cancel by the backdrop.
// A screenshot of the offer.
import { createServer } from 'node:http'
import { join } from 'node:path'

const html = '<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"><link rel="stylesheet" href="/highlights.css"></head><body style="margin:0;font-family:sans-serif"><div id="app"></div><script src="/highlights.js"></script></body></html>'

async function servePage(files, csp) {
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname
    const file = files[path]
    if (!file) {
      res.writeHead(404)
      res.end()
      return
    }
    res.writeHead(200, path.endsWith('.html') ? { 'content-type': file.type, 'content-security-policy': csp } : { 'content-type': file.type })
    res.end(file.body)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) }
}

// Each row as the page shows it.
const rowsOf = (page) => page.evaluate(() => [...document.querySelectorAll('.highlight-row')].map((row) => {
  const box = row.querySelector('input')
  return {
    text: row.querySelector('.highlight-text').textContent,
    meta: row.querySelector('.highlight-meta').textContent,
    checked: box.checked,
    disabled: box.disabled,
    opacity: getComputedStyle(row.querySelector('.highlight-choice')).opacity,
    swatch: getComputedStyle(row.querySelector('.highlight-swatch')).backgroundColor,
  }
}))

export async function checkHighlightPicker({ context, fake, check, outDir, collectViolations, csp, bundleVuePage }) {
  const outputs = await bundleVuePage('highlightPickerHarness.ts', 'KavexHighlightPickerHarness', { cssCodeSplit: false })
  const css = outputs.filter((o) => o.type === 'asset' && o.fileName.endsWith('.css')).map((o) => String(o.source)).join('\n')
  const served = await servePage({
    '/highlights.html': { type: 'text/html; charset=utf-8', body: html },
    '/highlights.js': { type: 'text/javascript; charset=utf-8', body: outputs.find((o) => o.type === 'chunk').code },
    '/highlights.css': { type: 'text/css', body: css },
  }, csp)
  const page = await context.newPage()
  await page.setViewportSize({ width: 1000, height: 720 })
  const problems = []
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()) })
  page.on('pageerror', (e) => problems.push(String(e)))
  await page.addInitScript({ content: collectViolations })
  await page.addInitScript({ content: fake })
  try {
    const open = async () => {
      await page.goto(`${served.base}/highlights.html?scene=empty`)
      return page.waitForSelector('.highlight-dialog', { timeout: 15000 }).then(() => true, () => false)
    }
    check('the highlight picker opens once the PDF is imported', await open(), problems.join(' | '))

    const layout = await page.evaluate(() => {
      const panel = document.querySelector('.highlight-dialog').getBoundingClientRect()
      const backdrop = document.querySelector('.highlight-backdrop').getBoundingClientRect()
      const name = document.querySelector('.highlight-filename')
      return {
        centred: Math.abs(panel.left + panel.width / 2 - innerWidth / 2) < 1 && Math.abs(panel.top + panel.height / 2 - innerHeight / 2) < 1,
        covers: backdrop.width === innerWidth && backdrop.height === innerHeight,
        heading: document.querySelector('.highlight-heading').textContent,
        nameCut: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === 'ellipsis',
        lead: document.querySelector('.highlight-lead').textContent,
        note: document.querySelector('.highlight-unavailable-note')?.textContent.trim() ?? null,
        buttons: [...document.querySelectorAll('.highlight-footer button')].map((b) => b.textContent.trim()),
      }
    })
    check('a centred dialog over a backdrop of the whole window, headed "Import highlights", the long file name cut',
      layout.centred && layout.covers && layout.heading === 'Import highlights' && layout.nameCut, JSON.stringify(layout))
    check('the lead counts all four markings and the note counts the one without text',
      layout.lead === '4 highlights found in this PDF.' &&
        layout.note === '1 highlights record only the marked region. Zotero and Acrobat store the text; macOS Preview does not.',
      JSON.stringify(layout))

    const rows = await rowsOf(page)
    const expected = [
      ['Attention lets every position look at every other one in a single step.', 'Page 1 · Ann Author', true, false, '1', 'rgb(250, 204, 21)'],
      ['This PDF does not store the text of this highlight', 'Page 2', false, true, '0.55', 'rgba(0, 0, 0, 0)'],
      ['Earlier models read the sequence one token after the other.', 'Page 3 · Bo · already imported', false, true, '0.55', 'rgb(96, 165, 250)'],
      ['The cost grows with the square of the length,\nwhich limits long inputs.', 'Page 5', true, false, '1', 'rgb(248, 113, 113)'],
    ]
    check('rows: ticked when importable; the one without text and the one imported before dimmed and locked',
      JSON.stringify(rows.map((r) => [r.text, r.meta, r.checked, r.disabled, r.opacity, r.swatch])) === JSON.stringify(expected),
      JSON.stringify(rows))
    check('the footer offers Cancel and "Import 2"', JSON.stringify(layout.buttons) === JSON.stringify(['Cancel', 'Import 2']), JSON.stringify(layout.buttons))
    await page.screenshot({ path: join(outDir, 'highlight-picker.png') })

    // A real click on a locked box changes nothing; one on a ticked row's text unticks it.
    await page.click('.highlight-row:nth-child(3) .highlight-check', { force: true })
    await page.click('.highlight-row:nth-child(1) .highlight-text')
    const after = await rowsOf(page)
    const button = await page.textContent('.highlight-confirm')
    check('a click on the locked row does nothing; a click on the first row unticks it ("Import 1")',
      JSON.stringify(after.map((r) => r.checked)) === '[false,false,false,true]' && button.trim() === 'Import 1',
      JSON.stringify({ after, button }))

    await page.click('.highlight-confirm')
    await page.waitForFunction(() => window.__highlightsMade.value !== null, null, { timeout: 5000 }).catch(() => {})
    const result = await page.evaluate(() => ({ events: window.__highlightEvents, made: window.__highlightsMade.value, open: !!document.querySelector('.highlight-dialog') }))
    check('the import sends the ticked marking and makes its note 420 right of the document, cited by it and coloured',
      JSON.stringify(result.events) === '[[5]]' && !result.open &&
        JSON.stringify(result.made) === JSON.stringify([{ title: 'The cost grows with the square of the length, which limits long inputs.'.slice(0, 57) + '...', x: 520, y: 100, color: '#f87171', citedBy: 'document' }]),
      JSON.stringify(result))

    check('the picker opens again for a second look', await open())
    await page.mouse.click(20, 20)
    const cancelled = await page.evaluate(() => ({ events: window.__highlightEvents, open: !!document.querySelector('.highlight-dialog') }))
    check('a click on the backdrop cancels', JSON.stringify(cancelled.events) === '["cancel"]' && !cancelled.open, JSON.stringify(cancelled))

    const violations = await page.evaluate(() => window.__cspViolations)
    check('highlight picker page: no CSP violation, console error or warning', violations.length === 0 && problems.length === 0,
      [...violations, ...problems].join(' | '))
  } finally {
    await page.close()
    await served.close()
  }
}
