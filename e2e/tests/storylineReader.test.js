// The storyline reader in the real program, over a workspace synchronised with its vault: a section
// whose file another program holds locked cannot be opened for editing and the reader says why; once
// that program has let go, an edit saved with Ctrl+Enter reaches the file and leaves no lock behind.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { Key, Origin } from 'selenium-webdriver'
import { invoke, ipc, openSession, reloadInto, syncedWorkspace, until } from './harness.js'

const workspaceId = 'ws-reader'
const LOCKED_LINE = 'This file is being edited elsewhere: This file is open in another application'

describe('the storyline reader over locked files', { skip: !process.env.DISPLAY }, () => {
  let session
  let vault
  let storylineId
  let holder
  /** Note ids by title. */
  const ids = {}
  const files = {}
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        vault = path.join(dataHome, 'vault')
        mkdirSync(vault, { recursive: true })
        files.Opening = path.join(vault, 'Opening.md')
        files.Ending = path.join(vault, 'Ending.md')
        writeFileSync(files.Opening, '# Opening\n\nThe first part of the story.\n')
        writeFileSync(files.Ending, '# Ending\n\nThe last part of the story.\n')
        const answers = ipc(dataHome, [
          ...syncedWorkspace(workspaceId, 'Reader', vault),
          { cmd: 'create_node_from_file', args: { filePath: files.Opening, workspaceId } },
          { cmd: 'create_node_from_file', args: { filePath: files.Ending, workspaceId } },
          { cmd: 'create_storyline', args: { input: { title: 'The story', workspace_id: workspaceId } } },
        ])
        for (const node of answers.slice(3, 5)) ids[node.title] = node.id
        storylineId = answers[5].id
        ipc(dataHome, [
          { cmd: 'update_node_position', args: { id: ids.Ending, x: 320, y: 0 } },
          { cmd: 'add_node_to_storyline', args: { storylineId, nodeId: ids.Opening } },
          { cmd: 'add_node_to_storyline', args: { storylineId, nodeId: ids.Ending } },
        ])
      },
    })
    // The synchronised workspace becomes the current one; its watcher starts after the reload.
    await reloadInto(session.driver, workspaceId)
    await until(() => script("return document.querySelectorAll('.node-card').length"), (n) => n === 2, 'the two cards')
    await session.driver.sleep(1500)
  })
  after(async () => {
    endHolder()
    await session?.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const fileAvailable = (file) => invoke(session.driver, 'check_file_available', { path: file })

  /**
   * Another process holding an exclusive lock on the file, as an editor of it would. Its own
   * process group: the sleep it runs inherits the lock, so ending it ends the group.
   */
  async function holdFile(file) {
    holder = spawn('flock', ['-x', file, 'sleep', '30'], { stdio: 'ignore', detached: true })
    await until(() => fileAvailable(file), (a) => a.ok === false, 'the other process holding the file')
  }
  function endHolder() {
    if (holder && holder.exitCode === null && holder.signalCode === null) process.kill(-holder.pid, 'SIGTERM')
  }

  /** The reader's section at `index`: its title, its text, its lock line and whether it has an editor. */
  const section = (index) =>
    script(
      `const s = document.querySelector('.reader-section[data-node-index="' + arguments[0] + '"]');
       if (!s) return null;
       return {
         title: s.querySelector('.reader-section-title')?.textContent.trim() ?? null,
         text: s.querySelector('.reader-section-content')?.textContent ?? null,
         lockLine: s.querySelector('.reader-lock-error')?.textContent.trim() ?? null,
         editor: !!s.querySelector('.reader-editor'),
       }`,
      index,
    )

  /** Double-clicks the paragraph of the section's rendered text. */
  async function doubleClickSection(index) {
    const at = await script(
      `const p = document.querySelector('.reader-section[data-node-index="' + arguments[0] + '"] .reader-section-content p');
       if (!p) return null;
       p.scrollIntoView({ block: 'center' });
       const r = p.getBoundingClientRect();
       return { x: Math.round(r.x + Math.min(r.width / 2, 40)), y: Math.round(r.y + r.height / 2) }`,
      index,
    )
    assert.ok(at, `section ${index} has its text`)
    await session.driver.actions().move({ origin: Origin.VIEWPORT, x: at.x, y: at.y }).doubleClick().perform()
  }

  it('opens the storyline from the panel as its two sections', async () => {
    await session.driver.findElement({ css: '.toolbar-storylines' }).click()
    const header = await until(
      () => script(`return document.querySelector('.storyline-section[data-storyline-id="' + arguments[0] + '"] .section-title')`, storylineId),
      (el) => el !== null,
      'the storyline in the panel',
    )
    // The panel slides in: a click while it moves lands where the title was, not where it is.
    let last = null
    await until(
      async () => {
        const rect = await script('const r = arguments[0].getBoundingClientRect(); return [r.x, r.y].join()', header)
        const still = rect === last
        last = rect
        return still
      },
      Boolean,
      'the panel at rest',
    )
    await header.click()
    const sections = await until(
      async () => [await section(0), await section(1)],
      (list) => list.every((s) => s?.text?.includes('part of the story')),
      'the two rendered sections',
    )
    assert.deepEqual(sections.map((s) => s.title), ['Opening', 'Ending'])
  })

  it('refuses to edit a section whose file another program holds, and says so under the sections', async () => {
    await holdFile(files.Opening)
    await doubleClickSection(0)
    const refused = await until(() => section(0), (s) => s?.lockLine !== null, 'the lock line')
    assert.equal(refused.lockLine, LOCKED_LINE)
    assert.equal(refused.editor, false)
    assert.equal((await section(1)).lockLine, LOCKED_LINE)
    // No editor anywhere, and no lock of ours on the file.
    await session.driver.sleep(300)
    assert.equal(await script("return document.querySelectorAll('.reader-editor').length"), 0)
    assert.deepEqual(await invoke(session.driver, 'get_locked_nodes'), { ok: [] })
  })

  it('after the other program lets go, saves an edit with Ctrl+Enter to the file and keeps no lock', async () => {
    const ended = new Promise((resolve) => holder.once('exit', resolve))
    endHolder()
    await ended
    await until(() => fileAvailable(files.Opening), (a) => a.ok === true, 'the file free again')

    // Presses at the same place within the double-click time would count on as a third and a
    // fourth click, which open nothing.
    await session.driver.sleep(1200)
    await doubleClickSection(0)
    await until(
      () => script("return document.activeElement?.classList.contains('reader-editor') ?? false"),
      Boolean,
      'the focused section editor',
    )
    // Editing, the file is ours alone.
    assert.deepEqual(await fileAvailable(files.Opening), { ok: false })
    assert.deepEqual(await invoke(session.driver, 'get_locked_nodes'), { ok: [ids.Opening] })
    assert.equal((await section(0)).lockLine, null)

    await session.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys('Edited in the reader.').perform()
    await session.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform()

    const expected = '# Opening\n\nThe first part of the story.\nEdited in the reader.'
    await until(() => readFileSync(files.Opening, 'utf8'), (text) => text === expected, 'the edit in the file')
    await until(() => invoke(session.driver, 'get_locked_nodes'), (a) => Array.isArray(a.ok) && a.ok.length === 0, 'no lock left')
    const saved = await until(() => section(0), (s) => s?.text?.includes('Edited in the reader.'), 'the section showing the edit')
    assert.equal(saved.editor, false)
    assert.deepEqual(await fileAvailable(files.Opening), { ok: true })
    const stored = ipc(session.dataHome, [{ cmd: 'get_node', args: { id: ids.Opening } }])[0]
    assert.equal(stored.markdown_content, expected)
  })
})
