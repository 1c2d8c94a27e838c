import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import { isPointInPolygon, useLassoSelection } from '../../../src/canvas/selection/useLassoSelection'
import { useNodeContextMenu } from '../../../src/canvas/selection/useNodeContextMenu'
import { useSelectionActions } from '../../../src/canvas/selection/useSelectionActions'
import { useEdgesStore } from '../../../src/stores/edges'
import { settle, startStore } from '../../stores/storeHarness'

const square = [
  { x: 0, y: 0 },
  { x: 10, y: 0 },
  { x: 10, y: 10 },
  { x: 0, y: 10 },
]
// A U open at the top: the notch (4..6, 0..8) is outside.
const cup = [
  { x: 0, y: 0 },
  { x: 4, y: 0 },
  { x: 4, y: 8 },
  { x: 6, y: 8 },
  { x: 6, y: 0 },
  { x: 10, y: 0 },
  { x: 10, y: 10 },
  { x: 0, y: 10 },
]
// A five-pointed star drawn in one stroke: its centre pentagon is outside by the even-odd rule.
const star = [0, 2, 4, 1, 3].map((k) => ({
  x: 50 + 40 * Math.sin((2 * Math.PI * k) / 5),
  y: 50 - 40 * Math.cos((2 * Math.PI * k) / 5),
}))

describe('isPointInPolygon', () => {
  it.each([
    ['the middle of a square', square, 5, 5, true],
    ['left of a square', square, -1, 5, false],
    ['above a square', square, 5, -1, false],
    ['inside a wall of the cup', cup, 2, 4, true],
    ['in the notch of the cup', cup, 5, 4, false],
    ['under the notch', cup, 5, 9, true],
    ['a point of the star', star, 50, 15, true],
    ['the star centre', star, 50, 50, false],
    ['a polygon of two points', square.slice(0, 2), 5, 0, false],
  ])('%s', (_, polygon, x, y, inside) => {
    expect(isPointInPolygon(x, y, polygon)).toBe(inside)
  })
})

function card(id: string, x: number, y: number, width = 200, height = 120): Node {
  return {
    id, title: id, file_path: null, markdown_content: null, node_type: 'note', canvas_x: x, canvas_y: y,
    width, height, z_index: 0, color_theme: null, is_collapsed: false, tags: null, workspace_id: null,
    checksum: null, created_at: 0, updated_at: 0, deleted_at: null,
  }
}

describe('the lasso', () => {
  // Centres: A (100, 60), B (400, 60), C (700, 60); the view is at scale 0.5.
  const cards = [card('A', 0, 0), card('B', 300, 0), card('C', 600, 0)]
  function lasso(neighborhood = false, positions = new Map<string, { x: number; y: number }>()) {
    const setSelectedNodeIds = vi.fn()
    const l = useLassoSelection({
      filteredNodes: ref(cards),
      setSelectedNodeIds,
      screenToCanvas: (x, y) => ({ x: x * 2, y: y * 2 }),
      neighborhoodMode: ref(neighborhood),
      neighborhoodPositions: ref(positions),
      getDisplayNodes: () => cards.slice(0, 2),
    })
    const draw = (points: [number, number][]) => {
      l.start(new MouseEvent('pointerdown', { clientX: points[0]![0], clientY: points[0]![1] }))
      for (const [x, y] of points.slice(1)) l.update(new MouseEvent('pointermove', { clientX: x, clientY: y }))
      l.end()
    }
    return { l, draw, setSelectedNodeIds }
  }

  it('selects the cards whose centres it encloses, even when their rectangles stick out', () => {
    const { l, draw, setSelectedNodeIds } = lasso()
    // Canvas (80, 40) .. (420, 80): both centres inside, both rectangles far outside.
    draw([[40, 20], [210, 20], [210, 40], [40, 40]])
    expect(setSelectedNodeIds).toHaveBeenCalledWith(['A', 'B'])
    expect(l.isLassoSelecting.value).toBe(false)
    expect(l.lassoPoints.value).toEqual([])
  })

  it("does not select a card whose corner it encloses but not its centre", () => {
    const { draw, setSelectedNodeIds } = lasso()
    // Canvas (550, -50) .. (650, 50): C's top-left corner (600, 0) inside, its centre (700, 60) not.
    draw([[275, -25], [325, -25], [325, 25], [275, 25]])
    expect(setSelectedNodeIds).toHaveBeenCalledWith([])
  })

  it('with fewer than 3 points leaves the selection as it was', () => {
    const { l, draw, setSelectedNodeIds } = lasso()
    draw([[0, 0], [500, 500]])
    expect(setSelectedNodeIds).not.toHaveBeenCalled()
    expect(l.isLassoSelecting.value).toBe(false)
  })

  it('collects points only while it is active', () => {
    const { l } = lasso()
    l.update(new MouseEvent('pointermove', { clientX: 1, clientY: 1 }))
    expect(l.lassoPoints.value).toEqual([])
    l.start(new MouseEvent('pointerdown', { clientX: 1, clientY: 2 }))
    l.update(new MouseEvent('pointermove', { clientX: 3, clientY: 4 }))
    expect(l.lassoPoints.value).toEqual([{ x: 2, y: 4 }, { x: 6, y: 8 }])
  })

  it('in the neighbourhood view judges the displayed cards where that view shows them', () => {
    // A shown at (1000, 0) (centre 1100, 60); B has no shown position and stays at its own.
    const { draw, setSelectedNodeIds } = lasso(true, new Map([['A', { x: 1000, y: 0 }]]))
    // Canvas (0, 0) .. (1200, 120) holds A's shown centre, B's centre and C's centre; C is not displayed.
    draw([[0, 0], [600, 0], [600, 60], [0, 60]])
    expect(setSelectedNodeIds).toHaveBeenCalledWith(['A', 'B'])
  })
})

