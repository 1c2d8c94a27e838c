import { describe, expect, it, vi } from 'vitest'
import { h, nextTick, reactive } from 'vue'
import FullscreenNodeModal from '../../src/content/FullscreenNodeModal.vue'
import { editLocksOf } from '../../src/stores/editLocks'
import { flushPendingSaves } from '../../src/stores/flushRegistry'
import { i18n } from '../../src/i18n'
import type { FakeNative } from '../fakeNative'
import { startStore } from '../stores/storeHarness'
import { mountContent, useContentHarness } from './contentHarness'

useContentHarness()

const BLOCK = '---\ntitle: Alpha\ndate: 1969-07-20\n---\n\n'

async function flushAll(): Promise<void> {
  for (let i = 0; i < 60; i++) await Promise.resolve()
  await nextTick()
}

async function open(seed?: (native: FakeNative) => void, initial: { nodeId?: string | null; visible?: boolean } = {}) {
  const { store, native } = await startStore((n) => {
    n.addNode({ id: 'a', title: 'Alpha', markdown_content: `${BLOCK}Body of alpha` })
    n.addNode({ id: 'b', title: 'Beta', markdown_content: 'Body of beta' })
    seed?.(n)
  })
  // After the store has started: its start-up waits on real timers.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'Date'] })
  const props = reactive({ nodeId: 'a' as string | null, visible: true, ...initial })
  const events: [string, ...unknown[]][] = []
  mountContent(() =>
    h(FullscreenNodeModal, {
      ...props,
      onClose: () => events.push(['close']),
      'onZoom-to-node': (id: string) => events.push(['zoom-to-node', id]),
      'onNavigate-to-node': (t: string) => events.push(['navigate-to-node', t]),
    }),
  )
  await flushAll()
  native.calls.length = 0
  const q = <T extends HTMLElement = HTMLElement>(sel: string) => document.body.querySelector<T>(sel)
  const editor = () => q<HTMLTextAreaElement>('.fullscreen-editor')!
  const title = () => q<HTMLInputElement>('.fullscreen-title-input')!
  const type = async (el: HTMLInputElement | HTMLTextAreaElement, text: string) => {
    el.value = text
    el.setSelectionRange(text.length, text.length)
    el.dispatchEvent(new Event('input'))
    await nextTick()
  }
  const cmds = () => native.calls.map((c) => c.cmd).filter((c) => c.startsWith('update_node_') || c === 'save_node_content')
  const key = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
    window.dispatchEvent(event)
    return event
  }
  return { store, native, props, events, q, editor, title, type, cmds, key }
}

describe('FullscreenNodeModal text autosave', () => {
  it('hands the store the front matter exactly as it was, line breaks and blanks included', async () => {
    const block = '---\r\ntitle: Alpha\r\ndate: 1969-07-20  \r\n---\r\n\r\n'
    const v = await open((n) => n.addNode({ id: 'crlf', title: 'Windows', markdown_content: `${block}Line one` }), {
      nodeId: 'crlf',
    })
    const saves: [string, string][] = []
    v.store.updateNodeContent = async (id: string, content: string) => void saves.push([id, content])
    expect(v.editor().value).toBe('Line one')
    await v.type(v.editor(), 'Line one\nLine two')
    vi.advanceTimersByTime(500)
    await flushAll()
    expect(saves).toEqual([['crlf', `${block}Line one\nLine two`]])
  })

  it('saves the text once, 500 ms after the last change, with the front matter joined back unchanged', async () => {
    const v = await open()
    expect(v.editor().value).toBe('Body of alpha')
    await v.type(v.editor(), 'Body of alpha, edited')
    vi.advanceTimersByTime(300)
    await v.type(v.editor(), 'Body of alpha, edited again')
    vi.advanceTimersByTime(499)
    await flushAll()
    expect(v.cmds()).toEqual([])
    vi.advanceTimersByTime(1)
    await flushAll()
    expect(v.native.callsOf('save_node_content')).toEqual([
      { id: 'a', content: `${BLOCK}Body of alpha, edited again` },
    ])
  })

  it('shows "Unsaved" from the first change until the save', async () => {
    const v = await open()
    expect(v.q('.fullscreen-unsaved')).toBeNull()
    await v.type(v.editor(), 'changed')
    expect(v.q('.fullscreen-unsaved')?.textContent).toBe('Unsaved')
    vi.advanceTimersByTime(500)
    await flushAll()
    expect(v.q('.fullscreen-unsaved')).toBeNull()
  })

  it('the timer never renames: a typed title waits for its commit', async () => {
    const v = await open()
    await v.type(v.title(), 'Alpha renamed')
    await v.type(v.editor(), 'new body')
    vi.advanceTimersByTime(2000)
    await flushAll()
    expect(v.cmds()).toEqual(['save_node_content'])
    expect(v.q('.fullscreen-unsaved')).not.toBeNull()
    v.title().dispatchEvent(new Event('blur'))
    await flushAll()
    expect(v.native.callsOf('update_node_title')).toEqual([{ id: 'a', title: 'Alpha renamed' }])
    expect(v.q('.fullscreen-unsaved')).toBeNull()
  })
})

