// Keys an overlay takes for itself while it shows: captured on the window ahead of every other
// handler and kept from them, so the press that closes the overlay does nothing else (Escape
// would also clear the selection).

import { onUnmounted, watch } from 'vue'

/**
 * While `shown()` holds, a press of one of `keys` runs `onPress` and goes no further. A press that
 * `takes` turns down is left to the page as if the overlay did not listen.
 */
export function useCapturedKeys(
  shown: () => boolean,
  keys: readonly string[],
  onPress: (e: KeyboardEvent) => void,
  takes: (e: KeyboardEvent) => boolean = () => true,
): void {
  function onKeydown(e: KeyboardEvent): void {
    if (e.isComposing || !keys.includes(e.key) || !takes(e)) return
    e.preventDefault()
    e.stopPropagation()
    onPress(e)
  }

  function listen(on: boolean): void {
    if (on) window.addEventListener('keydown', onKeydown, { capture: true })
    else window.removeEventListener('keydown', onKeydown, { capture: true })
  }

  watch(shown, listen, { immediate: true })
  onUnmounted(() => listen(false))
}
