// The one autosave of a note's text under its edit lock, for every view that edits a text (the
// card's inline editor, the full-window view). An edit of a note is a session: its lock is asked
// for as the session begins, every save waits for the answer and none is made once it was refused,
// the text is saved a pause after its last change, and the lock goes back only once the session's
// saves have settled. A reload or the page going away first saves the text still waiting.

import { onScopeDispose } from 'vue'
import { createLogger } from '../bridge/logger'
import { registerPendingSave } from '../stores/flushRegistry'

const log = createLogger('Autosave')

/** How long a new edit of a note waits for the release of its previous edit before asking anyway. */
export const RELEASE_WAIT_MS = 5000

export interface NoteAutosaveOptions {
  /** The pause after the last change before the text is saved, in milliseconds. */
  delay: number
  /** Stores one text of the note. */
  save(id: string, text: string): Promise<unknown>
  /** Resolves true when editing may proceed (the note's edit lock is held, or none is needed). */
  lock?(id: string): Promise<boolean> | boolean
  unlock?(id: string): unknown
  /** The lock of the edit under way was refused: its waiting text is dropped and nothing is saved. */
  onRefused?(id: string): void
}

interface Session {
  id: string
  allowed: Promise<boolean>
  saves: Promise<unknown>[]
}

export function useNoteAutosave(options: NoteAutosaveOptions) {
  let session: Session | null = null
  // The text the running timer will save, so a flush can save it first.
  let pending: { session: Session; text: string } | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  // The release of each note's last session: a new session of that note asks for its lock only
  // after it, so an old release cannot drop the new session's lock.
  const releases = new Map<string, Promise<void>>()

  function cancel(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
    pending = null
  }

  function ask(id: string): Promise<boolean> {
    const lock = options.lock
    if (!lock) return Promise.resolve(true)
    const refused = (e: unknown): boolean => {
      log.error('Could not ask to edit the note:', e)
      return false
    }
    const request = (): Promise<boolean> => {
      try {
        return Promise.resolve(lock(id)).then((ok) => ok === true, refused)
      } catch (e) {
        return Promise.resolve(refused(e))
      }
    }
    // A release held up by a save that never settles delays the new session only so long: its
    // text must not wait for a lock nobody asks for.
    const prior = releases.get(id)
    if (!prior) return request()
    let wait: ReturnType<typeof setTimeout> | undefined
    const bound = new Promise<void>((resolve) => {
      wait = setTimeout(resolve, RELEASE_WAIT_MS)
    })
    return Promise.race([prior, bound]).then(() => {
      clearTimeout(wait)
      return request()
    })
  }

  function saveUnderLock(edit: Session, text: string): Promise<unknown> {
    const saved = edit.allowed
      .then((ok) => (ok ? options.save(edit.id, text) : undefined))
      .catch((e: unknown) => log.error('Failed to save the note:', e))
    edit.saves.push(saved)
    return saved
  }

  // The release follows every save of the session, whether it succeeded or failed.
  async function release(edit: Session): Promise<void> {
    const ok = await edit.allowed
    await Promise.allSettled(edit.saves)
    if (!ok) return
    try {
      await options.unlock?.(edit.id)
    } catch (e) {
      log.error('Failed to end the edit:', e)
    }
  }

  /** Begins the session of note `id`, asking for its lock, unless it is under way already. */
  function hold(id: string): void {
    if (session?.id === id) return
    if (session !== null) void close()
    const edit: Session = { id, allowed: ask(id), saves: [] }
    session = edit
    void edit.allowed.then((ok) => {
      if (ok || session !== edit) return
      cancel()
      session = null
      options.onRefused?.(id)
    })
  }

  /** Note `id` now reads `text`: it is saved once no change has followed for the delay. */
  function change(id: string, text: string): void {
    hold(id)
    const edit = session!
    cancel()
    pending = { session: edit, text }
    timer = setTimeout(() => {
      timer = null
      pending = null
      void saveUnderLock(edit, text)
    }, options.delay)
  }

  /** Saves the waiting text now; resolves once that save has settled. */
  async function flush(): Promise<void> {
    const waiting = pending
    cancel()
    if (waiting !== null) await saveUnderLock(waiting.session, waiting.text)
  }

  /**
   * Ends the session: its waiting text is saved now, `after` runs once that has settled (when the
   * lock was granted), and the lock goes back after both. Resolves once it has.
   */
  function close(after?: () => unknown): Promise<void> {
    const edit = session
    const waiting = pending
    cancel()
    session = null
    if (edit === null) return Promise.resolve(after?.()).then(() => {})
    if (waiting !== null) void saveUnderLock(edit, waiting.text)
    if (after) {
      const before = [...edit.saves]
      const done = Promise.allSettled(before)
        .then(() => edit.allowed)
        .then((ok) => (ok ? after() : undefined))
        .catch((e: unknown) => log.error('Failed to save the note:', e))
      edit.saves.push(done)
    }
    const released = release(edit)
    releases.set(edit.id, released)
    void released.then(() => {
      if (releases.get(edit.id) === released) releases.delete(edit.id)
    })
    return released
  }

  const unregister = registerPendingSave(flush)
  onScopeDispose(unregister)

  return {
    hold,
    change,
    flush,
    close,
    /** Drops the waiting text without saving it; the session goes on. */
    cancel,
    /** Whether the session under way is the one of note `id`. */
    holds: (id: string): boolean => session?.id === id,
    /** Whether a text waits for its pause. */
    hasPending: (): boolean => pending !== null,
  }
}

export type NoteAutosave = ReturnType<typeof useNoteAutosave>
