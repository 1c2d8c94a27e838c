import { describe, expect, it, vi } from 'vitest'
import { h, nextTick, reactive } from 'vue'
import type { Node } from '../../src/bridge/contracts'
import CanvasPreviewPanel from '../../src/panels/CanvasPreviewPanel.vue'
import type { NodePickerMount } from '../../src/content/wikilinkPicker'
import { useNodeAgent, type NodeAgentContext } from '../../src/panels/useNodeAgent'
import { settle, startStore, toasts } from '../stores/storeHarness'
import { mountContent, useContentHarness } from '../content/contentHarness'

vi.mock('../../src/panels/useNodeAgent', async (original) => {
  const real = await original<typeof import('../../src/panels/useNodeAgent')>()
  return { ...real, useNodeAgent: vi.fn(real.useNodeAgent) }
})

useContentHarness()

const EVENTS = ['close', 'zoomToNode', 'openFullscreen', 'save', 'saveTitle', 'renderMermaid', 'contentUpdated', 'navigateToNode']

async function panel(
  node: Partial<Node> & { title: string },
  others: (Partial<Node> & { title: string })[] = [],
  handlers: Record<string, unknown> = {},
) {
  const { store, native } = await startStore((n) => {
    n.addNode({ id: 'p', ...node })
    for (const o of others) n.addNode(o)
  })
  const shown = store.getNode('p')!
  const props = reactive({
    visible: true,
    title: shown.title,
    rawContent: shown.markdown_content ?? '',
    nodeId: 'p',
    connectedNodes: [{ title: 'Linked', content: 'linked text' }],
  })
  const events: [string, ...unknown[]][] = []
  const listeners = Object.fromEntries(
    EVENTS.map((name) => [`on${name[0]!.toUpperCase()}${name.slice(1)}`, (...args: unknown[]) => events.push([name, ...args])]),
  )
  const pickers: NodePickerMount[] = []
  const host = mountContent(() =>
    h(CanvasPreviewPanel, { ...props, ...listeners, ...handlers } as never, {
      'node-picker': (mount: NodePickerMount) => {
        pickers.push(mount)
        return h('div', { class: 'fake-picker' })
      },
    }),
  )
  await nextTick()
  const q = <T extends HTMLElement = HTMLElement>(sel: string) => host.querySelector<T>(sel)
  const fill = async (el: HTMLInputElement | HTMLTextAreaElement, text: string, caret = text.length) => {
    el.value = text
    el.setSelectionRange(caret, caret)
    el.dispatchEvent(new Event('input'))
    await nextTick()
  }
  const press = async (el: HTMLElement, key: string) => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }))
    await nextTick()
  }
  const lastPicker = () => pickers[pickers.length - 1]
  return { store, native, props, events, q, fill, press, host, pickers, lastPicker }
}

