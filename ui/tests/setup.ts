import { afterEach, beforeEach } from 'vitest'

// The page fetches the note renderer one frame after it starts; the tests in a page have it from
// the start, so that a pass under fake timers renders as soon as it is due.
if (typeof document !== 'undefined') await (await import('../src/content/useCardContent')).loadCardRenderer()

beforeEach(() => {
  localStorage.clear()
})

afterEach(() => {
  localStorage.clear()
})
