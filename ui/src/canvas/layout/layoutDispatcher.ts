// Picks the cards a layout request arranges, the algorithm and its effort for their number, and how
// the result reaches the store: animated when small, in batches when large.

import type { Edge, Node, NodePosition } from '../../bridge/contracts'
import { applyForceLayout, meanCentre, toLayoutCard, type LayoutCard, type LayoutEdge, type PositionMap } from './forceLayout'
import { packGridLayout, simpleGridLayout } from './gridLayouts'
import { applyHierarchicalLayout } from './hierarchicalLayout'
import { applyPositionsInBatches } from './layoutAnimation'

export type LayoutName = 'grid' | 'force' | 'hierarchical' | 'radial'

/** Packing looks at every pair of placed cards per card; above this the plain grid is used. */
export const PACKING_LIMIT = 500
/** Results larger than this are set in batches instead of animated. */
export const ANIMATION_LIMIT = 500
export const BATCH_SIZE = 200
const WARN_ABOVE = 5000
const PACKING_GAP = 24
const PLAIN_GRID_GAP = 360
const LONGEST_PATH_ABOVE = 2000
/** The layered layout starts from a timer so the page can show that a layout runs. */
const HIERARCHICAL_DELAY_MS = 10

const animationMs: Record<'grid' | 'force' | 'hierarchical', number> = { grid: 500, force: 800, hierarchical: 600 }

/** Force rounds by the number of cards: the cost of a round grows faster than the cards. */
export function forceIterations(count: number): number {
  if (count > 2000) return 30
  if (count > 1000) return 50
  if (count > 500) return 80
  if (count > 200) return 100
  if (count > 100) return 200
  return 400
}

export interface ArrangeStore {
  readonly filteredNodes: readonly Node[]
  readonly filteredEdges: readonly Edge[]
  readonly selectedNodeIds: readonly string[]
  /** Moves the cards and stores them in one call. */
  updateNodePositions: (positions: readonly NodePosition[]) => unknown
}

export interface ArrangeOptions {
  /** Animates a small result to its place and stores it at the end. */
  animate: (targets: PositionMap, durationMs: number) => void
  /** When given, every result goes here whole instead (the neighbourhood view's overlay). */
  replace?: (targets: PositionMap) => void
  /** Arrange every card, whatever is selected. */
  ignoreSelection?: boolean
}

function layoutEdges(cards: readonly LayoutCard[], edges: readonly Edge[]): LayoutEdge[] {
  const ids = new Set(cards.map((c) => c.id))
  const result: LayoutEdge[] = []
  for (const e of edges) {
    const { source_node_id: source, target_node_id: target } = e
    if (source !== target && ids.has(source) && ids.has(target)) result.push({ source, target })
  }
  return result
}

/** Arranges the selected cards, or all of them, with the grid, force or layered layout. */
export async function arrangeNodes(
  name: Exclude<LayoutName, 'radial'>,
  store: ArrangeStore,
  options: ArrangeOptions,
): Promise<void> {
  const selected = options.ignoreSelection ? new Set<string>() : new Set(store.selectedNodeIds)
  const all = store.filteredNodes
  const chosen = selected.size > 0 ? all.filter((n) => selected.has(n.id)) : []
  const cards = (chosen.length > 0 ? chosen : all).map(toLayoutCard)
  if (cards.length === 0) return

  const deliver = (targets: PositionMap, durationMs: number): Promise<void> | void => {
    if (options.replace) return options.replace(targets)
    if (targets.size > ANIMATION_LIMIT) {
      return applyPositionsInBatches(targets, (batch) => store.updateNodePositions(batch), BATCH_SIZE)
    }
    options.animate(targets, durationMs)
  }

  if (name === 'grid' && cards.length > PACKING_LIMIT) {
    // Centred on the corners' mean, not the centres': the cells are laid out by corner.
    let x = 0
    let y = 0
    for (const c of cards) {
      x += c.x
      y += c.y
    }
    const targets = simpleGridLayout(cards, { gap: PLAIN_GRID_GAP, centerX: x / cards.length, centerY: y / cards.length })
    if (options.replace) options.replace(targets)
    else await applyPositionsInBatches(targets, (batch) => store.updateNodePositions(batch), BATCH_SIZE)
    return
  }
  if (cards.length > WARN_ABOVE) console.warn(`Very large graph (${cards.length} nodes) - ${name} layout may be slow`)
  const centre = meanCentre(cards)

  if (name === 'force') {
    const targets = await applyForceLayout(cards, layoutEdges(cards, store.filteredEdges), {
      centerX: centre.x,
      centerY: centre.y,
      iterations: forceIterations(cards.length),
    })
    await deliver(targets, animationMs.force)
    return
  }
  if (name === 'hierarchical') {
    await new Promise((resolve) => setTimeout(resolve, HIERARCHICAL_DELAY_MS))
    const targets = await applyHierarchicalLayout(cards, layoutEdges(cards, store.filteredEdges), {
      direction: 'TB',
      centerX: centre.x,
      centerY: centre.y,
      ranker: cards.length > LONGEST_PATH_ABOVE ? 'longest-path' : 'network-simplex',
    })
    await deliver(targets, animationMs.hierarchical)
    return
  }

  const packed = packGridLayout(cards, layoutEdges(cards, store.filteredEdges), 0, 0, PACKING_GAP)
  let minX = Infinity
  let minY = Infinity
  let maxX = -Infinity
  let maxY = -Infinity
  for (const c of cards) {
    const p = packed.get(c.id)!
    minX = Math.min(minX, p.x)
    minY = Math.min(minY, p.y)
    maxX = Math.max(maxX, p.x + c.width)
    maxY = Math.max(maxY, p.y + c.height)
  }
  const dx = centre.x - (minX + maxX) / 2
  const dy = centre.y - (minY + maxY) / 2
  const targets: PositionMap = new Map()
  for (const [id, p] of packed) targets.set(id, { x: p.x + dx, y: p.y + dy })
  await deliver(targets, animationMs.grid)
}
