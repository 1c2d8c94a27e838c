// NOT BUILT YET: the pending-save registry of the application frame replaces this stand-in; the
// reload and the page going away already wait on it.

/** Resolves once every registered pending save has been flushed, or after `timeoutMs`. */
export async function flushPendingSaves(timeoutMs: number): Promise<void> {
  void timeoutMs
}
