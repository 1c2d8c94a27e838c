// The two grids of an edge routing run: the tracker of cells that built routes occupy, so parallel
// routes keep a cell apart, and the spatial index of the cards, so an obstacle query looks only at
// the cards under it. Pure: no Vue, no DOM.

/** A card as the router sees it; a missing or zero size counts as the default card size. */
export interface CardRect {
  readonly id: string
  readonly canvas_x: number
  readonly canvas_y: number
  readonly width?: number | null
  readonly height?: number | null
}

export const DEFAULT_NODE_SIZE = { width: 200, height: 120 } as const

export const cardWidth = (c: CardRect): number => c.width || DEFAULT_NODE_SIZE.width
export const cardHeight = (c: CardRect): number => c.height || DEFAULT_NODE_SIZE.height

export type SegmentDirection = 'h' | 'v' | 'd+' | 'd-'

const directionBits: Record<SegmentDirection, number> = { h: 1, v: 2, 'd+': 4, 'd-': 8 }

/** A block of cells, by column and row index, that a tracker keeps in one flat array. */
export interface CellWindow {
  readonly col: number
  readonly row: number
  readonly cols: number
  readonly rows: number
}

// One byte a cell: a window this large costs four megabytes. The table is lent from run to run
// (see `release`), so a routing run allocates none and only the cells it wrote are cleared.
const maxWindowCells = 1 << 22

let spareTable: Uint8Array | null = null

function borrowTable(cells: number): Uint8Array {
  const spare = spareTable
  if (spare && spare.length >= cells) {
    spareTable = null
    return spare
  }
  return new Uint8Array(cells)
}

/**
 * Cells that the segments of built routes pass, one bit per direction: a horizontal and a
 * vertical route may share a cell (they cross), two horizontal ones may not (they would overlap).
 * Cells inside the optional window live in a flat array (a run marks tens of thousands of cells,
 * and map entries cost far more); cells outside it are kept sparse. Both answer the same.
 */
export class EdgeGridTracker {
  /** Cells outside the window: row index to column index to direction bits. */
  readonly grid = new Map<number, Map<number, number>>()
  // Allocated at the first mark: the styles that never mark pay nothing for it.
  private dense: Uint8Array | null = null
  private readonly window: CellWindow
  private readonly windowed: boolean
  private marked = false
  // The span of the flat table written so far, cleared again when the table goes back.
  private dirtyFrom = Infinity
  private dirtyTo = -1

  constructor(readonly gridSize: number, window?: CellWindow) {
    const fits = window && window.cols > 0 && window.rows > 0 && window.cols * window.rows <= maxWindowCells
    this.window = fits ? window : { col: 0, row: 0, cols: 0, rows: 0 }
    this.windowed = Boolean(fits)
  }

  /**
   * Hands the flat table to the next tracker, cleared. The tracker answers as empty afterwards
   * for cells inside its window; the router releases its tracker when a run ends.
   */
  release(): void {
    const dense = this.dense
    if (!dense) return
    this.dense = null
    this.marked = this.grid.size > 0
    if (this.dirtyTo >= this.dirtyFrom) dense.fill(0, this.dirtyFrom, this.dirtyTo + 1)
    this.dirtyFrom = Infinity
    this.dirtyTo = -1
    if (!spareTable || spareTable.length < dense.length) spareTable = dense
  }

  getGridSize(): number {
    return this.gridSize
  }

  // Math.round rounds halves toward positive infinity, as the cells must.
  snap(v: number): number {
    return Math.round(v / this.gridSize) * this.gridSize
  }

  index(v: number): number {
    return Math.round(v / this.gridSize)
  }

  /** The bits of the cell at (col, row); 0 for a cell no route touched. */
  bitsAt(col: number, row: number): number {
    const w = this.window
    const c = col - w.col, r = row - w.row
    if (this.dense && c >= 0 && c < w.cols && r >= 0 && r < w.rows) return this.dense[r * w.cols + c]!
    return this.grid.get(row)?.get(col) ?? 0
  }

