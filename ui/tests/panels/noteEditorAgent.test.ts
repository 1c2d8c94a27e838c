// The note editor agent over a scripted model on 127.0.0.1, reached through the real
// OpenAI-compatible provider, relay and request queue. The note is the real nodes store on the fake
// native; web_search and fetch_url are stood in for through the fake's `handle`, and Wikipedia is a
// loopback server behind `setWikipediaEndpoint`.

import { createServer, get, type Server } from 'node:http'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { TRUNCATED_REFORMAT_RESULT, TYPST_REFORMAT_PROMPT } from '../../src/panels/agent/typstMath'
import { llmQueue } from '../../src/panels/LlmQueue'
import type { ChatMessage } from '../../src/panels/llm/contract'
import { markError } from '../../src/panels/llm/errors'
import { providerRegistry } from '../../src/panels/llm/providerRegistry'
import { setWikipediaEndpoint, WIKIPEDIA_API_ORIGIN } from '../../src/panels/research/researchSources'
import {
  buildNoteAgentPrompt,
  chainFetchUrl,
  chainWebSearch,
  chainWikipediaSearch,
  SUPERSEDED_RESULT,
  useNoteEditorAgent,
  type NoteAgentContext,
} from '../../src/panels/useNoteEditorAgent'
import { llmStorage } from '../../src/settings/storage'
import { MemorySecretStore, setSecretStore } from '../../src/settings/secrets'
import { eventually } from '../eventually'
import { uninstallFakeNative, type FakeNative } from '../fakeNative'
import { startStore, toasts } from '../stores/storeHarness'
import { deferred } from './agent/agentHarness'
import { listenOnLoopback, sseBody, startLoopback, type LoopbackServer } from './llm/loopback'
import { installRelayStandIns } from './llm/relayStandIns'

const TOOL_NAMES = [
  'web_search',
  'fetch_url',
  'wikipedia_search',
  'update_content',
  'append_content',
  'update_title',
  'format_math',
  'node_done',
]
const NUDGE = 'Use a tool to carry out the next step. Call node_done() when finished.'
const UNSAFE = 'Error: Invalid URL: only http/https URLs to public hosts are allowed'

// ---- the scripted model --------------------------------------------------------------------------

/** One answer of the model: tool calls, text, or a failed status; `gate` holds it back. */
interface Step {
  calls?: [name: string, args: Record<string, unknown> | string][]
  text?: string
  status?: number
  error?: string
  gate?: Promise<void>
}

interface ModelServer {
  url: string
  script: Step[]
  /** What each request carried: the messages and the names of the tools offered. */
  requests: { messages: ChatMessage[]; tools: string[] }[]
  /** Answers every request once the script is used up. */
  always(step: Step): void
  close(): Promise<void>
}

let callNumber = 0

function streamOf(step: Step): string {
  if (step.calls) {
    const calls = step.calls.map(([name, args], index) => ({
      index,
      id: `call-${++callNumber}`,
      type: 'function',
      function: { name, arguments: typeof args === 'string' ? args : JSON.stringify(args) },
    }))
    return sseBody([{ choices: [{ delta: { tool_calls: calls } }] }, '[DONE]'])
  }
  return sseBody([{ choices: [{ delta: { content: step.text ?? '' } }] }, '[DONE]'])
}

async function startModel(): Promise<ModelServer> {
  const script: Step[] = []
  const requests: ModelServer['requests'] = []
  let fallback: Step = { text: 'Nothing more to do.' }
  const server: Server = createServer((req, res) => {
    const parts: Buffer[] = []
    req.on('data', (part: Buffer) => parts.push(part))
    req.on('end', () => {
      const body = JSON.parse(Buffer.concat(parts).toString('utf8')) as {
        messages: ChatMessage[]
        tools?: { function: { name: string } }[]
      }
      requests.push({ messages: body.messages, tools: (body.tools ?? []).map((t) => t.function.name) })
      const step = script.shift() ?? fallback
      void (async () => {
        if (step.gate) await step.gate
        if (step.status) {
          res.writeHead(step.status, { 'content-type': 'application/json' })
          res.end(JSON.stringify({ error: { message: step.error ?? 'failed' } }))
          return
        }
        res.writeHead(200, { 'content-type': 'text/event-stream' })
        res.end(streamOf(step))
      })()
    })
  })
  const listening = await listenOnLoopback(server)
  return {
    url: listening.url,
    script,
    requests,
    always: (step) => void (fallback = step),
    close: listening.close,
  }
}

