import { afterEach, describe, expect, it } from 'vitest'
import type { Edge } from '../../src/bridge/contracts'
import { createBackgroundPress, viewportOf } from '../../src/canvas/canvasRules'
import { COLLAPSED_CARD_HEIGHT, createNodeDoubleClick, createNodeHeight } from '../../src/canvas/cards/cardRules'
import { selectionGroup } from '../../src/canvas/layout/useOverlapPush'

afterEach(() => document.body.replaceChildren())

describe('getNodeHeight', () => {
  const line = (n: number) => 'x'.repeat(n)
  it.each([
    // [what, stored height, content, collapsed, use collapsed, expected]
    ['3 lines, 100 characters: 3 × 24 + 2 × 20 + 80', 0, `${line(49)}\n${line(49)}\n`, false, true, 192],
    ['a stored height wins over the text', 333, `${line(49)}\n${line(49)}\n`, false, true, 333],
    ['no content counts one line: the estimate is clamped up', 0, null, false, true, 120],
    ['a long text is clamped down to 600', 0, line(2000), false, true, 600],
    ['collapsed cards all anchor at the collapsed height', 333, 'x', true, true, COLLAPSED_CARD_HEIGHT],
    ['asking for the expanded height ignores the collapse', 333, 'x', true, false, 333],
    ['a negative stored height is no height', -5, `a\nb\nc\nd\ne`, false, true, 200],
  ])('%s', (_what, height, content, collapsed, useCollapsed, expected) => {
    const getNodeHeight = createNodeHeight(() => collapsed)
    expect(getNodeHeight({ height, markdown_content: content }, useCollapsed)).toBe(expected)
  })
})

describe('viewportOf', () => {
  it.each([
    [{ scale: 2, offsetX: 100, offsetY: -50 }, { x: -50, y: 25, zoom: 2 }],
    [{ scale: 1, offsetX: 0, offsetY: 0 }, { x: 0, y: 0, zoom: 1 }],
    [{ scale: 0.5, offsetX: 640, offsetY: 360 }, { x: -1280, y: -720, zoom: 0.5 }],
  ])('%o reports %o', (view, report) => {
    expect(viewportOf(view)).toEqual(report)
  })
})

describe('selectionGroup', () => {
  const edge = (source: string, target: string): Edge =>
    ({ id: `${source}-${target}`, source_node_id: source, target_node_id: target }) as Edge
  it('holds the selection and its neighbours in both directions, nothing two hops away', () => {
    const edges = [edge('a', 'b'), edge('c', 'a'), edge('b', 'd'), edge('e', 'f')]
    expect([...selectionGroup(['a'], edges)].sort()).toEqual(['a', 'b', 'c'])
    expect([...selectionGroup(['a', 'e'], edges)].sort()).toEqual(['a', 'b', 'c', 'e', 'f'])
  })
})

function scene() {
  const viewport = document.createElement('div')
  viewport.innerHTML = '<div class="node-card"><span class="inner"></span></div><svg><path class="edge-line"/></svg><div class="edge-panel"><button></button></div>'
  document.body.appendChild(viewport)
  const calls: string[] = []
  let pinching = false
  let editing = false
  const press = createBackgroundPress({
    beginContact: () => {
      calls.push('contact')
      return pinching
    },
    isEditing: () => editing,
    saveEditing: () => calls.push('save'),
    lasso: {
      start: () => calls.push('lasso-start'),
      update: () => calls.push('lasso-update'),
      end: () => calls.push('lasso-end'),
    },
    startPan: () => calls.push('pan'),
    clearSelection: () => calls.push('clear-nodes'),
    clearSelectedEdge: () => calls.push('clear-edge'),
  })
  viewport.addEventListener('pointerdown', (e) => press(e))
  const fire = (target: Element, type: string, init: PointerEventInit = {}) => {
    const event = new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, pointerId: 1, ...init })
    target.dispatchEvent(event)
    return event
  }
  return {
    viewport,
    calls,
    fire,
    setPinching: (v: boolean) => (pinching = v),
    setEditing: (v: boolean) => (editing = v),
  }
}