  private setBit(col: number, row: number, bit: number): void {
    const w = this.window
    const c = col - w.col, r = row - w.row
    if (this.dense && c >= 0 && c < w.cols && r >= 0 && r < w.rows) {
      const at = r * w.cols + c
      this.dense[at]! |= bit
      if (at < this.dirtyFrom) this.dirtyFrom = at
      if (at > this.dirtyTo) this.dirtyTo = at
      return
    }
    let cols = this.grid.get(row)
    if (!cols) this.grid.set(row, (cols = new Map()))
    cols.set(col, (cols.get(col) ?? 0) | bit)
  }

  /** Every cell carrying bits, as [column, row, bits], in no particular order. */
  markedCells(): [number, number, number][] {
    const out: [number, number, number][] = []
    if (this.dense) {
      const w = this.window
      const dense = this.dense
      for (let i = 0; i < w.cols * w.rows; i++) {
        const bits = dense[i]!
        if (bits) out.push([w.col + (i % w.cols), w.row + Math.floor(i / w.cols), bits])
      }
    }
    for (const [row, cols] of this.grid) for (const [col, bits] of cols) out.push([col, row, bits])
    return out
  }

  getDirection(x1: number, y1: number, x2: number, y2: number): SegmentDirection {
    if (Math.abs(y2 - y1) < 1) return 'h'
    if (Math.abs(x2 - x1) < 1) return 'v'
    return x2 - x1 >= 0 === y2 - y1 >= 0 ? 'd+' : 'd-'
  }

  /** Visits (column, row) of every cell the segment covers until `visit` answers false. */
  forEachCell(
    x1: number, y1: number, x2: number, y2: number,
    direction: SegmentDirection,
    visit: (col: number, row: number) => boolean,
  ): void {
    if (direction === 'h') {
      const row = this.index(y1)
      const last = this.index(Math.max(x1, x2))
      for (let col = this.index(Math.min(x1, x2)); col <= last; col++) if (!visit(col, row)) return
      return
    }
    if (direction === 'v') {
      const col = this.index(x1)
      const last = this.index(Math.max(y1, y2))
      for (let row = this.index(Math.min(y1, y2)); row <= last; row++) if (!visit(col, row)) return
      return
    }
    const s = this.gridSize
    const n = Math.round(Math.max(Math.abs(x2 - x1), Math.abs(y2 - y1)) / s)
    const sx = x2 - x1 >= 0 ? s : -s
    const sy = y2 - y1 >= 0 ? s : -s
    for (let k = 0; k <= n; k++) {
      if (!visit(this.index(x1 + k * sx), this.index(y1 + k * sy))) return
    }
  }

  canPlace(x1: number, y1: number, x2: number, y2: number): boolean {
    return this.canPlaceWithDirection(x1, y1, x2, y2, this.getDirection(x1, y1, x2, y2))
  }

  canPlaceWithDirection(
    x1: number, y1: number, x2: number, y2: number, direction: SegmentDirection,
  ): boolean {
    if (!this.marked) return true
    const bit = directionBits[direction]
    // The cells of forEachCell, walked here without a callback: the channel search and the
    // diagonal search ask this dozens of times per edge.
    if (direction === 'h') {
      const row = this.index(y1)
      const last = this.index(Math.max(x1, x2))
      for (let col = this.index(Math.min(x1, x2)); col <= last; col++) if (this.bitsAt(col, row) & bit) return false
      return true
    }
    if (direction === 'v') {
      const col = this.index(x1)
      const last = this.index(Math.max(y1, y2))
      for (let row = this.index(Math.min(y1, y2)); row <= last; row++) if (this.bitsAt(col, row) & bit) return false
      return true
    }
    const s = this.gridSize
    const n = Math.round(Math.max(Math.abs(x2 - x1), Math.abs(y2 - y1)) / s)
    const sx = x2 - x1 >= 0 ? s : -s
    const sy = y2 - y1 >= 0 ? s : -s
    for (let k = 0; k <= n; k++) if (this.bitsAt(this.index(x1 + k * sx), this.index(y1 + k * sy)) & bit) return false
    return true
  }

  mark(x1: number, y1: number, x2: number, y2: number): void {
    this.markWithDirection(x1, y1, x2, y2, this.getDirection(x1, y1, x2, y2))
  }

