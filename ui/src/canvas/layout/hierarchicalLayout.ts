// The layered layout: links point down the layers, cards of a layer side by side. The canvas
// layouts and the assistant's arranging share it.

import { meanCentre, type LayoutCard, type LayoutEdge, type PositionMap } from './forceLayout'

export interface HierarchicalLayoutOptions {
  direction?: 'TB' | 'BT' | 'LR' | 'RL'
  nodeSpacingX?: number
  nodeSpacingY?: number
  centerX?: number
  centerY?: number
  align?: 'UL' | 'UR' | 'DL' | 'DR'
  ranker?: 'network-simplex' | 'tight-tree' | 'longest-path'
}

type LayeredModule = typeof import('dagre')

let layeredModule: Promise<LayeredModule> | null = null

/** Loaded on first use and kept; a failed load is tried again next time. */
function loadLayeredLibrary(): Promise<LayeredModule> {
  layeredModule ??= import('dagre').then(
    // The library is CommonJS: bundlers hand it over as the default export.
    (m) => (m as LayeredModule & { default?: LayeredModule }).default ?? m,
    (e: unknown) => {
      layeredModule = null
      throw e
    },
  )
  return layeredModule
}

export async function applyHierarchicalLayout(
  cards: readonly LayoutCard[],
  edges: readonly LayoutEdge[],
  options: HierarchicalLayoutOptions = {},
): Promise<PositionMap> {
  if (cards.length === 0) return new Map()
  const dagre = await loadLayeredLibrary()
  const centre = meanCentre(cards)
  const graph = new dagre.graphlib.Graph()
  graph.setGraph({
    rankdir: options.direction ?? 'TB',
    nodesep: options.nodeSpacingX ?? 24,
    ranksep: options.nodeSpacingY ?? 60,
    ranker: options.ranker ?? 'network-simplex',
    ...(options.align !== undefined ? { align: options.align } : {}),
  })
  for (const c of cards) graph.setNode(c.id, { width: c.width, height: c.height })
  // A simple graph: a pair linked twice is one edge.
  for (const e of edges) {
    if (graph.hasNode(e.source) && graph.hasNode(e.target)) graph.setEdge(e.source, e.target, {})
  }
  dagre.layout(graph)

  let minX = Infinity
  let minY = Infinity
  let maxX = -Infinity
  let maxY = -Infinity
  const corners = cards.map((c) => {
    const laid = graph.node(c.id)
    const x = laid.x - c.width / 2
    const y = laid.y - c.height / 2
    minX = Math.min(minX, x)
    minY = Math.min(minY, y)
    maxX = Math.max(maxX, x + c.width)
    maxY = Math.max(maxY, y + c.height)
    return { id: c.id, x, y }
  })
  const dx = (options.centerX ?? centre.x) - (minX + maxX) / 2
  const dy = (options.centerY ?? centre.y) - (minY + maxY) / 2
  return new Map(corners.map((c) => [c.id, { x: Math.round(c.x + dx), y: Math.round(c.y + dy) }]))
}

/** The name the assistant's arranging uses for the same layout. */
export const layoutLayered = applyHierarchicalLayout
