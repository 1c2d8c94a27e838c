// The conversation as the assistant panel shows it: the user's prompts and, after each, one
// assistant turn collecting what the agent said, the tools it ran and whether the run failed. The
// runner writes through these operations; the panel only displays the list.

export type TurnRole = 'user' | 'assistant'

export interface TranscriptTurn {
  id: string
  role: TurnRole
  /** Markdown. */
  text: string
  /** One per tool run during the turn (its name) and one per retried model request. */
  actions: string[]
  status: 'ok' | 'error'
}

export const ARG_PREVIEW_COUNT = 3
export const ARG_PREVIEW_LENGTH = 40

// One counter for the page: clearing the conversation keeps it, so ids never repeat.
let turnCounter = 0

export function nextTurnId(): string {
  turnCounter += 1
  return `turn-${turnCounter}`
}

export function createTurn(role: TurnRole, text: string): TranscriptTurn {
  return { id: nextTurnId(), role, text, actions: [], status: 'ok' }
}

// Read back from the list after pushing: when the list is reactive, the element it hands out is
// the tracked one, and later writes to the turn must go through it to reach the panel.
function append(transcript: TranscriptTurn[], turn: TranscriptTurn): TranscriptTurn {
  transcript.push(turn)
  return transcript[transcript.length - 1]!
}

export function addUserTurn(transcript: TranscriptTurn[], text: string): TranscriptTurn {
  return append(transcript, createTurn('user', text))
}

/** The last turn when it is the assistant's, else a new empty assistant turn. */
export function currentAssistantTurn(transcript: TranscriptTurn[]): TranscriptTurn {
  const last = transcript[transcript.length - 1]
  return last?.role === 'assistant' ? last : append(transcript, createTurn('assistant', ''))
}

function addText(turn: TranscriptTurn, text: string): void {
  turn.text = turn.text === '' ? text : `${turn.text}\n\n${text}`
}

/** Blank text is skipped; the rest joins the current assistant turn after a blank line. */
export function appendAssistantText(transcript: TranscriptTurn[], text: string): void {
  if (text.trim() === '') return
  addText(currentAssistantTurn(transcript), text)
}

export function addTurnAction(transcript: TranscriptTurn[], action: string): void {
  currentAssistantTurn(transcript).actions.push(action)
}

/** Always written, and marks the turn as failed. */
export function appendTurnError(transcript: TranscriptTurn[], text: string): void {
  const turn = currentAssistantTurn(transcript)
  turn.status = 'error'
  addText(turn, text)
}

/** One argument value on one line of at most 40 code units. */
export function previewArgValue(value: unknown): string {
  let text: string
  if (value === null) text = 'null'
  else if (value === undefined) text = 'undefined'
  else if (Array.isArray(value)) text = `[${value.length}]`
  else if (typeof value === 'object' || typeof value === 'function') text = '{...}'
  else if (typeof value === 'number') text = JSON.stringify(value)
  else text = String(value)
  text = text.replace(/\s+/g, ' ')
  return text.length > ARG_PREVIEW_LENGTH ? `${text.slice(0, ARG_PREVIEW_LENGTH - 1)}\u2026` : text
}

/** "name(key=preview, …, +k more)": the first three arguments in the object's key order. */
export function summarizeToolCall(name: string, args?: Record<string, unknown> | null): string {
  const keys = args ? Object.keys(args) : []
  const items = keys.slice(0, ARG_PREVIEW_COUNT).map((k) => `${k}=${previewArgValue(args![k])}`)
  if (keys.length > ARG_PREVIEW_COUNT) items.push(`+${keys.length - ARG_PREVIEW_COUNT} more`)
  return `${name}(${items.join(', ')})`
}
