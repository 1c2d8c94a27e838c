// Layout requests on the canvas against the real nodes store over the fake native: which cards move,
// how the result reaches the store (animated or in batches), undo entries, and the one-at-a-time guard.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { setLogLevel } from '../../../src/bridge/logger'
import { applyForceLayout } from '../../../src/canvas/layout/forceLayout'
import { applyHierarchicalLayout } from '../../../src/canvas/layout/hierarchicalLayout'
import { useCanvasLayout } from '../../../src/canvas/layout/useCanvasLayout'
import { useNeighborhood } from '../../../src/canvas/layout/useNeighborhood'
import { nodeLayoutOf } from '../../../src/panels/nodeLayout'
import type { FakeNative } from '../../fakeNative'
import { loadCanvasStore } from '../canvasHarness'

// The real layouts run; the wrappers only let a test read what the dispatcher asked for.
vi.mock('../../../src/canvas/layout/forceLayout', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../../src/canvas/layout/forceLayout')>()
  return { ...real, applyForceLayout: vi.fn(real.applyForceLayout) }
})
vi.mock('../../../src/canvas/layout/hierarchicalLayout', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../../src/canvas/layout/hierarchicalLayout')>()
  return { ...real, applyHierarchicalLayout: vi.fn(real.applyHierarchicalLayout) }
})

const rect = { left: 0, top: 0, width: 800, height: 600 }
const frame = 16

afterEach(() => {
  vi.useRealTimers()
  vi.mocked(applyForceLayout).mockClear()
  vi.mocked(applyHierarchicalLayout).mockClear()
  setLogLevel('warn')
})

/** `count` cards scattered on a diagonal; `link` adds edges between the nth cards. */
async function canvasWith(count: number, links: [number, number][] = []) {
  const { native, store } = await loadCanvasStore((n) => {
    const ids = Array.from({ length: count }, (_, i) => n.addNode({ title: `N${i}`, canvas_x: i * 37, canvas_y: (i * 53) % 900 }).id)
    for (const [a, b] of links) n.addEdge({ source_node_id: ids[a]!, target_node_id: ids[b]! })
  })
  vi.useFakeTimers()
  const pushUndo = vi.fn()
  const view = { scale: ref(1), offsetX: ref(0), offsetY: ref(0) }
  const neighborhood = useNeighborhood({ store, ...view, getCanvasRect: () => rect })
  const layout = useCanvasLayout({
    store,
    ...view,
    getCanvasRect: () => rect,
    pushUndo,
    getLayoutOverlay: () => neighborhood.getLayoutOverlay(),
  })
  const ids = store.filteredNodes.map((n) => n.id)
  const where = () => new Map(store.filteredNodes.map((n) => [n.id, { x: n.canvas_x, y: n.canvas_y }]))
  return { native, store, layout, neighborhood, pushUndo, ids, where }
}

const stored = (native: FakeNative) => native.positionWrites()

function storedOncePerCard(native: FakeNative, where: Map<string, { x: number; y: number }>): void {
  const calls = stored(native)
  expect(calls.map((c) => c.id).sort()).toEqual([...where.keys()].sort())
  for (const c of calls) expect({ x: c.x, y: c.y }).toEqual(where.get(c.id))
}

