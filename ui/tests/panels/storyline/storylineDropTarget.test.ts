// Cards dragged from the canvas onto the storyline panel: where a hovering drag would land, the
// shared over-panel flag the canvas reads at its release, and the notes added at the drop.
import { describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, ref } from 'vue'
import { storylineDropActive } from '../../../src/canvas/cards/storylineDrop'
import { useStorylineDropTarget } from '../../../src/panels/storyline/useStorylineDropTarget'
import { settle, startStore } from '../../stores/storeHarness'
import { dropNotes, mountPanel, place, pointer, storyline } from './storylinePanelHarness'

// Plot: A, B, C; Subplot: D. X, Y and Z are on the canvas only.
const seed = {
  notes: ['A', 'B', 'C', 'D', 'X', 'Y', 'Z'],
  storylines: [
    [storyline('plot', 'Plot'), ['A', 'B', 'C']],
    [storyline('sub', 'Subplot'), ['D']],
  ] as [ReturnType<typeof storyline>, string[]][],
}

function hover(x: number, y: number): void {
  document.body.classList.add('node-dragging')
  document.dispatchEvent(pointer('pointermove', x, y))
}

describe('while cards hover the panel', () => {
  // Laid out: Plot's header 40..70, rows A 70..90, B 90..110, C 110..130; Subplot from 140.
  it.each<[string, number, number | null]>([
    ['above the middle of the first row: in front of it', 75, 0],
    ['just below the middle of A: in front of B', 81, 1],
    ['on the middle of B exactly: behind it', 100, 2],
    ['below the middle of the last row: at the end', 125, 3],
    ['on the header: in front of the first row', 50, 0],
  ])('%s', async (_name, y, gap) => {
    const p = await mountPanel(seed)
    await p.toggle('plot')
    p.layOut()
    hover(100, y)
    await p.nextTick()
    expect(storylineDropActive.value).toBe(true)
    expect(p.panel.classList.contains('drop-active')).toBe(true)
    expect(p.section('plot').classList.contains('drop-preview')).toBe(true)
    const marked = [...p.section('plot').querySelectorAll<HTMLElement>('.external-drop-target')].map((e) => Number(e.dataset.gap))
    expect(marked).toEqual([gap])
  })

  it('over a folded storyline outlines it and marks no gap', async () => {
    const p = await mountPanel(seed)
    await p.toggle('plot')
    p.layOut()
    hover(100, 145)
    await p.nextTick()
    expect(p.section('sub').classList.contains('drop-preview')).toBe(true)
    expect(p.section('plot').classList.contains('drop-preview')).toBe(false)
    expect(p.host.querySelectorAll('.external-drop-target')).toHaveLength(0)
  })

  it('outside the panel, or without a card drag, is no target', async () => {
    const p = await mountPanel(seed)
    p.layOut()
    hover(100, 50)
    hover(261, 50)
    await p.nextTick()
    expect([storylineDropActive.value, p.panel.classList.contains('drop-active')]).toEqual([false, false])

    document.body.classList.remove('node-dragging')
    document.dispatchEvent(pointer('pointermove', 100, 50))
    await p.nextTick()
    expect(storylineDropActive.value).toBe(false)
  })

  it('the release clears the preview at once and the flag only on the next tick', async () => {
    const p = await mountPanel(seed)
    p.layOut()
    hover(0, 800) // the panel's corner counts as inside
    await p.nextTick()
    expect(storylineDropActive.value).toBe(true)
    vi.useFakeTimers()
    document.dispatchEvent(pointer('pointerup', 0, 800))
    await p.nextTick()
    // The canvas's own handling of this release comes after the panel's and must still see it.
    expect(storylineDropActive.value).toBe(true)
    expect(p.panel.classList.contains('drop-active')).toBe(false)
    expect(p.host.querySelectorAll('.drop-preview')).toHaveLength(0)
    vi.advanceTimersByTime(0)
    expect(storylineDropActive.value).toBe(false)
  })

  it('with no storyline shows the hint', async () => {
    const p = await mountPanel({ notes: ['X'] })
    p.layOut()
    hover(100, 100)
    await p.nextTick()
    expect(p.host.querySelector('.drop-hint')?.textContent).toBe('Create a storyline first')
  })
})

