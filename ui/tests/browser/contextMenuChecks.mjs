// The card context menu in headless Chromium: a real right click near each edge of the window
// and a real pointer over its submenu entries, read back as the browser lays them out.
import { join } from 'node:path'

const page = { js: '', css: '' }
const html = '<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"><link rel="stylesheet" href="/context-menu-harness.css"></head><body style="margin:0;font-family:sans-serif"><div id="app"></div><script src="/context-menu-harness.js"></script></body></html>'

/** Bundles the harness page with the rig's own page bundler. */
export async function bundleContextMenuHarness(bundleVuePage) {
  const outputs = await bundleVuePage('contextMenuHarness.ts', 'KavexContextMenuHarness', { cssCodeSplit: false })
  page.css = outputs.filter((o) => o.type === 'asset' && o.fileName.endsWith('.css')).map((o) => String(o.source)).join('\n')
  page.js = outputs.find((o) => o.type === 'chunk').code
}

/** Serves the harness page's three files; false for any other path. */
export function serveContextMenuHarness(url, res, csp) {
  const kinds = {
    '/context-menu-harness.html': [{ 'content-type': 'text/html; charset=utf-8', 'content-security-policy': csp }, () => html],
    '/context-menu-harness.js': [{ 'content-type': 'text/javascript; charset=utf-8' }, () => page.js],
    '/context-menu-harness.css': [{ 'content-type': 'text/css' }, () => page.css],
  }
  const kind = kinds[url.pathname]
  if (!kind) return false
  res.writeHead(200, kind[0])
  res.end(kind[1]())
  return true
}

const W = 1000
const H = 700

export async function checkContextMenu({ context, base, check, outDir }) {
  const tab = await context.newPage()
  await tab.setViewportSize({ width: W, height: H })
  const problems = []
  tab.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()) })
  tab.on('pageerror', (e) => problems.push(String(e)))
  await tab.goto(`${base}/context-menu-harness.html`)
  const ready = await tab.waitForSelector('body[data-harness-ready="true"]', { state: 'attached', timeout: 15000 }).then(() => true, () => false)
  check('context menu harness starts', ready, problems.join(' | '))

  const box = (selector) => tab.$eval(selector, (el) => {
    const r = el.getBoundingClientRect()
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }
  }).catch(() => null)
  const near = (a, b) => Math.abs(a - b) < 0.75
  async function rightClickAt(x, y) {
    await tab.mouse.click(x, y, { button: 'right' })
    await tab.waitForSelector('.context-menu', { timeout: 2000 }).catch(() => {})
    // Placed at the pointer first, then measured and moved on the next frame.
    await tab.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  }
  async function hover(entry) {
    const item = await box(`.context-menu > [data-entry="${entry}"]`)
    if (!item) return
    await tab.mouse.move(item.left + 20, item.top + item.height / 2)
    await tab.waitForSelector('.context-submenu', { timeout: 2000 }).catch(() => {})
  }
  const closeMenu = async () => {
    await tab.mouse.click(W / 2, H - 4)
    await tab.waitForSelector('.context-menu', { state: 'detached', timeout: 2000 }).catch(() => {})
  }

  // 100 px from the right edge: the menu flips to the pointer's left, its submenus open leftward.
  await rightClickAt(W - 100, 60)
  const flipped = await box('.context-menu')
  check('a right click 100 px from the right edge puts the menu\'s right edge at the pointer',
    flipped !== null && near(flipped.right, W - 100) && near(flipped.top, 60) && flipped.width >= 180, JSON.stringify(flipped))
  await hover('send-to-workspace')
  const leftSub = await box('.context-submenu.workspace-submenu')
  const leftClass = await tab.$eval('.context-submenu.workspace-submenu', (el) => el.classList.contains('flip-left')).catch(() => false)
  check('near the right edge the submenu opens to the left of the menu, inside the window',
    leftSub !== null && leftClass && leftSub.right <= flipped.left + 1 && leftSub.left >= 0 && near(leftSub.top, (await box('.context-menu > [data-entry="send-to-workspace"]')).top - 4),
    JSON.stringify({ leftSub, leftClass }))
  const items = await tab.$$eval('.workspace-submenu .context-menu-item', (els) => els.map((e) => e.textContent.trim()))
  check('the workspace submenu lists Default first and leaves out the current workspace', JSON.stringify(items) === JSON.stringify(['Default', 'Drafts']), JSON.stringify(items))
  await tab.mouse.move(leftSub.left + 20, leftSub.top + 10) // along the item into its submenu
  const stillOpen = await box('.context-submenu.workspace-submenu')
  await tab.mouse.click(leftSub.left + 20, leftSub.top + 12)
  const log = await tab.evaluate(() => window.__menuLog.slice())
  check('the pointer moves into the submenu without closing it, and its item answers the click',
    stillOpen !== null && JSON.stringify(log) === JSON.stringify([['move-to-workspace', null]]), JSON.stringify(log))
  await tab.screenshot({ path: join(outDir, 'context-menu-right-edge.png') })
  await closeMenu()

  // Room on the right: the menu stays at the pointer and its submenus open rightward.
  await rightClickAt(80, 60)
  const plain = await box('.context-menu')
  await hover('add-to-storyline')
  const rightSub = await box('.context-submenu.storyline-submenu')
  const scrolls = await tab.$eval('.context-submenu.storyline-submenu', (el) => el.scrollHeight > el.clientHeight).catch(() => false)
  check('with room on the right the menu sits at the pointer and the submenu opens to its right',
    plain !== null && near(plain.left, 80) && near(plain.top, 60) && rightSub !== null && rightSub.left >= plain.right - 1,
    JSON.stringify({ plain, rightSub }))
  check('a submenu of 40 storylines is at most 250 px high and scrolls', rightSub !== null && rightSub.height <= 250 && scrolls,
    JSON.stringify(rightSub))
  const before = await tab.$eval('.storyline-submenu', (el) => el.scrollTop).catch(() => 0)
  if (rightSub) await tab.mouse.move(rightSub.left + 20, rightSub.top + 20)
  await tab.mouse.wheel(0, 120)
  await tab.waitForTimeout(100)
  const after = await tab.$eval('.storyline-submenu', (el) => el.scrollTop).catch(() => before)
  check('the wheel scrolls the submenu', after > before, `${before} → ${after}`)
  await closeMenu()

  // The bottom-right corner: flipped up and left, inside the window.
  await rightClickAt(W - 20, H - 20)
  const corner = await box('.context-menu')
  check('in the bottom-right corner the menu flips up and left, inside the window',
    corner !== null && near(corner.right, W - 20) && near(corner.bottom, H - 20) && corner.left >= 8 && corner.top >= 8,
    JSON.stringify(corner))
  // The backdrop: a right click on it closes the menu and keeps the browser's own menu away.
  const prevented = await tab.evaluate(() => new Promise((resolve) => {
    const backdrop = document.querySelector('.context-menu-backdrop')
    if (!backdrop) return resolve(null)
    document.addEventListener('contextmenu', (e) => resolve(e.defaultPrevented), { once: true })
    backdrop.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }))
  }))
  const gone = await tab.waitForSelector('.context-menu', { state: 'detached', timeout: 2000 }).then(() => true, () => false)
  check('a right click on the backdrop closes the menu without the browser\'s menu', prevented === true && gone, `prevented ${prevented}, closed ${gone}`)

  check('context menu harness: no console error or warning', problems.length === 0, problems.join(' | '))
  await tab.close()
}
