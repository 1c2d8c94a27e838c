import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, reactive, type App } from 'vue'
import { getActivePinia } from 'pinia'
import { i18n } from '../../../src/i18n'
import StorylineReader from '../../../src/panels/StorylineReader.vue'
import { storylinePositionStorage } from '../../../src/settings/storage'
import { startStore } from '../../stores/storeHarness'
import type { FakeNative } from '../../fakeNative'

let apps: App[] = []
afterEach(() => {
  for (const app of apps) app.unmount()
  apps = []
  document.body.innerHTML = ''
  localStorage.clear()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

// Frames run only when the test steps them.
let frames: FrameRequestCallback[] = []
function stepFrames(): void {
  frames = []
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f))
  vi.stubGlobal('cancelAnimationFrame', () => {})
}
async function frame(): Promise<void> {
  const due = frames
  frames = []
  for (const f of due) f(0)
  await vi.advanceTimersByTimeAsync(0)
}

const VAULT = '/vault'

interface Seed {
  /** Storyline id to member count; members are "{id} {n}" with the text "Text of {id} {n}". */
  storylines: Record<string, number>
  /** Member titles whose note has a file in the synchronised vault. */
  withFile?: string[]
}

function seed(native: FakeNative, { storylines, withFile = [] }: Seed): void {
  native.addWorkspace({ id: 'vault-ws', name: 'Vault', vault_path: VAULT, sync_enabled: true })
  for (const [id, count] of Object.entries(storylines)) {
    native.storylines.set(id, { id, title: `Story ${id}`, description: null, color: null, workspace_id: null, created_at: 1, updated_at: 1 })
    for (let n = 1; n <= count; n++) {
      const title = `${id} ${n}`
      const text = `Text of ${title}`
      const path = withFile.includes(title) ? `${VAULT}/${title}.md` : null
      if (path) native.files.set(path, text)
      const note = native.addNode({ title, markdown_content: text, file_path: path })
      native.memberships.push({ id: `${id}-${n}`, storyline_id: id, node_id: note.id, sequence_order: n - 1 })
    }
  }
}

async function openReader(data: Seed, storylineId: string, onClose: () => void = () => {}) {
  const { native, store } = await startStore((n) => seed(n, data))
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
  stepFrames()
  const props = reactive({ storylineId, fullWidth: false })
  const host = document.createElement('div')
  document.body.append(host)
  const app = createApp({ render: () => h(StorylineReader, { ...props, onClose }) })
  app.use(getActivePinia()!).use(i18n).mount(host)
  apps.push(app)
  await vi.advanceTimersByTimeAsync(0)
  // jsdom scrolls nothing: the offset is a plain field the reader sets and the test reads.
  const scroller = host.querySelector<HTMLElement>('.reader-scroll')!
  Object.defineProperty(scroller, 'scrollTop', { value: 0, writable: true })
  const rendered = () =>
    [...host.querySelectorAll('.reader-section .reader-section-content')].filter((el) => el.innerHTML !== '').length
  const scrollTo = (top: number) => {
    scroller.scrollTop = top
    scroller.dispatchEvent(new Event('scroll'))
  }
  const section = (title: string) =>
    [...host.querySelectorAll<HTMLElement>('.reader-section')].find((s) => s.querySelector('h2')?.textContent?.trim() === title)!
  return { native, store, props, host, scroller, rendered, scrollTo, section }
}

