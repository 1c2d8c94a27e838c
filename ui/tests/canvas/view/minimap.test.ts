import { afterEach, describe, expect, it, vi } from 'vitest'
import { computed, createApp, h, nextTick, reactive, ref, shallowReactive, shallowRef, toRef } from 'vue'
import CanvasMinimap from '../../../src/canvas/view/CanvasMinimap.vue'
import { useMinimap, type MinimapMark, type MinimapNode } from '../../../src/canvas/view/useMinimap'

function minimapOf(
  nodes: readonly MinimapNode[],
  view: { width: number; height: number } | null = { width: 1000, height: 800 },
  options: { versioned?: boolean } = {},
) {
  const state = {
    nodes: shallowRef(nodes),
    selected: shallowRef<readonly string[]>([]),
    scale: ref(1),
    offsetX: ref(0),
    offsetY: ref(0),
    view: shallowRef(view),
    layoutVersion: ref(0),
  }
  const minimap = useMinimap({
    nodes: state.nodes,
    selectedNodeIds: state.selected,
    scale: state.scale,
    offsetX: state.offsetX,
    offsetY: state.offsetY,
    getViewportSize: () => state.view.value,
    ...(options.versioned ? { layoutVersion: state.layoutVersion } : {}),
  })
  return { state, minimap }
}

const card = { id: 'a', canvas_x: 0, canvas_y: 0, width: 200, height: 120, color_theme: null }

describe('the minimap', () => {
  it('frames one card at the origin and centres the point under a click', () => {
    const { state, minimap } = minimapOf([card])
    expect(minimap.bounds.value).toEqual({ minX: -100, minY: -100, maxX: 300, maxY: 220, width: 400, height: 320 })
    expect(minimap.minimapScale.value).toBeCloseTo(0.325)
    const [mark] = minimap.nodeMarks.value
    expect(mark!.x).toBeCloseTo(42.5)
    expect(mark!.y).toBeCloseTo(42.5)
    expect(mark!.width).toBeCloseTo(65)
    expect(mark!.height).toBeCloseTo(39)

    for (const scale of [1, 0.4, 2.5]) {
      state.scale.value = scale
      const view = minimap.handleClick(75, 75)!
      // Canvas point (100, 100) lands in the middle of the 1000 × 800 viewport.
      expect(100 * scale + view.offsetX).toBeCloseTo(500)
      expect(100 * scale + view.offsetY).toBeCloseTo(400)
    }
  })

  it.each<[string, MinimapNode[]]>([
    ['no notes', []],
    ['no note with numeric coordinates', [{ id: 'a', canvas_x: Number.NaN, canvas_y: 5 }]],
  ])('with %s frames the empty plane 0, 0 to 1000, 800', (_name, nodes) => {
    const { minimap } = minimapOf(nodes)
    expect(minimap.bounds.value).toEqual({ minX: 0, minY: 0, maxX: 1000, maxY: 800, width: 1000, height: 800 })
    expect(minimap.minimapScale.value).toBeCloseTo(0.13)
  })

  it('counts missing coordinates as 0 and missing sizes as 200 × 120', () => {
    const { minimap } = minimapOf([{ id: 'a' }])
    expect(minimap.bounds.value).toMatchObject({ minX: -100, minY: -100, maxX: 300, maxY: 220 })
    expect(minimap.nodeMarks.value[0]).toMatchObject({ width: expect.closeTo(65), height: expect.closeTo(39) })
  })

  it('leaves a note with unusable coordinates out of the box and draws its mark at the fallback', () => {
    const { minimap } = minimapOf([card, { id: 'bad', canvas_x: Number.NaN, canvas_y: Number.POSITIVE_INFINITY }])
    expect(minimap.bounds.value).toMatchObject({ minX: -100, maxX: 300 })
    expect(minimap.nodeMarks.value[1]).toMatchObject({ id: 'bad', x: 0, y: 0 })
  })

  it('keeps marks at least 3 × 2 pixels, coloured by the note, opaque when selected', () => {
    const far = { id: 'far', canvas_x: 20_000, canvas_y: 0, width: 10, height: 10, color_theme: '#ff0000' }
    const { state, minimap } = minimapOf([card, far])
    state.selected.value = ['far']
    const marks = minimap.nodeMarks.value
    expect(marks[1]).toMatchObject({ width: 3, height: 2, fill: '#ff0000', opacity: 1 })
    expect(marks[0]).toMatchObject({ fill: 'var(--text-muted)', opacity: 0.6 })
  })

  it('maps the viewport like a mark', () => {
    const { state, minimap } = minimapOf([card])
    state.scale.value = 2
    state.offsetX.value = 200 // left edge at canvas x −100
    state.offsetY.value = -200 // top edge at canvas y 100
    const rect = minimap.viewport.value
    expect(rect.x).toBeCloseTo(10)
    expect(rect.y).toBeCloseTo(200 * 0.325 + 10)
    expect(rect.width).toBeCloseTo(500 * 0.325)
    expect(rect.height).toBeCloseTo(400 * 0.325)
  })

  it.each<[string, { width: number; height: number } | null, number]>([
    ['without a viewport size', null, 1],
    ['with a zero width', { width: 0, height: 800 }, 1],
    ['with a zero height', { width: 1000, height: 0 }, 1],
    ['at scale 0', { width: 1000, height: 800 }, 0],
    ['with a size that is not a number', { width: Number.NaN, height: 800 }, 1],
  ])('shows the viewport at 0, 0, 50 × 40 %s', (_name, view, scale) => {
    const { state, minimap } = minimapOf([card], view)
    state.scale.value = scale
    expect(minimap.viewport.value).toEqual({ x: 0, y: 0, width: 50, height: 40 })
  })

  it('ignores a click without a viewport size', () => {
    expect(minimapOf([card], null).minimap.handleClick(75, 75)).toBeNull()
  })

  it('does not walk the notes again while the view moves', () => {
    const { state, minimap } = minimapOf([card])
    const marks = minimap.nodeMarks.value
    const rect = minimap.viewport.value
    state.offsetX.value = 120
    state.scale.value = 0.5
    expect(minimap.viewport.value).not.toEqual(rect)
    expect(minimap.nodeMarks.value).toBe(marks)
    state.selected.value = ['a']
    expect(minimap.nodeMarks.value).not.toBe(marks)
  })

  it('follows notes changed in place: every field when tracked, places and sizes by the layout version when given one', () => {
    const notes = () => [reactive<MinimapNode>({ ...card }), reactive<MinimapNode>({ ...card, id: 'b', canvas_x: 400 })]
    const tracked = notes()
    const plain = minimapOf(tracked).minimap
    expect(plain.nodeMarks.value[1]!.x).toBeCloseTo(10 + 500 * (130 / 800))
    tracked[1]!.canvas_x = 900
    expect(plain.bounds.value.maxX).toBe(1200)

    const versionedNotes = notes()
    const { state, minimap } = minimapOf(versionedNotes, undefined, { versioned: true })
    const before = minimap.nodeMarks.value
    versionedNotes[1]!.canvas_x = 900
    versionedNotes[0]!.width = 400
    // A drag's in-memory moves wait for the version the release raises.
    expect(minimap.nodeMarks.value).toBe(before)
    state.layoutVersion.value++
    expect(minimap.bounds.value).toMatchObject({ minX: -100, maxX: 1200 })
    expect(minimap.nodeMarks.value[0]!.width).toBeCloseTo(400 * minimap.minimapScale.value)
    // A colour shows at once.
    versionedNotes[0]!.color_theme = '#00ff00'
    expect(minimap.nodeMarks.value[0]!.fill).toBe('#00ff00')
  })
})

