// A background drag in the real window: the view follows the pointer while the button is held
// (the viewport holds the pointer meanwhile), and once released the cards take the pointer again.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { Origin } from 'selenium-webdriver'
import { cardRectangle, createNotes, openSession, until } from './harness.js'

const seeded = [
  { title: 'Pan one', canvas_x: 0, canvas_y: 0, markdown_content: 'first' },
  { title: 'Pan two', canvas_x: 600, canvas_y: 0, markdown_content: 'second' },
]

describe('the background pan', { skip: !process.env.DISPLAY }, () => {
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

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const offset = () =>
    script(`const m = /translate\\(([-\\d.e]+)px, ([-\\d.e]+)px\\)/.exec(document.querySelector('.nodes-layer').style.transform);
            return m ? [Number(m[1]), Number(m[2])] : null`)
  const cardBox = (id) => cardRectangle(session.driver, id)

  it('moves the view by the drag, and a click on a card afterwards selects it', async () => {
    const { driver } = session
    const [one, two] = ids
    await until(() => script(`return document.querySelectorAll('.node-card').length`), (n) => n === 2, 'two cards')
    // Wait for the fit to settle: the view must not move on its own during the drag.
    let last = null
    await until(
      async () => {
        const now = JSON.stringify(await offset())
        const still = now === last
        last = now
        await driver.sleep(150)
        return still
      },
      (still) => still,
      'a settled view',
    )
    const a = await cardBox(one)
    const b = await cardBox(two)
    // From between the two cards, 200 px to the left and 30 down.
    const start = { x: Math.round((a.x + a.width + b.x) / 2), y: Math.round(a.y + a.height / 2) }
    const before = await offset()
    await script(`const viewport = document.querySelector('.canvas-viewport');
                  window.__capture = [];
                  viewport.addEventListener('gotpointercapture', () => window.__capture.push('got'));
                  viewport.addEventListener('lostpointercapture', () => window.__capture.push('lost'))`)
    await driver
      .actions()
      .move({ origin: Origin.VIEWPORT, ...start })
      .press()
      .move({ origin: Origin.VIEWPORT, x: start.x - 40, y: start.y + 10 })
      .move({ origin: Origin.VIEWPORT, x: start.x - 120, y: start.y + 20 })
      .move({ origin: Origin.VIEWPORT, x: start.x - 200, y: start.y + 30 })
      .perform()
    assert.equal(await script(`return document.querySelector('.canvas-viewport').classList.contains('panning')`), true)
    assert.deepEqual(await script('return window.__capture'), ['got'], 'the viewport holds the pointer while the pan runs')
    await driver.actions().release().perform()
    await until(() => script('return window.__capture'), (c) => c.length === 2 && c[1] === 'lost', 'the pointer let go')
    const after = await until(offset, (o) => o !== null && o[0] !== before[0], 'the panned view')
    assert.ok(Math.abs(after[0] - before[0] + 200) < 1 && Math.abs(after[1] - before[1] - 30) < 1, `offset ${before} → ${after}`)
    assert.equal(await script(`return document.querySelector('.canvas-viewport').classList.contains('panning')`), false)

    const target = await cardBox(two)
    await driver
      .actions()
      .move({ origin: Origin.VIEWPORT, x: Math.round(target.x + target.width / 2), y: Math.round(target.y + 12) })
      .click()
      .perform()
    await until(
      () => script(`return [...document.querySelectorAll('.node-card.selected')].map((c) => c.getAttribute('data-node-id'))`),
      (list) => list.length === 1 && list[0] === two,
      'the clicked card selected',
    )
  })
})
