import { beforeEach, describe, expect, it } from 'vitest'
import { nextTick, ref } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import type { Edge, Node } from '../../../src/bridge/contracts'
import { bubbleRadius, cardMeetsViewport, growMountedSet, useLevelOfDetail } from '../../../src/canvas/view/useLevelOfDetail'
import { useDisplayStore } from '../../../src/stores/display'
import { fakeFrames, mountWith, type Frames } from './viewStateHarness'

const node = (id: string, x = 0, y = 0): Node => ({
  id, title: id, file_path: null, markdown_content: '', node_type: 'note', canvas_x: x, canvas_y: y,
  width: 200, height: 120, z_index: 0, color_theme: null, is_collapsed: false, tags: null,
  workspace_id: null, checksum: null, created_at: 0, updated_at: 0, deleted_at: null,
})
const edge = (id: string, source: string, target: string): Edge => ({
  id, source_node_id: source, target_node_id: target, label: null, link_type: 'related', weight: 1,
  color: null, storyline_id: null, created_at: 0, directed: true,
})
const nodes = (count: number, prefix = 'n'): Node[] => Array.from({ length: count }, (_, i) => node(`${prefix}${i}`))
const edges = (count: number): Edge[] => Array.from({ length: count }, (_, i) => edge(`e${i}`, 'a', 'b'))

let frames: Frames

beforeEach(() => {
  setActivePinia(createPinia())
  frames = fakeFrames()
})

interface Setup {
  display?: Node[]
  visible?: Node[]
  filtered?: Node[]
  edges?: Edge[]
  scale?: number
  workspaceId?: string | null
}

// Inside a mounted component, as on the canvas; `unmount` ends it.
function lod(setup: Setup = {}) {
  const visibleNodes = ref<readonly Node[]>(setup.visible ?? [])
  const state = {
    displayNodes: ref<readonly Node[]>(setup.display ?? visibleNodes.value),
    visibleNodes,
    filteredNodes: ref<readonly Node[]>(setup.filtered ?? setup.display ?? visibleNodes.value),
    filteredEdges: ref<readonly Edge[]>(setup.edges ?? []),
    neighborhoodMode: ref(false),
    scale: ref(setup.scale ?? 1),
    workspaceId: ref<string | null>(setup.workspaceId ?? null),
    gestureActive: ref(false),
    editingId: ref<string | null>(null),
  }
  const mount = mountWith(() => useLevelOfDetail({ ...state, getEditingNodeId: () => state.editingId.value }))
  const cardIds = () => mount.result.lodCardNodes.value.map((n) => n.id)
  return { ...state, ...mount.result, unmount: mount.unmount, cardIds }
}

describe('bubbleRadius', () => {
  it.each([
    [0, 5], [1, 14], [3, 23], [7, 32], [15, 41], [31, 50], [63, 59], [70, 60], [5000, 60],
  ])('degree %s gives radius %s', (degree, radius) => {
    expect(Math.round(bubbleRadius(degree) * 1e9) / 1e9).toBe(radius)
  })
})

describe('growMountedSet', () => {
  it.each([
    ['budget 0 is exactly the wanted ids', ['x', 'a'], ['a', 'b', 'c'], 0, ['a', 'b', 'c']],
    ['a negative budget likewise', [], ['a', 'b'], -1, ['a', 'b']],
    ['keeps still-wanted ids and adds in wanted order', ['c', 'x'], ['a', 'b', 'c', 'd'], 2, ['c', 'a', 'b']],
    ['adds nothing beyond the budget', [], ['a', 'b', 'c'], 1, ['a']],
    ['kept ids do not use the budget', ['a', 'b'], ['a', 'b', 'c'], 1, ['a', 'b', 'c']],
    ['drops what is no longer wanted', ['a', 'b'], ['b'], 8, ['b']],
    ['nothing wanted', ['a'], [], 8, []],
  ])('%s', (_name, previous, wanted, budget, expected) => {
    expect([...growMountedSet(new Set(previous), wanted, budget)].sort()).toEqual([...expected].sort())
  })
})

