// The canvas in the real window over a kavex.db seeded beforehand: the notes as cards fitted into
// view, a real pointer drag stored only at the release and undone from the toolbar, copy and paste
// through the desktop clipboard, a new note from a double-click and the view saved after a wheel step.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { Key, Origin } from 'selenium-webdriver'
import { cardRectangle, createNotes, ipc, openSession, until } from './harness.js'

// Far from the canvas origin, which the view shows before it fits, and small enough to fit at scale 1.
const seeded = [
  { title: 'Canvas one', canvas_x: 5000, canvas_y: 3000, markdown_content: 'first' },
  { title: 'Canvas two', canvas_x: 5420, canvas_y: 3000, markdown_content: 'second', node_type: 'comment' },
  { title: 'Canvas three', canvas_x: 5000, canvas_y: 3240, markdown_content: 'third' },
]
// Their extent: 5000 … 5620 by 3000 … 3360 (default card size 200 x 120).
const extent = { width: 620, height: 360 }

describe('the canvas', { skip: !process.env.DISPLAY }, () => {
  let session
  let ids
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        ids = createNotes(dataHome, seeded)
      },
    })
  })
  after(async () => {
    await session?.close()
  })

  const stored = () => new Map(ipc(session.dataHome, [{ cmd: 'get_nodes' }])[0].map((n) => [n.id, n]))
  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  /** The card's rectangle in the page. */
  const cardBox = (id) => cardRectangle(session.driver, id)
  /** The view scale the card layer shows. */
  const viewScale = () =>
    script(`const m = /scale\\(([^)]+)\\)/.exec(document.querySelector('.nodes-layer').style.transform);
            return m ? Number(m[1]) : null`)
  /** A point of the viewport whose topmost element is the viewport or one of its layers. */
  const emptyPoint = () =>
    script(`
      const viewport = document.querySelector('.canvas-viewport');
      const r = viewport.getBoundingClientRect();
      for (let j = 1; j < 20; j++) for (let i = 1; i < 20; i++) {
        const x = Math.round(r.left + (r.width * i) / 20), y = Math.round(r.top + (r.height * j) / 20);
        const el = document.elementFromPoint(x, y);
        const layer = el !== null && viewport.contains(el) && el.closest('.canvas-grid, .canvas-content, .nodes-layer') !== null;
        if (el === viewport || (layer && !el.closest('.node-card, .edge-line'))) return { x, y };
      }
      return null;`)

  it('shows the seeded notes as cards with their ids and types, fitted without zooming in', async () => {
    const cards = await until(
      () =>
        script(`return [...document.querySelectorAll('.node-card')].map((c) =>
                  ({ id: c.getAttribute('data-node-id'), type: c.getAttribute('data-node-type') }))`),
      (list) => list.length === seeded.length,
      'three cards',
    )
    assert.deepEqual(
      cards.sort((a, b) => a.id.localeCompare(b.id)),
      ids.map((id, i) => ({ id, type: seeded[i].node_type ?? 'note' })).sort((a, b) => a.id.localeCompare(b.id)),
    )
    // The fit runs shortly after the notes arrive: every card ends up inside the viewport.
    const inside = () =>
      script(`const v = document.querySelector('.canvas-viewport').getBoundingClientRect();
              return [...document.querySelectorAll('.node-card')].every((c) => {
                const r = c.getBoundingClientRect();
                return r.left >= v.left && r.top >= v.top && r.right <= v.right && r.bottom <= v.bottom;
              })`)
    await until(inside, (ok) => ok === true, 'the fit')
    // The largest scale that shows the extent with 50 around it, but never zoomed in past 1.
    const size = await script(`const r = document.querySelector('.canvas-viewport').getBoundingClientRect();
                               return { width: r.width, height: r.height }`)
    const expected = Math.min(1, size.width / (extent.width + 100), size.height / (extent.height + 100))
    const scale = await viewScale()
    assert.ok(scale !== null && scale <= 1, `scale ${scale}`)
    assert.ok(Math.abs(scale - expected) < 1e-5, `scale ${scale}, expected ${expected}`)
  })

  it('a real pointer drag stores the position only at the release, and Undo puts it back', async () => {
    const { driver } = session
    const [one, two] = ids
    const before = stored()
    const box = await cardBox(one)
    const x = Math.round(box.x + box.width / 2)
    const y = Math.round(box.y + 12)
    await driver
      .actions()
      .move({ origin: Origin.VIEWPORT, x, y })
      .press()
      .move({ origin: Origin.VIEWPORT, x: x + 40, y: y + 20 })
      .move({ origin: Origin.VIEWPORT, x: x + 90, y: y + 50 })
      .move({ origin: Origin.VIEWPORT, x: x + 140, y: y + 80 })
      .perform()
    // Held down: the card has moved on screen, and kavex.db still has the old place.
    await until(() => cardBox(one), (b) => b.x > box.x + 100, 'the card following the pointer')
    await driver.sleep(600)
    const held = stored().get(one)
    assert.deepEqual([held.canvas_x, held.canvas_y], [before.get(one).canvas_x, before.get(one).canvas_y])
    await driver.actions().release().perform()
    const moved = await until(
      () => stored().get(one),
      (n) => n.canvas_x !== before.get(one).canvas_x,
      'the stored move',
    )
    assert.ok(moved.canvas_x > before.get(one).canvas_x && moved.canvas_y > before.get(one).canvas_y)
    assert.deepEqual([stored().get(two).canvas_x, stored().get(two).canvas_y], [5420, 3000], 'the other card stays')

    await driver.executeScript("document.querySelector('.toolbar-undo').click()")
    const back = await until(
      () => stored().get(one),
      (n) => n.canvas_x === before.get(one).canvas_x && n.canvas_y === before.get(one).canvas_y,
      'the undone move',
    )
    assert.deepEqual([back.canvas_x, back.canvas_y], [5000, 3000])
  })

  it('Ctrl+C then Ctrl+V through the desktop clipboard adds the copy to kavex.db', async () => {
    const { driver } = session
    const two = ids[1]
    const before = stored()
    const box = await cardBox(two)
    await driver
      .actions()
      .move({ origin: Origin.VIEWPORT, x: Math.round(box.x + box.width / 2), y: Math.round(box.y + 12) })
      .click()
      .perform()
    await until(
      () => script(`return [...document.querySelectorAll('.node-card.selected')].map((c) => c.getAttribute('data-node-id'))`),
      (sel) => sel.length === 1 && sel[0] === two,
      'the second card alone selected',
    )
    await driver.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform()
    // The copy is in the clipboard the desktop holds before the paste reads it back.
    const readClipboard = () =>
      driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__KAVEX__.invoke('plugin:clipboard-manager|read_text', {}).then(done, () => done(null));`)
    const payload = await until(
      async () => {
        try {
          return JSON.parse(await readClipboard())
        } catch {
          return null
        }
      },
      (p) => p?.type === 'kavex-nodes' && p.nodes?.[0]?.title === 'Canvas two',
      'the copied payload',
    )
    assert.deepEqual(payload.nodes.map((n) => n.title), ['Canvas two'])
    await driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform()
    const after = await until(stored, (nodes) => nodes.size === before.size + 1, 'the pasted note')
    const [copy] = [...after.values()].filter((n) => !before.has(n.id))
    assert.equal(copy.title, 'Canvas two')
    assert.equal(copy.markdown_content, 'second')
  })

  it('a double-click on empty canvas stores a new empty note', async () => {
    const { driver } = session
    const before = stored()
    const point = await emptyPoint()
    assert.ok(point, 'an empty spot of the canvas')
    await driver.actions().move({ origin: Origin.VIEWPORT, x: point.x, y: point.y }).doubleClick().perform()
    const after = await until(stored, (nodes) => nodes.size === before.size + 1, 'the new note')
    const [created] = [...after.values()].filter((n) => !before.has(n.id))
    assert.equal(created.title, '')
    assert.ok(created.markdown_content === '' || created.markdown_content === null, created.markdown_content)
    // At the canvas point under the pointer (the grid lock is off: no snapping).
    const view = await script(`const v = document.querySelector('.canvas-viewport').getBoundingClientRect();
      const m = /translate\\(([-\\d.e]+)px, ([-\\d.e]+)px\\) scale\\(([-\\d.e]+)\\)/.exec(document.querySelector('.nodes-layer').style.transform);
      return { left: v.left, top: v.top, x: Number(m[1]), y: Number(m[2]), scale: Number(m[3]) }`)
    assert.ok(Math.abs(created.canvas_x - (point.x - view.left - view.x) / view.scale) < 1, `x ${created.canvas_x}`)
    assert.ok(Math.abs(created.canvas_y - (point.y - view.top - view.y) / view.scale) < 1, `y ${created.canvas_y}`)
  })

  it('a wheel step saves the view under "kavex-canvas-view"', async () => {
    const { driver } = session
    await script("localStorage.removeItem('kavex-canvas-view')")
    const scale = await viewScale()
    const point = await emptyPoint()
    await driver.actions().scroll(point.x, point.y, 0, 100, Origin.VIEWPORT).perform()
    const saved = await until(
      () => script("return localStorage.getItem('kavex-canvas-view')"),
      (text) => text !== null,
      'the saved view',
    )
    const view = JSON.parse(saved)
    for (const key of ['scale', 'offsetX', 'offsetY']) assert.equal(typeof view[key], 'number', key)
    // One plain wheel step of 100 zooms out by exp(-0.3); the page shows the scale to 6 digits.
    assert.ok(Math.abs(view.scale - scale * Math.exp(-0.3)) < 1e-5, `zoomed from ${scale} to ${view.scale}`)
    assert.ok(Math.abs(view.scale - (await viewScale())) < 1e-5)
  })
})
