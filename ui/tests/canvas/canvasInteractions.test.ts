import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { useCanvasInteractions, type CanvasInteractionOptions } from '../../src/canvas/useCanvasInteractions'

function harness(overrides: Partial<CanvasInteractionOptions> = {}) {
  const selected: string[] = []
  const base = {
    editingNodeId: ref<string | null>('n1'),
    showNodeSearch: ref(false),
    closeNodeSearch: vi.fn(),
    openNodeSearch: vi.fn(),
    saveEditor: vi.fn(),
    getNode: vi.fn(),
    renderMermaidDiagrams: vi.fn(),
    fitNodeToContent: vi.fn(),
    navigateToNode: vi.fn(),
    openExternal: vi.fn(),
    screenToCanvas: vi.fn((x: number, y: number) => ({ x: x / 2, y: y / 2 })),
    snapToGrid: vi.fn((v: number) => Math.round(v / 20) * 20),
    createNode: vi.fn(async () => ({})),
    lastDragEndTime: vi.fn(() => 0),
    contextMenu: { open: vi.fn(), close: vi.fn() },
    suppressPreviewPanel: vi.fn(),
    getSelectedNodeIds: vi.fn(() => selected),
    selectNode: vi.fn(),
  }
  // The overrides keep the mocks' shape where the tests read them back.
  const options = { ...base, ...overrides } as unknown as typeof base
  return { options, selected, handlers: useCanvasInteractions(options) }
}

