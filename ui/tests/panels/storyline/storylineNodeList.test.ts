// The storyline node list over the real stores and the fake native side: what it shows, the
// events it emits, and the actions that carry those events out.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { h, nextTick, reactive } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import StorylineEntitySummary from '../../../src/panels/storyline/StorylineEntitySummary.vue'
import StorylineNodeList from '../../../src/panels/storyline/StorylineNodeList.vue'
import {
  addNodesInOrder,
  useStorylineMembers,
  useStorylineNodeActions,
} from '../../../src/panels/storyline/useStorylineNodeActions'
import { setLocale } from '../../../src/i18n'
import { StorylineService } from '../../../src/stores/services'
import { useStorylinesStore } from '../../../src/stores/storylines'
import { newCommentContent } from '../../../src/content/commentMeta'
import { mountContent, useContentHarness } from '../../content/contentHarness'
import { settle, startStore } from '../../stores/storeHarness'
import type { FakeNative } from '../../fakeNative'

useContentHarness()
let stop = () => {}
afterEach(() => stop())

const EVENTS = ['node-click', 'toggle-expand', 'reorder', 'remove', 'add', 'create', 'create-comment', 'update:expandedNodeIds']
const handlerName = (e: string) =>
  e.startsWith('update:') ? `onUpdate:${e.slice(7)}` : `on${e.split('-').map((p) => p[0]!.toUpperCase() + p.slice(1)).join('')}`

// Notes A to D in storyline "Plot" in that order, plus E outside it.
async function setup(seed?: (n: FakeNative) => void) {
  const { native, store } = await startStore((n) => {
    for (const title of ['A', 'B', 'C', 'D', 'E']) n.addNode({ id: title, title })
    n.storylines.set('plot', {
      id: 'plot', title: 'Plot', description: null, color: null, workspace_id: null, created_at: 1, updated_at: 1,
    })
    ;['A', 'B', 'C', 'D'].forEach((id, i) =>
      n.memberships.push({ id: `m${i}`, storyline_id: 'plot', node_id: id, sequence_order: i }),
    )
    seed?.(n)
  })
  await store.loadStorylines()
  await settle(native)
  native.calls.length = 0
  stop = () => store.$dispose()
  return { native, store }
}

function mountList(initial: Partial<{ nodes: readonly Node[]; activeIndex: number | null; compact: boolean; readonly: boolean; externalDropIndex: number | null; expandedNodeIds: Set<string> }>) {
  const props = reactive({ storylineId: 'plot', nodes: [] as readonly Node[], ...initial })
  const events: [string, ...unknown[]][] = []
  const listeners = Object.fromEntries(EVENTS.map((e) => [handlerName(e), (...args: unknown[]) => events.push([e, ...args])]))
  const host = mountContent(() =>
    h(StorylineNodeList, { ...props, ...listeners } as never, {
      'after-item': ({ node, index }: { node: Node; index: number }) => h('i', { class: 'after' }, `${index}:${node.title}`),
    }),
  )
  const rows = () => [...host.querySelectorAll<HTMLElement>('.node-item')]
  const text = (el: Element) => el.textContent!.replace(/\s+/g, ' ').trim()
  return { host, props, events, rows, text }
}

const pointer = (type: string, y: number, init: PointerEventInit = {}) =>
  new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: 10, clientY: y, ...init })

describe('members and their count', () => {
  it('counts ids the store does not hold, shows only the held ones, and follows the version counter', async () => {
    const { native, store } = await setup()
    // A member whose note this page has not loaded yet.
    native.addNode({ id: 'late', title: 'Late' })
    native.memberships.push({ id: 'm9', storyline_id: 'plot', node_id: 'late', sequence_order: 4 })
    await store.loadStorylines()
    const members = useStorylineMembers(store, 'plot')
    const host = mountContent(() =>
      h('div', [h('b', { class: 'count' }, String(members.count.value)), h(StorylineNodeList, { nodes: members.nodes.value, storylineId: 'plot' })]),
    )
    const count = () => host.querySelector('.count')!.textContent
    const titles = () => [...host.querySelectorAll('.node-label')].map((e) => e.textContent)
    expect([count(), titles()]).toEqual(['5', ['A', 'B', 'C', 'D']])

    await store.loadNodes()
    await nextTick()
    expect([count(), titles()]).toEqual(['5', ['A', 'B', 'C', 'D', 'Late']])

    native.memberships.push({ id: 'm10', storyline_id: 'plot', node_id: 'E', sequence_order: 5 })
    const before = store.storylineNodesVersion
    await store.loadStorylines()
    await nextTick()
    expect(store.storylineNodesVersion).toBe(before + 1)
    expect([count(), titles()]).toEqual(['6', ['A', 'B', 'C', 'D', 'Late', 'E']])
  })
})

