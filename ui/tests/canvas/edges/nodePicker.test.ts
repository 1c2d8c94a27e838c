import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, reactive, ref } from 'vue'
import CanvasLinkPickerModal from '../../../src/canvas/edges/CanvasLinkPickerModal.vue'
import NodePicker from '../../../src/content/NodePicker.vue'
import { useLinkPicker } from '../../../src/canvas/edges/useLinkPicker'
import { i18n } from '../../../src/i18n'
import type { FakeNative } from '../../fakeNative'
import { startStore } from '../../stores/storeHarness'

let unmount = () => {}
afterEach(() => {
  unmount()
  vi.restoreAllMocks()
})

type Events = Record<string, unknown[][]>

async function mountPicker(props: Record<string, unknown> = {}, seed?: (n: FakeNative) => void) {
  const { store } = await startStore(seed)
  const state = reactive({ ...props })
  const events: Events = {}
  const on = (name: string) => (...args: unknown[]) => (events[name] ??= []).push(args)
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({
    render: () =>
      h(NodePicker, {
        ...state,
        onSelect: on('select'),
        onCreate: on('create'),
        onCreateComment: on('create-comment'),
        onClose: on('close'),
      }),
  })
  app.use(i18n)
  app.mount(host)
  unmount = () => {
    app.unmount()
    host.remove()
  }
  await nextTick()
  const q = <T extends HTMLElement = HTMLElement>(s: string) => host.querySelector<T>(s)
  const all = (s: string) => [...host.querySelectorAll<HTMLElement>(s)]
  const text = (s: string) => q(s)?.textContent?.trim() ?? null
  return { store, state, events, host, q, all, text }
}

