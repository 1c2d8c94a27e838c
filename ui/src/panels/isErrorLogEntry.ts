// An assistant log entry that reports a failure; the canvas opens its log panel on one.

export { isErrorLine as isErrorLogEntry } from './llm/errors'
