// Page-side half of the canvas benchmarks' floors: the least any canvas must do with the same notes.
// The records come through the same fake native as the application's. "?mode=records" only holds
// them; otherwise one absolutely positioned box per note goes under one transformed 1 x 1 px layer,
// built as soon as the records are in hand, with a drag pan and a wheel zoom applied once per frame
// and a box that follows the pointer by its transform. "?mode=culled" keeps boxes only for the notes
// the canvas's culling keeps, mounted and dropped as the view moves.
import { installFakeNative } from '../tests/fakeNative'
import { invoke } from '../src/bridge/invoke'
import type { Node } from '../src/bridge/contracts'
import { benchNotes, requestedNotes } from './canvasNotes'
import {
  addBoxes, addFloorStyle, culledBoxes, documentParsed, dragPan, fitView, floorElements, followPointer, layerTransform, matchView,
  onceAFrame, wheelPanAndZoom,
} from './floorPages'

const count = requestedNotes()
const native = installFakeNative()
for (const note of benchNotes(count)) native.addNode(note)
const mode = new URLSearchParams(location.search).get('mode')
const holdOnly = mode === 'records'

const marks = { notesAnswered: -1, cardsPainted: -1 }
const view = { scale: 1, x: 0, y: 0 }
let records: Node[] = []

addFloorStyle()
const { viewport, layer } = floorElements()
viewport.append(layer)

let cull: ((all?: boolean) => void) | null = null

const applyView = () => {
  layer.style.transform = layerTransform(view)
  cull?.()
}

function fit(): void {
  fitView(view, viewport, records)
  if (records.length > 0) applyView()
}

// Pan: the newest delta applied once per frame.
const once = onceAFrame(applyView, true)

viewport.addEventListener('pointerdown', (e) => {
  if (e.button !== 0) return
  e.preventDefault()
  const box = (e.target as Element).closest<HTMLElement>('.box')
  const start = { x: e.clientX, y: e.clientY }
  followPointer(box
    ? (m: PointerEvent) => {
        box.style.transform = `translate(${(m.clientX - start.x) / view.scale}px, ${(m.clientY - start.y) / view.scale}px)`
      }
    : dragPan(e, view, once))
})

wheelPanAndZoom(viewport, view, once)

const ready = (async () => {
  await documentParsed()
  document.body.append(viewport)
  records = await invoke('get_nodes')
  marks.notesAnswered = performance.now()
  if (holdOnly) return
  if (mode === 'culled') cull = culledBoxes(layer, records, view, true)
  else addBoxes(layer, records, true)
  fit()
  cull?.(true)
  requestAnimationFrame(() => setTimeout(() => (marks.cardsPainted = performance.now()), 0))
})()

Reflect.set(window, '__benchFloor', {
  ready,
  marks,
  /** Puts the viewport where the canvas's is and shows the view the canvas shows. */
  match(rect: { left: number; top: number; width: number; height: number }, transform: string | null) {
    matchView(viewport, view, rect, transform, fit)
    applyView()
    cull?.(true)
  },
  heldRecords: () => records.length,
  fakeCalls: () => native.calls.length,
})
