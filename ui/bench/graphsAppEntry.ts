// Page-side half of the large-graph benchmarks on the application's side, installed before the
// built application's scripts run: the fake native seeded with "?notes=N" notes and "?links=L" links
// (graphsSeed.ts), forced bubble mode with "?bubbles=1". It keeps, from the notes' answer on, one
// entry per frame (cards in the document, draws of the bubble canvas, the view transform), counts
// the cards added to the card layer in each frame while a gesture runs, and exposes the fake.
import { installFakeNative } from '../tests/fakeNative'
import { queryCount, seedGraph } from './graphsSeed'

const query = new URLSearchParams(location.search)
const count = queryCount('notes')
if (query.get('bubbles') === '1') localStorage.setItem('kavex_canvas_bubble_mode', 'true')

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

// Cards added to the card layer, by frame, counted only while a gesture runs.
const mounting = { on: false, frame: 0, during: [] as number[], after: [] as number[], observer: null as MutationObserver | null }
function countFrames(): void {
  if (!mounting.on) return
  mounting.frame++
  requestAnimationFrame(countFrames)
}

Reflect.set(window, '__kavexFake', native)
Reflect.set(window, '__benchMarks', marks)
Reflect.set(window, '__benchMounting', {
  start() {
    const layer = document.querySelector('.nodes-layer')
    const viewport = document.querySelector('.canvas-viewport')
    if (!layer || !viewport) throw new Error('no card layer')
    Object.assign(mounting, { on: true, frame: 0, during: [], after: [] })
    requestAnimationFrame(countFrames)
    mounting.observer = new MutationObserver((records) => {
      let added = 0
      for (const r of records) for (const n of r.addedNodes) if (n instanceof Element && n.classList.contains('node-card')) added++
      if (added === 0) return
      const list = viewport.classList.contains('gesture-active') ? mounting.during : mounting.after
      list[mounting.frame] = (list[mounting.frame] ?? 0) + added
    })
    mounting.observer.observe(layer, { childList: true, subtree: true })
  },
  stop() {
    mounting.observer?.disconnect()
    mounting.on = false
    const most = (list: number[]) => list.reduce((m, v) => Math.max(m, v ?? 0), 0)
    const sum = (list: number[]) => list.reduce((s, v) => s + (v ?? 0), 0)
    return {
      frames: mounting.frame,
      mostDuring: most(mounting.during),
      addedDuring: sum(mounting.during),
      framesMountingDuring: mounting.during.filter((v) => v > 0).length,
      mostAfter: most(mounting.after),
      addedAfter: sum(mounting.after),
    }
  },
})
