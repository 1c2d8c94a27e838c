// The note list that "[[" opens in the preview panel and in the full-screen view, mounted by the
// views themselves (no slot content given), against the fake native.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, reactive, type App } from 'vue'
import { getActivePinia } from 'pinia'
import CanvasPreviewPanel from '../../src/panels/CanvasPreviewPanel.vue'
import FullscreenNodeModal from '../../src/content/FullscreenNodeModal.vue'
import { i18n } from '../../src/i18n'
import { startStore } from '../stores/storeHarness'

let app: App | undefined

afterEach(() => {
  app?.unmount()
  app = undefined
  document.body.innerHTML = ''
  vi.useRealTimers()
})

const BLOCK = '---\ntitle: Alpha\n---\n\n'

async function flushAll(): Promise<void> {
  for (let i = 0; i < 60; i++) await Promise.resolve()
  await nextTick()
}

const picker = () => document.querySelector<HTMLElement>('.wikilink-node-picker')
const offered = () => [...document.querySelectorAll<HTMLElement>('.wikilink-node-picker .node-picker-item')].map((b) => b.dataset.nodeId)
const search = () => document.querySelector<HTMLInputElement>('.wikilink-node-picker .search-input')!

async function type(el: HTMLTextAreaElement, text: string, caret = text.length): Promise<void> {
  el.value = text
  el.setSelectionRange(caret, caret)
  el.dispatchEvent(new Event('input'))
  await nextTick()
}

function escape(el: HTMLElement): void {
  el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
}

async function startNotes() {
  return startStore((n) => {
    n.addNode({ id: 'a', title: 'Alpha', markdown_content: `${BLOCK}Body` })
    n.addNode({ id: 'b', title: 'Beta', markdown_content: 'Body of beta' })
    n.addNode({ id: 'g', title: 'Gamma', markdown_content: 'Body of gamma' })
  })
}

async function previewPanel() {
  const { store, native } = await startNotes()
  const events: [string, ...unknown[]][] = []
  const host = document.createElement('div')
  document.body.append(host)
  app = createApp({
    render: () =>
      h(CanvasPreviewPanel, {
        visible: true,
        title: 'Alpha',
        rawContent: `${BLOCK}Body`,
        nodeId: 'a',
        connectedNodes: [],
        onSave: (id: string, text: string) => events.push(['save', id, text]),
        onClose: () => events.push(['close']),
        onContentUpdated: (id: string, text: string) => events.push(['contentUpdated', id, text]),
      } as never),
  })
  app.use(getActivePinia()!).use(i18n).mount(host)
  await nextTick()
  host.querySelector<HTMLElement>('.preview-edit')!.click()
  await nextTick()
  const editor = host.querySelector<HTMLTextAreaElement>('.preview-editor')!
  editor.getBoundingClientRect = () => ({ left: 30, top: 100, width: 440, height: 300 }) as DOMRect
  return { store, native, events, host, editor }
}

async function fullscreen() {
  const { store, native } = await startNotes()
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'Date'] })
  const props = reactive({ nodeId: 'a' as string | null, visible: true })
  const events: [string, ...unknown[]][] = []
  const host = document.createElement('div')
  document.body.append(host)
  app = createApp({ render: () => h(FullscreenNodeModal, { ...props, onClose: () => events.push(['close']) }) })
  app.use(getActivePinia()!).use(i18n).mount(host)
  await flushAll()
  document.querySelector<HTMLElement>('.fullscreen-mode-toggle')!.click()
  await nextTick()
  native.calls.length = 0
  const editor = document.querySelector<HTMLTextAreaElement>('.fullscreen-editor')!
  editor.getBoundingClientRect = () => ({ left: 0, top: 50, width: 800, height: 600 }) as DOMRect
  return { store, native, events, editor }
}

describe('the "[[" note list of the preview panel', () => {
  it('opens at the computed place, offers the other notes and writes the chosen link, saved with the panel', async () => {
    const v = await previewPanel()
    expect(picker()).toBeNull()
    await type(v.editor, 'see [[Be and more', 6)
    await nextTick()
    expect(picker()).not.toBeNull()
    expect(picker()!.style).toMatchObject({ left: '50px', top: '160px', width: '320px' })
    expect(offered()).toEqual(['b', 'g'])
    // The search field narrows the list; the typed link is replaced whatever it searched.
    search().value = 'gam'
    search().dispatchEvent(new Event('input'))
    await nextTick()
    expect(offered()).toEqual(['g'])
    document.querySelector<HTMLElement>('[data-node-id="g"]')!.click()
    await nextTick()
    await nextTick()
    expect(v.editor.value).toBe('see [[Gamma]]Be and more')
    expect(v.editor.selectionStart).toBe(13)
    expect(document.activeElement).toBe(v.editor)
    expect(picker()).toBeNull()
    // The panel saves only on its Save button.
    expect(v.events).toEqual([])
    v.host.querySelector<HTMLElement>('.preview-save')!.click()
    await nextTick()
    expect(v.events).toEqual([['save', 'a', `${BLOCK}see [[Gamma]]Be and more`]])
  })

  it('Escape in the list closes it and nothing else: the text and the editing stay', async () => {
    const v = await previewPanel()
    await type(v.editor, 'see [[')
    await nextTick()
    const reached: string[] = []
    const later = (e: KeyboardEvent) => reached.push(e.key)
    window.addEventListener('keydown', later)
    escape(search())
    window.removeEventListener('keydown', later)
    await nextTick()
    expect(picker()).toBeNull()
    expect(reached).toEqual([])
    expect(v.editor.value).toBe('see [[')
    expect(v.host.querySelector('.preview-editor')).not.toBeNull()
    expect(v.events).toEqual([])
  })

  it('a press outside the list closes it; a press inside does not', async () => {
    const v = await previewPanel()
    await type(v.editor, '[[')
    await nextTick()
    search().dispatchEvent(new Event('pointerdown', { bubbles: true }))
    await nextTick()
    expect(picker()).not.toBeNull()
    v.host.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    await nextTick()
    expect(picker()).toBeNull()
    expect(v.editor.value).toBe('[[')
  })
})

describe('the "[[" note list of the full-screen view', () => {
  it('opens centred below the editor, writes the chosen link and autosaves it', async () => {
    const v = await fullscreen()
    await type(v.editor, 'see [[')
    await nextTick()
    expect(picker()!.style).toMatchObject({ left: '270px', top: '130px', width: '260px' })
    expect(offered()).toEqual(['b', 'g'])
    document.querySelector<HTMLElement>('[data-node-id="b"]')!.click()
    await nextTick()
    expect(picker()).toBeNull()
    expect(v.editor.value).toBe('see [[Beta]]')
    vi.advanceTimersByTime(500)
    await flushAll()
    expect(v.native.callsOf('save_node_content')).toEqual([{ id: 'a', content: `${BLOCK}see [[Beta]]` }])
    expect(v.store.getNode('a')!.markdown_content).toBe(`${BLOCK}see [[Beta]]`)
  })

  it('Escape in the list closes it without closing the view or changing the text', async () => {
    const v = await fullscreen()
    await type(v.editor, 'see [[')
    vi.advanceTimersByTime(500)
    await flushAll()
    v.native.calls.length = 0
    escape(search())
    await flushAll()
    expect(picker()).toBeNull()
    expect(v.events).toEqual([])
    expect(v.editor.value).toBe('see [[')
    vi.advanceTimersByTime(1000)
    await flushAll()
    expect(v.native.callsOf('save_node_content')).toEqual([])
  })
})
