// The note editor agent behind the preview panel's ask box: a tool-calling conversation about one
// note in which the model may search the web, read pages and Wikipedia articles, and writes its
// answer into the note itself. What it reads is chained into the conversation under the chain
// context limit of the settings. It shares the one request queue and the registry's tool
// definitions with the canvas assistant, and carries out every call itself.

import { ref } from 'vue'
import { errorText, invoke } from '../bridge/invoke'
import { t } from '../i18n/translate'
import { llmStorage } from '../settings/storage'
import { toast } from '../stores/notifications'
import { isSafeFetchUrl } from './agent/fetchSafety'
import { escapeForPrompt } from './agent/graphSummary'
import { registerAllTools } from './agent/registerAllTools'
import { getToolsByCategories } from './agent/toolRegistry'
import { isTruncatedReformat, reformatMathToTypst, TRUNCATED_REFORMAT_RESULT } from './agent/typstMath'
import { CANCELLED_TEXT, llmQueue } from './LlmQueue'
import type { ChatMessage, ToolCall, ToolDefinition } from './llm/contract'
import { markError } from './llm/errors'
import { fetchWikipediaArticle, searchWikipedia, wikipediaArticleUrl } from './research/researchSources'

/** One run's view of the note; the note changes only through the two operations. */
export interface NoteAgentContext {
  nodeId: string
  nodeTitle: string
  /** The editor's text while the panel edits, else the stored Markdown. */
  nodeContent: string
  /** The other notes reachable through visible links, nearest first. */
  connectedNodes: readonly { title: string; content: string }[]
  /** Replaces the whole text of the note; rejects when the save failed. */
  updateContent: (content: string) => Promise<void>
  updateTitle: (title: string) => Promise<void>
}

/** What a run answers once it finds that a newer run (or a stop) has taken over. */
export const SUPERSEDED_RESULT = 'Superseded by a newer run'

/** The tools offered, in the order of the prompt's list. */
export const NOTE_AGENT_TOOL_NAMES = [
  'web_search',
  'fetch_url',
  'wikipedia_search',
  'update_content',
  'append_content',
  'update_title',
  'format_math',
  'node_done',
] as const

const TOOL_CATEGORIES = ['utility', 'research', 'node-edit', 'agent'] as const
const MAX_TURNS = 20
// The prompt keeps this much of the limit free for the conversation that follows it.
const PROMPT_RESERVE = 4000
// A budget this small is no budget: the note goes in whole rather than as a stump.
const MIN_CUT_BUDGET = 500
// Held back before a partly included note, and a part shorter than this is left out.
const PARTIAL_RESERVE = 100
const MIN_PARTIAL = 200
// A fetched page is cut against a 16000-token window, 2000 tokens held back, at 4 characters a
// token; never below 4000 characters unless the setting is lower.
const FETCH_WINDOW_TOKENS = 16000
const FETCH_RESERVE_TOKENS = 2000
const CHARS_PER_TOKEN = 4
const MIN_FETCH_CHARS = 4000
const SERVICE_DETAIL_LENGTH = 200

const NUDGE = 'Use a tool to carry out the next step. Call node_done() when finished.'
const UNSAFE_URL = 'Invalid URL: only http/https URLs to public hosts are allowed'
const CONTENT_TRUNCATED = '[... content truncated due to size ...]'
const DONE_REFUSAL = [
  'REJECTED: You cannot call node_done() yet because you have not saved any content to the note.',
  'YOUR NEXT STEP: Call update_content with your answer. Example:\n' +
    'update_content({"content": "# Pi\\n\\nPi is the ratio of a circle\'s circumference to its diameter, about 3.14159.\\n\\n- Irrational\\n- Transcendental"})',
  'After update_content succeeds, then you may call node_done().',
].join('\n\n')

const TOOL_LINES = [
  '- web_search(query): Search the web for current information (OPTIONAL)',
  '- fetch_url(url): Read full web page content (OPTIONAL)',
  '- wikipedia_search(query): Search Wikipedia (OPTIONAL)',
  '- update_content(content): Replace note content - THIS SAVES YOUR WORK',
  '- append_content(text): Add text to end of note',
  '- update_title(title): Change note title',
  "- format_math(): Reformat the note's math to Typst syntax (uses the model)",
  '- node_done(summary): Signal completion',
]

