import { describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, onMounted, ref } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import { CullingGrid } from '../../../src/canvas/view/cullingGrid'
import { cullingMargin, cullingRect, useViewportCulling } from '../../../src/canvas/view/useViewportCulling'
import { cardsSettled, loadCanvasStore, mountCanvasHost, useCanvasHarness } from '../canvasHarness'
import { mountWith } from './viewStateHarness'

const node = (id: string, x: number, y: number, width = 200, height = 120): Node => ({
  id, title: id, file_path: null, markdown_content: '', node_type: 'note', canvas_x: x, canvas_y: y,
  width, height, z_index: 0, color_theme: null, is_collapsed: false, tags: null,
  workspace_id: null, checksum: null, created_at: 0, updated_at: 0, deleted_at: null,
})

/** Notes far off to the right, to bring a list across the grid threshold. */
const filler = (count: number): Node[] => Array.from({ length: count }, (_, i) => node(`far${i}`, 1e6 + i * 300, 1e6))

// Scale 1 at offset 0 in a 1000 × 800 viewport unless a test says otherwise.
function cull(list: Node[], selected: string[] = [], deferIndex?: (build: () => void) => void) {
  const view = { scale: ref(1), offsetX: ref(0), offsetY: ref(0) }
  const displayNodes = ref<readonly Node[]>(list)
  const selectedNodeIds = ref<readonly string[]>(selected)
  const nodeLayoutVersion = ref(0)
  const scope = effectScope()
  const culling = scope.run(() =>
    useViewportCulling({ ...view, displayNodes, selectedNodeIds, nodeLayoutVersion, deferIndex }),
  )!
  culling.viewportWidth.value = 1000
  culling.viewportHeight.value = 800
  const ids = () => culling.visibleNodes.value.map((n) => n.id)
  return { ...view, ...culling, displayNodes, selectedNodeIds, nodeLayoutVersion, ids, stop: () => scope.stop() }
}

describe('CullingGrid', () => {
  it.each([
    ['a card inside one cell', node('a', 10, 10), ['0,0']],
    ['a card across a corner', node('a', 450, 480), ['0,0', '0,1', '1,0', '1,1']],
    ['negative coordinates', node('a', -10, -600), ['-1,-1', '-1,-2', '0,-1', '0,-2']],
    ['missing sizes count as 200 × 120', node('a', 350, 0, 0, 0), ['0,0', '1,0']],
    ['a right edge exactly on a cell line', node('a', 300, 0, 200, 120), ['0,0', '1,0']],
  ])('%s', (_name, n, cells) => {
    const grid = new CullingGrid()
    grid.insert(n)
    expect([...grid.cells.keys()].sort()).toEqual(cells)
    expect(grid.getStats()).toEqual({ cellCount: cells.length, nodeCount: 1, avgNodesPerCell: 1 })
  })

  it('answers the union of the cells a rectangle covers, and build starts afresh', () => {
    const grid = new CullingGrid()
    grid.build([node('a', 0, 0), node('b', 600, 0), node('c', 2000, 2000), node('d', 450, 450)])
    expect([...grid.queryViewport(0, 0, 499, 499)].sort()).toEqual(['a', 'd'])
    expect([...grid.queryViewport(500, 0, 999, 10)].sort()).toEqual(['b', 'd'])
    expect(grid.queryViewport(-5000, -5000, -1, -1).size).toBe(0)
    // Wider than the occupied cells: every note, found by walking the cells instead.
    expect([...grid.queryViewport(-1e7, -1e7, 1e7, 1e7)].sort()).toEqual(['a', 'b', 'c', 'd'])
    expect(grid.getStats()).toEqual({ cellCount: 5, nodeCount: 4, avgNodesPerCell: 7 / 5 })

    grid.build([node('e', 0, 0)])
    expect([...grid.queryViewport(-1e7, -1e7, 1e7, 1e7)]).toEqual(['e'])
    expect(grid.getStats()).toEqual({ cellCount: 1, nodeCount: 1, avgNodesPerCell: 1 })
    grid.build([])
    expect(grid.getStats()).toEqual({ cellCount: 0, nodeCount: 0, avgNodesPerCell: 0 })
  })

  it('inserting a note again moves it instead of leaving it in its old cells', () => {
    const grid = new CullingGrid()
    grid.insert(node('a', 0, 0))
    grid.insert(node('a', 5000, 5000))
    expect(grid.queryViewport(0, 0, 100, 100).size).toBe(0)
    expect([...grid.queryViewport(5000, 5000, 5100, 5100)]).toEqual(['a'])
    expect(grid.getStats().nodeCount).toBe(1)
  })

  it('a card of absurd size is built at once and offered to every query', () => {
    const grid = new CullingGrid()
    const started = Date.now()
    grid.build([node('huge', 0, 0, 1e12, 1e12), node('endless', 0, 0, Infinity, 120), node('a', 0, 0)])
    expect(Date.now() - started).toBeLessThan(1000)
    expect([...grid.queryViewport(9e6, 9e6, 9e6 + 10, 9e6 + 10)].sort()).toEqual(['endless', 'huge'])
    expect(grid.getStats().nodeCount).toBe(3)
  })

  it('a note without numeric coordinates is in no cell', () => {
    const grid = new CullingGrid()
    grid.build([node('bad', Number.NaN, 0)])
    expect(grid.getStats()).toEqual({ cellCount: 0, nodeCount: 0, avgNodesPerCell: 0 })
    expect(grid.queryViewport(-1e9, -1e9, 1e9, 1e9).size).toBe(0)
  })
})

