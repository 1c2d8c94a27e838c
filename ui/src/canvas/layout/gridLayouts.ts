// Grid layouts: the packing grid, which fits cards of mixed sizes into rows and keeps linked cards
// near each other, and the plain grid for graphs too large for packing.

import type { LayoutCard, LayoutEdge, PositionMap } from './forceLayout'

export interface PackRect {
  x: number
  y: number
  w: number
  h: number
}

/**
 * Placed rectangles in a uniform grid of cells, so a collision test looks at the few rectangles
 * near a slot instead of all of them. A rectangle is listed in every cell that its area, enlarged
 * by the gap to the right and below, touches.
 */
export class PackingGrid {
  private readonly cells = new Map<string, PackRect[]>()

  constructor(
    readonly cellSize: number,
    readonly gap: number,
  ) {}

  private span(x: number, y: number, w: number, h: number): [number, number, number, number] {
    const s = this.cellSize
    return [Math.floor(x / s), Math.floor(y / s), Math.floor((x + w + this.gap) / s), Math.floor((y + h + this.gap) / s)]
  }

  add(rect: PackRect): void {
    const [x0, y0, x1, y1] = this.span(rect.x, rect.y, rect.w, rect.h)
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const key = `${cx},${cy}`
        const list = this.cells.get(key)
        if (list) list.push(rect)
        else this.cells.set(key, [rect])
      }
    }
  }

  /** Whether a w × h rectangle at (x, y) would come closer than one gap to a placed one. */
  collides(x: number, y: number, w: number, h: number): boolean {
    const gap = this.gap
    const [x0, y0, x1, y1] = this.span(x, y, w, h)
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const list = this.cells.get(`${cx},${cy}`)
        if (!list) continue
        for (const p of list) {
          if (x < p.x + p.w + gap && x + w + gap > p.x && y < p.y + p.h + gap && y + h + gap > p.y) return true
        }
      }
    }
    return false
  }
}

export interface PackingSlotContext {
  grid: PackingGrid
  /** Placed rectangles in placement order. */
  placed: readonly PackRect[]
  originX: number
  originY: number
  rowWidth: number
  gap: number
  /** Centres of the card's neighbours placed so far. */
  neighbourCentres: readonly { x: number; y: number }[]
}

interface Candidate {
  x: number
  y: number
  pack: number
  filler: boolean
  near: number
}

/** Neighbour scores closer than this count as equal, so the pack score decides. */
const NEAR_TOLERANCE = 50

function compareCandidates(a: Candidate, b: Candidate): number {
  if (a.filler !== b.filler) return a.filler ? -1 : 1
  if ((a.near > 0 || b.near > 0) && Math.abs(a.near - b.near) > NEAR_TOLERANCE) return a.near - b.near
  return a.pack - b.pack
}

/** The best free slot for a w × h card: gaps first, then near its neighbours, then upper left. */
export function findPackingSlot(w: number, h: number, ctx: PackingSlotContext): { x: number; y: number } {
  const { grid, placed, originX, originY, rowWidth, gap, neighbourCentres } = ctx
  const rowEnd = originX + rowWidth
  // Every slot is judged once per kind, keeping its best pack score; a slot outside the row or
  // touching a placed card is dropped at once, so it costs no more than those few comparisons.
  const seen = [new Map<number, Map<number, Candidate | null>>(), new Map<number, Map<number, Candidate | null>>()]
  const accepted: Candidate[] = []
  const consider = (x: number, y: number, pack: number, filler = false) => {
    if (x < originX || y < originY || x + w > rowEnd) return
    const byX = seen[filler ? 1 : 0]!
    let byY = byX.get(x)
    if (!byY) byX.set(x, (byY = new Map()))
    const known = byY.get(y)
    if (known !== undefined) {
      if (known && pack < known.pack) known.pack = pack
      return
    }
    if (grid.collides(x, y, w, h)) {
      byY.set(y, null)
      return
    }
    let near = 0
    if (neighbourCentres.length > 0) {
      const cx = x + w / 2
      const cy = y + h / 2
      for (const n of neighbourCentres) near += Math.hypot(cx - n.x, cy - n.y)
      near /= neighbourCentres.length
    }
    const candidate = { x, y, pack, filler, near }
    byY.set(y, candidate)
    accepted.push(candidate)
  }

  consider(originX, originY, 0)
  for (const p of placed) {
    const right = p.x + p.w + gap
    const bottom = p.y + p.h + gap
    if (right + w <= rowEnd) consider(right, p.y, p.y * 10000 + right)
    consider(p.x, bottom, bottom * 10000 + p.x)
    consider(originX, bottom, bottom * 10000)
    if (right + w <= rowEnd) consider(right, originY, originY * 10000 + right)
  }
  // A card below P with room for this one above it exists exactly when the lowest top leaves room:
  // P itself never counts, its top being above its own bottom.
  let lowestTop = -Infinity
  for (const q of placed) lowestTop = Math.max(lowestTop, q.y)
  for (const p of placed) {
    const right = p.x + p.w + gap
    const bottom = p.y + p.h + gap
    // A slot right of P that cannot lie in the row is never accepted: skip the pairs proposing it.
    if (right >= originX && right + w <= rowEnd) {
      const top = p.y
      const foot = p.y + p.h
      for (const q of placed) {
        if (q.x > right && q.x - right - gap >= w && q.y < foot && q.y + q.h > top && q !== p) {
          const y = Math.max(top, q.y)
          consider(right, y, y * 10000 + right, true)
        }
      }
    }
    if (lowestTop > bottom && lowestTop - bottom - gap >= h) consider(p.x, bottom, bottom * 10000 + p.x, true)
  }
  for (const p of placed) {
    const bottom = p.y + p.h + gap
    consider(p.x, bottom, bottom * 10000 + p.x)
    const flush = p.x + p.w - w
    if (flush >= originX) consider(flush, bottom, bottom * 10000 + flush)
  }

  if (accepted.length === 0) {
    let lowest = originY
    for (const p of placed) lowest = Math.max(lowest, p.y + p.h + gap)
    return { x: originX, y: lowest }
  }
  accepted.sort(compareCandidates)
  return { x: accepted[0]!.x, y: accepted[0]!.y }
}