const PROMPT_TAIL = [
  'MATH FORMAT:',
  'Notes render math with Typst, not LaTeX. Inline math goes between single dollar signs ($x^2$), display math between double dollar signs ($$ x^2 $$).',
  'Typst examples: fraction $a/b$ or $frac(a, b)$, square root $sqrt(x)$, subscript $x_(i+1)$, sum $sum_(i=0)^n i$, Greek letter $alpha$, matrix $mat(1, 2; 3, 4)$.',
  'If you write LaTeX anyway (\\frac, \\alpha, \\sum), call format_math() afterwards to convert it.',
  '',
  'CRITICAL RULES:',
  '1. Searching is OPTIONAL: use web_search, fetch_url or wikipedia_search only when you need them; you may answer from your own knowledge.',
  '2. You MUST call update_content(content) to save your answer into the note.',
  '3. node_done() saves nothing: it only signals that you are finished.',
  '4. Call update_content() before node_done().',
  '',
  'EXAMPLE WORKFLOW:',
  'User: "What is pi?"',
  '1. update_content(content: "# Pi\\n\\nPi ($pi$) is the ratio of a circle\'s circumference to its diameter, about 3.14159.")',
  '2. node_done(summary: "Explained pi")',
  '',
  'DO NOT call node_done() without first calling update_content(). Your response will be lost.',
].join('\n')

/** The eight tool definitions the note editor offers, from the registry. */
export function getNoteAgentTools(): ToolDefinition[] {
  registerAllTools()
  const wanted = new Set<string>(NOTE_AGENT_TOOL_NAMES)
  return getToolsByCategories(TOOL_CATEGORIES).filter((tool) => wanted.has(tool.function.name))
}

interface ComposedPrompt {
  prompt: string
  /** Set when the note itself was cut: its length and the budget it exceeded. */
  cut: { length: number; budget: number } | null
}

const noteElement = (title: string, content: string) => `<note title="${escapeForPrompt(title)}">${content}</note>`
const ELEMENT_MARKUP_LENGTH = noteElement('', '').length

// Notes are escaped one at a time and only while there is room: a large neighbourhood costs what
// fits, not what exists. Escaping only lengthens a text, so a note too long before escaping is
// not escaped at all.
function connectedBlock(notes: NoteAgentContext['connectedNodes'], room: number): string {
  const elements: string[] = []
  let used = 0
  for (const note of notes) {
    const tooLong = used + ELEMENT_MARKUP_LENGTH + note.title.length + note.content.length > room
    const escaped = tooLong ? '' : escapeForPrompt(note.content)
    const element = tooLong ? '' : noteElement(note.title, escaped)
    if (tooLong || used + element.length > room) {
      const partial = room - used - PARTIAL_RESERVE
      if (partial > MIN_PARTIAL) {
        // The cut is made before escaping, so a cut that keeps the whole text keeps its escape too.
        const kept = !tooLong && partial >= note.content.length ? escaped : escapeForPrompt(note.content.slice(0, partial))
        elements.push(noteElement(note.title, `${kept}...`))
      }
      break
    }
    elements.push(element)
    used += element.length
  }
  if (elements.length === 0) return ''
  return `\n<connected_notes count="${elements.length}" total="${notes.length}">\n${elements.join('\n')}\n</connected_notes>`
}

function composePrompt(context: NoteAgentContext, limit: number): ComposedPrompt {
  const budget = limit - PROMPT_RESERVE
  let note = context.nodeContent === '' ? '(empty)' : context.nodeContent
  let cut: ComposedPrompt['cut'] = null
  if (note.length > budget && budget > MIN_CUT_BUDGET) {
    cut = { length: note.length, budget }
    note = `${note.slice(0, budget)}\n\n${CONTENT_TRUNCATED}`
  }
  const block =
    cut === null && context.connectedNodes.length > 0
      ? connectedBlock(context.connectedNodes, Math.max(0, budget - note.length))
      : ''
  const prompt =
    `You are a note editor agent working on <current_note_title>${escapeForPrompt(context.nodeTitle)}</current_note_title>.\n\n` +
    `CURRENT CONTENT:\n${note}\n${block}\n\nTOOLS:\n${TOOL_LINES.join('\n')}\n\n${PROMPT_TAIL}`
  return { prompt, cut }
}

