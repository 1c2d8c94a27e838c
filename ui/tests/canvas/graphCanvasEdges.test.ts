import { describe, expect, it } from 'vitest'
import { nextTick, provide } from 'vue'
import { setContentUndoSink } from '../../src/stores/contentUndo'
import { provideUndoHandlers } from '../../src/stores/undo'
import type { FakeNative } from '../fakeNative'
import { settle } from '../stores/storeHarness'
import { undoManagerOver } from '../stores/undoAdapter'
import { useThemesStore } from '../../src/stores/themes'
import { loadCanvasStore, mountCanvasHost, useCanvasHarness } from './canvasHarness'
import { eventually } from '../eventually'

// The edge layer and the edge panel inside the real canvas, over the fake native: what a click on
// a link and the panel's buttons do to the stored rows.

useCanvasHarness(() => setContentUndoSink(null))

async function mountCanvas(seed: (native: FakeNative) => void) {
  const { native, store } = await loadCanvasStore(seed)
  const toasts: [string, string | undefined][] = []
  const { manager } = undoManagerOver(store)
  const { host } = await mountCanvasHost({
    provides() {
      provide('showToast', (message: string, kind?: string) => toasts.push([message, kind]))
      // As the shell does: the canvas's undo pushes and the content-undo sink go to the manager.
      provideUndoHandlers(provide, manager)
    },
  })
  return { native, store, host, manager, toasts }
}

const lines = (host: HTMLElement) => [...host.querySelectorAll('.edges-layer g.edge-line')].map((g) => g.getAttribute('data-edge-id'))

async function clickLink(host: HTMLElement, id: string) {
  host.querySelector(`g[data-edge-id="${id}"] .edge-hit-area`)!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
  // The panel is fetched the first time a link is chosen.
  await eventually(() => expect(host.querySelector('.edge-panel')).not.toBeNull())
}

async function press(host: HTMLElement, selector: string, native: FakeNative) {
  ;(host.querySelector(selector) as HTMLElement).click()
  await settle(native)
  await nextTick()
}

