// The bubble canvas against a 2D context that records what is painted: each fill or stroke with the
// style, opacity and width in force, which path it paints (counted by beginPath) and that path's discs
// and lines.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, shallowReactive } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import CanvasLODCanvas, { type LiveCentres, type LODCanvasProps } from '../../../src/canvas/view/CanvasLODCanvas.vue'
import type { CanvasEdge } from '../../../src/canvas/view/canvasEdge'
import { fakeFrames, type Frames } from './viewStateHarness'

interface Paint {
  op: 'fill' | 'stroke'
  /** The number of the path painted: a fill and a stroke of one path share it. */
  path: number
  style: string
  alpha: number
  width: number
  discs: { x: number; y: number; r: number }[]
  lines: { x1: number; y1: number; x2: number; y2: number }[]
}

function recordingContext() {
  const paints: Paint[] = []
  const transforms: number[][] = []
  let clears = 0
  let paths = 0
  let discs: Paint['discs'] = []
  let lines: Paint['lines'] = []
  let at = { x: 0, y: 0 }
  const ctx = {
    fillStyle: '',
    strokeStyle: '',
    globalAlpha: 1,
    lineWidth: 1,
    lineCap: 'butt',
    setTransform: (...m: number[]) => transforms.push(m),
    clearRect: () => {
      clears += 1
      paints.length = 0
    },
    beginPath: () => {
      paths += 1
      discs = []
      lines = []
    },
    moveTo: (x: number, y: number) => (at = { x, y }),
    lineTo: (x: number, y: number) => {
      lines.push({ x1: at.x, y1: at.y, x2: x, y2: y })
      at = { x, y }
    },
    arc: (x: number, y: number, r: number) => discs.push({ x, y, r }),
    fill: () =>
      paints.push({ op: 'fill', path: paths, style: ctx.fillStyle, alpha: ctx.globalAlpha, width: 0, discs, lines: [] }),
    stroke: () =>
      paints.push({ op: 'stroke', path: paths, style: ctx.strokeStyle, alpha: ctx.globalAlpha, width: ctx.lineWidth, discs, lines }),
  }
  return {
    ctx,
    /** What the last draw painted, in order. */
    paints,
    transforms,
    draws: () => clears,
    paths: () => paths,
  }
}

/** A note whose card centre is (x, y). */
function bubble(id: string, x: number, y: number, color: string | null = null): Node {
  return {
    id, title: id, file_path: null, markdown_content: '', node_type: 'note', canvas_x: x - 100, canvas_y: y - 60,
    width: 200, height: 120, z_index: 0, color_theme: color, is_collapsed: false, tags: null, workspace_id: null,
    checksum: null, created_at: 0, updated_at: 0, deleted_at: null,
  }
}

const line = (id: string, source: string, target: string, color = '#94a3b8'): CanvasEdge => ({
  id, source, target, x1: 0, y1: 0, x2: 100, y2: 100, color,
})

const RECT = { left: 10, top: 20, width: 1000, height: 800 }

let frames: Frames
let recorder: ReturnType<typeof recordingContext>
let rect = RECT
let unmount = () => {}

beforeEach(() => {
  frames = fakeFrames()
  recorder = recordingContext()
  rect = RECT
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () => recorder.ctx as unknown as CanvasRenderingContext2D,
  )
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockImplementation(
    () => ({ ...rect, x: rect.left, y: rect.top, right: rect.left + rect.width, bottom: rect.top + rect.height }) as DOMRect,
  )
  vi.stubGlobal('devicePixelRatio', 2)
})

afterEach(() => {
  unmount()
  unmount = () => {}
  vi.unstubAllGlobals()
})

type Props = LODCanvasProps

