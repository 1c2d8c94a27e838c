// The radial layout: one focus card in the middle, the cards one hop away on a ring around it, each
// further hop on a wider ring, deeper cards gathered in the direction of the card that reached them.

import type { Edge, Node } from '../../bridge/contracts'
import type { RadialStyle } from '../../settings/storage'
import { undirectedNeighbours } from '../../stores/neighbours'
import { cardHeight, cardWidth, type PositionMap } from './forceLayout'

export type RadialNode = Pick<Node, 'id' | 'canvas_x' | 'canvas_y' | 'width' | 'height'>
export type RadialEdge = Pick<Edge, 'source_node_id' | 'target_node_id'>

export interface RadialResult {
  targets: PositionMap
  /** Every placed card, the focus included, by ascending angle. */
  zOrder: string[]
}

/** Floors of the spacing, by style: radius of the first ring, ring step, arc per card, sub-ring step. */
const floors: Record<RadialStyle, { first: number; step: number; arc: number; subRing: number; room: number }> = {
  compact: { first: 300, step: 150, arc: 80, subRing: 180, room: 40 },
  spacious: { first: 500, step: 400, arc: 280, subRing: 400, room: 160 },
}

/** A crowded level spreads over sub-rings; past this many the last one takes the rest. */
const MAX_SUB_RINGS = 100
const SUB_RING_TWIST = 0.1

const diagonal = (n: RadialNode) => Math.hypot(cardWidth(n), cardHeight(n))

/** Positions around the one selected card; null unless exactly one card is selected and present. */
export function computeRadialLayout(
  selectedIds: readonly string[],
  nodes: readonly RadialNode[],
  edges: readonly RadialEdge[],
  style: RadialStyle = 'compact',
): RadialResult | null {
  if (selectedIds.length !== 1) return null
  const focusId = selectedIds[0]!
  const byId = new Map(nodes.map((n) => [n.id, n]))
  const focus = byId.get(focusId)
  if (!focus) return null

  const adjacent = undirectedNeighbours(edges, (e) => byId.has(e.source_node_id) && byId.has(e.target_node_id))

  // Breadth first in the order the edges list the neighbours.
  const parent = new Map<string, string | null>([[focusId, null]])
  const levels: string[][] = []
  let frontier = [focusId]
  while (frontier.length > 0) {
    const next: string[] = []
    for (const id of frontier) {
      for (const other of adjacent.get(id) ?? []) {
        if (parent.has(other)) continue
        parent.set(other, id)
        next.push(other)
      }
    }
    if (next.length > 0) levels.push(next)
    frontier = next
  }
  const unreached = nodes.filter((n) => !parent.has(n.id)).map((n) => n.id)
  if (unreached.length > 0) levels.push(unreached)

  const f = floors[style]
  let largest = 0
  for (const n of nodes) largest = Math.max(largest, diagonal(n))
  const room = largest + f.room
  const firstRadius = Math.max(f.first, (diagonal(focus) + largest) / 2 + f.room)
  const ringStep = Math.max(f.step, room)
  const arc = Math.max(f.arc, room)
  const subRingStep = Math.max(f.subRing, room)
  const capacity = (r: number) => Math.max(1, Math.floor((2 * Math.PI * r) / arc))

  const cx = focus.canvas_x + cardWidth(focus) / 2
  const cy = focus.canvas_y + cardHeight(focus) / 2
  const angle = new Map<string, number>([[focusId, 0]])
  const targets: PositionMap = new Map([[focusId, { x: focus.canvas_x, y: focus.canvas_y }]])
  const place = (id: string, r: number, phi: number) => {
    const n = byId.get(id)!
    angle.set(id, phi)
    targets.set(id, {
      x: Math.round(cx + r * Math.cos(phi) - cardWidth(n) / 2),
      y: Math.round(cy + r * Math.sin(phi) - cardHeight(n) / 2),
    })
  }

  let outer = 0
  levels.forEach((level, index) => {
    const depth = index + 1
    const parentAngle = (id: string) => {
      const p = parent.get(id)
      return p ? (angle.get(p) ?? 0) : 0
    }
    // Stable: cards with the same parent keep their discovery order.
    const sorted = level.map((id) => ({ id, a: parentAngle(id) })).sort((a, b) => a.a - b.a)
    const base = depth === 1 ? firstRadius : Math.max(depth * ringStep, outer + ringStep)
    if (sorted.length <= capacity(base)) {
      const n = sorted.length
      sorted.forEach(({ id }, k) => place(id, base, -Math.PI / 2 + (k * 2 * Math.PI) / n))
      outer = base
      return
    }
    let start = 0
    for (let j = 0; start < sorted.length; j++) {
      const r = base + j * subRingStep
      const last = j === MAX_SUB_RINGS - 1
      const m = last ? sorted.length - start : Math.min(capacity(r), sorted.length - start)
      for (let k = 0; k < m; k++) place(sorted[start + k]!.id, r, -Math.PI / 2 + j * SUB_RING_TWIST + (k * 2 * Math.PI) / m)
      start += m
      outer = r
    }
  })

  const zOrder = [...targets.keys()]
    .map((id, i) => ({ id, i, a: angle.get(id)! }))
    .sort((a, b) => a.a - b.a || a.i - b.i)
    .map((e) => e.id)
  return { targets, zOrder }
}
