import { describe, expect, it } from 'vitest'
import { isErrorLogEntry } from '../../../src/panels/isErrorLogEntry'
import {
  ERROR_MARK,
  annotateProviderError,
  describeLlmError,
  formatDuration,
  formatElapsed,
  isErrorLine,
  markError,
} from '../../../src/panels/llm/errors'

describe('formatDuration', () => {
  it.each([
    [0, '0 s'],
    [499, '0 s'],
    [500, '1 s'],
    [2300, '2 s'],
    [59499, '59 s'],
    [59500, '1 min 0 s'],
    [70000, '1 min 10 s'],
    [125000, '2 min 5 s'],
    [3600000, '60 min 0 s'],
  ])('%i ms: %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text)
  })
})

describe('annotateProviderError', () => {
  const typed = new TypeError('Ollama error: 503')

  it.each<[string, unknown, number, number, string]>([
    ['several attempts', new Error('Ollama error: 503'), 4, 70000, 'Ollama error: 503 (after 4 attempts over 1 min 10 s)'],
    ['a thrown text', 'boom', 1, 2300, 'boom (on the first attempt, after 2 s)'],
    ['the relay\'s text', 'could not connect', 1, 0, 'could not connect (on the first attempt, after 0 s)'],
    ['a thrown number', 42, 2, 1000, '42 (after 2 attempts over 1 s)'],
  ])('%s', (_label, error, attempts, elapsed, message) => {
    const annotated = annotateProviderError(error, attempts, elapsed)
    expect(annotated).toBeInstanceOf(Error)
    expect(annotated.message).toBe(message)
  })

  it('keeps the name of the error it annotates', () => {
    const annotated = annotateProviderError(typed, 2, 1000)
    expect(annotated).not.toBe(typed)
    expect(annotated.name).toBe('TypeError')
  })

  it('returns a cancellation unchanged', () => {
    const cancelled = new Error('Cancelled')
    const aborted = new DOMException('The operation was aborted.', 'AbortError')
    expect(annotateProviderError(cancelled, 3, 9000)).toBe(cancelled)
    expect(annotateProviderError(aborted, 1, 10)).toBe(aborted)
    expect(annotateProviderError('Cancelled', 1, 10).message).toBe('Cancelled')
  })

  it('is what the settings tab calls describeLlmError and formatElapsed', () => {
    expect(describeLlmError).toBe(annotateProviderError)
    expect(formatElapsed).toBe(formatDuration)
  })
})

describe('the error mark', () => {
  it('markError puts the mark and a blank before the text', () => {
    expect(ERROR_MARK).toBe('\u2717 ERROR:')
    expect(markError('x')).toBe('\u2717 ERROR: x')
  })

  it('isErrorLogEntry is isErrorLine under its older name', () => {
    expect(isErrorLogEntry).toBe(isErrorLine)
  })

  it.each([
    [markError('tool failed'), true],
    ['\u2717 ERROR:', true],
    ['\u2717 ERROR:no blank', true],
    [' \u2717 ERROR: indented', false],
    ['\u2717 error: lower case', false],
    ['  detail of a step', false],
  ])('isErrorLine(%j) is %s', (line, expected) => {
    expect(isErrorLine(line)).toBe(expected)
  })
})