// ---- the page ------------------------------------------------------------------------------------

let native: FakeNative
let store: Awaited<ReturnType<typeof startStore>>['store']
let model: ModelServer
const servers: LoopbackServer[] = []
/** The pages the fetch_url stand-in knows; any other address is really fetched, as natively. */
const pages = new Map<string, string | Error>()

// A GET as the native fetch would make it, so that an address the agent failed to refuse is seen
// by the server behind it.
function realGet(url: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const req = get(url, { timeout: 5000 }, (res) => {
      const parts: Buffer[] = []
      res.on('data', (part: Buffer) => parts.push(part))
      res.on('end', () => resolve(Buffer.concat(parts).toString('utf8')))
    })
    req.on('error', (e) => reject(`Failed to fetch URL: ${e.message}`))
    req.on('timeout', () => req.destroy(new Error('timed out')))
  })
}

beforeEach(async () => {
  ;({ native, store } = await startStore((n) => n.addNode({ id: 'p', title: 'Pi', markdown_content: 'Old text' })))
  installRelayStandIns(native)
  native.handle('fetch_url', async ({ url }) => {
    const page = pages.get(url)
    if (page instanceof Error) throw page.message
    return page ?? realGet(url)
  })
  model = await startModel()
  localStorage.setItem('kavex_llm_provider', 'openai-compatible')
  localStorage.setItem('kavex_llm_provider_configs', JSON.stringify({ 'openai-compatible': { model: 'fake-model' } }))
  providerRegistry.configureProvider('openai-compatible', { baseUrl: `${model.url}/v1`, model: 'fake-model' })
  providerRegistry.setActiveProvider('openai-compatible')
})

afterEach(async () => {
  vi.useRealTimers()
  await model.close()
  for (const server of servers.splice(0)) await server.close()
  pages.clear()
  providerRegistry.setActiveProvider('ollama')
  setWikipediaEndpoint(WIKIPEDIA_API_ORIGIN)
  setSecretStore(new MemorySecretStore())
  uninstallFakeNative()
  vi.restoreAllMocks()
})

const article = `Pi is the ratio of a circle's circumference to its diameter. ${'It is irrational. '.repeat(30)}`.trim()

/** A Wikipedia on 127.0.0.1 whose search finds `hits` and whose every article is `article`. */
async function wikipedia(hits: string[]) {
  const server = await startLoopback({
    'GET /w/api.php': (request) =>
      request.path.includes('list=search')
        ? { body: JSON.stringify({ query: { search: hits.map((title) => ({ title, snippet: '<span>Pi</span>' })) } }) }
        : { body: JSON.stringify({ query: { pages: { '1': { extract: article } } } }) },
  })
  servers.push(server)
  setWikipediaEndpoint(server.url)
  return server
}

function noteContext(over: Partial<NoteAgentContext> = {}): NoteAgentContext {
  return {
    nodeId: 'p',
    nodeTitle: 'Pi',
    nodeContent: store.getNode('p')!.markdown_content ?? '',
    connectedNodes: [],
    updateContent: (content) => store.updateNodeContent('p', content, { raise: true }),
    updateTitle: (title) => store.updateNodeTitle('p', title, { raise: true }),
    ...over,
  }
}

const stored = () => native.nodes.get('p')!.markdown_content
/** The tool messages of the last request, by content. */
const toolResults = () => model.requests.at(-1)!.messages.filter((m) => m.role === 'tool').map((m) => m.content)
const saves = () => native.callsOf('save_node_content').length

// ---- the system prompt ---------------------------------------------------------------------------

