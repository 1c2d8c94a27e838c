// The canvas of the real window draws what kavex.db holds: a link the native side binds when the
// note it waited for appears, the bubbles after a layout and its undo, every card after the context
// menu's new entity and the push-away that follows it, and a deletion undone with the links the
// note kept. Each step goes through the real pointer and keys; kavex.db is read beside the window.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { Key, Origin } from 'selenium-webdriver'
import { cardRectangle, createNotes, ipc, openSession, until } from './harness.js'

/** A session for the describe around it, on a kavex.db that `arrange` fills before the start. */
function sessionFor(arrange) {
  const held = { session: null }
  before(async () => {
    held.session = await openSession({ arrange })
  })
  after(async () => {
    await held.session?.close()
  })
  return held
}

const storedNodes = (session) => new Map(ipc(session.dataHome, [{ cmd: 'get_nodes' }])[0].map((n) => [n.id, n]))
const storedEdges = (session) => ipc(session.dataHome, [{ cmd: 'get_edges' }])[0]

/** The view the card layer shows, and where the viewport sits in the page. */
function readView(driver) {
  return driver.executeScript(`
    const v = document.querySelector('.canvas-viewport').getBoundingClientRect();
    const m = /translate\\(([-\\d.e]+)px, ([-\\d.e]+)px\\) scale\\(([-\\d.e]+)\\)/.exec(document.querySelector('.nodes-layer').style.transform);
    return { left: v.left, top: v.top, x: Number(m[1]), y: Number(m[2]), scale: Number(m[3]) }`)
}

/** Each mounted card's drawn top-left corner in canvas units, by note id. */
async function drawnCards(driver) {
  const view = await readView(driver)
  const boxes = await driver.executeScript(`
    return [...document.querySelectorAll('.node-card')].map((c) => {
      const r = c.getBoundingClientRect();
      return { id: c.getAttribute('data-node-id'), x: r.x, y: r.y };
    })`)
  return new Map(boxes.map((b) => [b.id, { x: (b.x - view.left - view.x) / view.scale, y: (b.y - view.top - view.y) / view.scale }]))
}

/** The cards drawn more than half a unit away from where kavex.db places them. */
async function misplaced(session) {
  const stored = storedNodes(session)
  const off = []
  for (const [id, at] of await drawnCards(session.driver)) {
    const n = stored.get(id)
    if (!n || Math.abs(n.canvas_x - at.x) > 0.5 || Math.abs(n.canvas_y - at.y) > 0.5) {
      off.push({ title: n?.title, stored: n && [n.canvas_x, n.canvas_y], drawn: [Math.round(at.x), Math.round(at.y)] })
    }
  }
  return off
}

/** A point of the card's body that nothing covers. */
function cardPoint(driver, id) {
  return driver.executeScript(`
    const card = document.querySelector('.node-card[data-node-id="' + arguments[0] + '"]');
    const r = card.getBoundingClientRect();
    for (const [fx, fy] of [[0.5, 0.6], [0.3, 0.6], [0.7, 0.6], [0.5, 0.4], [0.3, 0.4], [0.7, 0.4]]) {
      const x = Math.round(r.left + r.width * fx), y = Math.round(r.top + r.height * fy);
      const hit = document.elementFromPoint(x, y);
      if (hit && hit.closest('.node-card') === card && !hit.closest('button, a, input, textarea')) return { x, y };
    }
    return null`, id)
}

async function clickCard(driver, id, shift = false) {
  const p = await cardPoint(driver, id)
  assert.ok(p, `an uncovered point of card ${id}`)
  const actions = driver.actions().move({ origin: Origin.VIEWPORT, x: p.x, y: p.y })
  await (shift ? actions.keyDown(Key.SHIFT).click().keyUp(Key.SHIFT) : actions.click()).perform()
}

const selectedIds = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.node-card.selected')].map((c) => c.getAttribute('data-node-id'))`)

