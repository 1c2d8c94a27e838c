import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, reactive } from 'vue'
import type { Edge } from '../../../src/bridge/contracts'
import CanvasEdgeFilters from '../../../src/canvas/edges/CanvasEdgeFilters.vue'
import CanvasEdgePanel from '../../../src/canvas/edges/CanvasEdgePanel.vue'
import CanvasEdgesSVG from '../../../src/canvas/edges/CanvasEdgesSVG.vue'
import { EDGE_PALETTE_LIGHT } from '../../../src/canvas/cards/colors'
import { edgeColorFor } from '../../../src/canvas/edges/useEdgeStyles'
import type { VisibleEdgeLine } from '../../../src/canvas/edges/useVisibleEdges'
import { i18n } from '../../../src/i18n'
import { startStore } from '../../stores/storeHarness'

let unmounts: (() => void)[] = []
afterEach(() => {
  for (const u of unmounts) u()
  unmounts = []
})

/** Mounts a component with reactive props; `events` collects what it emits. */
function mount(component: object, initial: Record<string, unknown>, eventNames: string[] = []) {
  const props = reactive({ ...initial })
  const events: [string, ...unknown[]][] = []
  const handlers = Object.fromEntries(eventNames.map((name) => [
    `on${name.split('-').map((w) => w[0]!.toUpperCase() + w.slice(1)).join('')}`,
    (...args: unknown[]) => events.push([name, ...args]),
  ]))
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(component, { ...props, ...handlers }) })
  app.use(i18n)
  app.mount(host)
  unmounts.push(() => {
    app.unmount()
    host.remove()
  })
  return { host, props, events }
}

const visible = (id: string, extra: Partial<VisibleEdgeLine> = {}): VisibleEdgeLine => ({
  id, source_node_id: 'A', target_node_id: 'B', x1: 200, y1: 60, x2: 400, y2: 60, labelX: 297.5, labelY: 72,
  path: 'M200,60 L395,60', linePath: 'M200,60 L382,60', style: 'orthogonal', link_type: 'related',
  color: '#64748b', label: null, storyline_id: null, isBidirectional: false, isShortEdge: false,
  isHighlighted: false, isSelected: false, isNeighborEdge: false, opacity: 0.3, edgeHighlightColor: '#64748b',
  renderStrokeWidth: 1.5, glowStrokeWidth: 6, arrowMarkerId: 'arrow-64748b', ...extra,
})

const attrs = (el: Element | null | undefined, ...names: string[]) => names.map((n) => el?.getAttribute(n) ?? null)

