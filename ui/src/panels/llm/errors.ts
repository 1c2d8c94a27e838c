// The error mark of the assistant's log and the wording of a failed model request.

/** Every failure line of the assistant's log begins with it; the canvas opens the log on one. */
export const ERROR_MARK = '\u2717 ERROR:'

export function markError(text: string): string {
  return `${ERROR_MARK} ${text}`
}

export function isErrorLine(line: string): boolean {
  return line.startsWith(ERROR_MARK)
}

/** Milliseconds as "5 s" or "2 min 5 s", to the nearest second, halves up. */
export function formatDuration(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000))
  if (seconds < 60) return `${seconds} s`
  return `${Math.floor(seconds / 60)} min ${seconds % 60} s`
}

function isCancellation(error: Error): boolean {
  return error.name === 'AbortError' || error.message === 'Cancelled'
}

// A DOMException of another realm is no `instanceof Error`, yet carries a name and a message.
function asError(value: unknown): Error {
  if (value instanceof Error) return value
  if (typeof value === 'object' && value !== null) {
    const { name, message } = value as { name?: unknown; message?: unknown }
    if (typeof name === 'string' && typeof message === 'string') return value as Error
  }
  return new Error(String(value))
}

/**
 * The error of a failed request with the attempts and the time it took appended, so the user can
 * tell a slow retried failure from an immediate refusal. A cancellation keeps its own text.
 */
export function annotateProviderError(error: unknown, attempts: number, elapsedMs: number): Error {
  const original = asError(error)
  if (isCancellation(original)) return original
  const took = formatDuration(elapsedMs)
  const note = attempts > 1 ? `after ${attempts} attempts over ${took}` : `on the first attempt, after ${took}`
  const annotated = new Error(`${original.message} (${note})`)
  annotated.name = original.name
  return annotated
}

/** The settings tab's names for the same two functions. */
export const describeLlmError = annotateProviderError
export const formatElapsed = formatDuration
