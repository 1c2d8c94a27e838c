import { describe, expect, it } from 'vitest'
import {
  STORYLINE_PANEL,
  TIMELINES_STRIP,
  readerPanel,
  timelinesShownHeight,
  useResizablePanel,
  type ResizablePanelOptions,
} from '../../src/panels/useResizablePanel'

const KEY = 'kavex-storyline-panel-width'

describe('stored panel size', () => {
  it.each([
    ['9999', 480, true],
    ['100', 200, true],
    ['300.5', 300.5, true],
    [' 310 ', 310, true],
    ['abc', 260, false],
    ['300px', 260, false],
    ['0', 260, false],
    ['-40', 260, false],
    ['', 260, false],
    ['Infinity', 260, false],
    ['NaN', 260, false],
    [null, 260, false],
  ])('stored %j opens at %d (kept: %s)', (stored, size, kept) => {
    if (stored !== null) localStorage.setItem(KEY, stored)
    const panel = useResizablePanel(STORYLINE_PANEL)
    expect(panel.size.value).toBe(size)
    expect(panel.hasStoredSize.value).toBe(kept)
  })

  it.each<[string, ResizablePanelOptions, string | null, number]>([
    ['timelines strip', TIMELINES_STRIP, '9999', 900],
    ['timelines strip', TIMELINES_STRIP, '50', 120],
    ['timelines strip', TIMELINES_STRIP, null, 240],
    ['reader in a 1001 px window', readerPanel(1001), null, 501],
    ['reader in a 1001 px window', readerPanel(1001), '5000', 1001],
    ['reader in a 0 px window', readerPanel(0), '5000', 1],
    ['panel without options', {}, null, 260],
  ])('%s with %j stored opens at %d', (_, options, stored, size) => {
    if (stored !== null && options.storageKey) localStorage.setItem(options.storageKey, stored)
    expect(useResizablePanel(options).size.value).toBe(size)
  })

  it('writes every size it is given, clamped, and nothing without a key', () => {
    const panel = useResizablePanel(STORYLINE_PANEL)
    const written: (string | null)[] = []
    for (const value of [300, 300, 100, 1000]) {
      localStorage.removeItem(KEY)
      panel.setSize(value)
      written.push(localStorage.getItem(KEY))
    }
    expect(written).toEqual(['300', '300', '200', '480'])
    expect(panel.hasStoredSize.value).toBe(true)
    const loose = useResizablePanel({})
    localStorage.clear()
    loose.setSize(250)
    expect(loose.size.value).toBe(250)
    expect(localStorage.length).toBe(0)
  })
})

describe('open state', () => {
  it('shows for the moment, pins, and unpinning hides it again', () => {
    const panel = useResizablePanel()
    const states: boolean[] = []
    const step = (f: () => void) => {
      f()
      states.push(panel.isOpen.value)
    }
    step(panel.onEdgeEnter)
    step(panel.close)
    step(panel.togglePin)
    step(panel.onEdgeEnter)
    step(panel.togglePin)
    expect(states).toEqual([true, false, true, true, false])
    expect(panel.pinned.value).toBe(false)
  })
})

describe('dragging the grip', () => {
  const press = (x: number, y: number) => new PointerEvent('pointerdown', { clientX: x, clientY: y, cancelable: true })
  const move = (x: number, y: number) => document.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y }))

  it.each<[string, ResizablePanelOptions, [number, number][], number[], number?]>([
    ['right panel, 50 px left then past its limits', { side: 'right', defaultSize: 260 }, [[450, 0], [-1000, 0], [2000, 0]], [310, 480, 200]],
    ['left panel, 50 px left', { side: 'left', defaultSize: 260 }, [[450, 0], [530, 0]], [210, 290]],
    ['bottom strip, 50 px up; sideways does nothing', { side: 'bottom', minSize: 120, maxSize: 900, defaultSize: 240 }, [[500, 450], [900, 450], [500, 600]], [290, 290, 140]],
    // The timelines strip shown at its lane height (160) moves from there, not from 240.
    ['bottom strip from the height it shows', TIMELINES_STRIP, [[500, 499], [500, 450], [500, 600]], [161, 210, 120], 160],
  ])('%s', (_, options, moves, sizes, startSize) => {
    const panel = useResizablePanel(options)
    const down = press(500, 500)
    panel.beginResize(down, startSize)
    expect(down.defaultPrevented).toBe(true)
    expect(panel.resizing.value).toBe(true)
    const seen: number[] = []
    for (const [x, y] of moves) {
      move(x, y)
      seen.push(panel.size.value)
    }
    expect(seen).toEqual(sizes)
    document.dispatchEvent(new PointerEvent('pointerup'))
    expect(panel.resizing.value).toBe(false)
    move(0, 0)
    expect(panel.size.value).toBe(sizes.at(-1))
  })
})

describe('the timelines strip while no height is stored', () => {
  it.each([
    [1, 1000, 160],
    // no lanes yet still leaves room for one
    [0, 1000, 160],
    [3, 1000, 264],
    // at most 45 % of the window
    [10, 1000, 450],
    [2, 400, 180],
  ])('%d lanes in a %d px window show %d px', (lanes, height, shown) => {
    expect(timelinesShownHeight(lanes, height)).toBe(shown)
  })
})
