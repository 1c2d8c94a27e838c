// The export dialog in headless Chromium over the fake native, opened as a user does: three cards
// selected with the pointer, a right click, "Export selection...". The format buttons, the busy
// state under a slow compile, a failed compile in the error box, a cancelled save that keeps the
// dialog and a saved one that closes it, both formats against the fake's call log. Screenshots in
// the light and the dark theme.
import { join } from 'node:path'

const PICKED = ['Card 1', 'Card 2', 'Card 5']
const PDF_BYTES = [37, 80, 68, 70]

const visible = (page, selector) => page.waitForSelector(selector, { timeout: 5000 }).then(() => true, () => false)
const gone = (page, selector) => page.waitForSelector(selector, { state: 'detached', timeout: 5000 }).then(() => true, () => false)
const titleIds = (page) => page.evaluate(() => Object.fromEntries([...window.__kavexFake.nodes.values()].map((n) => [n.title, n.id])))
const clearCalls = (page) => page.evaluate(() => { window.__kavexFake.calls.length = 0 })
const commands = (page) => page.evaluate(() => window.__kavexFake.calls.map((c) => c.cmd)
  .filter((c) => c === 'compile_typst_pdf' || c === 'save_export_file'))
const callsOf = (page, cmd) => page.evaluate((c) => window.__kavexFake.callsOf(c), cmd)
const confirmState = (page) => page.$eval('.export-confirm', (b) => ({ text: b.textContent.trim(), disabled: b.disabled }))
const errorText = (page) => page.evaluate(() => document.querySelector('.export-error')?.textContent ?? null)

/** A blank spot low on a card, clear of its text and its links. */
const cardSpot = (page, id) => page.evaluate((i) => {
  const r = document.querySelector(`.node-card[data-node-id="${i}"]`).getBoundingClientRect()
  return { x: r.left + r.width * 0.5, y: r.top + r.height * 0.88 }
}, id)

/** Makes the next compile wait until the page calls `__finishCompile`. */
const holdCompile = (page) => page.evaluate((bytes) => {
  window.__kavexFake.handle('compile_typst_pdf', () => new Promise((resolve) => { window.__finishCompile = () => resolve(bytes) }))
}, PDF_BYTES)
const answerCompile = (page) => page.evaluate((bytes) => window.__kavexFake.handle('compile_typst_pdf', () => bytes), PDF_BYTES)
const failCompile = (page, text) => page.evaluate((t) => window.__kavexFake.handle('compile_typst_pdf', () => { throw t }), text)
const answerSave = (page, path) => page.evaluate((p) => { window.__kavexFake.saveDialogAnswer = p }, path)