/** Builds the markup, appends it to the page and returns the element matching `pick`. */
function place(html: string, pick: string): HTMLElement {
  const host = document.createElement('div')
  host.innerHTML = html
  document.body.appendChild(host)
  return host.querySelector<HTMLElement>(pick)!
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe('clicks on links in note content', () => {
  it.each([
    ['a wikilink', '<a class="wikilink" data-target="Alpha">x</a>', 'a', 'navigate', 'Alpha'],
    ['a span inside a wikilink', '<a class="wikilink" data-target="B c"><span>x</span></a>', 'span', 'navigate', 'B c'],
    ['a wikilink without target', '<a class="wikilink">x</a>', 'a', 'none', null],
    ['https', '<a href="https://example.org/a">x</a>', 'a', 'open', 'https://example.org/a'],
    ['http', '<a href="http://example.org">x</a>', 'a', 'open', 'http://example.org'],
    ['mailto', '<a href="mailto:a@example.org">x</a>', 'a', 'open', 'mailto:a@example.org'],
    ['tel', '<a href="tel:+491234">x</a>', 'a', 'open', 'tel:+491234'],
    ['javascript', '<a href="javascript:alert(1)">x</a>', 'a', 'refused', null],
    ['file', '<a href="file:///etc/passwd">x</a>', 'a', 'refused', null],
    ['a relative address', '<a href="notes/a.md">x</a>', 'a', 'refused', null],
    ['data', '<a href="data:text/html,hi">x</a>', 'a', 'refused', null],
    ['a link without address', '<a>x</a>', 'a', 'none', null],
  ])('%s', (_, html, pick, outcome, value) => {
    const { options, handlers } = harness()
    const target = place(html, pick)
    const event = new MouseEvent('click', { bubbles: true, cancelable: true })
    const stop = vi.spyOn(event, 'stopPropagation')
    target.addEventListener('click', (e) => handlers.handleContentClick(e as MouseEvent))
    target.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
    expect(stop).toHaveBeenCalled()
    expect(options.navigateToNode.mock.calls).toEqual(outcome === 'navigate' ? [[value]] : [])
    expect(options.openExternal.mock.calls).toEqual(outcome === 'open' ? [[value]] : [])
    expect(vi.mocked(console.warn).mock.calls.length).toBe(outcome === 'refused' ? 1 : 0)
  })

  it('leaves clicks outside links alone', () => {
    const { options, handlers } = harness()
    const target = place('<p>plain <b>text</b></p>', 'b')
    const event = new MouseEvent('click', { bubbles: true, cancelable: true })
    target.addEventListener('click', (e) => handlers.handleContentClick(e as MouseEvent))
    target.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(false)
    expect(options.openExternal).not.toHaveBeenCalled()
  })
})

describe('saving the inline editor', () => {
  const blurTo = (selector: string | null) => {
    const next = selector
      ? place('<div class="node-card"><div class="node-header"><button>h</button></div><div class="collapsed-color-bar"><button>c</button></div><div class="graph-llm-bar"><i>l</i></div><div class="node-search-bar"><input></div></div><div class="elsewhere"><button>e</button></div>', selector)
      : null
    return new FocusEvent('blur', { relatedTarget: next })
  }

  it.each([
    ['the header', '.node-header button', false],
    ['the colour bar', '.collapsed-color-bar button', false],
    ['the assistant bar', '.graph-llm-bar i', false],
    ['the search bar', '.node-search-bar input', false],
    ['anywhere else', '.elsewhere button', true],
    ['nowhere', null, true],
  ])('focus moving into %s: saved %s', (_, selector, saved) => {
    vi.useFakeTimers()
    const { options, handlers } = harness()
    handlers.saveEditing(blurTo(selector))
    expect(options.saveEditor).toHaveBeenCalledTimes(saved ? 1 : 0)
    vi.advanceTimersByTime(1000)
    expect(options.renderMermaidDiagrams).toHaveBeenCalledTimes(saved ? 1 : 0)
    // No note carries an auto-fit flag: a save never refits.
    expect(options.fitNodeToContent).not.toHaveBeenCalled()
  })

  it('a blur while the card search is open does nothing; a save without event closes it first', () => {
    const { options, handlers } = harness()
    options.showNodeSearch.value = true
    handlers.saveEditing(blurTo('.elsewhere button'))
    expect(options.saveEditor).not.toHaveBeenCalled()
    handlers.saveEditing()
    expect(options.closeNodeSearch).toHaveBeenCalledOnce()
    expect(options.saveEditor).toHaveBeenCalledOnce()
  })

  it('diagrams render 100 ms after a save only when a note was being edited', () => {
    vi.useFakeTimers()
    const { options, handlers } = harness({ editingNodeId: ref(null) })
    handlers.saveEditing()
    vi.advanceTimersByTime(500)
    expect(options.saveEditor).toHaveBeenCalledOnce()
    expect(options.renderMermaidDiagrams).not.toHaveBeenCalled()
  })
})

describe('editor keys', () => {
  it.each([
    ['Ctrl+f', { key: 'f', ctrlKey: true }, 'search', true, false],
    ['Cmd+F', { key: 'F', metaKey: true }, 'search', true, false],
    ['Escape', { key: 'Escape' }, 'save', false, false],
    ['Ctrl+Enter', { key: 'Enter', ctrlKey: true }, 'save', false, true],
    ['Enter', { key: 'Enter' }, 'none', false, true],
    ['a letter', { key: 'x' }, 'none', false, true],
    ['Delete', { key: 'Delete' }, 'none', false, true],
  ])('%s', (_, init, action, prevented, stopped) => {
    const { options, handlers } = harness()
    const event = new KeyboardEvent('keydown', { ...init, cancelable: true })
    const stop = vi.spyOn(event, 'stopPropagation')
    handlers.onEditorKeydown(event)
    expect(options.openNodeSearch).toHaveBeenCalledTimes(action === 'search' ? 1 : 0)
    expect(options.saveEditor).toHaveBeenCalledTimes(action === 'save' ? 1 : 0)
    expect(event.defaultPrevented).toBe(prevented)
    expect(stop.mock.calls.length > 0).toBe(stopped)
  })

  it('Escape with the card search open closes the search and keeps editing', () => {
    const { options, handlers } = harness()
    options.showNodeSearch.value = true
    handlers.onEditorKeydown(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(options.closeNodeSearch).toHaveBeenCalledOnce()
    expect(options.saveEditor).not.toHaveBeenCalled()
  })
})

describe('double-clicks on the canvas', () => {
  const at = (selector: string) =>
    place('<div class="canvas"><div class="node-card"><p>c</p></div><div class="edge-panel"><b>e</b></div><div class="zoom-controls"><b>z</b></div><div class="status-bar"><b>s</b></div><div class="empty"></div></div>', selector)

  it.each([
    ['the empty canvas 250 ms after a drag', '.empty', 250, true],
    ['the empty canvas 150 ms after a drag', '.empty', 150, false],
    ['a card', '.node-card p', 10_000, false],
    ['an edge panel', '.edge-panel b', 10_000, false],
    ['the zoom controls', '.zoom-controls b', 10_000, false],
    ['the status bar', '.status-bar b', 10_000, false],
  ])('%s creates a note: %s', (_, selector, sinceDrag, creates) => {
    // A still clock: a slow run must not turn 150 ms into 200.
    vi.useFakeTimers({ now: 1_000_000, toFake: ['Date'] })
    const { options, handlers } = harness({ lastDragEndTime: () => 1_000_000 - sinceDrag })
    const target = at(selector)
    target.addEventListener('dblclick', (e) => handlers.onCanvasDoubleClick(e as MouseEvent))
    target.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: 58, clientY: 82 }))
    expect(options.createNode.mock.calls).toEqual(
      creates ? [[{ title: '', markdown_content: '', node_type: 'note', canvas_x: 20, canvas_y: 40 }]] : [],
    )
  })

  it('a failed creation is logged, not thrown', async () => {
    const { handlers } = harness({ createNode: vi.fn(async () => Promise.reject('Database error: full')) })
    const target = at('.empty')
    target.addEventListener('dblclick', (e) => handlers.onCanvasDoubleClick(e as MouseEvent))
    target.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await new Promise((r) => setTimeout(r, 0))
    expect(console.warn).toHaveBeenCalledOnce()
  })
})