/** Opens the context menu with a real right click on the card. */
async function openMenu(driver, id) {
  const p = await cardPoint(driver, id)
  await driver.actions().move({ origin: Origin.VIEWPORT, x: p.x, y: p.y }).contextClick().perform()
  await until(() => driver.executeScript(`return document.querySelector('.context-menu') !== null`), (shown) => shown, 'the menu')
}

async function clickElement(driver, css) {
  const element = await driver.findElement({ css })
  await driver.actions().move({ origin: element }).click().perform()
}

/** Waits until the view holds still between two readings: a fly-to animates over several frames. */
async function viewAtRest(driver) {
  let last = null
  await until(
    async () => {
      const now = JSON.stringify(await readView(driver))
      const same = now === last
      last = now
      return same
    },
    (same) => same,
    'the view at rest',
  )
}

const drawnLines = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.edges-layer g.edge-line')].map((g) => g.getAttribute('data-edge-id'))`)

const errorToasts = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.notification-toast.notification-error')].map((t) => t.textContent.trim())`)

describe('a link typed before its note exists', { skip: !process.env.DISPLAY }, () => {
  let garden
  const held = sessionFor((dataHome) => {
    ;[garden] = createNotes(dataHome, [{ title: 'Garden', canvas_x: 0, canvas_y: 0, markdown_content: 'Feed the [[Compost Bin]] weekly.' }])
  })

  const edgeCount = () => held.session.driver.executeScript(`return document.querySelector('.edge-count')?.textContent.trim()`)
  const wikilinkToBin = () => {
    const bin = [...storedNodes(held.session).values()].find((n) => n.title === 'Compost Bin')
    return bin && storedEdges(held.session).find((e) => e.source_node_id === garden && e.target_node_id === bin.id && e.link_type === 'wikilink')
  }

  it('is drawn as soon as the note is pasted in, and again when its deletion is undone', async () => {
    const { driver } = held.session
    await until(() => driver.executeScript(`return document.querySelectorAll('.node-card').length`), (n) => n === 1, 'the card')
    assert.equal(await edgeCount(), '0/0 edges')
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KAVEX__.invoke('plugin:clipboard-manager|write_text', { text: 'Compost Bin' }).then(done, done)`)
    await clickCard(driver, garden)
    await driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform()
    const link = await until(wikilinkToBin, (e) => e !== undefined, 'the link in kavex.db')
    await until(() => drawnLines(driver), (ids) => ids.includes(link.id), 'the link drawn')
    assert.equal(await edgeCount(), '1/1 edges')

    const bin = link.target_node_id
    await until(() => cardPoint(driver, bin), (p) => p !== null, 'the new card shown')
    await openMenu(driver, bin)
    await clickElement(driver, '.context-menu-item.danger')
    await until(() => drawnLines(driver), (ids) => ids.length === 0, 'the line gone with its note')
    await clickElement(driver, '.toolbar-undo')
    // The note's return binds the waiting link again, under a new id.
    const back = await until(wikilinkToBin, (e) => e !== undefined, 'the link bound again')
    await until(() => drawnLines(driver), (ids) => ids.length === 1 && ids[0] === back.id, 'the bound link drawn')
    assert.deepEqual(await errorToasts(driver), [])
  })
})

describe('the bubbles after a layout and its undo', { skip: !process.env.DISPLAY }, () => {
  let ids
  // On a slant, so that the packed grid moves every note.
  const seeded = Array.from({ length: 12 }, (_, i) => ({ title: `B${i}`, canvas_x: i * 330, canvas_y: i * 170 }))
  const held = sessionFor((dataHome) => {
    ids = createNotes(dataHome, seeded)
  })

  /** The bubble canvas's colour at each note's stored centre: true where a bubble's body is painted. */
  async function bubblesAtStoredCentres() {
    const view = await readView(held.session.driver)
    const centres = [...storedNodes(held.session).values()].map((n) => ({ x: n.canvas_x + n.width / 2, y: n.canvas_y + n.height / 2 }))
    return held.session.driver.executeScript(
      `const canvas = document.querySelector('canvas.lod-canvas');
       const r = canvas.getBoundingClientRect();
       const ratio = canvas.width / r.width;
       const ctx = canvas.getContext('2d');
       const [view, centres] = arguments;
       return centres.map((c) => {
         const x = Math.round((view.left - r.left + view.x + c.x * view.scale) * ratio);
         const y = Math.round((view.top - r.top + view.y + c.y * view.scale) * ratio);
         const [red, green, blue, alpha] = ctx.getImageData(x, y, 1, 1).data;
         return alpha > 200 && blue > 200 && red < 100 && green > 100 && green < 160;
       })`,
      view,
      centres,
    )
  }

  it('draw every note at its stored place after the layout, and again after Undo, without a wheel step', async () => {
    const { driver } = held.session
    await until(() => driver.executeScript(`return document.querySelectorAll('.node-card').length`), (n) => n === 12, 'the cards')
    await clickElement(driver, '.control-btn.bubble-mode')
    await until(() => driver.executeScript(`return document.querySelector('canvas.lod-canvas') !== null`), (on) => on, 'the bubbles')
    await until(bubblesAtStoredCentres, (hits) => hits.every(Boolean), 'the bubbles at the seeded places')

    await clickElement(driver, '.control-btn.layout-grid')
    const movedCount = (nodes) =>
      ids.filter((id, i) => nodes.get(id).canvas_x !== seeded[i].canvas_x || nodes.get(id).canvas_y !== seeded[i].canvas_y).length
    await until(() => storedNodes(held.session), (nodes) => movedCount(nodes) >= 10, 'the layout stored')
    await until(() => driver.executeScript(`return document.querySelector('.layout-running') === null`), (done) => done, 'the layout at rest')
    await until(bubblesAtStoredCentres, (hits) => hits.every(Boolean), 'the bubbles at the laid-out places')

    await clickElement(driver, '.toolbar-undo')
    const seededBack = (nodes) => ids.every((id, i) => nodes.get(id).canvas_x === seeded[i].canvas_x && nodes.get(id).canvas_y === seeded[i].canvas_y)
    await until(() => storedNodes(held.session), seededBack, 'the undo stored')
    await until(bubblesAtStoredCentres, (hits) => hits.every(Boolean), 'the bubbles back at the seeded places')
  })
})

describe('the cards after the menu makes a new entity for three notes', { skip: !process.env.DISPLAY }, () => {
  let grid
  let crowding
  const held = sessionFor((dataHome) => {
    const notes = []
    for (let row = 0; row < 5; row++) {
      for (let col = 0; col < 6; col++) notes.push({ title: `N${row}${col}`, canvas_x: col * 260, canvas_y: row * 200 })
    }
    // Just below the first two notes: both push it once the term is selected with its neighbours.
    notes.push({ title: 'Crowding', canvas_x: 130, canvas_y: 130 })
    const made = createNotes(dataHome, notes)
    grid = made.slice(0, 30)
    crowding = made[30]
  })

  it('are drawn where kavex.db places them, so a press at a stored place reaches its card', async () => {
    const { driver } = held.session
    await until(() => driver.executeScript(`return document.querySelectorAll('.node-card').length`), (n) => n === 31, 'the cards')
    const three = grid.slice(0, 3)
    for (const [i, id] of three.entries()) {
      await clickCard(driver, id, i > 0)
      await until(() => selectedIds(driver), (sel) => sel.length === i + 1, `${i + 1} selected`)
    }
    await openMenu(driver, three[1])
    const entry = await driver.findElement({ css: '.context-menu-item[data-entry="link-to-entity"]' })
    await driver.actions().move({ origin: entry }).perform()
    const newTerm = await until(
      () => driver.findElements({ css: '.entity-submenu .context-menu-item[data-entry="create-entity"]' }),
      (items) => items.length > 0,
      'the entity submenu',
    )
    let term
    for (const item of newTerm) if ((await driver.executeScript('return arguments[0].textContent', item)).includes('Term')) term = item
    assert.ok(term, 'the "New Term..." entry')
    await driver.actions().move({ origin: term }).perform()
    await driver.actions().move({ origin: term }).click().perform()

    const links = await until(
      () => storedEdges(held.session).filter((e) => e.link_type === 'defines'),
      (list) => list.length === 3,
      'the three notes linked to the new term',
    )
    assert.deepEqual(links.map((e) => e.source_node_id).sort(), [...three].sort())
    // The term is selected with its neighbours: the crowding card moves clear of both, stored.
    await until(() => storedNodes(held.session).get(crowding), (n) => n.canvas_x !== 130 || n.canvas_y !== 130, 'the push stored')
    // The view flies to the term; the fit brings every card back for the reading.
    await viewAtRest(driver)
    await clickElement(driver, '.control-btn.fit-content')
    await viewAtRest(driver)
    await until(() => driver.executeScript(`return document.querySelectorAll('.node-card').length`), (n) => n === 32, 'every card mounted')
    await until(() => misplaced(held.session), (off) => off.length === 0, 'every card at its stored place')

    // A press at a card's stored centre reaches that card (the term sits over the first note, the pushed card over N11). The
    // press is not made: after a context click the driver leaves the web view believing the right
    // button held, and the view sends no press of another button while it believes so.
    const stored = storedNodes(held.session)
    const view = await readView(driver)
    for (const id of [three[1], three[2], grid[9], crowding]) {
      const n = stored.get(id)
      const hit = await driver.executeScript(
        `return document.elementFromPoint(arguments[0], arguments[1])?.closest('.node-card')?.getAttribute('data-node-id') ?? null`,
        view.left + view.x + (n.canvas_x + n.width / 2) * view.scale,
        view.top + view.y + (n.canvas_y + n.height / 2) * view.scale,
      )
      assert.equal(hit, id, `the press at the stored centre of ${n.title}`)
    }
    assert.deepEqual(await misplaced(held.session), [])
  })
})

describe('undoing the deletion of a note with its links', { skip: !process.env.DISPLAY }, () => {
  let ids
  const held = sessionFor((dataHome) => {
    ids = createNotes(dataHome, [
      { title: 'Alpha', canvas_x: 0, canvas_y: 0, markdown_content: 'about #garden, see [[Beta]]' },
      { title: 'Beta', canvas_x: 400, canvas_y: 0, markdown_content: 'also #garden' },
      { title: 'Gamma', canvas_x: 0, canvas_y: 320, markdown_content: 'plain' },
    ])
    ipc(dataHome, [{ cmd: 'create_edge', args: { input: { source_node_id: ids[0], target_node_id: ids[2], link_type: 'related' } } }])
  })

  const linksOfAlpha = () =>
    storedEdges(held.session)
      .filter((e) => e.source_node_id === ids[0] || e.target_node_id === ids[0])
      .map((e) => e.link_type)
      .sort()

  it('brings the note and its links back silently', async () => {
    const { driver } = held.session
    await until(() => driver.executeScript(`return document.querySelectorAll('.node-card').length`), (n) => n === 3, 'the cards')
    // The shared hashtag grows its tag node, linked to both notes, once the canvas has settled.
    await until(linksOfAlpha, (types) => types.join() === 'related,tagged,wikilink', "Alpha's three links")
    await until(() => drawnLines(driver), (lines) => lines.length === 2, 'the two lines shown')
    await openMenu(driver, ids[0])
    await clickElement(driver, '.context-menu-item.danger')
    await until(() => storedNodes(held.session).has(ids[0]), (live) => !live, 'Alpha deleted')
    await until(() => drawnLines(driver), (lines) => lines.length === 0, 'its lines gone')

    await clickElement(driver, '.toolbar-undo')
    await until(() => storedNodes(held.session).has(ids[0]), (live) => live, 'Alpha back')
    assert.deepEqual(linksOfAlpha(), ['related', 'tagged', 'wikilink'])
    const shown = storedEdges(held.session).filter((e) => e.link_type !== 'tagged').map((e) => e.id).sort()
    await until(async () => (await drawnLines(driver)).sort(), (lines) => lines.join() === shown.join(), 'its lines back, as kavex.db has them')
    // The tag pass after the restore runs on its own; a refusal of it used to show within a moment.
    await driver.sleep(1500)
    assert.deepEqual(await errorToasts(driver), [])
  })
})
