import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import { computeFitView, useCanvasLayout } from '../../../src/canvas/layout/useCanvasLayout'
import { computeMinZoom, getContentBounds, useViewState } from '../../../src/canvas/view/useViewState'
import { mountWith, savedView } from '../view/viewStateHarness'

const card = (canvas_x: number, canvas_y: number, width = 200, height = 120) => ({ canvas_x, canvas_y, width, height })

/** Fitting reads only the filtered cards; the rest of the store is never reached. */
function framingOnly(nodes: ReturnType<typeof card>[]) {
  const unused = () => {
    throw new Error('fitting must not reach the store')
  }
  return {
    store: {
      filteredNodes: nodes as unknown as Node[],
      filteredEdges: [],
      selectedNodeIds: [],
      getNode: unused,
      updateNodePositions: unused,
      setNodePositionsInMemory: unused,
      persistNodePositions: unused,
    },
    pushUndo: unused,
    getLayoutOverlay: () => null,
  }
}

describe('getContentBounds', () => {
  it.each([
    ['no cards', [], null],
    ['one card', [card(10, 20)], { minX: 10, minY: 20, width: 200, height: 120 }],
    ['missing sizes count as 200 × 120', [card(0, 0, 0, 0), card(300, -50, 50, 0)], { minX: 0, minY: -50, width: 350, height: 170 }],
    ['negative corners and a tall card', [card(-400, -300), card(100, 100, 80, 900)], { minX: -400, minY: -300, width: 580, height: 1300 }],
  ])('%s', (_name, nodes, expected) => {
    expect(getContentBounds(nodes)).toEqual(expected)
  })
})

describe('fitToContent', () => {
  function layout(nodes: ReturnType<typeof card>[], rect: { left: number; top: number; width: number; height: number } | null) {
    const view = { scale: ref(0.7), offsetX: ref(11), offsetY: ref(22) }
    const { fitToContent } = useCanvasLayout({ ...framingOnly(nodes), ...view, getCanvasRect: () => rect })
    fitToContent()
    return view
  }

  it('one 200 × 120 card on an 800 × 600 canvas keeps scale 1 and centres the card', () => {
    const view = layout([card(40, 60)], { left: 0, top: 0, width: 800, height: 600 })
    expect([view.scale.value, view.offsetX.value, view.offsetY.value]).toEqual([1, 260, 180])
    // The card's centre (140, 120) is drawn at the middle of the canvas.
    expect(140 * view.scale.value + view.offsetX.value).toBe(400)
    expect(120 * view.scale.value + view.offsetY.value).toBe(300)
  })

  it('large content is shown whole with 50 units around it, centred', () => {
    const nodes = [card(-1000, 0), card(2700, 1780)] // bounds 3900 × 1900 from (−1000, 0)
    const rect = { left: 30, top: 40, width: 1000, height: 800 }
    const view = layout(nodes, rect)
    expect(view.scale.value).toBeCloseTo(0.25, 12) // min(1000 / 4000, 800 / 2000)
    const s = view.scale.value
    // The box with its margin spans the width exactly and is centred vertically.
    expect(-1050 * s + view.offsetX.value).toBeCloseTo(0, 9)
    expect(2950 * s + view.offsetX.value).toBeCloseTo(1000, 9)
    expect(-50 * s + view.offsetY.value + (1950 * s + view.offsetY.value)).toBeCloseTo(800, 9)
    // The fit is four times the minimum zoom of the same content.
    expect(computeMinZoom(getContentBounds(nodes), rect)).toBeCloseTo(s / 4, 12)
  })

  it('never goes below the lower zoom limit', () => {
    expect(computeFitView({ minX: 0, minY: 0, width: 1e9, height: 10 }, { width: 800, height: 600 }).scale).toBe(0.005)
  })

  it('does nothing without cards or without the canvas rectangle', () => {
    for (const view of [layout([], { left: 0, top: 0, width: 800, height: 600 }), layout([card(0, 0)], null)]) {
      expect([view.scale.value, view.offsetX.value, view.offsetY.value]).toEqual([0.7, 11, 22])
    }
  })
})

it('fitting and centring move the view without saving it', () => {
  vi.useFakeTimers()
  const rect = { left: 0, top: 0, width: 800, height: 600 }
  const nodes = [card(500, 500)]
  const { result, unmount } = mountWith(() => {
    const view = useViewState({ getCanvasRect: () => rect, getContentSpan: () => getContentBounds(nodes) })
    return { view, layout: useCanvasLayout({ ...framingOnly(nodes), ...view, getCanvasRect: () => rect }) }
  })
  result.view.centerGrid()
  expect([result.view.offsetX.value, result.view.offsetY.value]).toEqual([400, 300])
  result.layout.fitToContent()
  expect([result.view.offsetX.value, result.view.offsetY.value]).toEqual([-200, -260])
  vi.advanceTimersByTime(2000)
  expect(savedView()).toBeNull()
  unmount()
  vi.useRealTimers()
})
