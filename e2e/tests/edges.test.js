// Links on the canvas of the real window over a kavex.db seeded beforehand: the seeded links drawn,
// a level orthogonal one as one exact segment, and a link written in note text deleted from its
// panel, which rewrites the note's text in kavex.db until one undo brings text and link back.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { Origin } from 'selenium-webdriver'
import { ipc, openSession, until } from './harness.js'

const seeded = [
  { title: 'Alpha', canvas_x: 0, canvas_y: 0, width: 200, height: 120, markdown_content: 'first' },
  { title: 'Beta', canvas_x: 400, canvas_y: 0, width: 200, height: 120, markdown_content: 'second' },
  { title: 'Gamma', canvas_x: 0, canvas_y: 320, width: 200, height: 120, markdown_content: 'See [[Beta]] here' },
]

describe('links on the canvas', { skip: !process.env.DISPLAY }, () => {
  let session
  let ids
  let edges
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        ids = ipc(dataHome, seeded.map((input) => ({ cmd: 'create_node', args: { input } }))).map((n) => n.id)
        edges = ipc(dataHome, [
          { cmd: 'create_edge', args: { input: { source_node_id: ids[0], target_node_id: ids[1], link_type: 'related' } } },
          { cmd: 'create_edge', args: { input: { source_node_id: ids[2], target_node_id: ids[1], link_type: 'wikilink' } } },
        ])
      },
    })
  })
  after(async () => {
    await session?.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const storedEdges = () => ipc(session.dataHome, [{ cmd: 'get_edges' }])[0]
  const storedText = (id) => ipc(session.dataHome, [{ cmd: 'get_nodes' }])[0].find((n) => n.id === id)?.markdown_content
  const drawn = () =>
    script(`return Object.fromEntries([...document.querySelectorAll('.edges-layer g.edge-line')]
      .map((g) => [g.getAttribute('data-edge-id'), g.querySelector('.edge-hit-area').getAttribute('d')]))`)
  /** The window point halfway along a link's hit area. */
  const midpoint = (id) =>
    script(`const p = document.querySelector('.edges-layer g[data-edge-id="' + arguments[0] + '"] .edge-hit-area');
      const at = p.getPointAtLength(p.getTotalLength() / 2), m = p.getScreenCTM();
      return { x: Math.round(m.a * at.x + m.c * at.y + m.e), y: Math.round(m.b * at.x + m.d * at.y + m.f) }`, id)

  it('draws the seeded links, a level orthogonal one as one segment ending 5 short of the card', async () => {
    await until(drawn, (paths) => Object.keys(paths).length === 2, 'two links drawn')
    await script(`localStorage.setItem('kavex_canvas_edge_style', 'orthogonal');
      window.dispatchEvent(new CustomEvent('kavex-edge-style-change', { detail: 'orthogonal' }))`)
    const paths = await until(drawn, (p) => p[edges[0].id] === 'M200,60 L395,60', 'the orthogonal path')
    assert.equal(paths[edges[0].id], 'M200,60 L395,60')
    assert.match(paths[edges[1].id], /^M/)
  })

  it('deleting a link written in note text from its panel unlinks the text; one undo brings both back', async () => {
    const wikilink = edges[1]
    const at = await midpoint(wikilink.id)
    await session.driver.actions().move({ origin: Origin.VIEWPORT, x: at.x, y: at.y }).click().perform()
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
})
