import { describe, expect, it } from 'vitest'
import type { ChatMessage, ChatRole } from '../../../src/panels/llm/contract'
import {
  checkContextBudget,
  estimateContextUsage,
  estimateTokens,
  pruneMessages,
} from '../../../src/panels/agent/contextBudget'

const titled = (count: number, length: number) => Array.from({ length: count }, () => ({ title: 't'.repeat(length) }))

describe('estimate', () => {
  it.each<[string | null | undefined, number]>([
    [undefined, 0], [null, 0], ['', 0], ['a', 1], ['abcd', 1], ['abcde', 2],
    ['\u{1F600}', 1], // two UTF-16 code units
  ])('estimateTokens(%j) = %i', (text, tokens) => {
    expect(estimateTokens(text)).toBe(tokens)
  })

  it('works the example: 100 titles of 20 characters in a context of 4096', () => {
    const nodes = titled(100, 20)
    expect(estimateContextUsage(nodes, [], 'abc', [], 4096)).toEqual({ totalTokens: 3501, fitsInContext: false, usagePercent: 85 })
    expect(checkContextBudget(nodes, [], 'abc', 4096)).toBe(
      'Context would exceed limit (85% of 4096 tokens). Reduce selection to ~70 nodes or less.',
    )
  })

  it.each([
    // [what, nodes, edges, request, earlier messages, total]
    ['empty titles count 25 a node and an empty prompt nothing', titled(4, 0), 0, '', [], 600],
    ['each edge counts 15', [], 3, '', [], 545],
    ['earlier messages count by content, an absent one as empty', [], 0, '', [{ content: 'abcdefgh' }, {}], 502],
  ])('%s', (_case, nodes, edgeCount, request, earlier, total) => {
    const edges = Array.from({ length: edgeCount }, () => ({}))
    expect(estimateContextUsage(nodes, edges, request, earlier, 100_000).totalTokens).toBe(total)
  })

  it.each([
    // A context of 8192 has a limit of 6553 tokens; 500 are the system message's.
    [6053 * 4, true],
    [6053 * 4 + 1, false],
  ])('a request of %i characters against 8192: fits %s', (length, fits) => {
    const usage = estimateContextUsage([], [], 'x'.repeat(length), [], 8192)
    expect(usage.fitsInContext).toBe(fits)
    expect(checkContextBudget([], [], 'x'.repeat(length), 8192) === null).toBe(fits)
  })

  it.each([
    [3, 2],
    [10, 7],
    [0, 0],
  ])('%i nodes suggest ~%i', (count, suggested) => {
    expect(checkContextBudget(titled(count, 4), [], '', 100)).toMatch(new RegExp(`Reduce selection to ~${suggested} nodes or less\\.$`))
  })

  it('measures the percentage against the whole context, halves up', () => {
    // 500 + 5 tokens of 1000: 50.5 %
    expect(estimateContextUsage([], [], 'x'.repeat(20), [], 1000).usagePercent).toBe(51)
  })
})

// A list from role letters: s(ystem), u(ser), a(ssistant), t(ool); content is letter and position.
function list(roles: string): ChatMessage[] {
  const role: Record<string, ChatRole> = { s: 'system', u: 'user', a: 'assistant', t: 'tool' }
  return roles.split(' ').map((r, i) => ({ role: role[r]!, content: `${r}${i}` }))
}
const note = (k: number) => `[Completed ${k} previous actions successfully. Continue with remaining work.]`

describe('pruneMessages', () => {
  it.each<[string, string, number | undefined, number | undefined, string[]]>([
    ['at most keepFirst + keepLast comes back unchanged', 's u a t a t a u', undefined, undefined, ['s0', 'u1', 'a2', 't3', 'a4', 't5', 'a6', 'u7']],
    ['one more message gives a note for one', 's u a u a u a u a', undefined, undefined, ['s0', 'u1', note(1), 'u3', 'a4', 'u5', 'a6', 'u7', 'a8']],
    ['tool results opening the tail are dropped and counted', 's u a a t t a t a t', undefined, undefined, ['s0', 'u1', note(4), 'a6', 't7', 'a8', 't9']],
    ['a tail of tool results only leaves the head and the note', 's u a t t t t t t', undefined, undefined, ['s0', 'u1', note(7)]],
    ['the run\'s head length is kept whole', 's u a u a t a t a t', 4, 5, ['s0', 'u1', 'a2', 'u3', 'a4', note(1), 'a6', 't7', 'a8', 't9']],
    ['keepLast 0 keeps the head alone', 's u a u', 0, 2, ['s0', 'u1', note(2)]],
  ])('%s', (_case, roles, keepLast, keepFirst, expected) => {
    const messages = list(roles)
    const pruned = pruneMessages(messages, keepLast, keepFirst)
    expect(pruned.map((m) => m.content)).toEqual(expected)
    expect(pruned).not.toBe(messages)
    expect(pruned.filter((m) => m.content.startsWith('[Completed')).every((m) => m.role === 'assistant')).toBe(true)
  })

  it('cuts away and counts the note of an earlier pruning', () => {
    let messages = list('s u a t a t a t a t a t a t')
    messages = pruneMessages(messages)
    expect(messages.map((m) => m.content)).toEqual(['s0', 'u1', note(6), 'a8', 't9', 'a10', 't11', 'a12', 't13'])
    messages = [...messages, ...list('a t a t').map((m, i) => ({ ...m, content: `new${i}` }))]
    expect(pruneMessages(messages).map((m) => m.content)).toEqual(['s0', 'u1', note(5), 'a12', 't13', 'new0', 'new1', 'new2', 'new3'])
  })
})