/** The system prompt of a run: the note, as many connected notes as the limit allows, the rules. */
export function buildNoteAgentPrompt(context: NoteAgentContext): string {
  return composePrompt(context, llmStorage.getChainContextLimit()).prompt
}

// A failure text never carries the search key, whatever the service echoed back.
function withoutText(message: string, hidden: string): string {
  return hidden === '' ? message : message.replaceAll(hidden, '***')
}

/** The web results for a query as one text; fails with "Web search failed: …". */
export async function chainWebSearch(query: string): Promise<string> {
  // Read at every search: a key changed in the settings applies to the next call.
  const apiKey = await llmStorage.getSearchApiKey().catch(() => '')
  try {
    const results = await invoke('web_search', { query, apiKey })
    if (results.length === 0) throw new Error('No results found')
    return results.map((r) => `**${r.title}**\n${r.content}\nSource: ${r.url}`).join('\n\n---\n\n')
  } catch (e) {
    throw new Error(`Web search failed: ${withoutText(errorText(e), apiKey)}`)
  }
}

/**
 * The page's text, cut to what the conversation can still take: `conversationChars` is the length
 * of all messages so far. A long page keeps its head and its tail.
 */
export async function chainFetchUrl(url: string, conversationChars: number): Promise<string> {
  let text: string
  try {
    text = await invoke('fetch_url', { url })
  } catch (e) {
    throw new Error(`Failed to fetch URL: ${errorText(e)}`)
  }
  const tokensLeft = FETCH_WINDOW_TOKENS - Math.ceil(conversationChars / CHARS_PER_TOKEN) - FETCH_RESERVE_TOKENS
  const allowance = Math.max(CHARS_PER_TOKEN * tokensLeft, MIN_FETCH_CHARS)
  const limit = llmStorage.getChainContextLimit()
  // "Off" lifts the setting's cap, not the conversation's: a page is never cut to nothing.
  const keep = limit > 0 ? Math.min(limit, allowance) : allowance
  if (text.length <= keep) return text
  const head = text.slice(0, Math.floor((keep * 85) / 100))
  const tailLength = Math.floor(keep / 10)
  const tail = tailLength > 0 ? text.slice(text.length - tailLength) : ''
  return `${head}\n\n[... truncated ${text.length - keep} chars to fit context ...]\n\n${tail}`
}

/** The best Wikipedia article for a query, as text with its source; fails when there is none. */
export async function chainWikipediaSearch(query: string): Promise<string> {
  const notFound = () => new Error(`Wikipedia search failed for "${query}". Try a different query.`)
  const [best] = await searchWikipedia(query, 1)
  if (!best) throw notFound()
  const article = await fetchWikipediaArticle(best.title)
  if (article === null) throw notFound()
  const limit = llmStorage.getChainContextLimit()
  const text = limit > 0 && article.length > limit ? `${article.slice(0, limit)}...\n\n[Content truncated]` : article
  return `# ${best.title}\n\n${text}\n\nSource: ${best.url ?? wikipediaArticleUrl(best.title)}`
}

const CONTEXT_TEXTS = ['maximum model length', 'context length', 'too long', 'token limit']

// The notification of a failed model request, by the first test its text meets.
function modelFailureNotice(message: string): [title: string, detail: string] {
  if (message.includes('400')) return [t('noteAgent.noToolSupport'), t('noteAgent.noToolSupportDetail')]
  if (message.includes('401') || message.includes('403')) return [t('noteAgent.authFailed'), t('noteAgent.authFailedDetail')]
  if (message.includes('429')) return [t('noteAgent.rateLimited'), t('noteAgent.rateLimitedDetail')]
  if (CONTEXT_TEXTS.some((text) => message.includes(text))) return [t('noteAgent.contextTooLarge'), t('noteAgent.contextTooLargeDetail')]
  if (['500', '502', '503'].some((code) => message.includes(code))) {
    return [t('noteAgent.serviceError'), message.slice(0, SERVICE_DETAIL_LENGTH)]
  }
  return [t('noteAgent.agentError'), message]
}

function isCancellation(error: unknown, message: string): boolean {
  const name = typeof error === 'object' && error !== null ? (error as { name?: unknown }).name : undefined
  return message === CANCELLED_TEXT || message.includes('AbortError') || name === 'AbortError'
}

