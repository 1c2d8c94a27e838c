import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import { fittedZoom, useNodeNavigation } from '../../../src/canvas/view/useNodeNavigation'

function note(id: string, title: string, extra: Partial<Node> = {}): Node {
  return {
    id, title, file_path: null, markdown_content: null, node_type: 'note', canvas_x: 0, canvas_y: 0, width: 200,
    height: 120, z_index: 0, color_theme: null, is_collapsed: false, tags: null, workspace_id: null, checksum: null,
    created_at: 0, updated_at: 0, deleted_at: null, ...extra,
  }
}

// Animation frames run when the test says, at the time it says.
let now = 0
let frames: FrameRequestCallback[] = []
beforeEach(() => {
  now = 1000
  frames = []
  vi.spyOn(performance, 'now').mockImplementation(() => now)
  vi.stubGlobal('requestAnimationFrame', (fn: FrameRequestCallback) => frames.push(fn))
  vi.stubGlobal('cancelAnimationFrame', () => {
    frames = []
  })
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})
function frameAt(ms: number): void {
  now = 1000 + ms
  const due = frames
  frames = []
  for (const fn of due) fn(now)
}

function navigation(nodes: Node[], canvas: { width: number; height: number } | null = { width: 1000, height: 600 }) {
  const element = canvas ? document.createElement('div') : null
  if (element && canvas) {
    element.getBoundingClientRect = () => ({ ...canvas, x: 0, y: 0, left: 0, top: 0, right: canvas.width, bottom: canvas.height, toJSON: () => ({}) })
  }
  const scale = ref(0.5)
  const offsetX = ref(0)
  const offsetY = ref(0)
  const neighborhoodMode = ref(false)
  const visual = new Map<string, Node>()
  const selectNode = vi.fn()
  const nav = useNodeNavigation({
    getFilteredNodes: () => nodes,
    getNode: (id) => nodes.find((n) => n.id === id),
    getVisualNode: (id) => visual.get(id),
    selectNode,
    canvasRef: ref(element),
    scale,
    offsetX,
    offsetY,
    neighborhoodMode,
  })
  const view = () => [scale.value, offsetX.value, offsetY.value]
  return { nav, scale, offsetX, offsetY, neighborhoodMode, visual, selectNode, view }
}

describe('navigating by link text', () => {
  const nodes = [
    note('t', 'Target Note', { canvas_x: 100, canvas_y: 40 }),
    note('p', 'Filed', { file_path: '/vault/notes/filed-away.md', canvas_x: 0, canvas_y: 0 }),
    note('m', 'My note', { canvas_x: 600, canvas_y: 300, width: 0, height: 0 }),
    note('s', 'state-of-art', { canvas_x: 0, canvas_y: 1000 }),
    note('d1', 'Twin', { file_path: '/vault/a/Twin.md' }),
    note('d2', 'Twin', { file_path: '/vault/b/Twin.md' }),
  ]

  it.each([
    ['the title in another case', 'target note', 't'],
    ['a file path', 'notes/filed-away', 'p'],
    ['a folder and a title', 'somewhere/My Note', 'm'],
    ['a folder to tell two titles apart', 'b/Twin', 'd2'],
    ['hyphens for blanks in the last segment', 'folder/my-note', 'm'],
    ['blanks for hyphens in the title', 'State of Art', 's'],
  ])('finds the note by %s', (_, text, id) => {
    const h = navigation(nodes)
    h.nav.navigateToNode(text)
    expect(h.selectNode).toHaveBeenCalledWith(id)
  })

  it('centres the note at once, keeping the zoom, with the default size for a note without one', () => {
    const h = navigation(nodes)
    h.nav.navigateToNode('folder/my-note')
    // 500 - (600 + 100) x 0.5 and 300 - (300 + 60) x 0.5
    expect(h.view()).toEqual([0.5, 150, 120])
    expect(frames).toEqual([])
  })

  it('an unknown text only logs a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const h = navigation(nodes)
    h.nav.navigateToNode('nowhere/at-all')
    expect(warn.mock.calls).toEqual([['Node not found: nowhere/at-all']])
    expect(h.view()).toEqual([0.5, 0, 0])
    expect(h.selectNode).not.toHaveBeenCalled()
  })

  it('a jump stops a running zoom, which would carry the view away again', () => {
    const h = navigation(nodes)
    h.nav.zoomToNode('t', 1)
    h.nav.navigateToNode('My note')
    frameAt(300)
    expect(h.view()).toEqual([0.5, 150, 120])
  })
})

describe('zooming to a note', () => {
  it.each([
    ['a 200 x 120 card in 1000 x 600: fit 4, capped at 2, clamped to 1.5', 1000, 600, 200, 120, 1.5],
    ['a 2000 x 1000 card in 1000 x 600: fit 0.4, clamped to 0.5', 1000, 600, 2000, 1000, 0.5],
    ['a 1000 x 500 card in 1000 x 600: fit 0.8', 1000, 600, 1000, 500, 0.8],
    ['the height decides when it is tighter', 2000, 300, 400, 400, 0.6],
  ])('without a zoom, %s', (_, cw, ch, w, hh, expected) => {
    expect(fittedZoom(cw, ch, w, hh)).toBeCloseTo(expected, 10)
  })

  it('animates scale and offsets along the ease-out curve over 300 ms and selects the note at the end', () => {
    const h = navigation([note('a', 'A', { canvas_x: 400, canvas_y: 200 })])
    h.nav.zoomToNode('a')
    // Target: scale 1.5, offsets 500 - 500 x 1.5 and 300 - 260 x 1.5.
    frameAt(0)
    expect(h.view()).toEqual([0.5, 0, 0])
    frameAt(150)
    const e = 1 - 0.5 ** 3
    expect(h.scale.value).toBeCloseTo(0.5 + 1 * e, 10)
    expect(h.offsetX.value).toBeCloseTo(-250 * e, 10)
    expect(h.offsetY.value).toBeCloseTo(-90 * e, 10)
    expect(h.selectNode).not.toHaveBeenCalled()
    frameAt(400)
    expect(h.view()).toEqual([1.5, -250, -90])
    expect(h.selectNode).toHaveBeenCalledWith('a')
    expect(frames).toEqual([])
  })

  it('a given zoom is used as it is, beyond the view limits too', () => {
    const h = navigation([note('a', 'A')])
    h.nav.zoomToNode('a', 4)
    frameAt(300)
    expect(h.view()).toEqual([4, 500 - 100 * 4, 300 - 60 * 4])
  })

  it('in neighbourhood mode the note is where the neighbourhood shows it', () => {
    const h = navigation([note('a', 'A')])
    h.neighborhoodMode.value = true
    h.visual.set('a', note('a', 'A', { canvas_x: 1000, canvas_y: 1000 }))
    h.nav.zoomToNode('a', 1)
    frameAt(300)
    expect(h.view()).toEqual([1, 500 - 1100, 300 - 1060])
  })

  it.each([
    ['an unknown note', [note('a', 'A')], 'b', { width: 1000, height: 600 }],
    ['no canvas element', [note('a', 'A')], 'a', null],
  ])('does nothing for %s', (_, nodes, id, canvas) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const h = navigation(nodes, canvas)
    h.nav.zoomToNode(id, 1)
    h.nav.navigateToNode(id === 'a' ? 'A' : 'B')
    expect(frames).toEqual([])
    expect(h.view()).toEqual([0.5, 0, 0])
  })
})
