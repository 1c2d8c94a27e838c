// Links on the canvas under a real pointer in headless Chromium, over the fake native: the
// twelve-card scene drawn in each of the six edge styles (screenshots), a click on a link opening
// its panel, label typing, Flip and Insert Node against the fake's rows, the disabled buttons of a
// link written in note text, and a page of the edge layer alone for hover highlights.
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import vue from '@vitejs/plugin-vue'

const here = dirname(fileURLToPath(import.meta.url))
const STYLES = ['orthogonal', 'diagonal', 'curved', 'hyperbolic', 'straight', 'direct']

const frames = (page, n = 3) => page.evaluate((count) => new Promise((resolve) => {
  let left = count
  const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step))
  requestAnimationFrame(step)
}), n)

const fakeEdges = (page) => page.evaluate(() => [...window.__kavexFake.edges.values()].map((e) => ({ ...e })))
const fakeNodes = (page) => page.evaluate(() => [...window.__kavexFake.nodes.values()].map((n) => ({ ...n })))
const callsOf = (page, cmd) => page.evaluate((c) => window.__kavexFake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd)
const titleIds = (page) => page.evaluate(() => Object.fromEntries([...window.__kavexFake.nodes.values()].map((n) => [n.title, n.id])))

/** The paths drawn per link id (the hit areas carry the whole, unshortened path). */
const drawnPaths = (page) => page.evaluate(() => Object.fromEntries(
  [...document.querySelectorAll('.edges-layer g.edge-line')].map((g) => [g.getAttribute('data-edge-id'), g.querySelector('.edge-hit-area').getAttribute('d')])))

/** The client point halfway along a link's hit area. */
const linkMidpoint = (page, edgeId) => page.evaluate((id) => {
  const path = document.querySelector(`.edges-layer g[data-edge-id="${id}"] .edge-hit-area`)
  if (!path) return null
  const p = path.getPointAtLength(path.getTotalLength() / 2)
  const m = path.getScreenCTM()
  return { x: m.a * p.x + m.c * p.y + m.e, y: m.b * p.x + m.d * p.y + m.f }
}, edgeId)

async function setStyle(page, style) {
  await page.evaluate((s) => window.dispatchEvent(new CustomEvent('kavex-edge-style-change', { detail: s })), style)
  await frames(page)
}

async function edgeBetween(page, ids, from, to) {
  return (await fakeEdges(page)).find((e) => e.source_node_id === ids[from] && e.target_node_id === ids[to])
}

