import { describe, expect, it, vi } from 'vitest'
import type { LayoutCard, LayoutEdge, ForceLayoutOptions } from '../../src/canvas/layout/forceLayout'
import { layoutIterations, nodeLayoutOf } from '../../src/panels/nodeLayout'
import { startStore } from '../stores/storeHarness'

// What the store hands the force layout and does with its answer; the layout itself has its own tests.
const seen: { cards: LayoutCard[]; edges: LayoutEdge[]; options: ForceLayoutOptions }[] = []
vi.mock('../../src/canvas/layout/forceLayout', () => ({
  applyForceLayout: async (cards: LayoutCard[], edges: LayoutEdge[], options: ForceLayoutOptions) => {
    seen.push({ cards, edges, options })
    return new Map(cards.map((c) => [c.id, { x: c.x + 1000, y: c.y + 2_000_000 }]))
  },
}))

describe('layoutNodes', () => {
  it('hands the listed visible cards with their sizes, mean centre and links, then stores every result', async () => {
    seen.length = 0
    const { native, store } = await startStore((n) => {
      const a = n.addNode({ title: 'A', canvas_x: 0, canvas_y: 0, width: 0, height: 0 })
      const b = n.addNode({ title: 'B', canvas_x: 100, canvas_y: 50, width: 300, height: 90 })
      const c = n.addNode({ title: 'C', canvas_x: 900, canvas_y: 900 })
      n.addNode({ title: 'Other', workspace_id: 'w9' })
      n.edges.set('ab', { id: 'ab', source_node_id: a.id, target_node_id: b.id, label: null, link_type: 'related', weight: 1, color: null, storyline_id: null, created_at: 0, directed: true })
      n.edges.set('bc', { id: 'bc', source_node_id: b.id, target_node_id: c.id, label: null, link_type: 'related', weight: 1, color: null, storyline_id: null, created_at: 0, directed: true })
    })
    const [a, b] = store.nodes.map((n) => n.id) as [string, string]
    const version = store.nodeLayoutVersion
    await nodeLayoutOf(store).layoutNodes([a, b], { chargeStrength: -5 })
    expect(seen).toEqual([
      {
        cards: [
          { id: a, x: 0, y: 0, width: 200, height: 120 },
          { id: b, x: 100, y: 50, width: 300, height: 90 },
        ],
        edges: [{ source: a, target: b }],
        options: { centerX: 50, centerY: 25, iterations: 400, chargeStrength: -5 },
      },
    ])
    // Both in one call.
    expect(native.callsOf('update_node_positions')).toEqual([
      {
        positions: [
          { id: a, x: 1000, y: 1_000_000 },
          { id: b, x: 1100, y: 1_000_000 },
        ],
      },
    ])
    expect(store.nodeLayoutVersion).toBe(version + 2) // the moves at once, then the layout's own step
  })

  it.each([
    [100, 400],
    [101, 250],
    [300, 250],
    [301, 150],
  ])('%i notes get %i rounds', (count, rounds) => expect(layoutIterations(count)).toBe(rounds))
})
