// Typing in the real window with real keys, over a kavex.db seeded beforehand: keys typed on after
// a field closes are text, not canvas commands; the field a button opens takes the keys; the first
// character typed into a new note stays; the search runs from the keyboard; Escape closes the
// context menu; and the key hints name Ctrl.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { Key, Origin } from 'selenium-webdriver'
import { cardPartPoint, ipc, openSessionWithNotes, until } from './harness.js'

const seeded = [
  { title: 'Title me', canvas_x: 0, canvas_y: 0, width: 260, height: 160, markdown_content: 'first' },
  { title: 'Apple one', canvas_x: 400, canvas_y: 0, width: 260, height: 160, markdown_content: 'one' },
  { title: 'Apple two', canvas_x: 0, canvas_y: 300, width: 260, height: 160, markdown_content: 'two' },
  { title: 'Apple three', canvas_x: 400, canvas_y: 300, width: 260, height: 160, markdown_content: 'three' },
]
/** Longer than the pause after which a key counts as a command again. */
const pastTheTyping = 1200

describe('typing in the window', { skip: !process.env.DISPLAY }, () => {
  let session
  let ids
  before(async () => {
    ;({ session, ids } = await openSessionWithNotes(seeded))
    await until(() => cardIds(), (list) => list.length === seeded.length, 'the seeded cards')
    // The fit after the first load moves the view; the tests compare views after it.
    await until(viewTransform, (t) => t !== '' && !t.startsWith('translate(0px, 0px)'), 'the fitted view')
    await session.driver.sleep(300)
  })
  after(async () => {
    await session?.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const actions = () => session.driver.actions()
  const stored = () => new Map(ipc(session.dataHome, [{ cmd: 'get_nodes' }])[0].map((n) => [n.id, n]))
  const positions = () => [...stored().values()].map((n) => [n.id, n.canvas_x, n.canvas_y]).sort()
  const cardIds = () => script(`return [...document.querySelectorAll('.node-card')].map((c) => c.getAttribute('data-node-id'))`)
  const selectedIds = () =>
    script(`return [...document.querySelectorAll('.node-card.selected')].map((c) => c.getAttribute('data-node-id'))`)
  const viewTransform = () => script(`return document.querySelector('.nodes-layer')?.style.transform ?? ''`)
  const neighbourhoodShown = () => script(`return document.querySelector('.node-card.neighborhood-mode') !== null`)
  const activeClass = () => script(`return document.activeElement?.className ?? ''`)
  const at = (p) => ({ origin: Origin.VIEWPORT, x: p.x, y: p.y })
  const centreOf = (r) => ({ x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) })
  /** The centre of note `id`'s card while nothing covers it there (a panel sliding away), else null. */
  const openCardCentre = (id) =>
    script(`const card = document.querySelector('.node-card[data-node-id="' + arguments[0] + '"]');
      if (!card) return null;
      const r = card.getBoundingClientRect();
      const x = Math.round(r.x + r.width / 2), y = Math.round(r.y + r.height / 2);
      return document.elementFromPoint(x, y)?.closest('.node-card') === card ? { x, y } : null`, id)
  /** A point read until two readings in a row agree: what moves (a zoom, a sliding panel) has stopped. */
  function settled(read, what) {
    let last = null
    return until(read, (p) => {
      const same = p !== null && last !== null && p.x === last.x && p.y === last.y
      last = p
      return same
    }, what)
  }

  /** Clicks the zoom-out (or zoom-in) control until the cards are collapsed (or are not). */
  async function zoomUntilCollapsed(collapsed) {
    const anyCollapsed = () => script(`return document.querySelector('.node-card.collapsed') !== null`)
    const button = await script(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }`, collapsed ? '.control-btn.zoom-out' : '.control-btn.zoom-in')
    for (let i = 0; i < 10 && (await anyCollapsed()) !== collapsed; i++) {
      await actions().move(at(button)).click().perform()
      await session.driver.sleep(300)
    }
    await until(anyCollapsed, (c) => c === collapsed, collapsed ? 'collapsed cards' : 'full cards')
  }

  /** What a stray command would have changed: the layout, the view, the notes, the mode. */
  async function canvasState() {
    return {
      positions: positions(),
      view: await viewTransform(),
      notes: [...stored().values()].filter((n) => !n.deleted_at).length,
      neighbourhood: await neighbourhoodShown(),
    }
  }

  it('after Enter commits a title, the letters and Backspace typed on are no commands', async () => {
    const id = ids[0]
    const header = await cardPartPoint(session.driver, id, '.node-header')
    await actions().move(at(header)).doubleClick().perform()
    await until(activeClass, (c) => c.includes('title-editor'), 'the title field')
    const before = await canvasState()
    // One run of keys, as fast hands type them: the title, Enter, then on into the page.
    await actions().sendKeys(Key.END, ' now', Key.ENTER, 'nlf', Key.BACK_SPACE).perform()
    await until(() => stored().get(id)?.title ?? '(the note is gone)', (t) => t === 'Title me now', 'the committed title')
    // Long enough for a layout, a fit or a deletion to have shown.
    await session.driver.sleep(600)
    assert.deepEqual(await canvasState(), before)
    assert.deepEqual(await selectedIds(), [id], 'the card is still selected')
    // Once the typing has paused, N is the neighbourhood view again.
    await session.driver.sleep(pastTheTyping)
    await actions().sendKeys('n').perform()
    await until(neighbourhoodShown, (shown) => shown, 'the neighbourhood view')
    await actions().sendKeys('n').perform()
    await until(neighbourhoodShown, (shown) => !shown, 'the neighbourhood view closed')
  })

  it('keeps the first character typed into a new note, typed at once after the double-click', async () => {
    await session.driver.sleep(pastTheTyping)
    const known = new Set(await cardIds())
    const empty = await script(`
      const v = document.querySelector('.canvas-viewport').getBoundingClientRect();
      const x = Math.round(v.left + v.width * 0.8), y = Math.round(v.top + v.height * 0.75);
      const el = document.elementFromPoint(x, y);
      return el && !el.closest('.node-card, .zoom-controls, .canvas-controls, .status-bar, .canvas-minimap') ? { x, y } : null`)
    assert.ok(empty, 'an empty spot of the canvas')
    await actions().move(at(empty)).doubleClick().perform()
    const [created] = await until(
      () => cardIds().then((list) => list.filter((c) => !known.has(c))),
      (fresh) => fresh.length === 1,
      'the new card',
    )
    const card = await settled(() => openCardCentre(created), 'the new card at rest')
    // No wait for the editor: the keys follow the double-click as a typist's would.
    await actions().move(at(card)).doubleClick().sendKeys('Hello').perform()
    await until(
      () => script(`return document.querySelector('.inline-editor')?.value ?? null`),
      (text) => text === 'Hello',
      'the editor holding every character',
    )
    // Escape closes the editor; what is typed on is no command either.
    const before = await canvasState()
    await actions().sendKeys(Key.ESCAPE, 'nl').perform()
    await until(() => stored().get(created)?.markdown_content, (text) => text === 'Hello', 'the stored text')
    await session.driver.sleep(600)
    assert.deepEqual(await canvasState(), before)
  })

  it('the search runs from the keyboard: arrows move the highlight, Enter opens the note', async () => {
    await session.driver.sleep(pastTheTyping)
    await actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform()
    await until(activeClass, (c) => c.includes('search-overlay-input'), 'the search field')
    await actions().sendKeys('apple').perform()
    const rows = await until(
      () => script(`return [...document.querySelectorAll('.search-result-title')].map((e) => e.textContent)`),
      (found) => found.length === 3,
      'three rows',
    )
    const highlighted = () =>
      script(`return [...document.querySelectorAll('.search-result')].findIndex((r) => r.classList.contains('highlighted'))`)
    assert.equal(await highlighted(), 0)
    await actions().sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_UP).perform()
    assert.equal(await highlighted(), 1)
    await actions().sendKeys(Key.ENTER).perform()
    await until(() => script(`return document.querySelector('.search-overlay') === null`), (gone) => gone, 'the closed search')
    const chosen = seeded.findIndex((s) => s.title === rows[1])
    await until(selectedIds, (sel) => sel.length === 1 && sel[0] === ids[chosen], `"${rows[1]}" selected`)
  })

  it('the key hints name Ctrl, in the toolbar and in the help', async () => {
    await session.driver.sleep(pastTheTyping)
    const toolbar = await script(`return {
      search: document.querySelector('.search-hint').textContent.trim(),
      undo: document.querySelector('.toolbar-undo').getAttribute('data-tooltip'),
      settings: document.querySelector('.toolbar-settings').getAttribute('data-tooltip') }`)
    assert.deepEqual(toolbar, { search: 'Ctrl+K', undo: 'Undo (Ctrl+Z)', settings: 'Settings (Ctrl+,)' })
    // The driver types "?" as a bare "/"; a keyboard gives it as Shift and "/".
    await actions().keyDown(Key.SHIFT).sendKeys('/').keyUp(Key.SHIFT).perform()
    const keys = await until(
      () => script(`return [...document.querySelectorAll('.shortcuts-key')].map((k) => k.textContent)`),
      (list) => list.length > 0,
      'the shortcuts help',
    )
    assert.deepEqual(keys.filter((k) => /Cmd|Ctrl/.test(k)), [
      'Pinch / Ctrl+Scroll', 'Ctrl+A', 'Ctrl+Click', 'Ctrl+Z', 'Ctrl+Shift+Z', 'Ctrl+E', 'Ctrl+Shift+R',
    ])
    await actions().sendKeys(Key.ESCAPE).perform()
    await until(() => script(`return document.querySelector('.shortcuts-backdrop') === null`), (gone) => gone, 'the help closed')
  })

  it('the "+ #" button gives its field the keys: typed letters become the tag, not commands', async () => {
    const id = ids[1]
    // Nothing selected: the preview of a selected note would cover the card to click.
    await actions().sendKeys(Key.ESCAPE).perform()
    await until(selectedIds, (sel) => sel.length === 0, 'no selection')
    // Cards too small to read bring the side preview of the selected note.
    await zoomUntilCollapsed(true)
    const card = await settled(() => openCardCentre(id), 'the collapsed card at rest')
    await actions().move(at(card)).click().perform()
    await until(selectedIds, (sel) => sel.length === 1 && sel[0] === id, 'the note selected')
    // The preview slides in: its button is clicked where it comes to rest.
    const add = await settled(
      () => script(`const b = document.querySelector('.preview-tag-add'); if (!b) return null;
        const r = b.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }`)
        .then((r) => r && centreOf(r)),
      'the "+ #" button of the preview at rest',
    )
    const before = await canvasState()
    await actions().move(at(add)).click().sendKeys('nlp', Key.ENTER, 'fn').perform()
    await until(() => stored().get(id)?.tags, (tags) => tags === '["nlp"]', 'the stored tag')
    await session.driver.sleep(600)
    assert.deepEqual(await canvasState(), before)
  })

  // Last: the driver's right click releases with the left button's number, so the page goes on
  // seeing the right button held, and a later press of the pointer would start a drag.
  it('Escape closes the context menu and keeps the selection it acted on', async () => {
    // Full cards again: a right press selects its card, and on collapsed ones the preview of the
    // selection would open under the pointer and take the menu's event.
    await actions().sendKeys(Key.ESCAPE).perform()
    await zoomUntilCollapsed(false)
    const shown = await cardIds()
    const target = await settled(
      async () => {
        for (const id of shown) {
          const point = await openCardCentre(id)
          if (point) return { id, ...point }
        }
        return null
      },
      'a card with nothing over its centre',
    )
    await actions().move(at(target)).contextClick().perform()
    await until(() => script(`return document.querySelector('.context-menu') !== null`), (shown) => shown, 'the context menu')
    // The right click selects the card it opened on.
    assert.deepEqual(await selectedIds(), [target.id])
    await actions().sendKeys(Key.ESCAPE).perform()
    await until(() => script(`return document.querySelector('.context-menu') === null`), (gone) => gone, 'the menu closed')
    assert.deepEqual(await selectedIds(), [target.id])
  })
})
