import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { invoke } from '../../src/bridge/invoke'
import { useEdgesStore } from '../../src/stores/edges'
import { useStorylinesStore } from '../../src/stores/storylines'
import { canvasNotOpenText, createMcpCanvasAdapter, createMcpStoreAdapter, type CanvasHandle } from '../../src/panels/mcpAdapters'
import { freshPage, startStore } from '../stores/storeHarness'
import { useNodesStore } from '../../src/stores/nodes'

describe('MCP adapters', () => {
  it('lists the default workspace first and marks the current one', async () => {
    const { store } = await startStore((n) => {
      n.addWorkspace({ id: 'w1', name: 'One' })
      n.addWorkspace({ id: 'w2', name: 'Two' })
    })
    const adapter = createMcpStoreAdapter({ store, edgesStore: useEdgesStore(), storylinesStore: useStorylinesStore(), invoke })
    expect(adapter.getWorkspaces()).toEqual([
      { id: 'default', name: 'Default', current: true },
      { id: 'w1', name: 'One', current: false },
      { id: 'w2', name: 'Two', current: false },
    ])
    await store.switchWorkspace('w2')
    expect(adapter.getWorkspaces().filter((w) => w.current).map((w) => w.id)).toEqual(['w2'])
  })

  it('stores tags natively and keeps the local copy as JSON text', async () => {
    const { store, native } = await startStore((n) => void n.addNode({ title: 'Tagged' }))
    const adapter = createMcpStoreAdapter({ store, edgesStore: useEdgesStore(), storylinesStore: useStorylinesStore(), invoke })
    const id = store.nodes[0]!.id
    await adapter.updateNodeTags(id, ['a', 'b'])
    expect(native.callsOf('update_node_tags')).toEqual([{ id, tags: ['a', 'b'] }])
    expect(store.getNode(id)?.tags).toBe('["a","b"]')
  })

  it('names the offline refusal only while the notes failed to load', async () => {
    const { store } = await startStore()
    const adapter = createMcpStoreAdapter({ store, edgesStore: useEdgesStore(), storylinesStore: useStorylinesStore(), invoke })
    expect(adapter.offlineRefusal()).toBeNull()

    const native = freshPage()
    native.handle('get_nodes', () => {
      throw 'database is locked'
    })
    const offline = useNodesStore()
    await offline.initialize()
    const refused = createMcpStoreAdapter({ store: offline, edgesStore: useEdgesStore(), storylinesStore: useStorylinesStore(), invoke })
    expect(refused.offlineRefusal()).toBe('Offline: nothing is stored until the notes load again')
  })

  it('rejects with the native text where the canvas only logs it', async () => {
    const { store, native } = await startStore((n) => void n.addNode({ title: 'Plan', markdown_content: 'old' }))
    native.handle('save_node_content', () => {
      throw 'File is locked by another application'
    })
    const adapter = createMcpStoreAdapter({ store, edgesStore: useEdgesStore(), storylinesStore: useStorylinesStore(), invoke })
    const id = store.nodes[0]!.id
    await expect(store.updateNodeContent(id, 'canvas')).resolves.toBeUndefined()
    await expect(adapter.updateNodeContent(id, 'client')).rejects.toBe('File is locked by another application')
  })

  it('takes texts the native side rewrote into the held notes without saving them', async () => {
    const { store, native } = await startStore((n) => {
      n.addNode({ id: 'a', title: 'A', markdown_content: 'See [[B]]' })
      n.addNode({ id: 'b', title: 'B', markdown_content: 'same' })
    })
    const adapter = createMcpStoreAdapter({ store, edgesStore: useEdgesStore(), storylinesStore: useStorylinesStore(), invoke })
    native.nodes.set('a', { ...native.nodes.get('a')!, markdown_content: 'See B', checksum: 'c2', updated_at: 99 })
    const before = store.contentVersion
    await adapter.refreshNodeTexts(['a', 'b', 'gone'])
    expect(store.getNode('a')).toMatchObject({ markdown_content: 'See B', checksum: 'c2', updated_at: 99 })
    expect(store.getNode('b')?.markdown_content).toBe('same')
    expect(store.contentVersion).toBe(before + 1)
    // Each held note is read alone; one the store does not hold is not asked for.
    expect(native.calls.map((c) => [c.cmd, c.args.id])).toEqual([
      ['get_node', 'a'],
      ['get_node', 'b'],
    ])
    native.calls.length = 0
    await adapter.refreshNodeTexts(['gone'])
    expect(native.calls).toEqual([])
  })

  it.each([
    ['the open workspace', 'w1', 'w1', ['w1']],
    ['the default one while it is open', null, null, [null]],
    ['"default" for the open default one', null, 'default', [null]],
    ['a workspace that is not open', null, 'w1', []],
  ])('reloads the edges for %s only', async (_name, open, scope, loads) => {
    const { store, native } = await startStore((n) => void n.addWorkspace({ id: 'w1', name: 'One' }))
    if (open !== null) await store.switchWorkspace(open)
    native.calls.length = 0
    const adapter = createMcpStoreAdapter({ store, edgesStore: useEdgesStore(), storylinesStore: useStorylinesStore(), invoke })
    await adapter.reloadEdgesIfOpen(scope)
    expect(native.callsOf('get_edges').map((a) => a.workspaceId)).toEqual(loads)
  })

  it('without a canvas: a neutral viewport, no focus, and Zotero refused', async () => {
    const canvas = ref<CanvasHandle | null>(null)
    const adapter = createMcpCanvasAdapter(canvas)
    expect(adapter.viewport.getViewport()).toEqual({ x: 0, y: 0, zoom: 1 })
    expect(() => adapter.viewport.focusNode('n')).not.toThrow()
    await expect(adapter.zotero.addNodes(['n'])).rejects.toThrow(canvasNotOpenText)
    const focused: string[] = []
    canvas.value = {
      getViewport: () => ({ x: 5, y: 6, zoom: 2 }),
      focusNode: (id) => void focused.push(id),
      addNodesToZotero: async (ids) => ids.length,
    }
    expect(adapter.viewport.getViewport()).toEqual({ x: 5, y: 6, zoom: 2 })
    adapter.viewport.focusNode('m')
    expect(focused).toEqual(['m'])
    await expect(adapter.zotero.addNodes(['a', 'b'])).resolves.toBe(2)
  })
})