describe('culling rectangle', () => {
  it.each([
    [0.01, 1000],
    [0.05, 1000],
    [0.5, 1000],
    [1, 500],
    [2, 250],
    [10, 50],
  ])('at scale %s the margin is %s units', (scale, margin) => {
    expect(cullingMargin(scale)).toBe(margin)
  })

  it('spans the viewport in canvas units plus the margin', () => {
    expect(cullingRect(2, 100, -50, 1000, 800)).toEqual({ left: -300, top: -225, right: 700, bottom: 675 })
  })
})

describe('useViewportCulling', () => {
  // Cards just inside and just outside the left margin at each scale, with and without the grid.
  it.each([
    // scale, margin: a card whose right edge touches left = -margin is visible, one unit further is not
    [0.05, 1000],
    [2, 250],
  ])('at scale %s the margin is %s units on both paths', (scale, margin) => {
    for (const extra of [0, 300]) {
      const inside = node('inside', -margin - 200, 0)
      const outside = node('outside', -margin - 201, 0)
      const c = cull([inside, outside, ...filler(extra)])
      c.scale.value = scale
      expect(c.ids().filter((id) => !id.startsWith('far'))).toEqual(['inside'])
      c.stop()
    }
  })

  it.each([199, 200, 201])('a selected card far outside the view stays visible among %s notes', (count) => {
    const list = [...filler(count - 2), node('near', 10, 10), node('lost', -1e6, -1e6)]
    const c = cull(list, ['lost', 'missing'])
    expect(c.ids()).toEqual(['near', 'lost'])
    c.selectedNodeIds.value = []
    expect(c.ids()).toEqual(['near'])
    c.stop()
  })

  // A fixed pseudo-random scatter so both paths meet cards on every side of the rectangle.
  function scatter(count: number): Node[] {
    let seed = 7
    const next = () => {
      seed = (seed * 16807) % 2147483647
      return seed / 2147483647
    }
    return Array.from({ length: count }, (_, i) =>
      node(`n${i}`, Math.round(next() * 12000 - 6000), Math.round(next() * 9000 - 4500), 50 + Math.round(next() * 600), 0),
    )
  }
  const views = [
    { scale: 1, offsetX: 0, offsetY: 0 },
    { scale: 0.3, offsetX: 420, offsetY: -90 },
    { scale: 2.5, offsetX: -3000, offsetY: 2500 },
    { scale: 0.05, offsetX: 500, offsetY: 400 },
  ]

  it.each([199, 200, 201])('the linear test and the grid agree with %s notes, in list order', (count) => {
    const list = scatter(count)
    const c = cull(list, ['n3', 'n150'])
    for (const v of views) {
      c.scale.value = v.scale
      c.offsetX.value = v.offsetX
      c.offsetY.value = v.offsetY
      const r = cullingRect(v.scale, v.offsetX, v.offsetY, 1000, 800)
      const expected = list
        .filter((n) => ['n3', 'n150'].includes(n.id) || (n.canvas_x + n.width >= r.left && n.canvas_x <= r.right && n.canvas_y + 120 >= r.top && n.canvas_y <= r.bottom))
        .map((n) => n.id)
      expect(c.ids()).toEqual(expected)
    }
    c.stop()
  })

  it.each([50, 300])('the same array while the same notes stay in view (%s notes)', async (count) => {
    const c = cull([node('a', 0, 0), node('b', 300, 0), node('c', 5000, 0), ...filler(count)])
    const first = c.visibleNodes.value
    const firstIds = c.visibleNodeIds.value
    expect(c.ids()).toEqual(['a', 'b'])
    c.offsetX.value = -40
    c.selectedNodeIds.value = ['a']
    c.viewportWidth.value = 1200
    expect(c.visibleNodes.value).toBe(first)
    expect(c.visibleNodeIds.value).toBe(firstIds)

    // The selected card stays, however far the view goes.
    c.offsetX.value = -3600
    expect(c.visibleNodes.value).not.toBe(first)
    expect(c.ids()).toEqual(['a', 'c'])
    c.selectedNodeIds.value = []
    expect(c.ids()).toEqual(['c'])
    expect([...c.visibleNodeIds.value]).toEqual(['c'])

    // A new list holding the same notes is a new answer: its items may be other objects.
    const again = c.visibleNodes.value
    c.displayNodes.value = [...c.displayNodes.value]
    expect(c.visibleNodes.value).not.toBe(again)
    c.stop()
  })

  it('a note moved in place is found where it went once the layout version moves', () => {
    const list = [node('a', 0, 0), ...filler(300)]
    const c = cull(list)
    expect(c.ids()).toEqual(['a'])
    list[1]!.canvas_x = 300
    list[1]!.canvas_y = 300
    c.nodeLayoutVersion.value++
    expect(c.ids()).toEqual(['a', 'far0'])
    list[0]!.canvas_x = 1e7
    c.nodeLayoutVersion.value++
    expect(c.ids()).toEqual(['far0'])
    c.stop()
  })

  it('a grid build put off answers like the grid meanwhile, and one left stale is dropped', () => {
    const queries = vi.spyOn(CullingGrid.prototype, 'visitViewport')
    const waiting: (() => void)[] = []
    const list = [node('a', 0, 0), ...filler(300)]
    const c = cull(list, [], (build) => waiting.push(build))
    expect(c.ids()).toEqual(['a'])
    expect(waiting).toHaveLength(1)
    expect(queries).not.toHaveBeenCalled()

    // A note moved before the build ran: that build belongs to the old layout.
    list[1]!.canvas_x = 300
    list[1]!.canvas_y = 300
    c.nodeLayoutVersion.value++
    expect(c.ids()).toEqual(['a', 'far0'])
    // Another list before either build ran.
    const next = [node('b', 50, 50), ...filler(300)]
    c.displayNodes.value = next
    expect(c.ids()).toEqual(['b'])
    expect(waiting).toHaveLength(3)
    waiting[0]!()
    waiting[1]!()
    c.offsetX.value = -10
    expect(c.ids()).toEqual(['b'])
    expect(queries).not.toHaveBeenCalled()

    waiting[2]!()
    c.offsetX.value = -1e6 + 100
    c.offsetY.value = -1e6 + 100
    expect(c.ids()).toEqual(['far0', 'far1', 'far2', 'far3', 'far4'])
    expect(queries).toHaveBeenCalled()
    queries.mockRestore()
    c.stop()
  })

  it('an empty list and a list that shrinks below the grid threshold', () => {
    const c = cull([])
    expect(c.visibleNodes.value).toEqual([])
    c.displayNodes.value = [node('a', 0, 0), ...filler(250)]
    expect(c.ids()).toEqual(['a'])
    c.displayNodes.value = [node('b', 10, 10), node('c', 1e6, 0)]
    expect(c.ids()).toEqual(['b'])
    c.stop()
  })

  it('a list grown in place is indexed again', () => {
    const c = cull([node('a', 0, 0), ...filler(250)])
    expect(c.ids()).toEqual(['a'])
    ;(c.displayNodes.value as Node[]).push(node('b', 100, 100))
    expect(c.ids()).toEqual(['a', 'b'])
    c.stop()
  })

  it('after a window resize the window size wins over the one the canvas set, until unmount', async () => {
    let culling!: ReturnType<typeof useViewportCulling>
    const canvasListener = () => {
      culling.viewportWidth.value = 640
      culling.viewportHeight.value = 480
    }
    const mount = mountWith(() => {
      // The canvas adds its own resize listener first and writes the viewport element's size.
      onMounted(() => window.addEventListener('resize', canvasListener))
      culling = useViewportCulling({
        scale: ref(1), offsetX: ref(0), offsetY: ref(0), displayNodes: ref([]),
        selectedNodeIds: ref([]), nodeLayoutVersion: ref(0),
      })
      return culling
    })
    await nextTick()
    window.dispatchEvent(new Event('resize'))
    expect([culling.viewportWidth.value, culling.viewportHeight.value]).toEqual([window.innerWidth, window.innerHeight])
    mount.unmount()
    culling.viewportWidth.value = 1
    window.dispatchEvent(new Event('resize'))
    // Only the canvas's stand-in listener is left; the culling's own is gone.
    expect(culling.viewportWidth.value).toBe(640)
    window.removeEventListener('resize', canvasListener)
  })
})

