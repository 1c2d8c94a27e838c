// The agent runner over a scripted model, through the real language-model access, queue, tool
// registry, planning tools, plan markers, plan state and plan handlers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ChatMessage } from '../../../src/panels/llm/contract'
import { markError } from '../../../src/panels/llm/errors'
import { extractFirstJsonObject } from '../../../src/panels/useAgentRunner'
import { NO_PLAN_TO_APPROVE } from '../../../src/panels/usePlanMarkers'
import { eventually } from '../../eventually'
import {
  agentHarness,
  calls,
  deferred,
  link,
  note,
  says,
  slowRead,
  toolCalls,
  type AgentHarness,
} from './agentHarness'

let h: AgentHarness

beforeEach(() => {
  for (const level of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})

afterEach(() => {
  h?.close()
  vi.useRealTimers()
})

const done = (summary = 'Finished') => calls(['done', { summary }])
const CONTINUE = 'Continue with the next action or call done if finished.'
const NUDGE_TOOL = 'Call a tool to carry out the next step, or call done if the work is complete.'
const NUDGE_UNREADABLE =
  'That tool call could not be read. Send it as the tool call itself, or as a JSON object with "name" and "arguments".'
const STOPPED_NOTE = 'Stopped. Anything already done is on the canvas.'
const CONTEXT_EXCEEDED = 'Context exceeds model limit. Select fewer nodes or reduce content.'

/** The messages of a request after the reply at `index` of the one before. */
const sentAfter = (request: number, from: number): ChatMessage[] => h.sent[request]!.messages.slice(from)
const lastSent = (request: number): ChatMessage => h.sent[request]!.messages.at(-1)!
const transcriptTexts = () => h.llm.transcript.value.map((t) => [t.role, t.text])

describe('native tool calls', () => {
  it('runs each call in order, answers each by its id and ends on done', async () => {
    h = agentHarness()
    const reply = calls(['query_nodes', { filter: 'cells' }], ['read_node', { title: 'Cell' }])
    h.script.push(reply, done('Answered'))

    const result = await h.runner.run('What do the notes say?')

    expect(result).toEqual({ status: 'done', message: 'Answered (0 nodes, 0 edges)' })
    const [first, second] = reply.tool_calls!
    expect(sentAfter(1, 2)).toEqual([
      reply,
      { role: 'tool', content: 'Found 0 nodes for cells', tool_call_id: first!.id },
      { role: 'tool', content: 'Content of Cell', tool_call_id: second!.id },
    ])
    // The mode's tools in the registry's order, not the whitelist's.
    expect(h.sent[0]!.tools).toEqual([
      'get_connected_components', 'read_graph', 'read_node', 'query_nodes', 'think', 'web_search', 'done',
      'create_plan', 'request_approval', 'research', 'deep_research', 'fetch_wikipedia', 'wikipedia_search',
      'validate_claim', 'check_completeness',
    ])
    expect(h.sent[0]!.messages.map((m) => m.role)).toEqual(['system', 'user'])
    expect(h.log()).toEqual([
      '> User: What do the notes say?',
      '> Provider: scripted (llama3.2)',
      '> Mode: plan',
      '> query_nodes(filter=cells)',
      '> query_nodes({"filter":"cells"})',
      '  → Found 0 nodes for cells',
      '> read_node(title=Cell)',
      '> read_node({"title":"Cell"})',
      '  → Content of Cell',
      '> done(summary=Answered)',
      '> done({"summary":"Answered"})',
      '> Completed: 0 nodes, 0 edges',
      '  → AGENT_DONE: Answered (0 nodes, 0 edges)',
    ])
    expect(h.llm.transcript.value.map((t) => [t.role, t.text, t.actions, t.status])).toEqual([
      ['user', 'What do the notes say?', [], 'ok'],
      ['assistant', 'Answered (0 nodes, 0 edges)', ['query_nodes', 'read_node', 'done'], 'ok'],
    ])
    expect(h.llm.isRunning.value).toBe(false)
    expect(h.cleanups.count).toBe(1)
  })

  it('runs no call after done in the same reply; the next run carries the prompt and the summary', async () => {
    h = agentHarness()
    h.script.push(calls(['done', { summary: 'All set' }], ['read_node', { title: 'A' }]))
    expect(await h.runner.run('first')).toEqual({ status: 'done', message: 'All set (0 nodes, 0 edges)' })
    expect(toolCalls).toEqual([])
    expect(h.sent[0]!.messages.at(-1)).toEqual({ role: 'user', content: 'first' })

    h.script.push(says('Which one?'))
    await h.runner.run('second')
    expect(sentAfter(0, 0).slice(1)).toEqual([{ role: 'user', content: 'first' }])
    expect(h.sent[1]!.messages.slice(1)).toEqual([
      { role: 'user', content: 'first' },
      { role: 'assistant', content: 'All set (0 nodes, 0 edges)' },
      { role: 'user', content: 'second' },
    ])
    expect(h.log().filter((line) => line === '---' || line.startsWith('> User:'))).toEqual(['> User: first', '---', '> User: second'])
  })

  it('answers a call whose arguments are not JSON and goes on', async () => {
    h = agentHarness()
    const reply = calls(['read_node', '{"title": '])
    h.script.push(reply, done())
    await h.runner.run('Read it')
    expect(lastSent(1)).toEqual({
      role: 'tool',
      content: 'Error: arguments for read_node were not valid JSON. Repeat the call with valid JSON arguments.',
      tool_call_id: reply.tool_calls![0]!.id,
    })
    expect(h.log()).toContain('> Warning: Malformed args for read_node: {"title": ...')
    expect(toolCalls).toEqual([])
  })

  it('refuses a call outside the mode with a tool message, runs nothing and goes on', async () => {
    h = agentHarness()
    const reply = calls(['create_node', { title: 'X' }])
    h.script.push(reply, done())
    const result = await h.runner.run('Make a note')
    expect(lastSent(1)).toEqual({
      role: 'tool',
      content: 'Error: Tool "create_node" is not available in plan mode. Use only the tools provided.',
      tool_call_id: reply.tool_calls![0]!.id,
    })
    expect(h.log()).toContain('> Rejected: create_node (not allowed in plan mode)')
    expect([toolCalls, h.graph.nodes.value, result.status]).toEqual([[], [], 'done'])
    expect(h.llm.transcript.value[1]!.actions).toEqual(['done'])
  })
})

describe('calls written in the text', () => {
  const fenced = (json: string) => `I will read it.\n\`\`\`json\n${json}\n\`\`\``
  it.each([
    ['a: a json fence', fenced('{"name": "read_node", "arguments": {"title": "A"}}')],
    ['b: the python tag, arguments as "parameters"', '<|python_tag|> {"name": "read_node", "parameters": {"title": "A"}}'],
    ['c: the channel form, text after the object ignored', '<|channel|>commentary to=read_node <|constrain|>json<|message|>{"title": "A"} then {"x": 1}'],
    ['c: the channel form with a namespaced recipient', '<|channel|>commentary to=functions.read_node<|message|>{"title": "A"}'],
    ['d: a reply that is an object naming the tool', '  {"name": "read_node", "arguments": {"title": "A"}} '],
    ['e: the marker-delimited form', 'Reading.<|tool_call>call:read_node(title:<|"|>A<|"|>)<tool_call|>'],
  ])('%s', async (_form, text) => {
    h = agentHarness()
    h.script.push(says(text), done())
    expect((await h.runner.run('Read A')).status).toBe('done')
    expect(toolCalls).toEqual([{ name: 'read_node', args: { title: 'A' } }])
    expect(sentAfter(1, 2)).toEqual([
      says(text),
      { role: 'assistant', content: 'Executed: read_node' },
      { role: 'user', content: `Tool result: Content of A\n\n${CONTINUE}` },
    ])
  })

  it('a present form that does not read gives no call: the marker form is then not tried', async () => {
    h = agentHarness()
    const text = `\`\`\`json\n{"title": "A"}\n\`\`\`\n<|tool_call>call:read_node(title:<|"|>A<|"|>)<tool_call|>`
    h.script.push(says(text), done())
    await h.runner.run('Read A')
    expect(toolCalls).toEqual([])
    expect(lastSent(1)).toEqual({ role: 'user', content: NUDGE_UNREADABLE })
    expect(h.log()).toContain('> A tool call arrived in a form that could not be read')
  })

  it('a channel object that is not JSON is logged and the reply read as plain text', async () => {
    h = agentHarness()
    const text = '<|channel|>commentary to=read_node <|message|>{"title": A}'
    h.script.push(says(text), done())
    await h.runner.run('Read A')
    expect(toolCalls).toEqual([])
    expect(h.log()).toContain('> Failed to parse channel JSON')
    expect(h.log()).toContain(`LLM: ${text}...`)
    expect(lastSent(1)).toEqual({ role: 'user', content: NUDGE_TOOL })
  })

  it('refuses a call outside the mode with a user message', async () => {
    h = agentHarness()
    h.script.push(says(fenced('{"name": "create_node", "arguments": {"title": "X"}}')), done())
    await h.runner.run('Make a note')
    expect(lastSent(1)).toEqual({
      role: 'user',
      content: 'Error: Tool "create_node" is not available in plan mode. Use only the tools provided.',
    })
    expect(h.graph.nodes.value).toEqual([])
  })

  it.each([
    ['a json fence naming the tool', '```json\n{"name": "read_node", "arguments": {"title": "B"}}\n```'],
    ['the channel form', '<|channel|>commentary to=read_node <|constrain|>json<|message|>{"title": "B"}'],
  ])('a call embedded in the text supersedes the native calls: %s', async (_form, content) => {
    h = agentHarness()
    const native = calls(['query_nodes', { filter: 'x' }], ['think', { thought: 'no' }])
    const reply: ChatMessage = { ...native, content }
    h.script.push(reply, done())
    await h.runner.run('Read B')
    expect(toolCalls).toEqual([{ name: 'read_node', args: { title: 'B' } }])
    const skipped = 'Skipped: superseded by the tool call embedded in the message content.'
    expect(sentAfter(1, 2)).toEqual([
      reply,
      { role: 'tool', content: skipped, tool_call_id: native.tool_calls![0]!.id },
      { role: 'tool', content: skipped, tool_call_id: native.tool_calls![1]!.id },
      { role: 'assistant', content: 'Executed: read_node' },
      { role: 'user', content: `Tool result: Content of B\n\n${CONTINUE}` },
    ])
    expect(h.log()).toContain('> Processing embedded tool calls from content...')
  })
})

describe('plain answers', () => {
  it('a short answer with a question mark is a question: the run ends without a nudge', async () => {
    h = agentHarness()
    h.script.push(says('Which notes do you mean?'))
    expect(await h.runner.run('Tidy up')).toEqual({ status: 'done', message: 'Which notes do you mean?' })
    expect(h.sent).toHaveLength(1)
    expect(transcriptTexts()).toEqual([['user', 'Tidy up'], ['assistant', 'Which notes do you mean?']])
    // Questions are not carried into the next run.
    expect(h.llm.conversationHistory.value).toEqual([{ role: 'user', content: 'Tidy up' }])
  })

  const long = (word: string) => `${word} ${'x'.repeat(250)}`
  it.each<[string, ChatMessage[], { status: string; message: string }, (ChatMessage | undefined)[]]>([
    ['long text gets one nudge, the second ends the run', [says(long('Why?')), says(long('Still'))],
      { status: 'done', message: long('Still').slice(0, 200) }, [undefined, { role: 'user', content: NUDGE_TOOL }]],
    ['an unreadable call and then plain text share the one nudge', [says('<|tool_call>call:broken<tool_call|>'), says(long('Text'))],
      { status: 'done', message: long('Text').slice(0, 200) }, [undefined, { role: 'user', content: NUDGE_UNREADABLE }]],
    ['two unreadable calls end the run', [says('<|tool_call>call:a<tool_call|>'), says('<|tool_call>call:b<tool_call|>')],
      { status: 'error', message: 'Unreadable tool call' }, [undefined, { role: 'user', content: NUDGE_UNREADABLE }]],
    ['an empty reply is asked again, without a nudge', [says(''), says('Which one?')],
      { status: 'done', message: 'Which one?' }, [undefined, says('')]],
  ])('%s', async (_case, replies, expected, lastMessages) => {
    h = agentHarness()
    h.script.push(...replies)
    expect(await h.runner.run('Go')).toEqual(expected)
    expect(h.sent).toHaveLength(replies.length)
    lastMessages.forEach((message, i) => {
      if (message) expect(lastSent(i)).toEqual(message)
    })
  })

  it('the unreadable end is told in the transcript', async () => {
    h = agentHarness()
    h.script.push(says('<|tool_call>call:a<tool_call|>'), says('<|tool_call>call:b<tool_call|>'))
    await h.runner.run('Go')
    expect(transcriptTexts().at(-1)).toEqual(['assistant', 'The model sent a tool call I could not carry out.'])
    expect(h.llm.isRunning.value).toBe(false)
  })
})

describe('plans: pause and resume', () => {
  const planCall = calls(['create_plan', {
    title: 'Cells',
    steps: [{ description: 'Create the cell notes', action: 'create', targets: ['Cell'] }, { description: 'Link them', action: 'connect' }],
  }])

  it('a plan approved at iteration 5 continues in execute mode with the plan, for 494 more requests', async () => {
    h = agentHarness()
    h.script.push(planCall, ...Array.from({ length: 4 }, () => calls(['think', { thought: 'weighing' }])), calls(['request_approval', {}]))

    const paused = await h.runner.run('Build a cell graph')

    expect(paused).toEqual({ status: 'paused', message: 'Waiting for user approval', pauseReason: 'approval_requested' })
    expect([h.runner.isPaused.value, h.runner.pauseReason.value, h.llm.isRunning.value]).toEqual([true, 'approval_requested', false])
    expect(h.planState.showApprovalModal.value).toBe(true)
    expect(h.log()).toEqual(expect.arrayContaining(['> Plan created: Cells (2 steps)', '> Plan created', '> Requesting approval...', '> Waiting for approval...']))
    expect(transcriptTexts().at(-1)).toEqual(['assistant', 'I have prepared a plan and am waiting for your approval before making the changes.'])
    expect(h.sent).toHaveLength(6)

    h.replyAlways(() => calls(['think', { thought: 'working' }]))
    await h.handlers.handlePlanApprove()

    expect(h.sent.length - 6).toBe(494)
    const resumed = h.sent[6]!
    expect(resumed.messages.at(-1)).toEqual({ role: 'user', content: 'Plan APPROVED. Proceed with execution.' })
    expect(resumed.messages[0]!.content).toContain('APPROVED PLAN: Cells\n[>] 1. Create the cell notes\n[ ] 2. Link them\n')
    expect(h.sent[5]!.messages[0]!.content).not.toContain('APPROVED PLAN')
    expect(resumed.tools).toContain('create_node')
    expect(resumed.tools).not.toContain('create_plan')
    expect(h.runner.mode.value).toBe('execute')
    expect(h.runner.currentPlan.value?.title).toBe('Cells')
    expect(h.tasksStore.tasks.map((t) => t.description)).toEqual(['Create the cell notes', 'Link them'])
    expect(h.log()).toContain('> Plan approved - switching to execute mode')
    expect(transcriptTexts().at(-1)![1]).toContain(
      'I reached my step limit for one request. Anything done so far is on the canvas; ask me to continue if there is more to do.',
    )
    // A resumed run adds no user turn.
    expect(h.llm.transcript.value.filter((t) => t.role === 'user')).toHaveLength(1)
  })

  it('a rejection resumes in plan mode with the reason', async () => {
    h = agentHarness()
    h.script.push(planCall, calls(['request_approval', {}]))
    await h.runner.run('Build a cell graph')
    h.script.push(says('Shall I plan fewer notes?'))
    h.handlers.handlePlanReject()
    await eventually(() => expect(h.llm.isRunning.value).toBe(false))
    expect(lastSent(2)).toEqual({ role: 'user', content: 'Plan REJECTED. Please revise the plan.' })
    expect(h.runner.mode.value).toBe('plan')
    expect(h.sent[2]!.tools).toContain('create_plan')
    expect(h.log()).toContain('> Plan rejected - revising')
  })

  it('resume without a pause, and after a stop, answers that nothing is paused', async () => {
    h = agentHarness()
    expect(await h.runner.resume({ approved: true })).toEqual({ status: 'error', message: 'No paused agent to resume' })
    h.script.push(planCall, calls(['request_approval', {}]))
    await h.runner.run('Build a cell graph')
    h.runner.stop()
    expect(await h.runner.resume({ approved: true })).toEqual({ status: 'error', message: 'No paused agent to resume' })
    expect(h.sent).toHaveLength(2)
  })
})

describe('the working list', () => {
  it('is pruned before request 10 to its head, a note and the latest exchanges', async () => {
    h = agentHarness()
    h.script.push(...Array.from({ length: 11 }, (_, i) => calls(['think', { thought: `step ${i}` }])), done())
    await h.runner.run('Think hard')
    // System message and prompt, then ten exchanges of an assistant call and its tool result.
    expect(h.sent[9]!.messages).toHaveLength(20)
    const pruned = h.sent[10]!.messages
    expect(pruned).toHaveLength(9)
    expect(pruned.slice(0, 3).map((m) => [m.role, m.role === 'system' ? '' : m.content])).toEqual([
      ['system', ''],
      ['user', 'Think hard'],
      ['assistant', '[Completed 14 previous actions successfully. Continue with remaining work.]'],
    ])
    expect(pruned[3]!.role).toBe('assistant')
    expect(h.log().filter((l) => l.startsWith('> Pruned'))).toEqual(['> Pruned context (9 messages)'])
  })
})

describe('stopping and failing', () => {
  it('a stop during a request ends the run when the request comes back', async () => {
    h = agentHarness()
    const answer = deferred<ChatMessage>()
    h.script.push(() => answer.promise)
    const result = h.runner.run('Go')
    await eventually(() => expect(h.sent).toHaveLength(1))
    h.runner.stop()
    expect(h.llm.isRunning.value).toBe(false)
    answer.resolve(calls(['read_node', { title: 'A' }]))
    expect(await result).toEqual({ status: 'stopped', message: 'Agent stopped by user' })
    expect(h.log().slice(-2)).toEqual(['> Stopped by user', '> Agent stopped'])
    expect(transcriptTexts().at(-1)).toEqual(['assistant', STOPPED_NOTE])
    expect(toolCalls).toEqual([])
  })

  it('a provider error about the context length gives the fixed text', async () => {
    h = agentHarness()
    h.script.push(() => {
      throw new Error("This model's maximum context length is 4096 tokens")
    })
    expect(await h.runner.run('Go')).toEqual({ status: 'error', message: CONTEXT_EXCEEDED })
    expect(h.log().slice(-2)).toEqual([
      markError("Context too large - This model's maximum context length is 4096 tokens (on the first attempt, after 0 s)"),
      '> Tip: Select fewer nodes or reduce node content',
    ])
    const turn = h.llm.transcript.value.at(-1)!
    expect([turn.text, turn.status]).toEqual([CONTEXT_EXCEEDED, 'error'])
    expect(h.llm.isRunning.value).toBe(false)
  })

  it('four failed attempts end the run with the last error and its attempts; three retries in the turn', async () => {
    vi.useFakeTimers()
    vi.spyOn(Math, 'random').mockReturnValue(0)
    h = agentHarness()
    h.replyAlways(() => {
      throw new Error('HTTP 503: Service Unavailable')
    })
    const result = h.runner.run('Go')
    await vi.advanceTimersByTimeAsync(65_000)
    const message = 'HTTP 503: Service Unavailable (after 4 attempts over 1 min 5 s)'
    expect(await result).toEqual({ status: 'error', message })
    expect(h.sent).toHaveLength(4)
    const turn = h.llm.transcript.value.at(-1)!
    expect(turn.actions).toEqual([1, 2, 3].map((k) => `Provider failed (HTTP 503: Service Unavailable); retry ${k} in ${[5, 15, 45][k - 1]} s`))
    expect([turn.text, turn.status]).toEqual([message, 'error'])
    expect(h.log().filter((l) => l.startsWith('> Provider failed'))).toEqual([
      '> Provider failed: HTTP 503: Service Unavailable. Retrying in 5 s (attempt 1)',
      '> Provider failed: HTTP 503: Service Unavailable. Retrying in 15 s (attempt 2)',
      '> Provider failed: HTTP 503: Service Unavailable. Retrying in 45 s (attempt 3)',
    ])
    expect(h.log().at(-1)).toBe(markError(message))
  })

  // Used to go wrong: a loop left behind by a stop ended with `done` and cleared the running flag
  // of the run that replaced it, which then stopped at its next iteration.
  it('a loop left behind by a newer run does not end the newer run', async () => {
    h = agentHarness()
    const reading = deferred<void>()
    slowRead.gate = reading.promise
    h.script.push(calls(['read_node', { title: 'A' }], ['done', { summary: 'old' }]))
    const first = h.runner.run('first')
    await eventually(() => expect(toolCalls).toHaveLength(1))

    const answer = deferred<ChatMessage>()
    h.script.push(() => answer.promise)
    const second = h.runner.run('second')
    await eventually(() => expect(h.sent).toHaveLength(2))
    reading.resolve()
    expect((await first).status).toBe('done')
    expect(h.llm.isRunning.value).toBe(true)

    h.script.push(done('new'))
    answer.resolve(calls(['think', { thought: 'go on' }]))
    expect(await second).toEqual({ status: 'done', message: 'new (0 nodes, 0 edges)' })
    expect(h.sent).toHaveLength(3)
  })

  // Used to go wrong: a request still waiting in the queue when the run was stopped came back
  // later and its tool calls ran.
  it('a reply that waited in the queue past a stop is dropped', async () => {
    h = agentHarness()
    const generation = deferred<{ content: string }>()
    h.provider.generateWith = () => generation.promise
    const busy = h.llm.simpleGenerate('something else').catch((e: Error) => e.message)
    await eventually(() => expect(h.provider.generated).toHaveLength(1))
    h.script.push(calls(['read_node', { title: 'A' }]))
    const result = h.runner.run('Go')
    h.runner.stop()
    generation.resolve({ content: 'late' })
    expect(await busy).toBe('Cancelled')
    expect(await result).toEqual({ status: 'stopped', message: 'Agent stopped by user' })
    expect(toolCalls).toEqual([])
  })
})

describe('rulings on approval and completion', () => {
  it.each<[string, ChatMessage[], 'tool' | 'user']>([
    ['request_approval without a plan', [calls(['request_approval', {}])], 'tool'],
    ['request_approval after a plan without steps', [calls(['create_plan', { title: 'Empty', steps: [] }]), calls(['request_approval', {}])], 'tool'],
    ['request_approval written in the text, without a plan', [says('```json\n{"name": "request_approval", "arguments": {}}\n```')], 'user'],
  ])('%s does not pause: the model is told and goes on', async (_case, replies, role) => {
    h = agentHarness()
    h.script.push(...replies, done('Nothing to change'))
    expect((await h.runner.run('Plan it')).status).toBe('done')
    expect(h.runner.isPaused.value).toBe(false)
    expect(lastSent(replies.length)).toEqual(
      role === 'tool'
        ? { role, content: NO_PLAN_TO_APPROVE, tool_call_id: replies.at(-1)!.tool_calls![0]!.id }
        : { role, content: `Tool result: ${NO_PLAN_TO_APPROVE}\n\n${CONTINUE}` },
    )
    expect(h.log()).toContain('> Requesting approval...')
  })

  it('calls after a pausing call are answered as skipped before the approval', async () => {
    h = agentHarness()
    const pausing = calls(['request_approval', {}], ['think', { thought: 'later' }], ['query_nodes', { filter: 'x' }])
    h.script.push(calls(['create_plan', { title: 'P', steps: [{ description: 'Create A', action: 'create' }] }]), pausing)
    expect((await h.runner.run('Plan it')).status).toBe('paused')
    expect(h.log()).not.toContain('[think] later')
    expect(toolCalls).toEqual([])

    h.script.push(done('Done'))
    await h.handlers.handlePlanApprove()
    const [approval, think, query] = pausing.tool_calls!
    const at = h.sent[2]!.messages.findIndex((m) => m.tool_calls?.[0]?.id === approval!.id)
    expect(sentAfter(2, at + 1)).toEqual([
      { role: 'tool', content: expect.stringMatching(/^__REQUEST_APPROVAL__:/), tool_call_id: approval!.id },
      { role: 'tool', content: 'Skipped: run paused for approval.', tool_call_id: think!.id },
      { role: 'tool', content: 'Skipped: run paused for approval.', tool_call_id: query!.id },
      { role: 'user', content: 'Plan APPROVED. Proceed with execution.' },
    ])
  })

  const sparse = () => ['A', 'B', 'C', 'D', 'E'].map((t) => note(t))

  it('a run that changed nothing is not held to the edge gate; one that created notes is, until the next run', async () => {
    h = agentHarness({ nodes: sparse() })
    h.script.push(calls(['create_node', { title: 'F' }]), done('Added'), calls(['done', { summary: 'Added', force: true }]))
    expect(await h.runner.run('Add F', 'execute')).toEqual({ status: 'done', message: 'Added (6 nodes, 0 edges)' })
    expect(lastSent(2).content).toMatch(/^ERROR: Cannot complete\. You created 6 nodes but only 0 edges\./)
    expect(h.runner.runChangedGraph()).toBe(true)

    h.script.push(done('There are six notes.'))
    expect(await h.runner.run('How many notes are there?')).toEqual({ status: 'done', message: 'There are six notes. (6 nodes, 0 edges)' })
    expect(h.runner.runChangedGraph()).toBe(false)
  })

  it('a created graph that is linked completes', async () => {
    h = agentHarness({ nodes: sparse(), edges: [link('A', 'B'), link('B', 'C'), link('C', 'D'), link('D', 'E')] })
    h.script.push(calls(['create_node', { title: 'F' }]), done('Added'))
    expect(await h.runner.run('Add F', 'execute')).toEqual({ status: 'done', message: 'Added (6 nodes, 4 edges)' })
    expect(h.log()).toContain('  [Graph: 6 nodes, 4 edges]')
  })
})

describe('the start of a run', () => {
  it('warns when the graph is likely too large for the context, and runs on', async () => {
    h = agentHarness({ nodes: Array.from({ length: 100 }, (_, i) => note(`n${i}`, 't'.repeat(20))) })
    h.script.push(says('Which ones?'))
    await h.runner.run('abc')
    expect(h.log().slice(0, 2)).toEqual([
      '> Warning: Context would exceed limit (85% of 4096 tokens). Reduce selection to ~70 nodes or less.',
      '> Estimated usage: 85% of 4096 tokens',
    ])
    expect(h.sent).toHaveLength(1)
  })

  it('empties the planning task list and discards a pause', async () => {
    h = agentHarness()
    h.llm.tasks.value = [{ id: 1 }]
    h.script.push(calls(['create_plan', { title: 'P', steps: [{ description: 'Create A' }] }]), calls(['request_approval', {}]))
    await h.runner.run('Plan it')
    h.script.push(says('Which?'))
    await h.runner.run('Something else', 'explore')
    expect([h.llm.tasks.value, h.runner.isPaused.value, h.runner.mode.value]).toEqual([[], false, 'explore'])
    expect(h.sent[2]!.tools).toContain('create_node')
    expect(await h.runner.resume({ approved: true })).toEqual({ status: 'error', message: 'No paused agent to resume' })
  })
})

describe('extractFirstJsonObject', () => {
  it.each<[string, string | null]>([
    ['{"a": 1} and more', '{"a": 1}'],
    ['{"a": {"b": [1, {"c": 2}]}}, {"d": 3}', '{"a": {"b": [1, {"c": 2}]}}'],
    ['{"s": "}{"} tail', '{"s": "}{"}'],
    ['{"s": "a \\" } b"}x', '{"s": "a \\" } b"}'],
    ['{}', '{}'],
    ['{"a": 1', null],
    [' {"a": 1}', null],
    ['text {"a": 1}', null],
    ['', null],
  ])('%j gives %j', (text, expected) => {
    expect(extractFirstJsonObject(text)).toBe(expected)
  })
})
