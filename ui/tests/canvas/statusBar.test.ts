import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, provide, reactive, ref } from 'vue'
import CanvasStatusBar from '../../src/canvas/CanvasStatusBar.vue'
import type { HiddenEdgesReport } from '../../src/canvas/edges/useVisibleEdges'
import { i18n } from '../../src/i18n'

const HINT = 'Scroll up/down: zoom | Scroll sideways: pan | Alt+drag: link | Dbl-click: new'

const quiet = {
  visibleNodeCount: 3,
  totalNodeCount: 5,
  visibleEdgeCount: 2,
  totalEdgeCount: 4,
  isLayouting: false,
  isLargeGraph: false,
  isPdfProcessing: false,
  showAgentLog: false,
  llmEnabled: false,
  pdfStatus: '',
  agentLog: [] as readonly unknown[],
  hiddenEdges: null as HiddenEdgesReport | null,
}

let unmounts: (() => void)[] = []
afterEach(() => {
  for (const u of unmounts) u()
  unmounts = []
})

/** Mounts the bar; `mcp` is what the shell provides, nothing at all when left out. */
async function mountBar(patch: Partial<typeof quiet> = {}, mcp?: Record<string, unknown>) {
  const props = reactive({ ...quiet, ...patch })
  const events: string[] = []
  const parent = document.createElement('div')
  document.body.appendChild(parent)
  const reachedParent: string[] = []
  for (const type of ['pointerdown', 'mousedown', 'dblclick']) parent.addEventListener(type, () => reachedParent.push(type))
  const app = createApp({
    setup() {
      for (const [key, value] of Object.entries(mcp ?? {})) provide(key, value)
      return () => h(CanvasStatusBar, {
        ...props,
        onStopPdf: () => events.push('stopPdf'),
        onToggleAgentLog: () => events.push('toggleAgentLog'),
      })
    },
  })
  app.use(i18n)
  app.mount(parent)
  unmounts.push(() => {
    app.unmount()
    parent.remove()
  })
  await nextTick()
  const root = parent.querySelector<HTMLElement>('.canvas-status-bar')!
  const segments = () => [...root.children].map((c) => [c.classList[0], c.textContent!.trim()])
  return { root, props, events, reachedParent, segments }
}

const sep = ['status-sep', '|']
const counts = [['node-count', '3/5 nodes'], sep, ['edge-count', '2/4 edges']]
const hint = [sep, ['status-hint', HINT]]