describe('background press', () => {
  it('a release within 5 px on both axes pans and then clears the node and edge selection', () => {
    const s = scene()
    const down = s.fire(s.viewport, 'pointerdown', { clientX: 100, clientY: 100 })
    expect(down.defaultPrevented).toBe(true)
    s.fire(document.body, 'pointerup', { clientX: 104, clientY: 96 })
    expect(s.calls).toEqual(['contact', 'pan', 'clear-nodes', 'clear-edge'])
  })

  it.each([
    ['5 px sideways', 105, 100],
    ['5 px down', 100, 105],
    ['a long drag', 300, 20],
  ])('a release %s away keeps the selection', (_what, x, y) => {
    const s = scene()
    s.fire(s.viewport, 'pointerdown', { clientX: 100, clientY: 100 })
    s.fire(document.body, 'pointerup', { clientX: x, clientY: y })
    expect(s.calls).toEqual(['contact', 'pan'])
    // The listener went with the release: a later click elsewhere clears nothing.
    s.fire(document.body, 'pointerup', { clientX: 100, clientY: 100 })
    expect(s.calls).toEqual(['contact', 'pan'])
  })

  it('Shift draws a lasso from the document moves to the release, without panning', () => {
    const s = scene()
    s.fire(s.viewport, 'pointerdown', { clientX: 10, clientY: 10, shiftKey: true })
    s.fire(document.body, 'pointermove', { clientX: 20, clientY: 10 })
    s.fire(document.body, 'pointermove', { clientX: 20, clientY: 20 })
    s.fire(document.body, 'pointerup', { clientX: 20, clientY: 20 })
    s.fire(document.body, 'pointermove', { clientX: 30, clientY: 30 })
    expect(s.calls).toEqual(['contact', 'lasso-start', 'lasso-update', 'lasso-update', 'lasso-end'])
  })

  it.each([
    ['on a card', '.inner'],
    ['on an edge', '.edge-line'],
    ['in the edge panel', '.edge-panel button'],
  ])('a press %s goes no further than the contact tracking', (_what, selector) => {
    const s = scene()
    const down = s.fire(s.viewport.querySelector(selector)!, 'pointerdown', { clientX: 1, clientY: 1 })
    s.fire(document.body, 'pointerup', { clientX: 1, clientY: 1 })
    expect(s.calls).toEqual(['contact'])
    expect(down.defaultPrevented).toBe(false)
  })

  it('a secondary button and a press during a pinch do nothing more', () => {
    const s = scene()
    s.fire(s.viewport, 'pointerdown', { button: 2 })
    s.setPinching(true)
    s.fire(s.viewport, 'pointerdown', { pointerType: 'touch' })
    expect(s.calls).toEqual(['contact', 'contact'])
  })

  it('a second finger before the release makes the press part of a pinch: nothing is cleared', () => {
    const s = scene()
    s.fire(s.viewport, 'pointerdown', { pointerId: 1, pointerType: 'touch', clientX: 50, clientY: 50 })
    s.setPinching(true)
    s.fire(s.viewport, 'pointerdown', { pointerId: 2, pointerType: 'touch', clientX: 90, clientY: 50 })
    s.setPinching(false)
    s.fire(document.body, 'pointerup', { pointerId: 2, clientX: 90, clientY: 50 })
    s.fire(document.body, 'pointerup', { pointerId: 1, clientX: 50, clientY: 50 })
    expect(s.calls).toEqual(['contact', 'pan', 'contact'])
  })

  it('the card being edited is saved before the pan starts', () => {
    const s = scene()
    s.setEditing(true)
    s.fire(s.viewport, 'pointerdown', { clientX: 0, clientY: 0 })
    expect(s.calls).toEqual(['contact', 'save', 'pan'])
  })
})

describe('node double click', () => {
  it.each([
    // [what, neighbourhood, focus, bubbles, collapsed, expected]
    ['neighbourhood view, another note: refocus only', true, 'other', false, true, 'layout n1'],
    ['neighbourhood view, the focus itself: edit', true, 'n1', false, false, 'edit n1'],
    ['bubbles: zoom to it at scale 1', false, null, true, false, 'zoom n1 1'],
    ['collapsed cards: zoom to it at scale 1', false, null, false, true, 'zoom n1 1'],
    ['ordinary cards: edit in place', false, null, false, false, 'edit n1'],
  ])('%s', (_what, hood, focus, bubbles, collapsed, expected) => {
    const calls: string[] = []
    const onDouble = createNodeDoubleClick({
      neighborhoodMode: () => hood,
      focusNodeId: () => focus,
      layoutNeighborhood: (id) => calls.push(`layout ${id}`),
      isBubbleMode: () => bubbles,
      isCollapsed: () => collapsed,
      zoomToNode: (id, zoom) => calls.push(`zoom ${id} ${zoom}`),
      startEditing: (id) => calls.push(`edit ${id}`),
    })
    onDouble('n1')
    expect(calls).toEqual([expected])
  })
})
