// Page-side half of the canvas benchmarks on the application's side: the fake native seeded with
// "?notes=N" notes, installed before the built application's scripts run. It marks when the notes'
// answer leaves the fake (from then on the nodes store holds them) and the first frame painted with
// all their cards, and exposes the fake's call log so a gesture can count native calls.
import { installFakeNative } from '../tests/fakeNative'
import { benchNotes, markNotesAnswered, requestedNotes } from './canvasNotes'

const count = requestedNotes()
const native = installFakeNative()
for (const note of benchNotes(count)) native.addNode(note)

const marks = { notesAnswered: -1, cardsPainted: -1, framesBetween: 0 }
const cards = document.getElementsByClassName('node-card')

function watchForCards(): void {
  requestAnimationFrame(() => {
    marks.framesBetween++
    // Cards in the document at this frame's callback are painted by this frame: the task queued
    // from here runs after that paint.
    // A canvas of many notes shows bubbles (level of detail) rather than a card per note.
    if (cards.length >= count || document.querySelector('.lod-canvas')) setTimeout(() => (marks.cardsPainted = performance.now()), 0)
    else watchForCards()
  })
}

markNotesAnswered(native, marks, () => {
  if (count > 0) watchForCards()
})

Reflect.set(window, '__kavexFake', native)
// Brings the note nearest the viewport's middle into view as a card (the canvas's zoom to a node,
// at scale 1) when the view shows bubbles or its cards are too small; its id.
Reflect.set(window, '__benchCardAtMiddle', () => {
  const viewport = document.querySelector('.canvas-viewport')!.getBoundingClientRect()
  const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec((document.querySelector('.nodes-layer') as HTMLElement).style.transform)!
  const [x, y, s] = [Number(m[1]), Number(m[2]), Number(m[3])]
  let best: { id: string; d: number } | null = null
  for (const n of native.nodes.values()) {
    const d = Math.hypot(x + (n.canvas_x + n.width / 2) * s - viewport.width / 2, y + (n.canvas_y + n.height / 2) * s - viewport.height / 2)
    if (!best || d < best.d) best = { id: n.id, d }
  }
  if (best) window.dispatchEvent(new CustomEvent('zoom-to-node', { detail: { nodeId: best.id } }))
  return best?.id ?? null
})
Reflect.set(window, '__benchMarks', marks)