  markWithDirection(
    x1: number, y1: number, x2: number, y2: number, direction: SegmentDirection,
  ): void {
    const bit = directionBits[direction]
    this.marked = true
    if (this.windowed && !this.dense) this.dense = borrowTable(this.window.cols * this.window.rows)
    const dense = this.dense, w = this.window
    if (dense && direction === 'h') {
      // A long straight leg inside the window: write its row of cells directly.
      const r = this.index(y1) - w.row
      const c0 = this.index(Math.min(x1, x2)) - w.col, c1 = this.index(Math.max(x1, x2)) - w.col
      if (r >= 0 && r < w.rows && c0 >= 0 && c1 < w.cols) {
        const from = r * w.cols + c0, to = from + c1 - c0
        for (let at = from; at <= to; at++) dense[at]! |= bit
        if (from < this.dirtyFrom) this.dirtyFrom = from
        if (to > this.dirtyTo) this.dirtyTo = to
        return
      }
    }
    if (dense && direction === 'v') {
      const c = this.index(x1) - w.col
      const r0 = this.index(Math.min(y1, y2)) - w.row, r1 = this.index(Math.max(y1, y2)) - w.row
      if (c >= 0 && c < w.cols && r0 >= 0 && r1 < w.rows) {
        const from = r0 * w.cols + c, to = r1 * w.cols + c
        for (let at = from; at <= to; at += w.cols) dense[at]! |= bit
        if (from < this.dirtyFrom) this.dirtyFrom = from
        if (to > this.dirtyTo) this.dirtyTo = to
        return
      }
    }
    this.forEachCell(x1, y1, x2, y2, direction, (col, row) => {
      this.setBit(col, row, bit)
      return true
    })
  }

  canPlaceDiagonal(x1: number, y1: number, x2: number, y2: number): boolean {
    return this.canPlace(x1, y1, x2, y2)
  }

  markDiagonal(x1: number, y1: number, x2: number, y2: number): void {
    this.mark(x1, y1, x2, y2)
  }

  /**
   * The nearest free channel line to `coord` (a, a + s, a − s, a + 2s, … over tries + 1
   * candidates): y = c from x = from to x = to when horizontal, else x = c from y = from to y = to.
   * Answers the snapped `coord` when none is free; marks nothing.
   */
  findFreeChannel(coord: number, horizontal: boolean, from: number, to: number, tries: number): number {
    const a = this.snap(coord)
    const s = this.gridSize
    for (let k = 0; k <= tries; k++) {
      const c = k === 0 ? a : a + (k % 2 === 1 ? 1 : -1) * Math.ceil(k / 2) * s
      const free = horizontal
        ? this.canPlaceWithDirection(from, c, to, c, 'h')
        : this.canPlaceWithDirection(c, from, c, to, 'v')
      if (free) return c
    }
    return a
  }
}

// Most cells a grid keeps in its flat table; a field spread wider than this (a card far out) is
// answered from the maps alone.
const maxFlatCells = 1 << 18

/** Cards by the cells of 200 they overlap, for obstacle queries over a region. */
export class NodeSpatialGrid {
  allNodes: readonly CardRect[] = []
  private occupiedCells = 0
  // Per card: the number of the last query that met it, so a card in several cells counts once.
  private seenIn = new Uint32Array(0)
  private query = 0
  // Per card: left, top, right, bottom; NaN for a card that is not placed.
  private boxes = new Float64Array(0)
  // The cells over the block the cards cover, as one table: cell k's cards are
  // cellCards[cellStart[k]] up to cellCards[cellStart[k + 1]], in card order. Queries run over it
  // without a look-up per cell. A field spread too wide for the table keeps its cells in maps.
  private flat = false
  private col0 = 0
  private row0 = 0
  private cols = 0
  private rows = 0
  private cellStart = new Int32Array(1)
  private cellCards = new Int32Array(0)
  private sparse: Map<number, Map<number, number[]>> | null = new Map()
  // Set by the walks that stop at the first card found.
  private hit = false

  constructor(readonly cellSize = 200) {}

  /** Row index to column index to the positions in `allNodes` of the cards overlapping the cell. */
  get grid(): ReadonlyMap<number, ReadonlyMap<number, readonly number[]>> {
    if (this.sparse) return this.sparse
    const out = new Map<number, Map<number, number[]>>()
    for (let r = 0; r < this.rows; r++) {
      for (let c = 0; c < this.cols; c++) {
        const k = r * this.cols + c
        if (this.cellStart[k] === this.cellStart[k + 1]) continue
        let byCol = out.get(this.row0 + r)
        if (!byCol) out.set(this.row0 + r, (byCol = new Map()))
        byCol.set(this.col0 + c, Array.from(this.cellCards.subarray(this.cellStart[k]!, this.cellStart[k + 1]!)))
      }
    }
    return out
  }

