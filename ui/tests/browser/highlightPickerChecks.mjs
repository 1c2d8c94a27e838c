// The highlight picker in headless Chromium, offered by the real PDF import over the real stores
// and the fake native: a marking without text and one imported before shown dimmed and locked,
// the rest ticked, real clicks on the boxes, the notes an import makes, and cancel by the backdrop.
// A screenshot of the offer.
import { join } from 'node:path'
import { openHarnessPage } from './harnessPage.mjs'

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
  const harness = await openHarnessPage({ entry: 'highlightPickerHarness.ts', globalName: 'KavexHighlightPickerHarness', name: 'highlights', context, fake, collectViolations, csp, bundleVuePage })
  const { page, problems } = harness
  try {
    const open = async () => {
      await page.goto(`${harness.url}?scene=empty`)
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

    await harness.checkClean(check, 'highlight picker page')
  } finally {
    await harness.close()
  }
}