describe('buildNoteAgentPrompt', () => {
  const prompt = (limit: number | null, content: string, connected: NoteAgentContext['connectedNodes'] = []) => {
    if (limit !== null) llmStorage.setChainContextLimit(limit)
    return buildNoteAgentPrompt(noteContext({ nodeContent: content, connectedNodes: connected }))
  }
  const fiveK = { title: 'Circle', content: 'c'.repeat(5000) }
  const other = { title: 'Other', content: 'o'.repeat(10) }

  it('lays out the title, the content, the tools and the closing line', () => {
    const text = prompt(null, '', [])
    expect(text.startsWith('You are a note editor agent working on <current_note_title>Pi</current_note_title>.\n\nCURRENT CONTENT:\n(empty)\n')).toBe(true)
    expect(text).toContain(
      '\n\nTOOLS:\n' +
        '- web_search(query): Search the web for current information (OPTIONAL)\n' +
        '- fetch_url(url): Read full web page content (OPTIONAL)\n' +
        '- wikipedia_search(query): Search Wikipedia (OPTIONAL)\n' +
        '- update_content(content): Replace note content - THIS SAVES YOUR WORK\n' +
        '- append_content(text): Add text to end of note\n' +
        '- update_title(title): Change note title\n' +
        "- format_math(): Reformat the note's math to Typst syntax (uses the model)\n" +
        '- node_done(summary): Signal completion\n',
    )
    expect(text).toContain('MATH FORMAT:')
    expect(text).toContain('CRITICAL RULES:')
    expect(text.endsWith('\nDO NOT call node_done() without first calling update_content(). Your response will be lost.')).toBe(true)
    expect(text).not.toContain('<connected_notes')
  })

  it('escapes the title and the connected notes, and counts those that fit', () => {
    const text = prompt(null, 'Body', [
      { title: 'A & "B"', content: '<b>bold</b>' },
      { title: 'C', content: 'plain' },
    ])
    expect(text).toContain(
      'CURRENT CONTENT:\nBody\n\n<connected_notes count="2" total="2">\n' +
        '<note title="A &amp; &quot;B&quot;">&lt;b&gt;bold&lt;/b&gt;</note>\n' +
        '<note title="C">plain</note>\n</connected_notes>\n\nTOOLS:',
    )
    const titled = buildNoteAgentPrompt(noteContext({ nodeTitle: '</current_note_title>' }))
    expect(titled).toContain('<current_note_title>&lt;/current_note_title&gt;</current_note_title>')
  })

  it.each<[string, number | null, number, string | null, string]>([
    // limit, note length, the connected note as it appears (null: no block), the block's counts
    ['a 20000-character note leaves room 1000: 900 characters of the first note', null, 20000, `${'c'.repeat(900)}...`, 'count="1" total="2"'],
    ['a 19500-character note leaves room 1500: 1400 characters', 25000, 19500, `${'c'.repeat(1400)}...`, 'count="1" total="2"'],
    ['a 20700-character note leaves room 300: a part of 200 is left out', 25000, 20700, null, ''],
    ['a 30000-character note is cut and sends no connected notes', 25000, 30000, null, ''],
    ['"Off" (0) sends no connected notes', 0, 100, null, ''],
  ])('%s', (_what, limit, length, included, counts) => {
    const text = prompt(limit, 'n'.repeat(length), [fiveK, other])
    if (included === null) {
      expect(text).not.toContain('<connected_notes')
      expect(text).not.toContain('<note ')
    } else {
      expect(text).toContain(`<connected_notes ${counts}>\n<note title="Circle">${included}</note>\n</connected_notes>`)
    }
  })

  it.each<[string, number, number, number | null]>([
    // limit, note length, the length kept (null: whole, no truncation line)
    ['the default limit cuts a 30000-character note to 21000', 25000, 30000, 21000],
    ['a note of exactly the budget stays whole', 25000, 21000, null],
    ['"Off" never cuts', 0, 30000, null],
    ['a budget of 500 or less never cuts', 4500, 30000, null],
    ['a budget just above 500 cuts', 4501, 30000, 501],
  ])('%s', (_what, limit, length, kept) => {
    const text = prompt(limit, 'n'.repeat(length))
    const note = /CURRENT CONTENT:\n(n*)/.exec(text)![1]!
    if (kept === null) {
      expect(note.length).toBe(length)
      expect(text).not.toContain('[... content truncated due to size ...]')
    } else {
      expect(note.length).toBe(kept)
      expect(text).toContain(`${'n'.repeat(kept)}\n\n[... content truncated due to size ...]\n`)
    }
  })
})

// ---- runs ----------------------------------------------------------------------------------------

