// The force-directed layout: cards repel, links pull, a weak gravity keeps the graph together and a
// collision radius from each card's diagonal keeps cards from overlapping. The store's own layout
// and the canvas layouts share it.

import type { SimulationLinkDatum, SimulationNodeDatum } from 'd3-force'
import type { Node } from '../../bridge/contracts'
import { DEFAULT_NODE_SIZE } from '../view/useViewState'

export interface LayoutCard {
  id: string
  x: number
  y: number
  width: number
  height: number
}

export interface LayoutEdge {
  source: string
  target: string
}

export interface ForceLayoutOptions {
  centerX?: number
  centerY?: number
  chargeStrength?: number
  linkDistance?: number
  iterations?: number
  gravityStrength?: number
}

/** Node id to the card's top-left corner; every layout produces one and it is applied whole. */
export type PositionMap = Map<string, { x: number; y: number }>

/** A card without a size counts as 200 × 120. */
export function cardWidth(node: Pick<Node, 'width'>): number {
  return node.width || DEFAULT_NODE_SIZE.WIDTH
}

export function cardHeight(node: Pick<Node, 'height'>): number {
  return node.height || DEFAULT_NODE_SIZE.HEIGHT
}

/** A node as the layouts take it: its top-left corner and its size. */
export function toLayoutCard(node: Pick<Node, 'id' | 'canvas_x' | 'canvas_y' | 'width' | 'height'>): LayoutCard {
  return { id: node.id, x: node.canvas_x, y: node.canvas_y, width: cardWidth(node), height: cardHeight(node) }
}

type ForceModule = typeof import('d3-force')

let forceModule: Promise<ForceModule> | null = null

/** The library is loaded on first use and kept; a failed load is tried again next time. */
export function loadForceLibrary(): Promise<ForceModule> {
  forceModule ??= import('d3-force').catch((e: unknown) => {
    forceModule = null
    throw e
  })
  return forceModule
}

/** Mean of the card centres; the caller makes sure there is at least one card. */
export function meanCentre(cards: readonly LayoutCard[]): { x: number; y: number } {
  let x = 0
  let y = 0
  for (const c of cards) {
    x += c.x + c.width / 2
    y += c.y + c.height / 2
  }
  return { x: x / cards.length, y: y / cards.length }
}

interface SimNode extends SimulationNodeDatum {
  id: string
  radius: number
}

/** Collision radius: half the diagonal plus room that grows with the card, at least 80. */
export function collideRadius(width: number, height: number): number {
  const d = Math.hypot(width, height)
  return d / 2 + Math.max(80, d * 0.25)
}

/** A theta above 200 cards trades some accuracy of the far repulsion for speed. */
export function chargeTheta(count: number): number {
  return count > 200 ? 0.9 : 0.7
}

export async function applyForceLayout(
  cards: readonly LayoutCard[],
  edges: readonly LayoutEdge[],
  options: ForceLayoutOptions = {},
): Promise<PositionMap> {
  if (cards.length === 0) return new Map()
  const d3 = await loadForceLibrary()
  const centre = meanCentre(cards)
  const targetX = options.centerX ?? centre.x
  const targetY = options.centerY ?? centre.y
  const gravity = options.gravityStrength ?? 0.01

  // A card's simulated point is its top-left corner; the records themselves are never touched.
  const nodes: SimNode[] = cards.map((c) => ({ id: c.id, x: c.x, y: c.y, radius: collideRadius(c.width, c.height) }))
  const ids = new Set(cards.map((c) => c.id))
  const links: SimulationLinkDatum<SimNode>[] = edges
    .filter((e) => ids.has(e.source) && ids.has(e.target))
    .map((e) => ({ source: e.source, target: e.target }))

  const simulation = d3
    .forceSimulation(nodes)
    .force(
      'link',
      d3
        .forceLink<SimNode, SimulationLinkDatum<SimNode>>(links)
        .id((n) => n.id)
        .distance(options.linkDistance ?? 350)
        .strength(1),
    )
    .force(
      'charge',
      d3
        .forceManyBody<SimNode>()
        .strength(options.chargeStrength ?? -20000)
        .distanceMin(10)
        .distanceMax(3000)
        .theta(chargeTheta(cards.length)),
    )
    .force('gravityX', d3.forceX<SimNode>(targetX).strength(gravity))
    .force('gravityY', d3.forceY<SimNode>(targetY).strength(gravity))
    .force('collide', d3.forceCollide<SimNode>((n) => n.radius).strength(1).iterations(5))
    .stop()
  simulation.tick(options.iterations ?? 300)

  // The simulation drifts as a whole; shift it back so the graph stays where it was.
  let sumX = 0
  let sumY = 0
  cards.forEach((c, i) => {
    const n = nodes[i]!
    sumX += (n.x ?? c.x) + c.width / 2
    sumY += (n.y ?? c.y) + c.height / 2
  })
  const dx = centre.x - sumX / cards.length
  const dy = centre.y - sumY / cards.length
  const result: PositionMap = new Map()
  cards.forEach((c, i) => {
    const n = nodes[i]!
    result.set(c.id, { x: Math.round((n.x ?? c.x) + dx), y: Math.round((n.y ?? c.y) + dy) })
  })
  return result
}