describe('CanvasPreviewPanel meta row', () => {
  it.each([
    ['no front matter', 'Body', '+ Set date', true],
    ['a date', '---\ndate: 1969-07-20\n---\nBody', '1969-07-20', false],
    ['a date and an end date', '---\ndate: 20 BC\ndate_end: "10 AD"\n---\nBody', '20 BC – 10 AD', false],
    ['only an end date', '---\ndate_end: 1970\n---\nBody', '+ Set date', true],
  ])('%s shows %j', async (_what, content, label, faint) => {
    const v = await panel({ title: 'Dated', markdown_content: content })
    const chip = v.q('.preview-date')!
    expect(chip.textContent!.trim()).toBe(label)
    expect(chip.classList.contains('faint')).toBe(faint)
  })

  it.each([
    ['an end date alone is written as date_end', 'Body', '', '1969', '---\ndate_end: 1969\n---\nBody'],
    ['clearing both dates of a block that held only them removes the block', '---\ndate: 1\ndate_end: 2\n---\nBody', '', '', 'Body'],
    ['values are trimmed', 'Body', '  2020 ', '', '---\ndate: 2020\n---\nBody'],
  ])('%s', async (_what, content, date, end, saved) => {
    const v = await panel({ title: 'Dated', markdown_content: content })
    v.q('.preview-date')!.click()
    await nextTick()
    await v.fill(v.q<HTMLInputElement>('.preview-date-input')!, date)
    await v.fill(v.q<HTMLInputElement>('.preview-date-end-input')!, end)
    await v.press(v.q('.preview-date-end-input')!, 'Enter')
    expect(v.events).toEqual([['save', 'p', saved]])
    expect(v.q('.preview-date-input')).toBeNull()
  })

  it('dates set while editing survive a later Save', async () => {
    const v = await panel({ title: 'Dated', markdown_content: '---\nk: v\n---\nBody' })
    v.q('.preview-edit')!.click()
    await nextTick()
    await v.fill(v.q<HTMLTextAreaElement>('.preview-editor')!, 'New body')
    v.q('.preview-date')!.click()
    await nextTick()
    await v.fill(v.q<HTMLInputElement>('.preview-date-input')!, '2001')
    v.q('.preview-date-save')!.click()
    await nextTick()
    v.props.rawContent = '---\nk: v\ndate: 2001\n---\nBody'
    await nextTick()
    v.q('.preview-save')!.click()
    expect(v.events).toEqual([
      ['save', 'p', '---\nk: v\ndate: 2001\n---\nBody'],
      ['save', 'p', '---\nk: v\ndate: 2001\n---\nNew body'],
    ])
  })

  it('Escape closes the date fields without saving', async () => {
    const v = await panel({ title: 'Dated', markdown_content: 'Body' })
    v.q('.preview-date')!.click()
    await nextTick()
    await v.fill(v.q<HTMLInputElement>('.preview-date-input')!, '2001')
    await v.press(v.q('.preview-date-input')!, 'Escape')
    expect(v.q('.preview-date-input')).toBeNull()
    expect(v.events).toEqual([])
  })

  it.each([
    ['a stored list', '["a","b"]', [' #a', ' #b']],
    ['text that is no list', '"a"', []],
    ['broken JSON', '[a', []],
    ['no tags', null, []],
  ])('tags of %s show as chips %j', async (_what, tags, chips) => {
    const v = await panel({ title: 'Tagged', tags })
    const shown = [...v.host.querySelectorAll('.preview-tag')].map((c) => c.firstChild!.textContent!.replace(/\s+$/, ''))
    expect(shown).toEqual(chips)
  })

  it.each([
    ['Enter adds a tag without its "#"', '  #c ', 'Enter', ['a', 'b', 'c']],
    ['leaving the field adds it too', 'd', 'blur', ['a', 'b', 'd']],
    ['a tag already there is not added twice', 'a', 'Enter', null],
    ['a blank tag adds nothing', '  # ', 'Enter', null],
    ['Escape closes the field without adding', 'e', 'Escape', null],
  ])('%s', async (_what, typed, how, stored) => {
    const v = await panel({ title: 'Tagged', tags: '["a","b"]' })
    v.q('.preview-tag-add')!.click()
    await nextTick()
    const field = v.q<HTMLInputElement>('.preview-tag-input')!
    expect(field.placeholder).toBe('tag name')
    await v.fill(field, typed)
    if (how === 'blur') field.dispatchEvent(new Event('blur'))
    else await v.press(field, how)
    await settle(v.native)
    expect(v.native.callsOf('update_node_tags')).toEqual(stored === null ? [] : [{ id: 'p', tags: stored }])
    expect(v.q('.preview-tag-input')).toBeNull()
  })

  // The button goes as its field comes: without the focus moving on, the keys typed next reached
  // the page, where the canvas read them as commands.
  it.each([
    ['the "+ #" button', '.preview-tag-add', '.preview-tag-input'],
    ['the date chip', '.preview-date', '.preview-date-input'],
  ])('%s gives the field it opens the focus', async (_what, button, field) => {
    const v = await panel({ title: 'Tagged', tags: '["a"]' })
    v.q(button)!.click()
    await nextTick()
    expect(document.activeElement).toBe(v.q(field))
  })

  it('the × of a chip removes that tag', async () => {
    const v = await panel({ title: 'Tagged', tags: '["a","b"]' })
    v.q('.preview-tag-remove')!.click()
    await settle(v.native)
    expect(v.native.callsOf('update_node_tags')).toEqual([{ id: 'p', tags: ['b'] }])
    await nextTick()
    expect(v.host.querySelectorAll('.preview-tag')).toHaveLength(1)
  })
})