describe('useNoteEditorAgent run', () => {
  it('update_content then node_done saves the note and returns the summary', async () => {
    model.script.push({ calls: [['update_content', { content: '# Pi\n\nAbout 3.14159.' }]] }, { calls: [['node_done', { summary: 'Wrote about pi' }]] })
    const agent = useNoteEditorAgent()
    const context = noteContext()
    const result = await agent.run('Explain pi', context)

    expect(result).toBe('Wrote about pi')
    expect(store.getNode('p')!.markdown_content).toBe('# Pi\n\nAbout 3.14159.')
    expect(stored()).toBe('# Pi\n\nAbout 3.14159.')
    expect(agent.isRunning.value).toBe(false)
    expect(agent.log.value).toEqual([
      '> User: Explain pi',
      '> Provider: openai-compatible (fake-model)',
      '> update_content',
      '  Updated content (20 chars)',
      '> node_done',
      '> Done: Wrote about pi',
    ])
    const [first, second] = model.requests
    expect(first!.messages).toEqual([
      { role: 'system', content: buildNoteAgentPrompt(context) },
      { role: 'user', content: 'Explain pi' },
    ])
    expect([...first!.tools].sort()).toEqual([...TOOL_NAMES].sort())
    expect(second!.messages.at(-1)).toMatchObject({ role: 'tool', content: 'Content updated and saved' })
    expect(second!.messages.at(-1)!.tool_call_id).toBe(second!.messages.at(-2)!.tool_calls![0]!.id)
  })

  it('refuses node_done before any save and goes on; append_content counts as a save', async () => {
    model.script.push(
      { calls: [['node_done', { summary: 'too early' }]] },
      { calls: [['append_content', { text: 'More' }]] },
      { calls: [['node_done', { summary: 'Appended' }]] },
    )
    const agent = useNoteEditorAgent()
    expect(await agent.run('Add more', noteContext())).toBe('Appended')

    const refusal = model.requests[1]!.messages.at(-1)!.content
    const paragraphs = refusal.split('\n\n')
    expect(paragraphs).toHaveLength(3)
    expect(paragraphs[0]).toBe('REJECTED: You cannot call node_done() yet because you have not saved any content to the note.')
    expect(paragraphs[1]!.startsWith('YOUR NEXT STEP: Call update_content with your answer. Example:\nupdate_content(')).toBe(true)
    expect(paragraphs[2]).toBe('After update_content succeeds, then you may call node_done().')
    expect(stored()).toBe('Old text\nMore')
    expect(agent.log.value.slice(2)).toEqual([
      '> node_done',
      '  WARNING: No content saved yet!',
      '> append_content',
      '  Appended text',
      '> node_done',
      '> Done: Appended',
    ])
  })

  it('nudges after the first plain answer and ends with the second', async () => {
    model.script.push({ text: 'Let me think.' }, { text: 'Pi is about 3.14.' })
    const agent = useNoteEditorAgent()
    expect(await agent.run('What is pi?', noteContext())).toBe('Pi is about 3.14.')
    expect(model.requests).toHaveLength(2)
    expect(model.requests[1]!.messages.slice(-2)).toEqual([
      { role: 'assistant', content: 'Let me think.' },
      { role: 'user', content: NUDGE },
    ])
    expect(agent.log.value.at(-1)).toBe('> Ended without calling node_done')
    expect(stored()).toBe('Old text')
    expect(agent.isRunning.value).toBe(false)
  })

  it('answers each call of one reply in order: a retitle, an unknown tool, lost arguments', async () => {
    model.script.push({
      calls: [
        ['update_title', { title: 'Pi (number)' }],
        ['delete_everything', {}],
        ['update_content', '{"content": "cut off'],
      ],
    })
    const agent = useNoteEditorAgent()
    await agent.run('Rename it', noteContext())
    expect(toolResults()).toEqual([
      'Title changed to "Pi (number)"',
      'Error: Unknown tool "delete_everything". Available tools: web_search, fetch_url, wikipedia_search, update_content, append_content, update_title, format_math, node_done',
      'Error: the "content" argument is missing, so nothing was saved',
    ])
    expect(native.nodes.get('p')!.title).toBe('Pi (number)')
    // A call whose arguments did not arrive must not wipe the note.
    expect(stored()).toBe('Old text')
    expect(agent.log.value).toContain('  Title: Pi (number)')
    expect(agent.log.value).toContain('  Unknown tool: delete_everything')
  })

  it('logs the truncation warning for a note cut in the prompt, and none with the limit "Off"', async () => {
    const long = 'n'.repeat(30000)
    const agent = useNoteEditorAgent()
    model.script.push({ text: 'a' }, { text: 'b' })
    await agent.run('Shorten it', noteContext({ nodeContent: long }))
    expect(agent.log.value[2]).toBe('> Warning: Content truncated (30000 chars > 21000 limit)')

    llmStorage.setChainContextLimit(0)
    model.script.push({ text: 'a' }, { text: 'b' })
    await agent.run('Shorten it', noteContext({ nodeContent: long }))
    expect(agent.log.value.some((line) => line.includes('Warning'))).toBe(false)
  })

  it.each<[string, Step, 'warning' | 'error', string, string]>([
    ['with a save the run stops with a warning', { calls: [['update_content', { content: 'Again' }]] }, 'warning', 'Agent stopped', 'Maximum iterations reached.'],
    [
      'without a save it fails',
      { calls: [['node_done', { summary: 'x' }]] },
      'error',
      'Agent failed',
      'The AI model failed to use update_content(). Try a different model or rephrase your request.',
    ],
  ])('after 20 turns %s', async (_what, step, type, title, detail) => {
    model.always(step)
    const agent = useNoteEditorAgent()
    expect(await agent.run('Loop', noteContext())).toBe('Max iterations reached')
    expect(model.requests).toHaveLength(20)
    expect(toasts()).toEqual([{ type, message: title, details: detail }])
    expect(agent.log.value.at(-1)).toBe(type === 'warning' ? '> Max iterations reached' : '> Failed: Agent did not save any content')
    expect(agent.isRunning.value).toBe(false)
  })

  it('a second run while the first waits for the model leaves the first without effect', async () => {
    const held = deferred<void>()
    model.script.push({ calls: [['update_content', { content: 'From the first run' }]], gate: held.promise })
    const agent = useNoteEditorAgent()
    const first = agent.run('First', noteContext())
    await eventually(() => expect(model.requests).toHaveLength(1))

    model.script.push({ calls: [['update_content', { content: 'From the second run' }]] }, { calls: [['node_done', { summary: 'Second' }]] })
    const second = agent.run('Second', noteContext())
    held.resolve()
    expect(await first).toBe(SUPERSEDED_RESULT)
    expect(await second).toBe('Second')
    expect(stored()).toBe('From the second run')
    expect(native.callsOf('save_node_content').map((c) => c.content)).toEqual(['From the second run'])
    expect(agent.log.value.slice(0, 2)).toEqual(['> User: Second', '> Provider: openai-compatible (fake-model)'])
    expect(agent.log.value.join('\n')).not.toContain('First')
  })

  it('stop ends a waiting run at once; its late answer changes nothing', async () => {
    const held = deferred<void>()
    model.script.push({ calls: [['update_content', { content: 'Too late' }]], gate: held.promise })
    const agent = useNoteEditorAgent()
    const running = agent.run('Write', noteContext())
    await eventually(() => expect(model.requests).toHaveLength(1))
    expect(agent.isRunning.value).toBe(true)
    agent.stop()
    expect(agent.isRunning.value).toBe(false)
    expect(agent.log.value.at(-1)).toBe('> Stopped')
    held.resolve()
    expect(await running).toBe(SUPERSEDED_RESULT)
    expect(stored()).toBe('Old text')
    expect(agent.log.value.at(-1)).toBe('> Stopped')
    expect(toasts()).toEqual([])
  })

  it('a request cancelled from elsewhere ends the run as stopped by the user', async () => {
    const held = deferred<void>()
    model.script.push({ text: 'never used', gate: held.promise })
    const agent = useNoteEditorAgent()
    const running = agent.run('Write', noteContext())
    await eventually(() => expect(model.requests).toHaveLength(1))
    llmQueue.cancelCurrent()
    held.resolve()
    expect(await running).toBe('Stopped by user')
    expect(agent.log.value.at(-1)).toBe('> Stopped')
    expect(agent.isRunning.value).toBe(false)
    expect(toasts()).toEqual([])
  })

  it('a refused save ends the run with its error and keeps the note', async () => {
    native.handle('save_node_content', () => {
      throw 'disk full'
    })
    model.script.push({ calls: [['update_content', { content: 'New' }]] })
    const agent = useNoteEditorAgent()
    expect(await agent.run('Write', noteContext())).toBe('Error: disk full')
    expect(model.requests).toHaveLength(1)
    expect(stored()).toBe('Old text')
    expect(agent.log.value.at(-1)).toBe(markError('disk full'))
    expect(toasts()).toContainEqual({ type: 'error', message: 'Agent error', details: 'disk full' })
    expect(agent.isRunning.value).toBe(false)
  })

  const long500 = `API error 500: ${'x'.repeat(300)}`
  it.each<[string, number, string, string, string]>([
    ['400', 400, 'tools are not supported', 'LLM does not support tools', 'This model may not support function calling. Try a different model (e.g., GPT-4, Claude, or a local model with tool support).'],
    ['401', 401, 'bad key', 'API authentication failed', 'Check your API key in Settings.'],
    ['403', 403, 'forbidden', 'API authentication failed', 'Check your API key in Settings.'],
    ['a context text', 413, "This model's maximum context length is 8192 tokens", 'Context too large', "The prompt exceeds the model's context limit. Try selecting fewer nodes or reduce node content."],
    ['500, cut to 200 characters', 500, 'x'.repeat(300), 'LLM service error', long500.slice(0, 200)],
    ['anything else', 418, 'short and stout', 'Agent error', 'API error 418: short and stout'],
  ])('a model failure with %s raises its notification', async (_what, status, error, title, detail) => {
    model.always({ status, error })
    const agent = useNoteEditorAgent()
    const result = await agent.run('Write', noteContext())
    const message = `API error ${status}: ${error}`
    expect(result).toBe(`Error: ${message}`)
    expect(agent.log.value.at(-1)).toBe(markError(message))
    expect(toasts()).toEqual([{ type: 'error', message: title, details: detail }])
    expect(agent.isRunning.value).toBe(false)
  })

  // The queue retries these; its waits run on fake timers.
  it.each<[number, string, string]>([
    [429, 'Rate limit exceeded', 'Too many requests. Wait a moment and try again.'],
    [502, 'LLM service error', 'API error 502: gateway'],
    [503, 'LLM service error', 'API error 503: gateway'],
  ])('a model failure with %i after the retries raises its notification', async (status, title, detail) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    model.always({ status, error: 'gateway' })
    const agent = useNoteEditorAgent()
    let result: string | undefined
    void agent.run('Write', noteContext()).then((r) => (result = r))
    // Small steps: the notification itself goes away after a few seconds.
    for (let i = 0; i < 200 && result === undefined; i++) await vi.advanceTimersByTimeAsync(1000)
    expect(result).toBe(`Error: API error ${status}: gateway`)
    expect(model.requests).toHaveLength(4)
    expect(toasts()).toEqual([{ type: 'error', message: title, details: status === 429 ? detail : `API error ${status}: gateway` }])
  })
})