describe('the minimap element', () => {
  let unmount = () => {}
  afterEach(() => {
    unmount()
    vi.useRealTimers()
  })

  const mark: MinimapMark = { id: 'a', x: 42.5, y: 42.5, width: 65, height: 39, fill: '#ff0000', opacity: 0.6 }

  function show(props: { visible: boolean; marks: MinimapMark[] }) {
    const state = shallowReactive({ ...props, minimapSize: 150, viewportX: 1, viewportY: 2, viewportWidth: 50, viewportHeight: 40 })
    const clicks: MouseEvent[] = []
    const parentPresses: string[] = []
    const host = document.createElement('div')
    host.addEventListener('pointerdown', () => parentPresses.push('pointerdown'))
    host.addEventListener('dblclick', () => parentPresses.push('dblclick'))
    document.body.appendChild(host)
    const app = createApp({
      render: () =>
        h(CanvasMinimap, {
          ...state,
          marks: toRef(state, 'marks'),
          count: state.marks.length,
          onClick: (e: MouseEvent) => clicks.push(e),
        }),
    })
    app.mount(host)
    unmount = () => {
      app.unmount()
      host.remove()
    }
    return { host, state, clicks, parentPresses }
  }

  const frames = async (n: number) => {
    for (let i = 0; i < n; i++) await new Promise((done) => requestAnimationFrame(() => done(undefined)))
    await nextTick()
  }
  /** The 50 ms the marks wait for, then `n` frames. */
  const afterDelay = async (n: number) => {
    await new Promise((done) => setTimeout(done, 60))
    await frames(n)
  }

  it('adds the marks 50 ms and two frames after it first has any, the viewport rectangle at once, and keeps them', async () => {
    vi.useFakeTimers()
    const { host, state } = show({ visible: true, marks: [] })
    expect(host.querySelector('.minimap')).toBeNull()
    state.marks = [mark]
    await nextTick()
    expect(host.querySelector('.minimap-viewport')).not.toBeNull()
    const marks = () => host.querySelectorAll('.minimap-mark').length
    await vi.advanceTimersByTimeAsync(49)
    expect(marks()).toBe(0)
    // The delay ends, then one frame passes, then the second.
    await vi.advanceTimersByTimeAsync(1)
    await vi.advanceTimersToNextFrame()
    await nextTick()
    expect(marks()).toBe(0)
    await vi.advanceTimersToNextFrame()
    await nextTick()
    expect(marks()).toBe(1)
    // Hidden and shown again, or given new marks, it waits no more.
    state.visible = false
    await nextTick()
    state.visible = true
    state.marks = [mark, { ...mark, id: 'b' }]
    await nextTick()
    expect(host.querySelectorAll('.minimap-mark')).toHaveLength(2)
  })

  it('works the marks out only when they are shown, not in the render that first shows the notes', async () => {
    const reads = vi.fn(() => [mark])
    const marks = computed(reads)
    const host = document.createElement('div')
    document.body.appendChild(host)
    const props = { visible: true, marks, count: 1, minimapSize: 150, viewportX: 0, viewportY: 0, viewportWidth: 50, viewportHeight: 40 }
    const app = createApp({ render: () => h(CanvasMinimap, props) })
    app.mount(host)
    unmount = () => {
      app.unmount()
      host.remove()
    }
    expect(host.querySelector('.minimap-viewport')).not.toBeNull()
    expect(reads).not.toHaveBeenCalled()
    await afterDelay(2)
    expect(reads).toHaveBeenCalledTimes(1)
    expect(host.querySelectorAll('.minimap-mark')).toHaveLength(1)
  })

  it('keeps the marks in step as they change, grow and shrink', async () => {
    const { host, state } = show({ visible: true, marks: [mark, { ...mark, id: 'b', x: 80 }] })
    await afterDelay(2)
    const attrs = () =>
      [...host.querySelectorAll('.minimap-mark')].map((r) =>
        ['x', 'y', 'width', 'height', 'fill', 'fill-opacity', 'rx'].map((a) => r.getAttribute(a)).join(' '),
      )
    expect(attrs()).toEqual(['42.5 42.5 65 39 #ff0000 0.6 1', '80 42.5 65 39 #ff0000 0.6 1'])
    state.marks = [{ ...mark, id: 'b', x: 80, opacity: 1, fill: 'var(--text-muted)' }]
    await nextTick()
    expect(attrs()).toEqual(['80 42.5 65 39 var(--text-muted) 1 1'])
    state.marks = [mark, { ...mark, id: 'c', y: 3, width: 3, height: 2 }, { ...mark, id: 'd' }]
    await nextTick()
    expect(attrs()).toEqual(['42.5 42.5 65 39 #ff0000 0.6 1', '42.5 3 3 2 #ff0000 0.6 1', '42.5 42.5 65 39 #ff0000 0.6 1'])
  })

  it('cancels what is pending when it goes before its marks are shown', async () => {
    const { host } = show({ visible: true, marks: [mark] })
    unmount()
    unmount = () => {}
    await afterDelay(3)
    expect(host.querySelector('.minimap-mark')).toBeNull()
  })

  it.each([
    ['hidden', false, [mark]],
    ['without marks', true, []],
  ])('draws nothing when %s', (_name, visible, marks) => {
    const { host } = show({ visible, marks })
    expect(host.querySelector('.minimap')).toBeNull()
  })

  it('draws one mark per note and the viewport, reports clicks and keeps presses from the background', async () => {
    const { host, state, clicks, parentPresses } = show({ visible: true, marks: [mark, { ...mark, id: 'b' }] })
    const root = host.querySelector<HTMLElement>('.minimap')!
    await afterDelay(2)
    expect(root.querySelectorAll('.minimap-mark')).toHaveLength(2)
    const first = root.querySelector('.minimap-mark')!
    expect([first.getAttribute('x'), first.getAttribute('fill'), first.getAttribute('fill-opacity'), first.getAttribute('rx')]).toEqual([
      '42.5',
      '#ff0000',
      '0.6',
      '1',
    ])
    const viewport = root.querySelector('.minimap-viewport')!
    expect([viewport.getAttribute('x'), viewport.getAttribute('width'), viewport.getAttribute('fill')]).toEqual(['1', '50', 'none'])

    state.viewportX = 30
    await nextTick()
    expect(root.querySelector('.minimap-viewport')!.getAttribute('x')).toBe('30')

    root.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 75, clientY: 75 }))
    expect(clicks).toHaveLength(1)
    expect(clicks[0]!.clientX).toBe(75)
    root.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    root.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    expect(parentPresses).toEqual([])
  })
})
