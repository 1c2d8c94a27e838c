// Keeps the agent's requests within a model's context window: a rough estimate made when a run
// starts, which only warns, and the window that cuts a long run's messages back to their head, a
// note and the latest exchanges.

import type { ChatMessage } from '../llm/contract'

export const CHARS_PER_TOKEN = 4
/** Counted for the system message whatever its real length. */
export const SYSTEM_PROMPT_TOKENS = 500
/** Counted per node besides its title; contents are not sent whole, so they are not counted. */
export const TOKENS_PER_NODE = 25
export const TOKENS_PER_EDGE = 15
/** The share of the context the estimate may fill: the reply and the tool results need the rest. */
export const CONTEXT_SAFETY_RATIO = 0.8

export interface ContextUsage {
  totalTokens: number
  fitsInContext: boolean
  usagePercent: number
}

/** Tokens of a text at four UTF-16 code units each, rounded up. */
export function estimateTokens(text: string | null | undefined): number {
  return text ? Math.ceil(text.length / CHARS_PER_TOKEN) : 0
}

export function estimateContextUsage(
  nodes: readonly { title: string }[],
  edges: readonly unknown[],
  request: string,
  earlierMessages: readonly { content?: string | null }[],
  contextLength: number,
): ContextUsage {
  let total = SYSTEM_PROMPT_TOKENS + TOKENS_PER_EDGE * edges.length + estimateTokens(request)
  for (const n of nodes) total += TOKENS_PER_NODE + estimateTokens(n.title)
  for (const m of earlierMessages) total += estimateTokens(m.content)
  const limit = Math.floor(contextLength * CONTEXT_SAFETY_RATIO)
  // Against the whole context, not the limit: a warning therefore always shows 80 % or more.
  return { totalTokens: total, fitsInContext: total <= limit, usagePercent: Math.round((total / contextLength) * 100) }
}

/** Null when the graph and the request fit; else the warning the run logs before it goes on. */
export function checkContextBudget(
  nodes: readonly { title: string }[],
  edges: readonly unknown[],
  request: string,
  contextLength: number,
): string | null {
  const usage = estimateContextUsage(nodes, edges, request, [], contextLength)
  if (usage.fitsInContext) return null
  const suggested = Math.floor(nodes.length * 0.7)
  return `Context would exceed limit (${usage.usagePercent}% of ${contextLength} tokens). Reduce selection to ~${suggested} nodes or less.`
}

/**
 * The first `keepFirst` messages, a note counting what was left out, and the last `keepLast`
 * messages minus any tool results at their start: a tool result whose request was cut away would
 * make the conversation malformed for the services that pair them.
 */
export function pruneMessages(messages: readonly ChatMessage[], keepLast = 6, keepFirst = 2): ChatMessage[] {
  if (messages.length <= keepLast + keepFirst) return messages.slice()
  let tailStart = messages.length - keepLast
  while (tailStart < messages.length && messages[tailStart]!.role === 'tool') tailStart += 1
  const left = tailStart - keepFirst
  const note: ChatMessage = {
    role: 'assistant',
    content: `[Completed ${left} previous actions successfully. Continue with remaining work.]`,
  }
  const result = messages.slice(0, keepFirst)
  result.push(note)
  for (let i = tailStart; i < messages.length; i++) result.push(messages[i]!)
  return result
}
