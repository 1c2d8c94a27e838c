// Carries out one prompt on the graph with a language model: sends the conversation and the mode's
// tools through the request queue, runs the calls the model makes (native, or written into its
// reply), feeds the results back and repeats until the model is done, asks something, waits for a
// plan's approval, is stopped, fails or reaches the mode's step limit. One run at a time; every
// outcome is a result, never a rejection.

import { ref, shallowRef, type Ref } from 'vue'
import type { Edge, Node } from '../bridge/contracts'
import { errorText } from '../bridge/invoke'
import { DEFAULT_AGENT_MODE, filterToolsForMode, getModeMaxIterations } from './agent/agentModes'
import { checkContextBudget, estimateContextUsage, pruneMessages } from './agent/contextBudget'
import { buildAgentSystemMessage } from './agent/graphSummary'
import { AGENT_DONE_PREFIX, CREATE_PLAN_MARKER, REQUEST_APPROVAL_MARKER } from './agent/planningTools'
import {
  addTurnAction,
  addUserTurn,
  appendAssistantText,
  appendTurnError,
  summarizeToolCall,
  type TranscriptTurn,
} from './agent/transcriptTurns'
import { llmQueue } from './LlmQueue'
import type { ChatMessage, ToolCall, ToolDefinition } from './llm/contract'
import { annotateProviderError, markError } from './llm/errors'
import { hasMarkerToolCall, parseMarkerToolCalls } from './llm/textToolCalls'
import type { Plan } from './usePlanState'

/** The tools after whose call a run counts as one that changed the graph. */
export const GRAPH_CHANGING_TOOLS: readonly string[] = [
  'create_node',
  'create_nodes_batch',
  'create_edge',
  'create_edges_batch',
  'delete_node',
  'delete_matching',
]
const graphChanging = new Set(GRAPH_CHANGING_TOOLS)

export type AgentRunStatus = 'done' | 'paused' | 'stopped' | 'error' | 'max_iterations'

export interface AgentRunResult {
  status: AgentRunStatus
  message: string
  pauseReason?: string
}

/** The user's answer to a plan: approved, or rejected with an optional reason. */
export interface ResumeDecision {
  approved: boolean
  message?: string
}

export interface AgentRunnerOptions {
  /** The run's context notes: the selected visible notes, else all visible notes. Read on each use. */
  filteredNodes: () => readonly Node[]
  filteredEdges: () => readonly Edge[]
  selectedNodeIds?: () => readonly string[]
  cleanupOrphanEdges: () => unknown
  workspaceId: () => string
  model: Readonly<Ref<string>>
  contextLength: Readonly<Ref<number>>
  getProviderId?: () => string
  isRunning: Ref<boolean>
  /** Shared lists, appended in place: deep refs, so that a push shows. */
  log: Ref<string[]>
  tasks: Ref<unknown[]>
  conversationHistory: Ref<ChatMessage[]>
  transcript: Ref<TranscriptTurn[]>
  agentTools: readonly ToolDefinition[]
  /** Runs one tool call to its result text; may fail. */
  executeAgentTool: (name: string, args: Record<string, unknown>) => Promise<string>
}

const HISTORY_CARRIED = 6
const PRUNE_EVERY = 10
const PRUNE_KEEP_LAST = 6
const FALLBACK_CONTEXT_LENGTH = 8192
// A plain answer this short with a question mark is a question to the user, not a stalled run.
const QUESTION_MAX_LENGTH = 200
const DONE_TEXT_LENGTH = 200

const STOPPED_MESSAGE = 'Agent stopped by user'
const STOPPED_NOTE = 'Stopped. Anything already done is on the canvas.'
const STEP_LIMIT_NOTE =
  'I reached my step limit for one request. Anything done so far is on the canvas; ask me to continue if there is more to do.'
const AWAITING_APPROVAL_NOTE = 'I have prepared a plan and am waiting for your approval before making the changes.'
const UNREADABLE_NOTE = 'The model sent a tool call I could not carry out.'
const CONTEXT_EXCEEDED = 'Context exceeds model limit. Select fewer nodes or reduce content.'
const SUPERSEDED = 'Skipped: superseded by the tool call embedded in the message content.'
// Services that pair every call with a result refuse a resumed conversation with an unanswered one.
const SKIPPED_FOR_PAUSE = 'Skipped: run paused for approval.'
const NUDGE_TOOL = 'Call a tool to carry out the next step, or call done if the work is complete.'
const NUDGE_UNREADABLE =
  'That tool call could not be read. Send it as the tool call itself, or as a JSON object with "name" and "arguments".'