describe('what the list shows', () => {
  it('numbers notes, marks comments by their kind and cuts their label after 40 characters', async () => {
    const { store } = await setup((n) => {
      n.addNode({ id: 'q', title: 'Comment: x', node_type: 'comment', markdown_content: newCommentContent('x'.repeat(41), 'question') })
      n.addNode({ id: 'r', title: 'Comment: y', node_type: 'comment', markdown_content: '<!--comment-meta:{"type":"odd","resolved":true}-->\n' + 'y'.repeat(40) })
      n.addNode({ id: 't', title: 'Tinted', color_theme: '#bfdbfe' })
      n.addNode({ id: 'u', title: 'Own colour', color_theme: '#123456' })
    })
    const nodes = ['A', 'q', 'r', 'B', 't', 'u'].map((id) => store.getNode(id)!)
    const { rows, text, host } = mountList({ nodes, activeIndex: 3 })
    expect(rows().map((r) => r.querySelector('.node-position')?.textContent ?? 'comment')).toEqual(['1', 'comment', 'comment', '4', '5', '6'])
    expect(rows().map((r) => r.querySelector('.node-label')!.textContent)).toEqual(['A', `${'x'.repeat(40)}...`, 'y'.repeat(40), 'B', 'Tinted', 'Own colour'])
    const [, question, odd, b, tinted, own] = rows()
    expect(question!.style.getPropertyValue('--comment-color')).toBe('#3b82f6')
    // An unknown kind is shown as a plain note.
    expect(odd!.style.getPropertyValue('--comment-color')).toBe('var(--text-muted)')
    expect(odd!.classList.contains('resolved')).toBe(true)
    expect(question!.classList.contains('comment')).toBe(true)
    expect(b!.classList.contains('active')).toBe(true)
    expect(tinted!.getAttribute('style')).toContain('linear-gradient(rgba(59, 130, 246, 0.08), rgba(59, 130, 246, 0.08)), var(--bg-surface)')
    expect(own!.getAttribute('style')).toContain('linear-gradient(#123456, #123456)')
    expect([...host.querySelectorAll('.after')].map(text)).toEqual(['0:A', '1:Comment: x', '2:Comment: y', '3:B', '4:Tinted', '5:Own colour'])
    expect([...host.querySelectorAll('.insert-zone')].map((z) => z.querySelector('button')!.getAttribute('aria-label'))).toEqual([
      ...Array(6).fill('Insert node'), 'Add node',
    ])
  })

  it('draws every row icon it uses, and a comment the icon of its kind', async () => {
    const { store } = await setup((n) => {
      n.addNode({ id: 'q', title: 'Comment: x', node_type: 'comment', markdown_content: newCommentContent('x', 'question') })
      n.addNode({ id: 'r', title: 'Comment: y', node_type: 'comment', markdown_content: '<!--comment-meta:{"type":"odd","resolved":false}-->\ny' })
    })
    const { rows, host } = mountList({ nodes: ['A', 'q', 'r'].map((id) => store.getNode(id)!) })
    const list = host.querySelector<HTMLElement>('.node-list')!
    const drawing = (name: string) => decodeURIComponent(list.style.getPropertyValue(`--icon-${name}`))
    for (const name of ['plus', 'drag', 'close', 'chevron-up', 'chevron-down', 'comment', 'help-circle']) {
      expect(drawing(name), name).toMatch(/^url\("data:image\/svg\+xml,<svg .*<\/svg>"\)$/)
    }
    expect(drawing('drag')).toContain("fill='black'")
    expect(drawing('plus')).toContain("stroke='black'")
    const [, question, odd] = rows()
    expect(question!.style.getPropertyValue('--comment-icon')).toBe('var(--icon-help-circle)')
    expect(odd!.style.getPropertyValue('--comment-icon')).toBe('var(--icon-comment)')
  })

  it('unfolds raw text only outside the compact form, and read-only has no controls for changes', async () => {
    const { store } = await setup((n) => n.nodes.set('B', { ...n.nodes.get('B')!, markdown_content: '# B\nbody' }))
    const nodes = ['A', 'B'].map((id) => store.getNode(id)!)
    const list = mountList({ nodes, expandedNodeIds: new Set(['A', 'B']) })
    expect([...list.host.querySelectorAll('.node-content')].map(list.text)).toEqual(['No content', '# B body'])
    expect(list.rows()[0]!.querySelector('.expand-button')!.getAttribute('aria-label')).toBe('Collapse content')
    list.props.compact = true
    list.props.readonly = true
    await nextTick()
    expect(list.host.querySelectorAll('.node-content, .expand-button, .remove-button, .drag-handle, .insert-zone')).toHaveLength(0)
    expect(list.rows()).toHaveLength(2)
  })

  it('an empty list offers its first node, or shows where a dragged note will land', async () => {
    const { store } = await setup()
    const list = mountList({ nodes: [] })
    expect(list.text(list.host.querySelector('.node-list-empty-text')!)).toBe('No nodes yet')
    expect(list.text(list.host.querySelector('.add-first-node')!)).toBe('Add first node')
    list.host.querySelector<HTMLElement>('.add-first-node')!.click()
    await nextTick()
    // Nothing is excluded: every note of the workspace is offered.
    expect(list.host.querySelectorAll('.node-picker-item')).toHaveLength(store.filteredNodes.length)
    list.host.querySelector<HTMLElement>('.node-picker-item[data-node-id="E"]')!.click()
    await nextTick()
    expect(list.events).toEqual([['add', 0, 'E']])
    expect(list.host.querySelector('.node-picker')).toBeNull()
    list.props.externalDropIndex = 0
    await nextTick()
    const empty = list.host.querySelector('.node-list-empty')!
    expect(list.text(empty)).toBe('Drop here to add')
    expect(empty.querySelector('.add-first-node')).toBeNull()
    expect(empty.classList.contains('external-drop-target')).toBe(true)
  })

  it('marks the gap a note dragged over the panel would land in', async () => {
    const { store } = await setup()
    const list = mountList({ nodes: ['A', 'B'].map((id) => store.getNode(id)!), externalDropIndex: 2 })
    const marked = () => [...list.host.querySelectorAll('.insert-zone')].map((z) => z.classList.contains('external-drop-target'))
    expect(marked()).toEqual([false, false, true])
    list.props.externalDropIndex = 1
    await nextTick()
    expect(marked()).toEqual([false, true, false])
  })
})