function mount(overrides: Partial<Props> = {}) {
  const radii = new Map<string, number>()
  const props = shallowReactive<Props>({
    nodes: [],
    layoutVersion: 0,
    edges: [],
    highlightedEdgeIds: new Set(),
    edgeStrokeWidth: 2,
    highlightColor: '#f59e0b',
    scale: 1,
    offsetX: 0,
    offsetY: 0,
    selectedNodeIds: [],
    highlightedNodeIds: new Set(),
    draggingNodeId: null,
    hoveredNodeId: null,
    getLODRadius: (id) => radii.get(id) ?? 10,
    livePositions: null,
    ...overrides,
  })
  const events: unknown[][] = []
  const record = (name: string) => (...args: unknown[]) => events.push([name, ...args])
  const parentSaw: string[] = []
  const host = document.createElement('div')
  for (const type of ['pointerdown', 'dblclick', 'contextmenu']) host.addEventListener(type, () => parentSaw.push(type))
  document.body.appendChild(host)
  const app = createApp({
    render: () =>
      h(CanvasLODCanvas, {
        ...props,
        'onNode-pointerdown': record('node-pointerdown'),
        'onNode-pointerenter': record('node-pointerenter'),
        'onNode-pointerleave': record('node-pointerleave'),
        'onNode-dblclick': record('node-dblclick'),
        'onNode-contextmenu': record('node-contextmenu'),
        'onCanvas-contextmenu': record('canvas-contextmenu'),
        'onCanvas-dblclick': record('canvas-dblclick'),
      }),
  })
  app.mount(host)
  unmount = () => {
    app.unmount()
    host.remove()
  }
  const canvas = host.querySelector<HTMLCanvasElement>('canvas.lod-canvas')!
  /** Fires a mouse or pointer event at canvas point (x, y) under the current view. */
  const at = (type: string, x: number, y: number, Ctor: typeof MouseEvent = PointerEvent) => {
    const event = new Ctor(type, {
      bubbles: true,
      cancelable: true,
      clientX: rect.left + props.offsetX + x * props.scale,
      clientY: rect.top + props.offsetY + y * props.scale,
    })
    canvas.dispatchEvent(event)
    return event
  }
  /** Names of the events emitted since the last call. */
  const emitted = () => events.splice(0).map(([name, ...args]) => [name, ...args.filter((a) => typeof a === 'string')])
  return { props, radii, canvas, at, emitted, parentSaw }
}

const discOf = (paint: Paint | undefined) => paint?.discs[0]