const CONTINUE_AFTER_RESULT = 'Continue with the next action or call done if finished.'
const APPROVAL_REQUESTED = 'approval_requested'

// Provider texts of a request too large for the model; exact case, as the services write them.
const CONTEXT_ERRORS = ['maximum model length', 'context length', 'too long', 'token limit', 'decoder prompt']

// Replies whose text carries a call although the service also parsed native ones: the text is the
// model's real intent.
const EMBEDDED_CALL_FORMS: readonly RegExp[] = [
  /<\|channel\|>[^\n]*to=\w/,
  /<\|constrain\|>json<\|message\|>\{/,
  /```json[\s\S]*"name"\s*:/,
]

type Args = Record<string, unknown>

interface FoundCall {
  name: string
  args: Args
}

const isRecord = (value: unknown): value is Args => typeof value === 'object' && value !== null && !Array.isArray(value)

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

/**
 * The text up to the brace that closes its opening one, braces inside strings not counted; null
 * when the text does not begin with "{" or the object never closes.
 */
export function extractFirstJsonObject(text: string): string | null {
  if (!text.startsWith('{')) return null
  let depth = 0
  let inString = false
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if (inString) {
      if (c === '\\') i++
      else if (c === '"') inString = false
    } else if (c === '"') {
      inString = true
    } else if (c === '{') {
      depth++
    } else if (c === '}') {
      depth--
      if (depth === 0) return text.slice(0, i + 1)
    }
  }
  return null
}

/** The argument object of a call read from text: its "arguments", else its "parameters". */
function argsOf(value: unknown): Args {
  if (typeof value === 'string') {
    const parsed = parseJson(value)
    return isRecord(parsed) ? parsed : {}
  }
  return isRecord(value) ? value : {}
}

function callFromJsonText(candidate: string): FoundCall | null {
  const parsed = parseJson(candidate)
  if (!isRecord(parsed) || typeof parsed.name !== 'string' || parsed.name === '') return null
  return { name: parsed.name, args: argsOf(parsed.arguments ?? parsed.parameters) }
}

/** From the "{" at `from` to the last "}" of the text, or null when none follows. */
function toLastBrace(text: string, from: number): string | null {
  const last = text.lastIndexOf('}')
  return last >= from ? text.slice(from, last + 1) : null
}

const FENCE_OPEN = '```json'
const PYTHON_TAG = /<\|python_tag\|>\s*\{/
// The recipient may be written with its namespace ("to=functions.create_node"); the tool is the
// name after it.
const CHANNEL_FORM = /<\|channel\|>[^\n]*?to=(?:functions\.)?(\w+)[^\n]*?<\|message\|>(?=\{)/
const BARE_OBJECT = /^\s*\{"name"\s*:/

/**
 * The one tool call written in a reply's text, trying the forms in order: a json fence, the python
 * tag, the channel form, a bare object naming the tool, and only when none of those is present
 * the marker-delimited form. A present form that does not read gives no call.
 */
function findTextCall(text: string, log: (line: string) => void): FoundCall | null {
  const fence = text.indexOf(FENCE_OPEN)
  if (fence !== -1) {
    const close = text.indexOf('```', fence + FENCE_OPEN.length)
    if (close !== -1) return callFromJsonText(text.slice(fence + FENCE_OPEN.length, close).trim())
  }
  const tag = PYTHON_TAG.exec(text)
  if (tag) {
    const candidate = toLastBrace(text, tag.index + tag[0].length - 1)
    if (candidate !== null) return callFromJsonText(candidate)
  }
  const channel = CHANNEL_FORM.exec(text)
  if (channel) {
    const object = extractFirstJsonObject(text.slice(channel.index + channel[0].length))
    if (object !== null) {
      const args = parseJson(object)
      if (isRecord(args)) return { name: channel[1]!, args }
      log('> Failed to parse channel JSON')
    }
  }
  const bare = BARE_OBJECT.exec(text)
  if (bare) {
    const candidate = toLastBrace(text, bare[0].indexOf('{'))
    if (candidate !== null) return callFromJsonText(candidate)
  }
  const [marked] = parseMarkerToolCalls(text)
  return marked ? { name: marked.name, args: marked.args } : null
}

/** A native call's arguments: undefined when they are text that is not a JSON object. */
function nativeArgs(raw: unknown): Args | undefined {
  if (raw === undefined || raw === null) return {}
  if (typeof raw !== 'string') return isRecord(raw) ? raw : undefined
  if (raw.trim() === '') return {}
  const parsed = parseJson(raw)
  return isRecord(parsed) ? parsed : undefined
}

function isCancellation(error: unknown): boolean {
  if (typeof error !== 'object' || error === null) return false
  const { name, message } = error as { name?: unknown; message?: unknown }
  return name === 'AbortError' || message === 'Cancelled'
}

type ToolOutcome = { refused: string } | { result: string }

export function useAgentRunner(options: AgentRunnerOptions) {
  const { isRunning } = options
  const mode = ref<string>(DEFAULT_AGENT_MODE)
  const isPaused = ref(false)
  const pauseReason = ref<string | null>(null)
  const currentPlan = shallowRef<Plan | null>(null)

  let keptMessages: ChatMessage[] | null = null
  let keptIteration = 0
  let generation = 0
  let headLength = 2
  let changedGraph = false

  const log = (line: string): void => {
    options.log.value.push(line)
  }
  const transcript = (): TranscriptTurn[] => options.transcript.value
  const selectedIds = (): readonly string[] | undefined => options.selectedNodeIds?.()

  function getFilteredTools(): ToolDefinition[] {
    return filterToolsForMode(options.agentTools, mode.value)
  }

  // A loop that a stop or a newer run has left behind must not end the newer run's work.
  const isCurrent = (loopGeneration: number): boolean => loopGeneration === generation
  function finish(loopGeneration: number, result: AgentRunResult): AgentRunResult {
    if (isCurrent(loopGeneration)) isRunning.value = false
    return result
  }

  async function executeTool(name: string, args: Args, allowed: ReadonlySet<string>): Promise<ToolOutcome> {
    if (!allowed.has(name)) {
      log(`> Rejected: ${name} (not allowed in ${mode.value} mode)`)
      return { refused: `Error: Tool "${name}" is not available in ${mode.value} mode. Use only the tools provided.` }
    }
    log(`> ${summarizeToolCall(name, args)}`)
    if (graphChanging.has(name)) changedGraph = true
    const answer: unknown = await options.executeAgentTool(name, args)
    addTurnAction(transcript(), name)
    const result = typeof answer === 'string' ? answer : answer === undefined || answer === null ? '' : String(answer)
    const trimmed = result.trim()
    if (trimmed.toLowerCase().startsWith('error')) log(`  failed: ${trimmed.slice(0, 160)}`)
    if (graphChanging.has(name)) {
      log(`  [Graph: ${options.filteredNodes().length} nodes, ${options.filteredEdges().length} edges]`)
    }
    return { result }
  }

  async function request(messages: readonly ChatMessage[], tools: readonly ToolDefinition[]): Promise<ChatMessage> {
    const handedAt = Date.now()
    let retries = 0
    try {
      const answer = await llmQueue.chat(messages, tools, {
        onRetry: (retry, error, delayMs) => {
          retries = retry
          const message = errorText(error)
          const seconds = Math.round(delayMs / 1000)
          log(`> Provider failed: ${message}. Retrying in ${seconds} s (attempt ${retry})`)
          addTurnAction(transcript(), `Provider failed (${message}); retry ${retry} in ${seconds} s`)
        },
      })
      return answer.message
    } catch (error) {
      throw annotateProviderError(error, retries + 1, Date.now() - handedAt)
    }
  }

  function endDone(summaryResult: string, loopGeneration: number): AgentRunResult {
    const summary = summaryResult.slice(AGENT_DONE_PREFIX.length).trim()
    options.conversationHistory.value.push({ role: 'assistant', content: summary })
    appendAssistantText(transcript(), summary)
    return finish(loopGeneration, { status: 'done', message: summary })
  }

  function pause(messages: ChatMessage[], iteration: number, loopGeneration: number): AgentRunResult {
    // A left-behind loop keeps no pause: the newer run owns the paused state.
    if (!isCurrent(loopGeneration)) return { status: 'stopped', message: STOPPED_MESSAGE }
    log('> Waiting for approval...')
    appendAssistantText(transcript(), AWAITING_APPROVAL_NOTE)
    isPaused.value = true
    pauseReason.value = APPROVAL_REQUESTED
    keptMessages = messages
    keptIteration = iteration + 1
    isRunning.value = false
    return { status: 'paused', message: 'Waiting for user approval', pauseReason: APPROVAL_REQUESTED }
  }

  function failed(error: unknown, loopGeneration: number): AgentRunResult {
    if (isCancellation(error)) {
      log('> Agent stopped')
      appendAssistantText(transcript(), STOPPED_NOTE)
      return finish(loopGeneration, { status: 'stopped', message: STOPPED_MESSAGE })
    }
    const message = errorText(error)
    if (CONTEXT_ERRORS.some((text) => message.includes(text))) {
      log(markError(`Context too large - ${message}`))
      log('> Tip: Select fewer nodes or reduce node content')
      appendTurnError(transcript(), CONTEXT_EXCEEDED)
      return finish(loopGeneration, { status: 'error', message: CONTEXT_EXCEEDED })
    }
    console.error('Agent error:', error)
    log(markError(message))
    appendTurnError(transcript(), message)
    return finish(loopGeneration, { status: 'error', message })
  }

  async function loop(start: ChatMessage[], from: number, cap: number, loopGeneration: number): Promise<AgentRunResult> {
    let messages = start
    let nudged = false
    for (let iteration = from; iteration < cap; iteration++) {
      const tools = getFilteredTools()
      const allowed = new Set(tools.map((t) => t.function.name))
      if (!isRunning.value || !isCurrent(loopGeneration)) {
        if (isCurrent(loopGeneration)) appendAssistantText(transcript(), STOPPED_NOTE)
        return { status: 'stopped', message: STOPPED_MESSAGE }
      }
      try {
        if (iteration > 0 && iteration % PRUNE_EVERY === 0) {
          messages = pruneMessages(messages, PRUNE_KEEP_LAST, headLength)
          log(`> Pruned context (${messages.length} messages)`)
        }
        const reply = await request(messages, tools)
        // A reply that waited in the queue past a stop is dropped like a cancelled one.
        if (!isCurrent(loopGeneration)) return failed(new Error('Cancelled'), loopGeneration)
        messages.push(reply)
        const text = typeof reply.content === 'string' ? reply.content : ''
        const hasText = text.trim() !== ''
        const calls: ToolCall[] = Array.isArray(reply.tool_calls) ? reply.tool_calls : []

        if (calls.length > 0 && hasText && EMBEDDED_CALL_FORMS.some((form) => form.test(text))) {
          log('> Processing embedded tool calls from content...')
          for (const call of calls) messages.push({ role: 'tool', content: SUPERSEDED, tool_call_id: call.id })
        } else if (calls.length > 0) {
          for (let i = 0; i < calls.length; i++) {
            const call = calls[i]!
            const name = call.function?.name ?? ''
            const raw: unknown = call.function?.arguments
            const args = nativeArgs(raw)
            if (args === undefined) {
              log(`> Warning: Malformed args for ${name}: ${String(raw).slice(0, 100)}...`)
              messages.push({
                role: 'tool',
                content: `Error: arguments for ${name} were not valid JSON. Repeat the call with valid JSON arguments.`,
                tool_call_id: call.id,
              })
              continue
            }
            const outcome = await executeTool(name, args, allowed)
            if ('refused' in outcome) {
              messages.push({ role: 'tool', content: outcome.refused, tool_call_id: call.id })
              continue
            }
            const { result } = outcome
            messages.push({ role: 'tool', content: result, tool_call_id: call.id })
            if (result.startsWith(AGENT_DONE_PREFIX)) return endDone(result, loopGeneration)
            if (result.startsWith(CREATE_PLAN_MARKER)) log('> Plan created')
            if (result.startsWith(REQUEST_APPROVAL_MARKER)) {
              for (const later of calls.slice(i + 1)) {
                messages.push({ role: 'tool', content: SKIPPED_FOR_PAUSE, tool_call_id: later.id })
              }
              return pause(messages, iteration, loopGeneration)
            }
          }
          continue
        }

        if (!hasText) continue

        const found = findTextCall(text, log)
        if (found) {
          const outcome = await executeTool(found.name, found.args, allowed)
          if ('refused' in outcome) {
            messages.push({ role: 'user', content: outcome.refused })
            continue
          }
          const { result } = outcome
          messages.push({ role: 'assistant', content: `Executed: ${found.name}` })
          messages.push({ role: 'user', content: `Tool result: ${result}\n\n${CONTINUE_AFTER_RESULT}` })
          if (result.startsWith(AGENT_DONE_PREFIX)) return endDone(result, loopGeneration)
          if (result.startsWith(REQUEST_APPROVAL_MARKER)) return pause(messages, iteration, loopGeneration)
          continue
        }

        if (hasMarkerToolCall(text)) {
          log('> A tool call arrived in a form that could not be read')
          if (!nudged) {
            nudged = true
            messages.push({ role: 'user', content: NUDGE_UNREADABLE })
            continue
          }
          appendAssistantText(transcript(), UNREADABLE_NOTE)
          return finish(loopGeneration, { status: 'error', message: 'Unreadable tool call' })
        }

        log(`LLM: ${text.slice(0, 80)}...`)
        appendAssistantText(transcript(), text)
        if (text.includes('?') && text.length < QUESTION_MAX_LENGTH) {
          return finish(loopGeneration, { status: 'done', message: text })
        }
        if (!nudged) {
          nudged = true
          messages.push({ role: 'user', content: NUDGE_TOOL })
          continue
        }
        return finish(loopGeneration, { status: 'done', message: text.slice(0, DONE_TEXT_LENGTH) })
      } catch (error) {
        return failed(error, loopGeneration)
      }
    }
    appendAssistantText(transcript(), STEP_LIMIT_NOTE)
    return finish(loopGeneration, { status: 'max_iterations', message: 'Agent reached max iterations' })
  }

  function stop(): void {
    generation++
    llmQueue.cancelCurrent()
    isRunning.value = false
    isPaused.value = false
    pauseReason.value = null
    log('> Stopped by user')
  }

  async function run(prompt: string, runMode?: string): Promise<AgentRunResult> {
    try {
      if (isRunning.value) stop()
      mode.value = runMode || DEFAULT_AGENT_MODE
      currentPlan.value = null
      const contextLength = options.contextLength.value || FALLBACK_CONTEXT_LENGTH
      const budgetNodes = options.filteredNodes()
      const budgetEdges = options.filteredEdges()
      const warning = checkContextBudget(budgetNodes, budgetEdges, prompt, contextLength)
      if (warning) {
        const usage = estimateContextUsage(budgetNodes, budgetEdges, prompt, [], contextLength)
        log(`> Warning: ${warning}`)
        log(`> Estimated usage: ${usage.usagePercent}% of ${contextLength} tokens`)
      }
      options.cleanupOrphanEdges()
      isRunning.value = true
      isPaused.value = false
      pauseReason.value = null
      options.tasks.value = []
      if (options.log.value.length > 0) log('---')
      log(`> User: ${prompt}`)
      log(`> Provider: ${options.getProviderId?.() || 'unknown'} (${options.model.value})`)
      log(`> Mode: ${mode.value}`)
      const system = buildAgentSystemMessage(
        options.filteredNodes(),
        options.filteredEdges(),
        options.workspaceId(),
        mode.value,
        null,
        selectedIds(),
      )
      const history = options.conversationHistory.value
      const messages: ChatMessage[] = [
        system,
        ...history.slice(-HISTORY_CARRIED).map((m) => ({ role: m.role, content: m.content })),
        { role: 'user', content: prompt },
      ]
      headLength = messages.length
      history.push({ role: 'user', content: prompt })
      addUserTurn(transcript(), prompt)
      changedGraph = false
      generation++
      return await loop(messages, 0, getModeMaxIterations(mode.value), generation)
    } catch (error) {
      return failed(error, generation)
    }
  }

  async function resume(decision?: ResumeDecision, plan?: Plan | null): Promise<AgentRunResult> {
    if (!isPaused.value || keptMessages === null) return { status: 'error', message: 'No paused agent to resume' }
    try {
      const messages = keptMessages
      keptMessages = null
      isRunning.value = true
      isPaused.value = false
      if (decision?.approved === true) {
        messages.push({ role: 'user', content: `Plan APPROVED. ${decision.message || 'Proceed with execution.'}` })
        mode.value = 'execute'
        log('> Plan approved - switching to execute mode')
        currentPlan.value = plan ?? null
        messages[0] = buildAgentSystemMessage(
          options.filteredNodes(),
          options.filteredEdges(),
          options.workspaceId(),
          'execute',
          currentPlan.value,
          selectedIds(),
        )
      } else if (decision?.approved === false) {
        messages.push({ role: 'user', content: `Plan REJECTED. ${decision.message || 'Please revise the plan.'}` })
        log('> Plan rejected - revising')
      }
      generation++
      return await loop(messages, keptIteration, getModeMaxIterations(mode.value), generation)
    } catch (error) {
      return failed(error, generation)
    }
  }

  return {
    mode,
    isPaused,
    pauseReason,
    currentPlan,
    run,
    resume,
    stop,
    getFilteredTools,
    /** Whether the current run, its resumed loops included, has called a graph-changing tool. */
    runChangedGraph: (): boolean => changedGraph,
  }
}

export type AgentRunner = ReturnType<typeof useAgentRunner>