describe('the events of the list', () => {
  async function fourMembers() {
    const { store } = await setup()
    const list = mountList({ nodes: ['A', 'B', 'C', 'D'].map((id) => store.getNode(id)!) })
    document.elementsFromPoint = ((_x: number, y: number) => {
      const row = list.rows()[Math.floor((y - 100) / 20)]
      return row ? [row.querySelector('.node-label')!, row] : []
    }) as never
    return { store, ...list }
  }

  // Row k lies between y = 100 + 20k and 120 + 20k.
  async function drag(rows: HTMLElement[], from: number, ys: number[]) {
    rows[from]!.dispatchEvent(pointer('pointerdown', 110 + 20 * from))
    for (const y of ys) document.dispatchEvent(pointer('pointermove', y))
    await nextTick()
  }

  it.each<[string, number, number, string[]]>([
    ['A onto C', 0, 2, ['B', 'A', 'C', 'D']],
    ['D onto B', 3, 1, ['A', 'D', 'B', 'C']],
    ['A onto B: the order stays', 0, 1, ['A', 'B', 'C', 'D']],
  ])('dragging %s emits the new order', async (_name, from, to, order) => {
    const { rows, events, host } = await fourMembers()
    await drag(rows(), from, [110 + 20 * to])
    expect(rows()[to]!.classList.contains('drag-over')).toBe(true)
    expect(rows()[from]!.classList.contains('dragging')).toBe(true)
    // The gap in front of the target shows the landing place unless nothing would move.
    const gapMarked = [...host.querySelectorAll('.insert-zone')].map((z) => z.classList.contains('drag-target'))
    expect(gapMarked[to]).toBe(to !== from + 1)
    document.dispatchEvent(pointer('pointerup', 110 + 20 * to))
    rows()[to]!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(events).toEqual([['reorder', order]])
  })

  it('a press that moves 5 px is a click on the member', async () => {
    const { rows, events } = await fourMembers()
    await drag(rows(), 1, [135, 125])
    document.dispatchEvent(pointer('pointerup', 135))
    rows()[1]!.click()
    expect(events).toEqual([['node-click', 1]])
  })

  it('unfold and remove do not count as clicks on the row', async () => {
    const { rows, events } = await fourMembers()
    rows()[2]!.querySelector<HTMLElement>('.expand-button')!.click()
    rows()[3]!.querySelector<HTMLElement>('.remove-button')!.click()
    expect(events).toEqual([
      ['toggle-expand', 'C'],
      ['update:expandedNodeIds', new Set(['C'])],
      ['remove', 'D'],
    ])
  })

  it('a gap opens one picker without the members; its choices go to that gap', async () => {
    const { host, events } = await fourMembers()
    const plus = (gap: number) => host.querySelector<HTMLElement>(`.insert-zone[data-gap="${gap}"] .insert-button`)!
    plus(3).click()
    await nextTick()
    plus(1).click()
    await nextTick()
    expect(host.querySelectorAll('.node-picker')).toHaveLength(1)
    const picker = host.querySelector('.insert-zone[data-gap="1"] .node-picker')!
    expect([...picker.querySelectorAll('.node-picker-item')].map((b) => b.getAttribute('data-node-id'))).toEqual(['E'])
    expect(picker.querySelector('.search-input')).toBeNull()
    picker.querySelector<HTMLElement>('.node-picker-item')!.click()
    await nextTick()
    plus(4).click()
    await nextTick()
    host.querySelector<HTMLElement>('.create-node-option')!.click()
    await nextTick()
    const title = host.querySelector<HTMLInputElement>('.node-picker-input')!
    title.value = ' New '
    title.dispatchEvent(new Event('input'))
    title.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await nextTick()
    plus(0).click()
    await nextTick()
    host.querySelector<HTMLElement>('.add-comment-option')!.click()
    await nextTick()
    host.querySelector<HTMLElement>('.node-picker [data-kind="todo"]')!.click()
    await nextTick()
    const area = host.querySelector<HTMLTextAreaElement>('.node-picker textarea')!
    area.value = 'Why?'
    area.dispatchEvent(new Event('input'))
    area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }))
    await nextTick()
    expect(events).toEqual([['add', 1, 'E'], ['create', 4, 'New'], ['create-comment', 0, 'Why?', 'todo']])
    expect(host.querySelector('.node-picker')).toBeNull()
  })

  it('tells the canvas which member the pointer is over', async () => {
    const { rows, store } = await fourMembers()
    const seen: [string, unknown][] = []
    const record = (e: Event) => seen.push([e.type, (e as CustomEvent).detail])
    window.addEventListener('storyline-node-hover', record)
    window.addEventListener('storyline-node-hover-end', record)
    rows()[1]!.dispatchEvent(new PointerEvent('pointerenter'))
    rows()[1]!.dispatchEvent(new PointerEvent('pointerleave'))
    window.removeEventListener('storyline-node-hover', record)
    window.removeEventListener('storyline-node-hover-end', record)
    expect(seen).toEqual([
      ['storyline-node-hover', { node: store.getNode('B') }],
      ['storyline-node-hover-end', null],
    ])
  })
})