describe('the bubble canvas', () => {
  it('sizes its pixels to its displayed size times the pixel ratio, at mount and on every resize', () => {
    const { canvas } = mount()
    expect([canvas.width, canvas.height]).toEqual([2000, 1600])
    expect(canvas.classList.contains('lod-canvas')).toBe(true)
    const before = recorder.draws()
    rect = { ...RECT, width: 300, height: 200 }
    vi.stubGlobal('devicePixelRatio', undefined)
    window.dispatchEvent(new Event('resize'))
    expect([canvas.width, canvas.height]).toEqual([300, 200])
    expect(recorder.draws()).toBe(before + 1)
  })

  it('follows its own size when the viewport changes without the window', () => {
    const observers: (() => void)[] = []
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: () => void) {
          observers.push(callback)
        }
        observe() {}
        disconnect() {}
      },
    )
    const { canvas } = mount()
    const before = recorder.draws()
    observers[0]!() // the report that comes with observing: nothing changed
    expect(recorder.draws()).toBe(before)
    rect = { ...RECT, width: 640 }
    observers[0]!()
    expect([canvas.width, canvas.height]).toEqual([1280, 1600])
    expect(recorder.draws()).toBe(before + 1)
  })

  it('draws in canvas units: pixel ratio, then offsets, then the view scale', () => {
    mount({ scale: 0.5, offsetX: 30, offsetY: -40 })
    expect(recorder.transforms.at(-1)).toEqual([1, 0, 0, 1, 60, -80])
  })

  it('paints links first, then plain notes per colour, each filled and outlined, then highlighted, then selected or hovered ones', () => {
    const nodes = [
      bubble('plain', 0, 0),
      bubble('red', 100, 0, '#ff0000'),
      bubble('near', 200, 0),
      bubble('chosen', 300, 0, '#00ff00'),
      bubble('under', 400, 0),
      bubble('plain2', 500, 0),
    ]
    mount({
      nodes,
      edges: [line('e1', 'plain', 'red'), line('e2', 'red', 'near', '#123456'), line('hot', 'near', 'chosen', '#123456')],
      highlightedEdgeIds: new Set(['hot']),
      highlightedNodeIds: new Set(['near']),
      selectedNodeIds: ['chosen'],
      hoveredNodeId: 'under',
      scale: 0.5,
    })
    const first = recorder.paints[0]!.path
    const summary = recorder.paints.map((p) => [p.path - first, p.op, p.style, p.alpha, p.width, p.discs.length + p.lines.length])
    expect(summary).toEqual([
      [0, 'stroke', '#94a3b8', 0.12, 2, 1],
      [1, 'stroke', '#123456', 0.12, 2, 1],
      [2, 'stroke', '#f59e0b', 1, 4.4, 1],
      [3, 'fill', '#3b82f6', 1, 0, 1], // plain
      [3, 'stroke', 'rgba(255, 255, 255, 0.3)', 1, 4, 1],
      [4, 'fill', '#3b82f6', 1, 0, 1], // plain2, with plain as its colour comes first
      [4, 'stroke', 'rgba(255, 255, 255, 0.3)', 1, 4, 1],
      [5, 'fill', '#ff0000', 1, 0, 1], // red
      [5, 'stroke', 'rgba(255, 255, 255, 0.3)', 1, 4, 1],
      [6, 'fill', 'rgba(59, 130, 246, 0.3)', 1, 0, 1], // near: two halos, body, outline
      [7, 'fill', 'rgba(59, 130, 246, 0.5)', 1, 0, 1],
      [8, 'fill', '#3b82f6', 1, 0, 1],
      [8, 'stroke', '#60a5fa', 1, 6, 1],
      [9, 'fill', 'rgba(59, 130, 246, 0.5)', 1, 0, 1], // chosen: one halo
      [10, 'fill', '#00ff00', 1, 0, 1],
      [10, 'stroke', '#3b82f6', 1, 6, 1],
      [11, 'fill', 'rgba(59, 130, 246, 0.3)', 1, 0, 1], // under: the hover's halo
      [12, 'fill', '#3b82f6', 1, 0, 1],
      [12, 'stroke', '#60a5fa', 1, 6, 1],
    ])
    const discs = recorder.paints.filter((p) => p.op === 'fill').map((p) => [discOf(p)!.x, discOf(p)!.r])
    expect(discs).toEqual([
      [0, 10], [500, 10], [100, 10],
      [200, 18], [200, 15], [200, 10 * 1.08],
      [300, 16], [300, 10 * 1.08],
      [400, 16], [400, 10],
    ])
  })

  it('keeps links at 0.35 while none is highlighted', () => {
    mount({ nodes: [bubble('a', 0, 0), bubble('b', 50, 0)], edges: [line('e', 'a', 'b')], highlightedEdgeIds: new Set(['elsewhere']) })
    expect(recorder.paints[0]).toMatchObject({ op: 'stroke', alpha: 0.35, lines: [{ x1: 0, y1: 0, x2: 100, y2: 100 }] })
  })

  it.each([
    ['dragged', { draggingNodeId: 'a' }, 11.5],
    ['dragged and selected', { draggingNodeId: 'a', selectedNodeIds: ['a'] }, 11.5],
    ['selected', { selectedNodeIds: ['a'] }, 10.8],
    ['highlighted', { highlightedNodeIds: new Set(['a']) }, 10.8],
    ['hovered', { hoveredNodeId: 'a' }, 10],
  ] as const)('draws a %s bubble with its body radius', (_name, marks, radius) => {
    mount({ nodes: [bubble('a', 0, 0)], ...marks })
    const body = recorder.paints.filter((p) => p.op === 'fill' && !p.style.startsWith('rgba'))
    expect(body.map((p) => discOf(p)!.r)).toEqual([radius])
  })

  it('draws no bubble smaller than 4 pixels and hits within 9 pixels', () => {
    const { at, emitted } = mount({ nodes: [bubble('small', 0, 0), bubble('far', 5000, 0)], scale: 0.05 })
    expect(recorder.paints.map((p) => [p.op, p.width, p.discs.map((d) => d.r)])).toEqual([
      ['fill', 0, [80]],
      ['stroke', 40, [80]],
      ['fill', 0, [80]],
      ['stroke', 40, [80]],
    ])

    const cases: [number, number, string][] = [
      [179, 0, 'node-dblclick'],
      [0, -179, 'node-dblclick'],
      [127, 127, 'node-dblclick'], // 179.6 units away
      [181, 0, 'canvas-dblclick'],
    ]
    for (const [dx, dy, expected] of cases) {
      at('dblclick', dx, dy, MouseEvent)
      expect(emitted()[0]![0]).toBe(expected)
    }
  })

  it('hits by the bubble radius when it is larger than the minimum', async () => {
    const { props, radii, at, emitted } = mount()
    radii.set('hub', 60)
    props.nodes = [bubble('hub', 0, 0)]
    await nextTick()
    at('dblclick', 59, 0, MouseEvent)
    at('dblclick', 61, 0, MouseEvent)
    expect(emitted()).toEqual([['node-dblclick', 'hub'], ['canvas-dblclick']])
  })

  it('gives a hit to the last of overlapping bubbles', () => {
    const { at, emitted } = mount({ nodes: [bubble('first', 0, 0), bubble('second', 5, 0), bubble('apart', 300, 0)] })
    at('pointerdown', 2, 0)
    expect(emitted()).toEqual([['node-pointerdown', 'second']])
  })

  it('draws from the live positions where there are some, both ends for a link', () => {
    const live: LiveCentres = { index: new Map([['a', 1], ['b', 0]]), xy: new Float64Array([500, 600, 700, 800]) }
    const { at, emitted } = mount({
      nodes: [bubble('a', 0, 0), bubble('b', 10, 10), bubble('still', 40, 40)],
      edges: [line('ab', 'a', 'b'), line('a-still', 'a', 'still')],
      livePositions: live,
    })
    expect(recorder.paints.filter((p) => p.lines.length > 0).map((p) => p.lines)).toEqual([
      [{ x1: 700, y1: 800, x2: 500, y2: 600 }],
      [{ x1: 0, y1: 0, x2: 100, y2: 100 }],
    ])
    expect(recorder.paints.map((p) => [p.op, p.discs.map((d) => [d.x, d.y])]).slice(2)).toEqual([
      ['fill', [[700, 800]]],
      ['stroke', [[700, 800]]],
      ['fill', [[500, 600]]],
      ['stroke', [[500, 600]]],
      ['fill', [[40, 40]]],
      ['stroke', [[40, 40]]],
    ])
    at('pointerdown', 700, 800)
    expect(emitted()).toEqual([['node-pointerdown', 'a']])
  })

  // The view: 1000 × 800 pixels at scale 0.5, offset (−500, −400), so canvas units 1000…3000 by
  // 800…2400. Every bubble has radius 10 (outline 2 units); links are 2 units wide.
  it.each([
    ['a note inside', 'note', [2000, 1500], true],
    ['a note whose disc reaches over the left edge', 'note', [992, 1500], true],
    ['a note just past the left edge', 'note', [985, 1500], false],
    ['a note far below', 'note', [2000, 9000], false],
    ['a link crossing the view with both ends outside', 'link', [0, 1500, 5000, 1500], true],
    ['a link wholly above', 'link', [1000, 0, 3000, 700], false],
    ['a link ending just inside the right edge', 'link', [3001, 1000, 4000, 1000], true],
    ['a link just past the right edge', 'link', [3003, 1000, 4000, 1000], false],
  ] as const)('paints %s: %s', (_name, kind, at, painted) => {
    const nodes = kind === 'note' ? [bubble('x', at[0], at[1])] : [bubble('s', 20000, 20000), bubble('t', 20000, 20100)]
    const edges = kind === 'link' ? [{ ...line('l', 's', 't'), x1: at[0], y1: at[1], x2: at[2]!, y2: at[3]! }] : []
    mount({ nodes, edges, scale: 0.5, offsetX: -500, offsetY: -400 })
    const drawn = recorder.paints.filter((p) => (kind === 'note' ? p.discs.length : p.lines.length) > 0)
    expect(drawn.length > 0).toBe(painted)
  })

  it('paints a link out of view when its live ends bring it in, and the other way round', () => {
    const nodes = [bubble('a', 20000, 20000), bubble('b', 20000, 20100), bubble('c', 0, 0), bubble('d', 10, 10)]
    const live: LiveCentres = { index: new Map([['a', 0], ['b', 1], ['c', 2], ['d', 3]]), xy: new Float64Array([100, 100, 200, 200, 30000, 0, 30000, 10]) }
    mount({ nodes, edges: [{ ...line('ab', 'a', 'b'), x1: 20000, y1: 20000, x2: 20000, y2: 20100 }, line('cd', 'c', 'd')], livePositions: live })
    expect(recorder.paints.filter((p) => p.lines.length > 0).map((p) => p.lines)).toEqual([[{ x1: 100, y1: 100, x2: 200, y2: 200 }]])
    expect(recorder.paints.filter((p) => p.op === 'fill').map((p) => [p.discs[0]!.x, p.discs[0]!.y])).toEqual([[100, 100], [200, 200]])
  })

  it('follows a new frame of live positions in the next animation frame', async () => {
    const index = new Map([['a', 0]])
    const { props } = mount({ nodes: [bubble('a', 0, 0)], livePositions: { index, xy: new Float64Array([1, 2]) } })
    props.livePositions = { index, xy: new Float64Array([3, 4]) }
    await nextTick()
    frames.run()
    expect(discOf(recorder.paints.find((p) => p.op === 'fill'))).toMatchObject({ x: 3, y: 4 })
  })

  // One big path of thousands of shapes is far slower for the software rasteriser, which resolves the
  // overlaps of a path before blending it, than the same shapes each on a path of its own.
  it('draws each plain link and each plain note on a path of its own, grouped by colour', () => {
    const colours = ['#111111', '#222222', '#333333']
    // All within the 1000 × 800 view.
    const nodes = Array.from({ length: 3000 }, (_, i) => bubble(`n${i}`, (i % 100) * 10, Math.floor(i / 100) * 25, colours[i % 3]!))
    const edges = Array.from({ length: 6000 }, (_, i) => line(`e${i}`, `n${i % 3000}`, `n${(i * 7) % 3000}`, i % 2 ? '#aaaaaa' : '#bbbbbb'))
    const before = recorder.paths()
    mount({ nodes, edges })
    const paints = recorder.paints
    expect(recorder.paths() - before).toBe(6000 + 3000)
    expect(paints).toHaveLength(6000 + 2 * 3000)
    expect(paints.every((p) => p.discs.length + p.lines.length === 1)).toBe(true)

    /** Runs of equal keys, as [key, length]. */
    const runs = (keys: string[]) =>
      keys.reduce<[string, number][]>((out, key) => {
        const last = out.at(-1)
        if (last && last[0] === key) last[1] += 1
        else out.push([key, 1])
        return out
      }, [])
    const links = paints.slice(0, 6000)
    expect(runs(links.map((p) => `${p.op} ${p.style} ${p.alpha} ${p.width}`))).toEqual([
      ['stroke #bbbbbb 0.35 2', 3000],
      ['stroke #aaaaaa 0.35 2', 3000],
    ])
    const notes = paints.slice(6000)
    const fills = notes.filter((_, k) => k % 2 === 0)
    const outlines = notes.filter((_, k) => k % 2 === 1)
    expect(runs(fills.map((p) => `${p.op} ${p.style}`))).toEqual([
      ['fill #111111', 1000],
      ['fill #222222', 1000],
      ['fill #333333', 1000],
    ])
    expect(runs(outlines.map((p) => `${p.op} ${p.style} ${p.width}`))).toEqual([['stroke rgba(255, 255, 255, 0.3) 2', 3000]])
    expect(outlines.every((p, k) => p.path === fills[k]!.path)).toBe(true)
    expect(new Set(paints.map((p) => p.path)).size).toBe(6000 + 3000)
  })
})

