// A user who keeps the window open: random actions with the real pointer and keys for
// KAVEX_SOAK_SECONDS (180 in `make test`, 1,200 in `make bench`), over a workspace bound to a vault
// folder that another program edits meanwhile. Creates, typing (links among it), drags, wheel zooms,
// pans, layouts, undo and redo, deletions and their undo, theme switches, reloads, outside edits of
// vault files and 1,000-note imports. The window must live through all of it; the run prints the
// actions it did. KAVEX_SOAK_SEED repeats a run.
import assert from 'node:assert/strict'
import { mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { Key, Origin } from 'selenium-webdriver'
import { ipc, openSession, reloadInto, syncedWorkspace, until, waitForPage } from './harness.js'

const seconds = Number(process.env.KAVEX_SOAK_SECONDS ?? 180)
const seed = Number(process.env.KAVEX_SOAK_SEED ?? Date.now() % 100000)
const workspaceId = 'ws-soak'
// Imports grow the canvas by 1,000 notes each; past this many the run would measure little else.
const maxImports = Math.max(1, Math.floor(seconds / 300))

// A small deterministic generator, so a seed repeats a run's choices.
function generator(start) {
  let s = start >>> 0 || 1
  const next = () => {
    s ^= s << 13
    s ^= s >>> 17
    s ^= s << 5
    return (s >>> 0) / 4294967296
  }
  return {
    next,
    int: (n) => Math.floor(next() * n),
    pick: (list) => list[Math.floor(next() * list.length)],
  }
}

const words = ['compost', 'river', 'lantern', 'orbit', 'meadow', 'cipher', 'harbour', 'quartz', 'ember', 'thistle']

describe('a long session in the window', { skip: !process.env.DISPLAY }, () => {
  let session
  let vault
  const rnd = generator(seed)
  const done = {}
  let imports = 0
  let outsideFiles = 0

  before(async () => {
    session = await openSession({
      env: { KAVEX_CHECK_THREADS: '1' },
      arrange(dataHome) {
        vault = path.join(dataHome, 'vault')
        mkdirSync(vault, { recursive: true })
        for (let i = 0; i < 40; i++) {
          const links = i > 0 ? `\n\nSee [[Soak ${i - 1}]].` : ''
          writeFileSync(path.join(vault, `Soak ${i}.md`), `# Soak ${i}\n\nA ${words[i % words.length]} note.${links}\n`)
        }
        ipc(dataHome, [
          ...syncedWorkspace(workspaceId, 'Soak', vault),
          { cmd: 'import_vault', args: { path: vault, workspaceId } },
        ])
      },
    })
    // The synchronised workspace becomes the current one; its watcher starts after the reload.
    await reloadInto(session.driver, workspaceId)
    await until(() => cardCount(), (n) => n > 0, 'the first cards')
  })
  after(async () => {
    await session?.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const actions = () => session.driver.actions()
  const cardCount = () => script(`return document.querySelectorAll('.node-card').length`)

  /** A point of the canvas with nothing on it, or null. */
  const emptyPoint = () =>
    script(`
      const viewport = document.querySelector('.canvas-viewport');
      if (!viewport) return null;
      const r = viewport.getBoundingClientRect();
      const tries = [];
      for (let j = 2; j < 18; j++) for (let i = 2; i < 18; i++) tries.push([i, j]);
      tries.sort(() => Math.random() - 0.5);
      for (const [i, j] of tries) {
        const x = Math.round(r.left + (r.width * i) / 20), y = Math.round(r.top + (r.height * j) / 20);
        const el = document.elementFromPoint(x, y);
        // The background, its layers and the bubble drawing: anything of the canvas but a card,
        // a link or a control.
        if (el !== null && viewport.contains(el) && !el.closest('.node-card, .edge-line, button, input, textarea, select, .canvas-controls, .canvas-minimap')) return { x, y };
      }
      return null;`)

  /** The centre of a random card's header that the pointer can reach, with its id, or null. */
  const someCard = () =>
    script(`
      const view = document.querySelector('.canvas-viewport')?.getBoundingClientRect();
      if (!view) return null;
      const cards = [...document.querySelectorAll('.node-card')].map((c) => ({ c, r: c.getBoundingClientRect() }))
        .filter(({ r }) => r.width > 20 && r.left > view.left + 10 && r.top > view.top + 10 && r.right < view.right - 10 && r.bottom < view.bottom - 10);
      cards.sort(() => Math.random() - 0.5);
      for (const { c, r } of cards) {
        const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + Math.min(12, r.height / 4));
        if (document.elementFromPoint(x, y)?.closest('.node-card') !== c) continue;
        const body = c.querySelector('.node-content')?.getBoundingClientRect();
        const text = body && body.height > 4 ? { tx: Math.round(body.left + body.width / 2), ty: Math.round(body.top + Math.min(body.height / 2, 14)) } : { tx: x, ty: Math.round(r.top + r.height * 0.7) };
        return { id: c.getAttribute('data-node-id'), x, y, ...text };
      }
      return null;`)

  const titles = () => script(`return [...document.querySelectorAll('.node-card .node-title')].map((t) => t.textContent.trim()).filter(Boolean)`)

  /** Leaves whatever field, menu or dialog is open, as a user does before the next thing. */
  // A press, two moves and a release with the primary button, as a hand would drag.
  async function dragBy(from, dx, dy) {
    await actions()
      .move({ origin: Origin.VIEWPORT, x: from.x, y: from.y })
      .press()
      .move({ origin: Origin.VIEWPORT, x: from.x + dx / 2, y: from.y + dy / 2 })
      .move({ origin: Origin.VIEWPORT, x: from.x + dx, y: from.y + dy })
      .release()
      .perform()
  }

  async function settle() {
    await script(`document.activeElement?.blur?.()`)
    await actions().sendKeys(Key.ESCAPE).perform()
    await session.driver.sleep(80)
  }

  async function typeInto(card) {
    await actions().move({ origin: Origin.VIEWPORT, x: card.tx, y: card.ty }).doubleClick().perform()
    let editing = false
    for (let i = 0; i < 15 && !editing; i++) {
      editing = await script(`return document.activeElement?.classList.contains('inline-editor') ?? false`)
      if (!editing) await session.driver.sleep(100)
    }
    if (!editing && process.env.KAVEX_SOAK_DEBUG) console.log('no editor', JSON.stringify(card), await script(`const e = document.elementFromPoint(arguments[0], arguments[1]); return e?.className + ' / ' + e?.closest('.node-card')?.className`, card.tx, card.ty))
    if (!editing) return false
    const known = await titles()
    const link = known.length > 0 && rnd.next() < 0.5 ? ` [[${rnd.pick(known)}]]` : ''
    await actions().sendKeys(` ${rnd.pick(words)} ${rnd.pick(words)}${link}`).perform()
    await session.driver.sleep(rnd.int(800))
    await actions().sendKeys(Key.ESCAPE).perform()
    return true
  }

  const wheelAt = async (point, dy) => actions().scroll(point.x, point.y, 0, dy, Origin.VIEWPORT).perform()

  const all = {
    async create() {
      const point = await emptyPoint()
      if (!point) return false
      await actions().move({ origin: Origin.VIEWPORT, x: point.x, y: point.y }).doubleClick().perform()
      await session.driver.sleep(150)
      await actions().sendKeys(`${rnd.pick(words)} ${rnd.int(1000)}`).perform()
      return true
    },
    async type() {
      const card = await someCard()
      return card ? typeInto(card) : false
    },
    async drag() {
      const card = await someCard()
      if (!card) return false
      const dx = rnd.int(240) - 120
      const dy = rnd.int(240) - 120
      await dragBy(card, dx, dy)
      return true
    },
    async zoom() {
      const point = (await emptyPoint()) ?? (await someCard())
      if (!point) return false
      // With no card drawn the user is far out, among bubbles: mostly back in.
      const inward = (await cardCount()) === 0 ? rnd.next() < 0.8 : rnd.next() < 0.5
      const dy = inward ? -rnd.pick([120, 300]) : rnd.pick([120, 300])
      for (let i = 0; i < 1 + rnd.int(6); i++) await wheelAt(point, dy)
      return true
    },
    async pan() {
      const point = await emptyPoint()
      if (!point) return false
      const dx = rnd.int(400) - 200
      const dy = rnd.int(300) - 150
      await dragBy(point, dx, dy)
      return true
    },
    async layout() {
      const name = rnd.pick(['layout-grid', 'layout-force', 'layout-hierarchical', 'layout-radial', 'fit-content'])
      const button = await session.driver.findElements({ css: `.canvas-controls .control-btn.${name}` })
      if (button.length === 0) return false
      await button[0].click()
      return true
    },
    /** Bubbles on, a few wheel steps and pans among them, bubbles off. */
    async bubbles() {
      const toggle = async () => {
        const button = await session.driver.findElements({ css: '.canvas-controls .control-btn.bubble-mode' })
        if (button.length > 0) await button[0].click()
        return button.length > 0
      }
      if (!(await toggle())) return false
      for (let i = 0; i < 2 + rnd.int(4); i++) await (rnd.next() < 0.5 ? all.zoom() : all.pan())
      await toggle()
      return true
    },
    /** Back from far out: fit, or straight in where the user is, until cards show. */
    async closer() {
      if (rnd.next() < 0.5) {
        const fit = await session.driver.findElements({ css: '.canvas-controls .control-btn.fit-content' })
        if (fit.length > 0) await fit[0].click()
        await session.driver.sleep(300)
      }
      const centre = await script(`const r = document.querySelector('.canvas-viewport')?.getBoundingClientRect();
        return r ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null`)
      if (!centre) return false
      for (let i = 0; i < 12 && (await cardCount()) === 0; i++) await wheelAt(centre, -300)
      return true
    },
    async undo() {
      await actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform()
      return true
    },
    async redo() {
      await actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('z').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform()
      return true
    },
    async deleteAndRestore() {
      const card = await someCard()
      if (!card) return false
      await actions().move({ origin: Origin.VIEWPORT, x: card.x, y: card.y }).click().perform()
      await actions().sendKeys(Key.DELETE).perform()
      await session.driver.sleep(300)
      if (rnd.next() < 0.7) await all.undo()
      return true
    },
    async theme() {
      const button = await session.driver.findElements({ css: '.toolbar-theme' })
      if (button.length === 0) return false
      await button[0].click()
      return true
    },
    async reload() {
      await script('location.reload()')
      await waitForPage(session.driver)
      await session.driver.sleep(500)
      return true
    },
    async outsideEdit() {
      const files = readdirSync(vault).filter((f) => f.endsWith('.md'))
      const kind = rnd.int(3)
      if (kind === 0 || files.length === 0) {
        outsideFiles++
        writeFileSync(path.join(vault, `Outside ${seed}-${outsideFiles}.md`), `# Outside ${outsideFiles}\n\n${rnd.pick(words)}\n`)
      } else if (kind === 1) {
        writeFileSync(path.join(vault, rnd.pick(files)), `# Edited\n\nAn outside ${rnd.pick(words)} at ${Date.now()}.\n`)
      } else {
        rmSync(path.join(vault, rnd.pick(files)), { force: true })
      }
      return true
    },
    async importFolder() {
      if (imports >= maxImports) return false
      imports++
      const folder = path.join(session.dataHome, `import-${imports}`)
      mkdirSync(folder, { recursive: true })
      for (let i = 0; i < 1000; i++) {
        const link = i > 0 ? ` [[Imported ${imports}-${i - 1}]]` : ''
        writeFileSync(path.join(folder, `Imported ${imports}-${i}.md`), `# Imported ${imports}-${i}\n\n${words[i % words.length]}${link}\n`)
      }
      const opener = await session.driver.findElements({ css: '.toolbar-import-vault' })
      if (opener.length === 0) return false
      await opener[0].click()
      const field = await session.driver.findElement({ css: '.import-vault-dialog .import-path' })
      await field.click()
      await field.sendKeys(folder)
      await session.driver.findElement({ css: '.import-vault-dialog .target-current' }).click()
      await session.driver.findElement({ css: '.import-vault-dialog .import-btn' }).click()
      await until(
        () => script(`return document.querySelector('.import-vault-dialog') === null`),
        (gone) => gone,
        'the import finishing',
        120,
      )
      return true
    },
  }
  // How often each comes up, out of the sum.
  const weights = [
    ['create', 6], ['type', 10], ['drag', 10], ['zoom', 12], ['pan', 10], ['layout', 5], ['undo', 6], ['redo', 3],
    ['deleteAndRestore', 4], ['bubbles', 2], ['theme', 3], ['reload', 2], ['outsideEdit', 6], ['importFolder', 1],
  ]
  const total = weights.reduce((sum, [, w]) => sum + w, 0)
  function choose() {
    let r = rnd.int(total)
    for (const [name, w] of weights) {
      if (r < w) return name
      r -= w
    }
    return weights[0][0]
  }

  it(`lives through ${seconds} s of random use (seed ${seed})`, async () => {
    const end = Date.now() + seconds * 1000
    let count = 0
    let skipped = 0
    while (Date.now() < end) {
      // Far out among the bubbles a user zooms back in before reaching for a card.
      const name = (await cardCount()) === 0 && rnd.next() < 0.7 ? 'closer' : choose()
      let ran
      try {
        ran = await all[name]()
      } catch (e) {
        // An element gone between finding and using it is a moving canvas, not a fault; a window
        // that no longer answers is.
        const alive = await script('return 1').then(() => true, () => false)
        if (!alive) throw new Error(`the window died during "${name}" after ${count} actions (seed ${seed}): ${e}\n${session.stderr().slice(-4000)}`)
        if (process.env.KAVEX_SOAK_DEBUG) console.log('failed', name, String(e).slice(0, 300))
        ran = false
      }
      if (!ran && process.env.KAVEX_SOAK_DEBUG) console.log('no target', name, JSON.stringify(await script(`const e=document.activeElement; return [e?.tagName, e?.className, document.querySelectorAll('.node-card').length, !!document.querySelector('.inline-editor'), document.querySelector('.nodes-layer')?.style.transform]`)))
      if (ran) {
        done[name] = (done[name] ?? 0) + 1
        count++
      } else {
        skipped++
      }
      await settle()
    }
    const alive = await script('return 1 + 1').then((v) => v === 2, () => false)
    console.log(`soak: ${count} actions in ${seconds} s (seed ${seed}), ${skipped} without a target: ${JSON.stringify(done)}; crashes: ${alive ? 0 : 1}`)
    assert.ok(alive, `the window died at the end (seed ${seed})\n${session.stderr().slice(-4000)}`)
    assert.doesNotMatch(session.stderr(), /off the main thread/)
  })
})