  build(cards: readonly CardRect[]): void {
    this.allNodes = cards
    this.seenIn = new Uint32Array(cards.length)
    this.query = 0
    const n = cards.length
    const boxes = (this.boxes = new Float64Array(n * 4))
    const s = this.cellSize
    let minCol = Infinity, minRow = Infinity, maxCol = -Infinity, maxRow = -Infinity
    let cellsCovered = 0
    for (let i = 0; i < n; i++) {
      const card = cards[i]!
      const left = card.canvas_x, top = card.canvas_y
      const right = left + cardWidth(card), bottom = top + cardHeight(card)
      const b = i * 4
      boxes[b] = left; boxes[b + 1] = top; boxes[b + 2] = right; boxes[b + 3] = bottom
      const c0 = Math.floor(left / s), c1 = Math.floor(right / s)
      const r0 = Math.floor(top / s), r1 = Math.floor(bottom / s)
      if (!(Number.isFinite(c0) && Number.isFinite(c1) && Number.isFinite(r0) && Number.isFinite(r1))) {
        boxes[b] = boxes[b + 1] = boxes[b + 2] = boxes[b + 3] = NaN
        continue
      }
      if (c0 < minCol) minCol = c0
      if (c1 > maxCol) maxCol = c1
      if (r0 < minRow) minRow = r0
      if (r1 > maxRow) maxRow = r1
      cellsCovered += (c1 - c0 + 1) * (r1 - r0 + 1)
    }
    const cols = maxCol - minCol + 1, rows = maxRow - minRow + 1
    this.flat = cellsCovered > 0 && cols * rows <= maxFlatCells && cellsCovered <= maxFlatCells
    if (this.flat) this.buildFlat(minCol, minRow, cols, rows, cellsCovered)
    else this.buildSparse()
  }

  private cellRange(i: number): [number, number, number, number] | null {
    const b = i * 4, s = this.cellSize
    if (Number.isNaN(this.boxes[b]!)) return null
    return [
      Math.floor(this.boxes[b]! / s), Math.floor(this.boxes[b + 1]! / s),
      Math.floor(this.boxes[b + 2]! / s), Math.floor(this.boxes[b + 3]! / s),
    ]
  }

  private buildFlat(col0: number, row0: number, cols: number, rows: number, cellsCovered: number): void {
    this.sparse = null
    this.col0 = col0
    this.row0 = row0
    this.cols = cols
    this.rows = rows
    const start = new Int32Array(cols * rows + 1)
    const n = this.allNodes.length
    for (let i = 0; i < n; i++) {
      const range = this.cellRange(i)
      if (!range) continue
      const [c0, r0, c1, r1] = range
      for (let r = r0; r <= r1; r++) for (let c = c0; c <= c1; c++) start[(r - row0) * cols + (c - col0) + 1]!++
    }
    let occupied = 0
    for (let k = 1; k < start.length; k++) {
      if (start[k]! > 0) occupied++
      start[k]! += start[k - 1]!
    }
    this.occupiedCells = occupied
    const fill = start.slice(0, cols * rows)
    const cards = new Int32Array(cellsCovered)
    for (let i = 0; i < n; i++) {
      const range = this.cellRange(i)
      if (!range) continue
      const [c0, r0, c1, r1] = range
      for (let r = r0; r <= r1; r++) for (let c = c0; c <= c1; c++) cards[fill[(r - row0) * cols + (c - col0)]!++] = i
    }
    this.cellStart = start
    this.cellCards = cards
  }

  private buildSparse(): void {
    const grid = new Map<number, Map<number, number[]>>()
    this.sparse = grid
    this.cols = this.rows = 0
    this.cellStart = new Int32Array(1)
    this.cellCards = new Int32Array(0)
    let occupied = 0
    for (let i = 0; i < this.allNodes.length; i++) {
      const range = this.cellRange(i)
      if (!range) continue
      const [c0, r0, c1, r1] = range
      for (let row = r0; row <= r1; row++) {
        let byCol = grid.get(row)
        if (!byCol) grid.set(row, (byCol = new Map()))
        for (let col = c0; col <= c1; col++) {
          const list = byCol.get(col)
          if (list) list.push(i)
          else {
            byCol.set(col, [i])
            occupied++
          }
        }
      }
    }
    this.occupiedCells = occupied
  }