describe('pointer events on the bubble canvas', () => {
  const two = () => [bubble('a', 0, 0), bubble('b', 100, 0)]

  it('reports entering and leaving bubbles as the pointer moves', () => {
    const { canvas, at, emitted } = mount({ nodes: two() })
    at('pointermove', 0, 0)
    at('pointermove', 3, 0)
    at('pointermove', 100, 0)
    at('pointermove', 50, 50)
    at('pointermove', 0, 0)
    canvas.dispatchEvent(new PointerEvent('pointerleave'))
    canvas.dispatchEvent(new PointerEvent('pointerleave'))
    expect(emitted()).toEqual([
      ['node-pointerenter', 'a'],
      ['node-pointerleave'],
      ['node-pointerenter', 'b'],
      ['node-pointerleave'],
      ['node-pointerenter', 'a'],
      ['node-pointerleave'],
    ])
  })

  it.each(['pointerup', 'pointercancel'])('reports no hover from a press on a bubble until the %s', (end) => {
    const { canvas, at, emitted } = mount({ nodes: two() })
    at('pointermove', 0, 0)
    at('pointerdown', 0, 0)
    expect(emitted()).toEqual([['node-pointerenter', 'a'], ['node-pointerdown', 'a']])
    at('pointermove', 100, 0)
    canvas.dispatchEvent(new PointerEvent('pointerleave'))
    expect(emitted()).toEqual([])
    // Released over another element that keeps the event to itself: the window hears it first.
    const elsewhere = document.createElement('div')
    document.body.appendChild(elsewhere)
    elsewhere.addEventListener(end, (e) => e.stopPropagation())
    elsewhere.dispatchEvent(new PointerEvent(end, { bubbles: true }))
    elsewhere.remove()
    at('pointermove', 100, 0)
    expect(emitted()).toEqual([['node-pointerleave'], ['node-pointerenter', 'b']])
  })

  it('keeps a press on a bubble from the background, and lets a press beside every bubble through', () => {
    const { at, emitted, parentSaw } = mount({ nodes: two() })
    at('pointerdown', 0, 0)
    expect(parentSaw).toEqual([])
    window.dispatchEvent(new PointerEvent('pointerup'))
    at('pointerdown', 50, 300)
    expect(emitted()).toEqual([['node-pointerdown', 'a']])
    expect(parentSaw).toEqual(['pointerdown'])
    // A press on nothing does not silence the hover.
    at('pointermove', 100, 0)
    expect(emitted()).toEqual([['node-pointerenter', 'b']])
  })

  it('answers double clicks itself, on a bubble or beside one', () => {
    const { at, emitted, parentSaw } = mount({ nodes: two() })
    at('dblclick', 100, 0, MouseEvent)
    at('dblclick', 50, 300, MouseEvent)
    expect(emitted()).toEqual([['node-dblclick', 'b'], ['canvas-dblclick']])
    expect(parentSaw).toEqual([])
  })

  it('prevents the browser menu on a context click', () => {
    const { at, emitted } = mount({ nodes: two() })
    const onBubble = at('contextmenu', 0, 0, MouseEvent)
    const beside = at('contextmenu', 50, 300, MouseEvent)
    expect([onBubble.defaultPrevented, beside.defaultPrevented]).toEqual([true, true])
    expect(emitted()).toEqual([['node-contextmenu', 'a'], ['canvas-contextmenu']])
  })
})

