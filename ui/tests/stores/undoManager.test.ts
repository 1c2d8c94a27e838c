import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, provide } from 'vue'
import { mount } from './mountHelper'
import type { Edge, Node } from '../../src/bridge/contracts'
import { recordContentUndo, setContentUndoSink, withContentUndoBatch } from '../../src/stores/contentUndo'
import { NodeService, StorylineService } from '../../src/stores/services'
import { provideUndoHandlers, useUndo, useUndoManager, type UndoStoreAdapter } from '../../src/stores/undo'

// A store of plain records: the manager's own rules (stacks, trimming, toasts) need no native side;
// the nodes store's part is tested with the real store in nodes.test.ts.
function memoryStore(count = 3) {
  const nodes = new Map<string, Node>()
  for (let i = 1; i <= count; i++) {
    nodes.set(`n${i}`, {
      id: `n${i}`, title: `T${i}`, file_path: null, markdown_content: `text ${i}`, node_type: 'note',
      canvas_x: i * 10, canvas_y: i * 20, width: 200, height: 120, z_index: 0, color_theme: null,
      is_collapsed: false, tags: null, workspace_id: null, checksum: null, created_at: 0, updated_at: 0,
      deleted_at: null,
    })
  }
  const calls: string[] = []
  const adapter: UndoStoreAdapter = {
    getNode: (id) => nodes.get(id),
    getFilteredNodes: () => [...nodes.values()],
    updateNodePosition: async (id, x, y) => {
      calls.push(`position ${id} ${x},${y}`)
      const n = nodes.get(id)
      if (n) Object.assign(n, { canvas_x: x, canvas_y: y })
    },
    updateNodeSize: async (id, width, height) => {
      calls.push(`size ${id} ${width}x${height}`)
      const n = nodes.get(id)
      if (n) Object.assign(n, { width, height })
    },
    updateNodeContent: async (id, content) => {
      calls.push(`content ${id}`)
      const n = nodes.get(id)
      if (n) n.markdown_content = content
    },
    updateNodeTitle: async (id, title) => {
      calls.push(`title ${id}`)
      const n = nodes.get(id)
      if (n) n.title = title
    },
    updateNodeColor: async (id, color) => {
      const n = nodes.get(id)
      if (n) n.color_theme = color
    },
    restoreNode: async (node) => {
      calls.push(`restore ${node.id}`)
      nodes.set(node.id, { ...node })
    },
    restoreEdge: async (edge) => {
      calls.push(`restoreEdge ${edge.id}`)
    },
    deleteNode: async (id) => {
      calls.push(`delete ${id}`)
      nodes.delete(id)
    },
  }
  return { nodes, calls, adapter }
}

function manager(count = 3) {
  const mem = memoryStore(count)
  const toasts: string[] = []
  const undo = useUndoManager({ store: mem.adapter, showToast: (m) => toasts.push(m) })
  return { ...mem, toasts, undo }
}

afterEach(() => setContentUndoSink(null))