describe('CanvasPreviewPanel editing', () => {
  it('edits the body only and saves title and text when they changed', async () => {
    const v = await panel({ title: 'Alpha', markdown_content: '---\r\ntitle: Alpha\r\n---\r\n\r\nBody' })
    v.q('.preview-body')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await nextTick()
    const editor = v.q<HTMLTextAreaElement>('.preview-editor')!
    expect(editor.value).toBe('Body')
    expect(v.q<HTMLInputElement>('.preview-title-input')!.value).toBe('Alpha')
    await v.fill(editor, 'Body, edited')
    await v.fill(v.q<HTMLInputElement>('.preview-title-input')!, 'Alpha 2')
    v.q('.preview-save')!.click()
    await nextTick()
    expect(v.events).toEqual([
      ['saveTitle', 'p', 'Alpha 2'],
      ['save', 'p', '---\r\ntitle: Alpha\r\n---\r\n\r\nBody, edited'],
    ])
    expect(v.q('.preview-editor')).toBeNull()
  })

  it.each([
    ['nothing changed', null, null, []],
    ['a blank title', '   ', null, []],
    ['only the text', null, 'Other', [['save', 'p', 'Other']]],
  ])('Save with %s emits %j', async (_what, title, text, expected) => {
    const v = await panel({ title: 'Alpha', markdown_content: 'Body' })
    v.q('.preview-title')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await nextTick()
    if (title !== null) await v.fill(v.q<HTMLInputElement>('.preview-title-input')!, title)
    if (text !== null) await v.fill(v.q<HTMLTextAreaElement>('.preview-editor')!, text)
    await v.press(v.q('.preview-title-input')!, 'Enter')
    expect(v.events).toEqual(expected)
    expect(v.q('.preview-editor')).toBeNull()
  })

  it('Cancel and Escape leave editing and emit nothing', async () => {
    const v = await panel({ title: 'Alpha', markdown_content: 'Body' })
    v.q('.preview-edit')!.click()
    await nextTick()
    await v.fill(v.q<HTMLTextAreaElement>('.preview-editor')!, 'changed')
    v.q('.preview-cancel')!.click()
    await nextTick()
    v.q('.preview-edit')!.click()
    await nextTick()
    await v.press(v.q('.preview-editor')!, 'Escape')
    expect(v.q('.preview-editor')).toBeNull()
    expect(v.events).toEqual([])
  })

  it('"[[" opens the picker below the text area; "]]" closes it; a chosen note completes the link', async () => {
    const v = await panel({ title: 'Alpha', markdown_content: 'Body' })
    v.q('.preview-edit')!.click()
    await nextTick()
    const editor = v.q<HTMLTextAreaElement>('.preview-editor')!
    editor.getBoundingClientRect = () => ({ left: 30, top: 100, width: 440, height: 300 }) as DOMRect
    await v.fill(editor, 'see [[')
    expect(v.lastPicker()).toMatchObject({ x: 50, y: 160, width: 320, height: 300, excludeNodeIds: ['p'] })
    await v.fill(editor, 'see [[Be]]')
    expect(document.querySelector('.fake-picker')).toBeNull()
    await v.fill(editor, 'see [[')
    await v.fill(editor, 'see [[Be and more', 8)
    expect(document.querySelector('.fake-picker')).not.toBeNull()
    v.lastPicker()!.select({ title: 'Beta' })
    await nextTick()
    await nextTick()
    expect(editor.value).toBe('see [[Beta]] and more')
    expect(editor.selectionStart).toBe(12)
    expect(document.activeElement).toBe(editor)
    expect(document.querySelector('.fake-picker')).toBeNull()
  })

  it('Escape in the text area closes the picker first and keeps the editor open', async () => {
    const v = await panel({ title: 'Alpha', markdown_content: 'Body' })
    v.q('.preview-edit')!.click()
    await nextTick()
    await v.fill(v.q<HTMLTextAreaElement>('.preview-editor')!, '[[')
    await v.press(v.q('.preview-editor')!, 'Escape')
    expect(document.querySelector('.fake-picker')).toBeNull()
    expect(v.q('.preview-editor')).not.toBeNull()
  })

  it.each([
    ['hiding', (v: Awaited<ReturnType<typeof panel>>) => void (v.props.visible = false)],
    ['another note', (v: Awaited<ReturnType<typeof panel>>) => void (v.props.nodeId = 'other')],
  ])('%s resets editing, the fields and the picker', async (_what, change) => {
    const v = await panel({ title: 'Alpha', markdown_content: 'Body' })
    v.q('.preview-tag-add')!.click()
    v.q('.preview-date')!.click()
    v.q('.preview-edit')!.click()
    await nextTick()
    await v.fill(v.q<HTMLTextAreaElement>('.preview-editor')!, '[[')
    change(v)
    await nextTick()
    v.props.visible = true
    v.props.nodeId = 'p'
    await nextTick()
    expect(v.q('.preview-editor')).toBeNull()
    expect(v.q('.preview-tag-input')).toBeNull()
    expect(v.q('.preview-date-input')).toBeNull()
    expect(document.querySelector('.fake-picker')).toBeNull()
  })
})

