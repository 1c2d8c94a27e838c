import { describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import { useReaderEntities } from '../../../src/panels/reader/useReaderEntities'
import { useEdgesStore } from '../../../src/stores/edges'
import { startStore } from '../../stores/storeHarness'

// Members A..E; Alice appears in A, C and E, Paris in A, a plain note is referenced from D, and B
// points at Alice only by a link of a type that names no entity.
async function storyline() {
  const ids: Record<string, string> = {}
  const { store, native } = await startStore((n) => {
    for (const title of ['A', 'B', 'C', 'D', 'E']) ids[title] = n.addNode({ title }).id
    ids.Alice = n.addNode({ title: 'Alice', node_type: 'character', color_theme: '#aa0000' }).id
    ids.Paris = n.addNode({ title: 'Paris', node_type: 'location' }).id
    ids.Plain = n.addNode({ title: 'Plain' }).id
    const link = (from: string, to: string, link_type: string) =>
      n.addEdge({ source_node_id: ids[from]!, target_node_id: ids[to]!, link_type })
    link('A', 'Alice', 'appears_in')
    link('A', 'Paris', 'appears_in')
    link('B', 'Alice', 'related')
    link('C', 'Alice', 'mentions')
    link('D', 'Plain', 'references')
    link('E', 'Alice', 'defines')
  })
  const members = ['A', 'B', 'C', 'D', 'E'].map((t) => store.getNode(ids[t]!)!)
  const active = ref(0)
  const goToNode = vi.fn((i: number) => void (active.value = i))
  const onClose = vi.fn()
  const entities = useReaderEntities(() => members, active, goToNode, onClose)
  const titles = (list: readonly Node[]) => list.map((n) => n.title)
  return { store, native, ids, members, active, goToNode, onClose, entities, titles }
}

describe('useReaderEntities', () => {
  it.each([
    [0, ['Alice', 'Paris'], { character: ['Alice'], location: ['Paris'] }],
    [1, [], {}],
    [3, ['Plain'], {}], // a linked plain note counts, but in no group
    [4, ['Alice'], { character: ['Alice'] }],
  ])('section %i links to %j', async (index, linked, groups) => {
    const v = await storyline()
    v.active.value = index
    expect(v.titles(v.entities.currentNodeEntities.value)).toEqual(linked)
    expect(v.entities.hasEntities.value).toBe(linked.length > 0)
    const byType = v.entities.entitiesByType.value
    expect(Object.keys(byType)).toEqual(['character', 'location', 'citation', 'term', 'item'])
    const shown = Object.entries(byType).flatMap(([kind, list]) => (list.length > 0 ? [[kind, v.titles(list)]] : []))
    expect(Object.fromEntries(shown)).toEqual(groups)
  })

  it('has nothing while the current index names no member', async () => {
    const v = await storyline()
    v.active.value = 9
    expect(v.entities.currentNodeEntities.value).toEqual([])
    expect(v.entities.hasEntities.value).toBe(false)
  })

  it('follows links made while it is shown', async () => {
    const v = await storyline()
    v.active.value = 1
    expect(v.entities.hasEntities.value).toBe(false)
    await useEdgesStore().createEdge({ source_node_id: v.ids.B!, target_node_id: v.ids.Paris!, link_type: 'appears_in' })
    await nextTick()
    expect(v.titles(v.entities.entitiesByType.value.location)).toEqual(['Paris'])
  })

  it.each([
    // from, entity, direction, the section gone to (null: stays)
    [0, 'Alice', 'next', 2],
    [2, 'Alice', 'next', 4],
    [4, 'Alice', 'next', null], // the last appearance: no wrap-around to A
    [4, 'Alice', 'prev', 2],
    [0, 'Alice', 'prev', null], // the first: no wrap-around to E
    [1, 'Alice', 'next', 2], // from a section without it
    [4, 'Paris', 'prev', 0],
    [0, 'Paris', 'next', null],
    [2, 'Plain', 'prev', null], // D is after C
  ] as const)('from section %i, %s %s goes to %j', async (from, entity, direction, to) => {
    const v = await storyline()
    v.active.value = from
    v.entities.navigateToEntityNode(v.ids[entity]!, direction)
    expect(v.goToNode.mock.calls).toEqual(to === null ? [] : [[to]])
  })

  it('pans to an entity: selects it, closes the reader, then asks the canvas to zoom', async () => {
    const v = await storyline()
    const order: string[] = []
    v.onClose.mockImplementation(() => order.push('close'))
    const zoom = (e: Event) => order.push(`zoom ${(e as CustomEvent<{ nodeId: string }>).detail.nodeId}`)
    window.addEventListener('zoom-to-node', zoom)
    v.entities.panToEntity(v.ids.Paris!)
    window.removeEventListener('zoom-to-node', zoom)
    expect(v.store.selectedNodeIds).toEqual([v.ids.Paris])
    expect(order).toEqual(['close', `zoom ${v.ids.Paris}`])
  })
})