  /** The cards, once each and not in `excludeIds`, whose rectangle overlaps the region strictly. */
  queryRegion(
    minX: number, minY: number, maxX: number, maxY: number,
    excludeIds: ReadonlySet<string> | readonly string[] = [],
  ): CardRect[] {
    const found: CardRect[] = []
    this.visitRegion(minX, minY, maxX, maxY, asSet(excludeIds), null, found)
    return found
  }

  /** Whether some card of `queryRegion` passes `test`; stops at the first that does. */
  someInRegion(
    minX: number, minY: number, maxX: number, maxY: number,
    excludeIds: ReadonlySet<string> | readonly string[],
    test: (card: CardRect) => boolean,
  ): boolean {
    this.hit = false
    this.visitRegion(minX, minY, maxX, maxY, asSet(excludeIds), test, null)
    return this.hit
  }

  /**
   * Whether some card within `grow` of the segment p → q, overlapping the segment's bounding box
   * grown by `grow` strictly and not excluded, passes `test`. The same cards as `someInRegion`
   * over that box, but a long diagonal looks only at the cells along its length: a card within
   * `grow` (< half a cell) of the segment overlaps a cell next to one of the samples taken every
   * half cell along it.
   */
  someNearSegment(
    x1: number, y1: number, x2: number, y2: number, grow: number,
    excludeIds: ReadonlySet<string>,
    test: (card: CardRect) => boolean,
  ): boolean {
    this.hit = false
    this.visitNearSegment(x1, y1, x2, y2, grow, excludeIds, test, null)
    return this.hit
  }

  /** The cards of `someNearSegment` that pass `test`, once each. */
  nearSegment(
    x1: number, y1: number, x2: number, y2: number, grow: number,
    excludeIds: ReadonlySet<string>,
    test: (card: CardRect) => boolean,
  ): CardRect[] {
    const found: CardRect[] = []
    this.visitNearSegment(x1, y1, x2, y2, grow, excludeIds, test, found)
    return found
  }

  // The walks below take the cards that pass `test` (every card without one): into `found`, or,
  // without a list, only until the first, setting `hit`. No callback per card: the router asks
  // tens of thousands of these per run.

  private visitNearSegment(
    x1: number, y1: number, x2: number, y2: number, grow: number,
    excluded: ReadonlySet<string>, test: CardTest | null, found: CardRect[] | null,
  ): void {
    const minX = Math.min(x1, x2) - grow, minY = Math.min(y1, y2) - grow
    const maxX = Math.max(x1, x2) + grow, maxY = Math.max(y1, y2) + grow
    const s = this.cellSize
    const steps = Math.ceil(Math.hypot(x2 - x1, y2 - y1) / (s / 2))
    const regionCells = (Math.floor(maxX / s) - Math.floor(minX / s) + 1) * (Math.floor(maxY / s) - Math.floor(minY / s) + 1)
    if (!(grow < s / 2) || !((steps + 1) * 9 < Math.min(regionCells, this.occupiedCells))) {
      this.visitRegion(minX, minY, maxX, maxY, excluded, test, found)
      return
    }
    this.nextQuery()
    for (let k = 0; k <= steps; k++) {
      const col = Math.floor((x1 + ((x2 - x1) * k) / steps) / s)
      const row = Math.floor((y1 + ((y2 - y1) * k) / steps) / s)
      if (this.flat) {
        if (!this.visitFlat(col - 1, row - 1, col + 1, row + 1, minX, minY, maxX, maxY, excluded, test, found)) return
        continue
      }
      for (let r = row - 1; r <= row + 1; r++) {
        const cols = this.sparse!.get(r)
        if (!cols) continue
        for (let c = col - 1; c <= col + 1; c++) {
          const list = cols.get(c)
          if (list && !this.visitCell(list, minX, minY, maxX, maxY, excluded, test, found)) return
        }
      }
    }
  }