/** Row width: about a square of the cards' total area, never narrower than the widest card. */
export function packingRowWidth(cards: readonly LayoutCard[], gap: number): number {
  let area = 0
  let widest = 0
  for (const c of cards) {
    area += (c.width + gap) * (c.height + gap)
    widest = Math.max(widest, c.width)
  }
  return Math.max(1.2 * Math.sqrt(area), widest + gap)
}

/** Packs the cards into rows from (originX, originY), every card at least `gap` from the others. */
export function packGridLayout(
  cards: readonly LayoutCard[],
  edges: readonly LayoutEdge[],
  originX: number,
  originY: number,
  gap: number,
): PositionMap {
  const result: PositionMap = new Map()
  if (cards.length === 0) return result
  const ids = new Set(cards.map((c) => c.id))
  const neighbours = new Map<string, Set<string>>(cards.map((c) => [c.id, new Set()]))
  for (const e of edges) {
    if (e.source === e.target || !ids.has(e.source) || !ids.has(e.target)) continue
    neighbours.get(e.source)!.add(e.target)
    neighbours.get(e.target)!.add(e.source)
  }
  const rowWidth = packingRowWidth(cards, gap)
  let largest = 0
  for (const c of cards) largest = Math.max(largest, c.width, c.height)
  const grid = new PackingGrid(Math.max(1, largest + gap), gap)

  // Array.prototype.sort is stable: equal cards keep the input order.
  const order = cards
    .map((card, index) => ({ card, index, degree: neighbours.get(card.id)!.size, area: card.width * card.height }))
    .sort((a, b) => b.degree - a.degree || b.area - a.area || a.index - b.index)
  const placed: PackRect[] = []
  const centres = new Map<string, { x: number; y: number }>()
  for (const { card } of order) {
    const neighbourCentres: { x: number; y: number }[] = []
    for (const id of neighbours.get(card.id)!) {
      const centre = centres.get(id)
      if (centre) neighbourCentres.push(centre)
    }
    const slot = findPackingSlot(card.width, card.height, { grid, placed, originX, originY, rowWidth, gap, neighbourCentres })
    const rect = { x: slot.x, y: slot.y, w: card.width, h: card.height }
    grid.add(rect)
    placed.push(rect)
    centres.set(card.id, { x: slot.x + card.width / 2, y: slot.y + card.height / 2 })
    result.set(card.id, slot)
  }
  // Map order follows the input, whatever the placement order was.
  return new Map(cards.map((c) => [c.id, result.get(c.id)!]))
}

export interface SimpleGridOptions {
  columns?: number
  gap?: number
  centerX?: number
  centerY?: number
}

/** Cards in input order on a grid of equal cells, the block centred on the given point. */
export function simpleGridLayout(cards: readonly LayoutCard[], options: SimpleGridOptions = {}): PositionMap {
  const result: PositionMap = new Map()
  const n = cards.length
  if (n === 0) return result
  const columns = options.columns ?? Math.ceil(Math.sqrt(n))
  const rows = Math.ceil(n / columns)
  const gap = options.gap ?? 24
  let width = 0
  let height = 0
  for (const c of cards) {
    width += c.width
    height += c.height
  }
  const cellWidth = width / n + gap
  const cellHeight = height / n + gap
  const left = (options.centerX ?? 0) - (columns * cellWidth) / 2
  const top = (options.centerY ?? 0) - (rows * cellHeight) / 2
  cards.forEach((c, i) => {
    result.set(c.id, { x: left + (i % columns) * cellWidth, y: top + Math.floor(i / columns) * cellHeight })
  })
  return result
}
