import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, reactive } from 'vue'
import CanvasControls from '../../src/canvas/CanvasControls.vue'
import { i18n } from '../../src/i18n'

const EVENTS = [
  'zoomIn', 'zoomOut', 'fitToContent', 'toggleGridLock', 'layout', 'smartLayout', 'fitNodesToContent', 'cycleEdgeStyle',
  'toggleNeighborhoodMode', 'setNeighborhoodDepth', 'showHelp', 'toggleHighlightEdges', 'toggleBubbleMode',
  'togglePhysics', 'printToPdf',
]

const base = {
  scale: 1,
  gridLockEnabled: false,
  isLargeGraph: false,
  neighborhoodMode: false,
  highlightAllEdges: false,
  bubbleModeActive: false,
  physicsActive: false,
  physicsAvailable: true,
  smartLayoutAvailable: false,
  globalEdgeStyle: 'orthogonal',
  neighborhoodDepth: 1,
}

let unmounts: (() => void)[] = []
afterEach(() => {
  for (const u of unmounts) u()
  unmounts = []
})

/** Mounts the bar inside a parent that records every press reaching it, as the canvas would. */
async function mountControls(patch: Partial<typeof base> = {}) {
  const props = reactive({ ...base, ...patch })
  const events: unknown[][] = []
  const handlers = Object.fromEntries(
    EVENTS.map((name) => [`on${name[0]!.toUpperCase()}${name.slice(1)}`, (...args: unknown[]) => events.push([name, ...args])]),
  )
  const parent = document.createElement('div')
  document.body.appendChild(parent)
  const reachedParent: string[] = []
  for (const type of ['pointerdown', 'mousedown', 'click', 'dblclick', 'contextmenu']) {
    parent.addEventListener(type, () => reachedParent.push(type))
  }
  const app = createApp({ render: () => h(CanvasControls, { ...props, ...handlers }) })
  app.use(i18n)
  app.mount(parent)
  unmounts.push(() => {
    app.unmount()
    parent.remove()
  })
  await nextTick()
  const root = parent.querySelector<HTMLElement>('.canvas-controls')!
  const el = (name: string) => root.querySelector<HTMLElement>(`.${name}`)
  return { root, props, events, reachedParent, el }
}

const itemsOf = (root: HTMLElement) =>
  [...root.children].map((c) => [
    [...c.classList].find((k) => k !== 'control-btn' && k !== 'active' && k !== 'disabled'),
    c.getAttribute('data-tooltip'),
    c.getAttribute('data-tooltip-pos'),
  ])

const press = (target: Element, init: PointerEventInit = {}) => {
  const event = new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, ...init })
  target.dispatchEvent(event)
  return event
}

