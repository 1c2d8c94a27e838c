// The inline editor against the nodes store and the fake native, under fake timers: autosave,
// the edit lock around content editing, the front matter kept apart, committed titles.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import type { ContentSaveResult } from '../../src/bridge/contracts'
import { acquireEditLock, releaseEditLock } from '../../src/bridge/invoke'
import { useNodeEditor, type NodeEditorOptions } from '../../src/content/useNodeEditor'
import type { FakeNative } from '../fakeNative'
import { flushPendingSaves } from '../../src/stores/flushRegistry'
import { normalizeContent } from '../../src/stores/nodes'
import { startStore, toasts } from '../stores/storeHarness'

type Store = Awaited<ReturnType<typeof startStore>>['store']

let scope: ReturnType<typeof effectScope> | null = null
let current: Store | null = null

afterEach(() => {
  scope?.stop()
  scope = null
  vi.useRealTimers()
  document.body.replaceChildren()
})

/** A lock for a note's file while it is edited, straight through the bridge. */
function lockThroughBridge(): Pick<NodeEditorOptions['store'], 'beginEdit' | 'endEdit'> {
  return {
    beginEdit: (id) => acquireEditLock(id).then(
      () => true,
      () => false,
    ),
    endEdit: (id) => releaseEditLock(id),
  }
}

async function editorOn(
  seed: (native: FakeNative) => void,
  extra: Partial<NodeEditorOptions['store']> = lockThroughBridge(),
) {
  const { native, store } = await startStore(seed)
  current = store
  vi.useFakeTimers()
  scope = effectScope()
  const editor = scope.run(() =>
    useNodeEditor({
      store: {
        getNode: (id) => store.getNode(id),
        updateNodeContent: (id, content) => store.updateNodeContent(id, content),
        updateNodeTitle: (id, title) => store.updateNodeTitle(id, title),
        setEditingNode: (id) => store.setEditingNode(id),
        ...extra,
      },
    }),
  )!
  return { native, store, editor }
}

const contentSaves = (native: FakeNative) => native.callsOf('save_node_content').map((a) => a.content)
const cmds = (native: FakeNative, names: string[]) => native.calls.map((c) => c.cmd).filter((c) => names.includes(c))
const idOf = (store: Store, title: string) => store.nodes.find((n) => n.title === title)!.id

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

