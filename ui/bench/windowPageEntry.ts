// Page-side half of the real-window canvas benchmark (e2e/bench/canvasWindow.bench.js), run in the
// application's own page in build/kavex: a frame recorder, wheel steps dispatched in the page, a
// point over the empty background, and the floor: the application unmounted and, in the same
// window, the notes the native side answers drawn as bare boxes (mounted and dropped as the canvas's
// culling mounts and drops its cards) or as discs and lines on one canvas, at the view the canvas
// showed, panned and zoomed as the bare headless floors are.
import type { Edge, Node } from '../src/bridge/contracts'
import { discsOn } from './floorDiscs'
import { culledBoxes, dragPan, followPointer, layerTransform, onceAFrame, wheelPanAndZoom, type View } from './floorPages'

interface Shell {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
}
const shell = (): Shell => Reflect.get(window, '__KAVEX__') as Shell

const parseView = (text: string | null | undefined): View | null => {
  const m = text ? /translate\(([-\d.e+]+)px, ([-\d.e+]+)px\) scale\(([-\d.e+]+)\)/.exec(text) : null
  return m ? { x: Number(m[1]), y: Number(m[2]), scale: Number(m[3]) } : null
}

// ---- the frame recorder ----
// A frame's time runs from its start (the animation-frame timestamp) to the task queued from its
// callback, which runs once the frame's style, layout and paint are done; the gaps between frame
// starts, the cards (or boxes) each frame added and whether the canvas said a gesture ran are kept
// beside it.
const frames = { on: false, last: 0, times: [] as number[], gaps: [] as number[], added: [] as number[], moving: [] as boolean[] }
let observer: MutationObserver | null = null
let counted = '.node-card'
let pendingAdded = 0

function tally(records: MutationRecord[]): void {
  for (const r of records) {
    for (const n of r.addedNodes) {
      if (!(n instanceof Element)) continue
      pendingAdded += n.matches(counted) ? 1 : n.querySelectorAll(counted).length
    }
  }
}

function tick(t: number): void {
  if (!frames.on) return
  if (observer) tally(observer.takeRecords())
  frames.added.push(pendingAdded)
  frames.moving.push(document.querySelector('.canvas-viewport.gesture-active') !== null)
  pendingAdded = 0
  if (frames.last > 0) frames.gaps.push(t - frames.last)
  frames.last = t
  setTimeout(() => frames.on && frames.times.push(performance.now() - t), 0)
  requestAnimationFrame(tick)
}

// ---- the floor ----
let floorView: View | null = null
let floorViewport: HTMLElement | null = null

const floorSheet = `
body { margin: 0; overflow: hidden; font: 14px sans-serif; }
.floor-viewport { position: absolute; overflow: hidden; background: #fafafa; touch-action: none; }
.floor-layer { position: absolute; left: 0; top: 0; width: 1px; height: 1px; transform-origin: 0 0; }
.floor-canvas { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
.box { position: absolute; box-sizing: border-box; padding: 8px; overflow: hidden; background: #fff; border: 1px solid #ddd; }
`

/**
 * Replaces the application by the bare page of `kind`, at `from` (the view the canvas's own gesture
 * started at: its gesture ends elsewhere, and a floor that started there would draw other notes),
 * else at the view the canvas shows now.
 */
