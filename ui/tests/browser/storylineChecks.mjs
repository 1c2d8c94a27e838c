// Storylines in headless Chromium over the fake native, with a real pointer and keyboard: a
// storyline created in the panel, three cards dragged from the canvas into the gap before the
// second member of an unfolded storyline, a member moved by dragging its row, the reader read
// with the arrow keys, the reference cards of two links close together, and the timelines axis
// of five dated notes with a long empty stretch between them. Screenshots of the panel, the
// reader and the strip.
import { join } from 'node:path'

const visible = (page, selector) => page.waitForSelector(selector, { timeout: 5000 }).then(() => true, () => false)
const near = (a, b, within = 0.5) => Math.abs(a - b) <= within

// Notes and storylines put into the fake before the application starts. The two links of "Linked"
// sit three one-line paragraphs apart, about 60 px in the reader's text.
const seed = `(() => {
  const fake = window.__kavexFake
  const note = (title, x, y, markdown_content = '') => fake.addNode({ title, canvas_x: x, canvas_y: y, markdown_content })
  // Long enough that every section of the storyline can be scrolled to the top of the reader.
  const long = (first) => [first, ...Array.from({ length: 16 }, (_, i) => 'Paragraph ' + (i + 1) + '.')].join('\\n\\n')
  const opening = note('Opening', 40, 40, long('How it begins.'))
  const ending = note('Ending', 40, 200, long('How it ends.'))
  note('Drop A', 300, 40, long('First to drop.'))
  note('Drop B', 300, 200, long('Second to drop.'))
  note('Drop C', 300, 360, long('Third to drop.'))
  const linked = note('Linked', 40, 360, 'See [[Opening]] first.\\n\\nOne line.\\n\\nAnother.\\n\\nThen [[Ending]] after.')
  const dated = [['500 BC', 'Marathon minus ten'], ['490 BC', 'Marathon'], ['1900', 'Century'], ['1950', 'Midcentury'], ['2000', 'Millennium']]
    .map(([date, title], i) => note(title, 560 + (i >> 1) * 260, 40 + (i % 2) * 160, '---\\ndate: ' + date + '\\n---\\n' + title))
  const add = (title, nodes) => {
    const t = Date.now()
    const id = 'seed-' + title.toLowerCase()
    fake.storylines.set(id, { id, title, description: null, color: null, workspace_id: null, created_at: t, updated_at: t })
    nodes.forEach((n, i) => fake.memberships.push({ id: id + '-' + i, storyline_id: id, node_id: n.id, sequence_order: i }))
  }
  add('Journey', [opening, ending])
  add('References', [linked])
  add('Ages', dated)
})()`

const memberTitles = (page, storylineId) => page.evaluate((id) => window.__kavexFake.memberships
  .filter((m) => m.storyline_id === id)
  .sort((a, b) => a.sequence_order - b.sequence_order)
  .map((m) => window.__kavexFake.nodes.get(m.node_id)?.title), storylineId)

/** A blank spot low on a card, clear of its text. */
const cardSpot = (page, title) => page.evaluate((t) => {
  const card = [...document.querySelectorAll('.node-card')].find((c) => c.textContent.includes(t))
  const r = card.getBoundingClientRect()
  return { x: r.left + r.width * 0.8, y: r.top + r.height * 0.62 }
}, title)

const centre = (page, selector) => page.evaluate((s) => {
  const r = document.querySelector(s)?.getBoundingClientRect()
  return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top, bottom: r.bottom } : null
}, selector)

async function drag(page, from, to, steps = 12) {
  await page.mouse.move(from.x, from.y)
  await page.mouse.down()
  await page.mouse.move(from.x + 4, from.y + 8, { steps: 3 })
  await page.mouse.move(to.x, to.y, { steps })
  await page.waitForTimeout(60)
  await page.mouse.up()
}

async function openSeeded(openScene) {
  const scene = await openScene('empty')
  await scene.page.addInitScript({ content: seed })
  await scene.page.reload()
  await scene.page.setViewportSize({ width: 1228, height: 800 })
  await scene.page.waitForSelector('.node-card', { timeout: 10000 })
  await scene.page.waitForTimeout(400)
  return scene
}