describe('content editing', () => {
  it.each<[string, string, string, string]>([
    ['LF front matter and an empty line', '---\ntitle: A\ntags: [x]\n---\n\nBody', 'Body', '---\ntitle: A\ntags: [x]\n---\n\nBody!'],
    ['CR LF front matter', '---\r\ntitle: A\r\n---\r\nBody\r\nmore', 'Body\r\nmore', '---\r\ntitle: A\r\n---\r\nBody\r\nmore!'],
    ['closing line with trailing blanks', '---\na: 1\n---  \nB', 'B', '---\na: 1\n---  \nB!'],
    ['front matter only', '---\na: 1\n---', '', '---\na: 1\n---!'],
    ['no closing line: all of it is body', '---\na: 1\nBody', '---\na: 1\nBody', '---\na: 1\nBody!'],
    ['no front matter', 'Just text', 'Just text', 'Just text!'],
  ])('%s: only the body is edited and the block goes back byte for byte', async (_, stored, body, saved) => {
    const handed: string[] = []
    const { native, store, editor } = await editorOn((n) => void n.addNode({ title: 'A', markdown_content: stored }), {
      ...lockThroughBridge(),
      updateNodeContent: (id, content) => {
        handed.push(content)
        return current!.updateNodeContent(id, content)
      },
    })
    void editor.startEditing(idOf(store, 'A'))
    expect(editor.editContent.value).toBe(body)
    editor.editContent.value = body + '!'
    await vi.advanceTimersByTimeAsync(1000)
    expect(handed).toEqual([saved])
    // The store then applies its own line-end rule to whatever it is given.
    expect(contentSaves(native)).toEqual([normalizeContent(saved)])
  })

  it('saves once, a second after the last change, with the text of that change; typing again waits again', async () => {
    const { native, store, editor } = await editorOn((n) => void n.addNode({ title: 'A', markdown_content: 'x' }))
    void editor.startEditing(idOf(store, 'A'))
    for (const text of ['x1', 'x12', 'x123']) {
      editor.editContent.value = text
      await vi.advanceTimersByTimeAsync(600)
    }
    expect(contentSaves(native)).toEqual([])
    await vi.advanceTimersByTimeAsync(400)
    expect(contentSaves(native)).toEqual(['x123'])
    editor.editContent.value = 'x1234'
    await vi.advanceTimersByTimeAsync(999)
    expect(contentSaves(native)).toEqual(['x123'])
    await vi.advanceTimersByTimeAsync(1)
    expect(contentSaves(native)).toEqual(['x123', 'x1234'])
    // Nothing typed: opening the editor counts as a change and nothing more follows.
    await vi.advanceTimersByTimeAsync(5000)
    expect(contentSaves(native)).toHaveLength(2)
  })

  it('opening the editor counts as a change: the unchanged body is saved a second later', async () => {
    const { native, store, editor } = await editorOn((n) => void n.addNode({ title: 'A', markdown_content: '---\na: 1\n---\nB' }))
    void editor.startEditing(idOf(store, 'A'))
    await vi.advanceTimersByTimeAsync(1000)
    expect(contentSaves(native)).toEqual(['---\na: 1\n---\nB'])
  })

  it('a reload first saves the text still waiting for its pause, once', async () => {
    const { native, store, editor } = await editorOn((n) => void n.addNode({ title: 'A', markdown_content: '---\na: 1\n---\nx' }))
    void editor.startEditing(idOf(store, 'A'))
    editor.editContent.value = 'typed just now'
    await vi.advanceTimersByTimeAsync(300)
    await flushPendingSaves()
    expect(contentSaves(native)).toEqual(['---\na: 1\n---\ntyped just now'])
    await vi.advanceTimersByTimeAsync(3000)
    await flushPendingSaves()
    expect(contentSaves(native)).toHaveLength(1)
    expect(editor.editingNodeId.value).toBe(idOf(store, 'A'))
  })

  it('tells the store which note is under edit: the content edit first, else the title edit', async () => {
    const { store, editor } = await editorOn((n) => {
      n.addNode({ title: 'A', markdown_content: 'a' })
      n.addNode({ title: 'B', markdown_content: 'b' })
    })
    const [a, b] = [idOf(store, 'A'), idOf(store, 'B')]
    const seen: (string | null)[] = []
    const at = () => seen.push(store.editingNodeId)
    editor.startEditingTitle(b)
    at()
    void editor.startEditing(a)
    at()
    editor.cancelTitleEditing()
    at()
    editor.startEditingTitle(b)
    void editor.saveEditing()
    at()
    void editor.saveTitleEditing()
    at()
    expect(seen).toEqual([b, a, a, b, null])
  })

  it('the save settles before the lock is released, and the release follows a failed save too', async () => {
    const { native, store, editor } = await editorOn((n) => {
      n.files.set('/v/a.md', 'old')
      n.addNode({ title: 'A', markdown_content: 'old', file_path: '/v/a.md' })
    })
    const id = idOf(store, 'A')
    const pending = deferred<ContentSaveResult>()
    native.handle('save_node_content', () => pending.promise)
    void editor.startEditing(id)
    await vi.advanceTimersByTimeAsync(0)
    expect(native.locks.has(id)).toBe(true)
    editor.editContent.value = 'new'
    const done = editor.saveEditing()
    expect(editor.editingNodeId.value).toBeNull()
    await vi.advanceTimersByTimeAsync(50)
    expect(cmds(native, ['acquire_edit_lock', 'save_node_content', 'release_edit_lock'])).toEqual(['acquire_edit_lock', 'save_node_content'])
    pending.resolve({ checksum: null, edges_added: [], edges_removed: [] })
    await done
    expect(cmds(native, ['acquire_edit_lock', 'save_node_content', 'release_edit_lock'])).toEqual([
      'acquire_edit_lock',
      'save_node_content',
      'release_edit_lock',
    ])
    expect(native.locks.has(id)).toBe(false)

    // A refused save: the text stays in the store, the error is shown, the lock still goes.
    native.calls.length = 0
    native.handle('save_node_content', () => Promise.reject('disk full'))
    void editor.startEditing(id)
    editor.editContent.value = 'newer'
    await editor.saveEditing()
    expect(cmds(native, ['acquire_edit_lock', 'save_node_content', 'release_edit_lock'])).toEqual([
      'acquire_edit_lock',
      'save_node_content',
      'release_edit_lock',
    ])
    expect(store.getNode(id)!.markdown_content).toBe('newer')
    expect(toasts()).toContainEqual({ type: 'error', message: 'Could not save "A"', details: 'disk full' })
    expect(native.locks.has(id)).toBe(false)
  })

  it('a release waits for an autosave still under way', async () => {
    const { native, store, editor } = await editorOn((n) => void n.addNode({ title: 'A', markdown_content: 'a' }))
    const id = idOf(store, 'A')
    const saved: ContentSaveResult = { checksum: null, edges_added: [], edges_removed: [] }
    const slow = deferred<ContentSaveResult>()
    let first = true
    native.handle('save_node_content', () => {
      if (!first) return saved
      first = false
      return slow.promise
    })
    void editor.startEditing(id)
    editor.editContent.value = 'ab'
    await vi.advanceTimersByTimeAsync(1000)
    const done = editor.saveEditing()
    await vi.advanceTimersByTimeAsync(100)
    expect(cmds(native, ['save_node_content', 'release_edit_lock'])).toEqual(['save_node_content', 'save_node_content'])
    slow.resolve(saved)
    await done
    expect(cmds(native, ['save_node_content', 'release_edit_lock']).at(-1)).toBe('release_edit_lock')
  })

  it('a refused lock abandons the edit and saves nothing', async () => {
    const { native, store, editor } = await editorOn((n) => {
      n.files.set('/v/a.md', 'text')
      n.addNode({ title: 'A', markdown_content: 'text', file_path: '/v/a.md' })
    })
    const id = idOf(store, 'A')
    native.locks.set('someone-else', '/v/a.md')
    void editor.startEditing(id)
    expect(editor.editingNodeId.value).toBe(id)
    editor.editContent.value = 'typed at once'
    await vi.advanceTimersByTimeAsync(3000)
    expect(contentSaves(native)).toEqual([])
    expect([editor.editingNodeId.value, editor.editContent.value, store.editingNodeId]).toEqual([null, '', null])
    expect(cmds(native, ['release_edit_lock'])).toEqual([])
    expect(store.getNode(id)!.markdown_content).toBe('text')
  })

  it('a lock answered late and refused still saves nothing, though the timer ran out first', async () => {
    const answer = deferred<boolean>()
    const ended: string[] = []
    const { native, store, editor } = await editorOn((n) => void n.addNode({ title: 'A', markdown_content: 'a' }), {
      beginEdit: () => answer.promise,
      endEdit: (id) => ended.push(id),
    })
    void editor.startEditing(idOf(store, 'A'))
    editor.editContent.value = 'typed'
    await vi.advanceTimersByTimeAsync(1500)
    answer.resolve(false)
    await vi.advanceTimersByTimeAsync(1500)
    expect([contentSaves(native), editor.editingNodeId.value, ended]).toEqual([[], null, []])
  })

  it('an edit closed before its lock arrives releases that lock once it is held', async () => {
    const answer = deferred<boolean>()
    const ended: string[] = []
    const { native, store, editor } = await editorOn((n) => void n.addNode({ title: 'A', markdown_content: 'a' }), {
      beginEdit: () => answer.promise,
      endEdit: (id) => ended.push(id),
    })
    const id = idOf(store, 'A')
    void editor.startEditing(id)
    editor.editContent.value = 'quick'
    const done = editor.saveEditing()
    await vi.advanceTimersByTimeAsync(100)
    expect([contentSaves(native), ended]).toEqual([[], []])
    answer.resolve(true)
    await done
    expect([contentSaves(native), ended]).toEqual([['quick'], [id]])
  })

  it('starting another note saves the first; editing the first again asks for its lock after the release', async () => {
    const { native, store, editor } = await editorOn((n) => {
      n.files.set('/v/a.md', 'a')
      n.files.set('/v/b.md', 'b')
      n.addNode({ title: 'A', markdown_content: 'a', file_path: '/v/a.md' })
      n.addNode({ title: 'B', markdown_content: 'b', file_path: '/v/b.md' })
    })
    const [a, b] = [idOf(store, 'A'), idOf(store, 'B')]
    void editor.startEditing(a)
    editor.editContent.value = 'a edited'
    void editor.startEditing(b)
    expect([editor.editingNodeId.value, editor.editContent.value]).toEqual([b, 'b'])
    await vi.advanceTimersByTimeAsync(0)
    expect(native.callsOf('save_node_content')).toEqual([{ id: a, content: 'a edited' }])
    // Straight back to A: the old edit's release comes before the new edit's lock.
    void editor.startEditing(a)
    await vi.advanceTimersByTimeAsync(0)
    const lockCalls = native.calls.filter((c) => c.cmd === 'acquire_edit_lock' || c.cmd === 'release_edit_lock').map((c) => `${c.cmd} ${c.args.nodeId === a ? 'A' : 'B'}`)
    expect(lockCalls.slice(0, 2)).toEqual(['acquire_edit_lock A', 'acquire_edit_lock B'])
    expect(lockCalls.indexOf('release_edit_lock A')).toBeLessThan(lockCalls.lastIndexOf('acquire_edit_lock A'))
    expect(native.locks.has(a)).toBe(true)
    // Starting the note already being edited changes nothing.
    editor.editContent.value = 'again'
    void editor.startEditing(a)
    expect(editor.editContent.value).toBe('again')
  })

  it('a release held up by a save that never settles delays the next edit of that note by 5 s at most', async () => {
    const asked: number[] = []
    const { native, store, editor } = await editorOn((n) => void n.addNode({ title: 'A', markdown_content: 'a' }), {
      beginEdit: async () => {
        asked.push(Date.now())
        return true
      },
      endEdit: () => {},
    })
    const id = idOf(store, 'A')
    native.handle('save_node_content', () => new Promise<ContentSaveResult>(() => {}))
    const start = Date.now()
    void editor.startEditing(id)
    editor.editContent.value = 'first'
    void editor.saveEditing()
    void editor.startEditing(id)
    editor.editContent.value = 'second'
    await vi.advanceTimersByTimeAsync(4999)
    expect(asked.map((t) => t - start)).toEqual([0])
    await vi.advanceTimersByTimeAsync(1)
    expect(asked.map((t) => t - start)).toEqual([0, 5000])
    expect(contentSaves(native)).toEqual(['first', 'second'])
  })
})

