import { afterEach, describe, expect, it, vi } from 'vitest'
import type { Edge } from '../../../src/bridge/contracts'
import { useEdgeCreation } from '../../../src/canvas/edges/useEdgeCreation'
import { setContentUndoSink } from '../../../src/stores/contentUndo'
import { useEdgesStore } from '../../../src/stores/edges'
import { provideUndoHandlers } from '../../../src/stores/undo'
import type { FakeNative } from '../../fakeNative'
import { settle, startStore, toasts } from '../../stores/storeHarness'
import { undoManagerOver } from '../../stores/undoAdapter'

type Seed = (native: FakeNative) => void

// The view is at scale 1 with no offset: screen and canvas points are the same.
async function linking(seed: Seed) {
  const { native, store } = await startStore(seed)
  const edges = useEdgeCreation({
    store: {
      getNode: (id) => store.getNode(id),
      getEdges: () => store.edges,
      getFilteredEdges: () => store.filteredEdges,
      getFilteredNodes: () => store.filteredNodes,
      createNode: (input) => store.createNode(input),
      createEdge: (input) => useEdgesStore().createEdge(input),
      deleteEdge: (id, options) => useEdgesStore().deleteEdge(id, options),
      updateEdgeDirected: (id, directed) => useEdgesStore().updateEdgeDirected(id, directed),
      updateEdgeLabel: (id, label) => useEdgesStore().updateEdgeLabel(id, label),
      selectNode: (id) => store.selectNode(id),
    },
    screenToCanvas: (x, y) => ({ x, y }),
  })
  const id = (title: string) => store.nodes.find((n) => n.title === title)!.id
  const links = () =>
    store.edges.map((e) => {
      const title = (nodeId: string) => store.getNode(nodeId)?.title ?? nodeId
      return `${title(e.source_node_id)}->${title(e.target_node_id)}`
    })
  return { native, store, edges, id, links }
}

const twoCards: Seed = (n) => {
  n.addNode({ title: 'A', canvas_x: 0, canvas_y: 0 })
  n.addNode({ title: 'B', canvas_x: 400, canvas_y: 200 })
}

function withEdge(partial: Partial<Edge>): Seed {
  return (n) => {
    const a = n.addNode({ title: 'A', canvas_x: 0, canvas_y: 0 })
    const b = n.addNode({ title: 'B', canvas_x: 400, canvas_y: 200 })
    n.addEdge({ source_node_id: a.id, target_node_id: b.id, ...partial })
  }
}

// The page under the pointer: each card a ".node-card" with its id and some inner element, and
// whatever element the test says is at the release point.
let cards: HTMLElement | null = null
function placeCards(ids: string[]): Map<string, HTMLElement> {
  cards = document.createElement('div')
  const inner = new Map<string, HTMLElement>()
  for (const id of ids) {
    const card = document.createElement('div')
    card.className = 'node-card'
    card.setAttribute('data-node-id', id)
    const text = document.createElement('p')
    card.appendChild(text)
    cards.appendChild(card)
    inner.set(id, text)
  }
  document.body.appendChild(cards)
  return inner
}
function underPointer(element: Element | null): void {
  document.elementFromPoint = () => element
}
const release = (x = 10, y = 10) => new MouseEvent('pointerup', { clientX: x, clientY: y })

afterEach(() => {
  cards?.remove()
  cards = null
  setContentUndoSink(null)
  vi.restoreAllMocks()
})

