// Page-side half of the canvas benchmarks' floors: the least any canvas must do with the same notes.
// The records come through the same fake native as the application's. "?mode=records" only holds
// them; otherwise one absolutely positioned box per note goes under one transformed 1 x 1 px layer,
// built as soon as the records are in hand, with a drag pan and a wheel zoom applied once per frame
// and a box that follows the pointer by its transform.
import { installFakeNative } from '../tests/fakeNative'
import { invoke } from '../src/bridge/invoke'
import type { Node } from '../src/bridge/contracts'
import { benchNotes, requestedNotes } from './canvasNotes'

const count = requestedNotes()
const native = installFakeNative()
for (const note of benchNotes(count)) native.addNode(note)
const holdOnly = new URLSearchParams(location.search).get('mode') === 'records'

const marks = { notesAnswered: -1, cardsPainted: -1 }
const view = { scale: 1, x: 0, y: 0 }
let records: Node[] = []

const style = document.createElement('style')
style.textContent = `
body { margin: 0; overflow: hidden; font: 14px sans-serif; }
.floor-viewport { position: absolute; inset: 0; overflow: hidden; background: #fafafa; touch-action: none; }
.floor-layer { position: absolute; left: 0; top: 0; width: 1px; height: 1px; transform-origin: 0 0; }
.box { position: absolute; box-sizing: border-box; padding: 8px; overflow: hidden; background: #fff;
  border: 1px solid #ddd; }
`
document.head.append(style)
const viewport = document.createElement('div')
viewport.className = 'floor-viewport'
const layer = document.createElement('div')
layer.className = 'floor-layer'
viewport.append(layer)

const applyView = () => (layer.style.transform = `translate(${view.x}px, ${view.y}px) scale(${view.scale})`)

function build(nodes: Node[]): void {
  const fragment = document.createDocumentFragment()
  for (const n of nodes) {
    const box = document.createElement('div')
    box.className = 'box'
    box.dataset.id = n.id
    box.style.left = `${n.canvas_x}px`
    box.style.top = `${n.canvas_y}px`
    box.style.width = `${n.width}px`
    box.style.height = `${n.height}px`
    box.textContent = n.title
    fragment.append(box)
  }
  layer.append(fragment)
}

/** The same fit as the canvas's own: the boxes' extent plus 50 around, centred, never above 1. */
function fit(): void {
  const rect = viewport.getBoundingClientRect()
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity
  for (const n of records) {
    minX = Math.min(minX, n.canvas_x); minY = Math.min(minY, n.canvas_y)
    maxX = Math.max(maxX, n.canvas_x + n.width); maxY = Math.max(maxY, n.canvas_y + n.height)
  }
  if (records.length === 0) return
  const w = maxX - minX + 100, h = maxY - minY + 100
  view.scale = Math.min(1, rect.width / w, rect.height / h)
  view.x = rect.width / 2 - (minX - 50 + w / 2) * view.scale
  view.y = rect.height / 2 - (minY - 50 + h / 2) * view.scale
  applyView()
}

// Pan: the newest delta applied once per frame.
let frame = 0
let pending: (() => void) | null = null
const once = (change: () => void) => {
  pending = change
  if (frame === 0) frame = requestAnimationFrame(() => { frame = 0; pending?.(); pending = null; applyView() })
}

viewport.addEventListener('pointerdown', (e) => {
  if (e.button !== 0) return
  e.preventDefault()
  const box = (e.target as Element).closest<HTMLElement>('.box')
  const start = { x: e.clientX, y: e.clientY, vx: view.x, vy: view.y }
  const move = box
    ? (m: PointerEvent) => {
        box.style.transform = `translate(${(m.clientX - start.x) / view.scale}px, ${(m.clientY - start.y) / view.scale}px)`
      }
    : (m: PointerEvent) => once(() => { view.x = start.vx + m.clientX - start.x; view.y = start.vy + m.clientY - start.y })
  const up = () => {
    document.removeEventListener('pointermove', move)
    document.removeEventListener('pointerup', up)
  }
  document.addEventListener('pointermove', move)
  document.addEventListener('pointerup', up)
})

// Wheel: horizontal pans, vertical zooms about the pointer; the frame's sum applied once.
let wheelSum = 0
let anchor = { x: 0, y: 0 }
viewport.addEventListener('wheel', (e) => {
  e.preventDefault()
  const rect = viewport.getBoundingClientRect()
  if (Math.abs(e.deltaX) > Math.abs(e.deltaY) * 0.3) {
    once(() => { view.x -= e.deltaX; view.y -= e.deltaY })
    return
  }
  wheelSum += e.deltaY
  anchor = { x: e.clientX - rect.left, y: e.clientY - rect.top }
  once(() => {
    const next = Math.min(3, Math.max(0.005, view.scale * Math.exp(-wheelSum * 0.003)))
    const q = next / view.scale
    view.x = anchor.x - (anchor.x - view.x) * q
    view.y = anchor.y - (anchor.y - view.y) * q
    view.scale = next
    wheelSum = 0
  })
}, { passive: false })

const ready = (async () => {
  await new Promise((r) => (document.readyState === 'loading' ? addEventListener('DOMContentLoaded', r) : r(null)))
  document.body.append(viewport)
  records = await invoke('get_nodes')
  marks.notesAnswered = performance.now()
  if (holdOnly) return
  build(records)
  fit()
  requestAnimationFrame(() => setTimeout(() => (marks.cardsPainted = performance.now()), 0))
})()

Reflect.set(window, '__benchFloor', {
  ready,
  marks,
  /** Puts the viewport where the canvas's is and shows the view the canvas shows. */
  match(rect: { left: number; top: number; width: number; height: number }, transform: string | null) {
    Object.assign(viewport.style, { left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px`, right: 'auto', bottom: 'auto' })
    const m = transform && /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(transform)
    if (m) Object.assign(view, { x: Number(m[1]), y: Number(m[2]), scale: Number(m[3]) })
    else fit()
    applyView()
  },
  heldRecords: () => records.length,
  fakeCalls: () => native.calls.length,
})
