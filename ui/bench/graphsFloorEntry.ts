// Page-side half of the large-graph benchmarks' floors: the least any canvas must do with the same
// graph, whose records come through the same fake native as the application's.
//   ?mode=bubbles  one canvas element over the viewport, redrawn at most once a frame when the view
//                  changed: every link that meets the view as a line between the notes' centres,
//                  then every note that does as an outlined disc of the bubble radius of its degree
//                  (at least 4 screen pixels)
//   ?mode=boxes    one absolutely positioned box per note under one transformed layer
//   ?mode=records  the notes and links held, nothing drawn
// Both drawn modes pan by a drag or a sideways wheel and zoom about the pointer with the plain wheel,
// the newest change applied once a frame.
import { installFakeNative } from '../tests/fakeNative'
import { invoke } from '../src/bridge/invoke'
import type { Edge, Node } from '../src/bridge/contracts'
import { queryCount, seedGraph } from './graphsSeed'

const native = installFakeNative()
seedGraph(native, queryCount('notes'), queryCount('links'))
const mode = new URLSearchParams(location.search).get('mode') ?? 'bubbles'

const marks = { notesAnswered: -1, painted: -1 }
const view = { scale: 1, x: 0, y: 0 }
let nodes: Node[] = []
let edges: Edge[] = []

const style = document.createElement('style')
style.textContent = `
body { margin: 0; overflow: hidden; font: 14px sans-serif; }
.floor-viewport { position: absolute; inset: 0; overflow: hidden; background: #fafafa; touch-action: none; }
.floor-layer { position: absolute; left: 0; top: 0; width: 1px; height: 1px; transform-origin: 0 0; }
.floor-canvas { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
.box { position: absolute; box-sizing: border-box; padding: 8px; overflow: hidden; background: #fff;
  border: 1px solid #ddd; }
`
document.head.append(style)
const viewport = document.createElement('div')
viewport.className = 'floor-viewport'

// ---- bubbles ----
const canvas = document.createElement('canvas')
canvas.className = 'floor-canvas'
const ctx = canvas.getContext('2d')!
let centres = new Float64Array(0)
let radii = new Float64Array(0)
let lines = new Float64Array(0)

const bubbleRadius = (degree: number) => Math.min(60, 5 + Math.log2(degree + 1) * 9)

function prepareBubbles(): void {
  const slot = new Map<string, number>()
  centres = new Float64Array(nodes.length * 2)
  nodes.forEach((n, i) => {
    slot.set(n.id, i)
    centres[2 * i] = n.canvas_x + n.width / 2
    centres[2 * i + 1] = n.canvas_y + n.height / 2
  })
  const degree = new Float64Array(nodes.length)
  const drawn: number[] = []
  for (const e of edges) {
    const a = slot.get(e.source_node_id)
    const b = slot.get(e.target_node_id)
    if (a === undefined || b === undefined) continue
    degree[a]!++
    degree[b]!++
    drawn.push(centres[2 * a]!, centres[2 * a + 1]!, centres[2 * b]!, centres[2 * b + 1]!)
  }
  lines = Float64Array.from(drawn)
  radii = degree.map(bubbleRadius)
}

function sizeCanvas(): void {
  const dpr = window.devicePixelRatio || 1
  const r = viewport.getBoundingClientRect()
  canvas.width = Math.round(r.width * dpr)
  canvas.height = Math.round(r.height * dpr)
}

