// The agent runner's own cost per model request: a plan-mode run of 200 iterations against a
// zero-latency model that answers every request with one `think` call, through the real queue,
// tool executor, registry and plan markers. The floor, measured in the same run on the same
// pieces, makes the same 200 queue requests, each followed by the same tool execution and the
// reply and the tool message appended to a list. Medians of several rounds, the two sides
// alternating; ratios only, nothing fails on a timing.
import { expect, it } from 'vitest'
import { llmQueue } from '../src/panels/LlmQueue'
import type { ChatMessage } from '../src/panels/llm/contract'
import { agentHarness, calls } from '../tests/panels/agent/agentHarness'
import { measurePairAsync } from './pairedTiming'

const iterations = 200
const rounds = Number(process.env.KAVEX_AGENT_BENCH_ROUNDS ?? 7)

it('agent runner', async () => {
  const h = agentHarness({ record: false })
  h.replyAlways(() => calls(['think', { thought: 'next step' }]))
  // Every round starts from the same empty shared state: a run appends to it.
  const reset = () => {
    h.llm.log.value = []
    h.llm.transcript.value = []
    h.llm.conversationHistory.value = []
  }

  const ours = async () => {
    reset()
    const result = await h.runner.run('Think it through')
    // A run that ended early would not have done the work measured.
    expect(result.status).toBe('max_iterations')
  }

  const tools = h.runner.getFilteredTools()
  const system: ChatMessage = { role: 'system', content: 'You are an agent working on a knowledge graph.' }
  const floor = async () => {
    reset()
    const messages: ChatMessage[] = [system, { role: 'user', content: 'Think it through' }]
    for (let i = 0; i < iterations; i++) {
      const { message } = await llmQueue.chat(messages, tools)
      const call = message.tool_calls![0]!
      const result = await h.runTool(call.function.name, JSON.parse(call.function.arguments) as Record<string, unknown>)
      messages.push(message, { role: 'tool', content: result, tool_call_id: call.id })
    }
    expect(messages).toHaveLength(2 + 2 * iterations)
  }

  const { ours: oursMs, floor: floorMs } = await measurePairAsync(ours, floor, rounds)
  console.info(
    `agent runner ${iterations} iterations, one tool call each: ours ${oursMs.toFixed(2)} ms, ` +
      `floor ${floorMs.toFixed(2)} ms, ratio ${(oursMs / floorMs).toFixed(2)}`,
  )
  h.close()
})
