// NOT BUILT YET: the links and navigation work replaces `navigateToNode`'s plain title look-up with
// its own resolution; the animated zoom to a note below is the canvas's and stays.

import type { Ref } from 'vue'
import type { Node } from '../bridge/contracts'
import { DEFAULT_NODE_SIZE } from './useViewState'

export const ZOOM_TO_NODE_MS = 300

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

const easeOutCubic = (t: number): number => 1 - (1 - t) ** 3

export function useNodeNavigation(o: NodeNavigationOptions) {
  let frame: number | null = null

  /**
   * Centres the note at `zoom` over 300 ms and selects it at the end. Neither the saved view nor
   * the minimum zoom takes part: this is a jump the user asked for, not a gesture.
   */
  function zoomToNode(id: string, zoom = 1): void {
    const canvas = o.canvasRef.value
    const node = (o.neighborhoodMode.value ? o.getVisualNode(id) : undefined) ?? o.getNode(id)
    if (!canvas || !node) return
    const rect = canvas.getBoundingClientRect()
    const w = node.width || DEFAULT_NODE_SIZE.WIDTH
    const h = node.height || DEFAULT_NODE_SIZE.HEIGHT
    const target = {
      scale: zoom,
      x: rect.width / 2 - (node.canvas_x + w / 2) * zoom,
      y: rect.height / 2 - (node.canvas_y + h / 2) * zoom,
    }
    const from = { scale: o.scale.value, x: o.offsetX.value, y: o.offsetY.value }
    if (frame !== null) cancelAnimationFrame(frame)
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

  function navigateToNode(linkText: string): void {
    const wanted = linkText.trim().toLowerCase()
    if (wanted === '') return
    const node = o.getFilteredNodes().find((n) => n.title.trim().toLowerCase() === wanted)
    if (node) zoomToNode(node.id, 1)
  }

  return { navigateToNode, zoomToNode }
}
