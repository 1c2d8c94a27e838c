// Links on the canvas of the real window over a kavex.db seeded beforehand: the seeded links drawn,
// a level orthogonal one as one exact segment, an Alt-drag between two cards adding one row, a link
// written in note text deleted from its panel, which rewrites the note's text in kavex.db until one
// undo brings text and link back, and three notes deleted from the context menu and undone.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { Key, Origin } from 'selenium-webdriver'
import { createNotes, ipc, openSession, until } from './harness.js'

const seeded = [
  { title: 'Alpha', canvas_x: 0, canvas_y: 0, width: 200, height: 120, markdown_content: 'first' },
  { title: 'Beta', canvas_x: 400, canvas_y: 0, width: 200, height: 120, markdown_content: 'second' },
  { title: 'Gamma', canvas_x: 0, canvas_y: 320, width: 200, height: 120, markdown_content: 'See [[Beta]] here' },
  { title: 'Delta', canvas_x: 0, canvas_y: 640, width: 200, height: 120, markdown_content: 'd' },
  { title: 'Epsilon', canvas_x: 400, canvas_y: 640, width: 200, height: 120, markdown_content: 'e' },
  { title: 'Zeta', canvas_x: 800, canvas_y: 640, width: 200, height: 120, markdown_content: 'z' },
]

