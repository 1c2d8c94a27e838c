// Page-side half of the large-graph benchmarks on the application's side, installed before the
// built application's scripts run: the fake native seeded with "?notes=N" notes and "?links=L" links
// (graphsSeed.ts), forced bubble mode with "?bubbles=1". It keeps, from the notes' answer on, one
// entry per frame (cards in the document, draws of the bubble canvas, the view transform), counts
// the cards added to the card layer in each frame while a gesture runs, and exposes the fake.
import { installFakeNative } from '../tests/fakeNative'
import { queryCount, seedGraph } from './graphsSeed'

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

/** One entry a frame until `until`. */
function recordFrames(until: number): void {
  requestAnimationFrame(() => {
    // Cards in the document at this frame's callback are painted by this frame: the task queued
    // from here runs after that paint.
    const entry = { painted: 0, cards: cards.length, lodDraws: marks.lodDraws, transform: layerTransform() }
    setTimeout(() => {
      entry.painted = performance.now()
      marks.frames.push(entry)
    }, 0)
    if (performance.now() < until) recordFrames(until)
  })
}

const invoke = native.shell.invoke
native.shell.invoke = (cmd, args) => {
  const answer = invoke(cmd, args)
  if (cmd !== 'get_nodes' || marks.notesAnswered >= 0) return answer
  return answer.then((nodes) => {
    marks.notesAnswered = performance.now()
    recordFrames(marks.notesAnswered + Number(query.get('recordMs') ?? 4000))
    return nodes
  })
}

// Cards added to the card layer, by painted frame: a card counts in the first frame whose paint
// follows its insertion (marked by the task queued from each frame's animation callback, which runs
// after that frame's paint), and only while the canvas says a gesture runs.
const mounting = {
  on: false,
  paints: [] as number[],
  added: [] as { at: number; cards: number; gesture: boolean }[],
  observer: null as MutationObserver | null,
}
function markPaints(): void {
  if (!mounting.on) return
  requestAnimationFrame(() => {
    setTimeout(() => mounting.on && mounting.paints.push(performance.now()), 0)
    markPaints()
  })
}

Reflect.set(window, '__kavexFake', native)
Reflect.set(window, '__benchMarks', marks)
Reflect.set(window, '__benchMounting', {
  start() {
    // The whole viewport is watched: the card layer may be made anew when the mode changes.
    const viewport = document.querySelector('.canvas-viewport')
    if (!viewport) throw new Error('no canvas viewport')
    Object.assign(mounting, { on: true, paints: [], added: [] })
    markPaints()
    mounting.observer = new MutationObserver((records) => {
      let cards = 0
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n instanceof Element) cards += n.classList.contains('node-card') ? 1 : n.getElementsByClassName('node-card').length
        }
      }
      if (cards > 0) mounting.added.push({ at: performance.now(), cards, gesture: viewport.classList.contains('gesture-active') })
    })
    mounting.observer.observe(viewport, { childList: true, subtree: true })
  },
  stop() {
    mounting.observer?.disconnect()
    mounting.on = false
    const during = new Map<number, number>()
    const after = new Map<number, number>()
    let frame = 0
    for (const a of mounting.added) {
      while (frame < mounting.paints.length && mounting.paints[frame]! < a.at) frame++
      const tally = a.gesture ? during : after
      tally.set(frame, (tally.get(frame) ?? 0) + a.cards)
    }
    const most = (m: Map<number, number>) => Math.max(0, ...m.values())
    const sum = (m: Map<number, number>) => [...m.values()].reduce((s, v) => s + v, 0)
    return {
      frames: mounting.paints.length,
      mostDuring: most(during),
      addedDuring: sum(during),
      framesMountingDuring: during.size,
      mostAfter: most(after),
      addedAfter: sum(after),
    }
  },
})
