// Console logging with one threshold for the whole interface, kept under "kavex.logLevel".
// Callers log messages, never command arguments: keys and HTTP headers travel as arguments.

export type LogLevel = 'debug' | 'info' | 'warn' | 'error'

const rank: Record<LogLevel, number> = { debug: 0, info: 1, warn: 2, error: 3 }

export const LOG_LEVEL_KEY = 'kavex.logLevel'
const defaultLevel: LogLevel = 'warn'

export function isLogLevel(value: unknown): value is LogLevel {
  return typeof value === 'string' && Object.hasOwn(rank, value)
}

function readStoredLevel(): LogLevel {
  try {
    const stored = localStorage.getItem(LOG_LEVEL_KEY)
    return isLogLevel(stored) ? stored : defaultLevel
  } catch {
    return defaultLevel
  }
}

let threshold: LogLevel = readStoredLevel()

export function getLogLevel(): LogLevel {
  return threshold
}

/** Sets the threshold of every logger at once and remembers it; a failure to store is ignored. */
export function setLogLevel(level: LogLevel): void {
  threshold = level
  try {
    localStorage.setItem(LOG_LEVEL_KEY, level)
  } catch {
    // Storage may be full or disabled; the level still holds for this page.
  }
}

export interface Logger {
  debug(message: string, ...extra: unknown[]): void
  info(message: string, ...extra: unknown[]): void
  warn(message: string, ...extra: unknown[]): void
  error(message: string, ...extra: unknown[]): void
}

export function createLogger(tag: string): Logger {
  const write =
    (level: LogLevel) =>
    (message: string, ...extra: unknown[]): void => {
      if (rank[level] < rank[threshold]) return
      // Looked up at call time so a replaced console (tests, devtools) is honoured.
      console[level](`[${tag}] ${message}`, ...extra)
    }
  return { debug: write('debug'), info: write('info'), warn: write('warn'), error: write('error') }
}

export const storeLogger = createLogger('Store')
export const agentLogger = createLogger('Agent')