describe('CanvasPreviewPanel reading', () => {
  it('a wikilink to a note goes to its id; an unknown one warns', async () => {
    const v = await panel({ title: 'Alpha', markdown_content: '[[Folder/Beta]] [[Nowhere]]' }, [
      { id: 'beta', title: 'Beta', file_path: '/vault/Folder/Beta.md' },
    ])
    const [known, unknown] = v.host.querySelectorAll<HTMLElement>('a.wikilink')
    known!.click()
    unknown!.click()
    expect(v.events).toEqual([['navigateToNode', 'beta']])
    expect(toasts().map((t) => [t.type, t.message])).toEqual([['warning', 'Node "Nowhere" not found']])
  })

  it('the buttons ask the canvas for fullscreen, zoom and close; events stay out of the canvas', async () => {
    const v = await panel({ title: 'Alpha', markdown_content: 'Body' })
    const reached: string[] = []
    for (const type of ['wheel', 'pointerdown', 'pointerup', 'click', 'dblclick']) v.host.addEventListener(type, () => reached.push(type))
    v.q('.preview-fullscreen')!.click()
    v.q('.preview-zoom')!.click()
    v.q('.preview-close')!.click()
    for (const type of ['wheel', 'pointerdown', 'pointerup', 'dblclick']) v.q('.preview-panel')!.dispatchEvent(new Event(type, { bubbles: true }))
    expect(v.events.map((e) => e[0])).toEqual(['openFullscreen', 'zoomToNode', 'close'])
    expect(reached).toEqual([])
  })
})

describe('CanvasPreviewPanel assistant row', () => {
  it('runs the note assistant with the note, reports its edits and redraws diagrams 100 ms after the run', async () => {
    let context: NodeAgentContext | undefined
    let finish: () => void = () => {}
    vi.mocked(useNodeAgent).mockImplementation(() => ({
      ...useNodeAgentReal(),
      run: (_prompt: string, ctx: NodeAgentContext) => {
        context = ctx
        return new Promise<string>((r) => (finish = () => r('Done')))
      },
    }))
    const v = await panel({ title: '', markdown_content: '---\na: 1\n---\nBody' })
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    const field = v.q<HTMLInputElement>('.preview-agent-input')!
    expect(v.q<HTMLButtonElement>('.preview-agent-run')!.disabled).toBe(true)
    v.q('.preview-edit')!.click()
    await nextTick()
    await v.fill(v.q<HTMLTextAreaElement>('.preview-editor')!, 'Edited body')
    await v.fill(field, 'tidy up')
    await v.press(field, 'Enter')
    expect(field.value).toBe('')
    expect(field.disabled).toBe(true)
    expect(field.placeholder).toBe('Processing...')
    expect(v.q('.preview-agent-stop')).not.toBeNull()
    expect(context).toMatchObject({ nodeId: 'p', nodeTitle: 'Untitled', nodeContent: 'Edited body' })
    expect(context!.connectedNodes).toEqual([{ title: 'Linked', content: 'linked text' }])
    context!.updateContent('From the assistant')
    context!.updateTitle('Named')
    await nextTick()
    expect(v.q<HTMLTextAreaElement>('.preview-editor')!.value).toBe('From the assistant')
    finish()
    await Promise.resolve()
    await nextTick()
    expect(field.disabled).toBe(false)
    vi.advanceTimersByTime(99)
    expect(v.events.map((e) => e[0])).not.toContain('renderMermaid')
    vi.advanceTimersByTime(1)
    expect(v.events).toEqual([
      ['contentUpdated', 'p', '---\na: 1\n---\nFrom the assistant'],
      ['saveTitle', 'p', 'Named'],
      ['renderMermaid'],
    ])
  })

  it("the assistant's save and rename settle when the canvas's do, and reject when it refused", async () => {
    let context: NodeAgentContext | undefined
    vi.mocked(useNodeAgent).mockImplementation(() => ({
      ...useNodeAgentReal(),
      run: (_prompt: string, ctx: NodeAgentContext) => {
        context = ctx
        return new Promise<string>(() => {})
      },
    }))
    let answer: Promise<void> = Promise.resolve()
    const v = await panel({ title: 'Alpha', markdown_content: 'Body' }, [], {
      onContentUpdated: () => answer,
      onSaveTitle: () => Promise.reject('Title taken'),
    })
    const field = v.q<HTMLInputElement>('.preview-agent-input')!
    await v.fill(field, 'go')
    await v.press(field, 'Enter')

    let storing!: () => void
    answer = new Promise<void>((r) => (storing = r))
    let settled = false
    const saving = context!.updateContent('New').then(() => (settled = true))
    await nextTick()
    expect(settled).toBe(false)
    storing()
    await saving
    expect(settled).toBe(true)

    answer = Promise.reject('disk full')
    await expect(context!.updateContent('Newer')).rejects.toBe('disk full')
    await expect(context!.updateTitle('Beta')).rejects.toBe('Title taken')
  })
})

// The stand-in's own shape, for the mock above.
function useNodeAgentReal() {
  return { isRunning: { value: false }, log: { value: [] }, stop: () => {} } as unknown as ReturnType<typeof useNodeAgent>
}