describe('FullscreenNodeModal title commits', () => {
  // Used to save the title first: the retitle wrote the new title into the block, and the text
  // saved after it put back the block the view had read, with the old title.
  it('a text and a title saved together keep the new title in the block', async () => {
    const v = await open()
    v.native.handle('update_node_title', ({ title }) => {
      // As the native side answers when the note's text carries the block.
      const content = v.native.nodes.get('a')!.markdown_content!.replace('title: Alpha', `title: ${title}`)
      v.native.nodes.set('a', { ...v.native.nodes.get('a')!, title, markdown_content: content })
      return { filePath: null, relinked: [], left: [], content, checksum: null }
    })
    await v.type(v.title(), 'Gamma')
    await v.type(v.editor(), 'new body')
    v.q('.fullscreen-close')!.click()
    await flushAll()
    vi.advanceTimersByTime(2000)
    await flushAll()
    const after = '---\ntitle: Gamma\ndate: 1969-07-20\n---\n\nnew body'
    expect(v.cmds()).toEqual(['save_node_content', 'update_node_title'])
    expect(v.native.nodes.get('a')!.markdown_content).toBe(after)
    expect(v.store.getNode('a')!.markdown_content).toBe(after)
  })

  type Commit = (v: Awaited<ReturnType<typeof open>>) => void | Promise<void>
  const commits: [string, Commit][] = [
    ['leaving the field', (v) => void v.title().dispatchEvent(new Event('blur'))],
    ['Enter, which moves to the editor', (v) => void v.title().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))],
    ['Ctrl+S', (v) => void v.key({ key: 's', ctrlKey: true })],
    ['Cmd+S', (v) => void v.key({ key: 's', metaKey: true })],
    ['the close button', (v) => v.q('.fullscreen-close')!.click()],
    ['Zoom to Node', (v) => v.q('.fullscreen-zoom')!.click()],
    ['switching to another note', (v) => void (v.props.nodeId = 'b')],
    ['hiding', (v) => void (v.props.visible = false)],
  ]
  it.each(commits)('%s stores a changed, trimmed title', async (_what, commit) => {
    const v = await open()
    await v.type(v.title(), '  Gamma  ')
    await commit(v)
    await flushAll()
    expect(v.native.callsOf('update_node_title')).toEqual([{ id: 'a', title: 'Gamma' }])
    expect(v.native.nodes.get('a')!.title).toBe('Gamma')
  })

  it.each([
    ['a blank field keeps the old title', '   ', 'Alpha'],
    ['an unchanged title sends nothing', 'Alpha', 'Alpha'],
  ])('%s', async (_what, typed, field) => {
    const v = await open()
    await v.type(v.title(), typed)
    v.title().dispatchEvent(new Event('blur'))
    await flushAll()
    v.key({ key: 's', ctrlKey: true })
    await flushAll()
    expect(v.native.callsOf('update_node_title')).toEqual([])
    expect(v.native.nodes.get('a')!.title).toBe('Alpha')
    expect(v.title().value).toBe(field)
  })

  it('Enter in the title moves the focus to the editor', async () => {
    const v = await open()
    v.title().focus()
    v.title().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    expect(document.activeElement).toBe(v.editor())
  })
})