describe('CanvasEdgesSVG', () => {
  const base = { edgeStrokeWidth: 1.5, edgeLabelSize: 12, zoom: 1, edgeLabelZoomThreshold: 0.5, highlightColor: '#1a1a1a', currentTheme: 'light' }

  it('full mode: hit area, glow for the selected line, the visible line and its label, in order', () => {
    const { host, events } = mount(CanvasEdgesSVG, {
      ...base,
      edges: [
        visible('hi', { isHighlighted: true, edgeHighlightColor: '#ff00ff', arrowMarkerId: 'arrow-ff00ff', renderStrokeWidth: 1.95, opacity: 1 }),
        visible('sel', { isSelected: true, label: 'depends on', renderStrokeWidth: 1.95, glowStrokeWidth: 7.8, link_type: 'tagged' }),
        visible('both', { isBidirectional: true, linePath: 'M200,60 L395,60', isNeighborEdge: true, opacity: 0.2 }),
      ],
    }, ['edge-click'])
    const svg = host.querySelector('svg.edges-layer')!
    // Not highlighted first, then highlighted.
    expect([...svg.querySelectorAll('g.edge-line')].map((g) => g.getAttribute('data-edge-id'))).toEqual(['sel', 'both', 'hi'])
    const sel = svg.querySelector('g[data-edge-id="sel"]')!
    expect([...sel.children].map((c) => c.getAttribute('class'))).toEqual([
      'edge-hit-area', 'edge-glow', 'edge-line-visible edge-selected edge-tagged', 'edge-label',
    ])
    expect(attrs(sel.querySelector('.edge-hit-area'), 'd', 'stroke', 'stroke-width')).toEqual(['M200,60 L395,60', 'transparent', '12'])
    expect(attrs(sel.querySelector('.edge-glow'), 'd', 'stroke', 'stroke-width', 'stroke-opacity', 'stroke-linecap'))
      .toEqual(['M200,60 L395,60', '#64748b', '7.8', '0.3', 'round'])
    expect(attrs(sel.querySelector('.edge-line-visible'), 'd', 'stroke', 'stroke-width', 'stroke-opacity', 'marker-end', 'fill'))
      .toEqual(['M200,60 L382,60', '#64748b', '1.95', '0.3', 'url(#arrow-64748b)', 'none'])
    expect(attrs(sel.querySelector('.edge-label'), 'x', 'y', 'font-size')).toEqual(['297.5', '70', '12'])
    expect(sel.querySelector('.edge-label')!.textContent).toBe('depends on')
    const hi = svg.querySelector('g[data-edge-id="hi"] .edge-line-visible')!
    expect(attrs(hi, 'stroke', 'marker-end', 'class')).toEqual(['#ff00ff', 'url(#arrow-ff00ff)', 'edge-line-visible edge-highlighted'])
    const both = svg.querySelector('g[data-edge-id="both"] .edge-line-visible')!
    expect(attrs(both, 'd', 'marker-end', 'class')).toEqual(['M200,60 L395,60', null, 'edge-line-visible edge-neighbor'])
    sel.querySelector('.edge-hit-area')!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(events.map(([name, e, id]) => [name, e instanceof MouseEvent, id])).toEqual([['edge-click', true, 'sel']])
  })

  it('one marker per distinct colour with its exact attributes', () => {
    const { host } = mount(CanvasEdgesSVG, {
      ...base,
      edgeStrokeWidth: 30,
      edges: [visible('a'), visible('b'), visible('c', { isHighlighted: true, edgeHighlightColor: '#ff00ff' })],
    })
    const markers = [...host.querySelectorAll('marker')]
    expect(markers.map((m) => m.id)).toEqual(['arrow-1a1a1a', 'arrow-64748b', 'arrow-ff00ff'])
    expect(attrs(markers[1], 'viewBox', 'markerWidth', 'markerHeight', 'markerUnits', 'refX', 'refY', 'orient'))
      .toEqual(['0 0 10 10', '156', '156', 'userSpaceOnUse', '1', '5', 'auto'])
    expect(attrs(markers[1]!.querySelector('path'), 'd', 'fill')).toEqual(['M0,0 L10,5 L0,10 z', '#64748b'])
  })

  it.each<[string, number, number, string | null]>([
    ['12 px at zoom 1', 1, 0.5, '12'],
    ['60 canvas units at zoom 0.1', 0.1, 0.1, '60'],
    ['clamped at zoom 3 and beyond', 5, 0.5, '4'],
    ['hidden below the label zoom threshold', 0.4, 0.5, null],
  ])('labels: %s', (_name, zoom, threshold, size) => {
    const { host } = mount(CanvasEdgesSVG, { ...base, zoom, edgeLabelZoomThreshold: threshold, edges: [visible('a', { label: 'x' })] })
    expect(host.querySelector('.edge-label')?.getAttribute('font-size') ?? null).toBe(size)
  })

  it('a label at 0 falls back to the middle of the ports', () => {
    const { host } = mount(CanvasEdgesSVG, { ...base, edges: [visible('a', { label: 'x', labelX: 0, labelY: 0 })] })
    expect(attrs(host.querySelector('.edge-label'), 'x', 'y')).toEqual(['300', '58'])
  })

  it('simplified: one fast path per line, the marker only on highlighted arrowed lines', () => {
    const { host } = mount(CanvasEdgesSVG, {
      ...base,
      simplified: true,
      edges: [
        visible('hi', { isHighlighted: true, edgeHighlightColor: '#ff00ff', arrowMarkerId: 'arrow-ff00ff', opacity: 1, label: 'x' }),
        visible('plain', { label: 'y', isSelected: true }),
        visible('short', { isHighlighted: true, isShortEdge: true }),
      ],
    })
    const paths = [...host.querySelectorAll('svg > path')]
    expect(paths.map((p) => attrs(p, 'class', 'd', 'stroke', 'stroke-width', 'marker-end'))).toEqual([
      ['edge-line edge-line-fast', 'M200,60 L395,60', '#64748b', '1.5', null],
      ['edge-line edge-line-fast edge-highlighted', 'M200,60 L382,60', '#ff00ff', String(1.5 * 1.3), 'url(#arrow-ff00ff)'],
      ['edge-line edge-line-fast edge-highlighted', 'M200,60 L382,60', '#64748b', String(1.5 * 1.3), null],
    ])
    expect(host.querySelectorAll('.edge-hit-area, .edge-glow, .edge-label')).toHaveLength(0)
  })

  it.each<[string, string, number, string | null]>([
    ['in the cyber theme', 'cyber', 3, 'rgba(0, 255, 204, 0.1)'],
    ['in other themes', 'light', 3, 'rgba(59, 130, 246, 0.1)'],
    ['not with two points', 'light', 2, null],
  ])('the lasso %s', (_name, theme, count, fill) => {
    const points = [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }].slice(0, count)
    const { host } = mount(CanvasEdgesSVG, { ...base, currentTheme: theme, isLassoSelecting: true, lassoPoints: points })
    const polygon = host.querySelector('polygon')
    expect(polygon?.getAttribute('fill') ?? null).toBe(fill)
    if (fill) expect(attrs(polygon, 'points', 'stroke', 'stroke-width', 'stroke-dasharray')).toEqual(['0,0 10,0 10,10', '#1a1a1a', '2', '4,4'])
  })

  it('the preview of a link being dragged out', async () => {
    const { host, props } = mount(CanvasEdgesSVG, { ...base, isCreatingEdge: true, edgePreviewStart: { x: 100, y: 40 }, edgePreviewEnd: { x: 300, y: 90 } })
    expect(attrs(host.querySelector('line.edge-preview'), 'x1', 'y1', 'x2', 'y2', 'stroke', 'stroke-width', 'stroke-dasharray'))
      .toEqual(['100', '40', '300', '90', '#1a1a1a', '2', '8,4'])
    props.isCreatingEdge = false
    await nextTick()
    expect(host.querySelector('line')).toBeNull()
  })
})