describe('layout requests', () => {
  it('packs 500 cards and animates them: nothing is stored before the end, then each card once', async () => {
    const { native, layout, pushUndo, where, store } = await canvasWith(500, [[0, 1], [1, 2]])
    const before = where()
    await layout.autoLayout('grid')
    expect(pushUndo).toHaveBeenCalledTimes(1)
    expect(layout.isAnimating.value).toBe(true)
    await vi.advanceTimersByTimeAsync(250)
    expect(where()).not.toEqual(before)
    expect(stored(native)).toEqual([])
    await vi.advanceTimersByTimeAsync(300)
    expect(layout.isAnimating.value).toBe(false)
    storedOncePerCard(native, where())
    expect(native.callsOf('update_node_positions')).toHaveLength(1)
    // Packed a gap apart; the first card has the most links and goes top left.
    const after = where()
    const first = after.get(store.filteredNodes[1]!.id)!
    for (const p of after.values()) expect(p.y >= first.y && (p.y > first.y || p.x >= first.x)).toBe(true)
  })

  it('puts 501 cards on the plain grid in batches of 200 a frame, without animation', async () => {
    const { native, layout, where, ids } = await canvasWith(501)
    const corners = [...where().values()]
    const meanX = corners.reduce((s, p) => s + p.x, 0) / 501
    const meanY = corners.reduce((s, p) => s + p.y, 0) / 501
    const done = layout.autoLayout('grid')
    expect(stored(native)).toHaveLength(200)
    expect(layout.isAnimating.value).toBe(false)
    await vi.advanceTimersByTimeAsync(frame)
    expect(stored(native)).toHaveLength(400)
    await vi.advanceTimersByTimeAsync(frame)
    await done
    storedOncePerCard(native, where())
    // One call a frame.
    expect(native.callsOf('update_node_positions').map((c) => (c.positions as unknown[]).length)).toEqual([200, 200, 101])
    // 23 columns and 22 rows of 560 × 480 cells around the mean corner.
    const at = where()
    expect(at.get(ids[0]!)!.x).toBeCloseTo(meanX - (23 * 560) / 2, 6)
    expect(at.get(ids[0]!)!.y).toBeCloseTo(meanY - (22 * 480) / 2, 6)
    expect(at.get(ids[24]!)!.x - at.get(ids[0]!)!.x).toBeCloseTo(560, 6)
    expect(at.get(ids[24]!)!.y - at.get(ids[0]!)!.y).toBeCloseTo(480, 6)
    expect(layout.isAnimating.value).toBe(false)
  })

  it.each([
    [100, 400],
    [101, 200],
  ])('runs the force layout of %i cards for %i ticks, animated, then stores each card once', async (count, ticks) => {
    const { native, layout, where } = await canvasWith(count, [[0, 1], [2, 3]])
    await layout.autoLayout('force')
    expect(vi.mocked(applyForceLayout).mock.calls.map((c) => c[2]?.iterations)).toEqual([ticks])
    expect(layout.isAnimating.value).toBe(true)
    await vi.advanceTimersByTimeAsync(800 + frame)
    storedOncePerCard(native, where())
  })

  it.each([
    [2000, 'network-simplex'],
    [2001, 'longest-path'],
  ])('lays out %i cards in layers with the %s ranker after a 10 ms timer, the result in batches', async (count, ranker) => {
    const { native, layout, where } = await canvasWith(count)
    vi.mocked(applyHierarchicalLayout).mockImplementationOnce(async (cards) => new Map(cards.map((c) => [c.id, { x: c.x + 5, y: c.y - 5 }])))
    const done = layout.autoLayout('hierarchical')
    await vi.advanceTimersByTimeAsync(9)
    expect(applyHierarchicalLayout).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(vi.mocked(applyHierarchicalLayout).mock.calls[0]![2]).toMatchObject({ direction: 'TB', ranker })
    expect(stored(native)).toHaveLength(200)
    await vi.advanceTimersByTimeAsync(frame * 10)
    await done
    expect(layout.isAnimating.value).toBe(false)
    storedOncePerCard(native, where())
  })

  it('with three of ten cards selected moves only those, centred on their own mean centre', async () => {
    const { native, store, layout, where, ids } = await canvasWith(10)
    const chosen = [ids[2]!, ids[5]!, ids[9]!]
    store.selectedNodeIds = chosen
    const before = where()
    const centre = (at: Map<string, { x: number; y: number }>) => {
      const xs = chosen.map((id) => at.get(id)!.x)
      const ys = chosen.map((id) => at.get(id)!.y)
      return { mean: { x: xs.reduce((s, v) => s + v, 0) / 3 + 100, y: ys.reduce((s, v) => s + v, 0) / 3 + 60 }, xs, ys }
    }
    await layout.autoLayout('grid')
    await vi.advanceTimersByTimeAsync(500 + frame)
    const after = where()
    for (const id of ids) if (!chosen.includes(id)) expect(after.get(id)).toEqual(before.get(id))
    expect(stored(native).map((c) => c.id).sort()).toEqual([...chosen].sort())
    const { xs, ys } = centre(after)
    const want = centre(before).mean
    expect((Math.min(...xs) + Math.max(...xs) + 200) / 2).toBeCloseTo(want.x, 6)
    expect((Math.min(...ys) + Math.max(...ys) + 120) / 2).toBeCloseTo(want.y, 6)
  })

  it('drops a request that arrives while one is computing, with the debug line', async () => {
    setLogLevel('debug')
    const { layout, pushUndo } = await canvasWith(5)
    const first = layout.autoLayout('hierarchical')
    await layout.autoLayout('grid')
    expect(console.debug).toHaveBeenCalledWith('[Layout] Skipping - layout already in progress')
    expect(pushUndo).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(10)
    await first
    // The mark is gone once the first request ends.
    await layout.autoLayout('grid')
    expect(pushUndo).toHaveBeenCalledTimes(2)
  })

  it('clears the mark when a layout fails, keeping the undo entry it took', async () => {
    const { layout, pushUndo } = await canvasWith(5)
    vi.mocked(applyForceLayout).mockRejectedValueOnce(new Error('library did not load'))
    await expect(layout.autoLayout('force')).rejects.toThrow('library did not load')
    expect(pushUndo).toHaveBeenCalledTimes(1)
    await layout.autoLayout('grid')
    expect(pushUndo).toHaveBeenCalledTimes(2)
  })

  it('settles a running animation first: its targets land and are stored before the next layout starts', async () => {
    // The same cards laid out to the end give the grid's targets.
    const whole = await canvasWith(12, [[0, 1]])
    await whole.layout.autoLayout('grid')
    await vi.advanceTimersByTimeAsync(600)
    const targets = whole.store.filteredNodes.map((n) => ({ x: n.canvas_x, y: n.canvas_y }))
    vi.useRealTimers()

    const { native, store, layout, pushUndo } = await canvasWith(12, [[0, 1]])
    const undone: { x: number; y: number }[][] = []
    pushUndo.mockImplementation(() => undone.push(store.filteredNodes.map((n) => ({ x: n.canvas_x, y: n.canvas_y }))))
    await layout.autoLayout('grid')
    await vi.advanceTimersByTimeAsync(100)
    expect(stored(native)).toEqual([])
    await layout.autoLayout('force')
    // Undoing the force layout goes back to the grid's stored places, not to a frame of its animation.
    expect(undone[1]).toEqual(targets)
    const settled = stored(native).slice(0, 12)
    expect(settled.map((c) => c.id)).toEqual(store.filteredNodes.map((n) => n.id))
    expect(settled.map((c) => ({ x: c.x, y: c.y }))).toEqual(targets)
    // The force layout started from the settled places.
    const entered = vi.mocked(applyForceLayout).mock.calls.at(-1)![0]
    expect(entered.map((c) => ({ x: c.x, y: c.y }))).toEqual(targets)
    await vi.advanceTimersByTimeAsync(800 + frame)
    expect(stored(native)).toHaveLength(24)
  })
})