describe('title editing', () => {
  it.each<[string, string, string[]]>([
    ['a new title, trimmed', '  Renamed  ', ['Renamed']],
    ['blanks only', '   ', []],
    ['empty', '', []],
    ['the same title', 'A', []],
    ['the same title with blanks', ' A ', []],
  ])('%s (typed %j) is committed as the titles sent', async (_, typed, sent) => {
    const { native, store, editor } = await editorOn((n) => void n.addNode({ title: 'A', markdown_content: 'a' }))
    const id = idOf(store, 'A')
    editor.startEditingTitle(id)
    expect(editor.editTitle.value).toBe('A')
    editor.editTitle.value = typed
    await vi.advanceTimersByTimeAsync(5000)
    expect(native.callsOf('update_node_title')).toEqual([])
    await editor.saveTitleEditing()
    expect(native.callsOf('update_node_title').map((a) => a.title)).toEqual(sent)
    expect([editor.editingTitleId.value, editor.editTitle.value]).toEqual([null, ''])
    expect(store.getNode(id)!.title).toBe(sent[0] ?? 'A')
  })

  it('cancelling ends the title edit without a call; a note without a title starts from an empty field', async () => {
    const { native, store, editor } = await editorOn((n) => void n.addNode({ title: '', markdown_content: 'a' }))
    const id = store.nodes[0]!.id
    editor.startEditingTitle(id)
    expect(editor.editTitle.value).toBe('')
    editor.editTitle.value = 'Typed'
    editor.cancelTitleEditing()
    await editor.saveTitleEditing()
    await vi.advanceTimersByTimeAsync(2000)
    expect([native.callsOf('update_node_title'), editor.editingTitleId.value]).toEqual([[], null])
  })

  it('a missing note starts no edit', async () => {
    const { editor } = await editorOn(() => {})
    void editor.startEditing('nope')
    editor.startEditingTitle('nope')
    expect([editor.editingNodeId.value, editor.editingTitleId.value]).toEqual([null, null])
  })
})
