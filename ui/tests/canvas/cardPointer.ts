// Synthetic pointer sequences for the card gestures: a press handed to the composable, then moves
// and the release on the document, where the gesture listens.

export interface Keys {
  shiftKey?: boolean
  ctrlKey?: boolean
  metaKey?: boolean
  altKey?: boolean
}

export const pointer = (type: string, x: number, y: number, init: PointerEventInit = {}) =>
  new PointerEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true, ...init })

/** A pointer move with the primary button held, dispatched on the document. */
export function moveTo(x: number, y: number, buttons = 1): void {
  document.dispatchEvent(pointer('pointermove', x, y, { buttons }))
}

export function releaseAt(x: number, y: number): void {
  document.dispatchEvent(pointer('pointerup', x, y))
}
