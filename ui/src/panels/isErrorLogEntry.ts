// An assistant log entry that reports a failure; the canvas opens its log panel on one.

export const isErrorLogEntry = (entry: string): boolean => entry.startsWith('✗ ERROR:')
