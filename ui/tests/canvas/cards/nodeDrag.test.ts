import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope, ref } from 'vue'
import { useNodeDrag, type NodeDragOptions } from '../../../src/canvas/cards/useNodeDrag'
import { setStorylineDropActive } from '../../../src/canvas/cards/storylineDrop'
import { settle, startStore } from '../../stores/storeHarness'
import { moveTo, pointer, releaseAt, type Keys } from '../cardPointer'

interface Setup {
  scale?: number
  gridLock?: boolean
  edgeOptions?: boolean
  fullscreen?: boolean
}

// Cards A (13, 47), B (300, 0), C (600, 0), D (900, 0); the view is at scale `scale`, no offset.
async function dragHarness(setup: Setup = {}) {
  const scale = setup.scale ?? 1
  const { native, store } = await startStore((n) => {
    n.addNode({ title: 'A', canvas_x: 13, canvas_y: 47 })
    n.addNode({ title: 'B', canvas_x: 300, canvas_y: 0 })
    n.addNode({ title: 'C', canvas_x: 600, canvas_y: 0 })
    n.addNode({ title: 'D', canvas_x: 900, canvas_y: 0 })
  })
  const id = (title: string) => store.filteredNodes.find((n) => n.title === title)!.id
  const selectedEdge = ref<unknown>('edge-1')
  const edge = {
    isCreatingEdge: ref(false),
    edgeStartNode: ref<string | null>(null),
    edgePreviewEnd: ref<{ x: number; y: number } | null>(null),
    onEdgePreviewMove: vi.fn(),
    onEdgeCreate: vi.fn(),
  }
  const options: NodeDragOptions = {
    store,
    snapToGrid: (v) => (setup.gridLock ? Math.round(v / 20) * 20 : v),
    editingNodeId: ref(null),
    editingTitleId: ref(null),
    selectedEdge,
    pushUndo: vi.fn(),
    screenToCanvas: (x, y) => ({ x: x / scale, y: y / scale }),
    zoomToNode: vi.fn(),
    setLastDragEndTime: vi.fn(),
    ...(setup.fullscreen === false ? {} : { onFullscreenOpen: vi.fn() }),
    ...(setup.edgeOptions ? edge : {}),
  }
  const drag = useNodeDrag(options)
  const press = (title: string, x: number, y: number, keys: Keys = {}) =>
    drag.onNodePointerDown(pointer('pointerdown', x, y, { buttons: 1, ...keys }), id(title))
  const at = (title: string) => {
    const n = store.getNode(id(title))!
    return [n.canvas_x, n.canvas_y]
  }
  const stored = () =>
    native.positionWrites().map((c) => [store.getNode(c.id)!.title, c.x, c.y])
  return { native, store, drag, options, edge, selectedEdge, id, press, at, stored }
}

afterEach(() => {
  // A failed test must not leave its gesture listening to the next one's pointer.
  document.dispatchEvent(pointer('pointercancel', 0, 0))
  setStorylineDropActive(false)
  document.body.className = ''
})

describe('the drag threshold', () => {
  it.each([
    [1, 2, false],
    [1, 3, true],
    [2, 5, false],
    [2, 6, true],
    [0.5, 1, false],
    [0.5, 1.5, true],
  ])('at scale %s a move of %s screen px drags: %s', async (scale, px, drags) => {
    const h = await dragHarness({ scale })
    const version = h.store.nodeLayoutVersion
    h.press('B', 300 * scale, 0)
    moveTo(300 * scale + px, 0)
    expect(h.options.pushUndo).toHaveBeenCalledTimes(drags ? 1 : 0)
    expect(h.drag.draggingNode.value).toBe(drags ? h.id('B') : null)
    expect(document.body.classList.contains('node-dragging')).toBe(drags)
    // Moves stay in memory: no native call and no layout bump before the release.
    expect(h.native.calls).toEqual([])
    expect(h.store.nodeLayoutVersion).toBe(version)
    releaseAt(300 * scale + px, 0)
    await settle(h.native)
    expect(h.stored()).toEqual(drags ? [['B', 300 + px / scale, 0]] : [])
    expect(h.store.nodeLayoutVersion).toBe(version + 1)
    expect(h.options.setLastDragEndTime).toHaveBeenCalledTimes(1)
    expect(document.body.classList.contains('node-dragging')).toBe(false)
  })
})

