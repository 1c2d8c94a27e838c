import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, ref } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import EntityBadge from '../../../src/canvas/cards/EntityBadge.vue'
import { useEntityLinking } from '../../../src/canvas/selection/useEntityLinking'
import { i18n } from '../../../src/i18n'
import type { FakeNative } from '../../fakeNative'
import { settle, startStore } from '../../stores/storeHarness'

async function entities(seed: (n: FakeNative) => void, withEdges = true) {
  const { native, store } = await startStore(seed)
  const affectedNodeIds = ref<string[]>([])
  const close = vi.fn(() => {
    affectedNodeIds.value = []
  })
  const showToast = vi.fn()
  const linking = useEntityLinking({
    store: {
      filteredNodes: () => store.filteredNodes,
      ...(withEdges ? { getEdges: () => store.edges } : {}),
      getLinkedEntities: (id) => store.getLinkedEntities(id),
      selectNode: (id) => store.selectNode(id),
      createEntityNode: (type, title) => store.createEntityNode(type, title),
      linkToEntity: (source, entity) => store.linkToEntity(source, entity),
      getNode: (id) => store.getNode(id),
    },
    affectedNodeIds,
    close,
    showToast,
  })
  const id = (title: string) => store.nodes.find((n) => n.title === title)!.id
  const zooms: unknown[] = []
  const onZoom = (e: Event) => zooms.push((e as CustomEvent).detail)
  window.addEventListener('zoom-to-node', onZoom)
  cleanups.push(() => window.removeEventListener('zoom-to-node', onZoom))
  const shown = () => showToast.mock.calls.map(([message, type]) => `${type}: ${message}`)
  return { native, store, linking, affectedNodeIds, close, shown, id, zooms }
}

const cleanups: (() => void)[] = []
afterEach(() => {
  for (const fn of cleanups.splice(0)) fn()
  vi.restoreAllMocks()
})

const story = (n: FakeNative) => {
  n.addNode({ title: 'Chapter 1' })
  n.addNode({ title: 'Chapter 2' })
  n.addNode({ title: 'Ada', node_type: 'character' })
}

describe('entity linking from the menu', () => {
  it('creating a term for two notes links both, notifies, selects the term and flies to it', async () => {
    const h = await entities(story)
    h.affectedNodeIds.value = [h.id('Chapter 1'), h.id('Chapter 2')]
    await h.linking.handleCreateEntity('term')
    const term = h.store.nodes.find((n) => n.node_type === 'term')!
    expect(term.title).toBe('New Term')
    expect(h.native.callsOf('create_edge').map((c) => c.input)).toEqual([
      { source_node_id: h.id('Chapter 1'), target_node_id: term.id, link_type: 'defines' },
      { source_node_id: h.id('Chapter 2'), target_node_id: term.id, link_type: 'defines' },
    ])
    expect(h.shown()).toEqual(['success: Created New Term and linked 2 node(s)'])
    expect(h.close).toHaveBeenCalledOnce()
    expect(h.store.selectedNodeIds).toEqual([term.id])
    expect(h.zooms).toEqual([{ nodeId: term.id }])
  })

  it.each([
    ['character', 'New Character'],
    ['location', 'New Location'],
    ['citation', 'New Citation'],
    ['item', 'New Item'],
    ['something-else', 'New Entity'],
  ])('a new %s is titled %s', async (type, title) => {
    const h = await entities(story)
    h.affectedNodeIds.value = [h.id('Chapter 1')]
    await h.linking.handleCreateEntity(type)
    expect(h.store.nodes.at(-1)).toMatchObject({ node_type: type, title })
  })

  it('a refused creation notifies the error, closes the menu and flies nowhere', async () => {
    const h = await entities(story)
    h.native.handle('create_node', () => {
      throw 'Database error: disk full'
    })
    h.affectedNodeIds.value = [h.id('Chapter 1')]
    await h.linking.handleCreateEntity('location')
    expect(h.shown()).toContain('error: Failed to create entity: Database error: disk full')
    expect(h.close).toHaveBeenCalledOnce()
    expect(h.native.callsOf('create_edge')).toEqual([])
    expect(h.zooms).toEqual([])
  })

  it('linking to an existing entity goes on past a failed link and counts every affected note', async () => {
    const h = await entities(story)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    // The entity itself among the notes: its self link is refused, the others are made.
    h.affectedNodeIds.value = [h.id('Chapter 1'), h.id('Ada'), h.id('Chapter 2')]
    await h.linking.linkToEntity(h.id('Ada'))
    expect(h.native.callsOf('create_edge').map((c) => (c.input as { source_node_id: string }).source_node_id)).toEqual([
      h.id('Chapter 1'),
      h.id('Chapter 2'),
    ])
    expect(error.mock.calls.filter((c) => c[0] === 'Failed to link to entity:')).toHaveLength(1)
    expect(h.shown()).toEqual(['success: Linked 3 node(s) to Ada'])
    expect(h.close).toHaveBeenCalledOnce()
    expect(h.store.edges.every((e) => e.link_type === 'appears_in')).toBe(true)
  })

  it('an entity gone meanwhile is named "entity"', async () => {
    const h = await entities(story)
    h.affectedNodeIds.value = []
    await h.linking.linkToEntity('no-such-note')
    expect(h.shown()).toEqual(['success: Linked 0 node(s) to entity'])
  })

  it('a badge click selects the entity alone and flies to it', async () => {
    const h = await entities(story)
    h.store.selectedNodeIds = [h.id('Chapter 1'), h.id('Chapter 2')]
    h.linking.handleEntityClick(h.id('Ada'))
    expect(h.store.selectedNodeIds).toEqual([h.id('Ada')])
    expect(h.zooms).toEqual([{ nodeId: h.id('Ada') }])
  })
})