describe('undo stacks', () => {
  it('the 51st recording drops the oldest entry, and a recording after an undo empties redo', async () => {
    const { undo } = manager()
    for (let i = 0; i < 51; i++) undo.pushColorUndo(new Map([['n1', `#00000${i % 10}`]]))
    expect(undo.undoStack.length).toBe(50)
    expect(undo.undoStack[0]).toEqual({ type: 'color', colors: new Map([['n1', '#000001']]) })
    await undo.undo()
    expect(undo.redoStack.length).toBe(1)
    undo.pushUndo()
    expect(undo.redoStack.length).toBe(0)
  })

  it('undo with an empty stack says so; redo with an empty stack is silent', async () => {
    const { undo, toasts } = manager()
    await undo.undo()
    await undo.redo()
    expect(toasts).toEqual(['Nothing to undo'])
  })

  it.each([
    ['pushUndo on no visible notes', (u: ReturnType<typeof manager>['undo']) => u.pushUndo(), 0],
    ['an empty position map', (u: ReturnType<typeof manager>['undo']) => u.pushPositionUndo(new Map()), 3],
    ['an empty contents list', (u: ReturnType<typeof manager>['undo']) => u.pushContentsUndo([]), 3],
    ['no created ids', (u: ReturnType<typeof manager>['undo']) => u.pushCreationUndo([]), 3],
    ['an empty colour map', (u: ReturnType<typeof manager>['undo']) => u.pushColorUndo(new Map()), 3],
    ['an empty size map', (u: ReturnType<typeof manager>['undo']) => u.pushSizeUndo(new Map()), 3],
  ])('%s records nothing', (_name, push, count) => {
    const { undo } = manager(count)
    push(undo)
    expect(undo.undoStack.length).toBe(0)
  })

  it('undo of a position entry then redo puts every visible note back, not only those of the entry', async () => {
    const { undo, nodes } = manager()
    undo.pushPositionUndo(new Map([['n1', { x: 1, y: 1 }]]))
    nodes.get('n2')!.canvas_x = 999
    await undo.undo()
    expect(nodes.get('n1')).toMatchObject({ canvas_x: 1, canvas_y: 1 })
    nodes.get('n2')!.canvas_x = 5
    await undo.redo()
    expect(nodes.get('n1')).toMatchObject({ canvas_x: 10, canvas_y: 20 })
    expect(nodes.get('n2')!.canvas_x).toBe(999)
    expect(nodes.get('n3')).toMatchObject({ canvas_x: 30, canvas_y: 60 })
  })

  it.each([
    ['position', (u: ReturnType<typeof manager>['undo']) => u.pushUndo(), 'Undo position', 'Redo position'],
    ['content', (u: ReturnType<typeof manager>['undo']) => u.pushContentUndo('n1', 'old', 'Old'), 'Undo content', 'Redo content'],
    [
      'contents',
      (u: ReturnType<typeof manager>['undo']) => u.pushContentsUndo([
        { nodeId: 'n1', content: 'a', title: 'A' },
        { nodeId: 'n2', content: 'b', title: 'B' },
      ]),
      'Undo: restored 2 nodes',
      'Redo: restored 2 nodes',
    ],
    ['color', (u: ReturnType<typeof manager>['undo']) => u.pushColorUndo(new Map([['n1', 'red']])), 'Undo color', 'Redo color'],
    [
      'size',
      (u: ReturnType<typeof manager>['undo']) => u.pushSizeUndo(new Map([['n1', { width: 300, height: 90, x: 0, y: 0 }]])),
      'Undo resize',
      'Redo resize',
    ],
    ['creation', (u: ReturnType<typeof manager>['undo']) => u.pushCreationUndo(['n1', 'n2']), 'Undo: deleted 2 nodes', 'Redo: restored 2 nodes'],
  ])('%s entries toast "%s" and "%s"', async (_kind, push, undoText, redoText) => {
    const { undo, toasts } = manager()
    push(undo)
    await undo.undo()
    await undo.redo()
    expect(toasts).toEqual([undoText, redoText])
  })

  it('a content entry of a note that is gone is dropped without a toast or counter-entry', async () => {
    const { undo, toasts, nodes } = manager()
    undo.pushContentUndo('n1', 'old', 'Old')
    nodes.delete('n1')
    await undo.undo()
    expect(toasts).toEqual([])
    expect(undo.redoStack.length).toBe(0)
  })

  it('undoing a deletion restores the note before its edges, which are not awaited', async () => {
    const { undo, calls, nodes } = manager()
    const node = { ...nodes.get('n1')! }
    nodes.delete('n1')
    const edge = { id: 'e1', source_node_id: 'n1', target_node_id: 'n2' } as Edge
    undo.pushDeletionUndo(node, [edge])
    await undo.undo()
    expect(calls).toEqual(['restore n1', 'restoreEdge e1'])
    await undo.redo()
    expect(calls.at(-1)).toBe('delete n1')
    expect(nodes.has('n1')).toBe(false)
  })

  it('a failed restore pushes the counter-entry but shows no toast', async () => {
    const { undo, toasts, adapter, nodes } = manager()
    adapter.restoreNode = async () => {
      throw 'disk full'
    }
    undo.pushDeletionUndo({ ...nodes.get('n1')! }, [])
    await expect(undo.undo()).rejects.toBe('disk full')
    expect(toasts).toEqual([])
    expect(undo.redoStack.length).toBe(1)
  })
})