// ---- the research tools in a run -----------------------------------------------------------------

describe('research in a run', () => {
  it('refuses local addresses without a request or a notification', async () => {
    const page = await startLoopback({ 'GET /': { status: 200, body: 'the private page' } })
    servers.push(page)
    const port = new URL(page.url).port
    model.script.push({
      calls: [
        ['fetch_url', { url: `http://127.0.0.1:${port}/` }],
        ['fetch_url', { url: `http://localhost:${port}/` }],
        ['fetch_url', { url: `http://[::ffff:7f00:1]:${port}/` }],
        ['fetch_url', {}],
      ],
    })
    const agent = useNoteEditorAgent()
    await agent.run('Read my server', noteContext())
    expect(toolResults()).toEqual([UNSAFE, UNSAFE, UNSAFE, UNSAFE])
    expect(page.requests).toEqual([])
    expect(native.callsOf('fetch_url')).toEqual([])
    expect(toasts()).toEqual([])
    expect(agent.log.value.slice(2, 5)).toEqual(['> fetch_url', `  Fetching: http://127.0.0.1:${port}/`, markError(UNSAFE.slice(7))])
  })

  it('cuts a 50000-character page to 21250 head and 2500 tail characters', async () => {
    pages.set('https://example.org/long', 'H'.repeat(21250) + 'M'.repeat(26250) + 'T'.repeat(2500))
    model.script.push({ calls: [['fetch_url', { url: 'https://example.org/long' }]] })
    const agent = useNoteEditorAgent()
    await agent.run('Summarise the page', noteContext())
    const expected = `${'H'.repeat(21250)}\n\n[... truncated 25000 chars to fit context ...]\n\n${'T'.repeat(2500)}`
    expect(toolResults()).toEqual([expected])
    expect(native.callsOf('fetch_url')).toEqual([{ url: 'https://example.org/long' }])
    expect(agent.log.value).toContain(`  Got content (${expected.length} chars)`)
  })

  it.each<[string, () => unknown, Record<string, unknown>, string, string, string]>([
    [
      'a failed page fetch',
      () => pages.set('https://example.org/gone', new Error('Failed to fetch URL: could not connect: Could not resolve host: example.org')),
      { url: 'https://example.org/gone' },
      'fetch_url',
      'Error: Failed to fetch URL: Failed to fetch URL: could not connect: Could not resolve host: example.org',
      'URL fetch failed',
    ],
    [
      'a web search without a key',
      () =>
        native.handle('web_search', ({ apiKey }) => {
          if (!apiKey) throw 'No search API key configured. Get a free Tavily API key at https://tavily.com and add it in Settings.'
          return []
        }),
      { query: 'pi' },
      'web_search',
      'Error: Web search failed: No search API key configured. Get a free Tavily API key at https://tavily.com and add it in Settings.',
      'Web search failed',
    ],
    [
      'a Wikipedia search without a hit',
      () => wikipedia([]),
      { query: 'zzzz' },
      'wikipedia_search',
      'Error: Wikipedia search failed for "zzzz". Try a different query.',
      'Wikipedia search failed',
    ],
  ])('%s is an error for the model and a notification', async (_what, arrange, args, tool, result, title) => {
    await arrange()
    model.script.push({ calls: [[tool, args]] })
    const agent = useNoteEditorAgent()
    await agent.run('Research', noteContext())
    expect(toolResults()).toEqual([result])
    expect(toasts()).toHaveLength(1)
    expect(toasts()[0]).toMatchObject({ type: 'error', message: title })
    // The notification names neither the page's address nor its host.
    expect(toasts()[0]!.details).not.toContain('example.org')
    expect(agent.log.value).toContain(markError(result.slice(7)))
  })
})

