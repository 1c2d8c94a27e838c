// The canvas under a real pointer, wheel, touch screen and keyboard in headless Chromium, over the
// fake native: wheel zoom about the pointer, wheel pan, Ctrl+wheel with its inertia, a two-finger
// pinch, card drags and the west resize handle against the fake's call log, the Shift lasso, select
// all with copy and paste through the fake's clipboard, the keyboard help, the empty workspace and
// the page without a shell.
import { join } from 'node:path'

/** The view as the card layer's transform shows it: offsets in pixels and the scale. */
function viewOf(page) {
  return page.evaluate(() => {
    const text = document.querySelector('.nodes-layer')?.style.transform ?? ''
    const m = /translate\((-?[\d.e+-]+)px, (-?[\d.e+-]+)px\) scale\((-?[\d.e+-]+)\)/.exec(text)
    return m ? { x: Number(m[1]), y: Number(m[2]), scale: Number(m[3]) } : null
  })
}

const rectOf = (page, selector) =>
  page.evaluate((sel) => {
    const r = document.querySelector(sel)?.getBoundingClientRect()
    return r ? { x: r.left, y: r.top, width: r.width, height: r.height } : null
  }, selector)

const savedView = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kavex-canvas-view') ?? 'null'))
const callsOf = (page, cmd) => page.evaluate((c) => window.__kavexFake.calls.filter((x) => x.cmd === c), cmd)
const clearCalls = (page) => page.evaluate(() => { window.__kavexFake.calls.length = 0 })
const nodeOf = (page, id) => page.evaluate((i) => ({ ...window.__kavexFake.nodes.get(i) }), id)
const selectedIds = (page) => page.$$eval('.node-card.selected', (els) => els.map((e) => e.getAttribute('data-node-id')).sort())
const frames = (page, n = 3) => page.evaluate((count) => new Promise((resolve) => {
  let left = count
  const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step))
  requestAnimationFrame(step)
}), n)
const near = (a, b, tolerance = 0.5) => Math.abs(a - b) <= tolerance

/** The canvas point under a client point, for the view given. */
function canvasPoint(view, viewport, clientX, clientY) {
  return { x: (clientX - viewport.x - view.x) / view.scale, y: (clientY - viewport.y - view.y) / view.scale }
}

/** The client point of a canvas point. */
function clientPoint(view, viewport, x, y) {
  return { x: x * view.scale + view.x + viewport.x, y: y * view.scale + view.y + viewport.y }
}

async function waitForFit(page) {
  await page.waitForSelector('.node-card', { timeout: 10000 })
  await page.waitForTimeout(300)
}

