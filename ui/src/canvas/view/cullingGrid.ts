// A uniform grid over canvas coordinates: which notes touch which cell, so that finding the notes
// near the view costs the cells it covers rather than the whole workspace.

import type { Node } from '../../bridge/contracts'
import { DEFAULT_NODE_SIZE } from './useViewState'

export type CullableNode = Pick<Node, 'id' | 'canvas_x' | 'canvas_y' | 'width' | 'height'>

export interface CellRange {
  minCellX: number
  minCellY: number
  maxCellX: number
  maxCellY: number
}

export interface CullingGridStats {
  cellCount: number
  nodeCount: number
  /** Ids per non-empty cell; 0 without cells. */
  avgNodesPerCell: number
}

// A card larger than this many cells (a corrupt or absurd size) is kept aside and offered to every
// query instead: filling its cells would take a frame, or forever for an infinite size.
const MAX_CELLS_PER_NODE = 4096

const cellKey = (cx: number, cy: number): string => `${cx},${cy}`

export class CullingGrid {
  readonly cellSize: number
  /** "{cx},{cy}" -> ids of the notes whose rectangle touches that cell. */
  readonly cells = new Map<string, Set<string>>()
  /** Note id -> the cells its rectangle covers. */
  readonly nodePositions = new Map<string, CellRange>()
  // Notes offered to every query (see MAX_CELLS_PER_NODE).
  private readonly oversized = new Set<string>()
  // The occupied cells' extent: a query never walks cells beyond it.
  private extent: CellRange | null = null

  constructor(cellSize = 500) {
    this.cellSize = cellSize > 0 && Number.isFinite(cellSize) ? cellSize : 500
  }

  build(nodes: readonly CullableNode[]): void {
    this.cells.clear()
    this.nodePositions.clear()
    this.oversized.clear()
    this.extent = null
    for (const node of nodes) this.insert(node)
  }

  /** Adds a note, or moves one already there; a note whose cells did not change costs a lookup. */
  insert(node: CullableNode): void {
    const { id } = node
    const size = this.cellSize
    const x = node.canvas_x
    const y = node.canvas_y
    const minCellX = Math.floor(x / size)
    const minCellY = Math.floor(y / size)
    const maxCellX = Math.floor((x + (node.width || DEFAULT_NODE_SIZE.WIDTH)) / size)
    const maxCellY = Math.floor((y + (node.height || DEFAULT_NODE_SIZE.HEIGHT)) / size)
    const known = this.nodePositions.get(id)
    if (known) {
      if (
        known.minCellX === minCellX &&
        known.minCellY === minCellY &&
        known.maxCellX === maxCellX &&
        known.maxCellY === maxCellY
      ) {
        return
      }
      this.remove(id)
    } else if (this.oversized.size > 0 && this.oversized.has(id)) {
      this.remove(id)
    }
    const range: CellRange = { minCellX, minCellY, maxCellX, maxCellY }
    const spanX = range.maxCellX - range.minCellX + 1
    const spanY = range.maxCellY - range.minCellY + 1
    // NaN coordinates fail this test too: such a note touches no cell and no rectangle.
    if (!(spanX >= 1 && spanY >= 1)) return
    if (!(spanX * spanY <= MAX_CELLS_PER_NODE)) {
      this.oversized.add(id)
      return
    }
    this.nodePositions.set(id, range)
    for (let cx = range.minCellX; cx <= range.maxCellX; cx++) {
      for (let cy = range.minCellY; cy <= range.maxCellY; cy++) {
        const key = cellKey(cx, cy)
        let ids = this.cells.get(key)
        if (!ids) {
          ids = new Set()
          this.cells.set(key, ids)
        }
        ids.add(id)
      }
    }
    const e = this.extent
    if (!e) {
      this.extent = { ...range }
    } else {
      if (range.minCellX < e.minCellX) e.minCellX = range.minCellX
      if (range.minCellY < e.minCellY) e.minCellY = range.minCellY
      if (range.maxCellX > e.maxCellX) e.maxCellX = range.maxCellX
      if (range.maxCellY > e.maxCellY) e.maxCellY = range.maxCellY
    }
  }

  /** The ids of every note in the cells covering the rectangle (canvas units). */
  queryViewport(left: number, top: number, right: number, bottom: number): Set<string> {
    const found = new Set<string>()
    this.visitViewport(left, top, right, bottom, (id) => {
      found.add(id)
    })
    return found
  }

  /**
   * Calls `visit` for each id in the cells covering the rectangle, without building a set: an id
   * that spans several cells is visited once per cell.
   */
  visitViewport(left: number, top: number, right: number, bottom: number, visit: (id: string) => void): void {
    for (const id of this.oversized) visit(id)
    const e = this.extent
    if (!e) return
    const size = this.cellSize
    const minX = Math.max(Math.floor(left / size), e.minCellX)
    const minY = Math.max(Math.floor(top / size), e.minCellY)
    const maxX = Math.min(Math.floor(right / size), e.maxCellX)
    const maxY = Math.min(Math.floor(bottom / size), e.maxCellY)
    if (!(minX <= maxX && minY <= maxY)) return
    // A wide rectangle over sparse notes: walking the occupied cells is shorter than the rectangle.
    if ((maxX - minX + 1) * (maxY - minY + 1) > this.cells.size) {
      for (const [key, ids] of this.cells) {
        const comma = key.indexOf(',')
        const cx = Number(key.slice(0, comma))
        const cy = Number(key.slice(comma + 1))
        if (cx < minX || cx > maxX || cy < minY || cy > maxY) continue
        for (const id of ids) visit(id)
      }
      return
    }
    for (let cx = minX; cx <= maxX; cx++) {
      for (let cy = minY; cy <= maxY; cy++) {
        const ids = this.cells.get(cellKey(cx, cy))
        if (ids) for (const id of ids) visit(id)
      }
    }
  }

  getStats(): CullingGridStats {
    let ids = 0
    for (const set of this.cells.values()) ids += set.size
    const cellCount = this.cells.size
    return {
      cellCount,
      nodeCount: this.nodePositions.size + this.oversized.size,
      avgNodesPerCell: cellCount === 0 ? 0 : ids / cellCount,
    }
  }

  private remove(id: string): void {
    this.oversized.delete(id)
    const range = this.nodePositions.get(id)
    if (!range) return
    this.nodePositions.delete(id)
    for (let cx = range.minCellX; cx <= range.maxCellX; cx++) {
      for (let cy = range.minCellY; cy <= range.maxCellY; cy++) {
        const key = cellKey(cx, cy)
        const ids = this.cells.get(key)
        if (!ids) continue
        ids.delete(id)
        if (ids.size === 0) this.cells.delete(key)
      }
    }
    // The extent may now be wider than needed; it only bounds the walk, so it stays.
  }
}
