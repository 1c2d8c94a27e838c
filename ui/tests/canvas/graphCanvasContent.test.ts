// The canvas's cards show their notes rendered: the card content is fed the filtered notes, the
// display store's font scale and the cards on show, a wikilink in a card goes to its note, and a
// theme change draws the diagrams again in the new theme.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { diagramCache, renderedMathCache } from '../../src/content/markdownRender'
import { useDisplayStore } from '../../src/stores/display'
import { useNodesStore } from '../../src/stores/nodes'
import type { FakeNative } from '../fakeNative'
import { loadCanvasStore, mountCanvasHost, useCanvasHarness, VIEWPORT } from './canvasHarness'

const diagrams = vi.hoisted(() => ({
  initialize: vi.fn(),
  render: vi.fn(async (_id: string, source: string) => ({ svg: `<svg><text>${source.length}</text></svg>` })),
}))
vi.mock('mermaid', () => ({ default: diagrams }))

useCanvasHarness()

beforeEach(() => {
  renderedMathCache.clear()
  diagramCache.clear()
  diagrams.initialize.mockClear()
  diagrams.render.mockClear()
  document.documentElement.removeAttribute('data-theme')
})

afterEach(() => {
  document.documentElement.removeAttribute('data-theme')
})

async function mountCanvas(seed: (native: FakeNative) => void) {
  const { native, store } = await loadCanvasStore(seed)
  vi.useFakeTimers()
  const { host } = await mountCanvasHost()
  return { native, host, store }
}

const cardOf = (host: HTMLElement, id: string) => host.querySelector<HTMLElement>(`.node-card[data-node-id="${id}"]`)!

const probe = [
  '---',
  'title: Probe',
  'tags: [a, b]',
  '---',
  '# Probe',
  '',
  'See [[Alpha|the first]] and [[Nowhere]], $$a+b$$ with $x$.',
  '',
  '```mermaid',
  'graph TD',
  '  A --> B',
  '```',
].join('\n')

describe('GraphCanvas card content', () => {
  it('shows each card its note rendered: no front matter, live links, typeset math and a diagram', async () => {
    let id = ''
    const { host, native } = await mountCanvas((n) => {
      n.addNode({ title: 'Alpha', canvas_x: 300, canvas_y: 0, markdown_content: 'first' })
      id = n.addNode({ title: 'Probe', canvas_x: 0, canvas_y: 0, width: 420, height: 400, markdown_content: probe }).id
    })
    // Before the first pass the card has no HTML; 50 ms after mounting it has.
    expect(cardOf(host, id).querySelector('.node-content')!.innerHTML).toBe('')
    await vi.advanceTimersByTimeAsync(50)
    const content = cardOf(host, id).querySelector('.node-content')!
    expect(content.textContent).not.toContain('tags:')
    expect(content.querySelector('h1')?.textContent).toBe('Probe')
    const links = [...content.querySelectorAll('a.wikilink')].map((a) => [a.className, a.getAttribute('data-target'), a.textContent])
    expect(links).toEqual([
      ['wikilink', 'Alpha', 'the first'],
      ['wikilink missing', 'Nowhere', 'Nowhere'],
    ])
    await vi.advanceTimersByTimeAsync(0)
    expect(native.callsOf('render_typst_math')).toEqual([
      { math: 'a+b', displayMode: true },
      { math: 'x', displayMode: false },
    ])
    expect(content.querySelectorAll('.typst-pending')).toHaveLength(0)
    expect(content.querySelectorAll('.typst-display svg, .typst-inline svg')).toHaveLength(2)
    expect(content.querySelector('pre.mermaid svg')).not.toBeNull()
    expect(diagrams.initialize).toHaveBeenLastCalledWith(expect.objectContaining({ theme: 'default' }))
  })

  it('cuts a long note to its card at the display store font scale', async () => {
    let id = ''
    const { host } = await mountCanvas((n) => {
      id = n.addNode({ title: 'Long', markdown_content: 'w'.repeat(1000) }).id
    })
    await vi.advanceTimersByTimeAsync(50)
    const content = () => cardOf(host, id).querySelector('.node-content')!
    // 200 × 120 at scale 1: 324 characters, then the "..." paragraph.
    expect(content().querySelector('p')!.textContent).toHaveLength(324)
    expect(content().querySelector('.content-continues')?.textContent).toBe('...')
    // At 1.5 the same card holds the minimum of 200, from the next pass on.
    useDisplayStore().fontScale = 1.5
    const store = useNodesStore()
    await store.updateNodeContent(id, 'w'.repeat(999))
    await vi.advanceTimersByTimeAsync(50)
    expect(content().querySelector('p')!.textContent).toHaveLength(200)
  })

  it('a click on a wikilink in a card goes to that note; a missing target goes nowhere', async () => {
    let from = ''
    let to = ''
    const { host, store } = await mountCanvas((n) => {
      from = n.addNode({ title: 'From', canvas_x: 0, canvas_y: 0, markdown_content: 'to [[target note]] or [[ghost]]' }).id
      to = n.addNode({ title: 'Target Note', canvas_x: 300, canvas_y: 0, markdown_content: 'here' }).id
    })
    await vi.advanceTimersByTimeAsync(100)
    const [live, ghost] = [...cardOf(host, from).querySelectorAll<HTMLAnchorElement>('a.wikilink')]
    const ghostClick = new MouseEvent('click', { bubbles: true, cancelable: true })
    ghost!.dispatchEvent(ghostClick)
    await vi.advanceTimersByTimeAsync(400)
    expect(ghostClick.defaultPrevented).toBe(true)
    expect(store.selectedNodeIds).toEqual([])
    live!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
    await vi.advanceTimersByTimeAsync(400)
    expect(store.selectedNodeIds).toEqual([to])
  })

  it('a theme change puts each diagram back to its source and draws it again dark', async () => {
    let id = ''
    const { host } = await mountCanvas((n) => {
      id = n.addNode({ title: 'Chart', width: 400, height: 300, markdown_content: '```mermaid\ngraph TD\n  A --> B\n```' }).id
    })
    await vi.advanceTimersByTimeAsync(60)
    const block = () => cardOf(host, id).querySelector('pre.mermaid')!
    expect(block().querySelector('svg')).not.toBeNull()
    const drawn = diagrams.render.mock.calls.length

    document.documentElement.setAttribute('data-theme', 'dark')
    await vi.advanceTimersByTimeAsync(0)
    expect(block().querySelector('svg')).toBeNull()
    expect(block().textContent).toBe('graph TD\n  A --> B')
    await vi.advanceTimersByTimeAsync(60)
    expect(block().querySelector('svg')).not.toBeNull()
    expect(diagrams.render.mock.calls.length).toBe(drawn + 1)
    expect(diagrams.initialize).toHaveBeenLastCalledWith(expect.objectContaining({ theme: 'dark' }))
    expect(diagramCache.has('dark:graph TD\n  A --> B')).toBe(true)
  })
})