describe('links in the canvas', () => {
  it('draws the links in the edge layer; a click opens the panel, whose label and colour reach the store', async () => {
    const { native, host, store, toasts } = await mountCanvas((n) => {
      const a = n.addNode({ title: 'A', canvas_x: 0, canvas_y: 0 })
      const b = n.addNode({ title: 'B', canvas_x: 400, canvas_y: 0 })
      n.addEdge({ id: 'ab', source_node_id: a.id, target_node_id: b.id, label: 'old' })
    })
    expect(lines(host)).toEqual(['ab'])
    expect(host.querySelector('.edge-panel')).toBeNull()
    await clickLink(host, 'ab')
    const input = host.querySelector('.edge-label-input') as HTMLInputElement
    expect(input.value).toBe('old')
    input.value = 'new'
    input.dispatchEvent(new Event('input'))
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await press(host, '.edge-color-dot:nth-child(5)', native)
    expect(native.edges.get('ab')).toMatchObject({ label: 'new', color: '#b91c1c' })
    expect(store.edges.find((e) => e.id === 'ab')?.label).toBe('new')
    expect(host.querySelector('g[data-edge-id="ab"] .edge-label')?.textContent).toBe('new')
    expect(toasts).toContainEqual(['Edge label saved', 'success'])
    await press(host, '.edge-panel-close', native)
    expect(host.querySelector('.edge-panel')).toBeNull()
  })

  it('deleting a wikilink link from the panel unlinks the text; one undo brings text and link back', async () => {
    const { native, host, store, manager } = await mountCanvas((n) => {
      const a = n.addNode({ title: 'Alpha', markdown_content: 'See [[Beta]] here', canvas_x: 0, canvas_y: 0 })
      const b = n.addNode({ title: 'Beta', markdown_content: 'plain', canvas_x: 400, canvas_y: 0 })
      n.addEdge({ id: 'w', source_node_id: a.id, target_node_id: b.id, link_type: 'wikilink' })
    })
    const alpha = store.nodes.find((n) => n.title === 'Alpha')!.id
    await clickLink(host, 'w')
    expect(host.querySelector('.edge-flip-btn')!.classList.contains('disabled')).toBe(true)
    await press(host, '.edge-flip-btn', native)
    await press(host, '.insert-node-btn', native)
    expect(native.callsOf('create_edge')).toEqual([])
    expect(native.callsOf('create_node')).toEqual([])
    await press(host, '.delete-edge-btn', native)
    expect(native.nodes.get(alpha)?.markdown_content).toBe('See Beta here')
    expect(native.edges.has('w')).toBe(false)
    expect(lines(host)).toEqual([])
    expect(manager.undoStack).toHaveLength(1)
    await manager.undo()
    await settle(native)
    expect(native.nodes.get(alpha)?.markdown_content).toBe('See [[Beta]] here')
    // The restored text links Beta again, and the canvas draws that link.
    const back = [...native.edges.values()].filter((e) => e.source_node_id === alpha && e.link_type === 'wikilink')
    expect(back).toHaveLength(1)
    await nextTick()
    expect(lines(host)).toEqual([back[0]!.id])
  })

  it('Flip keeps the link\'s fields the other way round; Insert Node splits it through a new note', async () => {
    const { native, host, store } = await mountCanvas((n) => {
      const a = n.addNode({ title: 'A', canvas_x: 0, canvas_y: 0 })
      const b = n.addNode({ title: 'B', canvas_x: 400, canvas_y: 200 })
      n.addEdge({ id: 'ab', source_node_id: a.id, target_node_id: b.id, label: 'x', color: '#ef4444', link_type: 'cites' })
    })
    const [a, b] = ['A', 'B'].map((t) => store.nodes.find((n) => n.title === t)!.id)
    await clickLink(host, 'ab')
    await press(host, '.edge-flip-btn', native)
    const reversed = [...native.edges.values()]
    expect(reversed).toHaveLength(1)
    expect(reversed[0]).toMatchObject({ source_node_id: b, target_node_id: a, label: 'x', color: '#ef4444', link_type: 'cites', directed: true })
    expect(host.querySelector(`g[data-edge-id="${reversed[0]!.id}"] .edge-glow`)).not.toBeNull()
    await press(host, '.insert-node-btn', native)
    const inserted = [...native.nodes.values()].find((n) => n.title === '')!
    expect([inserted.canvas_x, inserted.canvas_y]).toEqual([200, 100])
    const through = [...native.edges.values()]
    expect(through.map((e) => [e.source_node_id, e.target_node_id, e.label, e.color])).toEqual([
      [b, inserted.id, null, '#ef4444'],
      [inserted.id, a, null, '#ef4444'],
    ])
    expect(store.selectedNodeIds).toEqual([inserted.id])
  })
})

describe('link filters while the view moves', () => {
  // A theme's glow on every link is off during a gesture through one class on the edge layer,
  // set only under a theme that has that glow, so other themes restyle no link when a pan starts.
  it.each([
    ['cyber', 'glows every link', true],
    ['light', 'has no link glow', false],
  ])('a pan under "%s", which %s, sets the class while it runs: %s', async (name, _what, expected) => {
    const { host, native } = await mountCanvas((n) => {
      const a = n.addNode({ title: 'A', canvas_x: 0, canvas_y: 0 })
      const b = n.addNode({ title: 'B', canvas_x: 400, canvas_y: 0 })
      n.addEdge({ id: 'ab', source_node_id: a.id, target_node_id: b.id })
    })
    const themes = useThemesStore()
    await themes.initialize()
    await settle(native)
    themes.currentThemeName = name
    await nextTick()
    const layer = host.querySelector('.canvas-content')!
    const viewport = host.querySelector('.canvas-viewport')!
    viewport.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: 500, clientY: 700, pointerId: 1 }))
    document.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: 540, clientY: 700, pointerId: 1 }))
    await nextTick()
    expect(viewport.classList.contains('gesture-active')).toBe(true)
    expect(layer.classList.contains('edges-unfiltered')).toBe(expected)
    document.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: 540, clientY: 700, pointerId: 1 }))
    await nextTick()
    expect([viewport.classList.contains('gesture-active'), layer.classList.contains('edges-unfiltered')]).toEqual([false, false])
  })
})
