import { describe, expect, it, vi } from 'vitest'
import type { Node } from '../../src/bridge/contracts'
import { setContentUndoSink } from '../../src/stores/contentUndo'
import { useEdgesStore } from '../../src/stores/edges'
import { afterFirstFrames, collectConnectedNodes, isValidColor, isValidCoordinate, useNodesStore } from '../../src/stores/nodes'
import { NodeService, StorylineService } from '../../src/stores/services'
import { useStorylinesStore } from '../../src/stores/storylines'
import { vaultImportOf } from '../../src/stores/vaultImport'
import { useWorkspacesStore } from '../../src/stores/workspaces'
import { provideUndoHandlers } from '../../src/stores/undo'
import { freshPage, settle, startStore, toasts } from './storeHarness'
import { undoManagerOver } from './undoAdapter'

/** An undo manager wired to the store as the application root wires it. */
function undoFor(store: ReturnType<typeof useNodesStore>) {
  const wired = undoManagerOver(store)
  provideUndoHandlers(() => {}, wired.manager)
  return wired
}

describe('limits', () => {
  it.each([
    [2_000_000, -2_000_000, 1_000_000, -1_000_000],
    [Number.NaN, Number.POSITIVE_INFINITY, 0, 0],
    [12.5, -3, 12.5, -3],
  ])('a position of (%d, %d) is stored as (%d, %d)', async (x, y, sx, sy) => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'A' }))
    const id = store.nodes[0]!.id
    await store.updateNodePosition(id, x, y)
    expect(store.getNode(id)).toMatchObject({ canvas_x: sx, canvas_y: sy })
    expect(native.callsOf('update_node_position')).toEqual([{ id, x: sx, y: sy }])
  })

  it('a move is stored even when unchanged; skipPersist stores nothing', async () => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'A', canvas_x: 5, canvas_y: 6 }))
    const id = store.nodes[0]!.id
    const version = store.nodeLayoutVersion
    await store.updateNodePosition(id, 5, 6)
    await store.updateNodePosition(id, 7, 8, { skipPersist: true, skipLayoutTrigger: true })
    expect(native.callsOf('update_node_position')).toEqual([{ id, x: 5, y: 6 }])
    expect(store.nodeLayoutVersion).toBe(version + 1)
  })

  // The native side answers on parallel workers: a card moved or resized twice could stay stored
  // at its first value. Step n writes the value 100 * n.
  type Store = ReturnType<typeof useNodesStore>
  it.each([
    ['position', 'update_node_position', 'x', 'canvas_x', (store: Store, id: string, n: number) => store.updateNodePosition(id, 100 * n, 0)],
    ['size', 'update_node_size', 'width', 'width', (store: Store, id: string, n: number) => store.updateNodeSize(id, 100 * n, 100)],
  ] as const)('writes of one note %s reach the native side in the order made, other notes meanwhile', async (_, cmd, arg, field, write) => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'A', width: 50, height: 50 })
      n.addNode({ title: 'B', width: 50, height: 50 })
    })
    const [a, b] = store.nodes.map((n) => n.id) as [string, string]
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    const landed: string[] = []
    native.handle(cmd, async (args: Record<string, unknown>) => {
      const id = args.id as string
      const value = args[arg] as number
      if (id === a && value === 100) await gate
      native.nodes.set(id, { ...native.nodes.get(id)!, [field]: value })
      landed.push(`${store.getNode(id)!.title}${value}`)
      return null
    })
    const writes = [write(store, a, 1), write(store, a, 2), write(store, b, 3)]
    for (let i = 0; i < 50; i++) await Promise.resolve()
    expect(landed).toEqual(['B300'])
    release()
    await Promise.all(writes)
    expect(landed).toEqual(['B300', 'A100', 'A200'])
    expect(native.nodes.get(a)).toMatchObject({ [field]: 200 })
  })

  it('positions set in memory raise the layout version once and store nothing', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'A' })
      n.addNode({ title: 'B' })
    })
    const [a, b] = store.nodes.map((n) => n.id) as [string, string]
    const version = store.nodeLayoutVersion
    store.setNodePositionsInMemory(new Map([[a, { x: 3e6, y: 1 }], [b, { x: Number.NaN, y: 2 }]]))
    expect(store.nodeLayoutVersion).toBe(version + 1)
    expect(store.getNode(a)?.canvas_x).toBe(1_000_000)
    expect(store.getNode(b)?.canvas_x).toBe(0)
    expect(native.calls).toEqual([])
  })

  it.each([
    ['10 x 9999', 10, 9999, [{ width: 50, height: 5000 }]],
    ['NaN x 300', Number.NaN, 300, [{ width: 200, height: 300 }]],
    ['less than half a unit in both', 200.4, 119.6, []],
  ])('a resize to %s', async (_name, w, h, calls) => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'A', width: 200, height: 120 }))
    const id = store.nodes[0]!.id
    await store.updateNodeSize(id, w, h)
    expect(native.callsOf('update_node_size')).toEqual(calls.map((c) => ({ id, ...c })))
  })

  it('a note without a size counts 0, so a resize to the minimum is stored', async () => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'A', width: 0, height: 0 }))
    await store.updateNodeSize(store.nodes[0]!.id, 50, 50)
    expect(native.callsOf('update_node_size')).toHaveLength(1)
  })

  it.each([
    ['red', true],
    ['#abc', true],
    ['#ABCDEF80', true],
    ['rgba(1, 2, 3, 0.5)', true],
    ['HSL(120, 50%, 50%)', true],
    ['var(--accent-2)', true],
    ['  #abc  ', true],
    ['#12345', false],
    ['', false],
    ['   ', false],
    ['rgb(1, (2), 3)', false],
    // A colour from a file or an assistant must not carry a second declaration into a style.
    ['rgb(0;position:fixed)', false],
    ['hsl(1"><img>)', false],
    ['var(--a b)', false],
    ['not-a-colour', false],
  ])('isValidColor(%j) is %s', (color, valid) => {
    // The web view's CSS parser decides for named colours; jsdom has none.
    vi.stubGlobal('CSS', { supports: (_p: string, v: string) => ['red', 'rebeccapurple'].includes(v) })
    expect(isValidColor(color)).toBe(valid)
    vi.unstubAllGlobals()
  })

  it.each([
    ['red', 'red'],
    [' #abc ', ' #abc '],
    ['#12345', null],
    ['', null],
  ])('updateNodeColor(%j) stores %j', async (color, stored) => {
    vi.stubGlobal('CSS', { supports: (_p: string, v: string) => v === 'red' })
    const { native, store } = await startStore((n) => void n.addNode({ title: 'A' }))
    const id = store.nodes[0]!.id
    await store.updateNodeColor(id, color)
    expect(store.getNode(id)?.color_theme).toBe(stored)
    expect(native.callsOf('update_node_color')).toEqual([{ id, color: stored }])
    vi.unstubAllGlobals()
  })

  it.each([
    [999_999.5, true],
    [1_000_000, false],
    [Number.NaN, false],
    ['5', false],
  ])('isValidCoordinate(%j) is %s', (v, ok) => expect(isValidCoordinate(v)).toBe(ok))
})