describe('the context menu', () => {
  const cards = () =>
    place('<div class="canvas"><div class="node-card" data-node-id="a"><p>a</p></div><div class="node-card" data-node-id="b"></div><div class="node-card"><i>no id</i></div><div class="bg"></div></div>', '.canvas')

  function rightClick(handlers: ReturnType<typeof useCanvasInteractions>, selector: string) {
    const target = cards().querySelector(selector)!
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    target.addEventListener('contextmenu', (e) => handlers.onContextMenu(e as MouseEvent))
    target.dispatchEvent(event)
    return event
  }

  it('a card that is not selected is selected alone and gets the menu', () => {
    const { options, handlers } = harness()
    const event = rightClick(handlers, '[data-node-id="a"] p')
    expect(event.defaultPrevented).toBe(true)
    expect(options.suppressPreviewPanel).toHaveBeenCalledOnce()
    expect(options.contextMenu.open).toHaveBeenCalledWith(event, 'a')
    expect(options.selectNode).toHaveBeenCalledWith('a')
  })

  it('a card within a multiple selection keeps the selection', () => {
    const { options, selected, handlers } = harness()
    selected.push('a', 'b')
    rightClick(handlers, '[data-node-id="b"]')
    expect(options.contextMenu.open).toHaveBeenCalledOnce()
    expect(options.selectNode).not.toHaveBeenCalled()
  })

  it.each([['the background', '.bg'], ['a card without id', 'i']])('%s closes the menu', (_, selector) => {
    const { options, handlers } = harness()
    expect(rightClick(handlers, selector).defaultPrevented).toBe(true)
    expect(options.contextMenu.close).toHaveBeenCalledOnce()
    expect(options.contextMenu.open).not.toHaveBeenCalled()
  })

  it('an event the level-of-detail view handled is not handled again by the canvas', () => {
    const { options, handlers } = harness()
    const event = new MouseEvent('contextmenu', { cancelable: true })
    handlers.onLODNodeContextMenu(event, 'b')
    handlers.onContextMenu(event)
    expect(event.defaultPrevented).toBe(true)
    expect(options.contextMenu.open).toHaveBeenCalledOnce()
    expect(options.contextMenu.close).not.toHaveBeenCalled()
    const background = new MouseEvent('contextmenu', { cancelable: true })
    handlers.onLODCanvasContextMenu(background)
    handlers.onContextMenu(background)
    expect(options.contextMenu.close).toHaveBeenCalledOnce()
  })
})
