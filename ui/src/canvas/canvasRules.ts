// The canvas's own rules, apart from the component so they can be read and tested alone: the
// viewport the shell reports and a press on the empty background.

/** A background press released closer than this on both axes is a click: it clears the selection. */
export const CLICK_SLOP_PX = 5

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