describe('filters', () => {
  async function graph() {
    return startStore((n) => {
      n.addWorkspace({ id: 'w1', name: 'One' })
      const a = n.addNode({ title: 'A' })
      const b = n.addNode({ title: 'B' })
      const tag = n.addNode({ title: '#t', node_type: 'tag' })
      n.addNode({ title: 'Elsewhere', workspace_id: 'w1' })
      const edge = (source: string, target: string, link_type: string, storyline_id: string | null = null) =>
        n.edges.set(`${source}-${target}-${link_type}`, {
          id: `${link_type}${storyline_id ? '-story' : ''}`, source_node_id: source, target_node_id: target,
          label: null, link_type, weight: 1, color: null, storyline_id, created_at: 0, directed: true,
        })
      edge(a.id, b.id, 'wikilink', 'story-1')
      edge(b.id, a.id, 'wikilink')
      edge(a.id, tag.id, 'tagged')
      edge(b.id, a.id, 'related')
    })
  }

  it.each([
    ['everything shown but tags', {}, ['related', 'wikilink', 'wikilink-story']],
    ['storyline toggle off hides the storyline wikilink, not the plain one', { showStorylineEdges: false }, ['related', 'wikilink']],
    ['wikilink toggle off keeps the storyline edge', { showWikilinkEdges: false }, ['related', 'wikilink-story']],
    ['tags on shows tag nodes and tagged edges', { showTagEdges: true }, ['related', 'tagged', 'wikilink', 'wikilink-story']],
    ['manual toggle off', { showManualEdges: false }, ['wikilink', 'wikilink-story']],
  ])('%s', async (_name, toggles, shown) => {
    const { store } = await graph()
    Object.assign(store, toggles)
    expect(store.filteredEdges.map((e) => e.id).sort()).toEqual(shown)
    expect(store.filteredNodes.some((n) => n.node_type === 'tag')).toBe('showTagEdges' in toggles)
    expect(store.filteredNodes.some((n) => n.title === 'Elsewhere')).toBe(false)
  })

  it('"kavex-tag-nodes-change" sets the tag toggle to its detail', async () => {
    const { store } = await graph()
    window.dispatchEvent(new CustomEvent('kavex-tag-nodes-change', { detail: true }))
    expect(store.showTagEdges).toBe(true)
    window.dispatchEvent(new CustomEvent('kavex-tag-nodes-change', { detail: false }))
    expect(store.showTagEdges).toBe(false)
  })

  it('moving a note re-evaluates neither view; a move to another workspace does', async () => {
    const { store } = await graph()
    const nodesBefore = store.filteredNodes
    const edgesBefore = store.filteredEdges
    await store.updateNodePosition(store.nodes[0]!.id, 400, 400)
    expect(store.filteredNodes).toBe(nodesBefore)
    expect(store.filteredEdges).toBe(edgesBefore)
    await store.moveNodesToWorkspace([store.nodes[0]!.id], 'w1')
    expect(store.filteredNodes).not.toBe(nodesBefore)
    expect(store.filteredNodes.map((n) => n.title)).toEqual(['B'])
  })

  it('collectConnectedNodes walks both ways, breadth first, skipping unknown ids', () => {
    const nodes = new Map<string, Partial<Node>>([
      ['a', { id: 'a', title: 'A', markdown_content: 'x' }],
      ['b', { id: 'b', title: '', markdown_content: null }],
      ['d', { id: 'd', title: 'D', markdown_content: 'd' }],
    ])
    const e = (s: string, t: string) => ({ source_node_id: s, target_node_id: t }) as never
    const found = collectConnectedNodes('a', [e('b', 'a'), e('a', 'ghost'), e('ghost', 'd'), e('d', 'a')], (id) => nodes.get(id) as Node)
    expect(found).toEqual([
      { id: 'b', title: 'Untitled', content: '' },
      { id: 'd', title: 'D', content: 'd' },
    ])
  })
})

describe('loading', () => {
  it('get_nodes failing at start shows the two sample notes, offline, and stores nothing', async () => {
    const native = freshPage()
    native.handle('get_nodes', () => {
      throw 'database is locked'
    })
    const store = useNodesStore()
    await store.initialize()
    expect(store.nodes.map((n) => [n.id, n.title])).toEqual([
      ['1', 'Welcome to Kavex'],
      ['2', 'Getting Started'],
    ])
    expect(store.offline).toBe(true)
    expect(store.error).toBe('database is locked')
    expect(store.loading).toBe(false)
    expect(toasts()).toEqual([{ type: 'error', message: 'Failed to load data', details: 'Using offline mode with sample data' }])
    native.calls.length = 0
    await store.updateNodePosition('1', 10, 10)
    await store.updateNodeContent('1', '# Changed #tag')
    await store.updateNodeTitle('1', 'Renamed')
    const created = await store.createNode({ title: 'Local', canvas_x: 0, canvas_y: 0 })
    await store.deleteNode('2')
    await expect(store.createStoryline('S')).rejects.toMatch(/Offline/)
    expect(native.calls).toEqual([])
    expect(store.nodes.map((n) => n.title)).toEqual(['Renamed', 'Local'])
    expect(created.id).toMatch(/^[0-9a-f-]{36}$/)

    // A successful retry replaces the local changes and clears the mark.
    native.handle('get_nodes', () => [])
    await store.initialize()
    expect(store.offline).toBe(false)
    expect(store.error).toBeNull()
    expect(store.nodes).toEqual([])
  })

  it('while offline, links made, changed, deleted and restored through the links store stay on the page', async () => {
    const native = freshPage()
    native.handle('get_nodes', () => {
      throw 'database is locked'
    })
    const store = useNodesStore()
    await store.initialize()
    native.calls.length = 0
    const edges = useEdgesStore()
    const made = await edges.createEdge({ source_node_id: '1', target_node_id: '2', link_type: 'wikilink', directed: false })
    await edges.updateEdgeLabel(made.id, 'why')
    await edges.updateEdgeDirected(made.id, true)
    await edges.updateEdgeColor(made.id, '#fff')
    await edges.updateEdgeLinkType(made.id, 'cites')
    expect(edges.edges).toEqual([{ ...made, label: 'why', directed: true, color: '#fff', link_type: 'cites' }])
    await edges.deleteEdge(made.id)
    expect(edges.edges).toEqual([])
    await edges.restoreEdge(made)
    expect(edges.edges).toEqual([made])
    expect(native.calls).toEqual([])
  })

  it('backfills hashtags of the text after loading, stores them and announces the count', async () => {
    const native = freshPage()
    const tagged = native.addNode({ title: 'A', markdown_content: 'An #idea and `#code`', tags: '["kept"]' })
    native.addNode({ title: 'B', markdown_content: 'no tags here' })
    const announced: unknown[] = []
    const listen = (e: Event) => announced.push((e as CustomEvent).detail)
    window.addEventListener('kavex-tags-backfilled', listen)
    const store = useNodesStore()
    await store.initialize()
    // The scan waits for the next task: loading answers without it.
    expect(native.callsOf('update_node_tags')).toEqual([])
    await settle(native)
    window.removeEventListener('kavex-tags-backfilled', listen)
    expect(native.callsOf('update_node_tags')).toEqual([{ id: tagged.id, tags: ['kept', 'idea'] }])
    expect(store.getNode(tagged.id)!.tags).toBe('["kept","idea"]')
    expect(announced).toEqual([1])
  })

  it('leaves the scan and the tag checks to after the first two frames', async () => {
    const native = freshPage()
    native.addNode({ title: 'A', markdown_content: 'An #idea', tags: '["code"]' })
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f))
    try {
      const store = useNodesStore()
      await store.initialize()
      const frame = async () => {
        for (const f of frames.splice(0)) f(0)
        for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
      }
      // Tasks alone never start them, however many pass.
      for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
      expect(native.callsOf('update_node_tags')).toEqual([])
      await frame()
      expect(native.callsOf('update_node_tags')).toEqual([])
      await frame()
      vi.unstubAllGlobals()
      await settle(native)
      expect(native.callsOf('update_node_tags')).toEqual([{ id: store.nodes[0]!.id, tags: ['code', 'idea'] }])
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('resets invalid stored colours, one after another, after loading', async () => {
    vi.stubGlobal('CSS', { supports: () => false })
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'A', color_theme: 'banana' })
      n.addNode({ title: 'B', color_theme: '#fff' })
      n.addNode({ title: 'C', color_theme: '#12345' })
    })
    expect(store.nodes.map((n) => n.color_theme)).toEqual([null, '#fff', null])
    expect([...native.nodes.values()].map((n) => n.color_theme)).toEqual([null, '#fff', null])
    vi.unstubAllGlobals()
  })

  it('switchWorkspace stops watching, reloads, sets the id, loads edges, then withdraws code tags', async () => {
    const { native, store } = await startStore((n) => {
      n.addWorkspace({ id: 'w1', name: 'One' })
      n.addNode({ title: 'W', workspace_id: 'w1', markdown_content: 'a `#code` b', tags: '["code"]' })
    })
    await store.switchWorkspace('w1')
    await settle(native)
    expect(store.currentWorkspaceId).toBe('w1')
    expect(native.calls.map((c) => c.cmd)).toEqual([
      'stop_watching',
      'get_nodes',
      'merge_bidirectional_edges',
      'get_edges',
      'get_workspace',
      'update_node_tags',
    ])
    expect(native.callsOf('get_edges')).toEqual([{ workspaceId: 'w1' }])
    expect(store.filteredNodes[0]!.tags).toBe('[]')
  })
})

