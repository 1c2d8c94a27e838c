// Editing notes in the real window over a kavex.db and a vault folder seeded beforehand: an inline
// edit lands in kavex.db with the note's front matter as it was, a title is stored only when Enter
// commits it, and for a workspace synchronised with its vault an edit made by another program
// reaches its card, a moved file keeps its note, an edit under the note's lock writes the file
// while the file counts as taken for every other writer, a save over a version another program
// wrote meanwhile keeps that version in the trash folder and says so, naming both files, and a
// re-read of a note from its changed file writes nothing.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { Key, Origin } from 'selenium-webdriver'
import { cardPartPoint, invoke, ipc, openSession, reloadInto, syncedWorkspace, until } from './harness.js'

const workspaceId = 'ws-editing'

describe('editing notes', { skip: !process.env.DISPLAY }, () => {
  let session
  let vault
  /** Note ids by title. */
  const ids = {}
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        vault = path.join(dataHome, 'vault')
        mkdirSync(path.join(vault, 'moved'), { recursive: true })
        writeFileSync(path.join(vault, 'Outside.md'), '# Outside\n\nAs first written.\n')
        writeFileSync(path.join(vault, 'Wander.md'), '# Wander\n\nAbout to move.\n')
        writeFileSync(path.join(vault, 'Locked.md'), '# Locked\n\nEdited under the lock.\n')
        writeFileSync(path.join(vault, 'Both.md'), '# Both\n\nOpened here.\n')
        writeFileSync(path.join(vault, 'Reread.md'), '# Reread\n\nAs first read.\n')
        const at = (x, y) => ({ canvas_x: x, canvas_y: y, width: 260, height: 160, workspace_id: workspaceId })
        const answers = ipc(dataHome, [
          ...syncedWorkspace(workspaceId, 'Editing', vault),
          { cmd: 'create_node', args: { input: { title: 'Kept front matter', markdown_content: '---\nstatus: draft\ndate: 2026-01-02\n---\nThe body', ...at(0, 0) } } },
          { cmd: 'create_node', args: { input: { title: 'Titled', markdown_content: 'text', ...at(320, 0) } } },
          { cmd: 'create_node_from_file', args: { filePath: path.join(vault, 'Outside.md'), workspaceId } },
          { cmd: 'create_node_from_file', args: { filePath: path.join(vault, 'Wander.md'), workspaceId } },
          { cmd: 'create_node_from_file', args: { filePath: path.join(vault, 'Locked.md'), workspaceId } },
          { cmd: 'create_node_from_file', args: { filePath: path.join(vault, 'Both.md'), workspaceId } },
          { cmd: 'create_node_from_file', args: { filePath: path.join(vault, 'Reread.md'), workspaceId } },
        ])
        for (const node of answers.slice(3)) ids[node.title] = node.id
        // The notes made from files sit in a row below the others.
        ipc(dataHome, ['Outside', 'Wander', 'Locked'].map((title, i) =>
          ({ cmd: 'update_node_position', args: { id: ids[title], x: i * 320, y: 220 } })))
        ipc(dataHome, [
          { cmd: 'update_node_position', args: { id: ids.Both, x: 640, y: 0 } },
          { cmd: 'update_node_position', args: { id: ids.Reread, x: 960, y: 0 } },
        ])
      },
    })
    // The synchronised workspace becomes the current one; its watcher starts after the reload.
    await reloadInto(session.driver, workspaceId)
    await until(() => cardIds(), (list) => list.length === 7, 'the seven cards')
    // The vault watcher starts half a second after the page has mounted.
    await session.driver.sleep(1500)
  })
  after(async () => {
    await session?.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const stored = () => new Map(ipc(session.dataHome, [{ cmd: 'get_nodes' }])[0].map((n) => [n.id, n]))
  const cardIds = () => script(`return [...document.querySelectorAll('.node-card')].map((c) => c.getAttribute('data-node-id'))`)
  const box = (id, part) => cardPartPoint(session.driver, id, part)
  const activeClass = () => script('return document.activeElement?.className ?? null')
  const toastTexts = () => script("return [...document.querySelectorAll('.toast-message')].map((e) => e.textContent.trim())")

  /** Double-clicks the card's text and waits for its inline editor to hold the focus. */
  async function openEditor(id) {
    const at = await until(() => box(id, '.node-content'), (b) => b !== null, 'the card text')
    await session.driver.actions().move({ origin: Origin.VIEWPORT, x: at.x, y: at.y }).doubleClick().perform()
    await until(activeClass, (c) => typeof c === 'string' && c.includes('inline-editor'), 'the focused inline editor')
  }
  const editorValue = () => script(`return document.querySelector('.inline-editor')?.value ?? null`)
  const closeEditor = async () => {
    await session.driver.actions().sendKeys(Key.ESCAPE).perform()
    await until(() => script(`return document.querySelector('.inline-editor') === null`), (gone) => gone, 'the editor closing')
  }

  it('an inline edit of a note without a file is stored after the pause, its front matter unchanged', async () => {
    const id = [...stored().values()].find((n) => n.title === 'Kept front matter').id
    await openEditor(id)
    // The editor holds the body alone.
    assert.equal(await editorValue(), 'The body')
    await session.driver.actions().sendKeys(' and more').perform()
    const saved = await until(
      () => stored().get(id).markdown_content,
      (text) => text.endsWith('and more'),
      'the autosave',
    )
    assert.equal(saved, '---\nstatus: draft\ndate: 2026-01-02\n---\nThe body and more')
    await closeEditor()
    assert.equal(stored().get(id).markdown_content, saved)
  })

  it('a title is stored only when Enter commits it, however long the typing pauses', async () => {
    const id = [...stored().values()].find((n) => n.title === 'Titled').id
    const header = await box(id, '.node-header')
    await session.driver.actions().move({ origin: Origin.VIEWPORT, x: header.x, y: header.y }).doubleClick().perform()
    await until(activeClass, (c) => typeof c === 'string' && c.includes('title-editor'), 'the title editor')
    await session.driver.actions().sendKeys(Key.END, ' renamed').perform()
    await session.driver.sleep(1800)
    assert.equal(stored().get(id).title, 'Titled', 'nothing stored during the pause')
    await session.driver.actions().sendKeys(Key.ENTER).perform()
    await until(() => stored().get(id).title, (t) => t === 'Titled renamed', 'the committed title')
  })

  it('an edit made by another program to a vault file reaches its card and kavex.db', async () => {
    const id = ids.Outside
    writeFileSync(path.join(vault, 'Outside.md'), '# Outside\n\nRewritten by another program.\n')
    await until(
      () => script(`return document.querySelector('.node-card[data-node-id="' + arguments[0] + '"] .node-content')?.textContent ?? ''`, id),
      (text) => text.includes('Rewritten by another program.'),
      'the card showing the outside edit',
    )
    assert.equal(stored().get(id).markdown_content, '# Outside\n\nRewritten by another program.\n')
  })

  it('a file moved to another folder of the vault keeps its note, bound to the new place', async () => {
    const id = ids.Wander
    const before = stored().size
    const moved = path.join(vault, 'moved', 'Wander.md')
    renameSync(path.join(vault, 'Wander.md'), moved)
    await until(() => stored().get(id)?.file_path, (p) => p === moved, 'the note following its file')
    // Past the move window: the note was neither removed nor doubled.
    await session.driver.sleep(900)
    const after = [...stored().values()].filter((n) => n.deleted_at === null || n.deleted_at === undefined)
    assert.equal(after.length, before)
    assert.equal(after.filter((n) => n.file_path === moved).length, 1)
    assert.ok(await cardIds().then((list) => list.includes(id)))
  })

  it('an edit under the lock writes the file while the file counts as taken', async () => {
    const id = ids.Locked
    const file = path.join(vault, 'Locked.md')
    await openEditor(id)
    const available = await invoke(session.driver, 'check_file_available', { path: file })
    assert.deepEqual(available, { ok: false })
    await session.driver.actions().sendKeys(' Still mine.').perform()
    await until(() => readFileSync(file, 'utf8'), (text) => text.includes('Still mine.'), 'the locked save reaching the file')
    // The caret starts after the file's last line break.
    assert.equal(readFileSync(file, 'utf8'), '# Locked\n\nEdited under the lock.\n Still mine.')
    assert.deepEqual(await invoke(session.driver, 'check_file_available', { path: file }), { ok: false })
    await closeEditor()
    await until(
      () => invoke(session.driver, 'check_file_available', { path: file }),
      (a) => a.ok === true,
      'the lock released after the save',
    )
  })

  it('a save over a version another program wrote meanwhile keeps that version and names both files', async () => {
    const file = path.join(vault, 'Both.md')
    const kept = path.join(vault, '.kavex-trash', 'Both.md.1')
    const outside = '# Both\n\nWritten by another program meanwhile.\n'
    await openEditor(ids.Both)
    // The note is open here, so the change is not taken into it; the save below goes over it.
    writeFileSync(file, outside)
    await session.driver.actions().sendKeys(' Mine.').perform()
    await until(() => readFileSync(file, 'utf8'), (text) => text.endsWith(' Mine.'), 'the save reaching the file')
    assert.equal(readFileSync(kept, 'utf8'), outside)
    const told = `${file} was changed in another program; that version was kept as ${kept}`
    await until(toastTexts, (texts) => texts.includes(told), 'the notification naming both files')
    await closeEditor()
  })

  // Last: it stops the vault watcher, so that the note's text is behind its file when re-read.
  it('a re-read of a note from its changed file stores the text and writes nothing back', async () => {
    const id = ids.Reread
    const file = path.join(vault, 'Reread.md')
    await invoke(session.driver, 'stop_watching')
    const outside = '# Reread\n\nChanged while nobody watched.\n'
    writeFileSync(file, outside)
    const changed = await script(
      `return document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('nodes')
         .refreshNodeFromFile(arguments[0])`,
      id,
    )
    assert.equal(changed, true)
    const checksum = createHash('sha256').update(outside).digest('hex')
    assert.deepEqual(
      (({ markdown_content, checksum }) => ({ markdown_content, checksum }))(stored().get(id)),
      { markdown_content: outside, checksum },
    )
    // The re-read used to save the text, which took the file for an outside edit: a stray copy
    // in the trash folder, and a notice of it.
    assert.equal(readFileSync(file, 'utf8'), outside)
    assert.equal(existsSync(path.join(vault, '.kavex-trash', 'Reread.md.1')), false)
    // A kept version is announced before the save answers, so a notice would be up by now.
    assert.deepEqual((await toastTexts()).filter((text) => text.includes('Reread.md')), [])
  })
})