describe('links on the canvas', { skip: !process.env.DISPLAY }, () => {
  let session
  let ids
  let edges
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        ids = createNotes(dataHome, seeded)
        const made = ipc(dataHome, [
          { cmd: 'create_edge', args: { input: { source_node_id: ids[0], target_node_id: ids[1], link_type: 'related' } } },
          { cmd: 'create_edge', args: { input: { source_node_id: ids[3], target_node_id: ids[4], link_type: 'related' } } },
          { cmd: 'create_edge', args: { input: { source_node_id: ids[4], target_node_id: ids[5], link_type: 'cites' } } },
          { cmd: 'get_edges' },
        ])
        // Gamma's text made its wikilink link when the note was created.
        const wikilink = made[3].find((e) => e.source_node_id === ids[2] && e.target_node_id === ids[1] && e.link_type === 'wikilink')
        edges = [made[0], wikilink, made[1], made[2]]
      },
    })
  })
  after(async () => {
    await session?.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const storedEdges = () => ipc(session.dataHome, [{ cmd: 'get_edges' }])[0]
  const storedNodes = () => ipc(session.dataHome, [{ cmd: 'get_nodes' }])[0]
  const storedText = (id) => ipc(session.dataHome, [{ cmd: 'get_nodes' }])[0].find((n) => n.id === id)?.markdown_content
  const drawn = () =>
    script(`return Object.fromEntries([...document.querySelectorAll('.edges-layer g.edge-line')]
      .map((g) => [g.getAttribute('data-edge-id'), g.querySelector('.edge-hit-area').getAttribute('d')]))`)
  it('draws the seeded links, a level orthogonal one as one segment ending 5 short of the card', async () => {
    await until(drawn, (paths) => Object.keys(paths).length === edges.length, 'the seeded links drawn')
    await script(`localStorage.setItem('kavex_canvas_edge_style', 'orthogonal');
      window.dispatchEvent(new CustomEvent('kavex-edge-style-change', { detail: 'orthogonal' }))`)
    const paths = await until(drawn, (p) => p[edges[0].id] === 'M200,60 L395,60', 'the orthogonal path')
    assert.equal(paths[edges[0].id], 'M200,60 L395,60')
    assert.deepEqual(Object.keys(paths).sort(), edges.map((e) => e.id).sort())
  })

  /** A point of the card's body that nothing covers (a notice may sit over part of it). */
  const cardPoint = (id) =>
    script(`const card = document.querySelector('.node-card[data-node-id="' + arguments[0] + '"]');
      const r = card.getBoundingClientRect();
      for (const [fx, fy] of [[0.4, 0.6], [0.2, 0.6], [0.6, 0.6], [0.2, 0.4], [0.4, 0.4], [0.6, 0.4], [0.8, 0.6]]) {
        const x = Math.round(r.left + r.width * fx), y = Math.round(r.top + r.height * fy);
        const hit = document.elementFromPoint(x, y);
        if (hit && hit.closest('.node-card') === card && !hit.closest('button, a, input, textarea')) return { x, y };
      }
      return { x: Math.round(r.left + r.width * 0.4), y: Math.round(r.top + r.height * 0.6) }`, id)

  it('an Alt-drag from one card onto another adds one row to kavex.db', async () => {
    const before = storedEdges().length
    const from = await cardPoint(ids[0])
    const to = await cardPoint(ids[2])
    await session.driver
      .actions()
      .move({ origin: Origin.VIEWPORT, x: from.x, y: from.y })
      .keyDown(Key.ALT)
      .press()
      .move({ origin: Origin.VIEWPORT, x: from.x + 10, y: from.y + 40 })
      .move({ origin: Origin.VIEWPORT, x: to.x, y: to.y - 20 })
      .move({ origin: Origin.VIEWPORT, x: to.x, y: to.y })
      .release()
      .keyUp(Key.ALT)
      .perform()
    const after = await until(() => storedEdges(), (list) => list.length === before + 1, 'one more link')
    const added = after.find((e) => !edges.some((s) => s.id === e.id))
    assert.deepEqual([added.source_node_id, added.target_node_id, added.link_type], [ids[0], ids[2], 'related'])
    const moved = storedNodes().find((n) => n.id === ids[0])
    assert.deepEqual([moved.canvas_x, moved.canvas_y], [0, 0])
  })

  it('deleting a link written in note text from its panel unlinks the text; one undo brings both back', async () => {
    const wikilink = edges[1]
    // The click is dispatched on the link's hit area: the web view's hit testing does not always
    // reach the SVG paths under the transformed layer (see the README).
    await script(`document.querySelector('.edges-layer g[data-edge-id="' + arguments[0] + '"] .edge-hit-area')
      .dispatchEvent(new MouseEvent('click', { bubbles: true }))`, wikilink.id)
    await until(() => script(`return document.querySelector('.edge-panel') !== null`), (shown) => shown, 'the edge panel')
    await script(`document.querySelector('.delete-edge-btn').click()`)
    await until(() => storedEdges().some((e) => e.id === wikilink.id), (left) => !left, 'the link deleted')
    const unlinked = storedText(ids[2])
    assert.ok(!unlinked.includes('[[Beta]]') && unlinked.includes('Beta'), unlinked)
    await until(drawn, (p) => !(wikilink.id in p), 'the line gone')

    await script(`document.querySelector('.toolbar-undo').click()`)
    await until(() => storedText(ids[2]), (text) => text === 'See [[Beta]] here', 'the text back')
    const back = await until(
      () => storedEdges().filter((e) => e.source_node_id === ids[2] && e.target_node_id === ids[1] && e.link_type === 'wikilink'),
      (list) => list.length === 1,
      'the link back',
    )
    await until(drawn, (p) => back[0].id in p, 'the line back')
  })

  it('the menu\'s Delete on three selected notes, then three undos, bring them back with their links', async () => {
    const three = ids.slice(3, 6)
    const linksOf = () => storedEdges().filter((e) => three.includes(e.source_node_id) && three.includes(e.target_node_id)).length
    assert.equal(linksOf(), 2)
    for (const [i, id] of three.entries()) {
      const p = await cardPoint(id)
      const actions = session.driver.actions().move({ origin: Origin.VIEWPORT, x: p.x, y: p.y })
      if (i > 0) await actions.keyDown(Key.SHIFT).click().keyUp(Key.SHIFT).perform()
      else await actions.click().perform()
      await until(() => script(`return document.querySelectorAll('.node-card.selected').length`), (n) => n === i + 1, `${i + 1} selected`)
    }
    await until(() => script(`return document.querySelectorAll('.node-card.selected').length`), (n) => n === 3, 'three selected')
    const p = await cardPoint(three[1])
    await session.driver.actions().move({ origin: Origin.VIEWPORT, x: p.x, y: p.y }).contextClick().perform()
    await until(() => script(`return document.querySelector('.context-menu') !== null`), (shown) => shown, 'the menu')
    await script(`document.querySelector('.context-menu-item.danger').click()`)
    await until(() => storedNodes().filter((n) => three.includes(n.id)).length, (n) => n === 0, 'three notes deleted')
    for (let i = 0; i < 3; i++) await script(`document.querySelector('.toolbar-undo').click()`)
    await until(() => storedNodes().filter((n) => three.includes(n.id)).length, (n) => n === 3, 'three notes back')
    await until(linksOf, (n) => n === 2, 'their links back')
    const back = storedEdges().filter((e) => three.includes(e.source_node_id) && three.includes(e.target_node_id)).map((e) => e.id)
    await until(drawn, (paths) => back.every((id) => id in paths), 'their lines back')
  })
})