describe('afterFirstFrames', () => {
  type Case = [name: string, frames: boolean, idle: boolean, steps: string[]]
  it.each<Case>([
    ['after two frames, then a task', true, false, ['frame', 'frame', 'task']],
    ['after two frames, then the idle time', true, true, ['frame', 'frame', 'idle']],
    // A hidden window draws no frames: the work waits a second, not for ever.
    ['without frames, after a second', false, false, ['1000ms']],
  ])('runs the work %s, and once', (_name, drawsFrames, hasIdle, steps) => {
    vi.useFakeTimers()
    const frames: FrameRequestCallback[] = []
    const idle: IdleRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => (drawsFrames ? frames.push(f) : 0))
    vi.stubGlobal('requestIdleCallback', hasIdle ? (f: IdleRequestCallback) => idle.push(f) : undefined)
    try {
      const work = vi.fn()
      afterFirstFrames(work)
      vi.advanceTimersByTime(999)
      for (const step of steps) {
        expect(work).not.toHaveBeenCalled()
        if (step === 'frame') for (const f of frames.splice(0)) f(0)
        if (step === 'task') vi.advanceTimersByTime(0)
        if (step === 'idle') {
          vi.advanceTimersByTime(0)
          expect(work).not.toHaveBeenCalled()
          for (const f of idle.splice(0)) f({ didTimeout: false, timeRemaining: () => 10 })
        }
        if (step === '1000ms') vi.advanceTimersByTime(1)
      }
      expect(work).toHaveBeenCalledTimes(1)
      // Neither a late frame nor the second's wait runs it again.
      for (const f of frames.splice(0)) f(0)
      vi.advanceTimersByTime(5000)
      expect(work).toHaveBeenCalledTimes(1)
    } finally {
      vi.unstubAllGlobals()
      vi.useRealTimers()
    }
  })
})

