// The "[[" note list of the full-screen view in the real application under a real keyboard and
// pointer: it opens at its place, a click on a note writes the link and the view autosaves it,
// Escape closes it and leaves the view and the text alone.
import { join } from 'node:path'

export async function checkWikilinkList({ openScene, check, outDir }) {
  const { page, consoleErrors } = await openScene('cards')
  await page.waitForSelector('.node-card', { timeout: 10000 })
  await page.waitForTimeout(300)
  const ids = await page.evaluate(() => Object.fromEntries([...window.__kavexFake.nodes.values()].map((n) => [n.title, n.id])))
  const first = ids['Getting started']
  const second = ids.Second
  await page.evaluate((id) => window.dispatchEvent(new CustomEvent('open-node-detail', { detail: { nodeId: id } })), first)
  await page.waitForSelector('.fullscreen-modal .fullscreen-mode-toggle', { timeout: 3000 })
  await page.waitForTimeout(250)
  await page.click('.fullscreen-mode-toggle')
  await page.click('.fullscreen-editor')
  await page.keyboard.press('Control+End')
  await page.evaluate(() => { window.__kavexFake.calls.length = 0 })
  await page.keyboard.type(' see [[')
  const opened = await page.waitForSelector('.wikilink-node-picker .node-picker-item', { timeout: 2000 }).then(() => true, () => false)
  const placed = opened && await page.evaluate((self) => {
    const editor = document.querySelector('.fullscreen-editor').getBoundingClientRect()
    const list = document.querySelector('.wikilink-node-picker')
    const at = list.getBoundingClientRect()
    const within = (v, room, size) => Math.max(20, Math.min(v, room - size - 20))
    const offered = [...list.querySelectorAll('.node-picker-item')].map((b) => b.dataset.nodeId)
    return Math.round(at.left) === Math.round(within(editor.left + editor.width / 2 - 130, innerWidth, 260))
      && Math.round(at.top) === Math.round(within(editor.top + 80, innerHeight, 300))
      && Math.round(at.width) === 260 && at.bottom <= innerHeight
      && !offered.includes(self) && offered.length > 0
      && document.elementFromPoint(at.left + at.width / 2, at.top + 10)?.closest('.wikilink-node-picker') === list
  }, first)
  check('"[[" in the full-screen editor opens the note list centred 80 px below its top, on top', placed)
  await page.screenshot({ path: join(outDir, 'fullscreen-wikilink-list.png') })

  await page.keyboard.type('Sec')
  check('the typing goes on in the list\'s search', await page.evaluate(() =>
    [...document.querySelectorAll('.wikilink-node-picker .node-picker-item')].every((b) => b.textContent.includes('Sec'))))
  await page.click(`.wikilink-node-picker .node-picker-item[data-node-id="${second}"]`)
  await page.waitForTimeout(900)
  const written = await page.evaluate(() => ({
    text: document.querySelector('.fullscreen-editor').value,
    focused: document.activeElement === document.querySelector('.fullscreen-editor'),
    open: document.querySelector('.wikilink-node-picker') !== null,
  }))
  const saved = await page.evaluate((id) => window.__kavexFake.nodes.get(id)?.markdown_content, first)
  check('a click on a note writes its link, closes the list and the view saves it',
    written.text.endsWith(' see [[Second]]') && written.focused && !written.open && saved?.endsWith(' see [[Second]]'),
    JSON.stringify({ ...written, saved }))

  await page.keyboard.type(' [[')
  await page.waitForSelector('.wikilink-node-picker', { timeout: 2000 }).catch(() => {})
  await page.keyboard.press('Escape')
  await page.waitForTimeout(100)
  check('Escape closes the list and keeps the view and its text', await page.evaluate(() =>
    document.querySelector('.wikilink-node-picker') === null && document.querySelector('.fullscreen-modal-content') !== null
    && document.querySelector('.fullscreen-editor').value.endsWith(' see [[Second]] [[')))
  check('the note list logs no error', consoleErrors.length === 0, consoleErrors.join(' | '))
  await page.close()
}