export async function checkStorylines({ openScene, check, outDir }) {
  const { page, consoleErrors } = await openSeeded(openScene)

  // ---- the panel: open, create, unfold ----
  await page.click('.toolbar-storylines')
  check('the toolbar button opens the storyline panel with the seeded storylines',
    await visible(page, '.storyline-reveal.open .storyline-section[data-storyline-id="seed-journey"]'))
  await page.waitForTimeout(400)
  await page.click('.storyline-panel .new-storyline-button')
  const focused = await page.waitForFunction(() => document.activeElement?.classList.contains('create-input'), null, { timeout: 2000 })
    .then(() => true, () => false)
  await page.keyboard.type('Drafts')
  await page.keyboard.press('Enter')
  const created = await page.waitForFunction(() => [...document.querySelectorAll('.storyline-section .section-title')]
    .some((t) => t.textContent === 'Drafts'), null, { timeout: 3000 }).then(() => true, () => false)
  check('"New storyline", typing a title and Enter create it, unfolded and empty', focused && created && await page.evaluate(() => {
    const section = [...document.querySelectorAll('.storyline-section')].find((s) => s.textContent.includes('Drafts'))
    return section?.classList.contains('expanded') && section.querySelector('.node-list-empty') !== null
  }))
  // Fold the new one again: the drop below aims at the only other unfolded storyline.
  await page.click('.storyline-section.expanded:not([data-storyline-id^="seed-"]) .section-chevron')
  await page.click('.storyline-section[data-storyline-id="seed-journey"] .section-chevron')
  check('unfolding "Journey" lists its two members', await page.waitForFunction(() =>
    document.querySelectorAll('[data-storyline-id="seed-journey"] .node-item').length === 2, null, { timeout: 3000 })
    .then(() => true, () => false))

  // ---- three cards dragged from the canvas into the gap before the second member ----
  await page.evaluate(() => {
    window.__dropped = []
    window.addEventListener('node-dropped-on-storyline', (e) => window.__dropped.push(e.detail.nodeIds))
  })
  const picks = ['Drop A', 'Drop B', 'Drop C']
  const first = await cardSpot(page, picks[0])
  await page.mouse.click(first.x, first.y)
  await page.keyboard.down('Shift')
  for (const title of picks.slice(1)) {
    const spot = await cardSpot(page, title)
    await page.mouse.click(spot.x, spot.y)
  }
  await page.keyboard.up('Shift')
  await page.waitForTimeout(100)
  const gap = await centre(page, '[data-storyline-id="seed-journey"] .insert-zone[data-gap="1"]')
  const previewAt = await (async () => {
    const from = await cardSpot(page, picks[1])
    await page.mouse.move(from.x, from.y)
    await page.mouse.down()
    await page.mouse.move(from.x + 10, from.y + 10, { steps: 3 })
    await page.mouse.move(gap.x, gap.y, { steps: 15 })
    await page.waitForTimeout(80)
    const state = await page.evaluate(() => ({
      active: document.querySelector('.storyline-panel')?.classList.contains('drop-active'),
      target: [...document.querySelectorAll('[data-storyline-id="seed-journey"] .external-drop-target')].map((z) => z.dataset.gap ?? 'empty'),
    }))
    await page.screenshot({ path: join(outDir, 'storyline-panel-drop.png') })
    await page.mouse.up()
    return state
  })()
  check('cards held over the gap light the panel and that gap', previewAt.active === true && previewAt.target.join() === '1',
    JSON.stringify(previewAt))
  const landed = await page.waitForFunction(() => document.querySelectorAll('[data-storyline-id="seed-journey"] .node-item').length === 5,
    null, { timeout: 4000 }).then(() => true, () => false)
  const order = await memberTitles(page, 'seed-journey')
  const dropped = await page.evaluate(() => window.__dropped.map((ids) => ids.map((id) => window.__kavexFake.nodes.get(id)?.title)))
  check('the three cards land as members 2, 3 and 4 in the order they were dragged',
    landed && dropped.length === 1 && dropped[0].join() === picks.join() && order.join() === ['Opening', ...picks, 'Ending'].join(),
    JSON.stringify({ order, dropped }))
  const shown = await page.$$eval('[data-storyline-id="seed-journey"] .node-item .node-label', (els) => els.map((e) => e.textContent))
  check('the panel shows the new order and the count 5', shown.join() === order.join() &&
    (await page.textContent('[data-storyline-id="seed-journey"] .section-count')) === '5', shown.join())
  const toast = await page.evaluate(() => document.body.innerText.includes('Added 3 node(s) to "Journey"'))
  check('a notice says "Added 3 node(s) to "Journey""', toast)
  const cardsStayed = await page.evaluate((titles) => titles.every((t) =>
    [...document.querySelectorAll('.node-card')].some((c) => c.textContent.includes(t))), picks)
  check('the dropped cards stay on the canvas', cardsStayed)
  await page.screenshot({ path: join(outDir, 'storyline-panel.png') })

  // ---- a member moved by dragging its row: the first onto the fourth ----
  const rows = await page.$$eval('[data-storyline-id="seed-journey"] .node-item', (els) => els.map((el) => {
    const r = el.querySelector('.node-label').getBoundingClientRect()
    return { x: r.left + Math.min(20, r.width / 2), y: r.top + r.height / 2 }
  }))
  const before = await memberTitles(page, 'seed-journey')
  await drag(page, rows[0], rows[3])
  await page.waitForTimeout(300)
  const after = await memberTitles(page, 'seed-journey')
  const expected = [before[1], before[2], before[0], before[3], before[4]]
  check('dragging member 1 onto member 4 puts it third', after.join() === expected.join(), `${before.join()} -> ${after.join()}`)
  const rowsAfter = await page.$$eval('[data-storyline-id="seed-journey"] .node-item .node-label', (els) => els.map((e) => e.textContent))
  check('the rows follow the new order', rowsAfter.join() === expected.join(), rowsAfter.join())
  const clickMoved = await (async () => {
    const r = await page.$$eval('[data-storyline-id="seed-journey"] .node-item', (els) => {
      const b = els[1].querySelector('.node-label').getBoundingClientRect()
      return { x: b.left + 10, y: b.top + b.height / 2 }
    })
    await page.mouse.move(r.x, r.y)
    await page.mouse.down()
    await page.mouse.move(r.x, r.y + 4, { steps: 2 })
    await page.mouse.up()
    await page.waitForTimeout(200)
    return (await memberTitles(page, 'seed-journey')).join()
  })()
  check('a press that moves 4 px is a click and reorders nothing', clickMoved === expected.join(), clickMoved)

  // ---- the reader, read with the keyboard; a wide window leaves its text column room ----
  await page.setViewportSize({ width: 1600, height: 900 })
  await page.waitForTimeout(300)
  await page.click('[data-storyline-id="seed-journey"] .section-title')
  const opened = await visible(page, '.reader-reveal.open .reader-section')
  await page.waitForFunction(() => document.querySelectorAll('.reader-section').length === 5, null, { timeout: 5000 }).catch(() => {})
  await page.waitForTimeout(500)
  const indicator = () => page.textContent('.reader-indicator').then((t) => t.trim(), () => '')
  const sectionTop = (i) => page.evaluate((k) => {
    const s = document.querySelector(`#node-${k}`)?.getBoundingClientRect().top
    const c = document.querySelector('.reader-scroll')?.getBoundingClientRect().top
    return s === undefined || c === undefined ? null : s - c
  }, i)
  check('clicking the storyline opens the reader on its five sections at "1 / 5"', opened &&
    (await page.$$('.reader-section')).length === 5 && (await indicator()) === '1 / 5', await indicator())
  const readerTitles = await page.$$eval('.reader-section-title', (els) => els.map((e) => e.textContent.trim()))
  check('the reader shows the members in the stored order', readerTitles.join() === expected.join(), readerTitles.join())
  await page.mouse.move(900, 400)
  const walk = []
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowUp']) {
    await page.keyboard.press(key)
    await page.waitForTimeout(700)
    walk.push(await indicator())
  }
  check('ArrowDown, ArrowDown, ArrowRight, ArrowUp walk 2, 3, 4, 3 of 5', walk.join() === '2 / 5,3 / 5,4 / 5,3 / 5', walk.join())
  const top = await sectionTop(2)
  check('the third section is scrolled to the top of the text', top !== null && Math.abs(top) <= 2, String(top))
  await page.screenshot({ path: join(outDir, 'storyline-reader.png') })
  await page.keyboard.press('Escape')
  check('Escape closes the reader', await page.waitForSelector('.reader-reveal.open', { state: 'detached', timeout: 3000 })
    .then(() => true, () => false))

  // ---- two links 60 px apart in the references sidebar ----
  await page.click('.toolbar-storylines').catch(() => {})
  await page.waitForTimeout(300)
  if (!(await page.$('.storyline-reveal.open'))) await page.click('.toolbar-storylines')
  // The example's links stand three lines of 20 px apart: the reader's own paragraph rhythm would
  // set them further, so its lines are held to that for these checks.
  const exampleType = await page.addStyleTag({
    content: '.reader-section-content p { margin: 0 !important; line-height: 20px !important; }',
  })
  await page.click('[data-storyline-id="seed-references"] .section-title')
  await visible(page, '.reader-reveal.open .reader-section .wikilink')
  await page.waitForTimeout(400)
  const buttons = await page.$$('.reader-header-actions .reader-header-button')
  const refsButton = await page.$('.reader-header-actions .reader-header-button[aria-label*="eferences"]') ?? buttons[1]
  await refsButton.click()
  await page.waitForSelector('.reference-card', { timeout: 3000 }).catch(() => {})
  await page.waitForTimeout(300)
  const links = await page.$$eval('.reader-section .wikilink', (els) => els.map((e) => e.getBoundingClientRect().top))
  const cards = () => page.$$eval('.reference-card', (els) => els.map((e) => ({
    top: parseFloat(e.style.top), collapsed: e.classList.contains('collapsed'), height: e.getBoundingClientRect().height,
  })))
  const resting = await cards()
  check('the two links stand about 60 px apart', links.length === 2 && near(links[1] - links[0], 60, 5), JSON.stringify(links))
  check('they give two collapsed reference cards, 28 px high, each at its link', resting.length === 2 &&
    resting.every((c) => c.collapsed && near(c.height, 28, 1)) && near(resting[1].top - resting[0].top, links[1] - links[0], 1),
    JSON.stringify(resting))
  const head = await page.$$eval('.reference-card .reference-header', (els) => {
    const r = els[0].getBoundingClientRect()
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
  })
  await page.mouse.move(head.x, head.y, { steps: 4 })
  await page.waitForTimeout(250)
  const hovered = await cards()
  check('hovering the first opens it and pushes the second to its top + 94', hovered.length === 2 && !hovered[0].collapsed &&
    hovered[1].collapsed && near(hovered[1].top, hovered[0].top + 94, 0.5), JSON.stringify(hovered))
  await page.screenshot({ path: join(outDir, 'storyline-reader-references.png') })
  await exampleType.evaluate((el) => el.remove())
  await page.mouse.move(300, 700)
  await page.keyboard.press('Escape')
  await page.waitForSelector('.reader-reveal.open', { state: 'detached', timeout: 3000 }).catch(() => {})

  // ---- the timelines of five dated notes, 980 px of axis beside the 200 px labels ----
  await page.setViewportSize({ width: 1228, height: 800 })
  await page.waitForTimeout(300)
  await page.click('.toolbar-timelines')
  await visible(page, '.timelines-overlay.open .timelines-svg')
  await page.waitForTimeout(500)
  const axis = await page.evaluate(() => ({
    plot: document.querySelector('.timelines-plot')?.clientWidth,
    width: document.querySelector('.timelines-svg')?.getAttribute('width'),
    segments: [...document.querySelectorAll('.timelines-segment')].map((l) => [Number(l.getAttribute('x1')), Number(l.getAttribute('x2'))]),
    ticks: [...document.querySelectorAll('.timelines-tick text')].map((t) => t.textContent.trim()),
    beads: document.querySelectorAll('.timelines-bead').length,
    lanes: [...document.querySelectorAll('.timelines-label-title')].map((l) => l.textContent.trim()),
  }))
  check('the strip draws a 1028 px SVG over its 980 px axis', axis.width === '1028', JSON.stringify({ plot: axis.plot, width: axis.width }))
  const segs = axis.segments
  check('two axis pieces: 24 to 110.18 and 142.18 to 1004', segs.length === 2 && near(segs[0][0], 24, 0.01) &&
    near(segs[0][1], 110.18, 0.01) && near(segs[1][0], 142.18, 0.01) && near(segs[1][1], 1004, 0.01), JSON.stringify(segs))
  check('the ticks run 501 BC, 489 BC, 1892 ... 2008', axis.ticks[0] === '501 BC' && axis.ticks[1] === '489 BC' &&
    axis.ticks[2] === '1892' && axis.ticks.at(-1) === '2008', axis.ticks.join(', '))
  check('five beads on the "Ages" lane', axis.beads === 5 && axis.lanes.includes('Ages'), JSON.stringify(axis))
  await page.screenshot({ path: join(outDir, 'storyline-timelines.png') })
  const strip = await page.$('.timelines-overlay')
  if (strip) await strip.screenshot({ path: join(outDir, 'storyline-timelines-strip.png') })

  const violations = await page.evaluate(() => window.__cspViolations ?? [])
  check('the storyline checks run without a CSP violation or console error', violations.length === 0 && consoleErrors.length === 0,
    [...violations, ...consoleErrors].join(' | '))
  await page.close()
}