describe('content and title', () => {
  it('a save that only adds trailing blanks records no undo, but still saves', async () => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'A', markdown_content: 'one\ntwo' }))
    const { manager } = undoFor(store)
    const id = store.nodes[0]!.id
    await store.updateNodeContent(id, 'one   \ntwo\t\n\n')
    expect(manager.undoStack).toHaveLength(0)
    expect(native.callsOf('save_node_content')).toEqual([{ id, content: 'one\ntwo' }])
    await store.updateNodeContent(id, 'one\nthree')
    expect(manager.undoStack).toHaveLength(1)
  })

  it('a failed save toasts the title with the error, keeps the local text and can raise', async () => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'Plan', markdown_content: 'old' }))
    native.handle('save_node_content', () => {
      throw 'IO error: No space left on device'
    })
    const id = store.nodes[0]!.id
    await store.updateNodeContent(id, 'new')
    await expect(store.updateNodeContent(id, 'newer', { raise: true })).rejects.toBe('IO error: No space left on device')
    expect(store.getNode(id)?.markdown_content).toBe('newer')
    expect(toasts()[0]).toEqual({ type: 'error', message: 'Could not save "Plan"', details: 'IO error: No space left on device' })
  })

  it.each([
    ['synchronised vault of the note', 'w1', true, [{ type: 'error', message: 'Saved to Kavex only: "Bound"', details: 'The vault file was not written. The canvas holds your edit; the vault copy is behind.' }]],
    ['vault without synchronisation', 'w2', true, []],
    ['note without a file', 'w1', false, []],
  ])('no checksum for a note in a %s', async (_name, workspace, bound, expected) => {
    const { native, store } = await startStore((n) => {
      n.addWorkspace({ id: 'w1', name: 'Synced', vault_path: '/v1', sync_enabled: true })
      n.addWorkspace({ id: 'w2', name: 'Plain', vault_path: '/v2', sync_enabled: false })
      n.addNode({ title: 'Bound', workspace_id: workspace, file_path: bound ? `/v/${workspace}.md` : null })
    })
    native.handle('save_node_content', () => ({ checksum: null, edges_added: [], edges_removed: [] }))
    // Decided from the note's own workspace: the current one is the default workspace here.
    await store.updateNodeContent(store.nodes[0]!.id, 'text')
    expect(toasts()).toEqual(expected)
  })

  it('a blank title changes nothing and calls nothing', async () => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'Keep' }))
    await store.updateNodeTitle(store.nodes[0]!.id, '   ')
    expect(store.nodes[0]!.title).toBe('Keep')
    expect(native.calls).toEqual([])
  })

  it('an unchanged title is still sent, trimmed; a new file path is kept', async () => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'Same' }))
    const id = store.nodes[0]!.id
    native.handle('update_node_title', () => ({ filePath: '/v/Same.md', relinked: [], left: [], content: null, checksum: null }))
    await store.updateNodeTitle(id, '  Same ')
    expect(native.callsOf('update_node_title')).toEqual([{ id, title: 'Same' }])
    expect(store.getNode(id)?.file_path).toBe('/v/Same.md')
  })

  it('a failed rename puts the old title back and toasts it', async () => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'Old' }))
    const { manager } = undoFor(store)
    native.handle('update_node_title', () => {
      throw 'File already exists'
    })
    const id = store.nodes[0]!.id
    await store.updateNodeTitle(id, 'New')
    expect(store.getNode(id)?.title).toBe('Old')
    expect(toasts()).toEqual([{ type: 'error', message: 'Could not rename "Old"', details: 'File already exists' }])
    expect(manager.undoStack).toHaveLength(0)
    await expect(store.updateNodeTitle(id, 'New', { raise: true })).rejects.toBe('File already exists')
  })

  // Used to say nothing: the links were left on standard error only, naming a title no note has.
  it('links that could not follow the new title are named in a warning', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'A' })
      n.addNode({ title: 'One' })
      n.addNode({ title: 'Two, "quoted"' })
    })
    const [a, one, two] = store.nodes.map((n) => n.id) as [string, string, string]
    native.handle('update_node_title', () => ({
      filePath: null,
      relinked: [],
      left: [
        { id: one, title: 'One' },
        { id: two, title: 'Two, "quoted"' },
      ],
      content: null,
      checksum: null,
    }))
    await store.updateNodeTitle(a, 'B')
    expect(toasts()).toEqual([
      { type: 'warning', message: 'Links in 2 notes could not follow the new title', details: '"One", "Two, "quoted""' },
    ])
    expect(store.getNode(a)?.title).toBe('B')
  })

  it('the text and checksum of a file that took the new title become the note\'s', async () => {
    const { native, store } = await startStore(
      (n) => void n.addNode({ title: 'Old', markdown_content: '---\ntitle: Old\n---\nbody', checksum: 'before' }),
    )
    const id = store.nodes[0]!.id
    native.handle('update_node_title', () => ({
      filePath: '/v/New.md',
      relinked: [],
      left: [],
      content: '---\ntitle: New\n---\nbody',
      checksum: 'after',
    }))
    await store.updateNodeTitle(id, 'New')
    expect(store.getNode(id)).toMatchObject({ title: 'New', markdown_content: '---\ntitle: New\n---\nbody', checksum: 'after' })
    expect(toasts()).toEqual([])
  })

  it('a retitle that rewrote links in three notes is one undo step of four notes', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'Target', markdown_content: 'me' })
      for (const t of ['X', 'Y', 'Z']) n.addNode({ title: t, markdown_content: `see [[Target]] from ${t}` })
    })
    const { manager, shown } = undoFor(store)
    const [target, ...others] = store.nodes.map((n) => n.id) as [string, ...string[]]
    native.handle('update_node_title', ({ title }) => ({
      filePath: null,
      relinked: others.map((id) => ({ id, content: `see [[${title}]]` })),
      left: [],
      content: null,
      checksum: null,
    }))
    await store.updateNodeTitle(target, 'Renamed')
    expect(manager.undoStack).toHaveLength(1)
    expect(others.map((id) => store.getNode(id)?.markdown_content)).toEqual(Array(3).fill('see [[Renamed]]'))
    native.handle('update_node_title', () => ({ filePath: null, relinked: [], left: [], content: null, checksum: null }))
    await manager.undo()
    expect(shown).toEqual(['Undo: restored 4 nodes'])
    expect(store.getNode(target)?.title).toBe('Target')
    expect(others.map((id) => store.getNode(id)?.markdown_content)).toEqual(
      ['X', 'Y', 'Z'].map((t) => `see [[Target]] from ${t}`),
    )
    setContentUndoSink(null)
  })
})

describe('creating and deleting', () => {
  it.each([
    ['the current id "default"', 'default', false, {}, null],
    ['a current id no longer in the workspaces list', 'w1', true, {}, null],
    ['a known current workspace', 'w1', false, {}, 'w1'],
    ['an explicit "default"', 'w1', false, { workspace_id: 'default' }, null],
    ['an explicit null', 'w1', false, { workspace_id: null }, null],
  ])('createNode with %s', async (_name, current, dropped, extra, stored) => {
    localStorage.setItem('kavex-current-workspace', current)
    const { native, store } = await startStore((n) => void n.addWorkspace({ id: 'w1', name: 'One' }))
    if (dropped) useWorkspacesStore().workspaces.splice(0)
    const node = await store.createNode({ title: '  T  ', markdown_content: '   ', canvas_x: 0, canvas_y: 0, ...extra })
    const input = native.callsOf('create_node')[0]!.input as Record<string, unknown>
    expect(input.workspace_id).toBe(stored)
    expect(input.title).toBe('T')
    expect('markdown_content' in input).toBe(false)
    expect(node.workspace_id).toBe(stored)
  })

  it('a failed creation changes nothing, toasts and rejects', async () => {
    const { native, store } = await startStore()
    native.handle('create_node', () => {
      throw 'disk I/O error'
    })
    await expect(store.createNode({ title: 'N', canvas_x: 0, canvas_y: 0 })).rejects.toBe('disk I/O error')
    expect(store.nodes).toEqual([])
    expect(toasts()).toEqual([{ type: 'error', message: 'Could not create "N"', details: 'disk I/O error' }])
  })

  it('a failed delete_nodes reloads, so the notes the native side did delete leave', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'A' })
      n.addNode({ title: 'B', file_path: '/v/b.md' })
      n.addNode({ title: 'C' })
    })
    native.unmovable.add('/v/b.md')
    const [a, b] = store.nodes.map((n) => n.id) as [string, string]
    store.selectNode(a)
    store.selectNode(b, true)
    await expect(store.deleteNodes([a, b])).rejects.toMatch(/^Deleted 1 of 2 nodes/)
    expect(store.nodes.map((n) => n.title)).toEqual(['B', 'C'])
    expect(store.selectedNodeIds).toEqual([b])
    expect(toasts()).toEqual([
      { type: 'error', message: 'Could not delete notes', details: 'Deleted 1 of 2 nodes. Could not move to trash: B: IO error: Permission denied' },
    ])
  })

  it('a failed restore appends nothing, toasts and rejects, so undo shows no "Undo deletion"', async () => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'Gone' }))
    const { manager, shown } = undoFor(store)
    const service = new NodeService(store, manager, () => store.filteredEdges)
    const id = store.nodes[0]!.id
    await service.deleteNode(id)
    native.handle('restore_node', () => {
      throw 'Database error: disk full'
    })
    await expect(manager.undo()).rejects.toBe('Database error: disk full')
    expect(store.nodes).toEqual([])
    expect(shown).toEqual([])
    expect(toasts()).toEqual([{ type: 'error', message: 'Could not restore "Gone"', details: 'Database error: disk full' }])
  })

  it('moveNodesToWorkspace tries every note, then rejects naming how many failed', async () => {
    const { native, store } = await startStore((n) => {
      n.addWorkspace({ id: 'w1', name: 'One' })
      for (const t of ['A', 'B', 'C']) n.addNode({ title: t })
    })
    const [a, b, c] = store.nodes.map((n) => n.id) as [string, string, string]
    native.handle('update_node_workspace', ({ id }) => {
      if (id === b) throw 'Node not found'
      return null
    })
    await expect(store.moveNodesToWorkspace([a, b, c], 'w1')).rejects.toBe('1 of 3 notes could not be moved: Node not found')
    expect(native.callsOf('update_node_workspace').map((x) => x.id)).toEqual([a, b, c])
  })

  it('deleting a two-note selection through NodeService is two undo steps, each bringing its edges', async () => {
    const { native, store } = await startStore((n) => {
      const a = n.addNode({ title: 'A' })
      const b = n.addNode({ title: 'B' })
      const c = n.addNode({ title: 'C' })
      const e = (id: string, s: string, t: string) =>
        n.edges.set(id, { id, source_node_id: s, target_node_id: t, label: null, link_type: 'related', weight: 1, color: null, storyline_id: null, created_at: 0, directed: true })
      e('ab', a.id, b.id)
      e('bc', b.id, c.id)
    })
    const { manager } = undoFor(store)
    const service = new NodeService(store, manager, () => store.filteredEdges)
    const [a, b] = store.nodes.map((n) => n.id) as [string, string]
    await service.deleteNodes([a, b])
    expect(manager.undoStack).toHaveLength(2)
    expect(store.nodes.map((n) => n.title)).toEqual(['C'])
    await manager.undo()
    await settle(native)
    // B is back, but A is still deleted: the edge A-B waits for A.
    expect(store.edges.map((e) => e.id)).toEqual(['bc'])
    await manager.undo()
    await settle(native)
    expect(store.nodes.map((n) => n.title).sort()).toEqual(['A', 'B', 'C'])
    expect(store.edges.map((e) => e.id).sort()).toEqual(['ab', 'bc'])
  })
})

