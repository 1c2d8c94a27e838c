// Page-side half of the canvas benchmarks on the application's side: the fake native seeded with
// "?notes=N" notes, installed before the built application's scripts run. It marks when the notes'
// answer leaves the fake (from then on the nodes store holds them) and the first frame painted with
// all their cards, and exposes the fake's call log so a gesture can count native calls.
import { installFakeNative } from '../tests/fakeNative'
import { benchNotes, requestedNotes } from './canvasNotes'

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
    if (cards.length >= count) setTimeout(() => (marks.cardsPainted = performance.now()), 0)
    else watchForCards()
  })
}

const invoke = native.shell.invoke
native.shell.invoke = (cmd, args) => {
  const answer = invoke(cmd, args)
  if (cmd !== 'get_nodes' || marks.notesAnswered >= 0) return answer
  return answer.then((nodes) => {
    marks.notesAnswered = performance.now()
    if (count > 0) watchForCards()
    return nodes
  })
}

Reflect.set(window, '__kavexFake', native)
Reflect.set(window, '__benchMarks', marks)