describe('FullscreenNodeModal node switch and hiding', () => {
  it('switching within 500 ms saves the edit to the first note, without waiting for it to load the next', async () => {
    let finish: (() => void) | undefined
    const v = await open()
    const save = v.native.shell.invoke
    v.native.shell.invoke = async (cmd, args) => {
      if (cmd === 'save_node_content') await new Promise<void>((r) => (finish = r))
      return save(cmd, args)
    }
    await v.type(v.editor(), 'typed into alpha')
    vi.advanceTimersByTime(200)
    v.props.nodeId = 'b'
    await flushAll()
    // The second note is shown while the first one's save is still on its way.
    expect(v.editor().value).toBe('Body of beta')
    expect(v.title().value).toBe('Beta')
    expect(v.q('.fullscreen-unsaved')).toBeNull()
    expect(finish).toBeDefined()
    finish!()
    await flushAll()
    expect(v.native.nodes.get('a')!.markdown_content).toBe(`${BLOCK}typed into alpha`)
    vi.advanceTimersByTime(1000)
    await flushAll()
    expect(v.native.callsOf('save_node_content')).toHaveLength(1)
    expect(v.native.nodes.get('b')!.markdown_content).toBe('Body of beta')
  })

  it('typing into the next note while the previous save runs keeps both notes apart', async () => {
    let finish: (() => void) | undefined
    const v = await open()
    const rename = v.native.shell.invoke
    v.native.shell.invoke = async (cmd, args) => {
      if (cmd === 'update_node_title') await new Promise<void>((r) => (finish = r))
      return rename(cmd, args)
    }
    await v.type(v.title(), 'Alpha 2')
    await v.type(v.editor(), 'alpha text')
    v.props.nodeId = 'b'
    await flushAll()
    await v.type(v.editor(), 'beta text')
    finish!()
    await flushAll()
    vi.advanceTimersByTime(500)
    await flushAll()
    expect(v.native.nodes.get('a')!.markdown_content).toBe(`${BLOCK}alpha text`)
    expect(v.native.nodes.get('b')!.markdown_content).toBe('beta text')
  })

  it('hiding saves at once and releases the edit lock only after the save has settled', async () => {
    const v = await open()
    const order: string[] = []
    const stop = editLocksOf(v.store).stopEditing
    editLocksOf(v.store).stopEditing = async (id: string) => {
      order.push(`release ${id}`)
      return stop(id)
    }
    const invoke = v.native.shell.invoke
    v.native.shell.invoke = async (cmd, args) => {
      const result = await invoke(cmd, args)
      if (cmd === 'save_node_content') order.push('content saved')
      return result
    }
    await v.type(v.editor(), 'closing soon')
    v.props.visible = false
    await flushAll()
    await flushAll()
    expect(order).toEqual(['content saved', 'release a'])
    vi.advanceTimersByTime(100)
    await flushAll()
    expect(v.q('.fullscreen-modal')).toBeNull()
  })

  it('a refused edit lock saves nothing and shows the note as stored', async () => {
    const v = await open()
    editLocksOf(v.store).startEditing = async () => false
    await v.type(v.editor(), 'not allowed')
    await flushAll()
    vi.advanceTimersByTime(1000)
    await flushAll()
    expect(v.cmds()).toEqual([])
    expect(v.editor().value).toBe('Body of alpha')
    expect(v.editor().readOnly).toBe(true)
  })

  // The view saved on its timer without waiting for the lock: a refusal that came late was too late.
  it('a lock answered late and refused saves nothing, though the pause ran out first', async () => {
    const v = await open()
    let answer!: (ok: boolean) => void
    editLocksOf(v.store).startEditing = () => new Promise<boolean>((resolve) => (answer = resolve))
    await v.type(v.editor(), 'typed before the answer')
    vi.advanceTimersByTime(500)
    await flushAll()
    expect(v.cmds()).toEqual([])
    answer(false)
    await flushAll()
    vi.advanceTimersByTime(1000)
    await flushAll()
    expect(v.cmds()).toEqual([])
    expect([v.editor().value, v.editor().readOnly]).toEqual(['Body of alpha', true])
  })

  it('a reload first saves the text still waiting for its pause, once', async () => {
    const v = await open()
    await v.type(v.editor(), 'typed just now')
    await flushAll()
    await flushPendingSaves()
    expect(v.native.callsOf('save_node_content')).toEqual([{ id: 'a', content: `${BLOCK}typed just now` }])
    vi.advanceTimersByTime(1000)
    await flushAll()
    expect(v.native.callsOf('save_node_content')).toHaveLength(1)
  })

  it('a change made elsewhere is shown while nothing is unsaved, and does not replace typed text', async () => {
    const v = await open()
    await v.store.updateNodeContent('a', `${BLOCK}changed elsewhere`)
    await flushAll()
    expect(v.editor().value).toBe('changed elsewhere')
    await v.type(v.editor(), 'mine')
    await v.store.updateNodeContent('a', `${BLOCK}changed again`)
    await flushAll()
    expect(v.editor().value).toBe('mine')
    vi.advanceTimersByTime(500)
    await flushAll()
    expect(v.native.nodes.get('a')!.markdown_content).toBe(`${BLOCK}mine`)
  })
})