describe('radial layout on the canvas', () => {
  it.each([
    ['no card', 0],
    ['two cards', 2],
  ])('with %s selected moves nothing and records no undo entry', async (_name, selected) => {
    const { native, store, layout, pushUndo, where, ids } = await canvasWith(6, [[0, 1], [0, 2]])
    store.selectedNodeIds = ids.slice(0, selected)
    const before = where()
    const events = vi.fn()
    window.addEventListener('kavex-radial-z-order', events)
    await layout.autoLayout('radial')
    await vi.advanceTimersByTimeAsync(1000)
    window.removeEventListener('kavex-radial-z-order', events)
    expect([where(), pushUndo.mock.calls.length, stored(native), events.mock.calls.length]).toEqual([before, 0, [], 0])
  })

  it('arranges the whole graph around the one selected card, announces the order and stores at the end', async () => {
    const { native, store, layout, pushUndo, where, ids } = await canvasWith(9, [[0, 1], [0, 2], [2, 3]])
    store.selectedNodeIds = [ids[0]!]
    const orders: unknown[] = []
    const listener = (e: Event) => orders.push((e as CustomEvent).detail)
    window.addEventListener('kavex-radial-z-order', listener)
    await layout.autoLayout('radial')
    window.removeEventListener('kavex-radial-z-order', listener)
    expect(pushUndo).toHaveBeenCalledTimes(1)
    // Announced as the animation starts: every card, the unlinked ones too.
    expect(orders).toHaveLength(1)
    expect([...(orders[0] as string[])].sort()).toEqual([...ids].sort())
    expect(stored(native)).toEqual([])
    await vi.advanceTimersByTimeAsync(600 + frame)
    storedOncePerCard(native, where())
    expect(where().get(ids[0]!)).toEqual({ x: 0, y: 0 })
  })

  it('sets more than 200 results in batches of 100', async () => {
    const links = Array.from({ length: 240 }, (_, i): [number, number] => [0, i + 1])
    const { native, store, layout, where, ids } = await canvasWith(241, links)
    store.selectedNodeIds = [ids[0]!]
    const done = layout.autoLayout('radial')
    expect(stored(native)).toHaveLength(100)
    expect(layout.isAnimating.value).toBe(false)
    await vi.advanceTimersByTimeAsync(frame * 3)
    await done
    storedOncePerCard(native, where())
  })
})

