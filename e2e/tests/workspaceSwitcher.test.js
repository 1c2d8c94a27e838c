// The toolbar's workspace switcher in the real window over a kavex.db seeded beforehand with a few
// workspaces and their notes: it lists the database's workspaces with their note counts, filters
// without accents, chooses with the real keyboard, remembers the choice and shows that workspace's
// notes on the canvas.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { Key } from 'selenium-webdriver'
import { ipc, openSession, until } from './harness.js'

const workspaces = [
  { id: 'ws-etudes', name: 'Études régionales' },
  { id: 'ws-etude', name: 'Etude interne' },
  { id: 'ws-garden', name: 'Garden' },
]
const notes = [
  { title: 'Default note', canvas_x: 0, canvas_y: 0, workspace_id: null },
  { title: 'Carte des régions', canvas_x: 0, canvas_y: 0, workspace_id: 'ws-etudes' },
  { title: 'Enquête de terrain', canvas_x: 420, canvas_y: 0, workspace_id: 'ws-etudes' },
  { title: 'Internal memo', canvas_x: 0, canvas_y: 0, workspace_id: 'ws-etude' },
]

describe('the workspace switcher', { skip: !process.env.DISPLAY }, () => {
  let session
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        ipc(dataHome, [
          ...workspaces.map((input) => ({ cmd: 'create_workspace', args: { input } })),
          ...notes.map((input) => ({ cmd: 'create_node', args: { input } })),
        ])
      },
    })
  })
  after(async () => {
    await session?.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const rows = () =>
    script(`return [...document.querySelectorAll('.workspace-row')].map((r) => ({
      name: r.querySelector('.workspace-row-name').textContent,
      count: r.querySelector('.workspace-row-count').textContent,
      highlighted: r.classList.contains('highlighted'),
      current: r.classList.contains('current'),
    }))`)
  const cardTitles = () => script(`return [...document.querySelectorAll('.node-card')].map((c) => c.textContent)`)
  const press = (...keys) => session.driver.actions().sendKeys(...keys).perform()

  async function openSwitcher() {
    const trigger = await session.driver.findElement({ css: '.workspace-switcher-trigger' })
    await trigger.click()
    await until(
      () => script(`return document.activeElement?.classList.contains('workspace-switcher-filter') === true`),
      (focused) => focused,
      'the filter field taking the focus',
    )
  }

  it('lists the workspaces of kavex.db with their note counts, on a trigger showing Default', async () => {
    await until(() => cardTitles(), (titles) => titles.some((t) => t.includes('Default note')), 'the default workspace shown')
    assert.equal((await script(`return document.querySelector('.workspace-switcher-trigger').textContent.trim()`)), 'Default')
    await openSwitcher()
    const stored = ipc(session.dataHome, [{ cmd: 'get_workspaces' }])[0]
    const listed = await until(() => rows(), (r) => r.length === stored.length, 'every stored workspace listed')
    assert.deepEqual(
      listed.map((r) => r.name).sort(),
      stored.map((w) => w.name).sort(),
    )
    const countOf = Object.fromEntries(listed.map((r) => [r.name, r.count]))
    assert.deepEqual(countOf, { 'Études régionales': '2', 'Etude interne': '1', Garden: '0' })
  })

  it('filters without accents, chooses with the arrow keys and remembers the choice', async () => {
    await press('ETUDE')
    const filtered = await until(() => rows(), (r) => r.length === 2, 'the filter keeping two rows')
    assert.deepEqual(filtered.map((r) => r.name), ['Etude interne', 'Études régionales'])
    await press(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN)
    const moved = await rows()
    assert.deepEqual(moved.map((r) => r.highlighted), [false, true], 'the highlight stops at the last row')
    await press(Key.ENTER)
    await until(
      () => script(`return JSON.parse(localStorage.getItem('kavex-workspace-recents') ?? 'null')`),
      (recents) => Array.isArray(recents) && recents[0] === 'ws-etudes',
      'the choice remembered in kavex-workspace-recents',
    )
    const shown = await until(
      () => cardTitles(),
      (titles) => titles.length === 2 && titles.some((t) => t.includes('Carte des régions')) && titles.some((t) => t.includes('Enquête de terrain')),
      "the chosen workspace's notes on the canvas",
    )
    assert.ok(!shown.some((t) => t.includes('Default note') || t.includes('Internal memo')))
    assert.equal(await script(`return document.querySelector('.workspace-switcher-panel')`), null)
    assert.equal(await script(`return document.querySelector('.workspace-switcher-trigger').textContent.trim()`), 'Études régionales')
  })

  it('lists the last chosen workspace first next time, marked current', async () => {
    await openSwitcher()
    const listed = await until(() => rows(), (r) => r.length === workspaces.length, 'the list reopened')
    assert.deepEqual(listed[0], { name: 'Études régionales', count: '2', highlighted: true, current: true })
    // never chosen: after it, by name
    assert.deepEqual(listed.slice(1).map((r) => r.name), ['Etude interne', 'Garden'])
    await press(Key.ESCAPE)
    await until(() => script(`return document.querySelector('.workspace-switcher-panel') === null`), (closed) => closed, 'Escape closing the switcher')
  })
})