export async function checkEdges({ openScene, check, outDir, context, base }) {
  const { page, consoleErrors } = await openScene('edges')
  await page.setViewportSize({ width: 1400, height: 900 })
  await page.waitForSelector('.node-card', { timeout: 10000 })
  await page.waitForTimeout(300)
  const ids = await titleIds(page)
  const edgeCount = (await fakeEdges(page)).length

  // Six styles, each drawing every link, each differently.
  const byStyle = {}
  for (const style of STYLES) {
    await setStyle(page, style)
    byStyle[style] = await drawnPaths(page)
    await page.screenshot({ path: join(outDir, `edges-${style}.png`) })
  }
  check('every seeded link is drawn in every style', STYLES.every((s) => Object.keys(byStyle[s]).length === edgeCount),
    STYLES.map((s) => Object.keys(byStyle[s]).length).join(','))
  check('the six styles draw six different pictures', new Set(STYLES.map((s) => JSON.stringify(byStyle[s]))).size === 6)
  const wikilink = await edgeBetween(page, ids, 'Card 1', 'Card 2')
  check('a level orthogonal link between neighbouring cards is one straight segment ending 5 short',
    byStyle.orthogonal[wikilink.id] === 'M200,60 L315,60', byStyle.orthogonal[wikilink.id])
  check('the links are drawn inside the canvas\'s edge layer',
    await page.evaluate(() => document.querySelector('.canvas-content > svg.edges-layer') !== null))

  // A card dragged with the real mouse: its links follow every move and stay where it is dropped.
  await setStyle(page, 'orthogonal')
  const dragged = await edgeBetween(page, ids, 'Card 3', 'Card 12')
  const box = await page.locator(`.node-card[data-node-id="${ids['Card 12']}"]`).boundingBox()
  const pathOf = async () => (await drawnPaths(page))[dragged.id]
  const resting = await pathOf()
  await page.mouse.move(box.x + box.width * 0.4, box.y + box.height * 0.6)
  await page.mouse.down()
  const seen = []
  for (let i = 1; i <= 4; i++) {
    await page.mouse.move(box.x + box.width * 0.4 - 20 * i, box.y + box.height * 0.6 + 25 * i)
    await frames(page, 2)
    seen.push(await pathOf())
  }
  await page.mouse.up()
  await page.waitForTimeout(300)
  const dropped = await pathOf()
  check('a dragged card\'s link follows every move and stays at the drop', new Set([resting, ...seen]).size === 5
    && dropped === seen.at(-1), JSON.stringify({ resting, seen, dropped }))

  // A click on a link opens its panel.
  const labelled = await edgeBetween(page, ids, 'Card 2', 'Card 3')
  const at = await linkMidpoint(page, labelled.id)
  await page.mouse.click(at.x, at.y)
  const opened = await page.waitForSelector('.edge-panel', { timeout: 2000 }).then(() => true, () => false)
  check('a click on a link opens its panel with its label', opened
    && (await page.inputValue('.edge-label-input')) === 'depends on')
  check('the clicked link is drawn selected, with its glow', await page.evaluate((id) =>
    document.querySelector(`g[data-edge-id="${id}"] .edge-glow`) !== null
    && document.querySelector(`g[data-edge-id="${id}"] .edge-line-visible.edge-selected`) !== null, labelled.id))
  if (!opened) {
    await page.close()
    return checkHoverHighlights({ context, base, check, outDir })
  }

  // Typing stores every keystroke; Enter confirms.
  await page.click('.edge-label-input', { clickCount: 3 })
  await page.keyboard.press('Backspace')
  await page.keyboard.type('needs')
  await page.keyboard.press('Enter')
  await page.waitForTimeout(200)
  const labels = (await callsOf(page, 'update_edge_label')).filter((a) => a.id === labelled.id).map((a) => a.label)
  check('each keystroke stores the label', labels.at(-1) === 'needs' && labels.length >= 6, JSON.stringify(labels))
  check('the drawn label follows the typing', await page.evaluate((id) =>
    document.querySelector(`g[data-edge-id="${id}"] .edge-label`)?.textContent === 'needs', labelled.id))
  check('Enter shows "Edge label saved"', await page.evaluate(() => document.body.textContent.includes('Edge label saved')))

  // Flip: the same link the other way round, selected in the panel.
  await page.click('.edge-flip-btn')
  await page.waitForTimeout(300)
  const flipped = await edgeBetween(page, ids, 'Card 3', 'Card 2')
  check('Flip replaces the link by the reversed one with its label', flipped?.label === 'needs'
    && (await edgeBetween(page, ids, 'Card 2', 'Card 3')) === undefined, JSON.stringify(flipped))
  check('the panel stays on the reversed link', flipped !== undefined && await page.evaluate((id) =>
    document.querySelector(`g[data-edge-id="${id}"] .edge-glow`) !== null, flipped.id))

  // Insert Node: an untitled note at the midpoint of the two top-left corners, two links through it.
  const coloured = await edgeBetween(page, ids, 'Card 3', 'Card 4')
  const mid = await linkMidpoint(page, coloured.id)
  await page.mouse.click(mid.x, mid.y)
  await page.waitForSelector('.edge-panel', { timeout: 2000 }).catch(() => {})
  await page.click('.insert-node-btn')
  await page.waitForTimeout(400)
  const nodes = await fakeNodes(page)
  const inserted = nodes.find((n) => n.title === '' && n.canvas_x === 800 && n.canvas_y === 0)
  const through = (await fakeEdges(page)).filter((e) => inserted && (e.source_node_id === inserted.id || e.target_node_id === inserted.id))
  check('Insert Node puts an untitled note between the cards with two links of the old colour', inserted !== undefined
    && through.length === 2 && through.every((e) => e.color === '#ef4444')
    && (await edgeBetween(page, ids, 'Card 3', 'Card 4')) === undefined, JSON.stringify(through))
  await page.screenshot({ path: join(outDir, 'edges-inserted.png') })

  // A link written in note text: Flip and Insert Node are disabled and do nothing.
  await page.keyboard.press('Escape')
  const wikiAt = await linkMidpoint(page, wikilink.id)
  await page.mouse.click(wikiAt.x, wikiAt.y)
  await page.waitForSelector('.edge-panel', { timeout: 2000 }).catch(() => {})
  const before = (await fakeEdges(page)).length
  const disabled = await page.evaluate(() => ['.edge-flip-btn', '.insert-node-btn'].map((s) => {
    const b = document.querySelector(s)
    return b?.classList.contains('disabled') && b.dataset.tooltip === 'Links written in note text change only with the text'
  }))
  // Forced: the buttons say they are disabled, and a click on them must still change nothing.
  await page.click('.edge-flip-btn', { force: true })
  await page.click('.insert-node-btn', { force: true })
  await page.waitForTimeout(300)
  check('a wikilink link\'s Flip and Insert Node are disabled and change nothing', disabled.every(Boolean)
    && (await fakeEdges(page)).length === before && (await fakeNodes(page)).length === nodes.length, JSON.stringify(disabled))
  check('no console errors on the edge scene', consoleErrors.length === 0, consoleErrors.join(' | '))
  await page.close()

  await checkAltDrag({ openScene, check })
  await checkMenus({ openScene, check, outDir })

  await checkHoverHighlights({ context, base, check, outDir })
}

