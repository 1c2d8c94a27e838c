// The two pieces of the agent's context that grow with the graph and the run, each against a floor
// measured in the same run on the same data:
//   pruneMessages            10,000 messages: the same result built with two slice calls and one
//                            concatenation (the floor knows where the tail starts)
//   buildAgentSystemMessage  10,000 notes without edges, 1,000 of them selected: a bare loop over
//                            the same notes testing each id against a Set of edge ends and one of
//                            the selected ids, joining the titles and excerpts the message shows,
//                            escaped with plain replaceAll calls
// Medians of several rounds, the two sides alternating; each floor's pieces must equal ours, so it
// does the same work. Ratios only; nothing fails on a timing.
import { expect, it } from 'vitest'
import type { ChatMessage, ChatRole } from '../src/panels/llm/contract'
import { pruneMessages } from '../src/panels/agent/contextBudget'
import { buildAgentSystemMessage, type SummaryNode } from '../src/panels/agent/graphSummary'
import { memoryStorage } from '../src/settings/storage'
import { measurePair, type PairedTimes } from './pairedTiming'
import { mulberry32 } from './seededRandom'

const messageCount = 10_000
const noteCount = 10_000
const selectedCount = 1_000
const rounds = Number(process.env.KAVEX_AGENT_BENCH_ROUNDS ?? 7)
// One pruning takes well under a microsecond: each timed sample is this many calls.
const pruneCalls = 20_000

const measure = (ours: () => unknown, floor: () => unknown) => measurePair(ours, floor, rounds)

function report(name: string, { ours, floor }: PairedTimes, extra = ''): void {
  console.info(`${name}: ours ${ours.toFixed(3)} ms, floor ${floor.toFixed(3)} ms, ratio ${(ours / floor).toFixed(2)}${extra}`)
}

// ---- the messages ------------------------------------------------------------------------------
const roles: ChatRole[] = ['assistant', 'tool', 'tool', 'user']
const messages: ChatMessage[] = [
  { role: 'system', content: 'system' },
  { role: 'user', content: 'prompt' },
  ...Array.from({ length: messageCount - 2 }, (_, i) => ({ role: roles[i % roles.length]!, content: `m${i}` })),
]
// The last six open with an assistant message, so no tool result is dropped from the tail.
const keepLast = 6
const keepFirst = 2
expect(messages[messageCount - keepLast]!.role).toBe('assistant')
const note: ChatMessage = {
  role: 'assistant',
  content: `[Completed ${messageCount - keepLast - keepFirst} previous actions successfully. Continue with remaining work.]`,
}
const pruneFloor = () => messages.slice(0, keepFirst).concat([note], messages.slice(messageCount - keepLast))

// ---- the notes ---------------------------------------------------------------------------------
const random = mulberry32(53)
const words = 'graph note link <draft> storyline vault & theory "method" result citation idea question'.split(' ')
const prose = (n: number) => Array.from({ length: n }, () => words[Math.floor(random() * words.length)]).join(' ')
const nodes: SummaryNode[] = Array.from({ length: noteCount }, (_, i) => ({
  id: `n${i}`,
  title: i % 7 === 0 ? `Note ${i} <${words[i % words.length]}>` : `Note ${i}`,
  canvas_x: (i % 100) * 250,
  canvas_y: Math.floor(i / 100) * 150,
  markdown_content: i % 11 === 0 ? null : prose(120),
}))
const selectedIds = Array.from({ length: selectedCount }, (_, i) => `n${i * 10}`)

const escapePlain = (text: string) =>
  text
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;')
    .replaceAll('[INST]', '[_INST_]')
    .replaceAll('[/INST]', '[_/INST_]')
    .replaceAll('```', "'''")

function summaryFloor(): { sample: string; disconnected: string; selected: string } {
  const edgeEnds = new Set<string>()
  const selected = new Set(selectedIds)
  const sample: string[] = []
  const disconnected: string[] = []
  const entries: string[] = []
  for (const n of nodes) {
    if (sample.length < 20) sample.push(`<node_title>${escapePlain(n.title)}</node_title>`)
    if (!edgeEnds.has(n.id) && disconnected.length < 50) disconnected.push(`"${escapePlain(n.title)}"`)
    if (selected.has(n.id) && entries.length < 50) {
      const text = n.markdown_content ? escapePlain(n.markdown_content) : '(empty)'
      const excerpt = text.length > 500 ? `${text.slice(0, 497)}...` : text
      entries.push(`${entries.length + 1}. "${escapePlain(n.title)}" (id: ${n.id})\n<content>${excerpt}</content>`)
    }
  }
  return { sample: sample.join(', '), disconnected: disconnected.join(', '), selected: entries.join('\n') }
}

const ours = () => buildAgentSystemMessage(nodes, [], 'default', 'plan', null, selectedIds).content

it('agent context', () => {
  expect(pruneMessages(messages, keepLast, keepFirst)).toEqual(pruneFloor())
  const repeat = (run: () => unknown) => () => {
    for (let i = 0; i < pruneCalls; i++) run()
  }
  report(
    `pruneMessages ${messageCount} messages x${pruneCalls}`,
    measure(repeat(() => pruneMessages(messages, keepLast, keepFirst)), repeat(pruneFloor)),
  )

  memoryStorage.addMemory('default', 'The user writes in British English.')
  const message = ours()
  const floor = summaryFloor()
  // The floor must build the same lists the message shows, or it is not doing the same work.
  expect(message).toContain(`\n${floor.sample}... (${noteCount} total)`)
  expect(message).toContain(`\nDISCONNECTED NODES (${noteCount}): ${floor.disconnected}, ... and ${noteCount - 50} more`)
  expect(message).toContain(`\nSELECTED NODES (${selectedCount}):\n${floor.selected}\n... and ${selectedCount - 50} more selected nodes\n`)
  const size = new TextEncoder().encode(message).length
  report(
    `buildAgentSystemMessage ${noteCount} notes, ${selectedCount} selected`,
    measure(ours, summaryFloor),
    `; message ${message.length} code units, ${(size / 1024).toFixed(1)} KiB`,
  )
})
