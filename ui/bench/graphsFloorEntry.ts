// Page-side half of the large-graph benchmarks' floors: the least any canvas must do with the same
// graph, whose records come through the same fake native as the application's.
//   ?mode=bubbles  one canvas element over the viewport, redrawn at most once a frame when the view
//                  changed: every link that meets the view as a line between the notes' centres,
//                  then every note that does as an outlined disc of the bubble radius of its degree
//                  (at least 4 screen pixels)
//   ?mode=boxes    one absolutely positioned box per note under one transformed layer
//   ?mode=culled   the same boxes for the notes the canvas's culling keeps, mounted and dropped as
//                  the view moves, as the canvas mounts and drops its cards
//   ?mode=records  the notes and links held, nothing drawn
// "?fitWait=1" waits the canvas's 50 ms from the notes' answer to its fit before drawing anything.
// The drawn modes pan by a drag or a sideways wheel and zoom about the pointer with the plain wheel,
// the newest change applied once a frame.
import { installFakeNative } from '../tests/fakeNative'
import { invoke } from '../src/bridge/invoke'
import type { Edge, Node } from '../src/bridge/contracts'
import { queryCount } from './canvasNotes'
import {
  addBoxes, addFloorStyle, culledBoxes, documentParsed, dragPan, fitView, floorElements, followPointer, layerTransform, matchView,
  onceAFrame, wheelPanAndZoom,
} from './floorPages'
import { discsOn } from './floorDiscs'
import { seedGraph } from './graphsSeed'

const native = installFakeNative()
seedGraph(native, queryCount('notes'), queryCount('links'))
const query = new URLSearchParams(location.search)
const mode = query.get('mode') ?? 'bubbles'
// What the canvas waits from the notes' first appearance to its fit.
const FIT_WAIT_MS = 50
const fitWait = query.get('fitWait') === '1'

const marks = { notesAnswered: -1, painted: -1 }
const view = { scale: 1, x: 0, y: 0 }
let nodes: Node[] = []
let edges: Edge[] = []

addFloorStyle('.floor-canvas { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }\n')
const { viewport, layer } = floorElements()

// ---- bubbles ----
const canvas = document.createElement('canvas')
canvas.className = 'floor-canvas'
const discs = discsOn(canvas, view)
const prepareBubbles = () => discs.prepare(nodes, edges)
const sizeCanvas = () => discs.size(viewport)
const drawBubbles = () => discs.draw()

let cull: ((all?: boolean) => void) | null = null

const applyView = mode === 'bubbles'
  ? drawBubbles
  : () => {
      layer.style.transform = layerTransform(view)
      cull?.()
    }

/** The whole graph with 50 around, centred, never above 1. */
const fit = () => fitView(view, viewport, nodes)

// ---- gestures: the frame's changes applied once a frame ----
const once = onceAFrame(applyView)

viewport.addEventListener('pointerdown', (e) => {
  if (e.button !== 0) return
  e.preventDefault()
  followPointer(dragPan(e, view, once))
})

wheelPanAndZoom(viewport, view, once)

const ready = (async () => {
  await documentParsed()
  document.body.append(viewport)
  const edgesAnswer = invoke('get_edges', { workspaceId: null })
  nodes = await invoke('get_nodes')
  marks.notesAnswered = performance.now()
  edges = await edgesAnswer
  if (mode === 'records') return
  if (fitWait) await new Promise((r) => setTimeout(r, FIT_WAIT_MS))
  if (mode === 'bubbles') {
    viewport.append(canvas)
    prepareBubbles()
    sizeCanvas()
  } else {
    viewport.append(layer)
    if (mode === 'culled') cull = culledBoxes(layer, nodes, view)
    else addBoxes(layer, nodes)
  }
  fit()
  applyView()
  cull?.(true)
  requestAnimationFrame(() => setTimeout(() => (marks.painted = performance.now()), 0))
})()

Reflect.set(window, '__benchFloor', {
  ready,
  marks,
  /** Puts the viewport where the canvas's is and shows the view the canvas shows. */
  match(rect: { left: number; top: number; width: number; height: number }, transform: string | null) {
    matchView(viewport, view, rect, transform, fit)
    if (mode === 'bubbles') sizeCanvas()
    applyView()
    cull?.(true)
  },
  held: () => ({ nodes: nodes.length, edges: edges.length }),
  view: () => ({ ...view }),
})
Reflect.set(window, '__kavexFake', native)
