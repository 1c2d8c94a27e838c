import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, reactive } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import CanvasHoverTooltip, { type HoverEdgeStats } from '../../../src/canvas/cards/CanvasHoverTooltip.vue'
import { i18n } from '../../../src/i18n'

function note(title: string, markdown: string | null): Node {
  return {
    id: 'n1', title, file_path: null, markdown_content: markdown, node_type: 'note', canvas_x: 0, canvas_y: 0,
    width: 200, height: 120, z_index: 0, color_theme: null, is_collapsed: false, tags: null, workspace_id: null,
    checksum: null, created_at: 0, updated_at: 0, deleted_at: null,
  }
}

const noEdges: HoverEdgeStats = { incoming: 0, outgoing: 0, bidirectional: 0, total: 0 }

let unmount = () => {}
afterEach(() => unmount())

async function show(props: {
  visible?: boolean
  node: Node | null
  content?: string
  renderedContent?: string
  edgeStats?: HoverEdgeStats
}) {
  const state = reactive({ visible: true, content: '', renderedContent: '', edgeStats: noEdges, ...props })
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(CanvasHoverTooltip, state) })
  app.use(i18n)
  app.mount(host)
  unmount = () => {
    app.unmount()
    host.remove()
  }
  await nextTick()
  const q = (selector: string) => host.querySelector<HTMLElement>(selector)
  return { host, q, state }
}

describe('the hover tooltip', () => {
  it('of an untitled note without content shows "Untitled" and nothing else', async () => {
    const { q } = await show({ node: note('', null) })
    expect(q('.hover-tooltip-title')!.textContent).toBe('Untitled')
    expect(q('.hover-tooltip-stats')).toBeNull()
    expect(q('.hover-tooltip-content')).toBeNull()
  })

  it.each([
    ['hidden', { visible: false, node: note('T', null) }],
    ['without a node', { node: null }],
  ])('renders nothing when %s', async (_, props) => {
    const { host } = await show(props)
    expect(host.querySelector('.hover-tooltip')).toBeNull()
  })

  it('takes the title from the excerpt when the note has neither title nor content', async () => {
    const { q } = await show({ node: note('', ''), content: '## From the excerpt\nbody' })
    expect(q('.hover-tooltip-title')!.textContent).toBe('From the excerpt')
  })

  it.each([
    [{ incoming: 2, outgoing: 1, bidirectional: 0, total: 3 }, ['↑ 2', '↓ 1']],
    [{ incoming: 1, outgoing: 1, bidirectional: 1, total: 2 }, ['↑ 1', '↓ 1', '» 1']],
  ])('shows the edge counts %j with their tooltips', async (edgeStats, texts) => {
    const { host } = await show({ node: note('T', null), edgeStats })
    const stats = [...host.querySelectorAll<HTMLElement>('.hover-tooltip-stat')]
    expect(stats.map((s) => s.textContent!.trim())).toEqual(texts)
    expect(stats.map((s) => s.dataset.tooltip)).toEqual(
      ['Incoming edges (cited by)', 'Outgoing edges (cites)', 'Bidirectional connections'].slice(0, texts.length),
    )
  })

  it.each([
    ['a short excerpt as it is, line breaks kept', 'line one\nline two', 'line one\nline two'],
    ['a cut excerpt with an ellipsis', 'x'.repeat(200), `${'x'.repeat(200)}...`],
  ])('shows %s', async (_, content, shown) => {
    const { q } = await show({ node: note('T', content), content })
    expect(q('.hover-tooltip-plain')!.textContent).toBe(shown)
  })

  it('prefers the rendered content to the plain excerpt', async () => {
    const { q } = await show({ node: note('T', 'x'), content: 'x', renderedContent: '<p><strong>bold</strong></p>' })
    expect(q('.hover-tooltip-content strong')!.textContent).toBe('bold')
    expect(q('.hover-tooltip-plain')).toBeNull()
  })
})