// ---- format_math ---------------------------------------------------------------------------------

describe('format_math in a run', () => {
  const latex = `Euler: $e^{i\\pi} + 1 = 0$ and $\\frac{a}{b}$. ${'Prose around the formulas. '.repeat(10)}`.trim()
  const typst = latex.replace('e^{i\\pi}', 'e^(i pi)').replace('\\frac{a}{b}', 'a/b')

  it.each<[string, string, string, string, boolean]>([
    ['a converted note is saved', latex, typst, 'Math reformatted to Typst and saved', true],
    ['an unchanged reply saves nothing', typst, typst, 'Math already in Typst format (content unchanged)', false],
    ['a reply under half of a long note saves nothing', latex, latex.slice(0, 60), TRUNCATED_REFORMAT_RESULT, false],
    ['a short note may shrink', 'Speed $v = \\frac{d}{t}$ of the object.', '$v = d/t$', 'Math reformatted to Typst and saved', true],
  ])('%s', async (_what, note, reply, result, saved) => {
    // format_math, then the reformat request, then node_done; the rest falls back to plain text.
    model.script.push({ calls: [['format_math', {}]] }, { text: reply }, { calls: [['node_done', { summary: 'Formatted' }]] })
    const agent = useNoteEditorAgent()
    const outcome = await agent.run('Fix the math', noteContext({ nodeContent: note }))

    expect(model.requests[1]!.messages).toEqual([
      { role: 'system', content: TYPST_REFORMAT_PROMPT },
      { role: 'user', content: note },
    ])
    expect(model.requests[2]!.messages.at(-1)!.content).toBe(result)
    expect(saves()).toBe(saved ? 1 : 0)
    expect(stored()).toBe(saved ? reply.trim() : 'Old text')
    // Only a real save lets node_done end the run.
    expect(outcome).toBe(saved ? 'Formatted' : 'Nothing more to do.')
  })
})

