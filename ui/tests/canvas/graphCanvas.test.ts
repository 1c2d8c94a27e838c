import { describe, expect, it, vi } from 'vitest'
import { nextTick, ref, type App as VueApp } from 'vue'
import { useNodesStore } from '../../src/stores/nodes'
import type { CanvasHandle } from '../../src/panels/mcpAdapters'
import type { FakeNative } from '../fakeNative'
import { settle } from '../stores/storeHarness'
import { loadCanvasStore, mountCanvasHost, useCanvasHarness } from './canvasHarness'

interface Mounted {
  native: FakeNative
  host: HTMLElement
  handle: CanvasHandle
  store: ReturnType<typeof useNodesStore>
  unmount: () => void
}

useCanvasHarness()

/** The store is loaded with real timers; the canvas then mounts under fake ones. */
async function mountCanvas(seed?: (native: FakeNative) => void, configure?: (app: VueApp) => void): Promise<Mounted> {
  const { native, store } = await loadCanvasStore(seed)
  vi.useFakeTimers()
  const canvas = ref<CanvasHandle | null>(null)
  const { host, unmount } = await mountCanvasHost({ props: { ref: canvas }, configure })
  return { native, host, handle: canvas.value!, store, unmount }
}

const layerTransform = (host: HTMLElement) => host.querySelector<HTMLElement>('.nodes-layer')!.style.transform
const savedView = () => JSON.parse(localStorage.getItem('kavex-canvas-view') ?? 'null')

