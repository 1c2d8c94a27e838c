// What the canvas works out from every note's text (a card's thumbnail, its HTML, the diagram
// pass), wired to the real nodes store as the canvas wires it: each way a note's text changes in
// place must reach them.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { computed, effectScope, toRaw } from 'vue'
import type { FileChangeType } from '../../../src/bridge/contracts'
import { useCardDisplay } from '../../../src/canvas/cards/useCardDisplay'
import { useCardContent } from '../../../src/content/useCardContent'
import { fileSyncOf } from '../../../src/stores/fileSync'
import { useWorkspacesStore } from '../../../src/stores/workspaces'
import type { FakeNative } from '../../fakeNative'
import { startStore } from '../../stores/storeHarness'

const diagrams = vi.hoisted(() => ({
  initialize: vi.fn(),
  render: vi.fn(async () => ({ svg: '<svg><g></g></svg>' })),
}))
vi.mock('mermaid', () => ({ default: diagrams }))

async function flush(): Promise<void> {
  for (let i = 0; i < 300; i++) await Promise.resolve()
}

const before = 'old ![o](old.png)\n\n```mermaid\ngraph TD\n  X[[b]]\n```\n'
const after = '![p](new.png)\n\n```mermaid\ngraph TD\n  A-->B\n```\n'

async function canvasOverStore() {
  const started = await startStore((n) => {
    n.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/v', sync_enabled: true })
    n.files.set('/v/a.md', before)
    n.files.set('/v/b.md', 'b\n')
    const a = n.addNode({ title: 'a', file_path: '/v/a.md', markdown_content: before, checksum: n.checksumOf(before), workspace_id: 'w1' })
    const b = n.addNode({ title: 'b', file_path: '/v/b.md', markdown_content: 'b\n', checksum: n.checksumOf('b\n'), workspace_id: 'w1' })
    n.addEdge({ source_node_id: a.id, target_node_id: b.id, link_type: 'wikilink' })
  })
  const { store } = started
  useWorkspacesStore().switchWorkspace('w1')
  await fileSyncOf(store).watchVault('/v')
  const scope = effectScope()
  const views = scope.run(() => {
    const display = useCardDisplay({ scale: 1, filteredNodes: () => store.filteredNodes, contentVersion: () => store.contentVersion })
    const content = useCardContent({
      getFilteredNodes: () => store.filteredNodes,
      getFontScale: () => 1,
      // No card on show: every diagram pass seen comes from the diagram trigger.
      getRenderableNodes: () => [],
      getContentVersion: () => store.contentVersion,
    })
    content.setupWatchers()
    return { display }
  })!
  const block = document.createElement('pre')
  block.className = 'mermaid'
  block.textContent = 'graph TD'
  document.body.append(block)
  vi.useFakeTimers()
  await vi.advanceTimersByTimeAsync(200)
  const id = (title: string) => store.nodes.find((n) => n.title === title)!.id
  cleanups.push(() => scope.stop())
  return { ...started, views, id, passes: () => diagrams.initialize.mock.calls.length }
}

function emit(native: FakeNative, type: FileChangeType, path: string) {
  native.emit('vault-file-changed', { path, change_type: type, new_checksum: native.checksumOf(native.files.get(path)!) })
}

type Canvas = Awaited<ReturnType<typeof canvasOverStore>>

const cleanups: (() => void)[] = []
afterEach(() => {
  for (const fn of cleanups.splice(0)) fn()
  document.body.innerHTML = ''
  vi.useRealTimers()
  diagrams.initialize.mockClear()
})