function callArguments(call: ToolCall): Record<string, unknown> {
  const raw: unknown = call.function.arguments
  if (typeof raw === 'object' && raw !== null && !Array.isArray(raw)) return raw as Record<string, unknown>
  if (typeof raw !== 'string') return {}
  try {
    const parsed: unknown = JSON.parse(raw)
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {}
  } catch {
    return {}
  }
}

function textArgument(args: Record<string, unknown>, key: string): string | undefined {
  const value = args[key]
  if (typeof value === 'string') return value
  if (typeof value === 'number' || typeof value === 'boolean') return String(value)
  return undefined
}

const missingArgument = (key: string) => `Error: the "${key}" argument is missing, so nothing was saved`

// Thrown inside a run to leave it with a result from any depth.
class RunEnd {
  constructor(readonly result: string) {}
}

/** One note editor agent; the preview panel keeps one for as long as it lives. */
export function useNoteEditorAgent() {
  const isRunning = ref(false)
  const log = ref<string[]>([])
  let generation = 0
  // The generation whose model request is out, so that a new run or a stop cancels only ours.
  let waitingRun: number | null = null

  function cancelOurRequest(): void {
    if (waitingRun !== null) llmQueue.cancelCurrent()
  }

  async function run(request: string, context: NoteAgentContext): Promise<string> {
    if (isRunning.value) cancelOurRequest()
    const mine = ++generation
    const current = () => generation === mine
    const say = (line: string) => {
      if (current()) log.value.push(line)
    }
    const superseded = () => new RunEnd(SUPERSEDED_RESULT)
    const finish = (result: string) => {
      isRunning.value = false
      return new RunEnd(result)
    }

    isRunning.value = true
    const provider = llmStorage.getProvider()
    const model = llmStorage.getProviderConfig(provider).model
    log.value = [`> User: ${request}`, `> Provider: ${provider} (${typeof model === 'string' && model !== '' ? model : 'unknown'})`]
    const composed = composePrompt(context, llmStorage.getChainContextLimit())
    if (composed.cut) say(`> Warning: Content truncated (${composed.cut.length} chars > ${composed.cut.budget} limit)`)

    const tools = getNoteAgentTools()
    const messages: ChatMessage[] = [
      { role: 'system', content: composed.prompt },
      { role: 'user', content: request },
    ]
    let working = context.nodeContent
    let saved = false
    let nudged = false

    async function askModel<T>(send: () => Promise<T>): Promise<T> {
      waitingRun = mine
      try {
        return await send()
      } finally {
        if (waitingRun === mine) waitingRun = null
      }
    }

    async function save(text: string): Promise<void> {
      if (!current()) throw superseded()
      working = text
      await context.updateContent(text)
      if (!current()) throw superseded()
      saved = true
    }

    // A failed tool is a result for the model, with the error line and, unless it was a refused
    // address, a notification; results that arrive after the run lost its turn are dropped.
    async function research(
      start: string,
      work: () => Promise<string>,
      done: (text: string) => string,
      failureTitle: string,
      hidden: string[] = [],
    ): Promise<string> {
      say(start)
      try {
        const text = await work()
        if (!current()) throw superseded()
        say(done(text))
        return text
      } catch (e) {
        if (e instanceof RunEnd) throw e
        if (!current()) throw superseded()
        const message = errorText(e)
        say(markError(message))
        toast.error(failureTitle, hidden.reduce(withoutText, message))
        return `Error: ${message}`
      }
    }

    async function handle(call: ToolCall): Promise<string> {
      if (!current()) throw superseded()
      const name = call.function.name
      const args = callArguments(call)
      say(`> ${name}`)
      switch (name) {
        case 'web_search': {
          const query = textArgument(args, 'query') ?? ''
          return research(`  Searching: ${query}`, () => chainWebSearch(query), () => '  Found results', t('noteAgent.webSearchFailed'))
        }
        case 'fetch_url': {
          const url = textArgument(args, 'url') ?? ''
          if (!isSafeFetchUrl(url)) {
            say(`  Fetching: ${url}`)
            say(markError(UNSAFE_URL))
            return `Error: ${UNSAFE_URL}`
          }
          const chars = messages.reduce((sum, m) => sum + (m.content?.length ?? 0), 0)
          const host = new URL(url).hostname
          return research(
            `  Fetching: ${url}`,
            () => chainFetchUrl(url, chars),
            (text) => `  Got content (${text.length} chars)`,
            t('noteAgent.fetchFailed'),
            [url, host],
          )
        }
        case 'wikipedia_search': {
          const query = textArgument(args, 'query') ?? ''
          return research(`  Wikipedia: ${query}`, () => chainWikipediaSearch(query), () => '  Found results', t('noteAgent.wikipediaFailed'))
        }
        case 'update_content': {
          const content = textArgument(args, 'content')
          // Arguments lost on the way must not wipe the note.
          if (content === undefined) return missingArgument('content')
          await save(content)
          say(`  Updated content (${content.length} chars)`)
          return 'Content updated and saved'
        }
        case 'append_content': {
          const text = textArgument(args, 'text')
          if (text === undefined) return missingArgument('text')
          await save(`${working}\n${text}`)
          say('  Appended text')
          return 'Text appended and saved'
        }
        case 'update_title': {
          const title = textArgument(args, 'title')
          if (title === undefined) return missingArgument('title')
          await context.updateTitle(title)
          if (!current()) throw superseded()
          say(`  Title: ${title}`)
          return `Title changed to "${title}"`
        }
        case 'format_math': {
          say('  Formatting math to Typst...')
          const before = working
          const after = await askModel(() => reformatMathToTypst(before, (prompt, system) => llmQueue.generate(prompt, system)))
          if (!current()) throw superseded()
          if (after === before) {
            say('  Math already in Typst format')
            return 'Math already in Typst format (content unchanged)'
          }
          // A cut-off reply would otherwise replace the whole note with its first part.
          if (isTruncatedReformat(before, after)) {
            say(markError(TRUNCATED_REFORMAT_RESULT.replace(/^Error: /, '')))
            return TRUNCATED_REFORMAT_RESULT
          }
          await save(after)
          say(`  Formatted math to Typst (${after.length} chars)`)
          return 'Math reformatted to Typst and saved'
        }
        case 'node_done': {
          if (!saved) {
            say('  WARNING: No content saved yet!')
            return DONE_REFUSAL
          }
          const summary = textArgument(args, 'summary') ?? ''
          say(`> Done: ${summary}`)
          throw finish(summary)
        }
        default:
          say(`  Unknown tool: ${name}`)
          return `Error: Unknown tool "${name}". Available tools: ${NOTE_AGENT_TOOL_NAMES.join(', ')}`
      }
    }

    function failed(error: unknown): string {
      if (!current()) return SUPERSEDED_RESULT
      const message = errorText(error)
      if (isCancellation(error, message)) {
        say('> Stopped')
        isRunning.value = false
        return 'Stopped by user'
      }
      say(markError(message))
      const [title, detail] = modelFailureNotice(message)
      toast.error(title, detail)
      isRunning.value = false
      return `Error: ${message}`
    }

    try {
      for (let turn = 0; turn < MAX_TURNS; turn++) {
        if (!current()) return SUPERSEDED_RESULT
        const { message } = await askModel(() => llmQueue.chat(messages, tools))
        if (!current()) return SUPERSEDED_RESULT
        messages.push(message)
        const calls = message.tool_calls ?? []
        if (calls.length > 0) {
          for (const call of calls) {
            const result = await handle(call)
            messages.push({ role: 'tool', content: result, tool_call_id: call.id })
          }
        } else if (typeof message.content === 'string' && message.content.trim() !== '') {
          if (nudged) {
            say('> Ended without calling node_done')
            isRunning.value = false
            return message.content
          }
          nudged = true
          messages.push({ role: 'user', content: NUDGE })
        }
      }
    } catch (e) {
      if (e instanceof RunEnd) return e.result
      return failed(e)
    }

    if (!current()) return SUPERSEDED_RESULT
    isRunning.value = false
    if (saved) {
      say('> Max iterations reached')
      toast.warning(t('noteAgent.agentStopped'), t('noteAgent.maxIterations'))
    } else {
      say('> Failed: Agent did not save any content')
      toast.error(t('noteAgent.agentFailed'), t('noteAgent.noContentSaved'))
    }
    return 'Max iterations reached'
  }

  function stop(): void {
    generation++
    cancelOurRequest()
    isRunning.value = false
    log.value.push('> Stopped')
  }

  return { isRunning, log, run, stop }
}