describe('layouts inside the neighbourhood view', () => {
  it.each([
    ['force', 10],
    ['hierarchical', 10],
    ['grid', 600],
    ['radial', 10],
  ] as const)('%s over %i neighbours changes only the overlay', async (name, neighbours) => {
    const links = Array.from({ length: neighbours }, (_, i): [number, number] => [0, i + 1])
    const { native, layout, neighborhood, pushUndo, where, ids } = await canvasWith(neighbours + 3, links)
    const before = where()
    neighborhood.toggle(ids[0]!)
    const overlayBefore = new Map(neighborhood.neighborhoodPositions.value)
    const done = layout.autoLayout(name)
    await vi.advanceTimersByTimeAsync(10)
    await done
    const overlay = neighborhood.neighborhoodPositions.value
    expect(overlay.size).toBe(neighbours + 1)
    if (name !== 'radial') expect(overlay).not.toEqual(overlayBefore)
    expect([stored(native), pushUndo.mock.calls.length, layout.isAnimating.value]).toEqual([[], 0, false])
    expect(where()).toEqual(before)
    const shown = neighborhood.displayNodes.value
    expect(shown.map((n) => ({ x: n.canvas_x, y: n.canvas_y }))).toEqual(shown.map((n) => overlay.get(n.id)))
    // Leaving the view shows every card where it is stored.
    neighborhood.toggle()
    expect(new Map(neighborhood.displayNodes.value.map((n) => [n.id, { x: n.canvas_x, y: n.canvas_y }]))).toEqual(before)
  })
})

it('the L key’s layoutNodes runs the force layout with its own ticks and stores each card once', async () => {
  const { native, store, where } = await canvasWith(4, [[0, 1], [1, 2]])
  vi.useRealTimers()
  const corners = [...where().values()]
  await nodeLayoutOf(store).layoutNodes()
  expect(vi.mocked(applyForceLayout).mock.calls[0]![2]).toEqual({
    centerX: corners.reduce((s, p) => s + p.x, 0) / 4,
    centerY: corners.reduce((s, p) => s + p.y, 0) / 4,
    iterations: 400,
  })
  storedOncePerCard(native, where())
  expect(where()).not.toEqual(new Map(corners.map((p, i) => [store.filteredNodes[i]!.id, p])))
})