describe('the canvas follows a note whose text changes in place', () => {
  it.each<[string, (c: Canvas) => Promise<unknown>, string, string]>([
    ['saved through the store', (c) => c.store.updateNodeContent(c.id('a'), after), 'new.png', after.trim()],
    [
      'an outside edit of its vault file',
      async (c) => {
        c.native.files.set('/v/a.md', after)
        emit(c.native, 'Modified', '/v/a.md')
        await flush()
      },
      'new.png',
      after,
    ],
    [
      'read again from its file',
      (c) => {
        c.native.files.set('/v/a.md', after)
        return c.store.refreshNodeFromFile(c.id('a'))
      },
      'new.png',
      after,
    ],
    // The rename rewrites the link inside the diagram; the picture stays.
    ['relinked by a rename of the note it links to', (c) => c.store.updateNodeTitle(c.id('b'), 'c'), 'old.png', before.replace('[[b]]', '[[c]]')],
  ])('%s', async (_name, change, image, text) => {
    const c = await canvasOverStore()
    const a = c.id('a')
    expect(c.views.display.nodeFirstImage.value.get(a)).toBe('old.png')
    const start = c.passes()

    await change(c)
    expect(c.store.getNode(a)!.markdown_content).toBe(text)
    expect(c.views.display.nodeFirstImage.value.get(a)).toBe(image)
    await vi.advanceTimersByTimeAsync(100)
    expect(c.passes()).toBe(start + 1)
  })

  it("a card's HTML follows an edit saved through the store that keeps the text's length", async () => {
    const { store } = await startStore((n) => {
      n.addNode({ title: 'a', markdown_content: 'cat' })
    })
    vi.useFakeTimers()
    const scope = effectScope()
    cleanups.push(() => scope.stop())
    const content = scope.run(() => {
      const cards = useCardContent({
        getFilteredNodes: () => store.filteredNodes,
        getFontScale: () => 1,
        getContentVersion: () => store.contentVersion,
      })
      cards.setupWatchers()
      return cards
    })!
    await vi.advanceTimersByTimeAsync(50)
    const id = store.nodes[0]!.id
    expect(content.nodeRenderedContent.value[id]).toBe('<p>cat</p>\n')
    await store.updateNodeContent(id, 'dog')
    await vi.advanceTimersByTimeAsync(50)
    expect(content.nodeRenderedContent.value[id]).toBe('<p>dog</p>\n')
  })

  it('a note gone from the view takes its thumbnail along', async () => {
    const c = await canvasOverStore()
    const a = c.id('a')
    await c.store.moveNodesToWorkspace([a], null)
    expect(c.views.display.nodeFirstImage.value.has(a)).toBe(false)
  })
})

// The assistant's context lists every title on show unwrapped and follows the store's title signal
// instead; each way a title changes in place must raise it.
describe('a list of every title follows a title changed in place', () => {
  function titlesOf(c: Canvas) {
    const scope = effectScope()
    cleanups.push(() => scope.stop())
    return scope.run(() =>
      computed(() => {
        void c.store.titleVersion
        return c.store.filteredNodes.map((n) => toRaw(n).title).sort()
      }),
    )!
  }

  it.each<[string, (c: Canvas, seen: string[][], titles: { value: string[] }) => Promise<unknown>, string[][], string[]]>([
    ['renamed through the store', (c) => c.store.updateNodeTitle(c.id('a'), 'z'), [], ['b', 'z']],
    [
      // Read while the rename is under way, then after it was put back.
      'a rename the native refuses',
      (c, seen, titles) => {
        c.native.handle('update_node_title', () => {
          seen.push(titles.value)
          throw 'File already exists'
        })
        return c.store.updateNodeTitle(c.id('a'), 'z')
      },
      [['b', 'z']],
      ['a', 'b'],
    ],
    [
      'an outside edit that gives the file a title',
      async (c) => {
        c.native.files.set('/v/a.md', '---\ntitle: Fresh\n---\nbody\n')
        emit(c.native, 'Modified', '/v/a.md')
        await flush()
      },
      [],
      ['Fresh', 'b'],
    ],
  ])('%s', async (_name, change, during, end) => {
    const c = await canvasOverStore()
    const titles = titlesOf(c)
    expect(titles.value).toEqual(['a', 'b'])
    const seen: string[][] = []
    await change(c, seen, titles)
    expect(seen).toEqual(during)
    expect(titles.value).toEqual(end)
  })
})
