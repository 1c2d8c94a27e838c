// The workspace dialogs in the real window over a kavex.db seeded with workspaces and notes: the
// editor of the default workspace, a deletion through the real commands, New Workspace leaving the
// other workspaces' notes in memory, and a deletion the database refuses.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { ipc, openSession, until } from './harness.js'

const workspace = (id, name) => ({ cmd: 'create_workspace', args: { input: { id, name } } })
const note = (title, workspaceId) => ({
  cmd: 'create_node',
  args: { input: { title, canvas_x: 0, canvas_y: 0, ...(workspaceId ? { workspace_id: workspaceId } : {}) } },
})

function seed(dataHome) {
  ipc(dataHome, [
    workspace('ws-alpha', 'Alpha'),
    workspace('ws-beta', 'Beta'),
    note('Default note'),
    note('Alpha one', 'ws-alpha'),
    note('Alpha two', 'ws-alpha'),
    note('Beta one', 'ws-beta'),
  ])
}

const sqlite = (dataHome, sql) => {
  const db = path.join(dataHome, 'app.kavex.desktop', 'kavex.db')
  const run = spawnSync('sqlite3', [db, sql], { encoding: 'utf8' })
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr}`)
  return run.stdout.trim()
}

// The page's nodes store, for what the window holds in memory (every workspace's notes).
const heldCounts = (driver) =>
  driver.executeScript(`
    const store = document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('nodes')
    const counts = {}
    for (const n of store.nodes) counts[n.workspace_id ?? 'default'] = (counts[n.workspace_id ?? 'default'] ?? 0) + 1
    return { counts, current: store.currentWorkspaceId, workspaces: store.workspaces.map((w) => w.name) }`)

const toastTexts = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.toast-message')].map((e) => e.textContent.trim())")
const click = (driver, selector) => driver.executeScript(`document.querySelector(${JSON.stringify(selector)}).click()`)
const present = (driver, selector) => driver.executeScript(`return document.querySelector(${JSON.stringify(selector)}) !== null`)

// The current workspace as the page will start on it next time.
const startIn = (driver, id) =>
  driver.executeScript(`localStorage.setItem('kavex-current-workspace', ${JSON.stringify(id)}); location.reload()`)

describe('workspace dialogs in the window', () => {
  let session
  let driver
  before(async () => {
    session = await openSession({ arrange: seed })
    driver = session.driver
    await until(() => heldCounts(driver), (h) => h.workspaces.length === 2, 'the seeded workspaces loaded')
  })
  after(async () => {
    await session?.close()
  })

  it('Edit Workspace on the default workspace offers the reset and no deletion', async () => {
    await click(driver, '.toolbar-edit-workspace')
    await until(() => present(driver, '.workspace-editor'), Boolean, 'the editor open')
    const shown = await driver.executeScript(`return {
      name: document.querySelector('.workspace-name-field').value,
      disabled: document.querySelector('.workspace-name-field').disabled,
      vault: document.querySelector('.vault-section') !== null,
      reset: document.querySelector('.reset-default-btn')?.textContent.trim() ?? null,
      remove: document.querySelector('.delete-workspace-btn') !== null,
    }`)
    assert.deepEqual(shown, { name: 'Default', disabled: true, vault: false, reset: 'Reset to starter content', remove: false })
    await click(driver, '.workspace-editor .cancel-btn')
    await until(() => present(driver, '.workspace-editor'), (open) => !open, 'the editor closed')
  })

  it('New Workspace switches to it and keeps the other workspaces\' notes', async () => {
    const before = await heldCounts(driver)
    assert.deepEqual(before.counts, { default: 1, 'ws-alpha': 2, 'ws-beta': 1 })
    await click(driver, '.toolbar-new-workspace')
    await until(() => present(driver, '.new-workspace-name'), Boolean, 'the dialog open')
    const field = await driver.findElement({ css: '.new-workspace-name' })
    await field.sendKeys('Gamma', '\uE007') // Enter
    const after = await until(() => heldCounts(driver), (h) => h.workspaces.includes('Gamma') && h.current !== null, 'the new workspace current')
    await until(() => present(driver, '.new-workspace-dialog'), (open) => !open, 'the dialog closed')
    assert.deepEqual(after.counts, before.counts)
    assert.equal(sqlite(session.dataHome, "SELECT id FROM workspaces WHERE name = 'Gamma'"), after.current)
    assert.equal(await driver.executeScript("return document.querySelectorAll('.node-card').length"), 0)
  })

  it('a deletion through the real commands is announced and the workspace is gone', async () => {
    await startIn(driver, 'ws-beta')
    await until(() => heldCounts(driver).catch(() => null), (h) => h?.current === 'ws-beta', 'Beta current')
    await click(driver, '.toolbar-edit-workspace')
    await until(() => present(driver, '.delete-workspace-btn'), Boolean, 'the editor of Beta')
    await click(driver, '.delete-workspace-btn')
    await until(() => present(driver, '.confirm-delete-btn'), Boolean, 'the confirmation')
    await click(driver, '.confirm-delete-btn')
    await until(() => toastTexts(driver), (t) => t.includes('Deleted workspace "Beta"'), 'the deletion announced')
    assert.equal(await present(driver, '.workspace-dialog-overlay'), false)
    assert.equal(sqlite(session.dataHome, "SELECT count(*) FROM workspaces WHERE id = 'ws-beta'"), '0')
    assert.equal(sqlite(session.dataHome, "SELECT count(*) FROM nodes WHERE workspace_id = 'ws-beta'"), '0')
    const held = await heldCounts(driver)
    assert.equal(held.workspaces.includes('Beta'), false)
    assert.equal(held.current, null)
  })

  it('a deletion the database refuses is shown and the workspace stays', async () => {
    await startIn(driver, 'ws-alpha')
    await until(() => heldCounts(driver).catch(() => null), (h) => h?.current === 'ws-alpha', 'Alpha current')
    // A trigger stands in for a database that refuses the write: the command fails honestly.
    sqlite(
      session.dataHome,
      "CREATE TRIGGER refuse_alpha BEFORE DELETE ON workspaces WHEN old.id = 'ws-alpha' BEGIN SELECT RAISE(ABORT, 'workspace is protected'); END",
    )
    await click(driver, '.toolbar-edit-workspace')
    await until(() => present(driver, '.delete-workspace-btn'), Boolean, 'the editor of Alpha')
    await click(driver, '.delete-workspace-btn')
    await until(() => present(driver, '.confirm-delete-btn'), Boolean, 'the confirmation')
    await click(driver, '.confirm-delete-btn')
    const toasts = await until(() => toastTexts(driver), (t) => t.includes('Could not delete workspace "Alpha"'), 'the refusal shown')
    assert.equal(toasts.includes('Deleted workspace "Alpha"'), false)
    const details = await driver.executeScript("return [...document.querySelectorAll('.toast-details')].map((e) => e.textContent)")
    assert.ok(details.some((d) => d.includes('workspace is protected')), JSON.stringify(details))
    assert.equal(await present(driver, '.delete-workspace-confirm'), true)
    assert.equal(await present(driver, '.workspace-editor'), true)
    assert.equal(sqlite(session.dataHome, "SELECT count(*) FROM workspaces WHERE id = 'ws-alpha'"), '1')
    const held = await heldCounts(driver)
    assert.equal(held.workspaces.includes('Alpha'), true)
    assert.equal(held.current, 'ws-alpha')
  })
})