function key(target: HTMLElement, name: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

async function type(input: HTMLInputElement | HTMLTextAreaElement, value: string): Promise<void> {
  input.value = value
  input.dispatchEvent(new Event('input'))
  await nextTick()
}

const notes = (count: number, title = (i: number) => `Note ${i}`) => (n: FakeNative) => {
  for (let i = 1; i <= count; i++) n.addNode({ title: title(i) })
}

describe('NodePicker list', () => {
  it('lists the notes on display, 10 by default, with the rest counted in the footer', async () => {
    const p = await mountPicker({}, notes(13))
    expect(p.text('.node-picker-header')).toBe('Select node')
    expect(p.all('.node-picker-item').map((e) => e.textContent?.trim())).toEqual(
      Array.from({ length: 10 }, (_, i) => `Note ${i + 1}`),
    )
    expect(p.text('.node-picker-more')).toBe('+3 more nodes')
    expect(p.q('.search-input')).toBeNull()
    expect(p.all('.node-picker-option').map((e) => e.textContent?.trim())).toEqual(['Create node', 'Add comment'])
  })

  it('a click on an entry raises "select" with its id; the close button raises "close"', async () => {
    const p = await mountPicker({}, notes(2))
    p.all('.node-picker-item')[1]!.click()
    expect(p.events.select).toEqual([[p.store.filteredNodes[1]!.id]])
    const close = p.q('.node-picker-close')!
    expect(close.getAttribute('title')).toBe('Close')
    close.click()
    expect(p.events.close).toEqual([[]])
  })

  it('searches titles and texts in any letter case, and says which emptiness it is', async () => {
    const p = await mountPicker({ showSearch: true, allowCreate: false }, (n) => {
      n.addNode({ title: 'Big IDEA' })
      n.addNode({ title: 'Plain', markdown_content: 'an Idea inside' })
      n.addNode({ title: 'Other', markdown_content: 'nothing' })
    })
    const input = p.q<HTMLInputElement>('.search-input')!
    expect(input.getAttribute('placeholder')).toBe('Search nodes...')
    expect(document.activeElement).toBe(input)
    expect(p.q('.node-picker-options')).toBeNull()
    await type(input, '  idea ')
    expect(p.all('.node-picker-item').map((e) => e.textContent?.trim())).toEqual(['Big IDEA', 'Plain'])
    await type(input, 'zzz')
    expect(p.text('.node-picker-empty')).toBe('No matching nodes')
    p.state.excludeNodeIds = p.store.filteredNodes.map((n) => n.id)
    await type(input, '   ')
    expect(p.text('.node-picker-empty')).toBe('No available nodes')
    key(input, 'Escape')
    expect(p.events.close).toHaveLength(1)
  })

  it('an untitled note is listed by its first line, else as Untitled', async () => {
    const p = await mountPicker({}, (n) => {
      n.addNode({ title: '', markdown_content: '# From the text' })
      n.addNode({ title: '' })
    })
    expect(p.all('.node-picker-title').map((e) => e.textContent)).toEqual(['From the text', 'Untitled'])
  })
})

describe('NodePicker forms', () => {
  it('the new-node form: Enter creates the trimmed title and returns to the list cleared', async () => {
    const p = await mountPicker({}, notes(1))
    p.q<HTMLButtonElement>('.create-node-option')!.click()
    await nextTick()
    expect(p.text('.node-picker-header')).toBe('New node')
    const input = p.q<HTMLInputElement>('.node-picker-input')!
    expect(document.activeElement).toBe(input)
    expect(input.getAttribute('placeholder')).toBe('Node title...')
    const create = p.q<HTMLButtonElement>('.node-picker-submit')!
    expect(create.textContent?.trim()).toBe('Create')
    expect(create.disabled).toBe(true)
    key(input, 'Enter')
    await type(input, '   ')
    key(input, 'Enter')
    expect(p.events.create).toBeUndefined()
    await type(input, '  Fresh idea  ')
    key(input, 'Enter')
    await nextTick()
    expect(p.events.create).toEqual([['Fresh idea']])
    expect(p.text('.node-picker-header')).toBe('Select node')
    p.q<HTMLButtonElement>('.create-node-option')!.click()
    await nextTick()
    expect(p.q<HTMLInputElement>('.node-picker-input')!.value).toBe('')
  })

  it.each([
    ['Escape', (p: Awaited<ReturnType<typeof mountPicker>>) => key(p.q('.node-picker-input')!, 'Escape')],
    ['Cancel', (p: Awaited<ReturnType<typeof mountPicker>>) => p.q<HTMLButtonElement>('.node-picker-cancel')!.click()],
  ])('the new-node form: %s returns to the list without creating', async (_, leave) => {
    const p = await mountPicker({}, notes(1))
    p.q<HTMLButtonElement>('.create-node-option')!.click()
    await nextTick()
    await type(p.q<HTMLInputElement>('.node-picker-input')!, 'kept?')
    leave(p)
    await nextTick()
    expect(p.text('.node-picker-header')).toBe('Select node')
    expect(p.events.create).toBeUndefined()
  })

  it('the comment form: four kinds with tooltips, Enter is a line break, Ctrl+Enter adds with the kind', async () => {
    const p = await mountPicker({}, notes(1))
    p.q<HTMLButtonElement>('.add-comment-option')!.click()
    await nextTick()
    expect(p.text('.node-picker-header')).toBe('New comment')
    const kinds = p.all('.comment-kind')
    expect(kinds.map((k) => [k.dataset.kind, k.getAttribute('title')])).toEqual([
      ['note', 'Note'],
      ['question', 'Question'],
      ['todo', 'Todo'],
      ['important', 'Important'],
    ])
    expect(kinds.map((k) => k.classList.contains('active'))).toEqual([true, false, false, false])
    const area = p.q<HTMLTextAreaElement>('.node-picker-textarea')!
    expect(area.getAttribute('rows')).toBe('3')
    expect(area.getAttribute('placeholder')).toBe('Comment text...')
    expect(document.activeElement).toBe(area)
    expect(p.q<HTMLButtonElement>('.node-picker-submit')!.disabled).toBe(true)

    kinds[2]!.click()
    await nextTick()
    expect(p.all('.comment-kind.active').map((k) => k.dataset.kind)).toEqual(['todo'])
    await type(area, ' first line ')
    const plain = key(area, 'Enter')
    expect(plain.defaultPrevented).toBe(false)
    expect(p.events['create-comment']).toBeUndefined()
    const ctrl = key(area, 'Enter', { ctrlKey: true })
    expect(ctrl.defaultPrevented).toBe(true)
    expect(p.events['create-comment']).toEqual([['first line', 'todo']])
    await nextTick()

    // Back in the list; the form opens again fresh.
    expect(p.text('.node-picker-header')).toBe('Select node')
    p.q<HTMLButtonElement>('.add-comment-option')!.click()
    await nextTick()
    expect(p.q<HTMLTextAreaElement>('.node-picker-textarea')!.value).toBe('')
    expect(p.all('.comment-kind.active').map((k) => k.dataset.kind)).toEqual(['note'])
    key(p.q('.node-picker-textarea')!, 'Enter', { ctrlKey: true })
    expect(p.events['create-comment']).toHaveLength(1)
  })

  it('placed above its anchor when asked', async () => {
    const p = await mountPicker({ position: 'above' }, notes(1))
    expect(p.q('.node-picker')!.classList.contains('above')).toBe(true)
  })
})

describe('link picker', () => {
  it('opens on the context menu note, links to the chosen one as "related" and closes', async () => {
    const contextMenuNodeId = ref<string | null>('a')
    const closeContextMenu = vi.fn()
    const createEdge = vi.fn(async () => undefined)
    const picker = useLinkPicker({ contextMenuNodeId, closeContextMenu, createEdge })
    picker.openLinkPicker()
    expect([picker.showLinkPicker.value, picker.linkPickerSourceNodeId.value]).toEqual([true, 'a'])
    expect(closeContextMenu).toHaveBeenCalledOnce()
    await picker.linkToNode('b')
    expect(createEdge).toHaveBeenCalledWith('a', 'b')
    expect([picker.showLinkPicker.value, picker.linkPickerSourceNodeId.value]).toEqual([false, null])
  })

  it('a failed link is only logged, and the picker still closes; without a source nothing is linked', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const createEdge = vi.fn(async () => {
      throw new Error('refused')
    })
    const picker = useLinkPicker({ contextMenuNodeId: ref('a'), closeContextMenu: () => {}, createEdge })
    picker.openLinkPicker()
    await picker.linkToNode('b')
    expect(error.mock.calls.map((c) => c[0])).toEqual(['[LinkPicker] Failed to create edge:'])
    expect(picker.showLinkPicker.value).toBe(false)
    await picker.linkToNode('c')
    expect(createEdge).toHaveBeenCalledTimes(1)
  })

  it('the dialog lists 20 of 25 candidates without the source, with "+5 more nodes"', async () => {
    const { store } = await startStore(notes(26))
    const source = store.filteredNodes[0]!.id
    const state = reactive({ visible: true, excludeNodeIds: [source] })
    const events: Events = {}
    const on = (name: string) => (...args: unknown[]) => (events[name] ??= []).push(args)
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp({ render: () => h(CanvasLinkPickerModal, { ...state, onSelect: on('select'), onClose: on('close') }) })
    app.use(i18n)
    app.mount(host)
    unmount = () => {
      app.unmount()
      host.remove()
    }
    await nextTick()
    // Placed at the end of the page body, outside the canvas.
    const overlay = document.body.querySelector<HTMLElement>(':scope > .link-picker-overlay')!
    expect(host.contains(overlay)).toBe(false)
    const items = [...overlay.querySelectorAll<HTMLElement>('.node-picker-item')]
    expect(items).toHaveLength(20)
    expect(items.map((e) => e.dataset.nodeId)).not.toContain(source)
    expect(overlay.querySelector('.node-picker-more')!.textContent!.trim()).toBe('+5 more nodes')
    expect(overlay.querySelector('.node-picker-options')).toBeNull()
    expect(document.activeElement).toBe(overlay.querySelector('.search-input'))

    items[0]!.click()
    expect(events.select).toEqual([[store.filteredNodes[1]!.id]])
    overlay.querySelector<HTMLElement>('.link-picker-modal')!.click()
    expect(events.close).toBeUndefined()
    overlay.click()
    expect(events.close).toEqual([[]])

    state.visible = false
    await nextTick()
    expect(document.body.querySelector('.link-picker-overlay')).toBeNull()
  })
})
