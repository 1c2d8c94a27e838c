// Reading a chat-completions answer streamed as server-sent events, and the wording of a failed
// status. The accumulator takes text in pieces cut anywhere and gives the same result as the
// whole stream in one piece.

/** A tool call as the stream assembled it; `index` is its key in the stream. */
export interface SseToolCall {
  index: number
  id?: string
  type: 'function'
  function: { name: string; arguments: string }
}

export interface SseAccumulator {
  /** Adds received text; every event closed by it is read at once. */
  push(chunk: string): void
  /** Reads what is left as a last event when it holds more than white space. */
  flush(): void
  /** The content pieces joined. */
  text(): string
  /** The calls that received a name, in ascending index order. */
  toolCalls(): SseToolCall[]
  /** Whether the end marker arrived. */
  done(): boolean
  /** The last error the stream carried, or null. */
  error(): string | null
}

/** An event ends at the first blank line, whichever line ending the server writes. */
export const SSE_EVENT_BOUNDARY = /\r\n\r\n|\n\n|\r\r/g
const lineBreak = /\r\n|\r|\n/
// The longest boundary less one: a boundary may begin this far before the end of the pending text.
const boundaryOverlap = 3

type Json = Record<string, unknown>
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null
const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== ''

export function createSseAccumulator(): SseAccumulator {
  let pending = ''
  // Where the boundary search resumes: the text before it was searched and holds no boundary.
  let scanFrom = 0
  let answer = ''
  const calls = new Map<number, SseToolCall>()
  let finished = false
  let failure: string | null = null
  const boundary = new RegExp(SSE_EVENT_BOUNDARY.source, 'g')

  function mergeFragment(fragment: unknown) {
    if (!isObject(fragment)) return
    const index = Number.isInteger(fragment.index) ? (fragment.index as number) : 0
    let call = calls.get(index)
    if (!call) {
      call = { index, type: 'function', function: { name: '', arguments: '' } }
      calls.set(index, call)
    }
    if (nonEmptyText(fragment.id)) call.id = fragment.id
    const fn = fragment.function
    if (isObject(fn)) {
      if (nonEmptyText(fn.name)) call.function.name += fn.name
      if (nonEmptyText(fn.arguments)) call.function.arguments += fn.arguments
    }
  }

  function readPayload(raw: string) {
    const payload = raw.trim()
    if (payload === '') return
    if (payload === '[DONE]') {
      finished = true
      return
    }
    let value: unknown
    try {
      value = JSON.parse(payload)
    } catch {
      return
    }
    if (!isObject(value)) return
    if (value.error !== undefined && value.error !== null) {
      const error = value.error
      if (typeof error === 'string') failure = error
      else if (isObject(error) && nonEmptyText(error.message)) failure = error.message
      else failure = 'stream error'
      return
    }
    if (!Array.isArray(value.choices)) return
    for (const choice of value.choices) {
      if (!isObject(choice) || !isObject(choice.delta)) continue
      const delta = choice.delta
      if (nonEmptyText(delta.content)) answer += delta.content
      if (Array.isArray(delta.tool_calls)) for (const fragment of delta.tool_calls) mergeFragment(fragment)
    }
  }

  function readBlock(block: string) {
    for (const line of block.split(lineBreak)) {
      // Each data line is its own payload: servers put one JSON object on each.
      if (line.startsWith('data:')) readPayload(line.slice(5))
    }
  }

  return {
    push(chunk) {
      if (chunk === '') return
      pending += chunk
      let start = 0
      boundary.lastIndex = scanFrom
      for (let m = boundary.exec(pending); m !== null; m = boundary.exec(pending)) {
        readBlock(pending.slice(start, m.index))
        start = boundary.lastIndex
      }
      if (start > 0) pending = pending.slice(start)
      scanFrom = Math.max(0, pending.length - boundaryOverlap)
    },
    flush() {
      if (pending.trim() !== '') readBlock(pending)
      pending = ''
      scanFrom = 0
    },
    text: () => answer,
    toolCalls: () =>
      [...calls.values()]
        .filter((call) => call.function.name !== '')
        .sort((a, b) => a.index - b.index)
        .map((call) => ({ ...call, function: { ...call.function } })),
    done: () => finished,
    error: () => failure,
  }
}

/**
 * The service's own words in the body of a failed answer: its message field, else the whole
 * JSON value when it holds anything, else the start of a body that is not JSON.
 */
export function extractErrorMessage(body: string): string | undefined {
  if (body.trim() === '') return undefined
  let value: unknown
  try {
    value = JSON.parse(body)
  } catch {
    return body.slice(0, 300)
  }
  if (isObject(value)) {
    const error = value.error
    if (isObject(error) && nonEmptyText(error.message)) return error.message
    if (nonEmptyText(value.message)) return value.message
    if (nonEmptyText(value.detail)) return value.detail
  }
  if ((isObject(value) || typeof value === 'string') && Object.keys(value).length > 0) return JSON.stringify(value)
  return undefined
}

/** A fixed reason for a failed status whose answer said nothing. */
export function describeHttpStatus(status: number): string {
  switch (status) {
    case 504:
      return 'the gateway timed out waiting for the model'
    case 502:
      return 'the gateway could not reach the model'
    case 503:
      return 'the provider is unavailable'
    case 429:
      return 'the provider is rate limiting this key'
    case 401:
    case 403:
      return 'the provider rejected the credentials'
    default:
      return 'the provider sent no message'
  }
}