describe('cardMeetsViewport', () => {
  // A 1000 × 600 viewport; the default slack is 40 screen pixels.
  const size = { width: 1000, height: 600 }
  const at = (scale: number, offsetX = 0, offsetY = 0) => ({ scale, offsetX, offsetY })
  const box = (x: number, y: number, width = 200, height = 100) => ({ x, y, width, height })
  it.each([
    ['wholly inside', box(100, 100), at(1), true],
    ['partly over the left edge', box(-150, 100), at(1), true],
    ['beyond the left edge within the slack', box(-230, 100), at(1), true],
    ['beyond the left edge past the slack', box(-250, 100), at(1), false],
    ['past the right edge', box(1041, 100), at(1), false],
    ['within the slack below', box(100, 630), at(1), true],
    ['past the bottom', box(100, 641), at(1), false],
    ['above the top', box(100, -141), at(1), false],
    ['far off on the plane, brought in by the offset', box(5000, 0), at(1, -4900), true],
    ['inside only once the zoom shrinks the plane', box(1500, 100), at(0.5), true],
    ['outside at a larger zoom', box(1500, 100), at(2), false],
    ['a position that is not a number counts as seen', box(Number.NaN, 0), at(1), true],
  ])('%s', (_name, b, view, expected) => {
    expect(cardMeetsViewport(b, view, size)).toBe(expected)
  })

  it('counts every card as seen until the viewport is measured', () => {
    expect(cardMeetsViewport(box(1e6, 1e6), at(1), null)).toBe(true)
  })
})

describe('size classes', () => {
  it.each([
    // nodes, edges, large, huge, massive
    [500, 1500, false, false, false],
    [501, 0, true, false, false],
    [0, 1501, true, false, false],
    [1001, 0, true, true, false],
    [0, 2001, true, true, false],
    [2000, 4000, true, true, false],
    [2001, 0, true, true, true],
    [0, 4001, true, true, true],
  ])('%s notes and %s links: large %s, huge %s, massive %s', (n, e, large, huge, massive) => {
    const l = lod({ display: nodes(n), edges: edges(e) })
    expect([l.isLargeGraph.value, l.isHugeGraph.value, l.isMassiveGraph.value]).toEqual([large, huge, massive])
    l.neighborhoodMode.value = true
    expect([l.isLargeGraph.value, l.isHugeGraph.value, l.isMassiveGraph.value]).toEqual([false, false, false])
    l.unmount()
  })

  it.each([
    // scale, large graph, text hidden, simple edges
    [0.09, false, true, true],
    [0.1, false, false, true],
    [0.33, false, false, true],
    [1 / 3, false, false, false],
    [1, false, false, false],
    [1, true, false, true],
  ])('at scale %s (large %s) text hidden %s, simple edges %s', (scale, large, hidden, simple) => {
    const l = lod({ display: nodes(large ? 501 : 10), scale })
    expect([l.isTextHidden.value, l.useSimpleEdges.value]).toEqual([hidden, simple])
    l.unmount()
  })
})

describe('collapsed cards', () => {
  // Each step sets the scale and expects the state after it.
  it.each([
    ['small graph', 10, [[0.6, false], [0.5, false], [0.49, true], [0.54, true], [0.55, false], [0.5, false], [0.3, true]]],
    ['massive graph', 2001, [[0.8, false], [0.71, false], [0.69, true], [0.74, true], [0.75, false], [0.7, false]]],
  ] as const)('%s with threshold 0.5', (_name, count, steps) => {
    const l = lod({ display: nodes(count) })
    for (const [scale, collapsed] of steps) {
      l.scale.value = scale
      expect([scale, l.isSemanticZoomCollapsed.value]).toEqual([scale, collapsed])
    }
    l.unmount()
  })

  it('starts collapsed below the threshold and follows a changed threshold', () => {
    localStorage.setItem('kavex-semantic-zoom-threshold', '0.3')
    useDisplayStore().reload()
    const l = lod({ scale: 0.29 })
    expect(l.isSemanticZoomCollapsed.value).toBe(true)
    l.scale.value = 0.34
    expect(l.isSemanticZoomCollapsed.value).toBe(true)
    l.scale.value = 0.35
    expect(l.isSemanticZoomCollapsed.value).toBe(false)
    useDisplayStore().semanticZoomThreshold = 0.5
    expect(l.isSemanticZoomCollapsed.value).toBe(true)
    l.unmount()
  })
})

