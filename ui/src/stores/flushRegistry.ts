// Writes that editors still hold back (a debounced save, an open field) register a flush here, so
// a reload or the page going away can first push them to the native side.

export type PendingSaveFlush = () => void | Promise<void>

const flushes = new Set<PendingSaveFlush>()

/** Makes `flush` part of every later flush; the returned function takes it out again. */
export function registerPendingSave(flush: PendingSaveFlush): () => void {
  flushes.add(flush)
  return () => {
    flushes.delete(flush)
  }
}

export const FLUSH_TIMEOUT_MS = 2000

/**
 * Runs every registered flush at once and resolves when all have settled, or after `timeoutMs`
 * whichever comes first: a hung save must not keep the page from reloading. A failing flush is
 * logged and does not stop the others.
 */
export async function flushPendingSaves(timeoutMs = FLUSH_TIMEOUT_MS): Promise<void> {
  if (flushes.size === 0) return
  const all = Promise.allSettled(
    [...flushes].map(async (flush) => {
      try {
        await flush()
      } catch (e) {
        console.warn('[App] A pending save could not be flushed:', e)
      }
    }),
  )
  let timer: ReturnType<typeof setTimeout> | undefined
  const timeout = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, timeoutMs)
  })
  try {
    await Promise.race([all, timeout])
  } finally {
    clearTimeout(timer)
  }
}