describe('a press on a card', () => {
  it('selects the card, clears the selected edge, and a release without moving stores nothing', async () => {
    const h = await dragHarness()
    h.press('A', 20, 50)
    expect(h.store.selectedNodeIds).toEqual([h.id('A')])
    expect(h.selectedEdge.value).toBeNull()
    releaseAt(20, 50)
    await settle(h.native)
    expect(h.native.calls).toEqual([])
    expect(h.options.pushUndo).not.toHaveBeenCalled()
    // The listeners went with the release.
    moveTo(400, 400)
    expect(h.at('A')).toEqual([13, 47])
  })

  it.each([
    ['Shift on an unselected card adds it', ['B', 'C'], 'A', { shiftKey: true }, ['B', 'C', 'A']],
    ['Ctrl+Shift adds it as well', ['B'], 'A', { ctrlKey: true, shiftKey: true }, ['B', 'A']],
    ['a plain press replaces the selection', ['B', 'C'], 'A', {}, ['A']],
    ['Shift on a selected card keeps it selected', ['A', 'B'], 'A', { shiftKey: true }, ['A', 'B']],
    ['a plain press on a selected card keeps the selection', ['A', 'B'], 'B', {}, ['A', 'B']],
  ])('%s', async (_, before, pressed, keys, after) => {
    const h = await dragHarness()
    h.store.selectedNodeIds = before.map(h.id)
    h.press(pressed, 0, 0, keys)
    expect(h.store.selectedNodeIds).toEqual(after.map(h.id))
    releaseAt(0, 0)
  })

  it.each([
    ['Ctrl', { ctrlKey: true }],
    ['Cmd', { metaKey: true }],
  ])('%s-click opens the fullscreen view and neither selects nor moves', async (_, keys) => {
    const h = await dragHarness()
    h.press('A', 20, 50, keys)
    moveTo(200, 200)
    releaseAt(200, 200)
    await settle(h.native)
    expect(h.options.onFullscreenOpen).toHaveBeenCalledWith(h.id('A'))
    expect(h.options.zoomToNode).not.toHaveBeenCalled()
    expect(h.store.selectedNodeIds).toEqual([])
    expect(h.at('A')).toEqual([13, 47])
    expect(h.native.calls).toEqual([])
  })

  it('Ctrl-click zooms to the card when no fullscreen view is wired', async () => {
    const h = await dragHarness({ fullscreen: false })
    h.press('A', 20, 50, { ctrlKey: true })
    expect(h.options.zoomToNode).toHaveBeenCalledWith(h.id('A'))
  })

  it('does nothing on the card whose content or title is being edited', async () => {
    for (const field of ['editingNodeId', 'editingTitleId'] as const) {
      const h = await dragHarness()
      ;(h.options[field] as { value: string | null }).value = h.id('A')
      h.press('A', 20, 50)
      moveTo(200, 200)
      releaseAt(200, 200)
      await settle(h.native)
      expect(h.store.selectedNodeIds).toEqual([])
      expect(h.at('A')).toEqual([13, 47])
      expect(h.native.calls).toEqual([])
    }
  })

  it('Alt-press does nothing until drag-to-connect is wired', async () => {
    const h = await dragHarness()
    const version = h.store.nodeLayoutVersion
    const event = pointer('pointerdown', 20, 50, { buttons: 1, altKey: true })
    h.drag.onNodePointerDown(event, h.id('A'))
    expect(event.defaultPrevented).toBe(true)
    moveTo(200, 200)
    releaseAt(200, 200)
    await settle(h.native)
    expect(h.store.selectedNodeIds).toEqual([])
    expect(h.at('A')).toEqual([13, 47])
    expect(h.store.nodeLayoutVersion).toBe(version)
    expect(h.native.calls).toEqual([])
  })

  it('Alt-drag with drag-to-connect wired draws a link preview and never moves the card', async () => {
    const h = await dragHarness({ edgeOptions: true })
    h.press('A', 20, 50, { altKey: true })
    expect(h.edge.isCreatingEdge.value).toBe(true)
    expect(h.edge.edgeStartNode.value).toBe(h.id('A'))
    expect(h.edge.edgePreviewEnd.value).toEqual({ x: 20, y: 50 })
    moveTo(200, 200)
    releaseAt(200, 200)
    moveTo(300, 300)
    expect(h.edge.onEdgePreviewMove).toHaveBeenCalledTimes(1)
    expect(h.edge.onEdgeCreate).toHaveBeenCalledTimes(1)
    expect(h.at('A')).toEqual([13, 47])
    expect(h.options.pushUndo).not.toHaveBeenCalled()
  })
})

