// The Shift-drag lasso on empty canvas: the cards whose centres lie inside the drawn outline
// become the selection.

import { ref, toValue, type MaybeRefOrGetter } from 'vue'
import type { Node } from '../../bridge/contracts'

export interface Point {
  x: number
  y: number
}

export interface LassoSelectionOptions {
  /** The cards of the current view. */
  filteredNodes: MaybeRefOrGetter<readonly Node[]>
  setSelectedNodeIds: (ids: string[]) => void
  screenToCanvas: (clientX: number, clientY: number) => Point
  neighborhoodMode: MaybeRefOrGetter<boolean>
  /** Where the neighbourhood view shows its cards, by id. */
  neighborhoodPositions: MaybeRefOrGetter<ReadonlyMap<string, Point>>
  getDisplayNodes: () => readonly Node[]
}

/** Even-odd rule: each outline edge crossing the horizontal line left of the point flips it. */
export function isPointInPolygon(x: number, y: number, polygon: readonly Point[]): boolean {
  let inside = false
  for (let i = 0, j = polygon.length - 1; i < polygon.length; j = i++) {
    const a = polygon[i]!
    const b = polygon[j]!
    if (a.y > y !== b.y > y && x < ((b.x - a.x) * (y - a.y)) / (b.y - a.y) + a.x) inside = !inside
  }
  return inside
}

export function useLassoSelection(options: LassoSelectionOptions) {
  const isLassoSelecting = ref(false)
  const lassoPoints = ref<Point[]>([])

  function pointOf(event: MouseEvent): Point {
    return options.screenToCanvas(event.clientX, event.clientY)
  }

  function start(event: MouseEvent): void {
    isLassoSelecting.value = true
    lassoPoints.value = [pointOf(event)]
  }

  function update(event: MouseEvent): void {
    if (!isLassoSelecting.value) return
    lassoPoints.value.push(pointOf(event))
  }

  function end(): void {
    const outline = lassoPoints.value
    if (isLassoSelecting.value && outline.length >= 3) {
      const neighborhood = toValue(options.neighborhoodMode)
      const positions = toValue(options.neighborhoodPositions)
      const candidates = neighborhood ? options.getDisplayNodes() : toValue(options.filteredNodes)
      const chosen: string[] = []
      for (const n of candidates) {
        const at = (neighborhood && positions.get(n.id)) || { x: n.canvas_x, y: n.canvas_y }
        const cx = at.x + (n.width || 200) / 2
        const cy = at.y + (n.height || 120) / 2
        if (isPointInPolygon(cx, cy, outline)) chosen.push(n.id)
      }
      options.setSelectedNodeIds(chosen)
    }
    isLassoSelecting.value = false
    lassoPoints.value = []
  }

  return { isLassoSelecting, lassoPoints, start, update, end }
}
