import { afterEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { useNodeResize, type NodeResizeOptions, type ResizeDirection } from '../../../src/canvas/cards/useNodeResize'
import { useEdgesStore } from '../../../src/stores/edges'
import { useUndoManager } from '../../../src/stores/undo'
import { settle, startStore } from '../../stores/storeHarness'
import { moveTo, pointer, releaseAt } from '../cardPointer'

interface Setup {
  scale?: number
  gridLock?: boolean
  neighborhood?: boolean
}

// Card A is 200 x 120 at (100, 100); B (400, 0) is 250 x 150; C (800, 0) is 180 x 90.
async function resizeHarness(setup: Setup = {}) {
  const { native, store } = await startStore((n) => {
    n.addNode({ title: 'A', canvas_x: 100, canvas_y: 100, width: 200, height: 120 })
    n.addNode({ title: 'B', canvas_x: 400, canvas_y: 0, width: 250, height: 150 })
    n.addNode({ title: 'C', canvas_x: 800, canvas_y: 0, width: 180, height: 90 })
  })
  const id = (title: string) => store.filteredNodes.find((n) => n.title === title)!.id
  const gridLock = ref(setup.gridLock ?? false)
  const options: NodeResizeOptions = {
    store,
    scale: ref(setup.scale ?? 1),
    gridLockEnabled: gridLock,
    snapToGrid: (v) => (gridLock.value ? Math.round(v / 20) * 20 : v),
    neighborhoodMode: ref(setup.neighborhood ?? false),
    focusNodeId: ref(setup.neighborhood ? 'focus-id' : null),
    layoutNeighborhood: vi.fn(),
    setLastDragEndTime: vi.fn(),
    pushSizeUndo: vi.fn(),
    // The neighbourhood view shows every card 1000 units to the right of where it is stored.
    getVisualNode: (nodeId) => {
      const n = store.getNode(nodeId)
      if (!n || !setup.neighborhood) return n
      return { canvas_x: n.canvas_x + 1000, canvas_y: n.canvas_y }
    },
  }
  const resize = useNodeResize(options)
  const press = (title: string, direction: ResizeDirection, x = 0, y = 0) =>
    resize.onResizePointerDown(pointer('pointerdown', x, y, { buttons: 1 }), id(title), direction)
  const box = (title: string) => {
    const n = store.getNode(id(title))!
    return [n.width, n.height, n.canvas_x, n.canvas_y]
  }
  const sizeCalls = () => native.callsOf('update_node_size').map((c) => [store.getNode(c.id as string)!.title, c.width, c.height])
  const positionCalls = () => native.callsOf('update_node_position').map((c) => [store.getNode(c.id as string)!.title, c.x, c.y])
  return { native, store, resize, options, id, press, box, sizeCalls, positionCalls }
}

afterEach(() => {
  document.dispatchEvent(pointer('pointerup', 0, 0))
})

describe('resizing one card', () => {
  // Preview after a move by (dx, dy) screen px from each handle of A (200 x 120 at 100, 100).
  it.each<[ResizeDirection, number, number, number[]]>([
    ['se', 100, 50, [300, 170, 100, 100]],
    ['e', -500, 0, [120, 120, 100, 100]],
    ['s', 0, -500, [200, 60, 100, 100]],
    ['w', 500, 0, [120, 120, 180, 100]],
    ['w', -50, 0, [250, 120, 50, 100]],
    ['n', 0, 500, [200, 60, 100, 160]],
    ['nw', -20, -30, [220, 150, 80, 70]],
    ['ne', 40, 40, [240, 80, 100, 140]],
    ['sw', 30, 30, [170, 150, 130, 100]],
  ])('from %s by (%s, %s): %j', async (direction, dx, dy, expected) => {
    const h = await resizeHarness()
    h.press('A', direction, 10, 10)
    moveTo(10 + dx, 10 + dy)
    const p = h.resize.resizePreview.value
    expect([p.width, p.height, p.x, p.y]).toEqual(expected)
    // Only the preview moves until the release.
    expect(h.box('A')).toEqual([200, 120, 100, 100])
    expect(h.native.calls).toEqual([])
    releaseAt(10 + dx, 10 + dy)
    await settle(h.native)
    expect(h.box('A')).toEqual(expected)
    expect(h.sizeCalls()).toEqual([['A', expected[0], expected[1]]])
    expect(h.positionCalls()).toEqual([['A', expected[2], expected[3]]])
    expect(h.options.setLastDragEndTime).toHaveBeenCalledTimes(1)
  })

  it('divides the pointer movement by the zoom', async () => {
    const h = await resizeHarness({ scale: 2 })
    h.press('A', 'se')
    moveTo(100, 60)
    expect(h.resize.resizePreview.value).toEqual({ width: 250, height: 150, x: 100, y: 100 })
  })

  it('snaps width, height and position to the grid while the grid lock is on', async () => {
    const h = await resizeHarness({ gridLock: true })
    h.press('A', 'nw')
    moveTo(-27, -13)
    // 227 x 133 at (73, 87) before snapping.
    expect(h.resize.resizePreview.value).toEqual({ width: 220, height: 140, x: 80, y: 80 })
  })

  it('records the undo only once the pointer has moved 3 screen pixels', async () => {
    const h = await resizeHarness()
    h.press('A', 'se', 50, 50)
    moveTo(52, 52) // 2.83 px
    expect(h.options.pushSizeUndo).not.toHaveBeenCalled()
    expect(h.resize.resizePreview.value).toEqual({ width: 200, height: 120, x: 100, y: 100 })
    moveTo(53, 50)
    moveTo(60, 60)
    expect(h.options.pushSizeUndo).toHaveBeenCalledTimes(1)
    expect(vi.mocked(h.options.pushSizeUndo).mock.calls[0]![0]).toEqual(
      new Map([[h.id('A'), { width: 200, height: 120, x: 100, y: 100 }]]),
    )
  })

  it('a handle moved 2 screen pixels changes nothing and records no undo', async () => {
    const h = await resizeHarness()
    h.press('A', 'w', 50, 50)
    moveTo(52, 50)
    releaseAt(52, 50)
    await settle(h.native)
    expect(h.options.pushSizeUndo).not.toHaveBeenCalled()
    expect(h.box('A')).toEqual([200, 120, 100, 100])
    // The unchanged size is ignored by the store; the unchanged position is stored again.
    expect(h.sizeCalls()).toEqual([])
    expect(h.positionCalls()).toEqual([['A', 100, 100]])
  })
  // A secondary press belongs to the context menu, whose release may never come as a pointerup.
  it('a secondary press on a handle resizes nothing', async () => {
    const h = await resizeHarness()
    h.resize.onResizePointerDown(pointer('pointerdown', 0, 0, { button: 2, buttons: 2 }), h.id('A'), 'se')
    moveTo(100, 50, 2)
    releaseAt(100, 50)
    await settle(h.native)
    expect(h.box('A')).toEqual([200, 120, 100, 100])
    expect([h.sizeCalls(), h.positionCalls()]).toEqual([[], []])
    expect(h.resize.resizingNode.value).toBeNull()
  })
})

describe('resizing a selection', () => {
  it('gives every selected card the size, stores all three, and one undo brings all back', async () => {
    const h = await resizeHarness()
    const undo = useUndoManager({
      store: {
        getNode: h.store.getNode,
        getFilteredNodes: () => h.store.filteredNodes,
        updateNodePosition: (id, x, y) => h.store.updateNodePosition(id, x, y),
        updateNodeSize: (id, w, hh) => h.store.updateNodeSize(id, w, hh),
        updateNodeContent: h.store.updateNodeContent,
        updateNodeTitle: h.store.updateNodeTitle,
        updateNodeColor: h.store.updateNodeColor,
        restoreNode: h.store.restoreNode,
        restoreEdge: useEdgesStore().restoreEdge,
        deleteNode: h.store.deleteNode,
      },
      showToast: () => {},
    })
    h.options.pushSizeUndo = undo.pushSizeUndo
    const resize = useNodeResize(h.options)
    h.store.selectedNodeIds = ['A', 'B', 'C'].map(h.id)
    resize.onResizePointerDown(pointer('pointerdown', 0, 0, { buttons: 1 }), h.id('A'), 'se')
    moveTo(100, 80)
    // The others follow at once, in memory; their positions stay.
    expect([h.box('B'), h.box('C')]).toEqual([[300, 200, 400, 0], [300, 200, 800, 0]])
    releaseAt(100, 80)
    await settle(h.native)
    expect(h.sizeCalls()).toEqual([['A', 300, 200], ['B', 300, 200], ['C', 300, 200]])
    expect(h.native.nodes.get(h.id('C'))!.width).toBe(300)
    await undo.undo()
    await settle(h.native)
    expect([h.box('A'), h.box('B'), h.box('C')]).toEqual([[200, 120, 100, 100], [250, 150, 400, 0], [180, 90, 800, 0]])
    expect(h.native.nodes.get(h.id('B'))!.width).toBe(250)
  })

  it('a click on a handle of one selected card leaves the sizes of the others alone', async () => {
    const h = await resizeHarness()
    h.store.selectedNodeIds = ['A', 'B'].map(h.id)
    h.press('A', 'se')
    releaseAt(0, 0)
    await settle(h.native)
    expect(h.box('B')).toEqual([250, 150, 400, 0])
    expect(h.sizeCalls()).toEqual([])
  })

  it('an unselected card is resized alone', async () => {
    const h = await resizeHarness()
    h.store.selectedNodeIds = ['B', 'C'].map(h.id)
    h.press('A', 'e')
    moveTo(50, 0)
    releaseAt(50, 0)
    await settle(h.native)
    expect(h.sizeCalls()).toEqual([['A', 250, 120]])
  })
})

describe('in the neighbourhood view', () => {
  it('a west resize changes the size but not the stored position, then lays the view out again', async () => {
    const h = await resizeHarness({ neighborhood: true })
    vi.useFakeTimers()
    try {
      h.press('A', 'w')
      moveTo(-50, 0)
      // The preview starts from where the card is shown.
      expect(h.resize.resizePreview.value).toEqual({ width: 250, height: 120, x: 1050, y: 100 })
      releaseAt(-50, 0)
      expect(h.options.layoutNeighborhood).not.toHaveBeenCalled()
      await vi.advanceTimersByTimeAsync(10)
      expect(h.options.layoutNeighborhood).toHaveBeenCalledWith('focus-id')
      expect(h.box('A')).toEqual([250, 120, 100, 100])
      expect(h.positionCalls()).toEqual([])
      expect(h.sizeCalls()).toEqual([['A', 250, 120]])
    } finally {
      vi.useRealTimers()
    }
  })
})