describe('FullscreenNodeModal reading mode', () => {
  it('is on at creation and kept when the view is hidden and shown again', async () => {
    const v = await open()
    const content = () => v.q('.fullscreen-modal-content')!
    expect(content().classList.contains('reading-mode')).toBe(true)
    expect(v.q('.fullscreen-mode-toggle')!.textContent!.trim()).toBe('Edit Mode')
    v.q('.fullscreen-mode-toggle')!.click()
    await nextTick()
    expect(content().classList.contains('reading-mode')).toBe(false)
    expect(v.q('.fullscreen-mode-toggle')!.textContent!.trim()).toBe('Reading Mode')
    v.props.visible = false
    await flushAll()
    v.props.visible = true
    await flushAll()
    expect(content().classList.contains('reading-mode')).toBe(false)
  })

  it('the footer hint is the same in every language', async () => {
    const v = await open()
    i18n.global.locale.value = 'de'
    await nextTick()
    expect(v.q('.fullscreen-hint')!.textContent).toBe('Esc to close · Ctrl+S to save')
    i18n.global.locale.value = 'en'
  })
})

describe('FullscreenNodeModal scroll coupling', () => {
  function scrollable(el: HTMLElement, height: number, visible: number) {
    Object.defineProperty(el, 'scrollHeight', { configurable: true, value: height })
    Object.defineProperty(el, 'clientHeight', { configurable: true, value: visible })
  }

  it('moves the other pane to the same fraction and ignores its echo for 150 ms', async () => {
    const v = await open()
    const editor = v.editor()
    const preview = v.q('.fullscreen-preview-scroll')!
    scrollable(editor, 1100, 100)
    scrollable(preview, 2100, 100)
    editor.scrollTop = 500
    editor.dispatchEvent(new Event('scroll'))
    expect(preview.scrollTop).toBe(1000)
    // The preview's own scroll event, caused by the line above, must not move the editor back.
    preview.scrollTop = 1002
    preview.dispatchEvent(new Event('scroll'))
    expect(editor.scrollTop).toBe(500)
    vi.advanceTimersByTime(149)
    preview.dispatchEvent(new Event('scroll'))
    expect(editor.scrollTop).toBe(500)
    vi.advanceTimersByTime(1)
    preview.scrollTop = 1500
    preview.dispatchEvent(new Event('scroll'))
    expect(editor.scrollTop).toBe(750)
  })

  it('a pane that cannot scroll moves nothing', async () => {
    const v = await open()
    const preview = v.q('.fullscreen-preview-scroll')!
    scrollable(v.editor(), 100, 100)
    scrollable(preview, 2100, 100)
    preview.scrollTop = 0
    v.editor().dispatchEvent(new Event('scroll'))
    expect(preview.scrollTop).toBe(0)
  })
})

