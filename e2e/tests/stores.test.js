// What start-up does to the stored graph: the window's stores load a kavex.db seeded beforehand by
// the headless driver, and their follow-up work shows in the same file.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { ipc, openSession } from './harness.js'

const note = (title, extra = {}) => ({
  cmd: 'create_node',
  args: { input: { title, canvas_x: 0, canvas_y: 0, ...extra } },
})

function seed(dataHome) {
  const [coloured, hashtag, code, sharedA, sharedB, linkA, linkB] = ipc(dataHome, [
    note('Coloured'),
    note('Hashtag', { markdown_content: 'about #backfilled things' }),
    note('Code', { markdown_content: 'a `#incode` span', tags: ['incode'] }),
    note('Shared A', { tags: ['shared'] }),
    note('Shared B', { tags: ['shared'] }),
    note('Link A'),
    note('Link B'),
  ])
  ipc(dataHome, [
    { cmd: 'update_node_color', args: { id: coloured.id, color: 'url(javascript:alert(1))' } },
    { cmd: 'create_edge', args: { input: { source_node_id: linkA.id, target_node_id: linkB.id, link_type: 'wikilink' } } },
    { cmd: 'create_edge', args: { input: { source_node_id: linkB.id, target_node_id: linkA.id, link_type: 'wikilink' } } },
  ])
  // Workspaces cannot be created through the commands yet; the row goes in directly.
  const db = path.join(dataHome, 'app.kavex.desktop', 'kavex.db')
  const insert = spawnSync('sqlite3', [db, "INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('ws-kept', 'Kept', 1, 1)"], { encoding: 'utf8' })
  if (insert.status !== 0) throw new Error(`sqlite3 failed: ${insert.stderr}`)
  return { coloured, hashtag, code, sharedA, sharedB, linkA, linkB }
}

const tagsOf = (node) => (node?.tags ? JSON.parse(node.tags) : [])

async function until(read, check, what) {
  let last
  for (let i = 0; i < 100; i++) {
    last = await read()
    if (check(last)) return last
    await new Promise((r) => setTimeout(r, 100))
  }
  assert.fail(`${what} did not happen: ${JSON.stringify(last)}`)
}

describe('start-up of the stores', () => {
  let session
  let ids
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        ids = seed(dataHome)
      },
    })
  })
  after(async () => {
    await session?.close()
  })

  const stored = () => {
    const [nodes, edges] = ipc(session.dataHome, [
      { cmd: 'get_nodes' },
      { cmd: 'get_edges', args: { workspaceId: null } },
    ])
    return { nodes, edges, byId: new Map(nodes.map((n) => [n.id, n])) }
  }

  it('repairs colours and tags and merges opposite wikilinks in kavex.db', async () => {
    const db = await until(
      async () => stored(),
      ({ nodes, edges, byId }) =>
        byId.get(ids.coloured.id)?.color_theme === null &&
        tagsOf(byId.get(ids.code.id)).length === 0 &&
        tagsOf(byId.get(ids.hashtag.id)).includes('backfilled') &&
        nodes.some((n) => n.node_type === 'tag' && n.title === '#shared') &&
        edges.filter((e) => e.link_type === 'tagged').length === 2 &&
        edges.filter((e) => e.link_type === 'wikilink').length === 1,
      'the start-up repairs',
    )
    assert.deepEqual(tagsOf(db.byId.get(ids.hashtag.id)), ['backfilled'])
    assert.deepEqual(tagsOf(db.byId.get(ids.sharedA.id)), ['shared'])
    const tagNodes = db.nodes.filter((n) => n.node_type === 'tag')
    assert.deepEqual(tagNodes.map((n) => n.title), ['#shared'], 'one tag node, for the shared tag only')
    const tagged = db.edges.filter((e) => e.link_type === 'tagged')
    assert.deepEqual(
      tagged.map((e) => [e.source_node_id, e.target_node_id]).sort(),
      [[ids.sharedA.id, tagNodes[0].id], [ids.sharedB.id, tagNodes[0].id]].sort(),
    )
    const [wikilink] = db.edges.filter((e) => e.link_type === 'wikilink')
    assert.equal(wikilink.directed, false)
    assert.deepEqual([wikilink.source_node_id, wikilink.target_node_id].sort(), [ids.linkA.id, ids.linkB.id].sort())
  })

  it('replaces a stale stored workspace id by the default and caches the workspace list', async () => {
    const { driver } = session
    await driver.executeScript("localStorage.setItem('kavex-current-workspace', 'ws-gone'); location.reload()")
    const storage = await until(
      () =>
        driver.executeScript(
          "return document.readyState === 'complete' ? [localStorage.getItem('kavex-current-workspace'), localStorage.getItem('kavex-workspaces')] : null",
        ),
      (s) => s !== null && s[0] === '',
      'the stale id reset',
    )
    assert.deepEqual(
      JSON.parse(storage[1]).map((w) => [w.id, w.name]),
      [['ws-kept', 'Kept']],
    )
  })
})
