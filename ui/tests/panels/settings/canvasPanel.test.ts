import { getActivePinia } from 'pinia'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { i18n } from '../../../src/i18n'
import CanvasSettingsPanel from '../../../src/panels/settings/CanvasSettingsPanel.vue'
import { SettingsKeys } from '../../../src/settings/keys'
import { canvasStorage, workspaceStorage } from '../../../src/settings/storage'
import { useEdgesStore } from '../../../src/stores/edges'
import { useNodesStore } from '../../../src/stores/nodes'
import type { FakeNative } from '../../fakeNative'
import { freshPage, settle, toasts } from '../../stores/storeHarness'
import { heardSettingsEvents } from './heardEvents'

const events = heardSettingsEvents()
let teardown: (() => void) | null = null

afterEach(() => {
  teardown?.()
  teardown = null
  vi.restoreAllMocks()
  document.body.replaceChildren()
})

/** The real nodes and edges stores over the fake native, started, then the panel mounted. */
async function mountPanel(options: { workspace?: string; seed?: (native: FakeNative) => void } = {}) {
  const native = freshPage()
  native.addWorkspace({ id: 'w1', name: 'One' })
  native.addWorkspace({ id: 'w2', name: 'Two' })
  if (options.workspace) workspaceStorage.setCurrent(options.workspace)
  options.seed?.(native)
  const store = useNodesStore()
  await store.initialize()
  await settle(native)
  events.length = 0
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(CanvasSettingsPanel).use(getActivePinia()!).use(i18n)
  app.mount(host)
  teardown = () => {
    app.unmount()
    store.$dispose()
  }
  await nextTick()
  const input = (selector: string) => host.querySelector<HTMLInputElement>(selector)!
  const type = async (selector: string, value: string) => {
    input(selector).value = value
    input(selector).dispatchEvent(new Event('input'))
    await nextTick()
  }
  const click = async (selector: string) => {
    input(selector).click()
    await nextTick()
  }
  const repairButton = () => host.querySelector<HTMLButtonElement>('.repair-tag-nodes')!
  const repairText = () => host.querySelector('.tag-repair-message, .tag-repair-hint')!.textContent!.trim()
  return { native, store, host, input, type, click, repairButton, repairText }
}

type Panel = Awaited<ReturnType<typeof mountPanel>>

const perWorkspace = {
  gridSnap: SettingsKeys.canvasGridSnap,
  gridSize: SettingsKeys.canvasGridSize,
  edgeStyle: SettingsKeys.canvasEdgeStyle,
  edgeHideThreshold: SettingsKeys.canvasEdgeHideThreshold,
  edgeLabelSize: SettingsKeys.canvasEdgeLabelSize,
  hideWikilinkEdges: SettingsKeys.canvasHideWikilinkEdges,
  hideStorylineEdges: SettingsKeys.canvasHideStorylineEdges,
}
type CanvasValues = Record<keyof typeof perWorkspace | 'radialStyle' | 'zoomMode', string>

const defaults: CanvasValues = {
  gridSnap: 'true',
  gridSize: '20',
  edgeStyle: 'hyperbolic',
  edgeHideThreshold: '0',
  edgeLabelSize: '12',
  hideWikilinkEdges: 'false',
  hideStorylineEdges: 'false',
  radialStyle: 'compact',
  zoomMode: 'scroll',
}

const suffixed = (key: string, workspace: string | null) => (workspace ? `${key}_${workspace}` : key)

/** The canvas keys of every workspace, as stored; absent keys are left out. */
function storedCanvasKeys(): Record<string, string> {
  const keys: string[] = [SettingsKeys.canvasRadialStyle, SettingsKeys.canvasZoomMode]
  for (const key of Object.values(perWorkspace)) keys.push(key, `${key}_w1`, `${key}_w2`)
  const out: Record<string, string> = {}
  for (const key of keys) {
    const value = localStorage.getItem(key)
    if (value !== null) out[key] = value
  }
  return out
}

/** What storing all nine values leaves in storage for that workspace. */
function allNine(values: CanvasValues, workspace: string | null): Record<string, string> {
  const out: Record<string, string> = {
    [SettingsKeys.canvasRadialStyle]: values.radialStyle,
    [SettingsKeys.canvasZoomMode]: values.zoomMode,
  }
  for (const [name, key] of Object.entries(perWorkspace)) out[suffixed(key, workspace)] = values[name as keyof CanvasValues]
  return out
}

