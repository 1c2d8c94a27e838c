// Whether the user is still typing. A field that closes on Enter or Escape, or that the program
// takes away, leaves the focus on the page while the user's hands are still writing: the next
// letters would reach the canvas as commands (N, L, F, P, Shift+R, ?) and Backspace would delete
// the selected note. Every single-key command asks here first and lets such a key go by.

import { isTextField } from './keyTargets'

/** A key pressed this soon after the last text input still belongs to the typing. */
export const TYPING_PAUSE_MS = 1000

export interface TypingWatch {
  /**
   * True when `e` is a typing key (a character, Backspace, Delete or Enter, no Ctrl, Cmd or Alt)
   * pressed outside a text field while the user is typing. Such a key continues the typing, so a
   * stream of letters stays text for as long as it flows. Answers the same for every call with one
   * event, so both window handlers agree.
   */
  holds(e: KeyboardEvent): boolean
  /**
   * Watches the window's key presses and inputs, captured before any field's own handler. Both
   * handlers' composables call it; the listeners stay until the last of them stops.
   */
  listen(target: Window): () => void
}

function isTypingKey(e: KeyboardEvent): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey) return false
  if (e.key === 'Backspace' || e.key === 'Delete' || e.key === 'Enter') return true
  // One character, astral ones included; named keys such as "Shift" or "ArrowUp" are longer.
  return [...e.key].length === 1
}

export function createTypingWatch(now: () => number = () => performance.now()): TypingWatch {
  let lastInput = Number.NEGATIVE_INFINITY
  const answers = new WeakMap<Event, boolean>()
  const listeners = new Map<Window, number>()

  function judge(e: KeyboardEvent): boolean {
    const known = answers.get(e)
    if (known !== undefined) return known
    const at = now()
    let held = false
    if (isTextField(e.target)) lastInput = at
    else if (isTypingKey(e) && at - lastInput < TYPING_PAUSE_MS) {
      lastInput = at
      held = true
    }
    answers.set(e, held)
    return held
  }

  const onKeydown = (e: KeyboardEvent): void => void judge(e)
  // Text that arrives without a key press of its own (an input method, a paste) is typing too.
  const onInput = (): void => {
    lastInput = now()
  }

  return {
    holds: judge,
    listen(target) {
      const count = listeners.get(target) ?? 0
      listeners.set(target, count + 1)
      if (count === 0) {
        target.addEventListener('keydown', onKeydown, { capture: true })
        target.addEventListener('input', onInput, { capture: true })
      }
      let stopped = false
      return () => {
        if (stopped) return
        stopped = true
        const left = (listeners.get(target) ?? 1) - 1
        listeners.set(target, left)
        if (left > 0) return
        target.removeEventListener('keydown', onKeydown, { capture: true })
        target.removeEventListener('input', onInput, { capture: true })
      }
    },
  }
}

/** The page's one watch, which both window key handlers consult. */
export const typing = createTypingWatch()