describe('StorylineReader rendering', () => {
  it('renders 6 sections at once, then after 320 ms groups of 4, one per frame', async () => {
    const { host, rendered } = await openReader({ storylines: { s1: 15 } }, 's1')
    expect(host.querySelectorAll('.reader-section')).toHaveLength(15)
    expect(rendered()).toBe(6)
    await vi.advanceTimersByTimeAsync(319)
    expect(rendered()).toBe(6)
    await vi.advanceTimersByTimeAsync(1)
    expect(rendered()).toBe(10)
    await frame()
    expect(rendered()).toBe(14)
    await frame()
    expect(rendered()).toBe(15)
    expect(host.querySelector('.reader-section-content')!.textContent).toContain('Text of s1 1')
  })

  it('lists the members in the contents column once the first sections have painted', async () => {
    const { host, props, rendered } = await openReader({ storylines: { s1: 8, s2: 2 } }, 's1')
    const rows = () => [...host.querySelectorAll('.reader-toc .node-item .node-label')].map((el) => el.textContent?.trim())
    expect(rendered()).toBe(6)
    expect(rows()).toEqual([])
    await frame()
    await frame()
    expect(rows()).toEqual(Array.from({ length: 8 }, (_, i) => `s1 ${i + 1}`))
    // Another storyline's rows come with its list, no waiting.
    props.storylineId = 's2'
    await vi.advanceTimersByTimeAsync(0)
    expect(rows()).toEqual(['s2 1', 's2 2'])
  })

  it('renders no member twice when it comes back in another list', async () => {
    const { props, rendered } = await openReader({ storylines: { s1: 3, s2: 2 } }, 's1')
    expect(rendered()).toBe(3)
    props.storylineId = 's2'
    await vi.advanceTimersByTimeAsync(0)
    expect(rendered()).toBe(2)
  })
})

describe('StorylineReader reading position', () => {
  it('saves the position 500 ms after the last scroll, once', async () => {
    const { scrollTo } = await openReader({ storylines: { s1: 3 } }, 's1')
    await vi.advanceTimersByTimeAsync(100) // the restore after loading finds nothing
    const writes = vi.spyOn(storylinePositionStorage, 'setPosition')
    scrollTo(120)
    await vi.advanceTimersByTimeAsync(300)
    scrollTo(250)
    await vi.advanceTimersByTimeAsync(499)
    expect(writes).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(writes).toHaveBeenCalledTimes(1)
    expect(localStorage.getItem('kavex-storyline-position-s1')).toBe(JSON.stringify({ nodeIndex: 0, scrollTop: 250 }))
  })

  it('restores the stored offset on every load, not only the first', async () => {
    storylinePositionStorage.setPosition('s1', { nodeIndex: 1, scrollTop: 80 })
    storylinePositionStorage.setPosition('s2', { nodeIndex: 2, scrollTop: 400 })
    const { props, scroller, scrollTo } = await openReader({ storylines: { s1: 3, s2: 3 } }, 's1')
    await vi.advanceTimersByTimeAsync(100)
    await frame()
    expect(scroller.scrollTop).toBe(80)

    // A scroll still pending when the user switches is kept for the storyline it was made in.
    await vi.advanceTimersByTimeAsync(100)
    scrollTo(90)
    props.storylineId = 's2'
    await nextTick()
    expect(storylinePositionStorage.getPosition('s1')?.scrollTop).toBe(90)
    await vi.advanceTimersByTimeAsync(100)
    expect(scroller.scrollTop).toBe(90)
    await frame()
    expect(scroller.scrollTop).toBe(400)
    // The restore's own scroll is not saved back.
    scrollTo(400)
    await vi.advanceTimersByTimeAsync(600)
    expect(storylinePositionStorage.getPosition('s2')).toEqual({ nodeIndex: 2, scrollTop: 400 })
  })
})

