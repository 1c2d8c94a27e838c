import { describe, expect, it } from 'vitest'
import { pushedPosition, useOverlapPush } from '../../../src/canvas/layout/useOverlapPush'
import { settle, startStore } from '../../stores/storeHarness'

// The note pushing the others is a 200 x 100 card at (0, 0): its centre is (100, 50).
const box = { x: 0, y: 0, w: 200, h: 100 }

describe('where a crowding card goes', () => {
  it.each<[string, { x: number; y: number; w: number; h: number }, { x: number; y: number } | null]>([
    ['right of it, overlapping', { x: 150, y: 20, w: 100, h: 100 }, { x: 250, y: 20 }],
    ['left of it, overlapping', { x: -80, y: 0, w: 100, h: 100 }, { x: -150, y: 0 }],
    ['below it, within the margin', { x: 20, y: 140, w: 100, h: 60 }, { x: 20, y: 150 }],
    ['above it, within the margin', { x: 60, y: -90, w: 100, h: 60 }, { x: 60, y: -110 }],
    // Centres (100, 50) and (150, 100): 50 apart both ways, so horizontal.
    ['as far apart on both axes: sideways', { x: 100, y: 50, w: 100, h: 100 }, { x: 250, y: 50 }],
    ['on the very same centre: to the right', { x: 0, y: 0, w: 200, h: 100 }, { x: 250, y: 0 }],
    ['49 units right of its edge', { x: 249, y: 0, w: 100, h: 100 }, { x: 250, y: 0 }],
    ['exactly 50 units right of its edge: clear', { x: 250, y: 0, w: 100, h: 100 }, null],
    ['exactly 50 units below it: clear', { x: 0, y: 150, w: 100, h: 100 }, null],
    ['near on one axis only: clear', { x: 100, y: 400, w: 100, h: 100 }, null],
  ])('a card %s', (_, other, expected) => {
    expect(pushedPosition(box, other)).toEqual(expected)
  })
})

describe('pushing through the nodes store', () => {
  it('moves the crowding cards of the view but not the kept ones, stores each move and records no undo', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'Focus', canvas_x: 0, canvas_y: 0, width: 200, height: 100 })
      n.addNode({ title: 'Crowd', canvas_x: 150, canvas_y: 20, width: 100, height: 100 })
      n.addNode({ title: 'Kept', canvas_x: 20, canvas_y: 120, width: 100, height: 60 })
      // No stored size: counted as 200 x 120.
      n.addNode({ title: 'Unsized', canvas_x: -220, canvas_y: 0, width: 0, height: 0 })
      n.addNode({ title: 'Far', canvas_x: 2000, canvas_y: 2000 })
      n.addWorkspace({ id: 'w1', name: 'One' })
      n.addNode({ title: 'Elsewhere', canvas_x: 10, canvas_y: 10, workspace_id: 'w1' })
    })
    const id = (title: string) => store.nodes.find((n) => n.title === title)!.id
    const push = useOverlapPush({
      getNode: (nid) => store.getNode(nid),
      getFilteredNodes: () => store.filteredNodes,
      updateNodePosition: (nid, x, y) => store.updateNodePosition(nid, x, y),
    })
    const version = store.nodeLayoutVersion
    push.pushOverlappingNodesAwayExcept(id('Focus'), new Set([id('Focus'), id('Kept')]))
    await settle(native)
    const at = (title: string) => [store.getNode(id(title))!.canvas_x, store.getNode(id(title))!.canvas_y]
    expect(at('Crowd')).toEqual([250, 20])
    expect(at('Unsized')).toEqual([-250, 0])
    expect(at('Kept')).toEqual([20, 120])
    expect(at('Far')).toEqual([2000, 2000])
    expect(at('Elsewhere')).toEqual([10, 10])
    expect(native.callsOf('update_node_position')).toEqual([
      { id: id('Crowd'), x: 250, y: 20 },
      { id: id('Unsized'), x: -250, y: 0 },
    ])
    expect(store.nodeLayoutVersion).toBe(version + 2)
  })

  it('a note that is gone pushes nothing', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'A' })
    })
    const push = useOverlapPush({
      getNode: (nid) => store.getNode(nid),
      getFilteredNodes: () => store.filteredNodes,
      updateNodePosition: (nid, x, y) => store.updateNodePosition(nid, x, y),
    })
    push.pushOverlappingNodesAwayExcept('gone', new Set())
    await settle(native)
    expect(native.calls).toEqual([])
  })
})