describe('FullscreenNodeModal keys and clicks', () => {
  it('Escape closes an open picker first, then saves and closes the view', async () => {
    const v = await open()
    v.q('.fullscreen-mode-toggle')!.click()
    await nextTick()
    await v.type(v.editor(), 'see [[')
    const reached: string[] = []
    const later = (e: KeyboardEvent) => reached.push(e.key)
    document.addEventListener('keydown', later)
    v.editor().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushAll()
    expect(v.events).toEqual([])
    expect(reached).toEqual([])
    v.editor().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    document.removeEventListener('keydown', later)
    expect(reached).toEqual(['Escape'])
    await flushAll()
    expect(v.events).toEqual([['close']])
    expect(v.native.callsOf('save_node_content')).toEqual([{ id: 'a', content: `${BLOCK}see [[` }])
  })

  it('does nothing with the keys while hidden', async () => {
    const v = await open(undefined, { visible: false })
    const save = v.key({ key: 's', ctrlKey: true })
    v.key({ key: 'Escape' })
    await flushAll()
    expect(save.defaultPrevented).toBe(false)
    expect(v.events).toEqual([])
  })

  it('Ctrl+S keeps the page from saving itself', async () => {
    const v = await open()
    expect(v.key({ key: 's', ctrlKey: true }).defaultPrevented).toBe(true)
  })

  it('Ctrl+C copies a selected text as plain text, and leaves an empty selection alone', async () => {
    const v = await open(undefined)
    const preview = v.q('.fullscreen-preview')!
    const range = document.createRange()
    range.selectNodeContents(preview)
    window.getSelection()!.removeAllRanges()
    window.getSelection()!.addRange(range)
    const copy = v.key({ key: 'c', ctrlKey: true })
    await flushAll()
    expect(copy.defaultPrevented).toBe(true)
    expect(v.native.clipboardText?.trim()).toBe('Body of alpha')
    window.getSelection()!.removeAllRanges()
    expect(v.key({ key: 'c', ctrlKey: true }).defaultPrevented).toBe(false)
  })

  it('the buttons save without waiting: × closes, Zoom to Node zooms and closes', async () => {
    const v = await open()
    v.q('.fullscreen-zoom')!.click()
    expect(v.events).toEqual([['zoom-to-node', 'a'], ['close']])
  })

  it('a wikilink in the preview asks for its target; an address opens outside the page', async () => {
    const v = await open((n) => n.addNode({ id: 'c', title: 'Gamma' }))
    v.q('.fullscreen-mode-toggle')!.click()
    await nextTick()
    await v.type(v.editor(), '[[Gamma|the third]] and [site](https://example.org/x)')
    v.q<HTMLAnchorElement>('.fullscreen-preview a.wikilink')!.click()
    v.q<HTMLAnchorElement>('.fullscreen-preview a[href]')!.click()
    await flushAll()
    expect(v.events).toEqual([['navigate-to-node', 'Gamma']])
    expect(v.native.opened).toEqual(['https://example.org/x'])
  })
})

describe('FullscreenNodeModal dates and linked comments', () => {
  it('a committed date rewrites the block and is saved with the text', async () => {
    const v = await open()
    const end = v.q<HTMLInputElement>('.fullscreen-date-end-input')!
    expect(v.q<HTMLInputElement>('.fullscreen-date-input')!.value).toBe('1969-07-20')
    end.value = ' 1969-07-24 '
    end.dispatchEvent(new Event('input'))
    end.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    vi.advanceTimersByTime(500)
    await flushAll()
    expect(v.native.nodes.get('a')!.markdown_content).toBe(
      '---\ntitle: Alpha\n\ndate: 1969-07-20\ndate_end: 1969-07-24\n---\nBody of alpha',
    )
  })

  it.each([
    ['a question comment', '<!--comment-meta:{"type":"question","resolved":false}-->\nIs it?', 'question', 'Is it?'],
    ['a comment without metadata', 'Plain remark', 'note', 'Plain remark'],
    ['unreadable metadata', '<!--comment-meta:{type-->\nBroken', 'note', 'Broken'],
    // A kind outside the table, even one every object answers to, shows as a note.
    ['a kind of no known type', '<!--comment-meta:{"type":"constructor","resolved":true}-->\nOdd', 'note', 'Odd'],
  ])('links %s below the preview with its kind', async (_what, content, kind, text) => {
    const v = await open((n) => {
      n.addNode({ id: 'q', title: 'Remark', node_type: 'comment', markdown_content: content })
      n.addNode({ id: 'r', title: 'Unlinked', node_type: 'comment', markdown_content: 'elsewhere' })
    })
    v.q('.fullscreen-mode-toggle')!.click()
    await nextTick()
    await v.type(v.editor(), 'See [[remark]].')
    const asides = document.body.querySelectorAll<HTMLElement>('.fullscreen-linked-comment')
    expect(asides).toHaveLength(1)
    expect(asides[0]!.dataset.commentType).toBe(kind)
    expect(asides[0]!.querySelector('.node-content')!.textContent!.trim()).toBe(text)
  })
})
