// Whether a pointer event landed on plain text rather than on something that answers it itself, so
// that a double-click there may open the section editor without stealing a link's or a field's.

const interactive = 'a, button, input, textarea, select, summary, [contenteditable="true"]'

export function isNonInteractiveTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(interactive) === null
}