describe('the actions behind the events', () => {
  async function actions(opts: { selected?: string | null; service?: boolean } = {}) {
    const { native, store } = await setup()
    const storylines = useStorylinesStore()
    const undo: [string, readonly string[]][] = []
    const service = new StorylineService(
      {
        getStorylineNodeIds: (id) => storylines.getStorylineNodeIds(id),
        reorderStorylineNodes: (id, ids) => storylines.reorderStorylineNodes(id, ids),
        addNodeToStoryline: (id, nodeId, at) => storylines.addNodeToStoryline(id, nodeId, at),
        removeNodeFromStoryline: (id, nodeId) => storylines.removeNodeFromStoryline(id, nodeId),
      },
      { pushStorylineNodesUndo: (id, ids) => undo.push([id, [...ids]]) },
    )
    const toasts: [string, string][] = []
    const selected = opts.selected === undefined ? 'plot' : opts.selected
    const members = () => store.storylineNodes.get('plot') ?? []
    const titled = () => members().map((id) => store.getNode(id)?.title ?? id)
    const a = useStorylineNodeActions({
      store,
      storylineService: opts.service === false ? null : service,
      selectedStorylineId: () => selected,
      storylineNodes: () => members().map((id) => store.getNode(id)!),
      showToast: (message, type) => toasts.push([type, message]),
    })
    return { native, store, a, toasts, undo, titled }
  }

  it('adds, creates, comments, removes and reorders through the service, each undoable', async () => {
    const { a, toasts, undo, titled, store } = await actions()
    await a.handleNodeAdd(1, 'E')
    expect(titled()).toEqual(['A', 'E', 'B', 'C', 'D'])
    await a.handleNodeCreate(5, 'Fresh')
    const fresh = store.nodes.find((n) => n.title === 'Fresh')!
    expect([fresh.canvas_x, fresh.canvas_y, fresh.markdown_content ?? '']).toEqual([0, 0, ''])
    await a.handleCommentCreate(0, 'a remark')
    expect(titled()).toEqual(['Comment: a remark', 'A', 'E', 'B', 'C', 'D', 'Fresh'])
    expect(store.getNode('A')!.markdown_content).toBe('[[Comment: a remark]]')
    await a.handleNodeRemove('E')
    await a.handleNodeReorder(['D', 'C', 'B', 'A'])
    expect(titled().slice(0, 4)).toEqual(['D', 'C', 'B', 'A'])
    expect(toasts).toEqual([
      ['success', 'Node added to storyline'],
      ['success', 'Created "Fresh"'],
      ['success', 'Added comment'],
    ])
    expect(undo.map(([, ids]) => ids.length)).toEqual([4, 5, 6, 7, 6])
  })

  it('words its notices in the language chosen after it was set up', async () => {
    const { a, native, toasts } = await actions()
    await setLocale('de')
    try {
      await a.handleNodeAdd(1, 'E')
      native.handle('add_node_to_storyline', () => {
        throw 'gone'
      })
      await a.handleNodeCreate(0, 'Neu')
    } finally {
      await setLocale('en')
    }
    expect(toasts).toEqual([
      ['success', 'Knoten zur Storyline hinzugefügt'],
      ['error', 'Knoten konnte nicht erstellt werden: gone'],
    ])
  })

  it('works through the store when no service is given', async () => {
    const { a, undo, titled, native } = await actions({ service: false })
    await a.handleNodeAdd(0, 'E')
    await a.handleNodeRemove('B')
    expect(titled()).toEqual(['E', 'A', 'C', 'D'])
    expect(undo).toEqual([])
    expect(native.callsOf('add_node_to_storyline')).toEqual([{ storylineId: 'plot', nodeId: 'E', position: 0 }])
  })

  it('does nothing while no storyline is selected', async () => {
    const { a, native, toasts } = await actions({ selected: null })
    await a.handleNodeAdd(0, 'E')
    await a.handleNodeCreate(0, 'X')
    await a.handleCommentCreate(0, 'c')
    await a.handleNodeRemove('A')
    await a.handleNodeReorder(['B', 'A'])
    expect(native.calls).toEqual([])
    expect(toasts).toEqual([])
  })

  it('reports failures; a note or comment made before a failed addition stays', async () => {
    const { a, native, toasts, store, titled } = await actions()
    native.handle('add_node_to_storyline', () => {
      throw 'Database error: FOREIGN KEY constraint failed'
    })
    native.handle('remove_node_from_storyline', () => {
      throw 'gone'
    })
    await a.handleNodeAdd(0, 'E')
    await a.handleNodeCreate(0, 'Kept')
    await a.handleCommentCreate(2, 'kept too', 'todo')
    await a.handleNodeRemove('A')
    expect(toasts).toEqual([
      ['error', 'Failed to add node: Database error: FOREIGN KEY constraint failed'],
      ['error', 'Failed to create node: Database error: FOREIGN KEY constraint failed'],
      ['error', 'Failed to create comment: Database error: FOREIGN KEY constraint failed'],
    ])
    expect(store.nodes.map((n) => n.title)).toEqual(expect.arrayContaining(['Kept', 'Comment: kept too']))
    expect(titled()).toEqual(['A', 'B', 'C', 'D'])
    expect(vi.mocked(console.error).mock.calls.map((c) => c[0])).toEqual(
      expect.arrayContaining(['Failed to add node:', 'Failed to create node:', 'Failed to create comment:', 'Failed to remove node:']),
    )
  })
})

