// The neighbourhood view over the real nodes store: which cards it shows, the overlay they are shown
// at, the pan that centres the focus, and that nothing of it is ever stored.
import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { collectNeighborhood, useNeighborhood } from '../../../src/canvas/layout/useNeighborhood'
import type { Edge } from '../../../src/bridge/contracts'
import { loadCanvasStore } from '../canvasHarness'

const edge = (source_node_id: string, target_node_id: string) => ({ source_node_id, target_node_id }) as Edge

describe('collectNeighborhood', () => {
  // a → b → c → d, e → a, f alone; links count in both directions.
  const edges = [edge('a', 'b'), edge('b', 'c'), edge('c', 'd'), edge('e', 'a')]
  it.each([
    ['b', 1, ['a', 'b', 'c']],
    ['b', 2, ['a', 'b', 'c', 'd', 'e']],
    ['d', 3, ['a', 'b', 'c', 'd']],
    ['b', 5, ['a', 'b', 'c', 'd', 'e']],
    ['f', 5, ['f']],
  ])('from %s within %i hops', (focus, depth, want) => {
    expect([...collectNeighborhood(focus, depth, edges)].sort()).toEqual(want)
  })
})

/** A focus linked to two cards, one of them linked on to a third; one card unlinked; a rect. */
async function view(options: { rect?: boolean } = {}) {
  const { native, store } = await loadCanvasStore((n) => {
    const focus = n.addNode({ title: 'Focus', canvas_x: 1000, canvas_y: 2000 })
    const near = n.addNode({ title: 'Near', canvas_x: 0, canvas_y: 0, width: 300, height: 200 })
    const far = n.addNode({ title: 'Far', canvas_x: 50, canvas_y: 50 })
    const other = n.addNode({ title: 'Other', canvas_x: 70, canvas_y: 70 })
    const lone = n.addNode({ title: 'Lone', canvas_x: -500, canvas_y: 9 })
    n.addEdge({ source_node_id: near.id, target_node_id: focus.id })
    n.addEdge({ source_node_id: focus.id, target_node_id: other.id })
    n.addEdge({ source_node_id: near.id, target_node_id: far.id })
    void lone
  })
  const [focus, near, far, other, lone] = store.filteredNodes.map((n) => n.id) as [string, string, string, string, string]
  const scale = ref(0.5)
  const offsetX = ref(0)
  const offsetY = ref(0)
  const hood = useNeighborhood({
    store,
    scale,
    offsetX,
    offsetY,
    getCanvasRect: () => (options.rect === false ? null : { left: 0, top: 0, width: 800, height: 600 }),
  })
  const stored = () => store.filteredNodes.map((n) => [n.id, n.canvas_x, n.canvas_y])
  return { native, store, hood, scale, offsetX, offsetY, ids: { focus, near, far, other, lone }, stored }
}