describe('when the bubble canvas draws', () => {
  it('draws a view change at once and a second one in the same frame only in the next frame', async () => {
    const { props } = mount({ nodes: [bubble('a', 0, 0)] })
    frames.run()
    const start = recorder.draws()
    props.scale = 0.5
    await nextTick()
    expect(recorder.draws()).toBe(start + 1)
    props.offsetX = 40
    await nextTick()
    props.offsetY = 10
    await nextTick()
    expect(recorder.draws()).toBe(start + 1)
    frames.run()
    expect(recorder.draws()).toBe(start + 2)
    expect(recorder.transforms.at(-1)).toEqual([1, 0, 0, 1, 80, 20])
    frames.drain()
    expect(recorder.draws()).toBe(start + 2)
  })

  it('draws data changes in the next frame, once for several', async () => {
    const { props } = mount({ nodes: [bubble('a', 0, 0)] })
    frames.drain()
    const start = recorder.draws()
    props.nodes = [bubble('a', 50, 0)]
    props.selectedNodeIds = ['a']
    await nextTick()
    props.hoveredNodeId = 'a'
    await nextTick()
    expect(recorder.draws()).toBe(start)
    expect(frames.pending()).toBe(1)
    frames.run()
    expect(recorder.draws()).toBe(start + 1)
    expect(discOf(recorder.paints.find((p) => p.style === '#3b82f6' && p.op === 'fill'))!.x).toBe(50)
  })

  // An undone layout moved the notes in place: the links followed, the bubbles stayed until a wheel step.
  it('draws a note moved in place at its new centre once the layout version says so, and hits it there', async () => {
    const a = bubble('a', 0, 0)
    const { props, at, emitted } = mount({ nodes: [a] })
    frames.drain()
    a.canvas_x += 300
    props.layoutVersion += 1
    await nextTick()
    frames.run()
    expect(discOf(recorder.paints.find((p) => p.style === '#3b82f6' && p.op === 'fill'))!.x).toBe(300)
    at('pointerdown', 300, 0)
    expect(emitted()).toEqual([['node-pointerdown', 'a']])
  })

  it('reports each drawing time', async () => {
    const times: number[] = []
    const { props } = mount({ onRenderTime: (ms) => times.push(ms) })
    frames.drain()
    props.scale = 2
    await nextTick()
    expect(times).toHaveLength(2)
    expect(times.every((ms) => ms >= 0)).toBe(true)
  })

  it('leaves nothing behind when it goes away', async () => {
    const removed: string[] = []
    const remove = window.removeEventListener.bind(window)
    vi.spyOn(window, 'removeEventListener').mockImplementation((type, listener, options) => {
      removed.push(`${type}${options === true ? ' (capture)' : ''}`)
      remove(type, listener, options)
    })
    const { props, at } = mount({ nodes: [bubble('a', 0, 0)] })
    at('pointerdown', 0, 0)
    props.nodes = [bubble('a', 10, 0)]
    await nextTick()
    expect(frames.pending()).toBe(1)
    unmount()
    unmount = () => {}
    expect(frames.pending()).toBe(0)
    expect(removed).toEqual(expect.arrayContaining(['resize', 'pointerup (capture)', 'pointercancel (capture)']))
    const draws = recorder.draws()
    window.dispatchEvent(new Event('resize'))
    expect(recorder.draws()).toBe(draws)
  })
})
