// Cards mounted while a wheel zoom runs in the real window: from a view zoomed in on a 300-note
// grid, 30 wheel steps 16 ms apart zoom out over the grid, and no animation frame while they come
// adds more than 8 cards, nor does any frame after them; once the zoom rests, every card is there.
//
// The steps are wheel events dispatched in the page at that pace. The driver's scroll actions do
// not arrive as sent here: a chain of them with 16 ms pauses takes hundreds of milliseconds a step
// and comes as events of alternating sign, and of actions performed one after another most never
// arrive. In the page each event is a task of its own between the frames, as WebKit delivers the
// window's wheel events, however long the frames take.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { createNotes, openSession, until } from './harness.js'

const COLUMNS = 20
const seeded = Array.from({ length: 300 }, (_, i) => ({
  title: `Grid ${i + 1}`,
  canvas_x: (i % COLUMNS) * 260,
  canvas_y: Math.floor(i / COLUMNS) * 170,
  width: 200,
  height: 120,
  markdown_content: `note ${i + 1}`,
}))

// New cards per animation frame.
const BUDGET = 8

describe('cards mounted during a wheel zoom', { skip: !process.env.DISPLAY }, () => {
  let session
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        createNotes(dataHome, seeded)
      },
    })
  })
  after(async () => {
    await session?.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const view = () =>
    script(`const m = /scale\\(([^)]+)\\)/.exec(document.querySelector('.nodes-layer').style.transform);
            return { cards: document.querySelectorAll('.node-card').length, scale: m ? Number(m[1]) : null,
                     moving: document.querySelector('.canvas-viewport').classList.contains('gesture-active') }`)
  /** Until the cards, the scale and the gesture flag read the same twice, 300 ms apart. */
  async function rest() {
    let last = null
    return until(
      async () => {
        const now = await view()
        const same = last !== null && JSON.stringify(now) === JSON.stringify(last)
        last = now
        if (!same) await new Promise((r) => setTimeout(r, 300))
        return { ...now, same }
      },
      (v) => v.same,
      'a view at rest',
    )
  }
  /** `count` plain wheel events of `deltaY` at the viewport's middle, 16 ms apart. */
  const wheelSteps = (deltaY, count) =>
    session.driver.executeAsyncScript(
      `const [deltaY, count, done] = arguments;
       const viewport = document.querySelector('.canvas-viewport');
       const box = viewport.getBoundingClientRect();
       const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };
       const times = [];
       const step = () => {
         times.push(performance.now());
         viewport.dispatchEvent(new WheelEvent('wheel', { ...at, deltaY, bubbles: true, cancelable: true }));
         if (times.length < count) setTimeout(step, 16);
         else done(times);
       };
       step();`,
      deltaY,
      count,
    )

  it('adds at most 8 cards per animation frame while 30 wheel steps zoom out', async () => {
    await until(view, (v) => v.cards === seeded.length, 'every card at the fitted view')
    await rest()
    await wheelSteps(-100, 7)
    const zoomedIn = await rest()
    assert.ok(zoomedIn.cards < 100, `zoomed in to ${zoomedIn.scale} with ${zoomedIn.cards} cards`)

    // One entry per animation frame: the cards the card layer gained since the previous frame.
    await script(`
      const layer = document.querySelector('.nodes-layer');
      const frames = (window.__e2eFrames = []);
      let added = 0;
      const tally = (records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 1 && n.classList.contains('node-card')) added++;
      };
      const observer = new MutationObserver(tally);
      observer.observe(layer, { childList: true, subtree: true });
      const frame = () => {
        tally(observer.takeRecords());
        frames.push({ at: performance.now(), added });
        added = 0;
        if (window.__e2eFrames === frames) requestAnimationFrame(frame);
        else observer.disconnect();
      };
      requestAnimationFrame(frame);`)
    const times = await wheelSteps(23, 30)
    const end = await rest()
    const frames = await script('const f = window.__e2eFrames; window.__e2eFrames = null; return f')

    // The gesture's frames: from the first after the first step through the second after the
    // last, which applies the last step and mounts its first cards.
    const first = frames.findIndex((f) => f.at > times[0])
    const last = frames.findIndex((f) => f.at > times.at(-1)) + 1
    assert.ok(first >= 0 && last > first && last < frames.length, `frames ${frames.length}, gesture ${first}..${last}`)
    const during = frames.slice(first, last + 1).map((f) => f.added)
    const most = Math.max(...during)
    assert.ok(most <= BUDGET, `a frame of the gesture added ${most} cards; per frame: ${during.join(' ')}`)
    assert.ok(during.some((n) => n > 0), `the gesture mounted no card; per frame: ${during.join(' ')}`)
    assert.ok(end.scale < zoomedIn.scale / 6, `zoomed out from ${zoomedIn.scale} to ${end.scale}`)
    assert.equal(end.cards, seeded.length, 'every card once the zoom rests')
    // The frames after the last step too: the cards still missing when the zoom ended used to
    // join in one frame.
    const every = frames.map((f) => f.added)
    assert.ok(Math.max(...every) <= BUDGET, `a frame added ${Math.max(...every)} cards; per frame: ${every.join(' ')}`)
  })
})