// ---- the chain functions -------------------------------------------------------------------------

describe('chainFetchUrl', () => {
  const page = 'H'.repeat(25000) + 'M'.repeat(20000) + 'T'.repeat(5000)

  it.each<[string, number, number, number | null]>([
    // limit, conversation characters, cut length L (null: the page whole)
    ['the limit caps an early fetch', 25000, 0, 25000],
    ['31000 conversation characters still allow 25000', 25000, 31000, 25000],
    ['a longer conversation lowers the cut', 25000, 31004, 24996],
    ['never below 4000 characters', 25000, 200000, 4000],
    ['unless the setting is lower', 3000, 0, 3000],
    ['"Off" keeps what the conversation allows', 0, 0, null],
    ['"Off" still cuts a long conversation to 4000', 0, 100000, 4000],
  ])('%s', async (_what, limit, chars, cut) => {
    llmStorage.setChainContextLimit(limit)
    pages.set('https://example.org/p', page)
    const text = await chainFetchUrl('https://example.org/p', chars)
    if (cut === null) {
      expect(text).toBe(page)
      return
    }
    const head = Math.floor((cut * 85) / 100)
    const tail = Math.floor(cut / 10)
    expect(text).toBe(`${page.slice(0, head)}\n\n[... truncated ${page.length - cut} chars to fit context ...]\n\n${page.slice(-tail)}`)
  })

  it('fails with the command\'s text behind "Failed to fetch URL: "', async () => {
    pages.set('https://example.org/missing', new Error('URL returned status: 404 Not Found'))
    await expect(chainFetchUrl('https://example.org/missing', 0)).rejects.toThrow('Failed to fetch URL: URL returned status: 404 Not Found')
  })
})