describe('the entities of each note', () => {
  const linked = (n: FakeNative) => {
    const c1 = n.addNode({ title: 'Chapter 1' })
    const c2 = n.addNode({ title: 'Chapter 2' })
    const ada = n.addNode({ title: 'Ada', node_type: 'character' })
    const rome = n.addNode({ title: 'Rome', node_type: 'location' })
    const other = n.addNode({ title: 'Elsewhere', node_type: 'term', workspace_id: 'w1' })
    n.addWorkspace({ id: 'w1', name: 'One' })
    n.addEdge({ source_node_id: c1.id, target_node_id: ada.id, link_type: 'appears_in' })
    n.addEdge({ source_node_id: c1.id, target_node_id: rome.id, link_type: 'mentions' })
    // Not an entity link type: no badge.
    n.addEdge({ source_node_id: c2.id, target_node_id: rome.id, link_type: 'related' })
    // An entity pointing on is no card of notes.
    n.addEdge({ source_node_id: ada.id, target_node_id: rome.id, link_type: 'mentions' })
    void other
  }

  it.each([true, false])('notes map to their linked entities; entities and notes without any have no entry (links known: %s)', async (withEdges) => {
    const h = await entities(linked, withEdges)
    const titles = (id: string) => h.linking.getLinkedEntities(id).map((n: Node) => n.title)
    expect(titles(h.id('Chapter 1'))).toEqual(['Ada', 'Rome'])
    expect(titles(h.id('Chapter 2'))).toEqual([])
    expect(titles(h.id('Ada'))).toEqual([])
    expect([...h.linking.linkedEntitiesMap.value.keys()]).toEqual([h.id('Chapter 1')])
    expect(titles('unknown')).toEqual([])

    // Followed as links come and go.
    await h.store.linkToEntity(h.id('Chapter 2'), h.id('Ada'))
    expect(titles(h.id('Chapter 2'))).toEqual(['Ada'])
    expect([...h.linking.linkedEntitiesMap.value.keys()].sort()).toEqual([h.id('Chapter 1'), h.id('Chapter 2')].sort())
  })

  it('follows the view as new notes arrive and leave', async () => {
    const h = await entities(linked)
    const titles = (id: string) => h.linking.getLinkedEntities(id).map((n: Node) => n.title)
    const note = await h.store.createNode({ title: 'Chapter 3', canvas_x: 0, canvas_y: 0 })
    await settle(h.native)
    expect(titles(note.id)).toEqual([])
    await h.store.linkToEntity(note.id, h.id('Rome'))
    await settle(h.native)
    expect(titles(note.id)).toEqual(['Rome'])
    // Moved out of the view: no badges for it here any more.
    await h.store.moveNodesToWorkspace([note.id], 'w1')
    await settle(h.native)
    expect(titles(note.id)).toEqual([])
  })
})

describe('EntityBadge', () => {
  const entity = (node_type: string, color_theme: string | null = null): Node => ({
    id: 'e1', title: 'A rather long entity title', file_path: null, markdown_content: null, node_type, canvas_x: 0,
    canvas_y: 0, width: 200, height: 120, z_index: 0, color_theme, is_collapsed: false, tags: null,
    workspace_id: null, checksum: null, created_at: 0, updated_at: 0, deleted_at: null,
  })

  async function badge(node: Node, size?: 'small') {
    const host = document.createElement('div')
    document.body.appendChild(host)
    const clicks: unknown[] = []
    const parentClicks: unknown[] = []
    const app = createApp({
      render: () =>
        h('div', { onClick: () => parentClicks.push(1) }, [
          h(EntityBadge, { entity: node, ...(size ? { size } : {}), onClick: (e: unknown) => clicks.push(e) }),
        ]),
    })
    app.use(i18n)
    app.mount(host)
    cleanups.push(() => {
      app.unmount()
      host.remove()
    })
    await nextTick()
    return { el: host.querySelector<HTMLElement>('.entity-badge')!, clicks, parentClicks }
  }

  it.each([
    ['character', null, '\u{1F464}', '#8b5cf6'],
    ['location', null, '\u{1F4CD}', '#22c55e'],
    ['citation', null, '\u{1F4D6}', '#3b82f6'],
    ['term', null, '\u{1F4C4}', '#f59e0b'],
    ['item', null, '\u{1F4E6}', '#6b7280'],
    ['note', null, '\u{1F517}', '#6b7280'],
    ['term', '#123456', '\u{1F4C4}', '#123456'],
  ])('a %s (own colour %s) shows %s edged in %s', async (type, own, glyph, color) => {
    const b = await badge(entity(type, own))
    expect(b.el.querySelector('.entity-badge-icon')!.textContent).toBe(glyph)
    expect(b.el.querySelector('.entity-badge-title')!.textContent).toBe('A rather long entity title')
    expect(b.el.getAttribute('title')).toBe('A rather long entity title')
    const probe = document.createElement('div')
    probe.style.borderLeftColor = color
    expect(b.el.style.borderLeftColor).toBe(probe.style.borderLeftColor)
  })

  it('"small" sets its class; a click is raised and goes no further', async () => {
    const b = await badge(entity('character'), 'small')
    expect(b.el.classList.contains('small')).toBe(true)
    b.el.click()
    expect(b.clicks).toHaveLength(1)
    expect(b.parentClicks).toEqual([])
    const plain = await badge(entity('character'))
    expect(plain.el.classList.contains('small')).toBe(false)
  })
})
