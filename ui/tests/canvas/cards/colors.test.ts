import { describe, expect, it } from 'vitest'
import { createApp, h, nextTick, reactive } from 'vue'
import CanvasColorBar from '../../../src/canvas/cards/CanvasColorBar.vue'
import {
  CYBER_HIGHLIGHT_COLORS,
  EDGE_PALETTE_DARK,
  EDGE_PALETTE_LIGHT,
  LEGACY_NODE_COLORS,
  LIGHT_EDGE_COLOR_MAP,
  LINK_TYPE_COLORS_DARK,
  LINK_TYPE_COLORS_LIGHT,
  NODE_PALETTE_DARK,
  NODE_PALETTE_LIGHT,
  NODE_TINTS_DARK,
  NODE_TINTS_LIGHT,
  adaptNodeColor,
  collectColorsInUse,
  lightEdgeColor,
  nodeBackground,
  nodePalette,
  type PaletteEntry,
} from '../../../src/canvas/cards/colors'
import { useNodeColors } from '../../../src/canvas/cards/useNodeColors'
import { i18n, setLocale } from '../../../src/i18n'
import { startStore } from '../../stores/storeHarness'
import { undoManagerOver } from '../../stores/undoAdapter'

const RED = 'rgba(239, 68, 68, 0.28)'
const GREY = 'rgba(107, 114, 128, 0.28)'
const THEMES = ['light', 'dark', 'pitch-black', 'cyber', 'my-sepia']

