import { describe, expect, it, vi } from 'vitest'
import { nextTick, provide, ref } from 'vue'
import { setContentUndoSink } from '../../src/stores/contentUndo'
import { useEdgesStore } from '../../src/stores/edges'
import { provideUndoHandlers, useUndoManager } from '../../src/stores/undo'
import type { CanvasHandle } from '../../src/panels/mcpAdapters'
import type { FakeNative } from '../fakeNative'
import { loadCanvasStore, mountCanvasHost, useCanvasHarness } from './canvasHarness'
import { eventually } from '../eventually'

// The whole canvas over the fake native with graphs large enough for its bubbles, and its floating
// controls and status bar driving the real operations behind them.

useCanvasHarness(() => setContentUndoSink(null))

interface MountOptions {
  /** Stands in for the shell's move-undo push (the layouts record one entry through it). */
  pushUndo?: () => void
}

/** The store is loaded with real timers; the canvas then mounts under fake ones and is fitted. */
async function mountCanvas(seed: (native: FakeNative) => void, options: MountOptions = {}) {
  const { native, store } = await loadCanvasStore(seed)
  const manager = useUndoManager({
    store: {
      getNode: store.getNode,
      getFilteredNodes: () => store.filteredNodes,
      updateNodePosition: (id, x, y) => store.updateNodePosition(id, x, y),
      updateNodeSize: (id, w, h) => store.updateNodeSize(id, w, h),
      updateNodeContent: (id, c, o) => store.updateNodeContent(id, c, o),
      updateNodeTitle: (id, t, o) => store.updateNodeTitle(id, t, o),
      updateNodeColor: (id, c) => store.updateNodeColor(id, c),
      restoreNode: (n) => store.restoreNode(n),
      restoreEdge: (e) => useEdgesStore().restoreEdge(e),
      deleteNode: (id) => store.deleteNode(id),
    },
    showToast: () => {},
  })
  vi.useFakeTimers()
  const canvas = ref<CanvasHandle | null>(null)
  const { host } = await mountCanvasHost({
    props: { ref: canvas },
    provides() {
      provide('showToast', () => {})
      provideUndoHandlers(provide, manager)
      if (options.pushUndo) provide('pushUndo', options.pushUndo)
    },
  })
  // The first fit comes 50 ms after the notes appear; cards then mount over a few frames.
  await vi.advanceTimersByTimeAsync(100)
  await nextTick()
  return { native, store, host, manager, handle: canvas.value! }
}

/** Notes on a grid, `columns` wide, 250 × 170 apart. */
function seedGrid(native: FakeNative, count: number, columns = 30): string[] {
  return Array.from({ length: count }, (_, i) =>
    native.addNode({ title: `Note ${i + 1}`, canvas_x: (i % columns) * 250, canvas_y: Math.floor(i / columns) * 170 }).id,
  )
}

const cards = (host: HTMLElement) => [...host.querySelectorAll<HTMLElement>('.node-card')].map((c) => c.getAttribute('data-node-id'))
const statusText = (host: HTMLElement) => host.querySelector('.canvas-status-bar')?.textContent?.replace(/\s+/g, ' ').trim() ?? ''
const control = (host: HTMLElement, tooltipStart: string) =>
  host.querySelector<HTMLElement>(`.canvas-controls [data-tooltip^="${tooltipStart}"]`)
const savedView = () => localStorage.getItem('kavex-canvas-view')

/** Lets the unawaited store calls reach the fake native under the fake timers. */
async function flush() {
  for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(20)
}

async function key(k: string, init: KeyboardEventInit = {}) {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...init }))
  await nextTick()
  await vi.advanceTimersByTimeAsync(50)
  await nextTick()
}

