// What both window key handlers ask of a key press's target and of the page.

/** Panels whose own keys the canvas leaves alone. */
export const PANEL_SELECTOR = '.reader-overlay, .storyline-panel, .preview-panel'

/** Dialogs that silence the canvas's keys: give a dialog one of these classes or the dialog role. */
export const DIALOG_SELECTOR = [
  '.modal-content',
  '.modal-overlay',
  '.modal-backdrop',
  '.settings-modal',
  '.onboarding-modal',
  '.entity-picker-modal',
  '.fullscreen-modal-content',
  '.plan-modal',
  '.link-picker-modal',
  '[role="dialog"]',
].join(', ')

function asElement(target: EventTarget | null): Element | null {
  return typeof Element !== 'undefined' && target instanceof Element ? target : null
}

/** An input, a textarea or editable content. */
export function isTextField(target: EventTarget | null): boolean {
  const el = asElement(target)
  if (!el) return false
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return true
  if (el instanceof HTMLElement && el.isContentEditable) return true
  // The page's own engines answer isContentEditable; reading the attribute covers those that don't.
  const editable = el.closest('[contenteditable]')
  return editable !== null && editable.getAttribute('contenteditable') !== 'false'
}

export function isInsidePanel(target: EventTarget | null): boolean {
  return asElement(target)?.closest(PANEL_SELECTOR) != null
}

/** The target sits in a dialog, or the page shows one anywhere. */
export function isDialogOpen(target: EventTarget | null): boolean {
  if (asElement(target)?.closest(DIALOG_SELECTOR)) return true
  return document.querySelector(DIALOG_SELECTOR) !== null
}

/** Ctrl or Cmd held. */
export const withCommandKey = (e: KeyboardEvent): boolean => e.ctrlKey || e.metaKey
