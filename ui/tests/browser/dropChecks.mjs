// Files dropped onto the window, in headless Chromium over the fake native: the shell's drop event
// with physical pixels on a screen of scale factor 2, three PDFs and an ontology placing their
// notes at the drop point and 300 and 600 below it, then two bibliographies with collections whose
// options dialogs come in turn, the first imported untagged and force-directed, the second
// cancelled. Screenshots of the placed notes and of the dialog.
import { join } from 'node:path'

const visible = (page, selector) => page.waitForSelector(selector, { timeout: 5000 }).then(() => true, () => false)
const gone = (page, selector) => page.waitForSelector(selector, { state: 'detached', timeout: 5000 }).then(() => true, () => false)

// Where each card of these titles stands on the screen (top-left, rounded), and its stored place.
const placed = (page, titles) => page.evaluate((wanted) => Object.fromEntries(wanted.map((title) => {
  const node = [...window.__kavexFake.nodes.values()].find((n) => n.title === title)
  const card = node && document.querySelector(`.node-card[data-node-id="${node.id}"]`)
  const r = card?.getBoundingClientRect()
  return [title, node ? {
    x: node.canvas_x, y: node.canvas_y,
    left: r ? Math.round(r.left) : null, top: r ? Math.round(r.top) : null, zoom: r ? r.width / node.width : null,
  } : null]
})), titles)

const csl = (entries) => JSON.stringify(entries.map((e) => ({ id: e.key, type: 'article-journal', 'citation-key': e.key, ...e })))

