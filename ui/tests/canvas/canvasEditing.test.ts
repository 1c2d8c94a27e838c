// The inline editor and the hover as the canvas wires them: a double-click edits a card in place,
// typing is saved after a pause, Escape closes the editor, a title is stored on Enter only, and the
// hovered card lights its neighbours and the tooltip.
import { describe, expect, it, vi } from 'vitest'
import { nextTick, type App as VueApp } from 'vue'
import type { FakeNative } from '../fakeNative'
import { loadCanvasStore, mountCanvasHost, useCanvasHarness } from './canvasHarness'
import { eventually } from '../eventually'

useCanvasHarness()

async function mountCanvas(seed: (native: FakeNative) => void, setup?: (app: VueApp) => void) {
  const { native, store } = await loadCanvasStore(seed)
  vi.useFakeTimers()
  const { host } = await mountCanvasHost({ configure: setup })
  const card = (title: string) => {
    const id = store.nodes.find((n) => n.title === title)!.id
    return host.querySelector<HTMLElement>(`.node-card[data-node-id="${id}"]`)!
  }
  return { native, store, host, card }
}

const type = (field: HTMLInputElement | HTMLTextAreaElement, text: string) => {
  field.value = text
  field.dispatchEvent(new Event('input'))
}
const key = (field: Element, name: string) => field.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }))

describe('the inline editor on the canvas', () => {
  it('typing renders no card again, and the other cards are contained while one is edited', async () => {
    const updated: string[] = []
    const { native, card, host } = await mountCanvas(
      (n) => {
        n.addNode({ title: 'A', markdown_content: 'Body', canvas_x: 0 })
        n.addNode({ title: 'B', markdown_content: 'Other', canvas_x: 300 })
      },
      (a) =>
        a.mixin({
          updated(this: { $el: unknown }) {
            const el = this.$el
            if (el instanceof HTMLElement && el.classList.contains('node-card')) updated.push(el.dataset.nodeId!)
          },
        }),
    )
    const layer = host.querySelector('.nodes-layer')!
    expect(layer.classList.contains('editing-open')).toBe(false)
    card('A').querySelector('.node-content')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await vi.advanceTimersByTimeAsync(10)
    await nextTick()
    const editor = card('A').querySelector<HTMLTextAreaElement>('.inline-editor')!
    expect(layer.classList.contains('editing-open')).toBe(true)
    updated.length = 0
    for (const text of ['Body ', 'Body t', 'Body ty', 'Body typ']) {
      type(editor, text)
      await nextTick()
    }
    expect(updated).toEqual([])
    expect(editor.value).toBe('Body typ')
    await vi.advanceTimersByTimeAsync(1000)
    expect(native.callsOf('save_node_content').map((a) => a.content)).toEqual(['Body typ'])
    // A card that renders again meanwhile (selection, hover) keeps what was typed.
    card('A').dispatchEvent(new PointerEvent('pointerenter', { clientX: 1, clientY: 1 }))
    await nextTick()
    type(editor, 'Body type')
    card('B').dispatchEvent(new PointerEvent('pointerenter', { clientX: 1, clientY: 1 }))
    await nextTick()
    expect(editor.value).toBe('Body type')
    key(editor, 'Escape')
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(layer.classList.contains('editing-open')).toBe(false)
    expect(native.callsOf('save_node_content').map((a) => a.content)).toEqual(['Body typ', 'Body type'])
    // The next edit shows the stored text, not the one typed before.
    card('A').querySelector('.node-content')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await vi.advanceTimersByTimeAsync(10)
    await nextTick()
    expect(card('A').querySelector<HTMLTextAreaElement>('.inline-editor')!.value).toBe('Body type')
  })


  it('keeps the first character typed into a new, empty note, focused as the editor opens', async () => {
    const { native, card } = await mountCanvas((n) => void n.addNode({ title: '', markdown_content: '' }))
    card('').querySelector('.node-content')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await nextTick()
    const editor = card('').querySelector<HTMLTextAreaElement>('.inline-editor')!
    // No timer stands between the double-click and the keys.
    expect(document.activeElement).toBe(editor)
    type(editor, 'H')
    await nextTick()
    type(editor, 'He')
    await nextTick()
    expect(editor.value).toBe('He')
    await vi.advanceTimersByTimeAsync(1000)
    expect(native.callsOf('save_node_content').map((a) => a.content)).toEqual(['He'])
  })

  it('edits the body in place, saves once after a pause with the front matter kept, and Escape closes it', async () => {
    const { native, store, card } = await mountCanvas((n) => void n.addNode({ title: 'A', markdown_content: '---\nstatus: draft\n---\nBody' }))
    card('A').querySelector('.node-content')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await nextTick()
    const editor = card('A').querySelector<HTMLTextAreaElement>('.inline-editor')!
    expect(editor.value).toBe('Body')
    expect(store.editingNodeId).toBe(store.nodes[0]!.id)
    await vi.advanceTimersByTimeAsync(10)
    expect(document.activeElement).toBe(editor)
    type(editor, 'Body and more')
    await vi.advanceTimersByTimeAsync(999)
    expect(native.callsOf('save_node_content')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(native.callsOf('save_node_content').map((a) => a.content)).toEqual(['---\nstatus: draft\n---\nBody and more'])
    key(editor, 'Escape')
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(card('A').classList.contains('editing')).toBe(false)
    expect(card('A').querySelector('.inline-editor')).toBeNull()
    expect(store.editingNodeId).toBeNull()
    expect(native.callsOf('save_node_content')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(3000)
    expect(native.callsOf('save_node_content')).toHaveLength(2)
  })

  it('stores a title on Enter only, never on a pause', async () => {
    const { native, card } = await mountCanvas((n) => void n.addNode({ title: 'Old', markdown_content: 'x' }))
    card('Old').querySelector('.node-header')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await nextTick()
    const input = card('Old').querySelector<HTMLInputElement>('.title-editor')!
    expect(input.value).toBe('Old')
    type(input, 'New name')
    await vi.advanceTimersByTimeAsync(5000)
    expect(native.callsOf('update_node_title')).toEqual([])
    key(input, 'Enter')
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(native.callsOf('update_node_title').map((a) => a.title)).toEqual(['New name'])
    expect(card('New name').querySelector('.title-editor')).toBeNull()
  })

  it('the in-card search opens on Ctrl+F in the editor and counts the matches of the text being typed', async () => {
    const { card } = await mountCanvas((n) => void n.addNode({ title: 'A', markdown_content: 'aaaa' }))
    card('A').querySelector('.node-content')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await nextTick()
    const editor = card('A').querySelector<HTMLTextAreaElement>('.inline-editor')!
    editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true }))
    await nextTick()
    const field = card('A').querySelector<HTMLInputElement>('.node-search-input')!
    type(field, 'aa')
    await nextTick()
    expect(card('A').querySelector('.node-search-count')!.textContent).toBe('1/3')
    key(field, 'Enter')
    key(field, 'Enter')
    await nextTick()
    expect([card('A').querySelector('.node-search-count')!.textContent, editor.selectionStart, editor.selectionEnd]).toEqual(['3/3', 2, 4])
  })
})

