// Bringing a note into view: by the text of a link to it (centred at once), or by its id with an
// animated zoom.

import type { Ref } from 'vue'
import type { Node } from '../../bridge/contracts'
import { resolveWikilinkTarget } from '../../text/wikilinks'
import { DEFAULT_NODE_SIZE } from './useViewState'

export const ZOOM_TO_NODE_MS = 300
/** Share of the canvas a fitted note may take, and the bounds of a fitted zoom. */
export const ZOOM_FIT_FACTOR = 0.8
export const ZOOM_FIT_CAP = 2
export const ZOOM_FIT_MIN = 0.5
export const ZOOM_FIT_MAX = 1.5

export interface NodeNavigationOptions {
  getFilteredNodes: () => readonly Node[]
  getNode: (id: string) => Node | undefined
  getVisualNode: (id: string) => Node | undefined
  selectNode: (id: string | null) => void
  canvasRef: Readonly<Ref<HTMLElement | null>>
  scale: Ref<number>
  offsetX: Ref<number>
  offsetY: Ref<number>
  neighborhoodMode: Readonly<Ref<boolean>>
}

export const easeOutCubic = (t: number): number => 1 - (1 - t) ** 3

const sizeOf = (node: Node) => ({
  w: node.width || DEFAULT_NODE_SIZE.WIDTH,
  h: node.height || DEFAULT_NODE_SIZE.HEIGHT,
})

/** The zoom at which a note of w x h fills most of a canvas of cw x ch, within sensible bounds. */
export function fittedZoom(cw: number, ch: number, w: number, h: number): number {
  const fit = Math.min((cw * ZOOM_FIT_FACTOR) / w, (ch * ZOOM_FIT_FACTOR) / h, ZOOM_FIT_CAP)
  return Math.min(ZOOM_FIT_MAX, Math.max(ZOOM_FIT_MIN, fit))
}

const looseTitle = (text: string): string => text.toLowerCase().replaceAll('-', ' ')

/**
 * The note a link text names among `nodes`: the link resolution first, then the last path segment
 * compared to titles with case ignored and hyphens read as blanks ("folder/my-note" finds "My note").
 */
export function findLinkedNode(linkText: string, nodes: readonly Node[]): Node | undefined {
  const resolved = resolveWikilinkTarget(linkText, { nodes })
  if (resolved) return resolved
  const segments = linkText.split('/')
  const wanted = looseTitle(segments[segments.length - 1] ?? linkText)
  return nodes.find((n) => looseTitle(n.title) === wanted)
}

export function useNodeNavigation(o: NodeNavigationOptions) {
  let frame: number | null = null

  function stopAnimation(): void {
    if (frame !== null) cancelAnimationFrame(frame)
    frame = null
  }

  /**
   * Centres the note over 300 ms and selects it at the end; without `zoom` it is fitted. Neither
   * the saved view nor the minimum zoom takes part: this is a jump the user asked for, not a gesture.
   */
  function zoomToNode(id: string, zoom?: number): void {
    const canvas = o.canvasRef.value
    const node = (o.neighborhoodMode.value ? o.getVisualNode(id) : undefined) ?? o.getNode(id)
    if (!canvas || !node) return
    const rect = canvas.getBoundingClientRect()
    const { w, h } = sizeOf(node)
    const scale = zoom ?? fittedZoom(rect.width, rect.height, w, h)
    const target = {
      scale,
      x: rect.width / 2 - (node.canvas_x + w / 2) * scale,
      y: rect.height / 2 - (node.canvas_y + h / 2) * scale,
    }
    const from = { scale: o.scale.value, x: o.offsetX.value, y: o.offsetY.value }
    stopAnimation()
    const started = performance.now()
    const step = (now: number): void => {
      const t = Math.min(1, Math.max(0, (now - started) / ZOOM_TO_NODE_MS))
      const k = easeOutCubic(t)
      o.scale.value = from.scale + (target.scale - from.scale) * k
      o.offsetX.value = from.x + (target.x - from.x) * k
      o.offsetY.value = from.y + (target.y - from.y) * k
      if (t < 1) {
        frame = requestAnimationFrame(step)
        return
      }
      frame = null
      o.selectNode(id)
    }
    frame = requestAnimationFrame(step)
  }

  /** Centres the note a link names at once, keeping the zoom, and selects it. */
  function navigateToNode(linkText: string): void {
    const node = findLinkedNode(linkText, o.getFilteredNodes())
    if (!node) {
      console.warn(`Node not found: ${linkText}`)
      return
    }
    const canvas = o.canvasRef.value
    if (!canvas) return
    const rect = canvas.getBoundingClientRect()
    const { w, h } = sizeOf(node)
    // A running zoom would carry the view away again on its next frame.
    stopAnimation()
    o.offsetX.value = rect.width / 2 - (node.canvas_x + w / 2) * o.scale.value
    o.offsetY.value = rect.height / 2 - (node.canvas_y + h / 2) * o.scale.value
    o.selectNode(node.id)
  }

  return { navigateToNode, zoomToNode }
}