describe('colour tables', () => {
  // The older values as they were stored, group by group in tint order; grey last.
  const legacyGroups: [string, string[]][] = [
    [RED, ['#fecaca', '#fef2f2', 'rgba(239, 68, 68, 0.08)', 'rgba(239, 68, 68, 0.15)', 'rgba(239, 68, 68, 0.18)', '#ef4444']],
    ['rgba(249, 115, 22, 0.28)', ['#fed7aa', '#fff7ed', 'rgba(249, 115, 22, 0.08)', 'rgba(249, 115, 22, 0.15)', 'rgba(249, 115, 22, 0.18)', '#f97316']],
    ['rgba(234, 179, 8, 0.28)', ['#fef08a', '#fefce8', 'rgba(234, 179, 8, 0.08)', 'rgba(234, 179, 8, 0.15)', 'rgba(234, 179, 8, 0.18)', '#eab308']],
    ['rgba(34, 197, 94, 0.28)', ['#bbf7d0', '#f0fdf4', 'rgba(34, 197, 94, 0.08)', 'rgba(34, 197, 94, 0.15)', 'rgba(34, 197, 94, 0.18)', '#22c55e']],
    ['rgba(59, 130, 246, 0.28)', ['#bfdbfe', '#eff6ff', 'rgba(59, 130, 246, 0.08)', 'rgba(59, 130, 246, 0.15)', 'rgba(59, 130, 246, 0.18)', '#3b82f6']],
    ['rgba(168, 85, 247, 0.28)', ['#e9d5ff', '#faf5ff', 'rgba(168, 85, 247, 0.08)', 'rgba(168, 85, 247, 0.15)', 'rgba(168, 85, 247, 0.18)', '#8b5cf6', '#9333ea']],
    ['rgba(236, 72, 153, 0.28)', ['#fbcfe8', '#fdf2f8', 'rgba(236, 72, 153, 0.08)', 'rgba(236, 72, 153, 0.15)', 'rgba(236, 72, 153, 0.18)', '#ec4899']],
    [GREY, ['#6b7280']],
  ]

  it('holds the 44 older values, each counting as its tint', () => {
    const expected = Object.fromEntries(legacyGroups.flatMap(([tint, olds]) => olds.map((o) => [o, tint])))
    expect(Object.keys(LEGACY_NODE_COLORS)).toHaveLength(44)
    expect(LEGACY_NODE_COLORS).toEqual(expected)
    expect(legacyGroups.slice(0, 7).map(([tint]) => tint)).toEqual(NODE_TINTS_LIGHT)
  })

  it('pairs the light and dark tints and the two palettes index by index', () => {
    expect(NODE_TINTS_DARK).toEqual(['#4d1f30', '#4d3300', '#4d4d00', '#004d20', '#003d4d', '#2e194d', '#4d004d'])
    expect(NODE_PALETTE_LIGHT.map((p) => p.display)).toEqual([null, '#fecaca', '#fed7aa', '#fef08a', '#bbf7d0', '#bfdbfe', '#e9d5ff', '#fbcfe8'])
    expect(NODE_PALETTE_DARK.map((p) => p.display)).toEqual([null, '#ff3366', '#ffaa00', '#ffff00', '#00ff66', '#00ccff', '#9933ff', '#ff00ff'])
    expect(NODE_PALETTE_DARK.map((p) => p.value)).toEqual([null, ...NODE_TINTS_DARK])
    // The light palette stores the 0.18 form, which every theme shows as the tint of its index.
    for (const [i, entry] of NODE_PALETTE_LIGHT.slice(1).entries()) {
      expect(entry.value).toBe(NODE_TINTS_LIGHT[i]!.replace('0.28)', '0.18)'))
      expect(adaptNodeColor(entry.value!, 'light')).toBe(NODE_TINTS_LIGHT[i])
      expect(adaptNodeColor(entry.value!, 'dark')).toBe(NODE_TINTS_DARK[i])
      expect(adaptNodeColor(NODE_PALETTE_DARK[i + 1]!.value!, 'light')).toBe(NODE_TINTS_LIGHT[i])
    }
    expect(nodePalette('cyber')).toBe(NODE_PALETTE_DARK)
    expect(nodePalette('my-sepia')).toBe(NODE_PALETTE_LIGHT)
  })

  it('darkens bright edge colours for light themes consistently with the edge and link tables', () => {
    expect(EDGE_PALETTE_DARK).toEqual(['#00ffcc', '#3b82f6', '#22c55e', '#eab308', '#ef4444', '#a855f7', '#ec4899', '#94a3b8'])
    expect(EDGE_PALETTE_LIGHT).toEqual(['#0891b2', '#1d4ed8', '#15803d', '#a16207', '#b91c1c', '#7c3aed', '#be185d', '#475569'])
    expect(Object.keys(LIGHT_EDGE_COLOR_MAP)).toHaveLength(18)
    // The slate of index 7 has no bright form; every other dark edge colour has its light pair.
    for (let i = 0; i < 7; i++) expect(lightEdgeColor(EDGE_PALETTE_DARK[i]!)).toBe(EDGE_PALETTE_LIGHT[i])
    // The dark palette's swatches, drawn as edge colours in a light theme.
    expect(NODE_PALETTE_DARK.slice(1).map((p) => lightEdgeColor(p.display!))).toEqual(
      ['#b91c1c', '#a16207', '#a16207', '#15803d', '#1d4ed8', '#7c3aed', '#be185d'],
    )
    expect(lightEdgeColor('#00FFCC')).toBe('#0891b2')
    expect(lightEdgeColor('#94a3b8')).toBe('#94a3b8')
    expect(lightEdgeColor('constructor')).toBe('constructor')
    expect(LINK_TYPE_COLORS_DARK).toEqual({
      cites: '#3b82f6', related: '#94a3b8', blocks: '#ef4444', supports: '#22c55e', contradicts: '#f97316',
      subClassOf: '#9333ea', 'rdf:type': '#06b6d4', domain: '#8b5cf6', range: '#d946ef',
    })
    expect(LINK_TYPE_COLORS_LIGHT).toEqual({
      cites: '#1d4ed8', related: '#64748b', blocks: '#b91c1c', supports: '#15803d', contradicts: '#c2410c',
      subClassOf: '#7c3aed', 'rdf:type': '#0891b2', domain: '#6d28d9', range: '#a21caf',
    })
    for (const type of ['cites', 'blocks', 'supports', 'subClassOf', 'rdf:type', 'domain', 'range']) {
      expect(lightEdgeColor(LINK_TYPE_COLORS_DARK[type]!), type).toBe(LINK_TYPE_COLORS_LIGHT[type])
    }
    expect(CYBER_HIGHLIGHT_COLORS).toEqual({
      '#fee2e2': '#ff3366', '#ffedd5': '#ffaa00', '#fef9c3': '#ffff00', '#dcfce7': '#00ff66',
      '#dbeafe': '#00ccff', '#f3e8ff': '#9933ff', '#fce7f3': '#ff00ff',
    })
  })
})

describe('adaptNodeColor', () => {
  it.each([
    ['#fecaca', 'light', RED],
    ['#fecaca', 'pitch-black', '#4d1f30'],
    ['#fecaca', 'my-sepia', RED],
    ['#4d1f30', 'light', RED],
    ['#4d1f30', 'cyber', '#4d1f30'],
    ['rgba(239, 68, 68, 0.18)', 'light', RED],
    ['rgba(59, 130, 246, 0.08)', 'dark', '#003d4d'],
    ['rgba(59, 130, 246, 0.28)', 'dark', '#003d4d'],
    ['#9333ea', 'dark', '#2e194d'],
    // Exact text only: another spelling of a table value is a colour of its own.
    ['#FECACA', 'light', '#FECACA'],
    ['rgba(239,68,68,0.28)', 'dark', 'rgba(239,68,68,0.28)'],
    ['constructor', 'dark', 'constructor'],
  ])('%s in %s shows %s', (color, theme, shown) => {
    expect(adaptNodeColor(color, theme)).toBe(shown)
  })

  it.each(THEMES)('grey and named colours look the same in %s', (theme) => {
    expect(adaptNodeColor('#6b7280', theme)).toBe(GREY)
    expect(adaptNodeColor('tomato', theme)).toBe('tomato')
  })
})