describe('links the native side binds or keeps of its own accord', () => {
  // A save used to be followed by four more calls and a load of every link of the workspace.
  it('a save takes its links from its own answer: one call, and only the links shown in the workspace', async () => {
    const { native, store } = await startStore((n) => {
      n.addWorkspace({ id: 'w1', name: 'One' })
      const a = n.addNode({ title: 'Alpha', markdown_content: 'see [[Gamma]]' })
      n.addNode({ title: 'Beta' })
      const g = n.addNode({ title: 'Gamma', markdown_content: 'back to [[Alpha]]' })
      n.addNode({ title: 'Elsewhere', workspace_id: 'w1' })
      n.edges.set('ag', { id: 'ag', source_node_id: a.id, target_node_id: g.id, label: null, link_type: 'wikilink', weight: 1, color: null, storyline_id: null, created_at: 0, directed: true })
      n.edges.set('ga', { id: 'ga', source_node_id: g.id, target_node_id: a.id, label: null, link_type: 'wikilink', weight: 1, color: null, storyline_id: null, created_at: 0, directed: true })
    })
    const id = (title: string) => store.nodes.find((n) => n.title === title)!.id
    await store.updateNodeContent(id('Alpha'), 'see [[Beta]] and [[Elsewhere]] and [[Gamma]]')
    expect(native.calls.map((c) => c.cmd)).toEqual(['save_node_content'])
    // Beta's link joins, Gamma's two edges became one undirected, Elsewhere's is not shown here.
    const shown = (edges: readonly { source_node_id: string; target_node_id: string; directed: boolean }[]) =>
      edges.map((e) => `${e.source_node_id}${e.directed ? '>' : '-'}${e.target_node_id}`).sort()
    expect(shown(store.edges)).toEqual(shown([...native.edges.values()].filter((e) => e.target_node_id !== id('Elsewhere'))))
    expect(shown(store.edges)).toEqual([`${id('Alpha')}-${id('Gamma')}`, `${id('Alpha')}>${id('Beta')}`].sort())
    // Its links gone, Alpha's edges go; Gamma's own link back is drawn by an edge of its own.
    await store.updateNodeContent(id('Alpha'), 'no links')
    expect(shown(store.edges)).toEqual([`${id('Gamma')}>${id('Alpha')}`])
    expect(shown(store.edges)).toEqual(shown([...native.edges.values()].filter((e) => e.target_node_id !== id('Elsewhere'))))
  })

  // A link typed before its note existed was in kavex.db at once but drawn only after a restart.
  it.each<[string, (store: ReturnType<typeof useNodesStore>) => Promise<unknown>]>([
    ['is created with the title', (store) => store.createNode({ title: 'Compost Bin', canvas_x: 0, canvas_y: 0 })],
    [
      'is retitled to it',
      async (store) => store.updateNodeTitle((await store.createNode({ title: '', canvas_x: 0, canvas_y: 0 })).id, 'Compost Bin'),
    ],
  ])('a note that %s takes the link waiting for it, and the list has it', async (_, arrive) => {
    const { native, store } = await startStore((n) => {
      const garden = n.addNode({ title: 'Garden', markdown_content: 'Feed the [[Compost Bin]]' })
      n.pending.push({ source: garden.id, key: 'compost bin' })
    })
    expect(store.edges).toEqual([])
    await arrive(store)
    const bin = store.nodes.find((n) => n.title === 'Compost Bin')!
    expect(store.edges.map((e) => [e.target_node_id, e.link_type])).toEqual([[bin.id, 'wikilink']])
    expect(store.edges.map((e) => e.id)).toEqual([...native.edges.keys()])
  })

  // Its tag pass made again the tag links the note kept, and each refusal showed its raw text.
  it('undoing a deletion brings the note back with the links kavex.db kept, restoring only those it lost, silently', async () => {
    const { native, store } = await startStore((n) => {
      const a = n.addNode({ title: 'A', markdown_content: 'about #garden', tags: '["garden"]' })
      const b = n.addNode({ title: 'B', markdown_content: 'also #garden', tags: '["garden"]' })
      n.addEdge({ source_node_id: a.id, target_node_id: b.id })
    })
    const { manager, shown } = undoFor(store)
    const service = new NodeService(store, manager, () => store.filteredEdges)
    const a = store.nodes.find((n) => n.title === 'A')!.id
    const kept = [...native.edges.values()].filter((e) => e.source_node_id === a)
    expect(kept.map((e) => e.link_type).sort()).toEqual(['related', 'tagged'])
    await service.deleteNode(a)
    // One of them is gone from kavex.db meanwhile; the other outlives the deletion there.
    const lost = kept.find((e) => e.link_type === 'related')!
    native.edges.delete(lost.id)
    native.calls.length = 0
    await manager.undo()
    await settle(native)
    expect(native.callsOf('restore_edge')).toEqual([{ edge: lost }])
    expect(native.callsOf('create_edge')).toEqual([])
    expect(store.edges.map((e) => e.id).sort()).toEqual([...native.edges.keys()].sort())
    expect(toasts()).toEqual([])
    expect(shown).toEqual(['Undo deletion'])
  })

  it('undo steps asked for at once are applied one after another, each restore before the next', async () => {
    const { native, store } = await startStore((n) => {
      const ids = ['A', 'B', 'C'].map((title) => n.addNode({ title }).id)
      n.addEdge({ source_node_id: ids[0]!, target_node_id: ids[1]! })
      n.addEdge({ source_node_id: ids[1]!, target_node_id: ids[2]! })
    })
    const { manager } = undoFor(store)
    const service = new NodeService(store, manager, () => store.filteredEdges)
    for (const title of ['A', 'B', 'C']) await service.deleteNode(store.nodes.find((n) => n.title === title)!.id)
    native.calls.length = 0
    await Promise.all([manager.undo(), manager.undo(), manager.undo()])
    await settle(native)
    const order = native.calls.map((c) => c.cmd).filter((c) => c === 'restore_node' || c === 'get_edges')
    expect(order).toEqual(['restore_node', 'get_edges', 'restore_node', 'get_edges', 'restore_node', 'get_edges'])
    expect(store.nodes.map((n) => n.title).sort()).toEqual(['A', 'B', 'C'])
    expect(store.edges.map((e) => e.id).sort()).toEqual([...native.edges.keys()].sort())
    expect(toasts()).toEqual([])
  })
})

