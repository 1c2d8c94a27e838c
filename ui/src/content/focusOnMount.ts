// A field that opens for typing takes the keyboard as it appears: until it does, the keys reach
// the page, where the canvas would read them as commands.

import type { Directive } from 'vue'

/**
 * Focuses the element as it mounts; `v-focus-on-mount="false"` leaves the focus where it is. A
 * text area's caret goes to the end of its text; `.select` selects a field's text, to be typed over.
 */
export const vFocusOnMount: Directive<HTMLElement, boolean | undefined, 'select'> = {
  mounted(el, binding) {
    if (binding.value === false) return
    el.focus()
    if (binding.modifiers.select && el instanceof HTMLInputElement) el.select()
    else if (el instanceof HTMLTextAreaElement) el.setSelectionRange(el.value.length, el.value.length)
  },
}
