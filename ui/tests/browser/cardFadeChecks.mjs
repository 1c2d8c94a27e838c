// The fade-in of cards in headless Chromium over the fake native: 150 notes shown, then zoomed in
// until most are culled, panned and zoomed out. Every card is watched as it is added to the card
// layer: a card that appears within the viewport fades in over 0.12 s (transparent when added,
// opaque after), and only cards added out of sight, ahead of the view, skip the fade.
const COLUMNS = 15
const NOTES = 150

const seed = `
  (() => {
    const fake = window.__kavexFake;
    for (let i = 0; i < ${NOTES}; i++) {
      fake.addNode({ title: 'Note ' + (i + 1), canvas_x: (i % ${COLUMNS}) * 250, canvas_y: Math.floor(i / ${COLUMNS}) * 170,
        width: 200, height: 120, markdown_content: 'Body of note ' + (i + 1) });
    }
  })();
`

// Each card as it is added to the card layer, from the page's start: whether it meets the viewport
// (and with 40 px of slack), whether a 120 ms fade runs on it, and its opacity then and once it has run.
const watchCards = `
  window.__added = [];
  new MutationObserver((records) => {
    for (const r of records) for (const el of r.addedNodes) {
      if (el.nodeType !== 1 || !el.classList.contains('node-card') || !el.parentElement.classList.contains('nodes-layer')) continue;
      const viewport = document.querySelector('.canvas-viewport').getBoundingClientRect();
      const b = el.getBoundingClientRect();
      const within = (m) => b.right > viewport.left - m && b.left < viewport.right + m && b.bottom > viewport.top - m && b.top < viewport.bottom + m;
      const fade = el.getAnimations().some((a) => a.animationName.startsWith('node-card-in') && a.effect.getTiming().duration === 120);
      const record = { id: el.dataset.nodeId, meets: within(0), near: within(41), fade, opacity: Number(getComputedStyle(el).opacity), later: null };
      window.__added.push(record);
      // Read once the fade has run, however long a busy machine takes to start it.
      // A card culled again before that has no style left to read; it is left out.
      const settled = () => { if (el.isConnected) record.later = Number(getComputedStyle(el).opacity); else record.gone = true; };
      Promise.all(el.getAnimations().map((a) => a.finished)).then(() => setTimeout(settled, 0), settled);
    }
  }).observe(document, { childList: true, subtree: true });
`

const scaleOf = (page) => page.evaluate(() => {
  const m = /scale\(([\d.e+-]+)\)/.exec(document.querySelector('.nodes-layer')?.style.transform ?? '')
  return m ? Number(m[1]) : null
})

async function wheelTo(page, middle, target, delta) {
  await page.mouse.move(middle.x, middle.y)
  for (let i = 0; i < 80; i++) {
    const scale = await scaleOf(page)
    if ((delta < 0 && scale >= target) || (delta > 0 && scale <= target)) break
    await page.mouse.wheel(0, delta)
    await page.waitForTimeout(30)
  }
}

export async function checkCardFade({ context, base, fake, check }) {
  const page = await context.newPage()
  await page.setViewportSize({ width: 1280, height: 760 })
  await page.goto(`${base}/blank.html`)
  await page.evaluate(() => localStorage.clear())
  await page.addInitScript({ content: fake })
  await page.addInitScript({ content: seed })
  await page.addInitScript({ content: watchCards })
  await page.goto(`${base}/?scene=empty`)
  await page.waitForFunction((n) => document.querySelectorAll('.node-card').length === n, NOTES, { timeout: 15000 }).catch(() => {})
  await page.waitForTimeout(400)
  const middle = await page.evaluate(() => {
    const r = document.querySelector('.canvas-viewport').getBoundingClientRect()
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
  })
  await wheelTo(page, middle, 1, -100)
  await page.waitForTimeout(600)

  // A drag pan brings cards into the culling margin ahead of the view; a zoom out shows new ones at once.
  await page.mouse.move(middle.x, middle.y)
  await page.mouse.down()
  for (let i = 1; i <= 30; i++) await page.mouse.move(middle.x - i * 20, middle.y - i * 8)
  await page.mouse.up()
  await page.waitForTimeout(600)
  await wheelTo(page, middle, 0.45, 100)
  await page.waitForTimeout(800)

  const added = await page.evaluate(() => window.__added)
  const seen = added.filter((a) => a.meets && !a.gone)
  // The canvas gives a card 40 px of slack before it counts as out of sight.
  const unseen = added.filter((a) => !a.near)
  check('cards that appear in the viewport fade in over 0.12 s, from transparent to opaque',
    seen.length > 0 && seen.every((a) => a.fade && a.opacity < 0.5 && a.later === 1),
    `${seen.length} seen: ${JSON.stringify(seen.filter((a) => !(a.fade && a.opacity < 0.5 && a.later === 1)).slice(0, 3))}`)
  check('cards added out of sight, ahead of the view, skip the fade and are opaque',
    unseen.length > 0 && unseen.every((a) => !a.fade && a.opacity === 1),
    `${unseen.length} out of sight: ${JSON.stringify(unseen.filter((a) => a.fade || a.opacity !== 1).slice(0, 3))}`)
  await page.close()
}