describe('select all and delete', () => {
  async function setup() {
    const { native, store } = await startStore((n) => {
      for (const title of ['A', 'B', 'C', 'D']) n.addNode({ title })
    })
    const id = (title: string) => store.filteredNodes.find((n) => n.title === title)!.id
    for (const [s, t] of [['A', 'B'], ['B', 'C'], ['A', 'A'], ['C', 'D']]) {
      native.addEdge({ source_node_id: id(s!), target_node_id: id(t!) })
    }
    await useEdgesStore().loadEdges()
    await settle(native)
    native.calls.length = 0
    const pushDeletionUndo = vi.fn()
    const displayed = ref(store.filteredNodes.slice(0, 3))
    const actions = useSelectionActions({ store, displayNodes: displayed, pushDeletionUndo })
    return { native, store, id, actions, pushDeletionUndo }
  }

  it('select all takes the displayed cards into the same selection list', async () => {
    const { store, id, actions } = await setup()
    store.selectedNodeIds = [id('D')]
    const list = store.selectedNodeIds
    actions.selectAllNodes()
    expect(store.selectedNodeIds).toBe(list)
    expect(list).toEqual(['A', 'B', 'C'].map(id))
  })

  it('records one deletion undo per note with its edges, then deletes all with one call', async () => {
    const { native, store, id, actions, pushDeletionUndo } = await setup()
    const [a, b] = [id('A'), id('B')]
    const title = new Map(store.filteredNodes.map((n) => [n.id, n.title]))
    store.selectedNodeIds = [a, 'gone', b]
    await actions.deleteSelectedNodes()
    await settle(native)
    const entries = pushDeletionUndo.mock.calls.map(([node, edges]) => [
      (node as Node).title,
      (edges as { source_node_id: string; target_node_id: string }[]).map(
        (e) => `${title.get(e.source_node_id)}${title.get(e.target_node_id)}`,
      ),
    ])
    // The self-edge is attached once; the gone id gets no entry.
    expect(entries).toEqual([
      ['A', ['AB', 'AA']],
      ['B', ['AB', 'BC']],
    ])
    expect(native.callsOf('delete_nodes')).toEqual([{ ids: [a, 'gone', b] }])
    expect(store.filteredNodes.map((n) => n.title)).toEqual(['C', 'D'])
  })

  it('deletes the given ids instead of the selection, and nothing when there are none', async () => {
    const { native, store, id, actions } = await setup()
    const d = id('D')
    store.selectedNodeIds = [id('A')]
    await actions.deleteSelectedNodes([d])
    expect(native.callsOf('delete_nodes')).toEqual([{ ids: [d] }])
    store.selectedNodeIds = []
    await actions.deleteSelectedNodes()
    expect(native.callsOf('delete_nodes')).toHaveLength(1)
  })

  it('a failed deletion is left to the store to report and does not reject', async () => {
    const { native, store, id, actions } = await setup()
    native.handle('delete_nodes', () => {
      throw 'Database error: disk I/O error'
    })
    store.selectedNodeIds = [id('A')]
    await expect(actions.deleteSelectedNodes()).resolves.toBeUndefined()
    expect(store.getNode(id('A'))).toBeDefined()
  })
})

describe('the context-menu state', () => {
  it.each([
    ['one of three selected cards acts on all three', ['a', 'b', 'c'], 'b', ['a', 'b', 'c']],
    ['an unselected card acts on itself', ['a', 'b', 'c'], 'd', ['d']],
    ['the only selected card acts on itself', ['a'], 'a', ['a']],
    ['with nothing selected', [], 'a', ['a']],
  ])('%s', (_, selection, id, affected) => {
    const menu = useNodeContextMenu({ getSelectedNodeIds: () => selection })
    menu.entitySubmenu.value = true
    menu.open(new MouseEvent('contextmenu', { clientX: 40, clientY: 70 }), id)
    expect(menu.affectedNodeIds.value).toEqual(affected)
    expect(menu.nodeCount.value).toBe(affected.length)
    expect([menu.visible.value, menu.nodeId.value, menu.position.value]).toEqual([true, id, { x: 40, y: 70 }])
    expect(menu.entitySubmenu.value).toBe(false)
  })

  it('keeps its own copy of the selection, and close clears the state', () => {
    const selection = ['a', 'b']
    const menu = useNodeContextMenu({ getSelectedNodeIds: () => selection })
    menu.open(new MouseEvent('contextmenu'), 'a')
    selection.push('c')
    expect(menu.affectedNodeIds.value).toEqual(['a', 'b'])
    menu.storylineSubmenu.value = true
    menu.close()
    expect([menu.visible.value, menu.nodeId.value, menu.affectedNodeIds.value, menu.nodeCount.value]).toEqual([
      false,
      null,
      [],
      0,
    ])
    expect(menu.storylineSubmenu.value).toBe(false)
  })
})