describe('several notes added in one go', () => {
  it('lands them in order at a gap, one addition at a time', async () => {
    const { native, store } = await setup((n) => {
      for (const title of ['F', 'G']) n.addNode({ id: title, title })
    })
    let inFlight = 0
    let most = 0
    const add = async (id: string, nodeId: string, at?: number) => {
      most = Math.max(most, ++inFlight)
      try {
        await store.addNodeToStoryline(id, nodeId, at)
      } finally {
        inFlight--
      }
    }
    await addNodesInOrder(add, 'plot', ['E', 'F', 'G'], 1)
    expect(store.storylineNodes.get('plot')).toEqual(['A', 'E', 'F', 'G', 'B', 'C', 'D'])
    expect(most).toBe(1)
    expect(native.callsOf('add_node_to_storyline').map((c) => c.position)).toEqual([1, 2, 3])
    // The storyline's links run through the new members in order.
    const links = store.edges.filter((e) => e.storyline_id === 'plot').map((e) => `${e.source_node_id}${e.target_node_id}`)
    expect(links).toEqual(expect.arrayContaining(['AE', 'EF', 'FG', 'GB']))
    expect(links).not.toContain('AB')
  })

  it('appends without a gap, and stops at the first failure keeping the earlier ones', async () => {
    const { native, store } = await setup((n) => {
      for (const title of ['F', 'G']) n.addNode({ id: title, title })
    })
    native.handle('add_node_to_storyline', (args) => {
      if (args.nodeId === 'F') throw 'Database error: FOREIGN KEY constraint failed'
      return undefined as never
    })
    await expect(addNodesInOrder((id, nodeId, at) => store.addNodeToStoryline(id, nodeId, at), 'plot', ['E', 'F', 'G'])).rejects.toBe(
      'Database error: FOREIGN KEY constraint failed',
    )
    expect(native.callsOf('add_node_to_storyline').map((c) => c.nodeId)).toEqual(['E', 'F'])
    expect(store.storylineNodes.get('plot')).toEqual(['A', 'B', 'C', 'D', 'E'])
  })
})

