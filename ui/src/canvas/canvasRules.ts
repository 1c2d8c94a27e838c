// The canvas's own rules, apart from the component so they can be read and tested alone: the card
// height the edges anchor to, the viewport the shell reports, the neighbours kept clear of a
// selection, a press on the empty background and a double-click on a card.

import type { Edge, Node } from '../bridge/contracts'

/** The height every card is taken to have while cards are collapsed. */
export const COLLAPSED_CARD_HEIGHT = 140
/** A background press released closer than this on both axes is a click: it clears the selection. */
export const CLICK_SLOP_PX = 5

/**
 * The height an edge anchors to. Without a stored height it is estimated from the text, because a
 * card that has not been measured yet still needs its edges to meet it somewhere sensible.
 */
export function createNodeHeight(isCollapsed: () => boolean) {
  return function getNodeHeight(node: Pick<Node, 'height' | 'markdown_content'>, useCollapsed = true): number {
    if (useCollapsed && isCollapsed()) return COLLAPSED_CARD_HEIGHT
    if (typeof node.height === 'number' && node.height > 0) return node.height
    const text = node.markdown_content ?? ''
    const lines = text.split('\n').length
    const estimate = lines * 24 + Math.floor(text.length / 35) * 20 + 80
    return Math.min(600, Math.max(120, estimate))
  }
}

export interface ViewportReport {
  x: number
  y: number
  zoom: number
}

/** The canvas point at the viewport's top-left corner, and the scale. */
export function viewportOf(view: { scale: number; offsetX: number; offsetY: number }): ViewportReport {
  // `+ 0` turns the -0 of an untouched offset into 0.
  return { x: -view.offsetX / view.scale + 0, y: -view.offsetY / view.scale + 0, zoom: view.scale }
}

/** The selected notes and every note joined to one of them by an edge, in either direction. */
export function selectionGroup(selected: readonly string[], edges: readonly Edge[]): Set<string> {
  const chosen = new Set(selected)
  const group = new Set(selected)
  for (const e of edges) {
    if (chosen.has(e.source_node_id)) group.add(e.target_node_id)
    if (chosen.has(e.target_node_id)) group.add(e.source_node_id)
  }
  return group
}

function elementOf(target: EventTarget | null): Element | null {
  if (target instanceof Element) return target
  return target instanceof globalThis.Node ? target.parentElement : null
}

/** Presses on these belong to them, not to the background. */
const notBackground = '.node-card, .edge-line, .edge-panel'

export interface BackgroundPressOptions {
  /** Hands the press to the pinch's contact tracking; true while a pinch runs. */
  beginContact: (event: PointerEvent) => boolean
  isEditing: () => boolean
  saveEditing: () => void
  lasso: { start: (event: PointerEvent) => void; update: (event: PointerEvent) => void; end: () => void }
  startPan: (event: PointerEvent) => void
  clearSelection: () => void
  clearSelectedEdge: () => void
}

export function createBackgroundPress(o: BackgroundPressOptions): (event: PointerEvent) => void {
  function lassoFrom(event: PointerEvent): void {
    o.lasso.start(event)
    const onMove = (e: PointerEvent): void => o.lasso.update(e)
    const onUp = (): void => {
      document.removeEventListener('pointermove', onMove)
      document.removeEventListener('pointerup', onUp)
      document.removeEventListener('pointercancel', onUp)
      o.lasso.end()
    }
    document.addEventListener('pointermove', onMove)
    document.addEventListener('pointerup', onUp)
    document.addEventListener('pointercancel', onUp)
  }

  // A release near the press clears the selection; a second contact in between (the start of a
  // pinch) makes the press part of that gesture instead.
  function clickClearsSelection(event: PointerEvent): void {
    const { pointerId, clientX, clientY } = event
    let joined = false
    const onOtherDown = (e: PointerEvent): void => {
      if (e.pointerId !== pointerId) joined = true
    }
    const done = (): void => {
      document.removeEventListener('pointerdown', onOtherDown, true)
      document.removeEventListener('pointerup', onUp)
      document.removeEventListener('pointercancel', onCancel)
    }
    const onUp = (e: PointerEvent): void => {
      if (e.pointerId !== pointerId) return
      done()
      if (joined) return
      if (Math.abs(e.clientX - clientX) < CLICK_SLOP_PX && Math.abs(e.clientY - clientY) < CLICK_SLOP_PX) {
        o.clearSelection()
        o.clearSelectedEdge()
      }
    }
    const onCancel = (e: PointerEvent): void => {
      if (e.pointerId === pointerId) done()
    }
    document.addEventListener('pointerdown', onOtherDown, true)
    document.addEventListener('pointerup', onUp)
    document.addEventListener('pointercancel', onCancel)
  }

  return (event: PointerEvent) => {
    if (o.beginContact(event)) return
    if (event.button !== 0) return
    if (elementOf(event.target)?.closest(notBackground)) return
    event.preventDefault()
    if (o.isEditing()) o.saveEditing()
    if (event.shiftKey) {
      lassoFrom(event)
      return
    }
    o.startPan(event)
    clickClearsSelection(event)
  }
}

export interface NodeDoubleClickOptions {
  neighborhoodMode: () => boolean
  focusNodeId: () => string | null
  layoutNeighborhood: (id: string) => unknown
  isBubbleMode: () => boolean
  isCollapsed: () => boolean
  zoomToNode: (id: string, zoom: number) => void
  startEditing: (id: string) => unknown
}

/** Refocus the neighbourhood view, else zoom to a card too small to edit, else edit it in place. */
export function createNodeDoubleClick(o: NodeDoubleClickOptions): (id: string) => void {
  return (id) => {
    if (o.neighborhoodMode() && o.focusNodeId() !== id) {
      void o.layoutNeighborhood(id)
      return
    }
    if (o.isBubbleMode() || o.isCollapsed()) {
      o.zoomToNode(id, 1)
      return
    }
    void o.startEditing(id)
  }
}