describe('bubble mode', () => {
  it('the zoom switch turns on below 0.15 with more than 20 visible, and off from 0.2', async () => {
    const l = lod({ visible: nodes(150), scale: 1 })
    const steps: [number, number, boolean][] = [
      [0.14, 150, true],
      [0.19, 150, true],
      [0.2, 150, false],
      [0.1, 15, false],
      [0.1, 21, true],
      [0.1, 11, false],
      [0.1, 20, false],
      [0.149, 21, true],
      [0.199, 12, true],
    ]
    for (const [scale, count, on] of steps) {
      l.scale.value = scale
      l.visibleNodes.value = nodes(count)
      await nextTick()
      expect([scale, count, l.isLODMode.value]).toEqual([scale, count, on])
    }
    l.unmount()
  })

  it('the zoom switch holds while a gesture runs and catches up when it ends', async () => {
    const l = lod({ visible: nodes(150), scale: 1 })
    l.gestureActive.value = true
    l.scale.value = 0.1
    await nextTick()
    expect(l.isLODMode.value).toBe(false)
    l.gestureActive.value = false
    await nextTick()
    expect(l.isLODMode.value).toBe(true)
    l.gestureActive.value = true
    l.scale.value = 1
    await nextTick()
    expect(l.isLODMode.value).toBe(true)
    l.gestureActive.value = false
    await nextTick()
    expect(l.isLODMode.value).toBe(false)
    l.unmount()
  })

  it('a low zoom at creation starts in bubbles', () => {
    const l = lod({ visible: nodes(30), scale: 0.1 })
    expect(l.isLODMode.value).toBe(true)
    l.unmount()
  })

  it('501 visible notes are bubbles, and the note being edited keeps its card above them', async () => {
    const visible = nodes(501)
    const l = lod({ visible })
    expect(l.isLODMode.value).toBe(true)
    expect(l.lodCircleNodes.value).toHaveLength(501)
    expect(l.cardIds()).toEqual([])
    l.editingId.value = 'n7'
    await nextTick()
    frames.run()
    await nextTick()
    expect(l.cardIds()).toEqual(['n7'])
    expect(l.lodCircleNodes.value).toHaveLength(500)
    expect(l.lodCircleNodes.value.some((n) => n.id === 'n7')).toBe(false)
    // An edited note out of view gets no card.
    l.editingId.value = 'elsewhere'
    await nextTick()
    expect(l.cardIds()).toEqual([])
    expect(l.lodCircleNodes.value).toHaveLength(501)

    l.visibleNodes.value = visible.slice(0, 500)
    await nextTick()
    expect(l.isLODMode.value).toBe(false)
    expect(l.lodCircleNodes.value).toEqual([])
    frames.drain()
    await nextTick()
    expect(l.cardIds()).toHaveLength(500)
    l.unmount()
  })

  it('follows a changed threshold from the display settings', async () => {
    const l = lod({ visible: nodes(300) })
    expect(l.isLODMode.value).toBe(false)
    const display = useDisplayStore()
    display.setupListener()
    localStorage.setItem('kavex-lod-threshold', '250')
    window.dispatchEvent(new CustomEvent('kavex-display-settings-change'))
    expect(l.isLODMode.value).toBe(true)
    display.cleanupListener()
    l.unmount()
  })

  it('the forced mode is stored per workspace and read again on a switch', async () => {
    localStorage.setItem('kavex_canvas_bubble_mode_w2', 'true')
    const l = lod({ visible: nodes(3), workspaceId: 'w1' })
    expect([l.isBubbleModeForced.value, l.isLODMode.value]).toEqual([false, false])
    l.toggleBubbleMode()
    expect([l.isBubbleModeForced.value, l.isLODMode.value]).toEqual([true, true])
    expect(localStorage.getItem('kavex_canvas_bubble_mode_w1')).toBe('true')
    l.toggleBubbleMode()
    expect(localStorage.getItem('kavex_canvas_bubble_mode_w1')).toBe('false')

    l.workspaceId.value = 'w2'
    await nextTick()
    expect(l.isBubbleModeForced.value).toBe(true)
    l.workspaceId.value = 'w1'
    await nextTick()
    expect(l.isBubbleModeForced.value).toBe(false)
    expect(localStorage.getItem('kavex_canvas_bubble_mode')).toBeNull()
    l.unmount()
  })
})

describe('degrees and radii', () => {
  it('counts filtered links at both ends, a self-loop twice, and sizes bubbles by them', () => {
    const list = [node('hub'), node('leaf'), node('loop'), node('alone')]
    const links = [
      ...Array.from({ length: 7 }, (_, i) => edge(`h${i}`, 'hub', i === 0 ? 'leaf' : `gone${i}`)),
      edge('self', 'loop', 'loop'),
    ]
    const l = lod({ display: list, edges: links })
    expect(Object.fromEntries(l.nodeDegree.value)).toEqual({ hub: 7, leaf: 1, loop: 2, alone: 0 })
    expect(['hub', 'leaf', 'alone', 'unknown'].map(l.getLODRadius)).toEqual([32, 14, 5, 5])
    l.filteredEdges.value = []
    expect(l.getLODRadius('hub')).toBe(5)
    l.unmount()
  })
})