const panelEdge = (id: string, extra: Partial<Edge> = {}): Edge => ({
  id, source_node_id: 'A', target_node_id: 'B', label: null, link_type: 'related', weight: 1, color: null,
  storyline_id: null, created_at: 0, directed: true, ...extra,
})

describe('CanvasEdgePanel', () => {
  const panelEvents = ['close', 'change-label', 'save-label', 'change-color', 'reverse', 'make-non-directional', 'make-directional', 'insert-node', 'delete']
  function panel(edges: Edge[], selected: string | null, directed: (id: string) => boolean = () => true) {
    return mount(CanvasEdgePanel, {
      selectedEdge: selected,
      edges,
      edgeColorPalette: EDGE_PALETTE_LIGHT,
      getEdgeColor: (e: { link_type?: string | null; color?: string | null }) => edgeColorFor(e, 'light'),
      isEdgeDirected: directed,
    }, panelEvents)
  }
  const activeDots = (host: Element) => [...host.querySelectorAll('.edge-color-dot.active')].map((d) => d.getAttribute('aria-label'))
  const click = (host: Element, sel: string) => (host.querySelector(sel) as HTMLElement).click()

  it('shows only while an edge is selected', async () => {
    const { host, props } = panel([panelEdge('e')], null)
    expect(host.querySelector('.edge-panel')).toBeNull()
    props.selectedEdge = 'e'
    await nextTick()
    expect(host.querySelector('.edge-panel')?.textContent).toContain('Edge')
  })

  it.each<[string, Partial<Edge>, string[]]>([
    ['the edge\'s own colour', { color: '#b91c1c' }, ['#b91c1c']],
    ['without one, its link type\'s colour when the palette has it', { link_type: 'cites' }, ['#1d4ed8']],
    ['a link type colour the palette lacks marks nothing', { link_type: 'related' }, []],
    ['an unknown link type marks the default colour', { link_type: 'whatever' }, ['#0891b2']],
  ])('active colour dot: %s', (_name, extra, active) => {
    const { host } = panel([panelEdge('e', extra)], 'e')
    expect(activeDots(host)).toEqual(active)
  })

  it('an edge no longer shown: empty label, no active colour, buttons still act', () => {
    const { host, events } = panel([], 'gone')
    expect((host.querySelector('.edge-label-input') as HTMLInputElement).value).toBe('')
    expect(activeDots(host)).toEqual([])
    click(host, '.delete-edge-btn')
    click(host, '.edge-flip-btn')
    expect(events).toEqual([['delete'], ['reverse']])
  })

  it('every keystroke changes the label, Enter saves it; the field shows the stored label', async () => {
    const { host, props, events } = panel([panelEdge('e', { label: 'old' })], 'e')
    const input = host.querySelector('.edge-label-input') as HTMLInputElement
    expect([input.value, input.placeholder]).toEqual(['old', 'e.g. depends on'])
    input.value = 'ol'
    input.dispatchEvent(new Event('input'))
    input.value = ''
    input.dispatchEvent(new Event('input'))
    const enter = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true })
    input.dispatchEvent(enter)
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))
    expect(events).toEqual([['change-label', 'ol'], ['change-label', ''], ['save-label']])
    expect(enter.defaultPrevented).toBe(true)
    props.edges = [panelEdge('e', { label: 'new' })]
    await nextTick()
    expect(input.value).toBe('new')
  })

  it.each<[string, boolean, string, string, string]>([
    ['a directed edge offers non-directional', true, 'Non-directional', 'Make non-directional (both ways)', 'make-non-directional'],
    ['an undirected edge offers directional', false, 'Directional', 'Make directional (one-way)', 'make-directional'],
  ])('%s', (_name, directed, text, tip, event) => {
    const { host, events } = panel([panelEdge('e', { directed })], 'e', () => directed)
    const button = host.querySelector('.edge-direction-btn') as HTMLElement
    expect([button.textContent!.trim(), button.dataset.tooltip]).toEqual([text, tip])
    button.click()
    expect(events).toEqual([[event]])
  })

  it('the buttons emit their events; clicks and presses stay inside the panel', () => {
    const { host, events } = panel([panelEdge('e')], 'e')
    const outside: string[] = []
    for (const type of ['pointerdown', 'click', 'dblclick']) host.addEventListener(type, () => outside.push(type))
    click(host, '.edge-panel-close')
    click(host, '.edge-color-dot:nth-child(3)')
    click(host, '.edge-flip-btn')
    click(host, '.insert-node-btn')
    click(host, '.delete-edge-btn')
    host.querySelector('.edge-panel')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    host.querySelector('.edge-panel')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    expect(events).toEqual([['close'], ['change-color', EDGE_PALETTE_LIGHT[2]], ['reverse'], ['insert-node'], ['delete']])
    expect(outside).toEqual([])
    expect((host.querySelector('.edge-flip-btn') as HTMLElement).dataset.tooltip).toBe('Reverse direction')
    expect((host.querySelector('.insert-node-btn') as HTMLElement).dataset.tooltip).toBe('Insert a node on this edge')
  })

  it('a link written in note text can be neither flipped nor split, and says why', () => {
    const { host, events } = panel([panelEdge('w', { link_type: 'wikilink' })], 'w')
    for (const sel of ['.edge-flip-btn', '.insert-node-btn']) {
      const button = host.querySelector(sel) as HTMLElement
      expect(button.classList.contains('disabled')).toBe(true)
      expect(button.dataset.tooltip).toBe('Links written in note text change only with the text')
      button.click()
    }
    click(host, '.delete-edge-btn')
    click(host, '.edge-direction-btn')
    expect(events).toEqual([['delete'], ['make-non-directional']])
  })
})