describe('CanvasControls', () => {
  it('shows the nineteen items in order, each with its tooltip above it', async () => {
    const { root } = await mountControls({ smartLayoutAvailable: true, neighborhoodMode: true })
    expect(itemsOf(root)).toEqual([
      ['zoom-in', 'Zoom In', 'top'],
      ['zoom-level', null, null],
      ['zoom-out', 'Zoom Out', 'top'],
      ['fit-content', 'Fit to Content - Show all nodes', 'top'],
      ['snap-grid', 'Snap to Grid - Align nodes to grid when dragging', 'top'],
      ['layout-grid', 'Grid Layout - Arrange nodes in a grid', 'top'],
      ['layout-force', 'Force Layout - Arrange by connections', 'top'],
      ['layout-hierarchical', 'Hierarchical Layout - Arrange as tree (for DAGs/ontologies)', 'top'],
      ['layout-radial', 'Radial Layout - Arrange neighbors in concentric circles around selected node', 'top'],
      ['smart-layout', 'Smart Layout - Arrange selected or all nodes as a hierarchy using the AI model', 'top'],
      ['fit-nodes', 'Fit Nodes to Content - Resize all nodes to show full content', 'top'],
      ['edge-style', 'Edge Style: Orthogonal', 'top'],
      ['highlight-edges', 'Highlight All Edges - Make all edges more visible', 'top'],
      ['neighborhood-view', 'Neighborhood View - Show only selected node and neighbors (N)', 'top'],
      ['bubble-mode', 'Bubble Mode - Show nodes as circles', 'top'],
      ['physics-mode', 'Physics Mode - Let the visible graph arrange itself while you drag (P)', 'top'],
      ['print-pdf', 'Print to PDF - The selected nodes, or all nodes, on one page', 'top'],
      ['neighborhood-depth', 'Neighborhood depth (hops)', 'top'],
      ['help', 'Help - Keyboard shortcuts and usage', 'top'],
    ])
    for (const button of root.querySelectorAll('button')) expect(button.querySelector('svg path, svg circle')).not.toBeNull()
  })

  it('hides smart layout unless it is available, and the depth outside the neighbourhood view', async () => {
    const { root, props } = await mountControls()
    const names = () => itemsOf(root).map(([name]) => name)
    expect(names()).not.toContain('smart-layout')
    expect(names()).not.toContain('neighborhood-depth')
    expect(names()).toHaveLength(17)
    props.smartLayoutAvailable = true
    await nextTick()
    expect(names().indexOf('smart-layout')).toBe(names().indexOf('layout-radial') + 1)
  })

  it.each([
    ['zoom-in', ['zoomIn']],
    ['zoom-out', ['zoomOut']],
    ['fit-content', ['fitToContent']],
    ['snap-grid', ['toggleGridLock']],
    ['layout-grid', ['layout', 'grid']],
    ['layout-force', ['layout', 'force']],
    ['layout-hierarchical', ['layout', 'hierarchical']],
    ['layout-radial', ['layout', 'radial']],
    ['smart-layout', ['smartLayout']],
    ['fit-nodes', ['fitNodesToContent']],
    ['edge-style', ['cycleEdgeStyle']],
    ['highlight-edges', ['toggleHighlightEdges']],
    ['bubble-mode', ['toggleBubbleMode']],
    ['physics-mode', ['togglePhysics']],
    ['print-pdf', ['printToPdf']],
    ['help', ['showHelp']],
  ])('a click on %s emits %j', async (name, expected) => {
    const { el, events } = await mountControls({ smartLayoutAvailable: true })
    el(name)!.click()
    expect(events).toEqual([expected])
  })

  it.each([
    [1, '100%'],
    [0.05, '5%'],
    [0.125, '13%'],
    [0.3333, '33%'],
    [2.5, '250%'],
  ])('at scale %d the zoom level reads %s', async (scale, text) => {
    const { el } = await mountControls({ scale })
    expect(el('zoom-level')!.textContent).toBe(text)
  })

  it.each([
    ['gridLockEnabled', 'snap-grid'],
    ['highlightAllEdges', 'highlight-edges'],
    ['neighborhoodMode', 'neighborhood-view'],
    ['bubbleModeActive', 'bubble-mode'],
    ['physicsActive', 'physics-mode'],
  ] as const)('%s makes %s active, and only it', async (flag, name) => {
    const { root, props, el } = await mountControls()
    expect(root.querySelectorAll('.active')).toHaveLength(0)
    props[flag] = true
    await nextTick()
    expect([...root.querySelectorAll('.active')]).toEqual([el(name)])
    expect(el(name)!.getAttribute('aria-pressed')).toBe('true')
  })

  it.each([
    [false, false, 'Physics Mode - Bubble mode only, outside the neighborhood view, up to 2000 visible nodes', true],
    [false, true, 'Physics Mode - Let the visible graph arrange itself while you drag (P)', false],
    [true, false, 'Physics Mode - Let the visible graph arrange itself while you drag (P)', false],
    [true, true, 'Physics Mode - Let the visible graph arrange itself while you drag (P)', false],
  ])('physics active %s, available %s: tooltip "%s", disabled %s', async (physicsActive, physicsAvailable, tooltip, disabled) => {
    const { el, events } = await mountControls({ physicsActive, physicsAvailable })
    const button = el('physics-mode')!
    expect(button.dataset.tooltip).toBe(tooltip)
    expect([button.classList.contains('disabled'), button.getAttribute('aria-disabled')]).toEqual(disabled ? [true, 'true'] : [false, null])
    button.click()
    expect(events).toEqual(disabled ? [] : [['togglePhysics']])
  })

  it('a disabled button emits nothing, by click or by keyboard, yet keeps its tooltip', async () => {
    const { el, events, props } = await mountControls({ isLargeGraph: true, physicsAvailable: false })
    for (const name of ['edge-style', 'physics-mode']) {
      const button = el(name)!
      button.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }))
      button.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 0 }))
      expect(button.hasAttribute('disabled')).toBe(false)
      expect(button.dataset.tooltip).not.toBe('')
    }
    expect(events).toEqual([])
    props.isLargeGraph = false
    await nextTick()
    el('edge-style')!.click()
    expect(events).toEqual([['cycleEdgeStyle']])
  })

  it.each([
    ['orthogonal', 'Orthogonal', 'M4 20 L4 12 L20 12 L20 4'],
    ['diagonal', 'Diagonal', 'M4 20 L12 12 L20 12 L20 4'],
    ['curved', 'Curved', 'M4 20 C4 12 20 12 20 4'],
    ['hyperbolic', 'Hyperbolic', 'M4 20 C8 20 8 4 12 12 C16 20 16 4 20 4'],
    ['straight', 'Straight', 'M4 20 L12 11 L20 4'],
    ['direct', 'Direct', 'M4 20 L20 4'],
    ['zigzag', 'zigzag', 'M4 20 L12 11 L20 4'],
  ])('edge style %s: tooltip names "%s", the icon draws %s', async (globalEdgeStyle, name, d) => {
    const { el } = await mountControls({ globalEdgeStyle })
    const button = el('edge-style')!
    expect(button.dataset.tooltip).toBe(`Edge Style: ${name}`)
    expect([...button.querySelectorAll('path')].map((p) => p.getAttribute('d'))).toEqual([d])
  })

  it('the neighbourhood button acts on the press, which is stopped and has its default prevented', async () => {
    const { el, events, reachedParent } = await mountControls()
    const button = el('neighborhood-view')!
    const down = press(button)
    expect(down.defaultPrevented).toBe(true)
    expect(events).toEqual([['toggleNeighborhoodMode']])
    const mouse = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 })
    button.dispatchEvent(mouse)
    expect(mouse.defaultPrevented).toBe(true)
    // The click that ends the same press does not toggle the view back.
    button.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }))
    expect(events).toEqual([['toggleNeighborhoodMode']])
    expect(reachedParent).toEqual([])
  })

  it('the neighbourhood button ignores a secondary press and still answers the keyboard', async () => {
    const { el, events } = await mountControls()
    const button = el('neighborhood-view')!
    expect(press(button, { button: 2 }).defaultPrevented).toBe(true)
    expect(events).toEqual([])
    button.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 0 }))
    expect(events).toEqual([['toggleNeighborhoodMode']])
  })

  it.each(['pointerdown', 'mousedown', 'click', 'dblclick', 'contextmenu'])(
    'a %s anywhere on the bar does not reach the canvas',
    async (type) => {
      const { root, el, reachedParent } = await mountControls({ neighborhoodMode: true })
      for (const target of [root, el('zoom-level')!, el('layout-grid')!, el('neighborhood-depth')!, root.querySelector('svg')!]) {
        const Event = type.startsWith('pointer') ? PointerEvent : MouseEvent
        target.dispatchEvent(new Event(type, { bubbles: true, cancelable: true }))
      }
      expect(reachedParent).toEqual([])
    },
  )

  it('the depth drop-down exists only in the neighbourhood view and offers one to five hops', async () => {
    const { el, props, events } = await mountControls({ neighborhoodDepth: 3 })
    expect(el('neighborhood-depth')).toBeNull()
    props.neighborhoodMode = true
    await nextTick()
    const select = el('neighborhood-depth') as HTMLSelectElement
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['1', '1 hop'], ['2', '2 hops'], ['3', '3 hops'], ['4', '4 hops'], ['5', '5 hops'],
    ])
    expect(select.value).toBe('3')
    select.value = '5'
    select.dispatchEvent(new Event('change', { bubbles: true }))
    expect(events).toEqual([['setNeighborhoodDepth', 5]])
    props.neighborhoodDepth = 1
    await nextTick()
    expect(select.value).toBe('1')
    props.neighborhoodMode = false
    await nextTick()
    expect(el('neighborhood-depth')).toBeNull()
  })
})
