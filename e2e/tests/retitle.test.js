// Retitling in the real window over a synchronised vault, with the real watcher: a title committed
// in the card's header goes into the file's front matter, so an edit another program makes to the
// file afterwards leaves the new title, the file's name and every link as they are; a file whose
// front-matter title never was its note's does not retitle it; and links that cannot follow a new
// title are named in a notification.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { Key, Origin } from 'selenium-webdriver'
import { cardPartPoint, ipc, openSession, reloadInto, syncedWorkspace, until } from './harness.js'

const workspaceId = 'ws-retitle'

describe('retitling notes', { skip: !process.env.DISPLAY }, () => {
  let session
  let vault
  /** Note ids by their first title. */
  const ids = {}
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        vault = path.join(dataHome, 'vault')
        mkdirSync(vault, { recursive: true })
        writeFileSync(path.join(vault, 'Target.md'), '---\ntitle: Target\nstatus: draft\n---\nThe target.\n')
        writeFileSync(path.join(vault, 'Linker.md'), 'See [[Target]] and [[Target|the target]].\n')
        // An imported vault's file: its front-matter title was never the note's, which is the file's name.
        writeFileSync(path.join(vault, 'field-notes.md'), '---\ntitle: Field Notes from the North\n---\nDay one.\n')
        // No note yet: the window's background sync takes it in once the watcher runs.
        writeFileSync(path.join(vault, 'Latecomer.md'), 'Found by the sync.\n')
        const at = (x, y) => ({ canvas_x: x, canvas_y: y, width: 260, height: 160, workspace_id: workspaceId })
        const answers = ipc(dataHome, [
          ...syncedWorkspace(workspaceId, 'Retitle', vault),
          ...['Target.md', 'Linker.md', 'field-notes.md'].map((name) => ({
            cmd: 'create_node_from_file',
            args: { filePath: path.join(vault, name), workspaceId },
          })),
          // "Busy" before "Solo" in the notes' order: the later note owned a shared title key,
          // and [[Solo]] used to become [[Busy]].
          { cmd: 'create_node', args: { input: { title: 'Busy', markdown_content: 'busy', ...at(0, 440) } } },
          { cmd: 'create_node', args: { input: { title: 'Solo', markdown_content: 'solo', ...at(320, 440) } } },
          { cmd: 'create_node', args: { input: { title: 'Pointer', markdown_content: 'to [[Solo]]', ...at(640, 440) } } },
        ])
        for (const node of answers.slice(3)) ids[node.title] = node.id
        ipc(dataHome, [
          { cmd: 'sync_node_wikilinks', args: { nodeId: ids.Pointer } },
          // Clear of (100, 100), where the background sync puts the note it takes in.
          ...['Target', 'Linker', 'field-notes'].map((title, i) => ({
            cmd: 'update_node_position',
            args: { id: ids[title], x: 360 + i * 320, y: 0 },
          })),
        ])
      },
    })
    await reloadInto(session.driver, workspaceId)
    // The background sync takes in a file only after the watcher has started: its card says so.
    await until(() => cardIds(), (list) => list.length === 7, 'the seven cards, the synced one among them')
  })
  after(async () => {
    await session?.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const stored = () => new Map(ipc(session.dataHome, [{ cmd: 'get_nodes' }])[0].map((n) => [n.id, n]))
  const cardIds = () => script(`return [...document.querySelectorAll('.node-card')].map((c) => c.getAttribute('data-node-id'))`)
  const cardText = (id, part) =>
    script(
      `return document.querySelector('.node-card[data-node-id="' + arguments[0] + '"] ' + arguments[1])?.textContent ?? null`,
      id,
      part,
    )
  const read = (name) => readFileSync(path.join(vault, name), 'utf8')

  /** Commits `title` in the card's own title editor, as a user does: double-click, type, Enter. */
  async function retitle(id, title) {
    // Read until two readings agree: the cards come to rest after the synced note arrives.
    let last = null
    const at = await until(
      () => cardPartPoint(session.driver, id, '.node-header'),
      (p) => {
        const same = p !== null && last !== null && p.x === last.x && p.y === last.y
        last = p
        return same
      },
      'the card header at rest',
    )
    await session.driver.actions().move({ origin: Origin.VIEWPORT, x: at.x, y: at.y }).doubleClick().perform()
    await until(
      () => script('return document.activeElement?.className ?? null'),
      (c) => typeof c === 'string' && c.includes('title-editor'),
      'the title editor',
    )
    // The editor opens with the title selected: typing replaces it.
    await session.driver.actions().sendKeys(title, Key.ENTER).perform()
  }

  it('an outside edit after a retitle leaves the title, the file name and the links as they are', async () => {
    await retitle(ids.Target, 'Target renamed')
    const linked = 'See [[Target renamed]] and [[Target renamed|the target]].\n'
    await until(() => stored().get(ids.Linker).markdown_content, (t) => t === linked, 'the links following the retitle')
    const file = path.join(vault, 'Target renamed.md')
    assert.equal(stored().get(ids.Target).file_path, file)
    assert.equal(read('Target renamed.md'), '---\ntitle: Target renamed\nstatus: draft\n---\nThe target.\n')

    // Another editor keeps the block as the file holds it and changes the text under it.
    writeFileSync(file, read('Target renamed.md').replace('The target.', 'The target, edited in another editor.'))
    await until(
      () => cardText(ids.Target, '.node-content'),
      (text) => text?.includes('edited in another editor'),
      'the card showing the outside edit',
    )
    // The same change of the card would have carried a title read from the file.
    assert.equal(await cardText(ids.Target, '.node-header'), 'Target renamed')
    await until(
      () => stored().get(ids.Target).markdown_content,
      (t) => t.includes('edited in another editor'),
      'the outside edit stored',
    )
    const target = stored().get(ids.Target)
    assert.equal(target.title, 'Target renamed')
    assert.equal(target.file_path, file)
    assert.ok(!existsSync(path.join(vault, 'Target.md')))
    assert.equal(stored().get(ids.Linker).markdown_content, linked)
    assert.equal(read('Linker.md'), linked)
  })

  it('a body edit of a file whose front-matter title never was its note\'s keeps the note\'s title', async () => {
    const id = ids['field-notes']
    writeFileSync(path.join(vault, 'field-notes.md'), '---\ntitle: Field Notes from the North\n---\nDay two.\n')
    await until(() => cardText(id, '.node-content'), (text) => text?.includes('Day two.'), 'the card showing the edit')
    assert.equal(await cardText(id, '.node-header'), 'field-notes')
    await until(() => stored().get(id).markdown_content, (t) => t.includes('Day two.'), 'the edit stored')
    assert.equal(stored().get(id).title, 'field-notes')
    assert.ok(existsSync(path.join(vault, 'field-notes.md')))
  })

  it('links that cannot follow a title another note has are left and named', async () => {
    await retitle(ids.Solo, 'Busy')
    const toast = await until(
      () =>
        script(`return [...document.querySelectorAll('.notification-toast')].map((t) => ({
          type: t.className, message: t.querySelector('.toast-message')?.textContent, details: t.querySelector('.toast-details')?.textContent }))`),
      (list) => list.some((t) => t.message === 'Links in 1 note could not follow the new title'),
      'the notification',
    )
    const shown = toast.find((t) => t.message === 'Links in 1 note could not follow the new title')
    assert.equal(shown.details, '"Pointer"')
    assert.match(shown.type, /notification-warning/)
    if (process.env.KAVEX_E2E_SHOTS) {
      const { xwdToPng } = await import('./screen.js')
      xwdToPng(path.join(process.env.KAVEX_E2E_FBDIR, 'Xvfb_screen0'), path.join(process.env.KAVEX_E2E_SHOTS, 'links-left.png'))
    }
    assert.equal(stored().get(ids.Solo).title, 'Busy')
    assert.equal(stored().get(ids.Pointer).markdown_content, 'to [[Solo]]')
  })
})