// The edge layer alone, fed by the real edge composables with the highlights a hovered note gets.
async function bundleEdgesHarness() {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    plugins: [vue()],
    define: { 'process.env.NODE_ENV': '"production"', __VUE_OPTIONS_API__: false, __VUE_PROD_DEVTOOLS__: false,
      __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false },
    build: { write: false, minify: false, cssCodeSplit: false, lib: { entry: join(here, 'edgesHarness.ts'), formats: ['iife'], name: 'KavexEdgesHarness' } },
  })
  const outputs = (Array.isArray(result) ? result : [result])[0].output
  return {
    js: outputs.find((o) => o.type === 'chunk').code,
    css: outputs.filter((o) => o.type === 'asset' && o.fileName.endsWith('.css')).map((o) => String(o.source)).join('\n'),
  }
}

async function checkHoverHighlights({ context, base, check, outDir }) {
  const harness = await bundleEdgesHarness()
  const page = await context.newPage()
  await page.setViewportSize({ width: 1400, height: 900 })
  const problems = []
  page.on('pageerror', (e) => problems.push(String(e)))
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()) })
  const html = '<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"><link rel="stylesheet" href="/edges-harness.css"></head><body style="margin:0"><div id="app"></div><script src="/edges-harness.js"></script></body></html>'
  await page.route(/\/edges-harness\.(html|js|css)$/, (route) => {
    const kind = /\.(\w+)$/.exec(route.request().url())[1]
    const answers = { html: ['text/html', html], js: ['text/javascript', harness.js], css: ['text/css', harness.css] }
    const [contentType, body] = answers[kind]
    return route.fulfill({ status: 200, contentType, body })
  })
  await page.goto(`${base}/edges-harness.html`)
  const ready = await page.waitForSelector('.edges-layer g.edge-line', { state: 'attached', timeout: 10000 }).then(() => true, () => false)
  check('the edge layer page starts', ready, problems.join(' | ') + (ready ? '' : await page.evaluate(() => document.documentElement.outerHTML.slice(0, 400))))
  if (!ready) return page.close()
  for (const theme of ['light', 'cyber']) {
    await page.evaluate((t) => window.__kavexEdges.hover('c5', t), theme)
    await frames(page)
    const state = await page.evaluate(() => ({
      highlighted: [...document.querySelectorAll('.edge-line-visible.edge-highlighted')].length,
      others: [...document.querySelectorAll('.edge-line-visible:not(.edge-highlighted)')].map((p) => p.getAttribute('stroke-opacity')),
      last: [...document.querySelectorAll('.edges-layer g.edge-line')].at(-1)?.querySelector('.edge-highlighted') !== null,
    }))
    check(`hovered in ${theme}: the hovered note's lines are highlighted and painted last`, state.highlighted === 4 && state.last
      && state.others.every((o) => o === '0.3' || o === '0.2'), JSON.stringify(state))
    await page.screenshot({ path: join(outDir, `edges-hover-${theme}.png`) })
  }
  await page.close()
}