describe('CanvasStatusBar', () => {
  it('in the quiet state shows only the two counts and the hint', async () => {
    const { segments, root } = await mountBar()
    expect(segments()).toEqual([...counts, ...hint])
    expect(root.querySelectorAll('*:not(.status-sep)').length).toBe(3)
    expect(segments().map(([, text]) => text).join(' ')).toBe(`3/5 nodes | 2/4 edges | ${HINT}`)
  })

  it.each([
    ['a layout running', { isLayouting: true }, [['layout-running', 'Layout running...'], sep, ...counts, ...hint]],
    [
      'an import running',
      { isPdfProcessing: true, pdfStatus: 'Reading page 3 of 9' },
      [['pdf-status', 'Reading page 3 of 9'], ['pdf-stop', 'Stop'], sep, ...counts, ...hint],
    ],
    ['a large graph', { isLargeGraph: true }, [['perf-badge', 'PERF'], ...counts, ...hint]],
    [
      'links hidden above the hover threshold',
      { hiddenEdges: { count: 1712, threshold: 1500, reason: 'hover' } },
      [...counts, sep, ['hidden-edges', '1712 edges hidden: above the hover threshold of 1500. Hover or select a note, or raise Edge Hover Threshold in Settings'], ...hint],
    ],
    [
      'links hidden above the edge limit',
      { hiddenEdges: { count: 40, threshold: 2000, reason: 'limit' } },
      [...counts, sep, ['hidden-edges', '40 edges hidden: above the edge limit of 2000 in Canvas settings'], ...hint],
    ],
    ['the assistant on', { llmEnabled: true, agentLog: ['a', 'b', 'c'] }, [...counts, ['agent-log-toggle', 'Log (3)'], ...hint]],
    ['the assistant on with an empty log', { llmEnabled: true }, [...counts, ['agent-log-toggle', 'Log (0)'], ...hint]],
  ] as const)('with %s adds its segment in its place', async (_, patch, expected) => {
    const { segments } = await mountBar(patch as Partial<typeof quiet>)
    expect(segments()).toEqual(expected)
  })

  it('with everything on keeps the segments in order', async () => {
    const { segments } = await mountBar(
      {
        isLayouting: true, isPdfProcessing: true, pdfStatus: 'Importing', isLargeGraph: true, llmEnabled: true,
        agentLog: ['x'], hiddenEdges: { count: 9, threshold: 5, reason: 'limit' },
      },
      { mcpRunning: ref(true), mcpConnections: ref([]) },
    )
    expect(segments().map(([name]) => name)).toEqual([
      'layout-running', 'status-sep', 'pdf-status', 'pdf-stop', 'status-sep', 'perf-badge', 'node-count', 'status-sep',
      'edge-count', 'status-sep', 'hidden-edges', 'status-sep', 'mcp-badge', 'agent-log-toggle', 'status-sep', 'status-hint',
    ])
  })

  it('Stop and Log emit their events, and the log tooltip follows the panel', async () => {
    const { root, props, events } = await mountBar({ isPdfProcessing: true, pdfStatus: 'Importing', llmEnabled: true })
    const stop = root.querySelector<HTMLElement>('.pdf-stop')!
    const log = root.querySelector<HTMLElement>('.agent-log-toggle')!
    expect([stop.dataset.tooltip, stop.dataset.tooltipPos]).toEqual(['Cancel import', 'top'])
    expect(log.dataset.tooltip).toBe('Show agent log')
    props.showAgentLog = true
    await nextTick()
    expect(log.dataset.tooltip).toBe('Hide agent log')
    stop.click()
    log.click()
    expect(events).toEqual(['stopPdf', 'toggleAgentLog'])
  })

  it.each([
    ['nothing provided', null, undefined],
    ['the bridge stopped', null, { mcpRunning: ref(false), mcpConnections: ref(['c1']) }],
    ['the bridge running, nobody connected', 'mcp-badge', { mcpRunning: ref(true), mcpConnections: ref([]) }],
    ['the bridge running, a connection approved', 'mcp-badge connected', { mcpRunning: ref(true), mcpConnections: ref(['c1']) }],
    ['the bridge running, no connection list', 'mcp-badge', { mcpRunning: ref(true) }],
    ['plain values instead of refs', 'mcp-badge connected', { mcpRunning: true, mcpConnections: ['c1'] }],
  ])('with %s the MCP badge is %s', async (_, classes, mcp) => {
    const { root } = await mountBar({}, mcp)
    const badge = root.querySelector('.mcp-badge')
    expect(badge ? [...badge.classList].join(' ') : null).toBe(classes)
    if (badge) {
      expect(badge.textContent).toBe(' MCP ')
      expect(badge.previousElementSibling!.className).toBe('status-sep')
    }
  })

  it('follows the MCP state as it changes', async () => {
    const running = ref(false)
    const connections = ref<string[]>([])
    const { root } = await mountBar({}, { mcpRunning: running, mcpConnections: connections })
    expect(root.querySelector('.mcp-badge')).toBeNull()
    running.value = true
    await nextTick()
    expect(root.querySelector('.mcp-badge')!.classList.contains('connected')).toBe(false)
    connections.value = ['c1']
    await nextTick()
    expect(root.querySelector('.mcp-badge')!.classList.contains('connected')).toBe(true)
  })

  it('presses on the bar do not reach the canvas', async () => {
    const { root, reachedParent } = await mountBar()
    for (const type of ['pointerdown', 'mousedown', 'dblclick']) {
      root.querySelector('.status-hint')!.dispatchEvent(new MouseEvent(type, { bubbles: true }))
    }
    expect(reachedParent).toEqual([])
  })
})
