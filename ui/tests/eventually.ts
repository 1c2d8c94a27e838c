import { vi } from 'vitest'

// A check that passes once the page has caught up. The first use of a lazily loaded part has the
// test runner compile it, which on a busy machine takes seconds, so the bound is a guard against a
// hang, not a measure of speed.
export function eventually<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: 30_000, interval: 10 })
}