describe('nodeBackground', () => {
  it.each([
    ['#fecaca', 'light', `linear-gradient(${RED}, ${RED}), var(--bg-surface)`],
    ['#fecaca', 'pitch-black', 'linear-gradient(#4d1f30, #4d1f30), var(--bg-surface)'],
    ['#123456', 'dark', 'linear-gradient(#123456, #123456), var(--bg-surface)'],
    ['var(--accent)', 'light', 'linear-gradient(var(--accent), var(--accent)), var(--bg-surface)'],
    [null, 'light', undefined],
    ['', 'dark', undefined],
    ['#12345', 'light', undefined],
    // A stored text that would end the declaration never reaches a style.
    ['red; background: url(https://example.org/x)', 'light', undefined],
    ['rgb(1, 2, 3)) , url(x', 'light', undefined],
  ])('%j in %s: %s', (color, theme, background) => {
    expect(nodeBackground(color, theme)).toBe(background)
  })
})

describe('collectColorsInUse', () => {
  it('lists distinct colours the palette lacks, in first-seen order', () => {
    const colours = ['#123456', null, '', 'rgba(239, 68, 68, 0.18)', undefined, '#123456', '#4d1f30', '#abcdef']
    expect(collectColorsInUse(colours, NODE_PALETTE_LIGHT)).toEqual([
      { value: '#123456', display: '#123456' },
      { value: '#4d1f30', display: '#4d1f30' },
      { value: '#abcdef', display: '#abcdef' },
    ])
    expect(collectColorsInUse(['#4d1f30', 'rgba(239, 68, 68, 0.18)'], NODE_PALETTE_DARK)).toEqual([
      { value: 'rgba(239, 68, 68, 0.18)', display: 'rgba(239, 68, 68, 0.18)' },
    ])
  })
})

describe('colouring the selection', () => {
  it('colours every selected card and one undo restores each previous colour', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'Red', color_theme: RED })
      n.addNode({ title: 'Plain' })
      n.addNode({ title: 'Blue', color_theme: '#3b82f6' })
    })
    const [red, plain, blue] = ['Red', 'Plain', 'Blue'].map((t) => store.nodes.find((n) => n.title === t)!)
    const { manager, shown } = undoManagerOver(store)
    const { updateSelectedNodesColor } = useNodeColors({ store, pushColorUndo: manager.pushColorUndo })
    store.selectNode(red!.id)
    store.selectNode(plain!.id, true)

    updateSelectedNodesColor(null)
    await Promise.resolve()
    expect([red!.color_theme, plain!.color_theme, blue!.color_theme]).toEqual([null, null, '#3b82f6'])

    updateSelectedNodesColor('banana; x')
    await Promise.resolve()
    expect(red!.color_theme).toBeNull()
    expect(native.callsOf('update_node_color').map((c) => c.color)).toEqual([null, null, null, null])

    await manager.undo()
    await manager.undo()
    expect([red!.color_theme, plain!.color_theme, blue!.color_theme]).toEqual([RED, null, '#3b82f6'])
    expect(native.nodes.get(red!.id)!.color_theme).toBe(RED)
  })

  it('records nothing when no selected card exists', async () => {
    const { store } = await startStore()
    const records: number[] = []
    const { updateSelectedNodesColor } = useNodeColors({
      store: { getNode: store.getNode, selectedNodeIds: ['gone'], updateNodeColor: store.updateNodeColor },
      pushColorUndo: (m) => records.push(m.size),
    })
    updateSelectedNodesColor(RED)
    expect(records).toEqual([0])
  })
})

