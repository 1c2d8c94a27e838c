// The full-screen view and the preview panel as the canvas hosts them.
import { describe, expect, it, vi } from 'vitest'
import { nextTick, type Ref } from 'vue'
import { loadCanvasStore, mountCanvasHost, useCanvasHarness } from './canvasHarness'
import { eventually } from '../eventually'

// Cards collapse only under level of detail; the preview panel shows only then.
const flags = vi.hoisted(() => ({ collapsed: null as unknown as Ref<boolean> }))
vi.mock('../../src/canvas/view/useLevelOfDetail', async (original) => {
  const real = await original<typeof import('../../src/canvas/view/useLevelOfDetail')>()
  const { ref } = await import('vue')
  flags.collapsed = ref(false)
  return {
    ...real,
    useLevelOfDetail: (o: Parameters<typeof real.useLevelOfDetail>[0]) => ({
      ...real.useLevelOfDetail(o),
      isSemanticZoomCollapsed: flags.collapsed,
    }),
  }
})

useCanvasHarness(() => {
  flags.collapsed.value = false
})

async function mountCanvas() {
  const { native, store } = await loadCanvasStore((n) => {
    n.addNode({ id: 'a', title: 'Alpha', markdown_content: 'See [[Beta]]', canvas_x: 0, canvas_y: 0 })
    n.addNode({ id: 'b', title: 'Beta', markdown_content: 'Second', canvas_x: 300, canvas_y: 0 })
  })
  vi.useFakeTimers()
  const { host } = await mountCanvasHost()
  // The two views are files of their own: wait until both have loaded and mounted.
  await import('../../src/content/FullscreenNodeModal.vue')
  await import('../../src/panels/CanvasPreviewPanel.vue')
  for (let i = 0; i < 50; i++) await Promise.resolve()
  await nextTick()
  const view = () => document.body.querySelector<HTMLElement>('.fullscreen-modal')
  const title = () => document.body.querySelector<HTMLInputElement>('.fullscreen-title-input')?.value
  return { native, store, host, view, title }
}

const openDetail = async (nodeId: string) => {
  window.dispatchEvent(new CustomEvent('open-node-detail', { detail: { nodeId } }))
  await nextTick()
}

describe('GraphCanvas content views', () => {
  it('"open-node-detail" shows the note full-screen at the end of the page; Escape saves and hides it', async () => {
    const c = await mountCanvas()
    expect(c.view()).toBeNull()
    await openDetail('a')
    expect(c.view()!.parentElement).toBe(document.body)
    expect(c.title()).toBe('Alpha')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    vi.advanceTimersByTime(50)
    await nextTick()
    expect(c.view()).toBeNull()
  })

  it('a wikilink followed in the view shows the note it names', async () => {
    const c = await mountCanvas()
    await openDetail('a')
    document.body.querySelector<HTMLElement>('.fullscreen-preview a.wikilink')!.click()
    await nextTick()
    expect(c.title()).toBe('Beta')
  })

  it('Ctrl+click on a card opens it full-screen without selecting it', async () => {
    const c = await mountCanvas()
    const card = c.host.querySelector<HTMLElement>('.node-card[data-node-id="b"]')!
    card.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, ctrlKey: true, clientX: 10, clientY: 10 }))
    await nextTick()
    expect(c.title()).toBe('Beta')
    expect(c.store.selectedNodeIds).toEqual([])
  })

  it('"Zoom to Node" hides the view and moves the canvas to the note', async () => {
    const c = await mountCanvas()
    await openDetail('b')
    const before = c.host.querySelector<HTMLElement>('.nodes-layer')!.style.transform
    document.body.querySelector<HTMLElement>('.fullscreen-zoom')!.click()
    await nextTick()
    vi.advanceTimersByTime(400)
    await nextTick()
    expect(c.view()).toBeNull()
    expect(c.host.querySelector<HTMLElement>('.nodes-layer')!.style.transform).not.toBe(before)
    expect(c.store.selectedNodeIds).toEqual(['b'])
  })

  it('the preview panel shows the one selected note only while cards are collapsed', async () => {
    const c = await mountCanvas()
    c.store.selectNode('a')
    await nextTick()
    expect(c.host.querySelector('.preview-panel')).toBeNull()
    flags.collapsed.value = true
    await nextTick()
    expect(c.host.querySelector('.preview-title')!.textContent).toBe('Alpha')
  })

  it('the preview saves through the store and follows a wikilink to the note it names', async () => {
    const c = await mountCanvas()
    flags.collapsed.value = true
    c.store.selectNode('a')
    await nextTick()
    c.host.querySelector<HTMLElement>('.preview-edit')!.click()
    await nextTick()
    const editor = c.host.querySelector<HTMLTextAreaElement>('.preview-editor')!
    editor.value = 'See [[Beta]] again'
    editor.dispatchEvent(new Event('input'))
    c.host.querySelector<HTMLElement>('.preview-save')!.click()
    await eventually(() => expect(c.native.nodes.get('a')!.markdown_content).toBe('See [[Beta]] again'))
    await nextTick()
    c.host.querySelector<HTMLElement>('.preview-panel a.wikilink')!.click()
    await nextTick()
    expect(c.store.selectedNodeIds).toEqual(['b'])
    expect(c.host.querySelector('.preview-title')!.textContent).toBe('Beta')
  })
})