export async function checkCanvas({ openScene, check, outDir }) {
  const { page, consoleErrors } = await openScene('cards')
  await waitForFit(page)
  const ids = await page.evaluate(() => Object.fromEntries([...window.__kavexFake.nodes.values()].map((n) => [n.title, n.id])))
  const first = ids['Getting started']
  const second = ids.Second
  const third = ids.Third
  check('every note is a card carrying its id and type', await page.evaluate((list) => list.every((id) => {
    const card = document.querySelector(`.node-card[data-node-id="${id}"]`)
    return card !== null && card.getAttribute('data-node-type') === 'note'
  }), Object.values(ids)))
  check('the layers stack in their order with their classes', await page.evaluate(() => {
    const viewport = document.querySelector('.canvas-wrapper > .canvas-viewport')
    const kids = [...(viewport?.children ?? [])].map((e) => e.className)
    const layer = (sel) => getComputedStyle(document.querySelector(sel))
    return kids.indexOf('canvas-grid') === 0 && kids.indexOf('canvas-content') < kids.indexOf('nodes-layer')
      && layer('.canvas-content').zIndex === '2' && layer('.nodes-layer').zIndex === '3'
      && layer('.nodes-layer').pointerEvents === 'none' && layer('.nodes-layer').width === '1px'
      && layer('.nodes-layer').transformOrigin === '0px 0px' && layer('.canvas-viewport').touchAction === 'none'
  }))
  const viewport = await rectOf(page, '.canvas-viewport')
  const fitted = await viewOf(page)
  const cardsBox = await page.evaluate(() => {
    const rects = [...document.querySelectorAll('.node-card')].map((c) => c.getBoundingClientRect())
    const left = Math.min(...rects.map((r) => r.left))
    const right = Math.max(...rects.map((r) => r.right))
    const top = Math.min(...rects.map((r) => r.top))
    const bottom = Math.max(...rects.map((r) => r.bottom))
    return { cx: (left + right) / 2, cy: (top + bottom) / 2 }
  })
  check('the notes are fitted into the view, centred, without zooming in',
    fitted?.scale === 1 && near(cardsBox.cx, viewport.x + viewport.width / 2, 1) && near(cardsBox.cy, viewport.y + viewport.height / 2, 1),
    JSON.stringify({ fitted, cardsBox, viewport }))
  await page.screenshot({ path: join(outDir, 'canvas-cards.png') })

  // A plain wheel step zooms about the pointer in the next frame and saves the view 500 ms later.
  const px = viewport.x + viewport.width - 120
  const py = viewport.y + viewport.height - 90
  await page.mouse.move(px, py)
  const beforeWheel = await viewOf(page)
  await page.mouse.wheel(0, 100)
  await frames(page)
  const afterWheel = await viewOf(page)
  const anchorBefore = canvasPoint(beforeWheel, viewport, px, py)
  const anchorAfter = canvasPoint(afterWheel, viewport, px, py)
  check('a wheel step of 100 zooms by exp(-0.3) about the pointer',
    near(afterWheel.scale / beforeWheel.scale, Math.exp(-0.3), 0.001) && near(anchorBefore.x, anchorAfter.x) && near(anchorBefore.y, anchorAfter.y),
    JSON.stringify({ beforeWheel, afterWheel }))
  await page.waitForTimeout(650)
  const saved = await savedView(page)
  // The layer's transform text rounds to about six digits.
  check('the wheel zoom is saved as the view', saved !== null && near(saved.scale, afterWheel.scale, 1e-5)
    && near(saved.offsetX, afterWheel.x, 0.01) && near(saved.offsetY, afterWheel.y, 0.01), JSON.stringify(saved))

  // A mostly sideways wheel pans by the deltas.
  await page.mouse.wheel(50, 10)
  await frames(page)
  const panned = await viewOf(page)
  check('a sideways wheel pans by (-50, -10) and keeps the scale',
    panned.scale === afterWheel.scale && near(panned.x, afterWheel.x - 50) && near(panned.y, afterWheel.y - 10), JSON.stringify(panned))

  // Ctrl+wheel zooms at once, then its inertia carries on after the last event and saves the view.
  await page.keyboard.down('Control')
  await page.mouse.wheel(0, 5)
  const afterFirst = await viewOf(page)
  for (let i = 0; i < 3; i++) await page.mouse.wheel(0, 5)
  const atLastEvent = await viewOf(page)
  await page.keyboard.up('Control')
  check('Ctrl+wheel zooms at once by exp(-deltaY × 0.008)', near(afterFirst.scale / panned.scale, Math.exp(-5 * 0.008), 1e-3),
    `${panned.scale} -> ${afterFirst.scale}`)
  await page.waitForTimeout(1500)
  const afterInertia = await viewOf(page)
  check('the inertia zooms further after the last Ctrl+wheel event', afterInertia.scale < atLastEvent.scale * 0.95,
    `${atLastEvent.scale} -> ${afterInertia.scale}`)
  await page.waitForTimeout(600)
  const savedInertia = await savedView(page)
  check('the end of the inertia saves the view', savedInertia !== null && near(savedInertia.scale, afterInertia.scale, 1e-5),
    JSON.stringify({ savedInertia, afterInertia }))

  // Two fingers spread from 80 to 160 px apart: the scale doubles about their midpoint.
  await page.evaluate(() => document.querySelector('.node-card') && localStorage.removeItem('kavex-canvas-view'))
  const beforePinch = await viewOf(page)
  // On empty canvas along the whole spread: clear of the cards, of the status bar, edge filters and
  // controls floating over the bottom of the canvas, and of the screen edges, where touches step.
  const mid = await page.evaluate((vp) => {
    const free = (x, y) => {
      const el = document.elementFromPoint(x, y)
      return el !== null && (el.classList.contains('canvas-viewport') || el.closest('.canvas-grid, .canvas-content') !== null)
    }
    for (let y = vp.y + vp.height - 90; y > vp.y + vp.height / 2; y -= 10) {
      for (let x = vp.x + 200; x < vp.x + vp.width - 200; x += 20) {
        if ([-80, -60, -40, 0, 40, 60, 80].every((d) => free(x + d, y))) return { x, y }
      }
    }
    return { x: vp.x + vp.width / 2, y: vp.y + vp.height / 2 }
  }, viewport)
  const cdp = await page.context().newCDPSession(page)
  const touches = (half) => [{ x: mid.x - half, y: mid.y, id: 1 }, { x: mid.x + half, y: mid.y, id: 2 }]
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: touches(40) })
  for (let half = 50; half <= 80; half += 10) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: touches(half) })
    await frames(page, 1)
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] })
  await frames(page)
  const afterPinch = await viewOf(page)
  const pinchBefore = canvasPoint(beforePinch, viewport, mid.x, mid.y)
  const pinchAfter = canvasPoint(afterPinch, viewport, mid.x, mid.y)
  check('a two-finger pinch scales by the spread about the midpoint',
    near(afterPinch.scale / beforePinch.scale, 2, 0.01) && near(pinchBefore.x, pinchAfter.x, 1) && near(pinchBefore.y, pinchAfter.y, 1),
    JSON.stringify({ beforePinch, afterPinch, mid }))
  await page.waitForTimeout(650)
  check('the end of the pinch saves the view', near((await savedView(page))?.scale ?? 0, afterPinch.scale, 1e-5))
  await cdp.detach()

  // The native menu's zoom items, through the frame's page hooks; then back to scale 1 so that
  // screen pixels are canvas units for the pointer checks below.
  const beforeMenu = await viewOf(page)
  await page.evaluate(() => window.__KAVEX_ZOOM_IN())
  await frames(page)
  const menuIn = await viewOf(page)
  await page.evaluate(() => window.__KAVEX_ZOOM_RESET())
  await frames(page)
  check('the native menu zooms in by 1.25 and resets to scale 1',
    near(menuIn.scale / beforeMenu.scale, 1.25, 1e-4) && menuIn.x === beforeMenu.x && (await viewOf(page)).scale === 1,
    JSON.stringify({ beforeMenu, menuIn }))
  await page.keyboard.press('f')
  await frames(page)

  // A drag of 2 canvas units is no drag; one of 30 px stores one position, at the release.
  const card = async (id) => rectOf(page, `.node-card[data-node-id="${id}"]`)
  const firstStart = await nodeOf(page, first)
  let box = await card(first)
  await clearCalls(page)
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await page.mouse.down()
  await page.mouse.move(box.x + box.width / 2 + 2, box.y + box.height / 2, { steps: 2 })
  await page.mouse.up()
  check('a press and a 2-unit move store no position', (await callsOf(page, 'update_node_position')).length === 0
    && (await nodeOf(page, first)).canvas_x === firstStart.canvas_x)
  check('the pressed card is selected', JSON.stringify(await selectedIds(page)) === JSON.stringify([first]))
  await page.screenshot({ path: join(outDir, 'card-selected.png') })
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await page.mouse.down()
  await page.mouse.move(box.x + box.width / 2 + 15, box.y + box.height / 2, { steps: 3 })
  await page.mouse.move(box.x + box.width / 2 + 30, box.y + box.height / 2, { steps: 3 })
  const duringDrag = (await callsOf(page, 'update_node_position')).length
  const bodyMarked = await page.evaluate(() => document.body.classList.contains('node-dragging'))
  await page.screenshot({ path: join(outDir, 'card-dragging.png') })
  await page.mouse.up()
  const stored = await callsOf(page, 'update_node_position')
  check('a 30 px drag stores nothing while it runs and one position at the release',
    duringDrag === 0 && bodyMarked && stored.length === 1 && stored[0].args.id === first && stored[0].args.x === firstStart.canvas_x + 30,
    JSON.stringify({ duringDrag, bodyMarked, stored }))

  // The west handle dragged 500 px right: the card stops at 120 wide and its east edge stays.
  const beforeResize = await nodeOf(page, first)
  box = await card(first)
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  const west = await rectOf(page, `.node-card[data-node-id="${first}"] .resize-edge-w`)
  await clearCalls(page)
  await page.mouse.move(west.x + west.width / 2, west.y + west.height / 2)
  await page.mouse.down()
  await page.mouse.move(west.x + west.width / 2 + 250, west.y + west.height / 2, { steps: 4 })
  await page.screenshot({ path: join(outDir, 'card-resizing.png') })
  await page.mouse.move(west.x + west.width / 2 + 500, west.y + west.height / 2, { steps: 4 })
  await page.mouse.up()
  const resized = await nodeOf(page, first)
  const sizeCalls = await callsOf(page, 'update_node_size')
  check('the west handle stops at 120 wide and moves the west edge by the difference',
    resized.width === 120 && resized.canvas_x === beforeResize.canvas_x + (beforeResize.width - 120)
      && sizeCalls.length === 1 && sizeCalls[0].args.width === 120,
    JSON.stringify({ beforeResize, resized, sizeCalls }))

  // Shift + a loop around the centres of the first two cards selects exactly those two.
  const view = await viewOf(page)
  await page.mouse.click(viewport.x + 10, viewport.y + 10)
  check('a click on the empty canvas clears the selection', (await selectedIds(page)).length === 0)
  const loop = [[50, 50], [650, 50], [650, 260], [50, 260], [50, 60]].map(([x, y]) => clientPoint(view, viewport, x, y))
  await page.keyboard.down('Shift')
  await page.mouse.move(loop[0].x, loop[0].y)
  await page.mouse.down()
  for (const p of loop.slice(1)) await page.mouse.move(p.x, p.y, { steps: 4 })
  await page.screenshot({ path: join(outDir, 'canvas-lasso.png') })
  await page.mouse.up()
  await page.keyboard.up('Shift')
  const afterLassoView = await viewOf(page)
  check('Shift and a loop select the cards whose centres it encloses, and do not pan',
    JSON.stringify(await selectedIds(page)) === JSON.stringify([first, second].sort()) && afterLassoView.x === view.x && afterLassoView.y === view.y,
    JSON.stringify(await selectedIds(page)))

  // Ctrl+A, Ctrl+C and Ctrl+V through the fake's clipboard.
  await page.keyboard.press('Control+a')
  check('Ctrl+A selects every card', (await selectedIds(page)).length === 3)
  await page.keyboard.press('Control+c')
  await page.waitForTimeout(100)
  const copied = await page.evaluate(() => window.__kavexFake.clipboardText)
  let payload = null
  try { payload = JSON.parse(copied) } catch { /* checked below */ }
  check('Ctrl+C writes the three notes to the clipboard', payload?.type === 'kavex-nodes' && payload.nodes.length === 3, String(copied).slice(0, 200))
  await clearCalls(page)
  await page.keyboard.press('Control+v')
  await page.waitForFunction(() => document.querySelectorAll('.node-card').length === 6, null, { timeout: 3000 }).catch(() => {})
  const created = await callsOf(page, 'create_node')
  // The copies' corner lies 20 to 70 units right of and below the centre of the visible canvas.
  const centre = canvasPoint(await viewOf(page), viewport, viewport.x + viewport.width / 2, viewport.y + viewport.height / 2)
  const corner = {
    x: Math.min(...created.map((c) => c.args.input.canvas_x)) - centre.x,
    y: Math.min(...created.map((c) => c.args.input.canvas_y)) - centre.y,
  }
  check('the paste lands beside the centre of the visible canvas',
    corner.x >= 19.5 && corner.x <= 70.5 && near(corner.x, corner.y, 0.01), JSON.stringify(corner))
  check('Ctrl+V creates the three copies and selects them',
    created.length === 3 && (await page.$$('.node-card')).length === 6 && (await selectedIds(page)).length === 3
      && !(await selectedIds(page)).some((id) => Object.values(ids).includes(id)),
    `${created.length} created`)

  // A double-click on the empty canvas makes an empty note there.
  await clearCalls(page)
  const spot = { x: viewport.x + 30, y: viewport.y + viewport.height - 8 }
  const spotCanvas = canvasPoint(await viewOf(page), viewport, spot.x, spot.y)
  await page.waitForTimeout(250)
  await page.mouse.dblclick(spot.x, spot.y)
  await page.waitForTimeout(200)
  const made = await callsOf(page, 'create_node')
  check('a double-click on the empty canvas creates an empty note at that point',
    made.length === 1 && near(made[0].args.input?.canvas_x ?? made[0].args.canvas_x, spotCanvas.x, 1), JSON.stringify(made))

  // A double-click on a card edits it in place.
  box = await card(third)
  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2)
  const editing = await page.waitForSelector(`.node-card[data-node-id="${third}"].editing .inline-editor`, { timeout: 2000 }).then(() => true, () => false)
  check('a double-click on a card opens its text in the inline editor', editing)
  await page.screenshot({ path: join(outDir, 'card-editing.png') })
  await page.mouse.click(viewport.x + 10, viewport.y + 10)

  // The keyboard help.
  await page.keyboard.press('?')
  const help = await page.waitForSelector('.shortcuts-backdrop', { timeout: 2000 }).then(() => true, () => false)
  await page.screenshot({ path: join(outDir, 'canvas-help.png') })
  await page.keyboard.press('Escape')
  const helpGone = await page.waitForSelector('.shortcuts-backdrop', { state: 'detached', timeout: 2000 }).then(() => true, () => false)
  check('? opens the keyboard help and Escape closes it', help && helpGone)

  check('the canvas page logs no error or warning', consoleErrors.length === 0, consoleErrors.join(' | '))
  await page.close()

  // An empty workspace: the empty state, and canvas point (0, 0) in the middle.
  const empty = await openScene('empty')
  await empty.page.waitForSelector('.canvas-empty-title', { timeout: 10000 }).catch(() => {})
  await empty.page.waitForTimeout(200)
  const emptyView = await viewOf(empty.page)
  const emptyViewport = await rectOf(empty.page, '.canvas-viewport')
  check('an empty workspace shows the empty state with its hint', await empty.page.evaluate(() =>
    document.querySelector('.canvas-empty-title')?.textContent === 'No nodes yet'
    && document.querySelector('.canvas-empty-hint')?.textContent === 'Double-click anywhere to create a node'))
  check('an empty workspace centres canvas point (0, 0)',
    emptyView !== null && near(emptyView.x, emptyViewport.width / 2) && near(emptyView.y, emptyViewport.height / 2), JSON.stringify(emptyView))
  await empty.page.close()

  // No shell: the two sample notes are cards "1" and "2" that pan and zoom like any other.
  const bare = await openScene('noshell', { withFake: false })
  await waitForFit(bare.page)
  const sampleIds = await bare.page.$$eval('.node-card', (els) => els.map((e) => e.getAttribute('data-node-id')).sort())
  const bareViewport = await rectOf(bare.page, '.canvas-viewport')
  const bareStart = await viewOf(bare.page)
  await bare.page.mouse.move(bareViewport.x + 20, bareViewport.y + 20)
  await bare.page.mouse.wheel(0, -100)
  await frames(bare.page)
  const bareZoomed = await viewOf(bare.page)
  await bare.page.mouse.down()
  await bare.page.mouse.move(bareViewport.x + 80, bareViewport.y + 60, { steps: 4 })
  await bare.page.mouse.up()
  await frames(bare.page)
  const barePanned = await viewOf(bare.page)
  check('without a shell the sample notes are cards "1" and "2" that zoom and pan',
    JSON.stringify(sampleIds) === '["1","2"]' && bareZoomed.scale > bareStart.scale
      && near(barePanned.x, bareZoomed.x + 60) && near(barePanned.y, bareZoomed.y + 40),
    JSON.stringify({ sampleIds, bareStart, bareZoomed, barePanned }))
  await bare.page.close()
}