function fiveEvents(style: string, hideThreshold: number, labelSize: number, hideWikilinks: boolean, hideStorylines: boolean) {
  return [
    ['kavex-edge-style-change', style],
    ['kavex-edge-hide-threshold-change', hideThreshold],
    ['kavex-edge-label-size-change', labelSize],
    ['kavex-hide-wikilink-edges-change', hideWikilinks],
    ['kavex-hide-storyline-edges-change', hideStorylines],
  ]
}
const defaultEvents = fiveEvents('hyperbolic', 0, 12, false, false)

describe('CanvasSettingsPanel', () => {
  it('shows its controls in order with their texts', async () => {
    const { host } = await mountPanel()
    const texts = [...host.querySelectorAll('.setting-label, .setting-check span, .edge-style-tile span, .setting-radio span, .setting-hint, button')]
      .map((el) => el.textContent!.replace(/\s+/g, ' ').trim())
    expect(texts).toEqual([
      'Snap to Grid',
      'Grid Size (px)',
      'Edge Style',
      'Orthogonal', 'Diagonal', 'Curved', 'Hyperbolic', 'Straight',
      'Hide Edges Above',
      'Hide all edges when count exceeds this value (0 = always show)',
      'Edge Label Size',
      'Font size for edge labels (8-12 pixels)',
      'Hide [[wikilink]] Edges',
      'Hide edges auto-generated from [[links]] in node content',
      'Hide Storyline Edges',
      'Hide edges that connect nodes in storylines',
      'Radial Layout Style',
      'Compact', 'Spacious',
      'Spacing style for radial/circular layout',
      'Zoom Mode',
      'Scroll to Zoom', 'Pinch to Zoom',
      'How two-finger trackpad gestures control zoom',
      'Show Tags as Nodes',
      'Display #hashtags as connected tag nodes on canvas',
      'Show performance readout',
      'Frame timing over the graph while you pan or zoom, for diagnosing stutter',
      'Repair Tag Nodes',
      'Merge tag nodes that duplicate each other, restore a missing # prefix, and delete tag nodes no note uses',
    ])
    expect(host.querySelectorAll('.edge-style-tile svg path')).toHaveLength(5)
    expect(host.querySelectorAll('.setting-radio svg')).toHaveLength(2)
    expect(host.querySelector<HTMLInputElement>('.edge-style-tile input[value="hyperbolic"]')!.checked).toBe(true)
  })

  const controls: { name: string; act: (p: Panel) => Promise<void>; change: Partial<CanvasValues>; events: unknown[] }[] = [
    { name: 'grid snap', act: (p) => p.click('.grid-snap-input'), change: { gridSnap: 'false' }, events: defaultEvents },
    { name: 'grid size', act: (p) => p.type('.grid-size-input', '35'), change: { gridSize: '35' }, events: defaultEvents },
    {
      name: 'edge style',
      act: (p) => p.click('.edge-style-tile input[value="curved"]'),
      change: { edgeStyle: 'curved' },
      events: fiveEvents('curved', 0, 12, false, false),
    },
    {
      name: 'edge hide threshold',
      act: (p) => p.type('.edge-hide-threshold-input', '500'),
      change: { edgeHideThreshold: '500' },
      events: fiveEvents('hyperbolic', 500, 12, false, false),
    },
    {
      name: 'edge label size',
      act: (p) => p.type('.edge-label-size-input', '9'),
      change: { edgeLabelSize: '9' },
      events: fiveEvents('hyperbolic', 0, 9, false, false),
    },
    {
      name: 'hide wikilink edges',
      act: (p) => p.click('.hide-wikilink-edges-input'),
      change: { hideWikilinkEdges: 'true' },
      events: fiveEvents('hyperbolic', 0, 12, true, false),
    },
    {
      name: 'hide storyline edges',
      act: (p) => p.click('.hide-storyline-edges-input'),
      change: { hideStorylineEdges: 'true' },
      events: fiveEvents('hyperbolic', 0, 12, false, true),
    },
    {
      name: 'radial style',
      act: (p) => p.click('input[name="canvas-radial-style"][value="spacious"]'),
      change: { radialStyle: 'spacious' },
      events: defaultEvents,
    },
    {
      name: 'zoom mode',
      act: (p) => p.click('input[name="canvas-zoom-mode"][value="pinch"]'),
      change: { zoomMode: 'pinch' },
      events: defaultEvents,
    },
  ]

  describe.each([
    ['workspace w1 (suffixed keys)', 'w1'],
    ['the default workspace (bare keys)', null],
  ])('in %s', (_label, workspace) => {
    it.each(controls)('$name stores all nine values and sends the five events', async ({ act, change, events: sent }) => {
      const panel = await mountPanel({ workspace: workspace ?? undefined })
      const before = storedCanvasKeys()
      expect(before).toEqual({})
      await act(panel)
      expect(storedCanvasKeys()).toEqual(allNine({ ...defaults, ...change }, workspace))
      expect(events).toEqual(sent)
    })
  })

  it.each([
    ['show tag nodes', '.show-tag-nodes-input', SettingsKeys.showTagNodes, 'kavex-tag-nodes-change'],
    ['performance readout', '.show-perf-overlay-input', SettingsKeys.showPerfOverlay, 'kavex-perf-overlay-change'],
  ])('%s stores its flag and sends its own event only', async (_name, selector, key, event) => {
    const panel = await mountPanel({ workspace: 'w1' })
    await panel.click(selector)
    expect(localStorage.getItem(key)).toBe('true')
    expect(events).toEqual([[event, true]])
    await panel.click(selector)
    expect(localStorage.getItem(key)).toBe('false')
    expect(events).toEqual([[event, true], [event, false]])
    expect(storedCanvasKeys()).toEqual({})
  })

  it('the nodes store follows the tag nodes switch', async () => {
    const panel = await mountPanel()
    expect(panel.store.showTagEdges).toBe(false)
    await panel.click('.show-tag-nodes-input')
    expect(panel.store.showTagEdges).toBe(true)
  })

  it('a workspace change with other values stores all nine for the new workspace and sends the five events', async () => {
    localStorage.setItem(`${SettingsKeys.canvasGridSize}_w1`, '40')
    localStorage.setItem(`${SettingsKeys.canvasEdgeStyle}_w1`, 'curved')
    localStorage.setItem(SettingsKeys.canvasRadialStyle, 'spacious')
    localStorage.setItem(`${SettingsKeys.canvasHideWikilinkEdges}_w2`, 'true')
    const panel = await mountPanel({ workspace: 'w1' })
    expect(panel.input('.grid-size-input').value).toBe('40')
    const w1Keys = storedCanvasKeys()

    await panel.store.switchWorkspace('w2')
    await settle(panel.native)
    expect(storedCanvasKeys()).toEqual({
      ...w1Keys,
      ...allNine({ ...defaults, hideWikilinkEdges: 'true', radialStyle: 'spacious' }, 'w2'),
    })
    expect(events).toEqual(fiveEvents('hyperbolic', 0, 12, true, false))
    expect(panel.input('.grid-size-input').value).toBe('20')
    expect(panel.input('.edge-style-tile input[value="hyperbolic"]').checked).toBe(true)
    expect(panel.input('.hide-wikilink-edges-input').checked).toBe(true)
  })

  it('a workspace change to the same values stores and sends nothing', async () => {
    localStorage.setItem(`${SettingsKeys.canvasGridSize}_w1`, '30')
    localStorage.setItem(`${SettingsKeys.canvasGridSize}_w2`, '30')
    const panel = await mountPanel({ workspace: 'w1' })
    await panel.store.switchWorkspace('w2')
    await settle(panel.native)
    expect(storedCanvasKeys()).toEqual({
      [`${SettingsKeys.canvasGridSize}_w1`]: '30',
      [`${SettingsKeys.canvasGridSize}_w2`]: '30',
    })
    expect(events).toEqual([])
  })

  it('with "direct" stored no tile is selected, and choosing a tile stores that style', async () => {
    localStorage.setItem(`${SettingsKeys.canvasEdgeStyle}_w1`, 'direct')
    const panel = await mountPanel({ workspace: 'w1' })
    expect(panel.host.querySelectorAll('.edge-style-tile input:checked')).toHaveLength(0)
    expect(panel.host.querySelectorAll('.edge-style-tile.selected')).toHaveLength(0)
    await panel.click('.edge-style-tile input[value="straight"]')
    expect(canvasStorage.getEdgeStyle('w1')).toBe('straight')
    expect(events[0]).toEqual(['kavex-edge-style-change', 'straight'])
    expect([...panel.host.querySelectorAll('.edge-style-tile.selected input')].map((i) => (i as HTMLInputElement).value)).toEqual(['straight'])
  })

  it('another change keeps a stored "direct" style as it is', async () => {
    localStorage.setItem(`${SettingsKeys.canvasEdgeStyle}_w1`, 'direct')
    const panel = await mountPanel({ workspace: 'w1' })
    await panel.click('.grid-snap-input')
    expect(localStorage.getItem(`${SettingsKeys.canvasEdgeStyle}_w1`)).toBe('direct')
    expect(events[0]).toEqual(['kavex-edge-style-change', 'direct'])
  })

  it.each([
    ['grid size', '.grid-size-input', SettingsKeys.canvasGridSize, '40', () => canvasStorage.getGridSize('w1'), 20],
    [
      'edge hide threshold', '.edge-hide-threshold-input', SettingsKeys.canvasEdgeHideThreshold, '500',
      () => canvasStorage.getEdgeHideThreshold('w1'), 0,
    ],
    [
      'edge label size', '.edge-label-size-input', SettingsKeys.canvasEdgeLabelSize, '9',
      () => canvasStorage.getEdgeLabelSize('w1'), 12,
    ],
  ])('an emptied %s stores the empty text, which reads back as the default', async (_name, selector, key, before, read, fallback) => {
    localStorage.setItem(`${key}_w1`, before)
    const panel = await mountPanel({ workspace: 'w1' })
    await panel.type(selector, '')
    expect(localStorage.getItem(`${key}_w1`)).toBe('')
    expect(read()).toBe(fallback)
    expect(panel.input(selector).value).toBe('')
    // The events carry the numbers as the canvas reads them back: 0 and 12, not the emptied text.
    expect(events).toEqual(defaultEvents)
  })

  it('a stored label size of 20 shows as 12', async () => {
    localStorage.setItem(`${SettingsKeys.canvasEdgeLabelSize}_w1`, '20')
    const panel = await mountPanel({ workspace: 'w1' })
    expect(panel.input('.edge-label-size-input').value).toBe('12')
  })

  it('reads its values afresh each time it is created', async () => {
    localStorage.setItem(SettingsKeys.canvasZoomMode, 'pinch')
    localStorage.setItem(`${SettingsKeys.canvasGridSnap}_w1`, 'false')
    const first = await mountPanel({ workspace: 'w1' })
    expect(first.input('input[name="canvas-zoom-mode"][value="pinch"]').checked).toBe(true)
    expect(first.input('.grid-snap-input').checked).toBe(false)
    teardown!()
    teardown = null
    localStorage.setItem(SettingsKeys.canvasZoomMode, 'scroll')
    localStorage.setItem(`${SettingsKeys.canvasGridSnap}_w1`, 'true')
    localStorage.setItem(SettingsKeys.showPerfOverlay, 'true')
    const second = await mountPanel({ workspace: 'w1' })
    expect(second.input('input[name="canvas-zoom-mode"][value="scroll"]').checked).toBe(true)
    expect(second.input('.grid-snap-input').checked).toBe(true)
    expect(second.input('.show-perf-overlay-input').checked).toBe(true)
    expect(events).toEqual([])
  })

  describe('tag repair', () => {
    // Default workspace: #AI with its duplicate ai (one note tags both, one only the duplicate),
    // ux without "#" in use, #old unused; ml without "#" in workspace w2, unused there.
    function seedTags(native: FakeNative) {
      const n1 = native.addNode({ title: 'Note one' })
      const n2 = native.addNode({ title: 'Note two' })
      const ai = native.addNode({ title: '#AI', node_type: 'tag' })
      const dup = native.addNode({ title: 'ai', node_type: 'tag' })
      const ux = native.addNode({ title: 'ux', node_type: 'tag' })
      const old = native.addNode({ title: '#old', node_type: 'tag' })
      const ml = native.addNode({ title: 'ml', node_type: 'tag', workspace_id: 'w2' })
      native.addEdge({ source_node_id: n1.id, target_node_id: dup.id, link_type: 'tagged' })
      native.addEdge({ source_node_id: n2.id, target_node_id: ai.id, link_type: 'tagged' })
      native.addEdge({ source_node_id: n2.id, target_node_id: dup.id, link_type: 'tagged' })
      native.addEdge({ source_node_id: n2.id, target_node_id: ux.id, link_type: 'tagged' })
      ids = { n1: n1.id, n2: n2.id, ai: ai.id, dup: dup.id, ux: ux.id, old: old.id, ml: ml.id }
    }
    let ids: Record<string, string> = {}
    const name = (id: string) => Object.entries(ids).find(([, v]) => v === id)?.[0] ?? id

    function liveTagged(native: FakeNative): string[] {
      return [...native.edges.values()]
        .filter((e) => e.link_type === 'tagged' && native.nodes.get(e.target_node_id)?.deleted_at === null)
        .map((e) => `${name(e.source_node_id)}->${name(e.target_node_id)}`)
        .sort()
    }
    const liveTitles = (native: FakeNative) =>
      [...native.nodes.values()].filter((n) => n.deleted_at === null && n.node_type === 'tag').map((n) => n.title).sort()

    it('merges, renames and removes through the stores, then finds nothing more to do', async () => {
      const panel = await mountPanel({ seed: seedTags })
      expect(panel.repairText()).toMatch(/^Merge tag nodes that duplicate/)
      panel.repairButton().click()
      await settle(panel.native)
      await nextTick()
      expect(panel.repairText()).toBe('Merged 1, renamed 2, 2 edges adjusted, 1 unused removed')
      expect(panel.repairButton().disabled).toBe(false)

      expect(liveTitles(panel.native)).toEqual(['#AI', '#ml', '#ux'])
      expect(liveTagged(panel.native)).toEqual(['n1->ai', 'n2->ai', 'n2->ux'])
      const edges = useEdgesStore().edges
      expect(edges.map((e) => `${name(e.source_node_id)}->${name(e.target_node_id)}`).sort()).toEqual(['n1->ai', 'n2->ai', 'n2->ux'])
      expect(panel.store.nodes.filter((n) => n.node_type === 'tag').map((n) => n.title).sort()).toEqual(['#AI', '#ml', '#ux'])
      expect(toasts()).toEqual([])

      panel.repairButton().click()
      await settle(panel.native)
      await nextTick()
      expect(panel.repairText()).toBe('Tag nodes are already consistent')
    })

    it('keeps the tag links of duplicates in a workspace that is not the current one', async () => {
      // Shown: the default workspace, whose edges alone are loaded; the duplicates stand in w2.
      const panel = await mountPanel({
        seed(native) {
          const note = native.addNode({ title: 'Far note', workspace_id: 'w2' })
          const both = native.addNode({ title: 'Far both', workspace_id: 'w2' })
          const kept = native.addNode({ title: '#far', node_type: 'tag', workspace_id: 'w2' })
          const dup = native.addNode({ title: 'FAR', node_type: 'tag', workspace_id: 'w2' })
          native.addEdge({ source_node_id: note.id, target_node_id: dup.id, link_type: 'tagged' })
          native.addEdge({ source_node_id: both.id, target_node_id: kept.id, link_type: 'tagged' })
          native.addEdge({ source_node_id: both.id, target_node_id: dup.id, link_type: 'tagged' })
          ids = { note: note.id, both: both.id, kept: kept.id, dup: dup.id }
        },
      })
      expect(useEdgesStore().edges).toEqual([])
      panel.repairButton().click()
      await settle(panel.native)
      await nextTick()
      expect(panel.repairText()).toBe('Merged 1, renamed 0, 2 edges adjusted, 0 unused removed')
      expect(liveTagged(panel.native)).toEqual(['both->kept', 'note->kept'])
      expect(panel.native.callsOf('get_edges')).toContainEqual({ workspaceId: 'w2' })
    })

    it('the button is disabled while the repair runs', async () => {
      let release: (() => void) | undefined
      const gate = new Promise<void>((r) => (release = r))
      let held = false
      const panel = await mountPanel({ seed: seedTags })
      panel.native.handle('delete_node', async ({ id }) => {
        held = true
        await gate
        const node = panel.native.nodes.get(id)!
        panel.native.nodes.set(id, { ...node, deleted_at: 1 })
        return null
      })
      panel.repairButton().click()
      await vi.waitFor(() => expect(held).toBe(true))
      await nextTick()
      expect(panel.repairButton().disabled).toBe(true)
      expect(panel.repairText()).toMatch(/^Merge tag nodes/)
      release!()
      await vi.waitFor(() => expect(panel.repairButton().disabled).toBe(false))
      expect(panel.repairText()).toBe('Merged 1, renamed 2, 2 edges adjusted, 1 unused removed')
    })

    it.each([
      // The edges store swallows a refused deletion unless asked to raise it.
      ['delete_edge', ['n1->ai', 'n1->dup', 'n2->ai', 'n2->dup', 'n2->ux'], ['#AI', '#old', 'ai', 'ml', 'ux']],
      // So does the nodes store's rename.
      ['update_node_title', ['n1->ai', 'n2->ai', 'n2->ux'], ['#AI', '#old', 'ml', 'ux']],
    ] as const)('a refused %s stops the run there: the hint shows again and the status is idle', async (command, tagged, titles) => {
      const panel = await mountPanel({ seed: seedTags })
      panel.native.handle(command, () => {
        throw 'refused'
      })
      panel.repairButton().click()
      await settle(panel.native)
      await nextTick()
      expect(panel.repairText()).toMatch(/^Merge tag nodes that duplicate/)
      expect(panel.repairButton().disabled).toBe(false)
      expect(liveTagged(panel.native)).toEqual(tagged)
      expect(liveTitles(panel.native)).toEqual(titles)
      expect(vi.mocked(console.error).mock.calls.some(([line]) => line === '[TagRepair] Failed to repair tag nodes:')).toBe(true)
    })
  })
})