describe('progressive mounting', () => {
  it.each([true, false])('mounts at most 8 new cards per frame (gesture %s), with one frame pending at a time', async (gesture) => {
    const l = lod()
    l.gestureActive.value = gesture
    await nextTick()
    const shown = nodes(30)
    l.visibleNodes.value = shown
    await nextTick()
    const counts = [l.cardIds().length]
    expect(frames.pending()).toBe(1)
    while (frames.pending() > 0) {
      expect(frames.pending()).toBe(1)
      frames.run()
      await nextTick()
      counts.push(l.cardIds().length)
    }
    // The change itself adds none: each frame's step adds 8.
    expect(counts).toEqual([0, 8, 16, 24, 30])
    expect(l.cardIds()).toEqual(shown.map((n) => n.id))
    l.unmount()
  })

  it('a view change between two frames adds no card of its own, so a frame never gets two steps', async () => {
    const l = lod()
    l.gestureActive.value = true
    const shown = nodes(40)
    l.visibleNodes.value = shown.slice(0, 20)
    await nextTick()
    frames.run()
    await nextTick()
    expect(l.cardIds()).toHaveLength(8)
    // The wheel's smoothing moves the view again before the next frame's step.
    l.visibleNodes.value = shown
    await nextTick()
    expect(l.cardIds()).toHaveLength(8)
    expect(frames.pending()).toBe(1)
    frames.run()
    await nextTick()
    expect(l.cardIds()).toHaveLength(16)
    l.unmount()
  })

  it('keeps the cards still in view while new ones wait, and lists them in visible order', async () => {
    const l = lod()
    l.gestureActive.value = true
    const first = nodes(8, 'a')
    l.visibleNodes.value = first
    await nextTick()
    frames.run()
    await nextTick()
    expect(l.cardIds()).toEqual(first.map((n) => n.id))
    const later = nodes(20, 'b')
    l.visibleNodes.value = [...later.slice(0, 10), first[3]!, ...later.slice(10)]
    await nextTick()
    expect(l.cardIds()).toEqual(['a3'])
    frames.run()
    await nextTick()
    expect(l.cardIds()).toEqual(['b0', 'b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'a3'])
    frames.run()
    await nextTick()
    expect(l.cardIds()).toEqual(['b0', 'b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'b8', 'b9', 'a3', 'b10', 'b11', 'b12', 'b13', 'b14', 'b15'])
    // The gesture ends: the frames right after it still take 8 each (this used to mount the rest at once).
    l.gestureActive.value = false
    await nextTick()
    expect(l.cardIds()).toHaveLength(17)
    frames.run()
    await nextTick()
    expect(l.cardIds()).toHaveLength(21)
    expect(frames.pending()).toBe(0)
    l.unmount()
  })

  it('a canvas that opens with many notes in view, or a view that jumps, fills it over frames', async () => {
    const l = lod({ visible: nodes(300) })
    expect(l.cardIds()).toHaveLength(0)
    expect(frames.drain()).toBe(Math.ceil(300 / 8))
    await nextTick()
    expect(l.cardIds()).toHaveLength(300)
    // A jump to another part of the plane with no gesture at all, as the controls' fit does.
    l.visibleNodes.value = nodes(20, 'm')
    await nextTick()
    expect(l.cardIds()).toEqual([])
    frames.run()
    await nextTick()
    expect(l.cardIds()).toHaveLength(8)
    l.unmount()
  })

  it('the same card list while the same cards are mounted', async () => {
    const shown = nodes(5)
    const l = lod({ visible: shown })
    frames.run()
    await nextTick()
    const cards = l.lodCardNodes.value
    expect(cards).toHaveLength(5)
    l.visibleNodes.value = [...shown]
    l.scale.value = 0.8
    await nextTick()
    expect(l.lodCardNodes.value).toBe(cards)
    l.visibleNodes.value = shown.slice(1)
    await nextTick()
    expect(l.lodCardNodes.value).not.toBe(cards)
    l.unmount()
  })

  it('unmounting cancels the pending frame', async () => {
    const l = lod()
    l.gestureActive.value = true
    l.visibleNodes.value = nodes(20)
    await nextTick()
    expect(frames.pending()).toBe(1)
    l.unmount()
    expect(frames.pending()).toBe(0)
  })
})