export async function checkDrop({ openScene, check, outDir }) {
  // A canvas with a note already: the first notes on an empty canvas make it fit the view to them.
  const { page, consoleErrors, mounted } = await openScene()
  check('the canvas opens for the drop checks', mounted, consoleErrors.join(' | '))
  if (!mounted) return page.close()
  await page.setViewportSize({ width: 1280, height: 1000 })
  await page.waitForSelector('.canvas-viewport', { timeout: 10000 })
  await page.waitForFunction(() => window.__kavexFake.listenerCount('window-file-drop') === 1, null, { timeout: 10000 })
    .catch(() => {})

  // ---- three PDFs and an ontology, dropped at window point (300, 150) on a screen of scale 2 ----
  const drop = { x: 300, y: 150 }
  await page.evaluate(({ x, y }) => {
    const fake = window.__kavexFake
    fake.scaleFactor = 2
    for (const name of ['alpha', 'beta', 'gamma']) fake.files.set(`/home/user/Downloads/${name}.pdf`, '%PDF-1.7\n')
    fake.files.set('/home/user/Downloads/terms.ttl', '')
    fake.ontologyTerms.set('/home/user/Downloads/terms.ttl', [{ iri: 'http://example.org/Term', title: 'Term', kind: 'class' }])
    fake.emit('window-file-drop', {
      paths: ['/home/user/Downloads/alpha.pdf', '/home/user/Downloads/terms.ttl', '/home/user/Downloads/beta.pdf', '/home/user/Downloads/gamma.pdf'],
      position: { x: x * 2, y: y * 2 },
    })
  }, drop)
  await page.waitForFunction(() => ['alpha', 'beta', 'gamma', 'Term'].every((t) =>
    [...window.__kavexFake.nodes.values()].some((n) => n.title === t)), null, { timeout: 10000 }).catch(() => {})
  await page.waitForTimeout(400)
  const pdfs = await placed(page, ['alpha', 'beta', 'gamma'])
  const a = pdfs.alpha
  const zoom = a?.zoom ?? 1
  check('the first PDF\'s card lies under the pointer: its top-left at the drop point',
    a !== null && a.left === drop.x && a.top === drop.y, JSON.stringify(pdfs))
  check('the second and third stand 300 and 600 below it on the canvas, the ontology between them taking no room',
    a !== null && pdfs.beta?.x === a.x && pdfs.beta?.y === a.y + 300 && pdfs.gamma?.x === a.x && pdfs.gamma?.y === a.y + 600,
    JSON.stringify(pdfs))
  check('and on the screen, at the canvas zoom',
    pdfs.beta?.top === Math.round(drop.y + 300 * zoom) && pdfs.gamma?.top === Math.round(drop.y + 600 * zoom),
    `zoom ${zoom}: ${JSON.stringify(pdfs)}`)
  const ontology = await page.evaluate(() => window.__kavexFake.callsOf('import_ontology'))
  check('the ontology went to the native import with class nodes and the hierarchical layout',
    ontology.length === 1 && ontology[0].input.createClassNodes === true && ontology[0].input.layout === 'hierarchical',
    JSON.stringify(ontology))
  const pdfNote = await page.evaluate(() => [...window.__kavexFake.nodes.values()].find((n) => n.title === 'alpha')?.markdown_content)
  check('a PDF without a text layer says so in its note', pdfNote === '_PDF has no extractable text (may be image-only)_', String(pdfNote))
  await page.screenshot({ path: join(outDir, 'drop-pdfs.png') })

  // ---- two bibliographies with collections: their dialogs in turn ----
  await page.evaluate((entries) => {
    const fake = window.__kavexFake
    fake.scaleFactor = 1
    fake.files.set('/home/user/Downloads/Reading List.json', entries.first)
    fake.files.set('/home/user/Downloads/thesis.json', entries.second)
    fake.calls.length = 0
    fake.emit('window-file-drop', { paths: ['/home/user/Downloads/Reading List.json', '/home/user/Downloads/thesis.json'], position: { x: 700, y: 200 } })
  }, {
    first: csl(Array.from({ length: 6 }, (_, i) => ({ key: `r${i}`, title: `Reading ${i + 1}`, collections: ['Reading List'] }))),
    second: csl([{ key: 't1', title: 'Thesis source', collections: ['Thesis'], attachments: [{ path: '/home/user/t1.pdf' }] }]),
  })
  check('a bibliography with a collection opens the import options dialog', await visible(page, '.import-options-modal'))
  const dialog = await page.evaluate(() => {
    const overlay = document.querySelector('.import-options-overlay')
    const panel = document.querySelector('.import-options-modal')
    const o = overlay.getBoundingClientRect()
    return {
      zIndex: getComputedStyle(overlay).zIndex,
      covers: o.left === 0 && o.top === 0 && o.width === innerWidth && o.height === innerHeight,
      width: panel.getBoundingClientRect().width,
      title: document.querySelector('.import-options-title')?.textContent.trim(),
      file: document.querySelector('.import-options-filename')?.textContent.trim(),
      count: document.querySelector('.import-options-count')?.textContent.trim(),
      hints: [...document.querySelectorAll('.import-options-hint')].map((h) => h.textContent.trim()),
      attachmentsDisabled: document.querySelector('.import-options-attachments')?.disabled,
      button: document.querySelector('.import-options-confirm')?.textContent.trim(),
    }
  })
  check('the first one shows: "Import Options", its name, "6 citations found", its collection, no attachments',
    dialog.zIndex === '10000' && dialog.covers && dialog.width === 480 && dialog.title === 'Import Options' &&
      dialog.file === 'Reading List.json' && dialog.count === '6 citations found' &&
      JSON.stringify(dialog.hints) === JSON.stringify(['Collection: Reading List', 'No attachments found']) &&
      dialog.attachmentsDisabled === true && dialog.button === 'Import 6 citations', JSON.stringify(dialog))
  await page.screenshot({ path: join(outDir, 'drop-import-options.png') })

  await page.click('.import-options-tag')
  await page.click('[data-layout="force"]')
  await page.screenshot({ path: join(outDir, 'drop-import-options-chosen.png') })
  await page.click('.import-options-confirm')
  await page.waitForFunction(() => [...window.__kavexFake.nodes.values()].filter((n) => n.node_type === 'citation').length === 6,
    null, { timeout: 10000 }).catch(() => {})
  await page.waitForTimeout(600)
  const second = await page.evaluate(() => ({
    file: document.querySelector('.import-options-filename')?.textContent.trim(),
    hints: [...document.querySelectorAll('.import-options-hint')].map((h) => h.textContent.trim()),
    attachmentsDisabled: document.querySelector('.import-options-attachments')?.disabled,
  }))
  check('its import brings up the next one, the second file of the drop, with its attachment',
    second.file === 'thesis.json' && second.hints[0] === 'Collection: Thesis' && second.hints.length === 1 &&
      second.attachmentsDisabled === false, JSON.stringify(second))
  const citations = await page.evaluate(() => {
    const fake = window.__kavexFake
    return {
      made: fake.callsOf('create_node').map((c) => ({ tags: c.input.tags ?? null, x: c.input.canvas_x, y: c.input.canvas_y })),
      laidOut: fake.positionWrites().length,
    }
  })
  check('unticked: six citation notes without tags, made on the grid and then laid out force-directed',
    citations.made.length === 6 && citations.made.every((c) => c.tags === null) &&
      citations.made[1].x - citations.made[0].x === 250 && citations.made[4].y - citations.made[0].y === 250 &&
      citations.laidOut === 6, JSON.stringify(citations))
  await page.click('.import-options-cancel')
  check('Cancel closes the last one; nothing of it is imported', await gone(page, '.import-options-overlay') &&
    (await page.evaluate(() => [...window.__kavexFake.nodes.values()].every((n) => n.title !== 'Thesis source'))))
  await page.screenshot({ path: join(outDir, 'drop-citations.png') })

  check('the drop checks saw no page error', consoleErrors.length === 0, consoleErrors.join(' | '))
  await page.close()
}