describe('CanvasColorBar', () => {
  function mountBar(initial: {
    colorsInUse?: PaletteEntry[]
    selected?: string[]
    colours?: Record<string, string | null>
    collapsed?: boolean
  }) {
    const state = reactive({
      colorsInUse: initial.colorsInUse ?? [],
      selected: initial.selected ?? [],
      colours: initial.colours ?? {},
      collapsed: initial.collapsed ?? false,
    })
    const events: [string, unknown][] = []
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp({
      render: () =>
        h(CanvasColorBar, {
          colors: NODE_PALETTE_LIGHT,
          colorsInUse: state.colorsInUse,
          selectedNodeIds: state.selected,
          isCollapsed: state.collapsed,
          getNodeColor: (id: string) => state.colours[id],
          'onUpdate-node-color': (c: string | null) => events.push(['update-node-color', c]),
          onFitNodes: () => events.push(['fit-nodes', undefined]),
        }),
    })
    app.use(i18n)
    app.mount(host)
    const bar = host.querySelector('.canvas-color-bar') as HTMLElement
    return { state, events, bar, unmount: () => { app.unmount(); host.remove() } }
  }

  const dots = (bar: HTMLElement) =>
    [...bar.children].map((el) => ({
      cls: el.className,
      tip: el.getAttribute('data-tooltip'),
    }))

  it('shows colours in use, the palette, the custom colour and Fit, in that order', () => {
    const { bar, unmount } = mountBar({
      colorsInUse: [{ value: '#123456', display: '#123456' }],
      selected: ['a'],
      colours: { a: '#123456' },
    })
    expect(dots(bar).filter((d) => d.cls !== 'color-picker-input')).toEqual([
      { cls: 'color-dot in-use-color active', tip: 'In use' },
      { cls: 'color-bar-sep', tip: null },
      { cls: 'color-dot', tip: 'Default' },
      ...NODE_PALETTE_LIGHT.slice(1).map((p) => ({ cls: 'color-dot', tip: p.display })),
      { cls: 'color-dot color-picker-btn', tip: 'Custom color' },
      { cls: 'color-bar-sep', tip: null },
      { cls: 'autofit-toggle', tip: 'Fit node to content' },
    ])
    expect((bar.children[0] as HTMLElement).style.background).toBe('rgb(18, 52, 86)')
    expect((bar.children[2] as HTMLElement).style.background).toBe('var(--bg-surface)')
    expect(bar.querySelector('.autofit-toggle')!.textContent!.trim()).toBe('Fit')
    unmount()
  })

  it('marks a dot active only when every selected card holds its value', async () => {
    const { state, bar, events, unmount } = mountBar({ selected: ['a', 'b'], colours: { a: NODE_PALETTE_LIGHT[1]!.value, b: null } })
    const active = () => [...bar.querySelectorAll('.color-dot.active')].map((el) => el.getAttribute('data-tooltip'))
    expect(active()).toEqual([])
    state.colours.b = NODE_PALETTE_LIGHT[1]!.value
    await nextTick()
    expect(active()).toEqual(['#fecaca'])
    state.colours = { a: null, b: '' }
    await nextTick()
    expect(active()).toEqual(['Default'])
    ;(bar.querySelectorAll('.color-dot')[0] as HTMLElement).click()
    ;(bar.querySelectorAll('.color-dot')[2] as HTMLElement).click()
    expect(events).toEqual([['update-node-color', null], ['update-node-color', 'rgba(249, 115, 22, 0.18)']])
    unmount()
  })

  it('sends a colour from the chooser and keeps presses and clicks inside the bar', () => {
    const { bar, events, unmount } = mountBar({ selected: ['a'] })
    const outside: string[] = []
    for (const type of ['pointerdown', 'click']) document.body.addEventListener(type, () => outside.push(type))
    const input = bar.querySelector('input[type="color"]') as HTMLInputElement
    input.value = '#aa00bb'
    input.dispatchEvent(new Event('input', { bubbles: true }))
    bar.querySelector('.color-picker-btn')!.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    ;(bar.querySelector('.color-picker-btn') as HTMLElement).click()
    expect(events).toEqual([['update-node-color', '#aa00bb']])
    expect(outside).toEqual([])
    unmount()
  })

  it('disables Fit while the canvas is collapsed, and offers it only with a selection', async () => {
    const { state, bar, events, unmount } = mountBar({ selected: ['a'], collapsed: true })
    const fit = () => bar.querySelector('.autofit-toggle') as HTMLElement | null
    expect(fit()!.className).toBe('autofit-toggle disabled')
    expect(fit()!.getAttribute('data-tooltip')).toBe('Zoom in to fit nodes')
    fit()!.click()
    expect(events).toEqual([])
    state.collapsed = false
    await nextTick()
    fit()!.click()
    expect(events).toEqual([['fit-nodes', undefined]])
    state.selected = []
    await nextTick()
    expect(fit()).toBeNull()
    unmount()
  })

  it('speaks the chosen language', async () => {
    const { bar, unmount } = mountBar({ selected: ['a'], collapsed: true })
    await setLocale('de')
    await nextTick()
    expect(bar.querySelector('.color-picker-btn')!.getAttribute('data-tooltip')).toBe('Eigene Farbe')
    expect(bar.querySelector('.autofit-toggle')!.getAttribute('data-tooltip')).toBe('Hineinzoomen, um Knoten anzupassen')
    await setLocale('en')
    unmount()
  })
})