describe('drag-to-connect', () => {
  it('a release on another card creates one "related" link without waiting; again onto it returns that link', async () => {
    const h = await linking(twoCards)
    const inner = placeCards([h.id('A'), h.id('B')])
    for (let round = 0; round < 2; round++) {
      h.edges.isCreatingEdge.value = true
      h.edges.edgeStartNode.value = h.id('A')
      underPointer(inner.get(h.id('B'))!)
      expect(h.edges.onEdgeCreate(release())).toBeUndefined()
      expect(h.edges.isCreatingEdge.value).toBe(false)
      expect(h.edges.edgeStartNode.value).toBeNull()
      await settle(h.native)
    }
    expect(h.native.callsOf('create_edge')).toEqual([
      { input: { source_node_id: h.id('A'), target_node_id: h.id('B'), link_type: 'related' } },
    ])
    expect(h.links()).toEqual(['A->B'])

    // The other way round is a link of its own.
    h.edges.isCreatingEdge.value = true
    h.edges.edgeStartNode.value = h.id('B')
    underPointer(inner.get(h.id('A'))!)
    h.edges.onEdgeCreate(release())
    await settle(h.native)
    expect(h.links()).toEqual(['A->B', 'B->A'])
  })

  it.each<[string, (inner: Map<string, HTMLElement>, id: (t: string) => string) => Element | null]>([
    ['the start card itself', (inner, id) => inner.get(id('A'))!],
    ['empty canvas', () => document.body],
    ['nothing at all', () => null],
    ['a card whose note is gone', () => {
      const card = document.createElement('div')
      card.className = 'node-card'
      card.setAttribute('data-node-id', 'gone')
      cards!.appendChild(card)
      return card
    }],
    ['a card element without an id', () => {
      const card = document.createElement('div')
      card.className = 'node-card'
      cards!.appendChild(card)
      return card
    }],
  ])('a release over %s creates nothing and ends the drag', async (_, at) => {
    const h = await linking(twoCards)
    const inner = placeCards([h.id('A'), h.id('B')])
    h.edges.isCreatingEdge.value = true
    h.edges.edgeStartNode.value = h.id('A')
    underPointer(at(inner, h.id))
    h.edges.onEdgeCreate(release())
    await settle(h.native)
    expect(h.native.callsOf('create_edge')).toEqual([])
    expect(h.edges.isCreatingEdge.value).toBe(false)
    expect(h.edges.edgeStartNode.value).toBeNull()
  })

  it('without a start note a release only ends the drag', async () => {
    const h = await linking(twoCards)
    const inner = placeCards([h.id('A'), h.id('B')])
    h.edges.isCreatingEdge.value = true
    underPointer(inner.get(h.id('B'))!)
    h.edges.onEdgeCreate(release())
    await settle(h.native)
    expect(h.edges.isCreatingEdge.value).toBe(false)
    expect(h.native.callsOf('create_edge')).toEqual([])
  })

  it('a refused link is reported once by the store and leaves the drag ended', async () => {
    const h = await linking(twoCards)
    h.native.handle('create_edge', () => {
      throw 'Database error: disk I/O error'
    })
    const inner = placeCards([h.id('A'), h.id('B')])
    h.edges.edgeStartNode.value = h.id('A')
    underPointer(inner.get(h.id('B'))!)
    h.edges.onEdgeCreate(release())
    await settle(h.native)
    expect(toasts()).toEqual([{ type: 'error', message: 'Could not create the link', details: 'Database error: disk I/O error' }])
    expect(h.links()).toEqual([])
  })

  it('the preview follows the pointer in canvas units', async () => {
    const { store } = await startStore(twoCards)
    const edges = useEdgeCreation({
      store: {
        getNode: store.getNode,
        getEdges: () => store.edges,
        getFilteredEdges: () => store.filteredEdges,
        getFilteredNodes: () => store.filteredNodes,
        createNode: store.createNode,
        createEdge: useEdgesStore().createEdge,
        deleteEdge: useEdgesStore().deleteEdge,
        updateEdgeDirected: useEdgesStore().updateEdgeDirected,
        updateEdgeLabel: useEdgesStore().updateEdgeLabel,
        selectNode: store.selectNode,
      },
      screenToCanvas: (x, y) => ({ x: (x - 100) / 2, y: (y - 50) / 2 }),
    })
    edges.onEdgePreviewMove(new MouseEvent('pointermove', { clientX: 300, clientY: 250 }))
    expect(edges.edgePreviewEnd.value).toEqual({ x: 100, y: 100 })
  })
})