describe('GraphCanvas', () => {
  it('an empty workspace without a saved view puts canvas point (0, 0) in the middle and shows the empty state', async () => {
    const { host, handle } = await mountCanvas()
    expect(layerTransform(host)).toBe('translate(500px, 400px) scale(1)')
    expect(host.querySelector<HTMLElement>('.canvas-content')!.style.transform).toBe('translate(500px, 400px) scale(1)')
    // The dot grid follows the offsets modulo its 24 px cell and never scales.
    expect(host.querySelector<HTMLElement>('.canvas-grid')!.style.transform).toBe('translate(20px, 16px)')
    expect(handle.getViewport()).toEqual({ x: -500, y: -400, zoom: 1 })
    expect(host.querySelector('.canvas-empty-title')?.textContent).toBe('No nodes yet')
    expect(savedView()).toBeNull()
  })

  it('carries on without a node service, after saying so', async () => {
    const { host } = await mountCanvas()
    expect(console.warn).toHaveBeenCalledWith(
      '[useNodeService] NodeService not provided. Undo will not work for node deletions/moves. Make sure App provides the service.',
    )
    expect(host.querySelector('.canvas-viewport')).not.toBeNull()
  })

  it('fits the first notes 50 ms after they appear, over a restored view, never above scale 1', async () => {
    localStorage.setItem('kavex-canvas-view', JSON.stringify({ scale: 2, offsetX: 5, offsetY: 7 }))
    const { host } = await mountCanvas((n) => n.addNode({ title: 'Only', canvas_x: 0, canvas_y: 0 }))
    expect(layerTransform(host)).toBe('translate(5px, 7px) scale(2)')
    vi.advanceTimersByTime(49)
    expect(layerTransform(host)).toBe('translate(5px, 7px) scale(2)')
    vi.advanceTimersByTime(1)
    await nextTick()
    // 200 × 120 plus 50 on every side, centred in 1000 × 800 at scale 1.
    expect(layerTransform(host)).toBe('translate(400px, 340px) scale(1)')
    expect(host.querySelector('.canvas-empty-state')).toBeNull()
  })

  it('its one-shot timers do nothing once the canvas is gone', async () => {
    localStorage.setItem('kavex-canvas-view', JSON.stringify({ scale: 2, offsetX: 5, offsetY: 7 }))
    const { handle, unmount } = await mountCanvas((n) => n.addNode({ title: 'Only' }))
    unmount()
    expect(() => vi.advanceTimersByTime(1000)).not.toThrow()
    expect(handle.getViewport()).toEqual({ x: -2.5, y: -3.5, zoom: 2 })
  })

  it('switching workspaces centres an empty one and fits one with notes, 50 ms after the next render', async () => {
    const { handle, store } = await mountCanvas((n) => {
      n.addNode({ title: 'Home', canvas_x: 0, canvas_y: 0 })
      n.addWorkspace({ id: 'ws-2', name: 'Two' })
    })
    await vi.advanceTimersByTimeAsync(100)
    expect(handle.getViewport()).toEqual({ x: -400, y: -340, zoom: 1 })
    document.dispatchEvent(new Event('kavex:zoom-in'))
    const switching = store.switchWorkspace('ws-2')
    await vi.advanceTimersByTimeAsync(0)
    await switching
    expect(store.filteredNodes).toHaveLength(0)
    expect(handle.getViewport()).toEqual({ x: -320, y: -272, zoom: 1.25 })
    await vi.advanceTimersByTimeAsync(60)
    // The scale stays; the origin moves to the middle of 1000 × 800.
    expect(handle.getViewport()).toEqual({ x: -400, y: -320, zoom: 1.25 })
    // Back to a workspace with notes: they are fitted again.
    await store.switchWorkspace(null)
    await vi.advanceTimersByTimeAsync(60)
    expect(handle.getViewport()).toEqual({ x: -400, y: -340, zoom: 1 })
  })

  it('answers the native menu zoom events while mounted, saving each step like the zoom buttons', async () => {
    const { handle, unmount } = await mountCanvas()
    document.dispatchEvent(new Event('kavex:zoom-in'))
    expect(handle.getViewport().zoom).toBe(1.25)
    vi.advanceTimersByTime(500)
    expect(savedView()).toEqual({ scale: 1.25, offsetX: 500, offsetY: 400 })
    document.dispatchEvent(new Event('kavex:zoom-out'))
    expect(handle.getViewport().zoom).toBe(1)
    document.dispatchEvent(new Event('kavex:zoom-in'))
    document.dispatchEvent(new Event('kavex:zoom-reset'))
    expect(handle.getViewport().zoom).toBe(1)
    unmount()
    document.dispatchEvent(new Event('kavex:zoom-in'))
    expect(handle.getViewport().zoom).toBe(1)
  })

  it('focusNode centres the note at the current scale at once and selects it, without saving the view', async () => {
    let id = ''
    const { handle, store } = await mountCanvas((n) => {
      id = n.addNode({ title: 'Far', canvas_x: 1000, canvas_y: 2000 }).id
    })
    handle.focusNode('missing')
    expect(store.selectedNodeIds).toEqual([])
    handle.focusNode(id)
    expect(handle.getViewport()).toEqual({ x: 600, y: 1660, zoom: 1 })
    expect(store.selectedNodeIds).toEqual([id])
    vi.advanceTimersByTime(1000)
    expect(savedView()).toBeNull()
  })

  it('"zoom-to-node" animates to the note at scale 1 over 300 ms and selects it at the end', async () => {
    let id = ''
    const { handle, store } = await mountCanvas((n) => {
      id = n.addNode({ title: 'Target', canvas_x: 400, canvas_y: 300 }).id
    })
    vi.advanceTimersByTime(100)
    // Fitted at scale 1; one zoom step away from it, so the animation has somewhere to go.
    document.dispatchEvent(new Event('kavex:zoom-in'))
    window.dispatchEvent(new CustomEvent('zoom-to-node', { detail: { nodeId: id } }))
    vi.advanceTimersByTime(150)
    const halfway = handle.getViewport().zoom
    expect(halfway).toBeGreaterThan(1)
    expect(halfway).toBeLessThan(1.25)
    expect(store.selectedNodeIds).toEqual([])
    vi.advanceTimersByTime(200)
    // The note's centre (500, 360) in the middle of 1000 × 800.
    expect(handle.getViewport()).toEqual({ x: 0, y: -40, zoom: 1 })
    expect(store.selectedNodeIds).toEqual([id])
  })

  it('cards keep their border while the view is zoomed and take 2 screen pixels once it rests', async () => {
    let id = ''
    const { host, handle } = await mountCanvas((n) => {
      id = n.addNode({ title: 'A', canvas_x: 400, canvas_y: 300 }).id
    })
    vi.advanceTimersByTime(300)
    await nextTick()
    const card = host.querySelector<HTMLElement>(`.node-card[data-node-id="${id}"]`)!
    expect(card.style.borderWidth).toBe('2px')
    host.querySelector('.canvas-viewport')!.dispatchEvent(
      new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 100, clientX: 500, clientY: 400 }),
    )
    vi.advanceTimersByTime(20)
    await nextTick()
    const zoomed = handle.getViewport().zoom
    expect(zoomed).toBeCloseTo(Math.exp(-0.3), 6)
    expect(card.style.borderWidth).toBe('2px')
    await vi.advanceTimersByTimeAsync(150 + 200)
    await nextTick()
    expect(parseFloat(card.style.borderWidth)).toBeCloseTo(2 / zoomed, 4)
  })

  it('renders one card per note with its data attributes; the radial order sets the stacking', async () => {
    const ids: string[] = []
    const { host } = await mountCanvas((n) => {
      ids.push(n.addNode({ title: 'A' }).id, n.addNode({ title: 'B', node_type: 'comment' }).id)
    })
    const cards = [...host.querySelectorAll<HTMLElement>('.nodes-layer > .node-card')]
    expect(cards.map((c) => [c.getAttribute('data-node-id'), c.getAttribute('data-node-type')])).toEqual([
      [ids[0], 'note'],
      [ids[1], 'comment'],
    ])
    window.dispatchEvent(new CustomEvent('kavex-radial-z-order', { detail: [ids[1], ids[0]] }))
    await nextTick()
    expect(cards.map((c) => c.style.zIndex)).toEqual(['1', '0'])
  })

  it('a click on the empty background clears the selection; a double-click there makes a note', async () => {
    let id = ''
    const { host, native, store } = await mountCanvas((n) => {
      id = n.addNode({ title: 'A' }).id
    })
    store.selectNode(id)
    const viewport = host.querySelector('.canvas-viewport')!
    const pointer = (type: string, x: number) =>
      (type === 'pointerdown' ? viewport : document).dispatchEvent(
        new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, pointerId: 1, clientX: x, clientY: 600 }),
      )
    pointer('pointerdown', 100)
    pointer('pointerup', 102)
    expect(store.selectedNodeIds).toEqual([])
    vi.advanceTimersByTime(300)
    viewport.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: 100, clientY: 600 }))
    vi.useRealTimers()
    await settle(native)
    const created = native.callsOf('create_node') as { input: { canvas_x: number; canvas_y: number; title: string } }[]
    expect(created).toHaveLength(1)
    expect(created[0]!.input).toMatchObject({ title: '' })
  })

  it('a double-click on a card opens its text in the inline editor; hovering marks it for the store', async () => {
    let id = ''
    const { host, store } = await mountCanvas((n) => {
      id = n.addNode({ title: 'A', markdown_content: 'Body' }).id
    })
    const card = host.querySelector<HTMLElement>(`.node-card[data-node-id="${id}"]`)!
    card.dispatchEvent(new PointerEvent('pointerenter', { clientX: 1, clientY: 1 }))
    await nextTick()
    expect(store.hoverHighlightNodeId).toBe(id)
    card.querySelector('.node-content')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(card.classList.contains('editing')).toBe(true)
    expect(card.querySelector<HTMLTextAreaElement>('.inline-editor')?.value).toBe('Body')
  })

  it('a drag, a hover and a wheel step re-render only the cards they change', async () => {
    const ids: string[] = []
    const updated: string[] = []
    const { host, store } = await mountCanvas(
      (n) => {
        for (const [i, title] of ['A', 'B', 'C'].entries()) ids.push(n.addNode({ title, canvas_x: i * 300, canvas_y: 0 }).id)
      },
      (app) =>
        app.mixin({
          updated(this: { $el: unknown }) {
            const el = this.$el
            if (el instanceof HTMLElement && el.classList.contains('node-card')) updated.push(el.dataset.nodeId!)
          },
        }),
    )
    vi.advanceTimersByTime(300)
    await nextTick()
    const card = (id: string) => host.querySelector<HTMLElement>(`.node-card[data-node-id="${id}"]`)!
    const [a, b] = [ids[0]!, ids[1]!]
    const at = (x: number) => ({ bubbles: true, cancelable: true, button: 0, buttons: 1, pointerId: 1, clientX: x, clientY: 300 })
    card(a).dispatchEvent(new PointerEvent('pointerdown', at(100)))
    document.dispatchEvent(new PointerEvent('pointermove', at(140)))
    await nextTick()
    const left = card(a).style.left
    updated.length = 0
    for (const x of [160, 180, 200]) {
      document.dispatchEvent(new PointerEvent('pointermove', at(x)))
      await nextTick()
    }
    expect(card(a).style.left).not.toBe(left)
    expect(new Set(updated)).toEqual(new Set([a]))
    document.dispatchEvent(new PointerEvent('pointerup', at(200)))
    await nextTick()

    updated.length = 0
    card(b).dispatchEvent(new PointerEvent('pointerenter', { clientX: 1, clientY: 1 }))
    await nextTick()
    expect(store.hoverHighlightNodeId).toBe(b)
    expect(card(b).classList.contains('hover-highlighted')).toBe(true)
    expect(updated).toEqual([b])

    // While the wheel turns no card is touched; once the view rests every card takes its border.
    updated.length = 0
    host.querySelector('.canvas-viewport')!.dispatchEvent(
      new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 100, clientX: 500, clientY: 400 }),
    )
    vi.advanceTimersByTime(20)
    await nextTick()
    expect(updated).toEqual([])
    await vi.advanceTimersByTimeAsync(150 + 200)
    await nextTick()
    expect(new Set(updated)).toEqual(new Set(ids))
  })
})
