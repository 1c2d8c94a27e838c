// Tool calls in the record form of the contract: the structured calls of the Ollama and
// OpenAI-compatible services, and the calls that local models write into their reply text instead.
// Nothing here fails: text that cannot be read yields fewer calls, never a call with broken
// arguments.

import type { ToolCall } from './contract'

export const TOOL_CALL_OPEN = '<|tool_call>'
export const TOOL_CALL_CLOSE = '<tool_call|>'
/** Written before and after every string value of a marker-delimited call. */
export const STRING_MARKER = '<|"|>'

/** A call as a service sent it: `arguments` an object or its text. */
export interface RawToolCall {
  id?: string
  function?: { name?: unknown; arguments?: unknown }
}

/** A call joined from a stream's fragments; `index` is its place in the stream's table. */
export interface StreamedToolCall {
  id: string
  index?: number
  function: { name: string; arguments: string }
}

export interface MarkerToolCall {
  name: string
  args: Record<string, unknown>
}

function namedFunction(call: RawToolCall): string | null {
  const name = call.function?.name
  return typeof name === 'string' && name !== '' ? name : null
}

/** The named calls, numbered "call_0", "call_1"… whatever ids the service sent. */
export function normalizeToolCalls(calls: readonly RawToolCall[]): ToolCall[] {
  const out: ToolCall[] = []
  for (const call of calls) {
    const name = namedFunction(call)
    if (name === null) continue
    const args = call.function?.arguments
    out.push({
      id: `call_${out.length}`,
      type: 'function',
      function: { name, arguments: typeof args === 'string' ? args : JSON.stringify(args ?? {}) },
    })
  }
  return out
}

/**
 * The named calls with their own ids. One the stream gave no id gets "call_{index}", so no tool
 * result goes back with an empty `tool_call_id`.
 */
export function normalizeStreamedToolCalls(calls: readonly StreamedToolCall[]): ToolCall[] {
  const out: ToolCall[] = []
  calls.forEach((call, position) => {
    if (!call.function.name) return
    out.push({
      id: call.id || `call_${call.index ?? position}`,
      type: 'function',
      function: { name: call.function.name, arguments: call.function.arguments || '{}' },
    })
  })
  return out
}

function parsesAsJson(text: string): boolean {
  try {
    JSON.parse(text)
    return true
  } catch {
    return false
  }
}

// "to=name", anything up to the next "{", then the shortest object whose closing brace is followed
// only by white space and a token opener or the end: a nested object's inner brace is not enough.
const toForm = /to=([A-Za-z0-9_]+)[^{]*(\{[\s\S]*?\})(?=\s*(?:<\||$))/g
// A flat object naming the tool before its arguments; arguments holding an object are not read.
const jsonForm = /\{[^{}]*"name"\s*:\s*"([A-Za-z0-9_]+)"[^{}]*"arguments"\s*:\s*(\{[^{}]*\})[^{}]*\}/g

function matchCalls(text: string, pattern: RegExp): { name: string; args: string }[] {
  const found: { name: string; args: string }[] = []
  for (const match of text.matchAll(pattern)) {
    const [, name, args] = match
    if (name !== undefined && args !== undefined && parsesAsJson(args)) found.push({ name, args })
  }
  return found
}

/**
 * The calls a reply writes in its text: the "to=" form, or, only when that gives none, flat JSON
 * objects with "name" and "arguments". Arguments are kept as written.
 */
export function parseTextToolCalls(text: string): ToolCall[] {
  let found = matchCalls(text, toForm)
  if (found.length === 0) found = matchCalls(text, jsonForm)
  return found.map(({ name, args }, n) => ({
    id: `call_${n}`,
    type: 'function',
    function: { name, arguments: args },
  }))
}

/**
 * The text without channel tokens. A channel token goes with its channel name and everything up to
 * the next token, so what a model wrote between channels does not reach the next request.
 */
export function stripChannelTokens(text: string | null | undefined): string {
  if (!text) return ''
  return text
    .replace(/<\|channel\|>[\s\S]*?(?=<\||$)/g, '')
    .replace(/<\|(?:message|end|constrain)\|>/g, '')
    .trim()
}

/** The text with every character that means something in a search pattern escaped. */
export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

const markedString = new RegExp(`${escapeRegExp(STRING_MARKER)}([\\s\\S]*?)${escapeRegExp(STRING_MARKER)}`, 'g')
const bareKey = /(^|[{,])(\s*)([A-Za-z_][A-Za-z0-9_]*)\s*:/g

// A character the text does not hold, so a placeholder made of it cannot be mistaken for text.
function absentCharacter(text: string): string {
  let code = 0xe000
  while (text.includes(String.fromCharCode(code))) code++
  return String.fromCharCode(code)
}

/**
 * The argument text of a marker-delimited call as JSON object text: marked strings become JSON
 * strings and bare keys are quoted. Undefined when a string marker has no partner.
 */
export function markerArgsToJson(argText: string): string | undefined {
  const strings: string[] = []
  // The placeholder starts with no letter, so the key quoting passes it by.
  const mark = absentCharacter(argText)
  let text = argText.replace(markedString, (_all, inner: string) => {
    strings.push(inner)
    return `${mark}${strings.length - 1}${mark}`
  })
  if (text.includes('<|')) return undefined
  text = text.replace(bareKey, (_all, before: string, space: string, key: string) => `${before}${space}"${key}":`)
  const placeholder = new RegExp(`${mark}(\\d+)${mark}`, 'g')
  text = text.replace(placeholder, (_all, n: string) => JSON.stringify(strings[Number(n)]))
  return `{${text}}`
}

/** The marker-delimited calls of a reply, in text order; a call whose arguments do not read is passed over. */
export function parseMarkerToolCalls(text: string): MarkerToolCall[] {
  if (!text.includes(TOOL_CALL_OPEN)) return []
  // Made afresh: a shared global pattern would carry its position over from the last text.
  const call = new RegExp(
    `${escapeRegExp(TOOL_CALL_OPEN)}\\s*call:([A-Za-z0-9_]+)\\(([\\s\\S]*?)\\)\\s*${escapeRegExp(TOOL_CALL_CLOSE)}`,
    'g',
  )
  const out: MarkerToolCall[] = []
  for (const [, name, argText] of text.matchAll(call)) {
    if (name === undefined || argText === undefined) continue
    const json = markerArgsToJson(argText)
    if (json === undefined) continue
    let args: unknown
    try {
      args = JSON.parse(json)
    } catch {
      continue
    }
    if (typeof args === 'object' && args !== null && !Array.isArray(args)) {
      out.push({ name, args: args as Record<string, unknown> })
    }
  }
  return out
}

/** Whether the reply opens a marker-delimited call, readable or not. */
export function hasMarkerToolCall(text: string): boolean {
  return text.includes(TOOL_CALL_OPEN)
}
