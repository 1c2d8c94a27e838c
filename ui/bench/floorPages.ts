// What the bare floor pages of the canvas benchmarks share: a full-page viewport over one
// transformed 1 x 1 px layer, boxes for notes, the canvas's own fit, a drag pan and a wheel that
// pans sideways and zooms about the pointer, and matching the application's viewport and view.
import type { Node } from '../src/bridge/contracts'
import { CARDS_PER_FRAME } from '../src/canvas/view/useLevelOfDetail'
import { cullingRect } from '../src/canvas/view/useViewportCulling'

export interface View {
  scale: number
  x: number
  y: number
}

export interface Rect {
  left: number
  top: number
  width: number
  height: number
}

/** The page's style: the viewport, the layer and the boxes, then `extra` rules. */
export function addFloorStyle(extra = ''): void {
  const style = document.createElement('style')
  style.textContent = `
body { margin: 0; overflow: hidden; font: 14px sans-serif; }
.floor-viewport { position: absolute; inset: 0; overflow: hidden; background: #fafafa; touch-action: none; }
.floor-layer { position: absolute; left: 0; top: 0; width: 1px; height: 1px; transform-origin: 0 0; }
${extra}.box { position: absolute; box-sizing: border-box; padding: 8px; overflow: hidden; background: #fff;
  border: 1px solid #ddd; }
`
  document.head.append(style)
}

/** The viewport and its layer, neither yet in the document nor the layer in the viewport. */
export function floorElements(): { viewport: HTMLDivElement; layer: HTMLDivElement } {
  const viewport = document.createElement('div')
  viewport.className = 'floor-viewport'
  const layer = document.createElement('div')
  layer.className = 'floor-layer'
  return { viewport, layer }
}

export const layerTransform = (view: View): string => `translate(${view.x}px, ${view.y}px) scale(${view.scale})`

/** One absolutely positioned box per note in `layer`; `withIds` puts the note's id on it. */
export function addBoxes(layer: HTMLElement, nodes: Node[], withIds = false): void {
  const fragment = document.createDocumentFragment()
  for (const n of nodes) fragment.append(newBox(n, withIds))
  layer.append(fragment)
}

function newBox(n: Node, withIds: boolean): HTMLDivElement {
  const box = document.createElement('div')
  box.className = 'box'
  if (withIds) box.dataset.id = n.id
  box.style.left = `${n.canvas_x}px`
  box.style.top = `${n.canvas_y}px`
  box.style.width = `${n.width}px`
  box.style.height = `${n.height}px`
  box.textContent = n.title
  return box
}

/**
 * Boxes in `layer` for the notes that meet the canvas's culling rectangle at `view` (the window's
 * size, as the canvas takes it, with its margin), mounted and dropped at the moments the canvas
 * mounts and drops cards: `update()` after a view change drops the boxes that left at once, and
 * new ones join in a frame step of their own, at most the canvas's per-frame number a step, as
 * the canvas's do; `update(true)` mounts every one (the first fit).
 */
export function culledBoxes(layer: HTMLElement, nodes: readonly Node[], view: View, withIds = false): (all?: boolean) => void {
  const mounted = new Map<number, HTMLElement>()
  let wanted: number[] = []
  let frame = 0
  const grow = (budget: number): void => {
    let added = 0
    const fragment = document.createDocumentFragment()
    for (const i of wanted) {
      if (mounted.has(i)) continue
      if (added >= budget) {
        if (frame === 0) frame = requestAnimationFrame(step)
        break
      }
      const box = newBox(nodes[i]!, withIds)
      mounted.set(i, box)
      fragment.append(box)
      added++
    }
    layer.append(fragment)
  }
  const step = (): void => {
    frame = 0
    grow(CARDS_PER_FRAME)
  }
  return (all = false) => {
    const r = cullingRect(view.scale, view.x, view.y, window.innerWidth, window.innerHeight)
    const keep = new Set<number>()
    wanted = []
    for (let i = 0; i < nodes.length; i++) {
      const n = nodes[i]!
      if (n.canvas_x + n.width >= r.left && n.canvas_x <= r.right && n.canvas_y + n.height >= r.top && n.canvas_y <= r.bottom) {
        wanted.push(i)
        keep.add(i)
      }
    }
    for (const [i, box] of mounted) {
      if (keep.has(i)) continue
      box.remove()
      mounted.delete(i)
    }
    if (all) grow(Infinity)
    else if (frame === 0 && wanted.some((i) => !mounted.has(i))) frame = requestAnimationFrame(step)
  }
}

/** The same fit as the canvas's own: the notes' extent plus 50 around, centred, never above 1. */
export function fitView(view: View, viewport: HTMLElement, nodes: Node[]): void {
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

/**
 * Changes to the view applied in the next frame, then `apply`: all of the frame's changes, or with
 * `newestOnly` only the last one.
 */
export function onceAFrame(apply: () => void, newestOnly = false): (change: () => void) => void {
  let frame = 0
  const pending: (() => void)[] = []
  return (change) => {
    if (newestOnly) pending.length = 0
    pending.push(change)
    if (frame === 0) {
      frame = requestAnimationFrame(() => {
        frame = 0
        for (const c of pending.splice(0)) c()
        apply()
      })
    }
  }
}

/** `move` for every pointer move of the document until the pointer goes up. */
export function followPointer(move: (m: PointerEvent) => void): void {
  const up = () => {
    document.removeEventListener('pointermove', move)
    document.removeEventListener('pointerup', up)
  }
  document.addEventListener('pointermove', move)
  document.addEventListener('pointerup', up)
}

/** A drag pan from the press `e`: the view follows the pointer, through `once`. */
export function dragPan(e: PointerEvent, view: View, once: (change: () => void) => void): (m: PointerEvent) => void {
  const start = { x: e.clientX, y: e.clientY, vx: view.x, vy: view.y }
  return (m) => once(() => { view.x = start.vx + m.clientX - start.x; view.y = start.vy + m.clientY - start.y })
}

/** Wheel over `viewport`: sideways pans, plain zooms about the pointer; the frame's sum applied once. */
export function wheelPanAndZoom(viewport: HTMLElement, view: View, once: (change: () => void) => void): void {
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
}

/**
 * Puts the viewport where the application's is and takes the view of its layer's `transform`;
 * `fit()` when there is none.
 */
export function matchView(viewport: HTMLElement, view: View, rect: Rect, transform: string | null, fit: () => void): void {
  Object.assign(viewport.style, { left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px`, right: 'auto', bottom: 'auto' })
  const m = transform && /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(transform)
  if (m) Object.assign(view, { x: Number(m[1]), y: Number(m[2]), scale: Number(m[3]) })
  else fit()
}

/** Resolves once the document is parsed. */
export const documentParsed = (): Promise<unknown> =>
  new Promise((r) => (document.readyState === 'loading' ? addEventListener('DOMContentLoaded', r) : r(null)))