describe('CanvasEdgeFilters', () => {
  it('each switch keeps its class and draws its icon', async () => {
    await startStore(() => {})
    const { host } = mount(CanvasEdgeFilters, {})
    const buttons = [...host.querySelectorAll('.edge-filters .filter-toggle')]
    expect(buttons.map((b) => [...b.classList].filter((c) => c.startsWith('filter-') && c !== 'filter-toggle'))).toEqual([
      ['filter-manual'], ['filter-storyline'], ['filter-wikilink'], ['filter-tags'],
    ])
    for (const b of buttons) expect(b.querySelectorAll('svg path, svg circle').length).toBeGreaterThan(0)
  })

  it('each switch flips its kind of edge in the store\'s filtered edges', async () => {
    const { store } = await startStore((n) => {
      const a = n.addNode({ title: 'A' })
      const b = n.addNode({ title: 'B' })
      n.addEdge({ source_node_id: a.id, target_node_id: b.id, link_type: 'related' })
      n.addEdge({ source_node_id: b.id, target_node_id: a.id, link_type: 'wikilink' })
      n.addEdge({ source_node_id: a.id, target_node_id: b.id, link_type: 'cites', storyline_id: 's' })
    })
    store.showTagEdges = false
    const { host } = mount(CanvasEdgeFilters, {})
    const kinds = () => store.filteredEdges.map((e) => (e.storyline_id ? 'storyline' : e.link_type)).sort()
    const buttons = [...host.querySelectorAll('.edge-filters .filter-toggle')] as HTMLElement[]
    expect(buttons.map((b) => [b.dataset.tooltip, b.classList.contains('active')])).toEqual([
      ['Manual edges', true], ['Storyline edges', true], ['Wikilink edges', true], ['Tag nodes and edges', false],
    ])
    expect(kinds()).toEqual(['related', 'storyline', 'wikilink'])
    buttons[0]!.click()
    buttons[2]!.click()
    await nextTick()
    expect(kinds()).toEqual(['storyline'])
    expect(buttons.map((b) => b.classList.contains('active'))).toEqual([false, true, false, false])
    buttons[1]!.click()
    buttons[3]!.click()
    await nextTick()
    expect([store.showStorylineEdges, store.showTagEdges]).toEqual([false, true])
    expect(kinds()).toEqual([])
  })
})