describe('the hover on the canvas', () => {
  it('marks the hovered note for the store and lights its neighbours until the pointer leaves', async () => {
    const { store, card } = await mountCanvas((n) => {
      const a = n.addNode({ title: 'A', canvas_x: 0 })
      const b = n.addNode({ title: 'B', canvas_x: 300 })
      n.addNode({ title: 'C', canvas_x: 600 })
      n.addEdge({ source_node_id: b.id, target_node_id: a.id })
    })
    card('A').dispatchEvent(new PointerEvent('pointerenter', { clientX: 5, clientY: 5 }))
    await nextTick()
    expect(store.hoverHighlightNodeId).toBe(store.nodes.find((n) => n.title === 'A')!.id)
    expect(['A', 'B', 'C'].map((t) => card(t).classList.contains('neighbor-highlighted'))).toEqual([false, true, false])
    card('A').dispatchEvent(new PointerEvent('pointerleave'))
    await nextTick()
    expect(store.hoverHighlightNodeId).toBeNull()
    expect(card('B').classList.contains('neighbor-highlighted')).toBe(false)
  })

  it('a note hovered in a storyline list shows the tooltip, until the hover ends', async () => {
    const { store, host } = await mountCanvas((n) => void n.addNode({ title: 'S', markdown_content: '## Heading\n\n**bold** [link](https://x.org)' }))
    window.dispatchEvent(new CustomEvent('storyline-node-hover', { detail: { node: store.nodes[0] } }))
    // The tooltip is fetched the first time it shows.
    await eventually(() => expect(host.querySelector('.hover-tooltip-title')?.textContent).toBe('S'))
    expect(host.querySelector('.hover-tooltip-content')?.textContent).toContain('Heading')
    window.dispatchEvent(new CustomEvent('storyline-node-hover-end'))
    await nextTick()
    expect(host.querySelector('.hover-tooltip')).toBeNull()
  })
})
