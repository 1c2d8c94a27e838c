import { getActivePinia } from 'pinia'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { i18n } from '../../../src/i18n'
import StorylineTimelines from '../../../src/panels/StorylineTimelines.vue'
import { TimelineRangeKeys } from '../../../src/settings/keys'
import { useNodesStore } from '../../../src/stores/nodes'
import type { Node } from '../../../src/bridge/contracts'
import type { FakeNative } from '../../fakeNative'
import { freshPage, settle } from '../../stores/storeHarness'

let teardown: (() => void) | null = null

afterEach(() => {
  teardown?.()
  teardown = null
  vi.restoreAllMocks()
  localStorage.clear()
  document.body.replaceChildren()
})

const dated = (date: string, end?: string) => `---\ndate: ${date}\n${end ? `date_end: ${end}\n` : ''}---\nText`

function addStoryline(native: FakeNative, id: string, title: string, color: string | null, members: Node[]): void {
  native.storylines.set(id, { id, title, description: null, color, workspace_id: null, created_at: native.storylines.size, updated_at: 0 })
  members.forEach((n, i) => native.memberships.push({ id: `${id}-${i}`, storyline_id: id, node_id: n.id, sequence_order: i }))
}

/**
 * Two storylines over the axis of -500, -490, 1900, 1950, 2000: "Antiquity" (500 BC, 490 BC and
 * an undated note), "Modern" (1900, 1950, a span 1900-2000, a backwards period drawn as a bead),
 * and a note of 2000 in no storyline.
 */
function seedExample(native: FakeNative) {
  const a = native.addNode({ title: 'Marathon', markdown_content: dated('500 BC') })
  const b = native.addNode({ title: 'Battle', markdown_content: dated('490 BC'), color_theme: 'rgba(59, 130, 246, 0.28)' })
  const undated = native.addNode({ title: 'Undated', markdown_content: 'No date' })
  const c = native.addNode({ title: 'Start', markdown_content: dated('1900') })
  const d = native.addNode({ title: 'Middle', markdown_content: dated('1950') })
  const span = native.addNode({ title: 'Century', markdown_content: dated('1900', '2000') })
  const backwards = native.addNode({ title: 'Backwards', markdown_content: dated('1950', '1900') })
  const loose = native.addNode({ title: 'Loose', markdown_content: dated('2000') })
  native.addNode({ title: 'Loose undated', markdown_content: 'Nothing' })
  addStoryline(native, 's-ancient', 'Antiquity', null, [a, b, undated])
  addStoryline(native, 's-modern', 'Modern', '#ff0000', [c, d, span, backwards])
  native.addEdge({ source_node_id: c.id, target_node_id: d.id, color: '#00ff00' })
  native.addEdge({ source_node_id: a.id, target_node_id: d.id })
  return { a, b, undated, c, d, span, backwards, loose }
}

async function mountTimelines(seed?: (native: FakeNative) => void) {
  const native = freshPage()
  seed?.(native)
  const store = useNodesStore()
  await store.initialize()
  await settle(native)
  const emitted = { openReader: [] as string[], close: 0, laneCount: [] as number[] }
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({
    render: () =>
      h(StorylineTimelines, {
        onOpenReader: (id: string) => emitted.openReader.push(id),
        onClose: () => emitted.close++,
        onLaneCount: (n: number) => emitted.laneCount.push(n),
      }),
  })
    .use(getActivePinia()!)
    .use(i18n)
  app.mount(host)
  teardown = () => {
    app.unmount()
    store.$dispose()
  }
  await settle(native)
  await nextTick()
  const all = (selector: string) => [...host.querySelectorAll<SVGElement | HTMLElement>(selector)]
  const num = (el: Element, attr: string) => Number(el.getAttribute(attr))
  return { native, store, host, emitted, all, num }
}