describe('dropping', () => {
  it('puts the notes into the gap in their drag order, one undo step each', async () => {
    const p = await mountPanel(seed)
    await p.toggle('plot')
    p.layOut()
    dropNotes(['Z', 'X', 'Y'], 100, 85) // in front of B
    await settle(p.native)
    expect(p.members('plot')).toEqual(['A', 'Z', 'X', 'Y', 'B', 'C'])
    expect(p.native.callsOf('add_node_to_storyline')).toEqual([
      { storylineId: 'plot', nodeId: 'Z', position: 1 },
      { storylineId: 'plot', nodeId: 'X', position: 2 },
      { storylineId: 'plot', nodeId: 'Y', position: 3 },
    ])
    expect(p.toasts).toEqual([['success', 'Added 3 node(s) to "Plot"']])
    expect(p.undoSteps.map(([id, ids]) => [id, ids.length])).toEqual([['plot', 3], ['plot', 4], ['plot', 5]])
    // The storyline's links run along the new order.
    const links = p.store.edges.filter((e) => e.storyline_id === 'plot').map((e) => `${e.source_node_id}>${e.target_node_id}`)
    expect(links.sort()).toEqual(['A>Z', 'B>C', 'X>Y', 'Y>B', 'Z>X'])
  })

  it('onto a folded storyline appends and unfolds it', async () => {
    const p = await mountPanel(seed)
    p.layOut()
    dropNotes(['X', 'Y'], 100, 45) // Plot's header, folded
    await settle(p.native)
    expect(p.members('plot')).toEqual(['A', 'B', 'C', 'X', 'Y'])
    expect(p.native.callsOf('add_node_to_storyline').map((c) => c.position ?? null)).toEqual([null, null])
    expect(p.section('plot').querySelectorAll('.node-item')).toHaveLength(5)
    expect(p.native.callsOf('get_storyline_nodes')).toContainEqual({ storylineId: 'plot' })
  })

  it.each<[string, string[], string]>([
    ['two unfolded: the first listed', ['plot', 'sub'], 'plot'],
    ['none unfolded: the first listed', [], 'plot'],
    ['exactly one unfolded: that one', ['sub'], 'sub'],
  ])('released inside the panel but over no storyline, %s, appended', async (_name, unfold, into) => {
    const p = await mountPanel(seed)
    for (const id of unfold) await p.toggle(id)
    p.layOut()
    dropNotes(['X'], 100, 700)
    await settle(p.native)
    expect(p.members(into).at(-1)).toBe('X')
    expect(p.native.callsOf('add_node_to_storyline')).toEqual([{ storylineId: into, nodeId: 'X' }])
  })

  it('with no storyline at all says so and changes nothing', async () => {
    const p = await mountPanel({ notes: ['X'] })
    p.layOut()
    dropNotes(['X'], 100, 100)
    await settle(p.native)
    expect(p.toasts).toEqual([['info', 'Create a storyline first']])
    expect(p.native.calls).toEqual([])
  })

  it('a failure stops the loop and keeps the notes added before it', async () => {
    const p = await mountPanel(seed)
    // Gone on the native side while the page still shows it.
    p.native.nodes.delete('Y')
    p.layOut()
    dropNotes(['X', 'Y', 'Z'], 100, 45)
    await settle(p.native)
    expect(p.members('plot')).toEqual(['A', 'B', 'C', 'X'])
    expect(p.native.callsOf('add_node_to_storyline').map((c) => c.nodeId)).toEqual(['X', 'Y'])
    expect(p.toasts).toEqual([['error', 'Failed to add nodes: Database error: FOREIGN KEY constraint failed']])
  })
})

describe('the drop tracking on its own', () => {
  it('names the storyline generically when its title is unknown, and lets go when unmounted', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ id: 'X', title: 'X' })
      n.storylines.set('sub', storyline('sub', 'Subplot'))
    })
    await store.loadStorylines()
    const toasts: [string, string][] = []
    const added: string[] = []
    const Probe = defineComponent({
      setup() {
        const el = ref<HTMLElement | null>(null)
        useStorylineDropTarget(el, {
          store: { storylines: [], addNodeToStoryline: (id, nodeId, at) => store.addNodeToStoryline(id, nodeId, at) },
          showToast: (m, t) => toasts.push([t, m]),
          resolveDropTarget: () => null,
          fallbackTarget: () => ({ storylineId: 'sub', gap: 0 }),
          onNodesAdded: (id) => added.push(id),
        })
        return () => h('div', { ref: el })
      },
    })
    const host = document.createElement('div')
    document.body.append(host)
    const probe = createApp(Probe)
    probe.mount(host)
    place(host.firstElementChild!, 300, 0, 100, 100)
    hover(350, 50)
    expect(storylineDropActive.value).toBe(true)

    dropNotes(['X'], 350, 50)
    await settle(native)
    expect(native.callsOf('add_node_to_storyline')).toEqual([{ storylineId: 'sub', nodeId: 'X', position: 0 }])
    expect(toasts).toEqual([['success', 'Added 1 node(s) to storyline']])
    expect(added).toEqual(['sub'])

    probe.unmount()
    expect(storylineDropActive.value).toBe(false)
    store.$dispose()
  })
})