/** A point of a card's body, away from its title, handles and buttons. */
const cardPoint = (page, id) => page.evaluate((i) => {
  const r = document.querySelector(`.node-card[data-node-id="${i}"]`).getBoundingClientRect()
  return { x: r.left + r.width * 0.4, y: r.top + r.height * 0.6 }
}, id)

// Alt-drag with the real mouse, twice from one card onto another: one "related" link, one call.
async function checkAltDrag({ openScene, check }) {
  const { page } = await openScene('edges')
  await page.setViewportSize({ width: 1400, height: 900 })
  await page.waitForSelector('.node-card', { timeout: 10000 })
  await page.waitForTimeout(300)
  const ids = await titleIds(page)
  const before = await fakeEdges(page)
  const startOf = async () => (await fakeNodes(page)).find((n) => n.id === ids['Card 5'])
  const resting = await startOf()
  let previewSeen = false
  for (let round = 0; round < 2; round++) {
    const from = await cardPoint(page, ids['Card 5'])
    const to = await cardPoint(page, ids['Card 10'])
    await page.keyboard.down('Alt')
    await page.mouse.move(from.x, from.y)
    await page.mouse.down()
    await page.mouse.move(from.x + 30, from.y + 40, { steps: 3 })
    previewSeen ||= await page.evaluate(() => document.querySelector('.edges-layer line.edge-preview') !== null)
    await page.mouse.move(to.x, to.y, { steps: 5 })
    await page.mouse.up()
    await page.keyboard.up('Alt')
    await page.waitForTimeout(300)
  }
  const added = (await fakeEdges(page)).filter((e) => !before.some((b) => b.id === e.id))
  const creates = await callsOf(page, 'create_edge')
  check('Alt-dragging twice from one card onto another makes one "related" link with one create_edge',
    added.length === 1 && added[0].source_node_id === ids['Card 5'] && added[0].target_node_id === ids['Card 10']
    && added[0].link_type === 'related' && creates.length === 1, JSON.stringify({ added, creates }))
  const after = await startOf()
  check('the Alt-drag shows the preview line and never moves the card', previewSeen
    && after.canvas_x === resting.canvas_x && after.canvas_y === resting.canvas_y
    && await page.evaluate(() => document.querySelector('.edges-layer line.edge-preview') === null))
  await page.close()
}