describe('deleting wikilink edges', () => {
  // The native side takes the links out of the texts as it deletes the edge; a page that kept the
  // old texts would put the links back with the note's next save.
  it('an undirected wikilink edge: both notes show the texts as unlinked and stored; one undo brings both back', async () => {
    const { native, store } = await startStore((n) => {
      const a = n.addNode({ title: 'Alpha', markdown_content: 'to [[beta]] and [[Beta|the b]] and [[Beta#Part]]' })
      const b = n.addNode({ title: 'Beta', markdown_content: 'back to [[ALPHA]]' })
      n.edges.set('ab', { id: 'ab', source_node_id: a.id, target_node_id: b.id, label: null, link_type: 'wikilink', weight: 1, color: null, storyline_id: null, created_at: 0, directed: false })
    })
    const { manager } = undoFor(store)
    const [a, b] = store.nodes.map((n) => n.id) as [string, string]
    await useEdgesStore().deleteEdge('ab')
    expect(store.getNode(a)?.markdown_content).toBe('to beta and the b and Beta')
    expect(store.getNode(b)?.markdown_content).toBe('back to ALPHA')
    expect([a, b].map((id) => native.nodes.get(id)!.markdown_content)).toEqual([a, b].map((id) => store.getNode(id)?.markdown_content))
    expect(native.calls.map((c) => c.cmd)).toEqual(['delete_edge', 'get_nodes'])
    expect(store.edges).toEqual([])
    expect(manager.undoStack).toHaveLength(1)
    await manager.undo()
    expect(store.getNode(a)?.markdown_content).toBe('to [[beta]] and [[Beta|the b]] and [[Beta#Part]]')
    expect(store.getNode(b)?.markdown_content).toBe('back to [[ALPHA]]')
    setContentUndoSink(null)
  })

  it('a refused deletion keeps the edge where it was and the texts as stored, and says why', async () => {
    const { native, store } = await startStore((n) => {
      const a = n.addNode({ title: 'A', markdown_content: '[[B]]' })
      const b = n.addNode({ title: 'B' })
      n.edges.set('ab', { id: 'ab', source_node_id: a.id, target_node_id: b.id, label: null, link_type: 'wikilink', weight: 1, color: null, storyline_id: null, created_at: 0, directed: true })
    })
    native.handle('delete_edge', () => {
      throw 'Database error: database is locked'
    })
    await expect(useEdgesStore().deleteEdge('ab', { raise: true })).rejects.toBe('Database error: database is locked')
    expect(store.edges.map((e) => e.id)).toEqual(['ab'])
    expect(store.nodes.map((n) => n.markdown_content)).toEqual(['[[B]]', null])
    expect(toasts()).toEqual([{ type: 'error', message: 'Could not delete the link', details: 'Database error: database is locked' }])
  })

  it('a directed wikilink edge unlinks only its source', async () => {
    const { store } = await startStore((n) => {
      const a = n.addNode({ title: 'A', markdown_content: '[[B]]' })
      const b = n.addNode({ title: 'B', markdown_content: '[[A]]' })
      n.edges.set('ab', { id: 'ab', source_node_id: a.id, target_node_id: b.id, label: null, link_type: 'wikilink', weight: 1, color: null, storyline_id: null, created_at: 0, directed: true })
    })
    await useEdgesStore().deleteEdge('ab')
    expect(store.nodes.map((n) => n.markdown_content)).toEqual(['B', '[[A]]'])
  })
})