describe('moving cards', () => {
  it.each([
    [true, [40, 40]],
    [false, [43, 47]],
  ])('with grid lock %s a drag of (30, 0) from (13, 47) ends at %j', async (gridLock, end) => {
    const h = await dragHarness({ gridLock })
    h.press('A', 20, 50)
    moveTo(50, 50)
    expect(h.at('A')).toEqual(end)
    releaseAt(50, 50)
    await settle(h.native)
    expect(h.stored()).toEqual([['A', ...end]])
  })

  it('drags the whole selection by one delta, snapped from each start, with one undo entry', async () => {
    const h = await dragHarness({ gridLock: true })
    h.store.selectedNodeIds = ['A', 'B', 'C'].map(h.id)
    h.press('B', 300, 0)
    for (let x = 301; x <= 328; x += 5) moveTo(x, 2)
    moveTo(328, 2)
    expect(h.options.pushUndo).toHaveBeenCalledTimes(1)
    expect([h.at('A'), h.at('B'), h.at('C'), h.at('D')]).toEqual([[40, 40], [320, 0], [620, 0], [900, 0]])
    releaseAt(328, 2)
    await settle(h.native)
    expect(h.stored()).toEqual([['A', 40, 40], ['B', 320, 0], ['C', 620, 0]])
    expect(h.native.calls.filter((c) => c.cmd.startsWith('update_node_position')).map((c) => c.cmd)).toEqual([
      'update_node_positions',
    ])
    const row = (t: string) => h.native.nodes.get(h.id(t))!
    expect([row('A').canvas_x, row('B').canvas_x, row('D').canvas_x]).toEqual([40, 320, 900])
  })

  it('Shift-dragging an unselected card adds it and moves the whole selection', async () => {
    const h = await dragHarness()
    h.store.selectedNodeIds = [h.id('C')]
    h.press('B', 300, 0, { shiftKey: true })
    moveTo(310, 0)
    releaseAt(310, 0)
    await settle(h.native)
    expect(h.stored()).toEqual([['C', 610, 0], ['B', 310, 0]])
  })
})

describe('dropping on a storyline', () => {
  it('puts the cards back and hands their ids and the pointer to the storyline panel', async () => {
    const h = await dragHarness()
    h.store.selectedNodeIds = ['A', 'B'].map(h.id)
    const dropped = vi.fn()
    window.addEventListener('node-dropped-on-storyline', dropped)
    h.press('B', 300, 0)
    moveTo(350, 80)
    setStorylineDropActive(true)
    releaseAt(350, 80)
    window.removeEventListener('node-dropped-on-storyline', dropped)
    await settle(h.native)
    expect([h.at('A'), h.at('B')]).toEqual([[13, 47], [300, 0]])
    expect((dropped.mock.calls[0]![0] as CustomEvent).detail).toEqual({ nodeIds: ['A', 'B'].map(h.id), x: 350, y: 80 })
    // Whatever reaches the native side holds the start positions.
    expect(new Set(h.stored().map((s) => s.join()))).toEqual(new Set(['A,13,47', 'B,300,0']))
  })
})

describe('a secondary press', () => {
  // The context menu's press started a drag whose release never came: the selection followed the
  // pointer to the menu's entries and stayed there unstored.
  it.each([
    ['alone', {}],
    ['with Alt', { altKey: true }],
    ['with Ctrl', { ctrlKey: true }],
  ])('%s neither drags, connects nor opens the note', async (_, keys) => {
    const h = await dragHarness({ edgeOptions: true })
    h.store.selectNode(h.id('A'))
    h.store.selectNode(h.id('B'), true)
    h.drag.onNodePointerDown(pointer('pointerdown', 300, 0, { button: 2, buttons: 2, ...keys }), h.id('B'))
    moveTo(340, 200, 2)
    moveTo(380, 400, 3)
    releaseAt(380, 400)
    await settle(h.native)
    expect([h.at('A'), h.at('B')]).toEqual([[13, 47], [300, 0]])
    expect(h.stored()).toEqual([])
    expect(h.drag.draggingNode.value).toBeNull()
    expect(h.edge.isCreatingEdge.value).toBe(false)
    expect(h.options.onFullscreenOpen).not.toHaveBeenCalled()
    expect(h.options.pushUndo).not.toHaveBeenCalled()
  })
})

describe('a drag that is cut short', () => {
  it.each([
    ['pointer cancellation', () => document.dispatchEvent(pointer('pointercancel', 0, 0))],
    ['loss of window focus', () => window.dispatchEvent(new Event('blur'))],
    ['a move without buttons', () => moveTo(500, 500, 0)],
  ])('by %s keeps and stores the positions reached, without the release work', async (_, cut) => {
    const h = await dragHarness()
    const version = h.store.nodeLayoutVersion
    h.press('B', 300, 0)
    moveTo(340, 10)
    cut()
    await settle(h.native)
    expect(h.stored()).toEqual([['B', 340, 10]])
    expect(h.store.nodeLayoutVersion).toBe(version)
    expect(h.options.setLastDragEndTime).not.toHaveBeenCalled()
    expect(h.drag.draggingNode.value).toBeNull()
    expect(document.body.classList.contains('node-dragging')).toBe(false)
    moveTo(600, 600)
    expect(h.at('B')).toEqual([340, 10])
  })

  it('ends with the scope that created it, keeping where the card got to', async () => {
    const h = await dragHarness()
    const scope = effectScope()
    const drag = scope.run(() => useNodeDrag(h.options))!
    drag.onNodePointerDown(pointer('pointerdown', 300, 0, { buttons: 1 }), h.id('B'))
    moveTo(320, 0)
    scope.stop()
    await settle(h.native)
    expect(h.stored()).toEqual([['B', 320, 0]])
    moveTo(400, 0)
    expect(h.at('B')).toEqual([320, 0])
  })
})
