// The inline editor under a real pointer and keyboard in headless Chromium, over the fake native:
// a double-click opens a card's text in place, real typing stores nothing until a pause of one
// second, the pause stores the typed text once, and Escape closes the editor; the search inside a
// note steps through its matches from the keyboard.
import { join } from 'node:path'

const contentSaves = (page) =>
  page.evaluate(() => window.__kavexFake.calls.filter((c) => c.cmd === 'save_node_content').map((c) => c.args.content))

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

  // The search inside a note: Ctrl+F in the editor, Enter steps and keeps the keyboard in the field.
  const third = await page.evaluate(() => [...window.__kavexFake.nodes.values()].find((n) => n.title === 'Third').id)
  const thirdCard = `.node-card[data-node-id="${third}"]`
  const thirdBox = await page.locator(`${thirdCard} .node-content`).boundingBox()
  await page.mouse.dblclick(thirdBox.x + thirdBox.width / 2, thirdBox.y + thirdBox.height / 2)
  await page.waitForSelector(`${thirdCard} .inline-editor`, { timeout: 2000 })
  await page.waitForTimeout(50)
  await page.keyboard.press('Control+f')
  const searchFocused = await page.waitForFunction(() => document.activeElement?.classList.contains('node-search-input'),
    null, { timeout: 2000 }).then(() => true, () => false)
  await page.keyboard.type('e')
  const count = () => page.evaluate((sel) => document.querySelector(`${sel} .node-search-count`)?.textContent, thirdCard)
  const first = await count()
  await page.keyboard.press('Enter')
  await page.waitForTimeout(50)
  const second = await count()
  const state = await page.evaluate((sel) => {
    const area = document.querySelector(`${sel} .inline-editor`)
    return { focus: document.activeElement?.className, text: area.value, start: area.selectionStart, end: area.selectionEnd }
  }, thirdCard)
  check('Ctrl+F opens the in-note search; Enter steps to the next match and keeps the keyboard in the field',
    searchFocused && first === '1/2' && second === '2/2' && state.focus === 'node-search-input'
    && state.text === 'Below the first' && state.start === 8 && state.end === 9, JSON.stringify({ searchFocused, first, second, state }))
  await page.keyboard.press('Escape')
  const back = await page.waitForFunction((sel) => document.activeElement === document.querySelector(`${sel} .inline-editor`)
    && document.querySelector(`${sel} .node-search-bar`) === null, thirdCard, { timeout: 2000 }).then(() => true, () => false)
  check('Escape closes the search and gives the keyboard back to the editor', back)
  await page.keyboard.press('Escape')
  await page.waitForSelector(`${thirdCard} .inline-editor`, { state: 'detached', timeout: 2000 }).catch(() => {})
  check('the searched note is left as it was', (await page.evaluate((i) => window.__kavexFake.nodes.get(i).markdown_content, third)) === 'Below the first')
  check('the editor page logs no error or warning', consoleErrors.length === 0, consoleErrors.join(' | '))
  await page.close()
}