function drawBubbles(): void {
  const dpr = window.devicePixelRatio || 1
  const { scale: s, x, y } = view
  ctx.setTransform(1, 0, 0, 1, 0, 0)
  ctx.clearRect(0, 0, canvas.width, canvas.height)
  ctx.setTransform(dpr * s, 0, 0, dpr * s, dpr * x, dpr * y)
  const left = -x / s
  const top = -y / s
  const right = (canvas.width / dpr - x) / s
  const bottom = (canvas.height / dpr - y) / s
  // One path an element: with the browser's software rasteriser that is faster than one path of
  // them all, whose overlaps it must resolve before blending.
  ctx.lineCap = 'round'
  ctx.globalAlpha = 0.35
  ctx.strokeStyle = '#94a3b8'
  ctx.lineWidth = Math.min(30, Math.max(0.5, 1.5 / s))
  for (let i = 0; i < lines.length; i += 4) {
    const x1 = lines[i]!, y1 = lines[i + 1]!, x2 = lines[i + 2]!, y2 = lines[i + 3]!
    if (Math.max(x1, x2) < left || Math.min(x1, x2) > right || Math.max(y1, y2) < top || Math.min(y1, y2) > bottom) continue
    ctx.beginPath()
    ctx.moveTo(x1, y1)
    ctx.lineTo(x2, y2)
    ctx.stroke()
  }
  ctx.globalAlpha = 1
  const least = 4 / s
  ctx.fillStyle = '#3b82f6'
  ctx.strokeStyle = 'rgba(255, 255, 255, 0.3)'
  ctx.lineWidth = 2 / s
  for (let i = 0; i < radii.length; i++) {
    const r = Math.max(radii[i]!, least)
    const cx = centres[2 * i]!, cy = centres[2 * i + 1]!
    if (cx + r < left || cx - r > right || cy + r < top || cy - r > bottom) continue
    ctx.beginPath()
    ctx.arc(cx, cy, r, 0, Math.PI * 2)
    ctx.fill()
    ctx.stroke()
  }
}

// ---- boxes ----
const layer = document.createElement('div')
layer.className = 'floor-layer'

function buildBoxes(): void {
  const fragment = document.createDocumentFragment()
  for (const n of nodes) {
    const box = document.createElement('div')
    box.className = 'box'
    box.style.left = `${n.canvas_x}px`
    box.style.top = `${n.canvas_y}px`
    box.style.width = `${n.width}px`
    box.style.height = `${n.height}px`
    box.textContent = n.title
    fragment.append(box)
  }
  layer.append(fragment)
}

const applyView = mode === 'bubbles'
  ? drawBubbles
  : () => (layer.style.transform = `translate(${view.x}px, ${view.y}px) scale(${view.scale})`)

/** The whole graph with 50 around, centred, never above 1. */
function fit(): void {
  if (nodes.length === 0) return
  const rect = viewport.getBoundingClientRect()
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity
  for (const n of nodes) {
    minX = Math.min(minX, n.canvas_x); minY = Math.min(minY, n.canvas_y)
    maxX = Math.max(maxX, n.canvas_x + n.width); maxY = Math.max(maxY, n.canvas_y + n.height)
  }
  const w = maxX - minX + 100, h = maxY - minY + 100
  view.scale = Math.min(1, rect.width / w, rect.height / h)
  view.x = rect.width / 2 - (minX - 50 + w / 2) * view.scale
  view.y = rect.height / 2 - (minY - 50 + h / 2) * view.scale
}

// ---- gestures: the newest change applied once a frame ----
let frame = 0
const pending: (() => void)[] = []
const once = (change: () => void) => {
  pending.push(change)
  if (frame === 0) {
    frame = requestAnimationFrame(() => {
      frame = 0
      for (const c of pending.splice(0)) c()
      applyView()
    })
  }
}

viewport.addEventListener('pointerdown', (e) => {
  if (e.button !== 0) return
  e.preventDefault()
  const start = { x: e.clientX, y: e.clientY, vx: view.x, vy: view.y }
  const move = (m: PointerEvent) => once(() => { view.x = start.vx + m.clientX - start.x; view.y = start.vy + m.clientY - start.y })
  const up = () => {
    document.removeEventListener('pointermove', move)
    document.removeEventListener('pointerup', up)
  }
  document.addEventListener('pointermove', move)
  document.addEventListener('pointerup', up)
})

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
  const edgesAnswer = invoke('get_edges', { workspaceId: null })
  nodes = await invoke('get_nodes')
  marks.notesAnswered = performance.now()
  edges = await edgesAnswer
  if (mode === 'records') return
  if (mode === 'bubbles') {
    viewport.append(canvas)
    prepareBubbles()
    sizeCanvas()
  } else {
    viewport.append(layer)
    buildBoxes()
  }
  fit()
  applyView()
  requestAnimationFrame(() => setTimeout(() => (marks.painted = performance.now()), 0))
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
    if (mode === 'bubbles') sizeCanvas()
    applyView()
  },
  held: () => ({ nodes: nodes.length, edges: edges.length }),
  view: () => ({ ...view }),
})
Reflect.set(window, '__kavexFake', native)