describe('tags', () => {
  it('a hashtag grows a tag node beside the note; the same tag in another note of the workspace joins it', async () => {
    const { native, store } = await startStore((n) => {
      n.addWorkspace({ id: 'w1', name: 'One' })
      n.addNode({ title: 'First', canvas_x: 10, canvas_y: 20, width: 300 })
      n.addNode({ title: 'Second' })
      n.addNode({ title: 'Other', workspace_id: 'w1' })
    })
    const [first, second, other] = store.nodes.map((n) => n.id) as [string, string, string]
    await store.updateNodeContent(first, 'an #Idea')
    const tag = store.nodes.find((n) => n.node_type === 'tag')!
    expect(tag).toMatchObject({ title: '#Idea', canvas_x: 390, canvas_y: 20, width: 70, height: 22, workspace_id: null })
    await store.updateNodeContent(second, 'also #idea')
    await store.updateNodeContent(other, 'and #idea')
    const tagNodes = store.nodes.filter((n) => n.node_type === 'tag')
    expect(tagNodes.map((n) => [n.title, n.workspace_id])).toEqual([
      ['#Idea', null],
      ['#idea', 'w1'],
    ])
    const tagged = [...native.edges.values()].filter((e) => e.link_type === 'tagged')
    expect(tagged.map((e) => [e.source_node_id, e.target_node_id])).toEqual([
      [first, tag.id],
      [second, tag.id],
      [other, tagNodes[1]!.id],
    ])

    // Letting go: the node stays while one note carries the tag, and goes with the last.
    await store.updateNodeContent(first, 'no tag')
    expect(store.getNode(tag.id)).toBeDefined()
    await store.updateNodeContent(second, 'none either')
    expect(store.getNode(tag.id)).toBeUndefined()
    expect(native.nodes.get(tag.id)?.deleted_at).not.toBeNull()
  })

  it('deleting the last carrying note deletes the tag node; deleting one of two keeps it', async () => {
    const { store } = await startStore((n) => {
      n.addNode({ title: 'A', markdown_content: '#shared', tags: '["shared"]' })
      n.addNode({ title: 'B', markdown_content: '#shared', tags: '["shared"]' })
    })
    const tag = store.nodes.find((n) => n.node_type === 'tag')!
    expect(tag.title).toBe('#shared')
    await store.deleteNode(store.nodes[0]!.id)
    expect(store.getNode(tag.id)).toBeDefined()
    await store.deleteNode(store.nodes.find((n) => n.title === 'B')!.id)
    expect(store.getNode(tag.id)).toBeUndefined()
  })

  it('at start a stored tag gets a tag node only when two notes of the workspace carry it', async () => {
    const { store } = await startStore((n) => {
      n.addNode({ title: 'A', tags: '["pair","solo"]' })
      n.addNode({ title: 'B', tags: '["Pair"]' })
    })
    expect(store.nodes.filter((n) => n.node_type === 'tag').map((n) => n.title)).toEqual(['#pair'])
  })

  it('a tag read from code is withdrawn at start with its edge; stored tags outside the text survive edits', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'A', markdown_content: '`#code` here', tags: '["code","kept"]' })
      n.addNode({ title: 'B', markdown_content: '```\n#code\n```', tags: '["code"]' })
    })
    expect(store.nodes.filter((n) => n.node_type !== 'tag').map((n) => n.tags)).toEqual(['["kept"]', '[]'])
    const a = store.nodes[0]!.id
    await store.updateNodeContent(a, 'new text #fresh')
    expect(store.getNode(a)?.tags).toBe('["kept","fresh"]')
    expect([...native.nodes.values()].filter((n) => n.node_type === 'tag' && n.deleted_at === null).map((n) => n.title)).toEqual(['#fresh'])
  })

  it('linkToEntity picks the link type from the entity type', async () => {
    const { store } = await startStore((n) => {
      n.addNode({ title: 'Story' })
      n.addNode({ title: 'Glossary entry', node_type: 'term' })
    })
    const [story, term] = store.nodes.map((n) => n.id) as [string, string]
    const edge = await store.linkToEntity(story, term)
    expect(edge.link_type).toBe('defines')
    expect(store.getLinkedEntities(story).map((n) => n.title)).toEqual(['Glossary entry'])
    expect(store.getNodesReferencingEntity(term).map((n) => n.title)).toEqual(['Story'])
  })
})

describe('storylines through the service', () => {
  it('undoing an addition takes the member out of storage too, so a reload shows what undo showed', async () => {
    const { native, store } = await startStore((n) => {
      for (const t of ['A', 'B', 'X']) n.addNode({ title: t })
    })
    const [a, b, x] = store.nodes.map((n) => n.id) as [string, string, string]
    const storyline = await store.createStoryline('Plot')
    await store.addNodeToStoryline(storyline.id, a)
    await store.addNodeToStoryline(storyline.id, b)
    const storylines = useStorylinesStore()
    const { manager, shown } = undoManagerOver(store, storylines)
    const service = new StorylineService(storylines, manager)
    await service.addNode(storyline.id, x, 1)
    expect(storylines.getStorylineNodeIds(storyline.id)).toEqual([a, x, b])
    await manager.undo()
    expect(storylines.getStorylineNodeIds(storyline.id)).toEqual([a, b])
    await storylines.loadStorylines()
    expect(storylines.getStorylineNodeIds(storyline.id)).toEqual([a, b])
    await manager.redo()
    await storylines.loadStorylines()
    expect(storylines.getStorylineNodeIds(storyline.id)).toEqual([a, x, b])
    const links = [...native.edges.values()].filter((e) => e.storyline_id === storyline.id)
    expect(links.map((e) => [e.source_node_id, e.target_node_id])).toEqual([
      [a, x],
      [x, b],
    ])
    expect(shown).toEqual(['Undo storyline reorder', 'Redo storyline reorder'])
    setContentUndoSink(null)
  })
})

describe('files', () => {
  it.each([
    ['a changed file', '# New', true, '/v/a.md'],
    ['an unchanged file', '# Old', false, '/v/a.md'],
    ['a vanished file', null, false, null],
  ])('refreshNodeFromFile of %s', async (_name, onDisk, changed, path) => {
    const { native, store } = await startStore((n) => {
      n.addWorkspace({ id: 'w1', name: 'V', vault_path: '/v' })
      n.addNode({ title: 'A', markdown_content: '# Old', file_path: '/v/a.md', workspace_id: 'w1' })
    })
    if (onDisk !== null) native.files.set('/v/a.md', onDisk)
    const id = store.nodes[0]!.id
    expect(await store.refreshNodeFromFile(id)).toBe(changed)
    expect(store.getNode(id)?.file_path).toBe(path)
    expect(store.getNode(id)?.markdown_content).toBe(onDisk ?? '# Old')
    // A re-read stores what it read with the checksum of that read; it used to save the text,
    // which wrote the file back and kept the outside edit it had just read as a stray copy.
    expect(native.callsOf('update_node_content')).toEqual([])
    const checksum = onDisk === null ? null : native.checksumOf(onDisk)
    expect(native.callsOf('update_node_content_from_file')).toEqual(changed ? [{ id, content: onDisk, checksum }] : [])
    if (changed) expect(store.getNode(id)?.checksum).toBe(checksum)
  })
})