describe('storyline entries', () => {
  function withStoryline(initial: string[]) {
    const m = manager()
    let members = [...initial]
    const log: string[] = []
    Object.assign(m.adapter, {
      getStorylineNodeIds: () => [...members],
      reorderStorylineNodes: async (_s: string, ids: string[]) => {
        log.push(`reorder ${ids.join(',')}`)
        members = [...ids]
      },
      addNodeToStoryline: async (_s: string, id: string, at?: number) => {
        log.push(`add ${id}@${at}`)
        members.splice(at ?? members.length, 0, id)
      },
      removeNodeFromStoryline: async (_s: string, id: string) => {
        log.push(`remove ${id}`)
        members = members.filter((m) => m !== id)
      },
    })
    return { ...m, log, members: () => members }
  }

  it('undo of an addition removes the member from storage before reordering; redo adds it back', async () => {
    const s = withStoryline(['a', 'b'])
    s.undo.pushStorylineNodesUndo('s1', ['a', 'b'])
    await s.adapter.addNodeToStoryline!('s1', 'x', 1)
    s.log.length = 0
    await s.undo.undo()
    expect(s.log).toEqual(['remove x', 'reorder a,b'])
    await s.undo.redo()
    expect(s.log.slice(2)).toEqual(['add x@1', 'reorder a,x,b'])
    expect(s.members()).toEqual(['a', 'x', 'b'])
    expect(s.toasts).toEqual(['Undo storyline reorder', 'Redo storyline reorder'])
  })

  it('without the storyline functions the entry is dropped silently', async () => {
    const { undo, toasts } = manager()
    undo.pushStorylineNodesUndo('s1', ['a'])
    await undo.undo()
    expect(toasts).toEqual([])
    expect(undo.redoStack.length).toBe(0)
  })
})

describe('content-undo registry', () => {
  it('records nothing before a sink is set', () => {
    const { undo } = manager()
    recordContentUndo({ nodeId: 'n1', content: 'x', title: 'X' })
    expect(undo.undoStack.length).toBe(0)
  })

  it('nested batches flush once at the outermost end, first entry per note, even on failure', async () => {
    const { undo } = manager()
    provideUndoHandlers(() => {}, undo)
    await expect(
      withContentUndoBatch(async () => {
        recordContentUndo({ nodeId: 'n1', content: 'first', title: 'A' })
        await withContentUndoBatch(async () => {
          recordContentUndo({ nodeId: 'n1', content: 'second', title: 'B' })
          recordContentUndo({ nodeId: 'n2', content: 'other', title: 'C' })
        })
        expect(undo.undoStack.length).toBe(0)
        throw 'boom'
      }),
    ).rejects.toBe('boom')
    expect(undo.undoStack).toEqual([
      {
        type: 'contents',
        contents: new Map([
          ['n1', { content: 'first', title: 'A' }],
          ['n2', { content: 'other', title: 'C' }],
        ]),
      },
    ])
  })

  it('outside a batch each record is one contents entry of one note', () => {
    const { undo } = manager()
    provideUndoHandlers(() => {}, undo)
    recordContentUndo({ nodeId: 'n1', content: 'x', title: 'X' })
    recordContentUndo({ nodeId: 'n1', content: 'y', title: 'Y' })
    expect(undo.undoStack.map((e) => e.type)).toEqual(['contents', 'contents'])
  })
})

