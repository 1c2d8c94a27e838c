import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import StorylineEntitySidebar from '../../../src/panels/reader/StorylineEntitySidebar.vue'
import { useReaderEntities } from '../../../src/panels/reader/useReaderEntities'
import { startStore } from '../../stores/storeHarness'
import { mountContent, useContentHarness } from '../../content/contentHarness'

useContentHarness()

// The sidebar wired to the composable as the reader wires it. Members A..D: A links to a character
// and two items, B to nothing, C to the character again, D only to a plain note.
async function sidebar(startAt = 0) {
  const ids: Record<string, string> = {}
  const { store } = await startStore((n) => {
    for (const title of ['A', 'B', 'C', 'D']) ids[title] = n.addNode({ title }).id
    ids.Alice = n.addNode({ title: 'Alice', node_type: 'character', color_theme: '#aa0000' }).id
    ids.Ring = n.addNode({ title: 'Ring', node_type: 'item' }).id
    ids.Map = n.addNode({ title: 'Map', node_type: 'item', color_theme: '' }).id
    ids.Plain = n.addNode({ title: 'Plain' }).id
    const link = (from: string, to: string, link_type: string) =>
      n.addEdge({ source_node_id: ids[from]!, target_node_id: ids[to]!, link_type })
    link('A', 'Ring', 'mentions')
    link('A', 'Alice', 'appears_in')
    link('A', 'Map', 'mentions')
    link('C', 'Alice', 'mentions')
    link('D', 'Plain', 'references')
  })
  const members = ['A', 'B', 'C', 'D'].map((t) => store.getNode(ids[t]!)!)
  const active = ref(startAt)
  const goToNode = vi.fn((i: number) => void (active.value = i))
  const onClose = vi.fn()
  const Host = defineComponent(() => {
    const e = useReaderEntities(() => members, active, goToNode, onClose)
    return () =>
      h(StorylineEntitySidebar, {
        entitiesByType: e.entitiesByType.value,
        hasEntities: e.hasEntities.value,
        onNavigate: e.navigateToEntityNode,
        onPanToEntity: e.panToEntity,
      })
  })
  const host = mountContent(() => h(Host))
  await nextTick()
  const groups = () =>
    [...host.querySelectorAll('.entity-group')].map((g) => [
      g.querySelector('.entity-group-label')!.textContent,
      [...g.querySelectorAll('.entity-title')].map((t) => t.textContent),
    ])
  const row = (title: string) =>
    [...host.querySelectorAll<HTMLElement>('.entity-row')].find((r) => r.querySelector('.entity-title')!.textContent === title)!
  return { store, ids, active, goToNode, onClose, host, groups, row }
}

describe('StorylineEntitySidebar', () => {
  it('lists the linked entities by kind, in the kinds order, under "In this scene"', async () => {
    const v = await sidebar(0)
    expect(v.host.querySelector('.entity-sidebar-heading')!.textContent).toBe('In this scene')
    expect(v.host.querySelector('aside')!.getAttribute('aria-label')).toBe('Entity sidebar')
    expect(v.groups()).toEqual([
      ['Characters', ['Alice']],
      ['Items', ['Ring', 'Map']],
    ])
    expect(v.host.querySelector('.entity-empty')).toBeNull()
    const buttons = [...v.row('Alice').querySelectorAll('button')].map((b) => b.getAttribute('aria-label'))
    expect(buttons).toEqual(['Previous appearance', 'Next appearance', 'Go to entity on canvas'])
  })

  it.each([
    ['Alice', 'rgb(170, 0, 0)'],
    ['Ring', 'rgb(107, 114, 128)'], // no colour
    ['Map', 'rgb(107, 114, 128)'], // an empty colour
  ])('%s has the dot %s', async (title, colour) => {
    const v = await sidebar(0)
    expect(v.row(title).querySelector<HTMLElement>('.entity-dot')!.style.background).toBe(colour)
  })

  it.each([
    ['no linked note at all', 1, 'No entities in this scene'],
    ['only a plain note linked', 3, null],
  ])('with %s it shows no group and the empty text %j', async (_what, index, empty) => {
    const v = await sidebar(index)
    expect(v.groups()).toEqual([])
    expect(v.host.querySelector('.entity-empty')?.textContent ?? null).toBe(empty)
  })

  it('moves between appearances without wrapping, and follows the current section', async () => {
    const v = await sidebar(0)
    v.row('Alice').querySelector<HTMLElement>('.entity-next')!.click()
    expect(v.goToNode.mock.calls).toEqual([[2]])
    await nextTick()
    expect(v.groups()).toEqual([['Characters', ['Alice']]])
    // C is Alice's last appearance: "Next" stays.
    v.row('Alice').querySelector<HTMLElement>('.entity-next')!.click()
    expect(v.goToNode.mock.calls).toEqual([[2]])
    v.row('Alice').querySelector<HTMLElement>('.entity-prev')!.click()
    expect(v.goToNode.mock.calls).toEqual([[2], [0]])
  })

  it('"Go to entity on canvas" selects it, closes the reader and zooms the canvas to it', async () => {
    const v = await sidebar(0)
    const zoomed: string[] = []
    const zoom = (e: Event) => zoomed.push((e as CustomEvent<{ nodeId: string }>).detail.nodeId)
    window.addEventListener('zoom-to-node', zoom)
    v.row('Ring').querySelector<HTMLElement>('.entity-pan')!.click()
    window.removeEventListener('zoom-to-node', zoom)
    expect(v.onClose).toHaveBeenCalledTimes(1)
    expect(v.store.selectedNodeIds).toEqual([v.ids.Ring])
    expect(zoomed).toEqual([v.ids.Ring])
  })
})