describe('the entities of a storyline', () => {
  it('groups them by kind, most linked first, and steps to one on the canvas', async () => {
    const { store } = await setup((n) => {
      n.addNode({ id: 'ann', title: 'Ann', node_type: 'character' })
      n.addNode({ id: 'bob', title: 'Bob', node_type: 'character' })
      n.addNode({ id: 'rome', title: 'Rome', node_type: 'location' })
      n.addNode({ id: 'misc', title: 'Misc', node_type: 'note' })
      const link = (from: string, to: string, link_type = 'appears_in') => n.addEdge({ source_node_id: from, target_node_id: to, link_type })
      link('A', 'bob')
      link('A', 'ann')
      link('B', 'ann')
      link('B', 'ann', 'mentions')
      link('C', 'ann')
      link('C', 'rome')
      link('D', 'misc', 'mentions')
      link('D', 'rome', 'related')
    })
    const props = reactive({ storylineId: 'plot' as string | null, nodeIds: ['A', 'B', 'C', 'D'] })
    const host = mountContent(() => h(StorylineEntitySummary, props))
    const toggle = host.querySelector<HTMLElement>('.entity-summary-toggle')!
    expect(toggle.textContent!.trim()).toBe('Entities in this storyline')
    expect(host.querySelector('.entity-summary-groups')).toBeNull()
    toggle.click()
    await nextTick()
    const groups = [...host.querySelectorAll('.entity-summary-group')].map((g) => [
      g.querySelector('.entity-summary-label')!.textContent,
      [...g.querySelectorAll('.entity-chip')].map((c) => c.textContent!.replace(/\s+/g, ' ').trim()),
    ])
    // B links to Ann twice but counts once; the linked plain note is no entity.
    expect(groups).toEqual([
      ['Characters', ['Ann (3)', 'Bob (1)']],
      ['Locations', ['Rome (1)']],
    ])
    const zooms: unknown[] = []
    const record = (e: Event) => zooms.push((e as CustomEvent).detail)
    window.addEventListener('zoom-to-node', record)
    host.querySelectorAll<HTMLElement>('.entity-chip')[2]!.click()
    window.removeEventListener('zoom-to-node', record)
    expect(zooms).toEqual([{ nodeId: 'rome' }])
    expect(store.selectedNodeIds).toEqual(['rome'])

    props.storylineId = null
    await nextTick()
    expect(host.querySelector('.entity-summary')).toBeNull()
  })
})