describe('provide and inject', () => {
  it('provides exactly the eight recording keys', () => {
    const { undo } = manager()
    const keys: string[] = []
    provideUndoHandlers((key) => keys.push(key), undo)
    expect(keys).toEqual([
      'pushUndo', 'pushContentUndo', 'pushContentsUndo', 'pushDeletionUndo',
      'pushCreationUndo', 'pushColorUndo', 'pushSizeUndo', 'pushStorylineNodesUndo',
    ])
  })

  it('a wrapper whose function was not provided warns and does nothing', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const Child = defineComponent({
      setup() {
        const u = useUndo()
        u.pushUndo()
        u.pushContentsUndo([])
        u.pushSizeUndo(new Map())
        return () => h('div')
      },
    })
    mount(defineComponent({ setup: () => () => h(Child) }))
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      'pushUndo not provided - undo will not work',
      'pushContentsUndo not provided - batch content undo will not work',
      'pushSizeUndo not provided - size undo will not work',
    ])
  })

  it('a provided function is reached through its wrapper', () => {
    const { undo } = manager()
    const Child = defineComponent({
      setup() {
        useUndo().pushColorUndo(new Map([['n1', 'red']]))
        return () => h('div')
      },
    })
    mount(
      defineComponent({
        setup() {
          provideUndoHandlers(provide, undo)
          return () => h(Child)
        },
      }),
    )
    expect(undo.undoStack.length).toBe(1)
  })
})

describe('NodeService', () => {
  function service() {
    const m = manager()
    const edges = [
      { id: 'e12', source_node_id: 'n1', target_node_id: 'n2' },
      { id: 'e23', source_node_id: 'n2', target_node_id: 'n3' },
    ] as Edge[]
    const store = {
      getNode: m.adapter.getNode,
      deleteNode: m.adapter.deleteNode,
      deleteNodes: async (ids: string[]) => {
        for (const id of ids) m.nodes.delete(id)
      },
      updateNodePosition: m.adapter.updateNodePosition,
    }
    return { ...m, store, svc: new NodeService(store, m.undo, () => edges) }
  }

  it('deleteNode records after success with the touching edges; a failure records nothing', async () => {
    const s = service()
    s.store.deleteNode = async () => {
      throw 'locked'
    }
    await expect(s.svc.deleteNode('n2')).rejects.toBe('locked')
    expect(s.undo.undoStack.length).toBe(0)
    s.store.deleteNode = s.adapter.deleteNode
    await s.svc.deleteNode('n2')
    expect(s.undo.undoStack[0]).toMatchObject({ type: 'deletion', deletion: { node: { id: 'n2' } } })
    const entry = s.undo.undoStack[0]!
    expect(entry.type === 'deletion' && entry.deletion.edges.map((e) => e.id)).toEqual(['e12', 'e23'])
  })

  it('deleteNodes records one entry per known note, before deleting', async () => {
    const s = service()
    await s.svc.deleteNodes(['n1', 'missing', 'n3'])
    expect(s.undo.undoStack.map((e) => e.type === 'deletion' && e.deletion.node.id)).toEqual(['n1', 'n3'])
    await s.undo.undo()
    await s.undo.undo()
    expect([...s.nodes.keys()].sort()).toEqual(['n1', 'n2', 'n3'])
  })

  it('moveNodes records the known notes once and moves in list order', async () => {
    const s = service()
    await s.svc.moveNodes([])
    await s.svc.moveNodes([{ id: 'zz', x: 0, y: 0 }])
    expect(s.undo.undoStack.length).toBe(0)
    await s.svc.moveNodes([{ id: 'n2', x: 5, y: 6 }, { id: 'n1', x: 7, y: 8 }])
    expect(s.calls).toEqual(['position n2 5,6', 'position n1 7,8'])
    expect(s.undo.undoStack).toEqual([
      { type: 'position', positions: new Map([['n2', { x: 20, y: 40 }], ['n1', { x: 10, y: 20 }]]) },
    ])
  })
})

describe('StorylineService', () => {
  it('records the list as it was before each change', async () => {
    const { undo } = manager()
    let members = ['a', 'b']
    const svc = new StorylineService(
      {
        getStorylineNodeIds: () => [...members],
        reorderStorylineNodes: async (_s, ids) => void (members = ids),
        addNodeToStoryline: async (_s, id) => void members.push(id),
        removeNodeFromStoryline: async (_s, id) => void (members = members.filter((m) => m !== id)),
      },
      undo,
    )
    await svc.addNode('s', 'c')
    await svc.reorderNodes('s', ['c', 'a', 'b'])
    await svc.removeNode('s', 'a')
    expect(undo.undoStack.map((e) => e.type === 'storyline-nodes' && e.nodeIds)).toEqual([
      ['a', 'b'],
      ['a', 'b', 'c'],
      ['c', 'a', 'b'],
    ])
  })
})