describe('the canvas', () => {
  useCanvasHarness()

  const cardTitles = (host: HTMLElement) =>
    [...host.querySelectorAll('.node-card')].map((card) => card.getAttribute('data-node-id'))

  it('gives cards only to the notes near the view, and to all of them once the view fits them', async () => {
    localStorage.setItem('kavex-canvas-view', JSON.stringify({ scale: 1, offsetX: 0, offsetY: 0 }))
    const ids: Record<string, string> = {}
    await loadCanvasStore((native) => {
      for (const [title, x] of [['near', 0], ['beside', 1300], ['far', 20000]] as const) {
        ids[title] = native.addNode({ title, canvas_x: x, canvas_y: 0 }).id
      }
    })
    vi.useFakeTimers()
    const { host } = await mountCanvasHost()
    // 1000 px wide at scale 1 plus a 500 unit margin: the card at 1300 is just within it.
    expect(cardTitles(host).sort()).toEqual([ids.near, ids.beside].sort())
    vi.advanceTimersByTime(50)
    await nextTick()
    await cardsSettled(host)
    expect(cardTitles(host).sort()).toEqual([ids.near, ids.beside, ids.far].sort())
  })

  it('601 notes in view are bubbles: not one card is mounted', async () => {
    await loadCanvasStore((native) => {
      for (let i = 0; i < 601; i++) native.addNode({ title: `n${i}`, canvas_x: (i % 25) * 40, canvas_y: Math.floor(i / 25) * 30 })
    })
    vi.useFakeTimers()
    const { host } = await mountCanvasHost()
    vi.advanceTimersByTime(50)
    await nextTick()
    await nextTick()
    expect(host.querySelectorAll('.node-card')).toHaveLength(0)
  })
})