export async function checkExport({ openScene, check, outDir }) {
  const { page, consoleErrors } = await openScene('edges')
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.waitForSelector('.node-card', { timeout: 10000 })
  await page.waitForTimeout(400)
  const ids = await titleIds(page)

  // Click the first, Shift+click the others, right-click one of them, "Export selection...".
  async function openDialog() {
    const [first, ...more] = PICKED.map((t) => ids[t])
    const spot = await cardSpot(page, first)
    await page.mouse.click(spot.x, spot.y)
    await page.keyboard.down('Shift')
    for (const id of more) {
      const p = await cardSpot(page, id)
      await page.mouse.click(p.x, p.y)
    }
    await page.keyboard.up('Shift')
    const last = await cardSpot(page, more.at(-1))
    await page.mouse.click(last.x, last.y, { button: 'right' })
    await page.waitForSelector('.context-menu', { timeout: 2000 }).catch(() => {})
    await page.click('.context-menu-item[data-entry="export-selection"]')
    return visible(page, '.export-dialog')
  }

  const selected = async () => page.$$eval('.node-card.selected', (els) => els.length)
  check('"Export selection..." on three selected cards opens the export dialog', await openDialog(), `selected ${await selected()}`)
  const layout = await page.evaluate(() => {
    const backdrop = document.querySelector('.export-backdrop')
    const panel = document.querySelector('.export-dialog')
    const b = backdrop.getBoundingClientRect()
    return {
      zIndex: getComputedStyle(backdrop).zIndex,
      covers: b.left === 0 && b.top === 0 && b.width === innerWidth && b.height === innerHeight,
      width: panel.getBoundingClientRect().width,
      role: panel.getAttribute('role'),
      modal: panel.getAttribute('aria-modal'),
      heading: document.querySelector('.export-heading')?.textContent,
      count: document.querySelector('.export-count')?.textContent,
      formats: [...document.querySelectorAll('.export-format')].map((f) => f.dataset.format),
      fields: ['.export-title', '.export-author', '.export-paper', '.export-connections'].map((s) => document.querySelector(s) !== null),
    }
  })
  check('the dialog is a modal panel 440 px wide on a backdrop at 3200, headed "Export document", "3 nodes"',
    layout.zIndex === '3200' && layout.covers && layout.width === 440 && layout.role === 'dialog' && layout.modal === 'true' &&
      layout.heading === 'Export document' && layout.count === '3 nodes', JSON.stringify(layout))
  check('PDF comes first, then Typst source; the three fields and the checkbox are there',
    layout.formats.join() === 'pdf,typst' && layout.fields.every(Boolean), JSON.stringify(layout))

  // The chosen format is outlined in the primary colour; the other is not.
  const outlines = () => page.evaluate(() => {
    const probe = document.createElement('div')
    probe.style.color = 'var(--primary-color, #3b82f6)'
    document.body.appendChild(probe)
    const primary = getComputedStyle(probe).color
    probe.remove()
    return Object.fromEntries([...document.querySelectorAll('.export-format')].map((f) =>
      [f.dataset.format, getComputedStyle(f).borderTopColor === primary]))
  })
  const first = await outlines()
  await page.click('.export-format[data-format="typst"]')
  const second = await outlines()
  check('the chosen format is outlined in the primary colour, and a click moves the outline',
    first.pdf && !first.typst && !second.pdf && second.typst, JSON.stringify({ first, second }))
  await page.click('.export-format[data-format="pdf"]')
  await page.screenshot({ path: join(outDir, 'export-dialog-light.png') })

  // A click inside the panel keeps it, and neither pans the canvas behind nor changes its selection.
  const viewBefore = await page.evaluate(() => document.querySelector('.nodes-layer')?.style.transform)
  const selectedBefore = await selected()
  const heading = await page.locator('.export-heading').boundingBox()
  await page.mouse.move(heading.x + 10, heading.y + 8)
  await page.mouse.down()
  await page.mouse.move(heading.x + 120, heading.y + 60, { steps: 4 })
  await page.mouse.up()
  await page.click('.export-heading')
  const inside = await page.evaluate(() => ({
    open: document.querySelector('.export-dialog') !== null,
    view: document.querySelector('.nodes-layer')?.style.transform,
    selected: document.querySelectorAll('.node-card.selected').length,
  }))
  check('a click or a drag inside the panel leaves it open, the canvas unmoved and its selection as it was',
    inside.open && inside.view === viewBefore && inside.selected === selectedBefore, JSON.stringify({ ...inside, viewBefore, selectedBefore }))

  // A slow compile: "Exporting..." and disabled; a second press starts nothing. The save is cancelled.
  const today = await page.evaluate(() => new Date().toISOString().slice(0, 10))
  await clearCalls(page)
  await holdCompile(page)
  await answerSave(page, null)
  await page.click('.export-confirm')
  await page.waitForFunction(() => document.querySelector('.export-confirm')?.disabled === true, null, { timeout: 3000 }).catch(() => {})
  const busy = await confirmState(page)
  const box = await page.locator('.export-confirm').boundingBox()
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
  await page.waitForTimeout(150)
  const whileBusy = await commands(page)
  await page.screenshot({ path: join(outDir, 'export-dialog-busy.png') })
  check('while the compile runs the button reads "Exporting..." and is disabled, and a second press adds nothing',
    busy.text === 'Exporting...' && busy.disabled && whileBusy.join() === 'compile_typst_pdf', JSON.stringify({ busy, whileBusy }))
  await page.evaluate(() => window.__finishCompile())
  await page.waitForFunction(() => document.querySelector('.export-confirm')?.textContent.trim() === 'Export', null, { timeout: 3000 }).catch(() => {})
  const cancelled = {
    open: await page.evaluate(() => document.querySelector('.export-dialog') !== null),
    error: await errorText(page),
    button: await confirmState(page),
    cmds: await commands(page),
    save: (await callsOf(page, 'save_export_file'))[0],
  }
  check('a cancelled save keeps the dialog open with no error, ready again',
    cancelled.open && cancelled.error === null && !cancelled.button.disabled && cancelled.cmds.join() === 'compile_typst_pdf,save_export_file',
    JSON.stringify({ ...cancelled, save: undefined }))
  check('the save proposes "kavex-export-{date}.pdf" with the extension "pdf" and the compiled bytes unchanged',
    cancelled.save?.suggestedName === `kavex-export-${today}.pdf` && cancelled.save?.extension === 'pdf' &&
      JSON.stringify(cancelled.save?.data) === JSON.stringify(PDF_BYTES), JSON.stringify(cancelled.save))

  // A failed compile: its diagnostics in the red box, the dialog stays.
  await clearCalls(page)
  await failCompile(page, 'unknown variable: x; expected pattern')
  await page.click('.export-confirm')
  const failedShown = await visible(page, '.export-error')
  const failure = await page.evaluate(() => {
    const el = document.querySelector('.export-error')
    return el && { text: el.textContent, color: getComputedStyle(el).color, open: document.querySelector('.export-dialog') !== null }
  })
  check('a failed compile shows "PDF compilation failed: ..." in a red box and the dialog stays',
    failedShown && failure.text === 'PDF compilation failed: unknown variable: x; expected pattern' && failure.open &&
      /^rgb\((2[0-9]{2}), ([0-9]{1,2}|1[0-2][0-9]), ([0-9]{1,2}|1[0-2][0-9])\)$/.test(failure.color) &&
      (await commands(page)).join() === 'compile_typst_pdf', JSON.stringify(failure))
  await page.screenshot({ path: join(outDir, 'export-dialog-error.png') })

  // A saved path closes it: one PDF with the three notes and the links among them.
  await clearCalls(page)
  await answerCompile(page)
  await answerSave(page, '/exports/browser-notes.pdf')
  await page.fill('.export-title', 'Browser Notes')
  await page.fill('.export-author', 'Ada')
  await page.selectOption('.export-paper', 'us-letter')
  await page.click('.export-confirm')
  const closed = await gone(page, '.export-dialog')
  const saved = await page.evaluate(() => ({
    source: window.__kavexFake.callsOf('compile_typst_pdf')[0]?.source ?? '',
    save: window.__kavexFake.callsOf('save_export_file')[0],
    stored: [...(window.__kavexFake.savedExports.get('/exports/browser-notes.pdf') ?? [])],
  }))
  const sections = [...saved.source.matchAll(/^== (Card \d+)$/gm)].map((m) => m[1])
  check('a saved path closes the dialog and the file holds the compiled bytes',
    closed && saved.save?.suggestedName === `browser-notes-${today}.pdf` && JSON.stringify(saved.stored) === JSON.stringify(PDF_BYTES),
    JSON.stringify({ closed, save: saved.save?.suggestedName, stored: saved.stored }))
  check('the document has the three notes, the fields and the connections among them',
    sections.join() === 'Card 1,Card 2,Card 5' && saved.source.includes('paper: "us-letter",') &&
      saved.source.includes('[Browser Notes]') && saved.source.includes('#text(size: 12pt)[Ada]') &&
      saved.source.includes('= Connections') && saved.source.includes('- Card 1 → Card 2') && saved.source.includes('- Card 1 → Card 5'),
    saved.source.slice(0, 1500))

  // Typst source: no compile, the UTF-8 text itself saved as ".typ".
  await clearCalls(page)
  await answerSave(page, '/exports/notes.typ')
  check('the dialog opens again from the context menu', await openDialog())
  await page.click('.export-format[data-format="typst"]')
  await page.fill('.export-title', 'Notes')
  await page.click('.export-confirm')
  const typstClosed = await gone(page, '.export-dialog')
  const typst = await page.evaluate(() => {
    const save = window.__kavexFake.callsOf('save_export_file')[0]
    return { save: save && { ...save, data: undefined }, text: save ? new TextDecoder().decode(Uint8Array.from(save.data)) : '' }
  })
  check('Typst source is saved as "{name}.typ" with the extension "typ" and no compile',
    typstClosed && (await commands(page)).join() === 'save_export_file' && typst.save?.suggestedName === `notes-${today}.typ` &&
      typst.save?.extension === 'typ' && typst.text.startsWith('#set page(\n  paper: "a4",') && typst.text.includes('== Card 5'),
    JSON.stringify(typst).slice(0, 600))

  // Cancel and the backdrop close without a call.
  await clearCalls(page)
  await openDialog()
  await page.click('.export-cancel')
  const cancelCloses = await gone(page, '.export-dialog')
  await openDialog()
  await page.mouse.click(20, 400)
  const backdropCloses = await gone(page, '.export-dialog')
  check('Cancel and a click on the backdrop close the dialog without exporting',
    cancelCloses && backdropCloses && (await commands(page)).length === 0)

  // The dark theme: the choice of paper is drawn by the page, not as a white toolkit box.
  await page.click('.toolbar-theme')
  await page.waitForTimeout(350)
  await openDialog()
  await failCompile(page, 'unknown font family: Missing Sans')
  await page.click('.export-confirm')
  await visible(page, '.export-error')
  const dark = await page.evaluate(() => {
    const select = getComputedStyle(document.querySelector('.export-paper'))
    const panel = getComputedStyle(document.querySelector('.export-dialog'))
    return { theme: document.documentElement.getAttribute('data-theme'), appearance: select.appearance,
      select: select.backgroundColor, panel: panel.backgroundColor, text: panel.color }
  })
  const lightness = (rgb) => (rgb.match(/\d+/g) ?? ['255', '255', '255']).slice(0, 3).reduce((a, v) => a + Number(v), 0) / 3
  check('under the dark theme the panel and the paper choice are dark with light text',
    dark.theme === 'dark' && dark.appearance === 'none' && lightness(dark.select) < 100 && lightness(dark.panel) < 100 && lightness(dark.text) > 150,
    JSON.stringify(dark))
  await page.screenshot({ path: join(outDir, 'export-dialog-dark.png') })
  // Below 472 px the panel keeps 16 px of backdrop on either side.
  await page.setViewportSize({ width: 400, height: 800 })
  const narrow = await page.evaluate(() => {
    const r = document.querySelector('.export-dialog').getBoundingClientRect()
    return { left: r.left, width: r.width }
  })
  check('in a window 400 px wide the panel is 368 px wide, 16 px from each edge', narrow.width === 368 && narrow.left === 16, JSON.stringify(narrow))
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.click('.export-cancel')

  check('the export runs without console errors', consoleErrors.length === 0, consoleErrors.join(' | '))
  await page.close()
}
