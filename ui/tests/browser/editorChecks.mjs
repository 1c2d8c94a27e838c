// The inline editor under a real pointer and keyboard in headless Chromium, over the fake native:
// a double-click opens a card's text in place, real typing stores nothing until a pause of one
// second, the pause stores the typed text once, and Escape closes the editor.
import { join } from 'node:path'

const contentSaves = (page) =>
  page.evaluate(() => window.__kavexFake.calls.filter((c) => c.cmd === 'update_node_content').map((c) => c.args.content))

export async function checkInlineEditor({ openScene, check, outDir }) {
  const { page, consoleErrors } = await openScene('cards')
  await page.waitForSelector('.node-card', { timeout: 10000 })
  await page.waitForTimeout(300)
  const id = await page.evaluate(() => [...window.__kavexFake.nodes.values()].find((n) => n.title === 'Second').id)
  const card = `.node-card[data-node-id="${id}"]`
  const box = await page.locator(`${card} .node-content`).boundingBox()
  await page.evaluate(() => { window.__kavexFake.calls.length = 0 })

  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2)
  const opened = await page.waitForSelector(`${card}.editing .inline-editor`, { timeout: 2000 }).then(() => true, () => false)
  const focused = await page.waitForFunction((sel) => document.activeElement === document.querySelector(sel),
    `${card} .inline-editor`, { timeout: 1000 }).then(() => true, () => false)
  check('a double-click opens the card\'s text in the inline editor, focused', opened && focused)
  const caret = await page.evaluate((sel) => {
    const area = document.querySelector(sel)
    return area && area.selectionStart === area.value.length && area.selectionEnd === area.value.length
  }, `${card} .inline-editor`)
  check('the caret starts at the end of the text', caret === true)

  await page.keyboard.type(' and typed', { delay: 20 })
  const whileTyping = await contentSaves(page)
  await page.waitForTimeout(500)
  const beforePause = await contentSaves(page)
  check('typing stores nothing before the pause', whileTyping.length === 0 && beforePause.length === 0, JSON.stringify(beforePause))
  await page.waitForTimeout(800)
  const afterPause = await contentSaves(page)
  check('a pause of one second stores the typed text once', JSON.stringify(afterPause) === JSON.stringify(['Beside the first and typed']),
    JSON.stringify(afterPause))
  await page.screenshot({ path: join(outDir, 'inline-editor.png') })

  await page.keyboard.press('Escape')
  const closed = await page.waitForSelector(`${card} .inline-editor`, { state: 'detached', timeout: 2000 }).then(() => true, () => false)
  const shown = await page.evaluate((sel) => document.querySelector(`${sel} .node-content`)?.textContent ?? '', card)
  check('Escape closes the editor and the card shows the typed text', closed && shown.includes('Beside the first and typed'), shown)
  await page.waitForTimeout(1300)
  const stored = await page.evaluate((i) => window.__kavexFake.nodes.get(i).markdown_content, id)
  check('the note holds the typed text and no save follows the close', stored === 'Beside the first and typed'
    && (await contentSaves(page)).every((c) => c === stored), JSON.stringify(await contentSaves(page)))
  check('the editor page logs no error or warning', consoleErrors.length === 0, consoleErrors.join(' | '))
  await page.close()
}
