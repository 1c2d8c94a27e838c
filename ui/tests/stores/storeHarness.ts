// The nodes store on a fresh page: a fresh fake native, a fresh Pinia, toasts cleared.
import { createPinia, setActivePinia } from 'pinia'
import { vi } from 'vitest'
import { useNotifications } from '../../src/stores/notifications'
import { useNodesStore } from '../../src/stores/nodes'
import { installFakeNative, type FakeNative } from '../fakeNative'

const { notifications, clearAll } = useNotifications()

let current: ReturnType<typeof useNodesStore> | undefined

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()))

/**
 * Waits until the unawaited follow-ups have stopped calling the native side; those after loading
 * start once two frames are out.
 */
export async function settle(native: FakeNative): Promise<void> {
  await nextFrame()
  await nextFrame()
  let quiet = 0
  let seen = -1
  while (quiet < 3) {
    await new Promise((r) => setTimeout(r, 0))
    if (native.calls.length === seen) quiet++
    else {
      quiet = 0
      seen = native.calls.length
    }
  }
}

export function freshPage(): FakeNative {
  current?.$dispose()
  current = undefined
  clearAll()
  for (const level of ['log', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation(() => {})
  }
  const native = installFakeNative()
  setActivePinia(createPinia())
  return native
}

/** A started store: `seed` fills the native side before `initialize` runs. */
export async function startStore(seed?: (native: FakeNative) => void) {
  const native = freshPage()
  seed?.(native)
  const store = useNodesStore()
  current = store
  await store.initialize()
  await settle(native)
  native.calls.length = 0
  return { native, store }
}

export function toasts(): { type: string; message: string; details?: string }[] {
  return notifications.map((n) => ({ type: n.type, message: n.message, ...(n.details !== undefined ? { details: n.details } : {}) }))
}