describe('the canvas with a large graph', () => {
  it('draws 600 notes as bubbles on one canvas with no card, and shows the large-graph badge', async () => {
    const { host } = await mountCanvas((n) => seedGrid(n, 600))
    expect(host.querySelector('canvas.lod-canvas')).not.toBeNull()
    expect(cards(host)).toEqual([])
    // The card layer rises above the bubbles so that an edited card stays on top of them.
    expect(host.querySelector('.nodes-layer')!.classList.contains('above-lod')).toBe(true)
    expect(statusText(host)).toContain('600/600 nodes')
    expect(host.querySelector('.canvas-status-bar .perf-badge')?.textContent?.trim()).toBe('PERF')
  })

  it('keeps the card being edited, alone, above the bubbles', async () => {
    let ids: string[] = []
    const { host, store } = await mountCanvas((n) => {
      ids = seedGrid(n, 600)
    })
    store.selectNode(ids[42]!)
    await nextTick()
    // Ctrl+F opens the in-card search of the one selected note, which starts editing it.
    await key('f', { ctrlKey: true })
    expect(cards(host)).toEqual([ids[42]])
    expect(host.querySelector('.node-card')!.classList.contains('editing')).toBe(true)
    expect(host.querySelector('canvas.lod-canvas')).not.toBeNull()
    expect(host.querySelector('.nodes-layer')!.classList.contains('above-lod')).toBe(true)
  })

  it('a double click on the bubble canvas away from every bubble creates exactly one note there', async () => {
    const { native, host } = await mountCanvas((n) => seedGrid(n, 600))
    const lod = host.querySelector<HTMLCanvasElement>('canvas.lod-canvas')!
    // Below the last row: the grid is wider than tall, so the fitted view has room under it.
    lod.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: 500, clientY: 790 }))
    await flush()
    expect(native.calls.filter((c) => c.cmd === 'create_node')).toHaveLength(1)
  })

  it.each([
    { name: 'bubbles', count: 600, mode: 'bubbles (canvas)', counts: '600 nodes' },
    { name: 'cards', count: 3, mode: 'cards (DOM + SVG)', counts: '3 nodes · 2 edges' },
  ])('the performance overlay names the drawing mode and what it draws ($name)', async ({ count, mode, counts }) => {
    localStorage.setItem('kavex_show_perf_overlay', 'true')
    const { host } = await mountCanvas((n) => {
      const ids = seedGrid(n, count)
      n.addEdge({ source_node_id: ids[0]!, target_node_id: ids[1]! })
      n.addEdge({ source_node_id: ids[1]!, target_node_id: ids[2]! })
    })
    // The overlay is fetched the first time it shows.
    await eventually(() => expect(host.querySelector('.perf-overlay')).not.toBeNull())
    const overlay = host.querySelector('.perf-overlay')?.textContent?.replace(/\s+/g, ' ') ?? ''
    expect(overlay).toContain(mode)
    expect(overlay).toContain(counts)
    expect(overlay).toContain('pan or zoom to measure')
  })

  it('a click on the minimap centres the canvas point under it without saving the view', async () => {
    const { host, handle } = await mountCanvas((n) => {
      n.addNode({ title: 'Only', canvas_x: 0, canvas_y: 0, width: 200, height: 120 })
    })
    expect(handle.getViewport()).toEqual({ x: -400, y: -340, zoom: 1 })
    const before = savedView()
    // The minimap's element sits at the page's origin here; its pixel (75, 75) is canvas point
    // (100, 100) for one 200 × 120 card at (0, 0).
    host.querySelector('.minimap')!.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 75, clientY: 75 }))
    await nextTick()
    expect(handle.getViewport()).toEqual({ x: -400, y: -300, zoom: 1 })
    await vi.advanceTimersByTimeAsync(1000)
    expect(savedView()).toBe(before)
  })
})