describe('chainWebSearch', () => {
  it('reads the key at every search and joins the results', async () => {
    const keys: string[] = []
    native.handle('web_search', ({ apiKey }) => {
      keys.push(apiKey ?? '')
      return [
        { title: 'Pi', url: 'https://example.org/pi', content: 'A constant.' },
        { title: 'Tau', url: 'https://example.org/tau', content: '' },
      ]
    })
    await llmStorage.setSearchApiKey('tvly-first')
    const text = await chainWebSearch('pi')
    await llmStorage.setSearchApiKey('tvly-second')
    await chainWebSearch('pi')
    expect(text).toBe('**Pi**\nA constant.\nSource: https://example.org/pi\n\n---\n\n**Tau**\n\nSource: https://example.org/tau')
    expect(keys).toEqual(['tvly-first', 'tvly-second'])
  })

  it.each<[string, () => unknown, string]>([
    ['an empty list', () => [], 'Web search failed: No results found'],
    ['a refusal', () => { throw 'Tavily rate limit exceeded. Try again later.' }, 'Web search failed: Tavily rate limit exceeded. Try again later.'],
    // A service that echoes the key must not put it into the error, the log or a notification.
    ['a failure that echoes the key', () => { throw 'Search request failed: key tvly-secret refused' }, 'Web search failed: Search request failed: key *** refused'],
  ])('raises %s as a failure', async (_what, answer, message) => {
    await llmStorage.setSearchApiKey('tvly-secret')
    native.handle('web_search', answer as never)
    await expect(chainWebSearch('pi')).rejects.toThrow(message)
  })
})

describe('chainWikipediaSearch', () => {
  it.each<[string, number, string]>([
    ['whole under the limit', 25000, article],
    ['cut to a lower limit', 300, `${article.slice(0, 300)}...\n\n[Content truncated]`],
    ['whole with the limit "Off"', 0, article],
  ])('gives the best article %s', async (_what, limit, body) => {
    llmStorage.setChainContextLimit(limit)
    const server = await wikipedia(['Pi', 'Tau'])
    expect(await chainWikipediaSearch('pi')).toBe(`# Pi\n\n${body}\n\nSource: https://en.wikipedia.org/wiki/Pi`)
    expect(server.requests[0]!.path).toContain('srlimit=1')
    expect(server.requests[1]!.path).toContain('titles=Pi&')
  })

  it('fails when nothing is found', async () => {
    await wikipedia([])
    await expect(chainWikipediaSearch('zzzz')).rejects.toThrow('Wikipedia search failed for "zzzz". Try a different query.')
  })
})
