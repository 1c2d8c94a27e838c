// Lets the nodes store record text and title changes without knowing the undo manager. One page,
// one registry: batches that overlap in time merge into one entry, flushed when the last one ends.

export interface ContentUndoItem {
  nodeId: string
  content: string | null
  title: string
}

export interface ContentUndoSink {
  pushContentsUndo(items: ContentUndoItem[]): void
}

let sink: ContentUndoSink | null = null
let depth = 0
let pending: ContentUndoItem[] = []
let pendingIds = new Set<string>()

export function setContentUndoSink(next: ContentUndoSink | null): void {
  sink = next
}

/** The state of a note before a text or title change; inside a batch the first per note wins. */
export function recordContentUndo(entry: ContentUndoItem): void {
  if (!sink) return
  if (depth > 0) {
    if (pendingIds.has(entry.nodeId)) return
    pendingIds.add(entry.nodeId)
    pending.push({ ...entry })
    return
  }
  sink.pushContentsUndo([{ ...entry }])
}

/** Runs `fn` as one undo step for every note it changes; the step is kept even when `fn` fails. */
export async function withContentUndoBatch<T>(fn: () => Promise<T>): Promise<T> {
  depth++
  try {
    return await fn()
  } finally {
    depth--
    if (depth === 0) {
      const items = pending
      pending = []
      pendingIds = new Set()
      if (items.length > 0 && sink) sink.pushContentsUndo(items)
    }
  }
}

/** The name the assistant's actions use; one function, so nested calls share one batch. */
export const withUndoBatch = withContentUndoBatch