describe('the controls and the status bar of the canvas', () => {
  function seedChain(n: FakeNative): string[] {
    const ids = ['A', 'B', 'C', 'D'].map((title, i) => n.addNode({ title, canvas_x: i * 300, canvas_y: 0 }).id)
    n.addEdge({ source_node_id: ids[0]!, target_node_id: ids[1]! })
    n.addEdge({ source_node_id: ids[1]!, target_node_id: ids[2]! })
    return ids
  }

  it('a layout button shows "Layout running..." while the layout computes, then stores the result', async () => {
    const { native, host, store } = await mountCanvas(seedChain)
    expect(statusText(host)).not.toContain('Layout running...')
    const before = store.filteredNodes.map((n) => [n.canvas_x, n.canvas_y])
    control(host, 'Hierarchical Layout')!.click()
    await nextTick()
    expect(statusText(host)).toContain('Layout running...')
    await eventually(() => expect(statusText(host)).not.toContain('Layout running...'))
    // The result is animated in memory, then each card is stored once.
    await vi.advanceTimersByTimeAsync(1000)
    await flush()
    const stored = native.positionWrites()
    expect(stored).toHaveLength(4)
    expect(store.filteredNodes.map((n) => [n.canvas_x, n.canvas_y])).not.toEqual(before)
  })

  it('a layout that fails clears "Layout running..." and moves nothing', async () => {
    let undoAsked = 0
    const { native, host, store } = await mountCanvas(seedChain, {
      pushUndo: () => {
        undoAsked++
        throw new Error('the undo history is gone')
      },
    })
    const before = store.filteredNodes.map((n) => [n.canvas_x, n.canvas_y])
    control(host, 'Grid Layout')!.click()
    await nextTick()
    await vi.advanceTimersByTimeAsync(1000)
    await nextTick()
    expect(statusText(host)).not.toContain('Layout running...')
    expect(store.filteredNodes.map((n) => [n.canvas_x, n.canvas_y])).toEqual(before)
    expect(native.positionWrites()).toEqual([])
    expect(undoAsked).toBe(1)
    // A later request is not refused as if the first still ran.
    control(host, 'Grid Layout')!.click()
    await flush()
    expect(undoAsked).toBe(2)
    expect(statusText(host)).not.toContain('Layout running...')
  })

  it('N shows the first selected note and its neighbours; the depth drop-down widens the view; the button leaves it', async () => {
    let ids: string[] = []
    const { host, store, native } = await mountCanvas((n) => {
      ids = seedChain(n)
    })
    expect(cards(host).sort()).toEqual([...ids].sort())
    expect(host.querySelector('.canvas-controls select')).toBeNull()
    store.selectNode(ids[0]!)
    await key('n')
    expect(cards(host).sort()).toEqual([ids[0], ids[1]].sort())
    const depth = host.querySelector<HTMLSelectElement>('.canvas-controls select')!
    expect(depth.value).toBe('1')
    depth.value = '2'
    depth.dispatchEvent(new Event('change', { bubbles: true }))
    await nextTick()
    await vi.advanceTimersByTimeAsync(50)
    expect(cards(host).sort()).toEqual([ids[0], ids[1], ids[2]].sort())
    // The button acts on the press itself.
    control(host, 'Neighborhood View')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }))
    control(host, 'Neighborhood View')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true }))
    await nextTick()
    await vi.advanceTimersByTimeAsync(50)
    expect(cards(host).sort()).toEqual([...ids].sort())
    expect(host.querySelector('.canvas-controls select')).toBeNull()
    // The view's arrangement was never stored.
    await flush()
    expect(native.positionWrites()).toEqual([])
  })

  it('Fit Nodes to Content saves the text being edited at once, then sizes the notes 500 ms later', async () => {
    let ids: string[] = []
    const { host, store, native } = await mountCanvas((n) => {
      ids = seedChain(n)
    })
    const card = host.querySelector<HTMLElement>(`.node-card[data-node-id="${ids[0]}"]`)!
    card.querySelector('.node-content')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await vi.advanceTimersByTimeAsync(10)
    await nextTick()
    const editor = card.querySelector<HTMLTextAreaElement>('.inline-editor')!
    editor.value = 'Typed just now'
    editor.dispatchEvent(new Event('input'))
    await nextTick()
    const relaid = vi.spyOn(store, 'triggerLayoutUpdate')
    control(host, 'Fit Nodes to Content')!.click()
    // Well before the editor's own one-second save.
    await vi.advanceTimersByTimeAsync(50)
    expect(native.calls.filter((c) => c.cmd === 'save_node_content').map((c) => c.args.content)).toEqual(['Typed just now'])
    await vi.advanceTimersByTimeAsync(400)
    expect(relaid).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(100)
    expect(relaid).toHaveBeenCalledTimes(1)
  })

  it('a press on the controls neither pans the canvas nor clears the selection', async () => {
    let ids: string[] = []
    const { host, store, handle } = await mountCanvas((n) => {
      ids = seedChain(n)
    })
    store.selectNode(ids[1]!)
    await nextTick()
    const view = handle.getViewport()
    const zoom = control(host, 'Zoom In')!
    zoom.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, clientX: 900, clientY: 700 }))
    document.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: 800, clientY: 600 }))
    document.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: 800, clientY: 600 }))
    await vi.advanceTimersByTimeAsync(50)
    expect(handle.getViewport()).toEqual(view)
    expect(store.selectedNodeIds).toEqual([ids[1]])
  })

  it.each([
    {
      name: 'above the edge limit',
      settings: { kavex_canvas_edge_hide_threshold: '3' },
      text: '4 edges hidden: above the edge limit of 3 in Canvas settings',
      afterSelecting: '4 edges hidden: above the edge limit of 3 in Canvas settings',
    },
    {
      name: 'above the hover threshold with nothing hovered or selected',
      settings: { 'kavex-edge-hover-threshold': '2' },
      text: '4 edges hidden: above the hover threshold of 2. Hover or select a note, or raise Edge Hover Threshold in Settings',
      afterSelecting: null,
    },
  ])('the status bar says how many links are hidden $name', async ({ settings, text, afterSelecting }) => {
    for (const [k, v] of Object.entries(settings)) localStorage.setItem(k, v)
    let ids: string[] = []
    const { host, store } = await mountCanvas((n) => {
      ids = ['A', 'B', 'C', 'D', 'E'].map((title, i) => n.addNode({ title, canvas_x: i * 300, canvas_y: 0 }).id)
      for (let i = 0; i < 4; i++) n.addEdge({ source_node_id: ids[i]!, target_node_id: ids[i + 1]! })
    })
    expect(statusText(host)).toContain(text)
    expect(host.querySelectorAll('.edges-layer g.edge-line')).toHaveLength(0)
    store.selectNode(ids[2]!)
    await nextTick()
    if (afterSelecting) expect(statusText(host)).toContain(afterSelecting)
    else {
      expect(statusText(host)).not.toContain('edges hidden')
      expect(host.querySelectorAll('.edges-layer g.edge-line').length).toBeGreaterThan(0)
    }
  })
})