describe('StorylineReader in-place editing', () => {
  it('shows the lock error under the other sections and no editor when the file is locked elsewhere', async () => {
    const data = { storylines: { s1: 3 }, withFile: ['s1 1'] }
    const { native, host, section } = await openReader(data, 's1')
    native.locks.set('another-program', `${VAULT}/s1 1.md`)
    section('s1 1').querySelector('h2')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await vi.advanceTimersByTimeAsync(0)
    expect(host.querySelector('textarea')).toBeNull()
    const lines = [...host.querySelectorAll('.reader-lock-error')].map((p) => p.textContent)
    expect(lines).toEqual(Array(3).fill('This file is being edited elsewhere: This file is open in another application'))
  })

  it('stores the edit before it releases the lock, then shows the saved text', async () => {
    const data = { storylines: { s1: 2 }, withFile: ['s1 2'] }
    const { native, host, section } = await openReader(data, 's1')
    const log: string[] = []
    const invoke = native.shell.invoke
    Reflect.set(native.shell, 'invoke', async (cmd: string, args: Record<string, unknown>) => {
      log.push(`${cmd} start`)
      try {
        return await invoke(cmd as never, args as never)
      } finally {
        log.push(`${cmd} end`)
      }
    })
    section('s1 2').querySelector('h2')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await vi.advanceTimersByTimeAsync(0)
    const editor = host.querySelector('textarea')!
    expect(editor.value).toBe('Text of s1 2')
    expect([...native.locks.keys()]).toHaveLength(1)

    editor.value = 'Rewritten **here**'
    editor.dispatchEvent(new Event('input'))
    editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }))
    await vi.advanceTimersByTimeAsync(0)

    const saved = log.indexOf('save_node_content end')
    expect(saved).toBeGreaterThan(-1)
    expect(log.indexOf('release_edit_lock start')).toBeGreaterThan(saved)
    expect(native.files.get(`${VAULT}/s1 2.md`)).toBe('Rewritten **here**')
    expect(native.locks.size).toBe(0)
    expect(host.querySelector('textarea')).toBeNull()
    expect(section('s1 2').querySelector('.reader-section-content strong')?.textContent).toBe('here')
  })

  it('releases the lock without storing on Escape, and the reader stays open', async () => {
    const data = { storylines: { s1: 1 }, withFile: ['s1 1'] }
    const { native, host, section } = await openReader(data, 's1')
    section('s1 1').querySelector('h2')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await vi.advanceTimersByTimeAsync(0)
    const editor = host.querySelector('textarea')!
    editor.value = 'Thrown away'
    editor.dispatchEvent(new Event('input'))
    native.calls.length = 0
    editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await vi.advanceTimersByTimeAsync(0)
    expect(native.callsOf('save_node_content')).toEqual([])
    expect(native.locks.size).toBe(0)
    expect(native.files.get(`${VAULT}/s1 1.md`)).toBe('Text of s1 1')
    expect(host.querySelector('.storyline-reader')).not.toBeNull()
  })
})

describe('StorylineReader width', () => {
  const drag = (handle: Element, from: number, to: number) => {
    handle.dispatchEvent(new PointerEvent('pointerdown', { clientX: from, bubbles: true }))
    document.dispatchEvent(new PointerEvent('pointermove', { clientX: to, bubbles: true }))
    document.dispatchEvent(new PointerEvent('pointerup', { clientX: to, bubbles: true }))
  }
  const shownWidth = (host: HTMLElement) => host.querySelector<HTMLElement>('.reader-overlay')!.style.width

  it.each([
    { name: 'opens at half the window without a stored width', stored: null, shown: `${Math.round(innerWidth / 2)}px` },
    { name: 'opens at the stored width', stored: '420', shown: '420px' },
  ])('$name', async ({ stored, shown }) => {
    if (stored !== null) localStorage.setItem('kavex-reader-width', stored)
    const { host } = await openReader({ storylines: { s1: 1 } }, 's1')
    expect(shownWidth(host)).toBe(shown)
  })

  it('keeps a dragged width, and closes below 100 px, stored back at half the window', async () => {
    localStorage.setItem('kavex-reader-width', '500')
    const onClose = vi.fn()
    const { host } = await openReader({ storylines: { s1: 1 } }, 's1', onClose)
    const handle = host.querySelector('.reader-resizer')!
    drag(handle, 500, 400)
    await nextTick()
    expect(shownWidth(host)).toBe('600px')
    expect(localStorage.getItem('kavex-reader-width')).toBe('600')
    expect(onClose).not.toHaveBeenCalled()
    drag(handle, 400, 920)
    await nextTick()
    expect(onClose).toHaveBeenCalledTimes(1)
    expect(localStorage.getItem('kavex-reader-width')).toBe(String(Math.round(innerWidth / 2)))
  })
})

describe('StorylineReader navigation', () => {
  it('moves with the footer and the arrow keys, and stops at the ends', async () => {
    const { host } = await openReader({ storylines: { s1: 3 } }, 's1')
    const indicator = () => host.querySelector('.reader-indicator')!.textContent
    const [previous, next] = [...host.querySelectorAll<HTMLButtonElement>('.reader-footer-button')]
    expect(previous!.disabled).toBe(true)
    next!.click()
    await nextTick()
    expect(indicator()).toBe('2 / 3')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }))
    await nextTick()
    expect(indicator()).toBe('3 / 3')
    expect(next!.disabled).toBe(true)
    expect((host.querySelector('.reader-progress') as HTMLElement).style.width).toBe('100%')
  })
})
