import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { invoke } from '../../src/bridge/invoke'
import { useEdgesStore } from '../../src/stores/edges'
import { useStorylinesStore } from '../../src/stores/storylines'
import { canvasNotOpenText, createMcpCanvasAdapter, createMcpStoreAdapter, type CanvasHandle } from '../../src/panels/mcpAdapters'
import { startStore } from '../stores/storeHarness'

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