describe('the selected link', () => {
  it('a click selects the link, clears the note selection and goes no further', async () => {
    const h = await linking(withEdge({}))
    h.store.selectNode(h.id('A'))
    const event = new MouseEvent('click', { bubbles: true })
    const stop = vi.spyOn(event, 'stopPropagation')
    h.edges.onEdgeClick(event, h.store.edges[0]!.id)
    expect(stop).toHaveBeenCalled()
    expect(h.edges.selectedEdge.value).toBe(h.store.edges[0]!.id)
    expect(h.store.selectedNodeIds).toEqual([])
  })

  it('reversing keeps type, label, colour, direction and storyline and selects the new link', async () => {
    const h = await linking(
      withEdge({ link_type: 'references', label: 'cites', color: '#ff0000', directed: false, storyline_id: 's1' }),
    )
    const old = h.store.edges[0]!
    h.edges.selectedEdge.value = old.id
    await h.edges.reverseEdge()
    expect(h.native.callsOf('delete_edge')).toEqual([{ id: old.id }])
    expect(h.native.callsOf('create_edge')).toEqual([
      {
        input: {
          source_node_id: h.id('B'),
          target_node_id: h.id('A'),
          link_type: 'references',
          directed: false,
          label: 'cites',
          color: '#ff0000',
          storyline_id: 's1',
        },
      },
    ])
    const now = h.store.edges
    expect(now.map((e) => [e.source_node_id, e.target_node_id, e.link_type, e.label, e.color, e.directed])).toEqual([
      [h.id('B'), h.id('A'), 'references', 'cites', '#ff0000', false],
    ])
    expect(h.edges.selectedEdge.value).toBe(now[0]!.id)
    expect(now[0]!.id).not.toBe(old.id)
  })

  it('a reversed link without label, colour or storyline leaves them out of the new link', async () => {
    const h = await linking(withEdge({ link_type: 'related', directed: true }))
    h.edges.selectedEdge.value = h.store.edges[0]!.id
    await h.edges.reverseEdge()
    expect(h.native.callsOf('create_edge')).toEqual([
      { input: { source_node_id: h.id('B'), target_node_id: h.id('A'), link_type: 'related', directed: true } },
    ])
  })

  it('a reverse whose deletion is refused creates no twin and keeps the link selected', async () => {
    const h = await linking(withEdge({}))
    const old = h.store.edges[0]!
    h.native.handle('delete_edge', () => {
      throw 'Database error: database is locked'
    })
    h.edges.selectedEdge.value = old.id
    await h.edges.reverseEdge()
    expect(h.native.callsOf('create_edge')).toEqual([])
    expect(h.links()).toEqual(['A->B'])
    expect(h.edges.selectedEdge.value).toBe(old.id)
  })

  it('inserting a note puts an untitled note at the midpoint of the corners between two links without the label', async () => {
    const h = await linking(withEdge({ link_type: 'mentions', label: 'old label', color: '#00ff00', directed: false }))
    const old = h.store.edges[0]!
    h.edges.selectedEdge.value = old.id
    await h.edges.insertNodeOnEdge()
    const note = h.store.nodes.find((n) => n.title === '')!
    expect(note).toMatchObject({ canvas_x: 200, canvas_y: 100, node_type: 'note' })
    expect(h.native.callsOf('create_node')).toEqual([
      { input: { title: '', node_type: 'note', canvas_x: 200, canvas_y: 100, workspace_id: null } },
    ])
    expect(h.store.edges.map((e) => [e.source_node_id, e.target_node_id, e.link_type, e.label, e.color, e.directed])).toEqual([
      [h.id('A'), note.id, 'mentions', null, '#00ff00', false],
      [note.id, h.id('B'), 'mentions', null, '#00ff00', false],
    ])
    expect(h.native.callsOf('delete_edge')).toEqual([{ id: old.id }])
    expect(h.edges.selectedEdge.value).toBeNull()
    expect(h.store.selectedNodeIds).toEqual([note.id])
  })

  it('a link written in note text is neither flipped nor split', async () => {
    const h = await linking((n) => {
      const a = n.addNode({ title: 'A', markdown_content: 'see [[B]]' })
      const b = n.addNode({ title: 'B', canvas_x: 400 })
      n.addEdge({ source_node_id: a.id, target_node_id: b.id, link_type: 'wikilink' })
    })
    const link = h.store.edges[0]!
    h.edges.selectedEdge.value = link.id
    await h.edges.reverseEdge()
    await h.edges.insertNodeOnEdge()
    expect(h.native.calls).toEqual([])
    expect(h.store.edges).toEqual([link])
    expect(h.edges.selectedEdge.value).toBe(link.id)
  })

  it('deleting a link written in note text unlinks the text; one undo brings text and link back', async () => {
    const h = await linking((n) => {
      const a = n.addNode({ title: 'A', markdown_content: 'see [[B]] here' })
      const b = n.addNode({ title: 'B', canvas_x: 400 })
      n.addEdge({ source_node_id: a.id, target_node_id: b.id, link_type: 'wikilink' })
    })
    const { manager } = undoManagerOver(h.store)
    provideUndoHandlers(() => {}, manager)
    h.edges.selectedEdge.value = h.store.edges[0]!.id
    await h.edges.deleteSelectedEdge()
    expect(h.edges.selectedEdge.value).toBeNull()
    expect(h.store.getNode(h.id('A'))!.markdown_content).toBe('see B here')
    expect(h.native.nodes.get(h.id('A'))!.markdown_content).toBe('see B here')
    expect(h.store.edges).toEqual([])
    expect(manager.undoStack).toHaveLength(1)

    await manager.undo()
    await settle(h.native)
    expect(h.native.nodes.get(h.id('A'))!.markdown_content).toBe('see [[B]] here')
    expect(h.links()).toEqual(['A->B'])
    expect(h.store.edges[0]!.link_type).toBe('wikilink')
  })

  it('relabels the link in memory and in storage, an empty text clearing it', async () => {
    const h = await linking(withEdge({ label: 'before' }))
    const id = h.store.edges[0]!.id
    h.edges.selectedEdge.value = id
    await h.edges.changeEdgeLabel('after')
    expect(h.store.edges[0]!.label).toBe('after')
    await h.edges.changeEdgeLabel('')
    expect(h.store.edges[0]!.label || null).toBeNull()
    expect(h.native.callsOf('update_edge_label')).toEqual([
      { id, label: 'after' },
      { id, label: '' },
    ])
  })

  it('direction changes are stored; an unknown link counts as directed', async () => {
    const h = await linking(withEdge({ directed: true }))
    const id = h.store.edges[0]!.id
    h.edges.selectedEdge.value = id
    await h.edges.makeNonDirectional()
    expect(h.edges.isEdgeDirected(id)).toBe(false)
    await h.edges.makeDirectional()
    expect(h.edges.isEdgeDirected(id)).toBe(true)
    expect(h.native.callsOf('update_edge_directed')).toEqual([
      { id, directed: false },
      { id, directed: true },
    ])
    expect(h.edges.isEdgeDirected('no-such-link')).toBe(true)
  })

  it('with no link selected, or one outside the view, the operations do nothing', async () => {
    const h = await linking(withEdge({}))
    const ops = (e: typeof h.edges) => [
      e.deleteSelectedEdge(),
      e.changeEdgeLabel('x'),
      e.reverseEdge(),
      e.makeDirectional(),
      e.makeNonDirectional(),
      e.insertNodeOnEdge(),
    ]
    await Promise.all(ops(h.edges))
    expect(h.native.calls).toEqual([])

    // Hidden from the view by the link filters: relabel, reverse and insert leave it alone.
    h.store.showManualEdges = false
    h.edges.selectedEdge.value = h.store.edges[0]!.id
    await h.edges.changeEdgeLabel('x')
    await h.edges.reverseEdge()
    await h.edges.insertNodeOnEdge()
    expect(h.native.calls).toEqual([])
    expect(h.links()).toEqual(['A->B'])
  })
})