describe('StorylineTimelines', () => {
  it('lays one lane per storyline and one for dated notes of none on the shared axis', async () => {
    let notes!: ReturnType<typeof seedExample>
    const { host, all, num, emitted } = await mountTimelines((native) => (notes = seedExample(native)))

    const labels = all('.timelines-label')
    expect(labels.map((l) => l.querySelector('.timelines-label-title')!.textContent)).toEqual(['Antiquity', 'Modern', 'Unassigned'])
    // Member counts include the undated members; the unassigned row holds only dated notes.
    expect(labels.map((l) => l.querySelector('.timelines-label-count')!.textContent)).toEqual(['3', '4', '1'])
    expect(labels.map((l) => l.dataset.lane)).toEqual(['s-ancient', 's-modern', '__unassigned__'])
    expect(labels[2]!.classList.contains('unassigned')).toBe(true)
    expect(labels.map((l) => l.classList.contains('striped'))).toEqual([false, true, false])
    expect(emitted.laneCount).toEqual([3])

    // jsdom measures no width, so the plot keeps its default 980: SVG 48 + 980 by 34 + 3 x 52 + 8.
    const svg = host.querySelector('.timelines-svg')!
    expect([num(svg, 'width'), num(svg, 'height')]).toEqual([1028, 198])
    expect(all('.timelines-lane').map((r) => [num(r, 'y'), num(r, 'height')])).toEqual([
      [34, 52],
      [86, 52],
      [138, 52],
    ])

    const segments = all('.timelines-segment').map((l) => [num(l, 'x1'), num(l, 'x2'), num(l, 'y1')])
    expect(segments).toHaveLength(2)
    expect(segments[0]![0]).toBe(24)
    expect(segments[0]![1]).toBeCloseTo(110.18, 2)
    expect(segments[1]![0]).toBeCloseTo(142.18, 2)
    expect(segments[1]![1]).toBeCloseTo(1004, 6)
    expect(segments[0]![2]).toBe(24)
    expect(all('.timelines-tick text').map((t) => t.textContent)).toEqual([
      '501 BC', '489 BC', '1892', '1911', '1931', '1950', '1969', '1989', '2008',
    ])
    const breakLines = all('.timelines-break line').map((l) => ['x1', 'y1', 'x2', 'y2'].map((a) => num(l, a)))
    const mid = (110.18 + 142.18) / 2
    expect(breakLines[0]![0]).toBeCloseTo(mid - 7, 1)
    expect(breakLines[0]!.slice(1)).toEqual([29, expect.closeTo(mid - 1, 1), 19])
    const grid = all('.timelines-grid')[0]!
    expect([num(grid, 'y1'), num(grid, 'y2')]).toEqual([34, 190])

    const bead = (id: string) => host.querySelector(`.timelines-bead[data-node="${id}"] .timelines-bead-dot`)!
    // Lane centres at 34 + 52 i + 26; the first cluster is [-500.8, -489.2] over 24..110.18.
    expect(num(bead(notes.a.id), 'cy')).toBe(60)
    expect(num(bead(notes.a.id), 'cx')).toBeCloseTo(24 + (0.8 / 11.6) * 86.18, 1)
    expect(num(bead(notes.a.id), 'r')).toBe(5)
    expect(host.querySelector(`.timelines-bead[data-node="${notes.a.id}"] .timelines-bead-hit`)!.getAttribute('r')).toBe('12')
    expect(num(bead(notes.loose.id), 'cy')).toBe(164)
    expect(num(bead(notes.loose.id), 'cx')).toBeCloseTo(142.18 + (108 / 116) * 861.82, 1)
    // Colours: the note's own (rgba cut to rgb), else the lane's: categorical, own or grey.
    expect(bead(notes.b.id).getAttribute('fill')).toBe('rgb(59, 130, 246)')
    expect(bead(notes.a.id).getAttribute('fill')).toMatch(/^var\(--tl-cat-[0-7]\)$/)
    expect(bead(notes.c.id).getAttribute('fill')).toBe('#ff0000')
    expect(bead(notes.loose.id).getAttribute('fill')).toBe('#9ca3af')
    expect(bead(notes.undated.id)).toBeNull()

    // A period later than its date is a bar; one ending earlier stays a bead.
    const span = host.querySelector(`.timelines-span[data-node="${notes.span.id}"]`)!
    expect([num(span, 'y'), num(span, 'height')]).toEqual([107, 10])
    expect(num(span, 'x')).toBeCloseTo(num(bead(notes.c.id), 'cx'), 6)
    expect(num(span, 'x') + num(span, 'width')).toBeCloseTo(num(bead(notes.loose.id), 'cx'), 6)
    expect(bead(notes.backwards.id)).not.toBeNull()
    expect(host.querySelector(`.timelines-span[data-node="${notes.backwards.id}"]`)).toBeNull()

    // A link within a lane bends 22 px above it; one across lanes through the middle.
    const paths = all('.timelines-links path')
    expect(paths).toHaveLength(2)
    const sameLane = paths.find((p) => p.getAttribute('stroke') === '#00ff00')!
    expect(sameLane.getAttribute('d')).toMatch(/^M [\d.]+ 112 Q [\d.]+ 90 [\d.]+ 112$/)
    const across = paths.find((p) => p !== sameLane)!
    expect(across.getAttribute('d')).toMatch(/^M [\d.]+ 60 Q [\d.]+ 86 [\d.]+ 112$/)
    // A track per lane with more than one bead.
    expect(all('.timelines-track')).toHaveLength(2)
  })

  it('joins the beads of a note on several lanes', async () => {
    const { all, num } = await mountTimelines((native) => {
      const shared = native.addNode({ title: 'Shared', markdown_content: dated('1969-07-20') })
      const other = native.addNode({ title: 'Other', markdown_content: dated('1970') })
      addStoryline(native, 's1', 'One', null, [shared])
      addStoryline(native, 's2', 'Two', null, [other, shared])
    })
    const joins = all('.timelines-connectors line')
    expect(joins).toHaveLength(1)
    expect([num(joins[0]!, 'y1'), num(joins[0]!, 'y2')]).toEqual([60, 112])
    expect(num(joins[0]!, 'x1')).toBe(num(joins[0]!, 'x2'))
  })

  it('keeps the range texts under their keys and widens the axis to them', async () => {
    localStorage.setItem(TimelineRangeKeys.to, '2100')
    let old!: Node
    const { host, all, num } = await mountTimelines((native) => {
      old = native.addNode({ title: 'Old', markdown_content: dated('500 BC') })
      const a = native.addNode({ title: 'A', markdown_content: dated('1900') })
      const b = native.addNode({ title: 'B', markdown_content: dated('2000') })
      addStoryline(native, 's1', 'One', null, [old, a, b])
    })
    const from = host.querySelector<HTMLInputElement>('.timelines-range-from')!
    const to = host.querySelector<HTMLInputElement>('.timelines-range-to')!
    expect(from.placeholder).toBe('from (500 BC)')
    expect(to.placeholder).toBe('to (2000)')
    expect(to.value).toBe('2100')

    to.value = ''
    to.dispatchEvent(new Event('input'))
    from.value = ' 1800 '
    from.dispatchEvent(new Event('input'))
    await nextTick()
    expect(localStorage.getItem(TimelineRangeKeys.from)).toBe('1800')
    expect(localStorage.getItem(TimelineRangeKeys.to)).toBe('')

    // 1800 joins the domain and 500 BC leaves it: one segment [1784, 2016], the old note at its left end.
    const segments = all('.timelines-segment')
    expect(segments).toHaveLength(1)
    const labels = all('.timelines-tick text').map((t) => t.textContent)
    expect([labels[0], labels.at(-1)]).toEqual(['1784', '2016'])
    const oldBead = host.querySelector(`.timelines-bead[data-node="${old.id}"] .timelines-bead-dot`)!
    expect(num(oldBead, 'cx')).toBe(24)
  })

  it('opens the reader from a lane or its label, never from the unassigned lane or a bead', async () => {
    let notes!: ReturnType<typeof seedExample>
    const { host, store, emitted } = await mountTimelines((native) => (notes = seedExample(native)))
    const zooms: unknown[] = []
    const onZoom = (e: Event) => zooms.push((e as CustomEvent).detail)
    window.addEventListener('zoom-to-node', onZoom)
    try {
      host.querySelector<SVGElement>('.timelines-lane[data-lane="s-modern"]')!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
      host.querySelector<HTMLElement>('.timelines-label[data-lane="s-ancient"]')!.click()
      host.querySelector<SVGElement>('.timelines-lane[data-lane="__unassigned__"]')!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
      host.querySelector<HTMLElement>('.timelines-label[data-lane="__unassigned__"]')!.click()
      expect(emitted.openReader).toEqual(['s-modern', 's-ancient'])

      host.querySelector<SVGElement>(`.timelines-bead[data-node="${notes.c.id}"]`)!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
      host.querySelector<SVGElement>(`.timelines-span[data-node="${notes.span.id}"]`)!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
      expect(zooms).toEqual([{ nodeId: notes.c.id }, { nodeId: notes.span.id }])
      expect(store.selectedNodeIds).toEqual([notes.span.id])
      expect(emitted.openReader).toEqual(['s-modern', 's-ancient'])
    } finally {
      window.removeEventListener('zoom-to-node', onZoom)
    }
  })

  it('shares the hovered note with the canvas and clears it on leaving and on removal', async () => {
    let notes!: ReturnType<typeof seedExample>
    const { host, store } = await mountTimelines((native) => (notes = seedExample(native)))
    const heard: [string, unknown][] = []
    const listen = (name: string) => (e: Event) => heard.push([name, (e as CustomEvent).detail])
    const onHover = listen('hover')
    const onEnd = listen('end')
    window.addEventListener('storyline-node-hover', onHover)
    window.addEventListener('storyline-node-hover-end', onEnd)
    try {
      const bead = host.querySelector<SVGElement>(`.timelines-bead[data-node="${notes.d.id}"]`)!
      bead.dispatchEvent(new Event('pointerenter'))
      await nextTick()
      expect(store.hoverHighlightNodeId).toBe(notes.d.id)
      expect(heard).toEqual([['hover', { node: expect.objectContaining({ id: notes.d.id, title: 'Middle' }) }]])
      expect(bead.classList.contains('highlighted')).toBe(true)
      bead.dispatchEvent(new Event('pointerleave'))
      expect(store.hoverHighlightNodeId).toBeNull()
      expect(heard.at(-1)).toEqual(['end', null])

      // The canvas's own hover highlights the bead too.
      store.hoverHighlightNodeId = notes.c.id
      await nextTick()
      expect(host.querySelector(`.timelines-bead[data-node="${notes.c.id}"]`)!.classList.contains('highlighted')).toBe(true)
      store.hoverHighlightNodeId = null

      host.querySelector<SVGElement>(`.timelines-span[data-node="${notes.span.id}"]`)!.dispatchEvent(new Event('pointerenter'))
      expect(store.hoverHighlightNodeId).toBe(notes.span.id)
      teardown?.()
      teardown = null
      expect(store.hoverHighlightNodeId).toBeNull()
      expect(heard.at(-1)).toEqual(['end', null])
    } finally {
      window.removeEventListener('storyline-node-hover', onHover)
      window.removeEventListener('storyline-node-hover-end', onEnd)
    }
  })

  it('follows membership and date changes and reports the new lane count', async () => {
    let notes!: ReturnType<typeof seedExample>
    const { host, store, emitted, all } = await mountTimelines((native) => (notes = seedExample(native)))
    await store.addNodeToStoryline('s-ancient', notes.loose.id)
    await nextTick()
    // The loose note joined a storyline: the unassigned lane goes.
    expect(all('.timelines-label').map((l) => l.dataset.lane)).toEqual(['s-ancient', 's-modern'])
    expect(emitted.laneCount).toEqual([3, 2])

    await store.updateNodeContent(notes.undated.id, dated('1920'))
    await nextTick()
    expect(host.querySelector(`.timelines-bead[data-node="${notes.undated.id}"]`)).not.toBeNull()
  })

  it('measures the plot area when the first lanes bring it, and again when it resizes', async () => {
    // jsdom lays nothing out: the plot area answers a width, and the observer is stepped by hand.
    let plotClientWidth = 1200
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('timelines-plot') ? plotClientWidth : 0
    })
    const observed: ResizeObserverCallback[] = []
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: ResizeObserverCallback) {
          observed.push(callback)
        }
        observe() {}
        disconnect() {}
      },
    )
    try {
      let note!: Node
      const { store, host } = await mountTimelines((native) => {
        note = native.addNode({ title: 'Later dated', markdown_content: 'No date yet' })
      })
      expect(host.querySelector('.timelines-plot')).toBeNull()
      // Its date gives it the unassigned lane, and with it the plot.
      await store.updateNodeContent(note.id, dated('1969-07-20'))
      await nextTick()
      await nextTick()
      expect(host.querySelector('.timelines-svg')!.getAttribute('width')).toBe('1200')
      plotClientWidth = 700
      for (const callback of observed) callback([], {} as ResizeObserver)
      await nextTick()
      expect(host.querySelector('.timelines-svg')!.getAttribute('width')).toBe('700')
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('shows its empty states and closes', async () => {
    const none = await mountTimelines()
    expect(none.host.querySelector('.timelines-body')!.textContent!.trim()).toBe('No storylines yet')
    expect(none.emitted.laneCount).toEqual([0])
    expect(none.native.callsOf('get_storylines').length).toBeGreaterThan(0)
    none.host.querySelector<HTMLButtonElement>('.timelines-close')!.click()
    expect(none.emitted.close).toBe(1)
    expect(none.host.querySelector('.timelines-close')!.getAttribute('data-tooltip')).toBe('Close')
    expect(none.host.querySelector('.timelines-title')!.textContent).toBe('Timelines')
    teardown?.()
    teardown = null

    const undated = await mountTimelines((native) => {
      addStoryline(native, 's1', 'One', null, [native.addNode({ title: 'A', markdown_content: 'No date' })])
    })
    expect(undated.host.querySelector('.timelines-plot')!.textContent!.trim()).toBe(
      "Set a node's point in time with date: 20 BC or 1969-07-20 in its frontmatter",
    )
    expect(undated.host.querySelector('.timelines-svg')).toBeNull()
    expect(undated.emitted.laneCount).toEqual([1])
  })
})