async function loadFloor(kind: 'boxes' | 'discs', from?: View): Promise<{ nodes: number; edges: number }> {
  const canvasViewport = document.querySelector('.canvas-viewport')
  if (!canvasViewport) throw new Error('no canvas to take the view of')
  const r = canvasViewport.getBoundingClientRect()
  const view = from ? { x: from.x, y: from.y, scale: from.scale } : parseView((document.querySelector('.nodes-layer') as HTMLElement | null)?.style.transform)
  if (!view) throw new Error('the canvas shows no view')
  const nodes = (await shell().invoke('get_nodes')) as Node[]
  const edges = kind === 'discs' ? ((await shell().invoke('get_edges', { workspaceId: null })) as Edge[]) : []

  // The application leaves: its component tree unmounted (its listeners with it), its styles gone.
  const root = document.querySelector('#app') as (Element & { __vue_app__?: { unmount(): void } }) | null
  root?.__vue_app__?.unmount()
  document.body.replaceChildren()
  for (const el of document.querySelectorAll('style, link[rel="stylesheet"]')) el.remove()
  // A constructed sheet: the page's security policy admits no new inline style element.
  const sheet = new CSSStyleSheet()
  sheet.replaceSync(floorSheet)
  document.adoptedStyleSheets = [sheet]

  const viewport = document.createElement('div')
  viewport.className = 'floor-viewport'
  Object.assign(viewport.style, { left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px` })
  document.body.append(viewport)
  if (getComputedStyle(viewport).position !== 'absolute') throw new Error("the floor's style sheet was refused")

  let apply: () => void
  if (kind === 'discs') {
    const canvas = document.createElement('canvas')
    canvas.className = 'floor-canvas'
    viewport.append(canvas)
    const discs = discsOn(canvas, view)
    discs.prepare(nodes, edges)
    discs.size(viewport)
    apply = () => discs.draw()
  } else {
    const layer = document.createElement('div')
    layer.className = 'floor-layer'
    viewport.append(layer)
    const cull = culledBoxes(layer, nodes, view)
    apply = () => {
      layer.style.transform = layerTransform(view)
      cull()
    }
    layer.style.transform = layerTransform(view)
    cull(true)
  }
  apply()
  const once = onceAFrame(apply)
  viewport.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return
    e.preventDefault()
    followPointer(dragPan(e, view, once))
  })
  wheelPanAndZoom(viewport, view, once)
  floorView = view
  floorViewport = viewport
  return { nodes: nodes.length, edges: edges.length }
}

// ---- where to press ----
// The notes' rectangles in cells of 1000 units, taken once a side: a point is background when it is
// clear of every rectangle by 12 screen pixels and beyond what a bubble there could be hit within.
const CELL = 1000
let index: Map<string, number[][]> | null = null

async function indexNotes(): Promise<number> {
  const nodes = (await shell().invoke('get_nodes')) as Node[]
  index = new Map()
  for (const n of nodes) {
    const rect = [n.canvas_x, n.canvas_y, n.width, n.height]
    for (let cx = Math.floor((n.canvas_x - 200) / CELL); cx <= Math.floor((n.canvas_x + n.width + 200) / CELL); cx++) {
      for (let cy = Math.floor((n.canvas_y - 200) / CELL); cy <= Math.floor((n.canvas_y + n.height + 200) / CELL); cy++) {
        const key = `${cx},${cy}`
        const list = index.get(key)
        if (list) list.push(rect)
        else index.set(key, [rect])
      }
    }
  }
  return nodes.length
}

function clear(x: number, y: number, scale: number): boolean {
  const reach = Math.max(60, 9 / scale) + 12 / scale
  const m = 12 / scale
  const span = Math.ceil(reach / CELL)
  const cx = Math.floor(x / CELL)
  const cy = Math.floor(y / CELL)
  for (let i = cx - span; i <= cx + span; i++) {
    for (let j = cy - span; j <= cy + span; j++) {
      for (const [rx, ry, w, h] of index!.get(`${i},${j}`) ?? []) {
        if (x >= rx! - m && x <= rx! + w! + m && y >= ry! - m && y <= ry! + h! + m) return false
        if (Math.hypot(x - (rx! + w! / 2), y - (ry! + h! / 2)) <= reach) return false
      }
    }
  }
  return true
}

/** The side's viewport and view: the canvas's while it is mounted, the floor's after. */
function side(): { viewport: HTMLElement; view: View; layers: string } | null {
  if (floorViewport && floorView) return { viewport: floorViewport, view: floorView, layers: '.floor-canvas, .floor-layer' }
  const viewport = document.querySelector<HTMLElement>('.canvas-viewport')
  const view = parseView((document.querySelector('.nodes-layer') as HTMLElement | null)?.style.transform)
  return viewport && view ? { viewport, view, layers: '.lod-canvas, .canvas-grid, .canvas-content, .nodes-layer' } : null
}

/** A screen point over the empty background, as near the viewport's middle as there is one. */
function background(): { x: number; y: number } | null {
  const s = side()
  if (!s || !index) return null
  const r = s.viewport.getBoundingClientRect()
  const mx = r.left + r.width / 2
  const my = r.top + r.height / 2
  const points: [number, number, number][] = []
  for (let sx = r.left + 60; sx <= r.right - 60; sx += 6) {
    for (let sy = r.top + 60; sy <= r.bottom - 60; sy += 6) points.push([sx, sy, (sx - mx) ** 2 + (sy - my) ** 2])
  }
  points.sort((a, b) => a[2] - b[2])
  for (const [sx, sy] of points) {
    const { x, y, scale } = s.view
    if (!clear((sx - r.left - x) / scale, (sy - r.top - y) / scale, scale)) continue
    const el = document.elementFromPoint(sx, sy)
    if (el && (el === s.viewport || (s.viewport.contains(el) && el.closest(s.layers) !== null))) return { x: Math.round(sx), y: Math.round(sy) }
  }
  return null
}

Reflect.set(window, '__benchWindow', {
  /** Starts recording frames, counting the added elements that match `selector`. */
  start(selector: string) {
    counted = selector
    pendingAdded = 0
    observer?.disconnect()
    observer = new MutationObserver(tally)
    observer.observe(document.body, { childList: true, subtree: true })
    Object.assign(frames, { on: true, last: 0, times: [], gaps: [], added: [], moving: [] })
    requestAnimationFrame(tick)
  },
  stop() {
    frames.on = false
    observer?.disconnect()
    observer = null
    return { times: frames.times, gaps: frames.gaps, added: frames.added, moving: frames.moving }
  },
  /** `count` wheel events at (x, y), `gapMs` apart, each a task of its own; resolves after the last. */
  wheel(x: number, y: number, deltaX: number, deltaY: number, count: number, gapMs: number): Promise<void> {
    const target = document.elementFromPoint(x, y) ?? document.body
    return new Promise((done) => {
      let sent = 0
      const step = () => {
        target.dispatchEvent(new WheelEvent('wheel', { clientX: x, clientY: y, deltaX, deltaY, bubbles: true, cancelable: true }))
        if (++sent < count) setTimeout(step, gapMs)
        else done()
      }
      step()
    })
  },
  indexNotes,
  background,
  /** Adds `rules` to the application's page (to try what a style change would save). */
  addStyle(rules: string) {
    const sheet = new CSSStyleSheet()
    sheet.replaceSync(rules)
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet]
  },
  view: () => side()?.view ?? null,
  /** The cards in the page, and whether the bubble canvas is there. */
  shown: () => ({ cards: document.querySelectorAll('.node-card').length, bubbles: document.querySelector('.lod-canvas') !== null }),
  loadFloor,
})