describe('many notes moved at once', () => {
  it('changes the records, raises the layout version once and stores them in one update_node_positions', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'A' })
      n.addNode({ title: 'B' })
    })
    const [a, b] = store.nodes.map((n) => n.id) as [string, string]
    const version = store.nodeLayoutVersion
    await store.updateNodePositions([
      { id: a, x: 10, y: -20 },
      { id: 'nobody', x: 1, y: 1 },
      { id: b, x: 2_000_000, y: Number.NaN },
    ])
    expect(store.nodeLayoutVersion).toBe(version + 1)
    expect([store.getNode(a), store.getNode(b)]).toMatchObject([
      { canvas_x: 10, canvas_y: -20 },
      { canvas_x: 1_000_000, canvas_y: 0 },
    ])
    // The unknown note is left out; the stored values are the clamped ones.
    expect(native.calls.map((c) => c.cmd)).toEqual(['update_node_positions'])
    expect(native.callsOf('update_node_positions')).toEqual([
      { positions: [{ id: a, x: 10, y: -20 }, { id: b, x: 1_000_000, y: 0 }] },
    ])
    expect(native.nodes.get(b)).toMatchObject({ canvas_x: 1_000_000, canvas_y: 0 })
    await store.updateNodePositions([{ id: 'nobody', x: 1, y: 1 }])
    expect(native.calls).toHaveLength(1)
  })

  // A batch that overtook a note's earlier single write would leave kavex.db at the older place.
  it("waits for a note's earlier write, and the note's next write waits for it", async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'A' })
      n.addNode({ title: 'B' })
    })
    const [a, b] = store.nodes.map((n) => n.id) as [string, string]
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    const landed: string[] = []
    const title = (id: string) => store.getNode(id)!.title
    native.handle('update_node_position', async ({ id, x }) => {
      if (x === 100) await gate
      native.nodes.set(id, { ...native.nodes.get(id)!, canvas_x: x })
      landed.push(`${title(id)}${x}`)
      return null
    })
    native.handle('update_node_positions', ({ positions }) => {
      for (const p of positions) native.nodes.set(p.id, { ...native.nodes.get(p.id)!, canvas_x: p.x })
      landed.push(positions.map((p) => `${title(p.id)}${p.x}`).join('+'))
      return positions.length
    })
    const writes = [
      store.updateNodePosition(a, 100, 0),
      store.updateNodePositions([{ id: a, x: 200, y: 0 }, { id: b, x: 300, y: 0 }]),
      store.updateNodePosition(a, 400, 0),
    ]
    for (let i = 0; i < 50; i++) await Promise.resolve()
    expect(landed).toEqual([])
    release()
    await Promise.all(writes)
    expect(landed).toEqual(['A100', 'A200+B300', 'A400'])
    expect(native.nodes.get(a)).toMatchObject({ canvas_x: 400 })
  })

  it('an import stores its folder clusters in one call, before the edges are reloaded', async () => {
    const { native, store } = await startStore((n) => {
      n.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/v' })
      n.files.set('/v/b/Beta.md', 'beta [[Alpha]]\n')
      n.files.set('/v/a/Alpha.md', 'alpha\n')
      n.files.set('/v/a/Gamma.md', 'gamma\n')
      n.files.set('/v/Root.md', 'root\n')
    })
    await vaultImportOf(store).importVault('/v', false, 'w1')
    const order = native.calls.map((c) => c.cmd)
    expect(order.filter((c) => c === 'update_node_positions')).toHaveLength(1)
    expect(order).not.toContain('update_node_position')
    expect(order.indexOf('update_node_positions')).toBeGreaterThan(order.indexOf('import_vault'))
    expect(order.indexOf('update_node_positions')).toBeLessThan(order.indexOf('get_edges'))
    const [{ positions }] = native.callsOf('update_node_positions') as [{ positions: { id: string; x: number; y: number }[] }]
    const placed = positions.map((p) => [store.getNode(p.id)!.title, p.x, p.y])
    expect(placed).toEqual([
      ['Alpha', 100, 100],
      ['Gamma', 330, 100],
      ['Beta', 680, 100],
    ])
    // Stored as shown: the root note keeps the import's place, the others their cluster places.
    for (const note of store.nodes.filter((n) => n.file_path)) {
      expect(native.nodes.get(note.id)).toMatchObject({ canvas_x: note.canvas_x, canvas_y: note.canvas_y })
    }
  })
})

describe('reloads that find what is shown', () => {
  // The switch an import ends with read back every note and link it had just shown, and the new
  // records redrew every card and link.
  it('keep the notes and links held; a changed note alone is a new record', async () => {
    const { native, store } = await startStore((n) => {
      const a = n.addNode({ title: 'A' })
      const b = n.addNode({ title: 'B' })
      n.edges.set('e', { id: 'e', source_node_id: a.id, target_node_id: b.id, label: null, link_type: 'related', weight: 1, color: null, storyline_id: null, created_at: 0, directed: true })
    })
    const list = store.nodes
    const [a, b] = store.nodes as [Node, Node]
    const links = store.edges
    await store.switchWorkspace(null)
    expect(store.nodes).toBe(list)
    expect(store.edges).toBe(links)
    native.nodes.set(b.id, { ...native.nodes.get(b.id)!, title: 'B2' })
    await store.loadNodes()
    expect(store.nodes).not.toBe(list)
    expect(store.nodes[0]).toBe(a)
    expect(store.nodes[1]).not.toBe(b)
    expect(store.nodes[1]!.title).toBe('B2')
  })
})

describe('callers that ask for the failure', () => {
  type Store = ReturnType<typeof useNodesStore>
  it.each([
    ['updateNodePosition', 'update_node_position', (s: Store, id: string, o: object) => s.updateNodePosition(id, 1, 2, o)],
    ['updateNodePositions', 'update_node_positions', (s: Store, id: string, o: object) => s.updateNodePositions([{ id, x: 1, y: 2 }], o)],
    ['updateNodeSize', 'update_node_size', (s: Store, id: string, o: object) => s.updateNodeSize(id, 'raise' in o ? 500 : 400, 400, o)],
    ['updateNodeTags', 'update_node_tags', (s: Store, id: string, o: object) => s.updateNodeTags(id, ['x'], o)],
    ['updateNodeColor', 'update_node_color', (s: Store, id: string, o: object) => s.updateNodeColor(id, '#fff', o)],
    ['updateNodeContent', 'save_node_content', (s: Store, id: string, o: object) => s.updateNodeContent(id, 'new', o)],
    ['updateNodeTitle', 'update_node_title', (s: Store, id: string, o: object) => s.updateNodeTitle(id, 'New', o)],
    ['deleteEdge', 'delete_edge', (_s: Store, _id: string, o: object) => useEdgesStore().deleteEdge('e', o)],
    ['updateEdgeLabel', 'update_edge_label', (_s: Store, _id: string, o: object) => useEdgesStore().updateEdgeLabel('e', 'l', o)],
    ['updateEdgeDirected', 'update_edge_directed', (_s: Store, _id: string, o: object) => useEdgesStore().updateEdgeDirected('e', false, o)],
  ] as const)('%s with raise rejects with the native text; without it resolves', async (_name, command, call) => {
    const { native, store } = await startStore((n) => {
      const a = n.addNode({ title: 'A' })
      const b = n.addNode({ title: 'B' })
      n.edges.set('e', { id: 'e', source_node_id: a.id, target_node_id: b.id, label: null, link_type: 'related', weight: 1, color: null, storyline_id: null, created_at: 0, directed: true })
    })
    native.handle(command, () => {
      throw 'Database error: database is locked'
    })
    const id = store.nodes[0]!.id
    await expect(call(store, id, {})).resolves.toBeUndefined()
    await expect(call(store, id, { raise: true })).rejects.toBe('Database error: database is locked')
  })

  it('updateEdgeColor fails towards its caller either way: it changes the link only on success', async () => {
    const { native, store } = await startStore((n) => {
      const a = n.addNode({ title: 'A' })
      const b = n.addNode({ title: 'B' })
      n.edges.set('e', { id: 'e', source_node_id: a.id, target_node_id: b.id, label: null, link_type: 'related', weight: 1, color: null, storyline_id: null, created_at: 0, directed: true })
    })
    native.handle('update_edge_color', () => {
      throw 'Database error: database is locked'
    })
    await expect(useEdgesStore().updateEdgeColor('e', '#fff', { raise: true })).rejects.toBe('Database error: database is locked')
    expect(store.edges[0]!.color).toBeNull()
  })
})