  private nextQuery(): void {
    if (++this.query === 0xffffffff) {
      this.seenIn.fill(0)
      this.query = 1
    }
  }

  private visitRegion(
    minX: number, minY: number, maxX: number, maxY: number,
    excluded: ReadonlySet<string>, test: CardTest | null, found: CardRect[] | null,
  ): void {
    const s = this.cellSize
    const c0 = Math.floor(minX / s)
    const c1 = Math.floor(maxX / s)
    const r0 = Math.floor(minY / s)
    const r1 = Math.floor(maxY / s)
    this.nextQuery()
    if (this.flat) {
      this.visitFlat(c0, r0, c1, r1, minX, minY, maxX, maxY, excluded, test, found)
      return
    }
    // A long diagonal's region can cover millions of empty cells; walking the occupied cells
    // instead finds the same cards.
    const walkOccupied = !((c1 - c0 + 1) * (r1 - r0 + 1) <= this.occupiedCells)
    if (walkOccupied) {
      for (const [row, cols] of this.sparse!) {
        if (row < r0 || row > r1) continue
        for (const [col, list] of cols) {
          if (col >= c0 && col <= c1 && !this.visitCell(list, minX, minY, maxX, maxY, excluded, test, found)) return
        }
      }
      return
    }
    for (let row = r0; row <= r1; row++) {
      const cols = this.sparse!.get(row)
      if (!cols) continue
      for (let col = c0; col <= c1; col++) {
        const list = cols.get(col)
        if (list && !this.visitCell(list, minX, minY, maxX, maxY, excluded, test, found)) return
      }
    }
  }

  // The cells from (c0, r0) to (c1, r1), clipped to the table; false once the walk must stop.
  private visitFlat(
    c0: number, r0: number, c1: number, r1: number,
    minX: number, minY: number, maxX: number, maxY: number,
    excluded: ReadonlySet<string>, test: CardTest | null, found: CardRect[] | null,
  ): boolean {
    const cols = this.cols
    const colFrom = Math.max(c0 - this.col0, 0), colTo = Math.min(c1 - this.col0, cols - 1)
    const rowFrom = Math.max(r0 - this.row0, 0), rowTo = Math.min(r1 - this.row0, this.rows - 1)
    if (colFrom > colTo || rowFrom > rowTo) return true
    const start = this.cellStart, cards = this.cellCards
    const query = this.query, seenIn = this.seenIn, boxes = this.boxes
    for (let r = rowFrom; r <= rowTo; r++) {
      const base = r * cols
      for (let k = start[base + colFrom]!, end = start[base + colTo + 1]!; k < end; k++) {
        const i = cards[k]!
        if (seenIn[i] === query) continue
        seenIn[i] = query
        const b = i * 4
        if (!(boxes[b]! < maxX && boxes[b + 2]! > minX && boxes[b + 1]! < maxY && boxes[b + 3]! > minY)) continue
        const card = this.allNodes[i]!
        if (excluded.has(card.id) || (test !== null && !test(card))) continue
        if (found === null) {
          this.hit = true
          return false
        }
        found.push(card)
      }
    }
    return true
  }

  // One cell of the maps; false once the walk must stop.
  private visitCell(
    list: readonly number[], minX: number, minY: number, maxX: number, maxY: number,
    excluded: ReadonlySet<string>, test: CardTest | null, found: CardRect[] | null,
  ): boolean {
    const query = this.query
    const seenIn = this.seenIn
    const boxes = this.boxes
    for (let k = 0; k < list.length; k++) {
      const i = list[k]!
      if (seenIn[i] === query) continue
      seenIn[i] = query
      const b = i * 4
      if (!(boxes[b]! < maxX && boxes[b + 2]! > minX && boxes[b + 1]! < maxY && boxes[b + 3]! > minY)) continue
      const card = this.allNodes[i]!
      if (excluded.has(card.id) || (test !== null && !test(card))) continue
      if (found === null) {
        this.hit = true
        return false
      }
      found.push(card)
    }
    return true
  }
}

type CardTest = (card: CardRect) => boolean

const asSet = (ids: ReadonlySet<string> | readonly string[]): ReadonlySet<string> =>
  Array.isArray(ids) ? new Set(ids) : (ids as ReadonlySet<string>)