describe('useNeighborhood', () => {
  it('shows the focus and its neighbours at overlay positions, as copies, and centres the focus', async () => {
    const { native, store, hood, offsetX, offsetY, ids, stored } = await view()
    const before = stored()
    hood.toggle(ids.focus)
    expect(hood.neighborhoodMode.value).toBe(true)
    expect(hood.focusNodeId.value).toBe(ids.focus)
    expect([...hood.neighborhoodNodeIds.value!].sort()).toEqual([ids.focus, ids.near, ids.other].sort())
    const shown = hood.displayNodes.value
    // Filtered order, overlay positions, the stored records untouched.
    expect(shown.map((n) => n.id)).toEqual([ids.focus, ids.near, ids.other])
    for (const n of shown) expect({ x: n.canvas_x, y: n.canvas_y }).toEqual(hood.neighborhoodPositions.value.get(n.id))
    expect(shown[1]).not.toBe(store.getNode(ids.near))
    expect(hood.getVisualNode(ids.near)).toBe(shown[1])
    expect(stored()).toEqual(before)
    // The focus keeps its place; its centre (1100, 2060) at scale 0.5 lands mid-canvas.
    expect(hood.neighborhoodPositions.value.get(ids.focus)).toEqual({ x: 1000, y: 2000 })
    expect([offsetX.value, offsetY.value]).toEqual([400 - 550, 300 - 1030])
    expect(native.positionWrites()).toEqual([])
  })

  it('follows the depth, clamped to 1 … 5, and lays out again', async () => {
    const { hood, ids } = await view()
    hood.toggle(ids.focus)
    const cases: [number, number, number][] = [
      [2, 2, 4],
      [0, 1, 3],
      [9, 5, 4],
      [Number.NaN, 1, 3],
    ]
    for (const [asked, depth, shown] of cases) {
      hood.setDepth(asked)
      expect([hood.neighborhoodDepth.value, hood.displayNodes.value.length, hood.neighborhoodPositions.value.size]).toEqual([depth, shown, shown])
    }
  })

  it('navigates to another card, and leaves without storing anything', async () => {
    const { native, store, hood, ids, stored } = await view()
    const before = stored()
    store.selectedNodeIds = [ids.near]
    hood.toggle()
    expect(hood.focusNodeId.value).toBe(ids.near)
    hood.navigateTo(ids.far)
    expect(hood.focusNodeId.value).toBe(ids.far)
    expect(hood.neighborhoodPositions.value.get(ids.far)).toEqual({ x: 50, y: 50 })
    expect(hood.displayNodes.value.map((n) => n.id)).toEqual([ids.near, ids.far])
    expect(hood.getLayoutOverlay()).toMatchObject({ centerId: ids.far })
    // exit keeps the overlay out of sight; every card is drawn where it is stored.
    hood.exit()
    expect([hood.neighborhoodMode.value, hood.focusNodeId.value, hood.getLayoutOverlay()]).toEqual([false, null, null])
    expect(hood.displayNodes.value).toBe(store.filteredNodes)
    expect(stored()).toEqual(before)
    expect(native.positionWrites()).toEqual([])
    // Navigating is only for the view.
    hood.navigateTo(ids.focus)
    expect(hood.focusNodeId.value).toBeNull()
  })

  it('toggles off emptying the overlay, and does nothing without a card', async () => {
    const { hood, ids } = await view()
    hood.toggle()
    expect([hood.neighborhoodMode.value, hood.focusNodeId.value]).toEqual([false, null])
    hood.toggle(ids.lone)
    expect(hood.displayNodes.value.map((n) => n.id)).toEqual([ids.lone])
    hood.toggle()
    expect([hood.neighborhoodMode.value, hood.focusNodeId.value, hood.neighborhoodPositions.value.size]).toEqual([false, null, 0])
  })

  it('lets a layout replace the overlay through getLayoutOverlay', async () => {
    const { hood, ids } = await view()
    hood.toggle(ids.focus)
    const overlay = hood.getLayoutOverlay()!
    expect([...overlay.nodeIds].sort()).toEqual([ids.focus, ids.near, ids.other].sort())
    overlay.apply(new Map([[ids.near, { x: 1, y: 2 }]]))
    expect(hood.getVisualNode(ids.near)).toMatchObject({ canvas_x: 1, canvas_y: 2 })
    // Replaced, not merged: the focus is shown at its stored place again.
    expect(hood.getVisualNode(ids.focus)).toMatchObject({ canvas_x: 1000, canvas_y: 2000 })
  })

  it('refuses to lay out without the canvas rectangle or the card', async () => {
    const { hood, ids, offsetX } = await view({ rect: false })
    expect(hood.layout(ids.focus)).toBe(false)
    expect(hood.neighborhoodPositions.value.size).toBe(0)
    expect(offsetX.value).toBe(0)
    const other = await view()
    expect(other.hood.layout('no-such-card')).toBe(false)
    expect(other.hood.layout(other.ids.focus)).toBe(true)
  })
})
