// NOT BUILT YET: the force-directed layout of the canvas layouts replaces this; until then every
// card keeps its place, so a layout request changes nothing.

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

export type PositionMap = Map<string, { x: number; y: number }>

export async function applyForceLayout(
  cards: readonly LayoutCard[],
  _edges: readonly LayoutEdge[],
  _options: ForceLayoutOptions = {},
): Promise<PositionMap> {
  return new Map(cards.map((c) => [c.id, { x: c.x, y: c.y }]))
}
