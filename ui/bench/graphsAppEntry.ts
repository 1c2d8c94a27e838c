// Page-side half of the large-graph benchmarks on the application's side, installed before the
// built application's scripts run: the fake native seeded with "?notes=N" notes and "?links=L" links
// (graphsSeed.ts), forced bubble mode with "?bubbles=1". It keeps, from the notes' answer on, one
// entry per frame (cards in the document, draws of the bubble canvas, the view transform), counts
// the cards added to the card layer in each frame while a gesture runs, and exposes the fake.
import { installFakeNative } from '../tests/fakeNative'
import { markNotesAnswered, queryCount } from './canvasNotes'
import { seedGraph } from './graphsSeed'

const query = new URLSearchParams(location.search)
const count = queryCount('notes')
// The profile is shared by the runs of one benchmark: set both ways.
if (query.get('bubbles') === '1') localStorage.setItem('kavex_canvas_bubble_mode', 'true')
else localStorage.removeItem('kavex_canvas_bubble_mode')

const native = installFakeNative()
seedGraph(native, count, queryCount('links'))

interface FrameEntry {
  /** When the frame's work was done: the task queued from its animation callback. */
  painted: number
  cards: number
  lodDraws: number
  transform: string
}

const marks = { notesAnswered: -1, lodDraws: 0, frames: [] as FrameEntry[] }
const cards = document.getElementsByClassName('node-card')

// Every draw of the bubble canvas starts by clearing it.
const clearRect = CanvasRenderingContext2D.prototype.clearRect
CanvasRenderingContext2D.prototype.clearRect = function (this: CanvasRenderingContext2D, ...args) {
  if (this.canvas.classList.contains('lod-canvas')) marks.lodDraws++
  return clearRect.apply(this, args)
}

const layerTransform = () => (document.querySelector('.nodes-layer') as HTMLElement | null)?.style.transform ?? ''

/**
 * One entry a frame until `until`, and at least until a frame shows the notes: the canvas mounts its
 * cards over frames, so the first frame after the answer may show none yet.
 */
function recordFrames(until: number): void {
  requestAnimationFrame(() => {
    // Cards in the document at this frame's callback are painted by this frame: the task queued
    // from here runs after that paint.
    const entry = { painted: 0, cards: cards.length, lodDraws: marks.lodDraws, transform: layerTransform() }
    setTimeout(() => {
      entry.painted = performance.now()
      marks.frames.push(entry)
    }, 0)
    const shown = entry.cards > 0 || entry.lodDraws > 0
    if (performance.now() < until || !shown) recordFrames(until)
  })
}

markNotesAnswered(native, marks, () => recordFrames(marks.notesAnswered + Number(query.get('recordMs') ?? 4000)))

// Cards new in each painted frame. A resize observer reports during the rendering of a frame, after
// its input events, animation callbacks and their microtasks, just before it paints: a probe
// element whose width changes every frame makes it report once a frame, and the cards then in the
// document that no earlier report saw are the cards that frame adds. They count towards the limit
// when the canvas says a gesture runs.
const mounting = {
  on: false,
  frames: 0,
  seen: new WeakSet<Element>(),
  during: [] as number[],
  after: [] as number[],
  probe: null as HTMLElement | null,
  observer: null as ResizeObserver | null,
}
function tallyFrame(viewport: Element): void {
  let added = 0
  for (const card of cards) {
    if (mounting.seen.has(card)) continue
    mounting.seen.add(card)
    added++
  }
  mounting.frames++
  if (added > 0) (viewport.classList.contains('gesture-active') ? mounting.during : mounting.after).push(added)
}
function wiggle(): void {
  if (!mounting.on || !mounting.probe) return
  requestAnimationFrame(() => {
    if (mounting.probe) mounting.probe.style.width = mounting.probe.style.width === '1px' ? '2px' : '1px'
    wiggle()
  })
}

Reflect.set(window, '__kavexFake', native)
Reflect.set(window, '__benchMarks', marks)
Reflect.set(window, '__benchMounting', {
  start() {
    const viewport = document.querySelector('.canvas-viewport')
    if (!viewport) throw new Error('no canvas viewport')
    const probe = document.createElement('div')
    probe.style.cssText = 'position:fixed;left:-10px;top:-10px;width:1px;height:1px;pointer-events:none'
    document.body.append(probe)
    Object.assign(mounting, { on: true, frames: 0, seen: new WeakSet(), during: [], after: [], probe })
    for (const card of cards) mounting.seen.add(card)
    let first = true
    mounting.observer = new ResizeObserver(() => {
      // The first report only says the probe is there.
      if (first) first = false
      else tallyFrame(viewport)
    })
    mounting.observer.observe(probe)
    wiggle()
  },
  stop() {
    mounting.on = false
    mounting.observer?.disconnect()
    mounting.probe?.remove()
    mounting.probe = null
    const most = (list: number[]) => Math.max(0, ...list)
    const sum = (list: number[]) => list.reduce((s, v) => s + v, 0)
    return {
      frames: mounting.frames,
      mostDuring: most(mounting.during),
      addedDuring: sum(mounting.during),
      framesMountingDuring: mounting.during.length,
      mostAfter: most(mounting.after),
      addedAfter: sum(mounting.after),
    }
  },
})