// Right-click menus near the window's right edge, and the link picker over twenty-five candidates.
async function checkMenus({ openScene, check, outDir }) {
  const { page } = await openScene('picker')
  await page.setViewportSize({ width: 1400, height: 900 })
  await page.waitForSelector('.node-card', { timeout: 10000 })
  await page.waitForTimeout(300)
  const ids = await titleIds(page)
  const menuBox = () => page.evaluate(() => {
    const r = document.querySelector('.context-menu')?.getBoundingClientRect()
    return r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height } : null
  })
  // Pan the view right until the rightmost card of the third row reaches past the window's edge
  // (the minimap covers the top right corner), then right-click on it 60 px from the edge.
  const top = await page.evaluate(() => document.querySelector('.canvas-viewport').getBoundingClientRect().top)
  await page.mouse.move(600, top + 15)
  await page.mouse.down()
  await page.mouse.move(700, top + 15, { steps: 4 })
  await page.mouse.move(850, top + 15, { steps: 4 })
  await page.mouse.up()
  await page.waitForTimeout(200)
  const right = await page.evaluate((id) => document.querySelector(`.node-card[data-node-id="${id}"]`).getBoundingClientRect().right, ids['Pick 18'])
  const y = await page.evaluate((id) => { const r = document.querySelector(`.node-card[data-node-id="${id}"]`).getBoundingClientRect(); return r.top + r.height / 2 }, ids['Pick 18'])
  const width = await page.evaluate(() => window.innerWidth)
  const x = Math.min(right - 5, width - 60)
  await page.mouse.click(x, y, { button: 'right' })
  await page.waitForSelector('.context-menu', { timeout: 2000 }).catch(() => {})
  await page.waitForTimeout(100)
  const box = await menuBox()
  check('a right click near the right edge flips the menu to end at the pointer', box !== null
    && Math.abs(box.right - x) <= 1 && box.left >= 8, JSON.stringify({ box, x }))
  const storylineItem = page.locator('.context-menu-item', { hasText: 'Add to Storyline' })
  await storylineItem.hover()
  await page.waitForTimeout(100)
  check('its submenus open to the left', await page.evaluate(() => {
    const sub = document.querySelector('.context-submenu')
    return sub !== null && sub.classList.contains('flip-left') && sub.getBoundingClientRect().height <= 250
  }))
  await page.screenshot({ path: join(outDir, 'menu-right-edge.png') })
  await page.mouse.click(20, 200)
  await page.waitForTimeout(100)
  check('a click beside the menu closes it', await page.evaluate(() => document.querySelector('.context-menu') === null))

  // A window too low for the menu either way: it is pulled up to 8 px from the bottom, or pinned
  // 8 px from the top when even that does not fit.
  await page.setViewportSize({ width: 1400, height: 420 })
  await page.waitForTimeout(100)
  const low = await cardPoint(page, ids['Pick 1'])
  await page.mouse.click(low.x, low.y, { button: 'right' })
  await page.waitForSelector('.context-menu', { timeout: 2000 }).catch(() => {})
  await page.waitForTimeout(150)
  const clamped = await menuBox()
  const expectedTop = clamped ? Math.max(8, 420 - clamped.height - 8) : NaN
  check('a menu taller than the room on either side is clamped into the window', clamped !== null
    && low.y + clamped.height > 420 - 8 && low.y - clamped.height < 8 && Math.abs(clamped.top - expectedTop) <= 1,
    JSON.stringify({ clamped, low, expectedTop }))
  // The backdrop under the menu takes the click.
  await page.mouse.click(1390, 410)
  await page.setViewportSize({ width: 1400, height: 900 })
  await page.waitForTimeout(100)

  // The link picker: twenty of the twenty-five others, "+5 more nodes", never the source.
  const source = await cardPoint(page, ids['Pick 1'])
  await page.mouse.click(source.x, source.y, { button: 'right' })
  await page.waitForSelector('.context-menu', { timeout: 2000 }).catch(() => {})
  await page.locator('.context-menu-item', { hasText: 'Link to...' }).click()
  const picker = await page.waitForSelector('.link-picker-modal .node-picker', { timeout: 2000 }).then(() => true, () => false)
  const listed = await page.$$eval('.link-picker-modal .node-picker-item', (els) => els.map((e) => e.textContent.trim()))
  const more = await page.evaluate(() => document.querySelector('.link-picker-modal .node-picker-more')?.textContent.trim() ?? null)
  check('the link picker lists 20 of 25 candidates and "+5 more nodes", without the source', picker
    && listed.length === 20 && !listed.includes('Pick 1') && more === '+5 more nodes', JSON.stringify({ listed, more }))
  await page.screenshot({ path: join(outDir, 'link-picker.png') })
  await page.keyboard.type('pick 2')
  await page.waitForTimeout(100)
  const found = await page.$$eval('.link-picker-modal .node-picker-item', (els) => els.map((e) => e.textContent.trim()))
  await page.locator('.link-picker-modal .node-picker-item', { hasText: 'Pick 26' }).click()
  await page.waitForTimeout(300)
  const linked = (await fakeEdges(page)).filter((e) => e.source_node_id === ids['Pick 1'] && e.target_node_id === ids['Pick 26'])
  check('searching narrows the list; choosing links the source to it as "related" and closes the picker',
    found.includes('Pick 26') && !found.includes('Pick 3') && linked.length === 1 && linked[0].link_type === 'related'
    && await page.evaluate(() => document.querySelector('.link-picker-overlay') === null), JSON.stringify({ found, linked }))
  await page.close()
}
