// Files dropped onto the canvas of the real window by a real X drag become notes where the pointer
// let go: a Markdown file at the release point, a PDF (compiled by the program itself) 300 canvas
// units below it.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { canDrag, cardRectangle, dragFiles, fileUri, invoke, ipc, openSessionWithNotes, until } from './harness.js'

describe('dropped files become notes', { skip: !canDrag && 'needs an X display and xdotool' }, () => {
  let session
  let driver
  let dir
  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'kavex-drop-import-'))
    // A note already there: the first notes on an empty canvas would have it fit the view to them.
    ;({ session } = await openSessionWithNotes([{ title: 'Anchor', canvas_x: 0, canvas_y: 0 }]))
    driver = session.driver
  })
  after(async () => {
    await session?.close()
    if (dir) rmSync(dir, { recursive: true, force: true })
  })

  it('a Markdown file and a PDF land under the release point and 300 below it', async () => {
    const notes = path.join(dir, 'Field notes.md')
    const paper = path.join(dir, 'paper.pdf')
    writeFileSync(notes, '# Dropped note\n\nWritten elsewhere.\n')
    const [pdf] = ipc(session.dataHome, [{ cmd: 'compile_typst_pdf', args: { source: '= A dropped paper\n\nIts only paragraph.' } }])
    writeFileSync(paper, Buffer.from(pdf))
    await driver.wait(async () => (await driver.executeScript("return document.querySelectorAll('.node-card').length")) === 1, 10000)

    const at = (await invoke(driver, 'plugin:window|inner_position')).ok
    const size = (await invoke(driver, 'plugin:window|inner_size')).ok
    const release = { x: at.x + Math.round(size.width / 2) - 150, y: at.y + 160 }
    await dragFiles([fileUri(Buffer.from(notes)), fileUri(Buffer.from(paper))], { x: at.x + 10, y: at.y + 10 }, release)

    // The PDF's note is the placeholder until its clean-up ends; its place is fixed from the start.
    const stored = await until(
      () => ipc(session.dataHome, [{ cmd: 'get_nodes' }])[0].filter((n) => n.title !== 'Anchor'),
      (list) => list.length === 2,
      'two notes from the drop',
      30,
    )
    const md = stored.find((n) => n.title === 'Dropped note')
    const pdfNote = stored.find((n) => n !== md)
    assert.ok(md, JSON.stringify(stored))
    assert.equal(md.markdown_content, '# Dropped note\n\nWritten elsewhere.')
    assert.equal(md.file_path, null)
    assert.deepEqual([pdfNote.canvas_x, pdfNote.canvas_y], [md.canvas_x, md.canvas_y + 300])

    // On the screen: the Markdown card's top-left at the release point, the PDF's 300 canvas units
    // (at the canvas's zoom) below it.
    const [mdCard, pdfCard] = await until(
      async () => {
        try {
          return [await cardRectangle(driver, md.id), await cardRectangle(driver, pdfNote.id)]
        } catch {
          return null // a card not drawn yet
        }
      },
      (cards) => cards !== null,
      'both cards drawn',
    )
    const zoom = mdCard.width / md.width
    const near = (a, b) => Math.abs(a - b) <= 2
    const point = { x: release.x - at.x, y: release.y - at.y }
    assert.ok(near(mdCard.x, point.x) && near(mdCard.y, point.y), JSON.stringify({ mdCard, point }))
    assert.ok(near(pdfCard.x, mdCard.x) && near(pdfCard.y, mdCard.y + 300 * zoom), JSON.stringify({ mdCard, pdfCard, zoom }))
  })
})
