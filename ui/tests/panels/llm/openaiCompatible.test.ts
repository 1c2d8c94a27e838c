// The OpenAI-compatible provider end to end: the real provider, relay calls and bridge, the native
// relay commands played by stand-ins that talk to a loopback server.
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ToolDefinition } from '../../../src/panels/llm/contract'
import { OpenAICompatibleProvider } from '../../../src/panels/llm/openaiCompatible'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { sseBody, startLoopback, type LoopbackServer, type ScriptedAnswer } from './loopback'
import { installRelayStandIns, perChar, splitAt, whole, type Chunking } from './relayStandIns'

const completions = 'POST /v1/chat/completions'
const key = 'sk-test-7f3a9c'

const content = (text: string) => ({ choices: [{ delta: { content: text } }] })
const callFragment = (call: Record<string, unknown>) => ({ choices: [{ delta: { tool_calls: [call] } }] })
const sse = (body: string, status = 200): ScriptedAnswer => ({
  status,
  headers: { 'content-type': 'text/event-stream' },
  body,
})

let server: LoopbackServer | undefined
const consoleLines: unknown[][] = []

afterEach(async () => {
  await server?.close()
  server = undefined
  uninstallFakeNative()
  vi.restoreAllMocks()
  consoleLines.length = 0
})

async function setup(answer?: ScriptedAnswer, chunking: Chunking = 'live') {
  for (const level of ['log', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void consoleLines.push(args))
  }
  const native: FakeNative = installFakeNative()
  installRelayStandIns(native, chunking)
  server = await startLoopback(answer ? { [completions]: answer } : {})
  const provider = new OpenAICompatibleProvider()
  provider.configure({ baseUrl: `${server.url}/v1`, model: 'local-model' })
  return { native, server, provider }
}

const bodyOf = (server: LoopbackServer, index = 0) => JSON.parse(server.requests[index]!.body) as Record<string, unknown>

describe('OpenAICompatibleProvider generate', () => {
  const stream =
    ': warming up\n\n' +
    sseBody([content('Hel'), callFragment({ index: 0, function: { name: 'x' } }), content('lo, '), content('wörld'), '[DONE]'])

  // The progress seen depends on where the events close; "live" may arrive in any pieces.
  it.each<[string, Chunking, string[] | null]>([
    ['as the server writes it', 'live', null],
    ['in one message', whole, ['Hello, wörld']],
    ['one character a message', perChar, ['Hel', 'Hello, ', 'Hello, wörld']],
    ['cut inside "data:" and inside a payload', splitAt(14, 17, 40, 41, 90), ['Hel', 'Hello, wörld']],
  ])('streams the answer %s, with progress only when the text grew', async (_name, chunking, expected) => {
    const { provider, server } = await setup(sse(stream), chunking)
    const progress: string[] = []
    const result = await provider.generate({ prompt: 'Say hello', system: 'Be brief', maxTokens: 64, onProgress: (t) => progress.push(t) })
    expect(result).toEqual({ content: 'Hello, wörld' })
    if (expected) expect(progress).toEqual(expected)
    expect(progress.at(-1)).toBe('Hello, wörld')
    for (let i = 1; i < progress.length; i++) {
      expect(progress[i]!.length).toBeGreaterThan(progress[i - 1]!.length)
      expect(progress[i]!.startsWith(progress[i - 1]!)).toBe(true)
    }
    expect(bodyOf(server)).toEqual({
      model: 'local-model',
      messages: [
        { role: 'system', content: 'Be brief' },
        { role: 'user', content: 'Say hello' },
      ],
      max_tokens: 64,
      stream: true,
    })
  })

  it('sends the relay the whole-stream limit and the headers, without a key none for it', async () => {
    const { native, provider, server } = await setup(sse(sseBody([content('ok'), '[DONE]'])))
    provider.configure({ timeout: 1234 })
    await provider.generate({ prompt: 'p' })
    const [{ input }] = native.callsOf('http_stream_request') as [{ input: Record<string, unknown> }]
    expect(input).toMatchObject({ url: `${server.url}/v1/chat/completions`, method: 'POST', timeout_ms: 1234 })
    expect(input.headers).toEqual({ 'Content-Type': 'application/json' })
    expect(server.requests[0]!.headers.authorization).toBeUndefined()
    expect(bodyOf(server)).toEqual({ model: 'local-model', messages: [{ role: 'user', content: 'p' }], stream: true })
  })

  it('fails on a stream that ends before its end marker', async () => {
    const { provider } = await setup(sse(sseBody([content('half')])))
    await expect(provider.generate({ prompt: 'p' })).rejects.toThrow(/^The response ended before it was complete$/)
  })

  it('reads a last event that lacks its blank line', async () => {
    const { provider } = await setup(sse(`data: ${JSON.stringify(content('a'))}\n\ndata: [DONE]`))
    await expect(provider.generate({ prompt: 'p' })).resolves.toEqual({ content: 'a' })
  })

  it('streams progress while the body is still arriving', async () => {
    const { provider } = await setup({
      headers: { 'content-type': 'text/event-stream' },
      writes: [sseBody([content('first')]), { data: sseBody([content(' second'), '[DONE]']), delayMs: 30 }],
    })
    const seen: string[] = []
    await provider.generate({ prompt: 'p', onProgress: (text) => seen.push(text) })
    expect(seen).toEqual(['first', 'first second'])
  })
})

describe('OpenAICompatibleProvider failures', () => {
  it.each<[string, number, string, string]>([
    ['a JSON body with only detail', 500, '{"detail":"x"}', 'API error 500: x'],
    ['a JSON error message', 401, '{"error":{"message":"Invalid key"}}', 'API error 401: Invalid key'],
    ['a body that is not JSON', 400, `<html>${'y'.repeat(400)}`, `API error 400: <html>${'y'.repeat(294)}`],
    ['an empty JSON object', 418, '{}', 'API error 418: the provider sent no message'],
    ['a gateway time-out with an empty body', 504, '', 'API error 504: the gateway timed out waiting for the model'],
    ['an empty rate-limit answer', 429, '', 'API error 429: the provider is rate limiting this key'],
    ['an error event before the body', 503, sseBody([{ error: { message: 'model loading' } }]), 'API error 503: model loading'],
    ['an error event in a 2xx stream', 200, sseBody([content('partial'), { error: 'boom' }, '[DONE]']), 'API error: boom'],
  ])('%s: %s', async (_name, status, body, message) => {
    const { provider } = await setup(sse(body, status))
    provider.configure({ apiKey: key })
    await expect(provider.generate({ prompt: 'p' })).rejects.toThrow(new Error(message))
    await expect(provider.chat({ messages: [{ role: 'user', content: 'p' }] })).rejects.toThrow(new Error(message))
  })

  it('without a model fails before sending anything, and still probes without one', async () => {
    const { native, server } = await setup(sse(sseBody(['[DONE]'])))
    const provider = new OpenAICompatibleProvider()
    provider.configure({ baseUrl: `${server.url}/v1` })
    await expect(provider.generate({ prompt: 'p' })).rejects.toThrow(/^No model selected$/)
    await expect(provider.chat({ messages: [{ role: 'user', content: 'p' }] })).rejects.toThrow(/^No model selected$/)
    expect(native.callsOf('http_stream_request')).toEqual([])
    expect(server.requests).toEqual([])

    expect(await provider.isAvailable()).toBe(true)
    expect(bodyOf(server)).toEqual({ messages: [{ role: 'user', content: 'ping' }], max_tokens: 1 })
  })

  it('passes the relay failure on unchanged', async () => {
    const { provider, server } = await setup({ headers: { 'content-type': 'text/event-stream' }, stall: true })
    provider.configure({ timeout: 1000 })
    await expect(provider.generate({ prompt: 'p' })).rejects.toBe('timed out after 1s')
    await server.close()
    await expect(provider.chat({ messages: [{ role: 'user', content: 'p' }] })).rejects.toMatch(/^could not connect: /)
  })
})

describe('OpenAICompatibleProvider chat', () => {
  const tools: ToolDefinition[] = [
    {
      type: 'function',
      function: { name: 'create_node', description: 'Creates a note', parameters: { type: 'object' } },
    },
  ]

  it.each<[string, Chunking]>([
    ['whole', whole],
    ['one character a message', perChar],
  ])('joins streamed tool-call fragments (%s)', async (_name, chunking) => {
    const stream = sseBody([
      content('Working on it'),
      callFragment({ index: 1, function: { name: 'create_', arguments: '{"title":' } }),
      callFragment({ index: 0, id: 'srv_a', function: { name: 'done', arguments: '' } }),
      callFragment({ index: 1, function: { name: 'node', arguments: '"Paris"}' } }),
      callFragment({ index: 2, id: 'srv_c', function: { arguments: '{}' } }),
      '[DONE]',
    ])
    const { provider } = await setup(sse(stream), chunking)
    const { message } = await provider.chat({ messages: [{ role: 'user', content: 'Make a note' }], tools })
    expect(message).toEqual({
      role: 'assistant',
      content: 'Working on it',
      tool_calls: [
        { id: 'srv_a', type: 'function', function: { name: 'done', arguments: '{}' } },
        { id: 'call_1', type: 'function', function: { name: 'create_node', arguments: '{"title":"Paris"}' } },
      ],
    })
  })

  it('sends the conversation without channel tokens and the tools in their plain form', async () => {
    const { provider, server } = await setup(sse(sseBody([content('ok'), '[DONE]'])))
    const extended = [{ ...tools[0]!, function: { ...tools[0]!.function, strict: true } }] as unknown as ToolDefinition[]
    await provider.chat({
      messages: [
        { role: 'system', content: 'sys' },
        { role: 'assistant', content: '<|channel|>final<|message|>Done.<|end|>', tool_calls: [{ id: 'c1', type: 'function', function: { name: 'a', arguments: '{}' } }] },
        { role: 'tool', content: 'result', tool_call_id: 'c1' },
      ],
      tools: extended,
    })
    expect(bodyOf(server)).toEqual({
      model: 'local-model',
      messages: [
        { role: 'system', content: 'sys' },
        { role: 'assistant', content: 'Done.', tool_calls: [{ id: 'c1', type: 'function', function: { name: 'a', arguments: '{}' } }] },
        { role: 'tool', content: 'result', tool_call_id: 'c1' },
      ],
      stream: true,
      tools: [{ type: 'function', function: { name: 'create_node', description: 'Creates a note', parameters: { type: 'object' } } }],
      tool_choice: 'auto',
    })
  })

  it('reads calls written in the reply text when the stream brought none', async () => {
    const text = '<|channel|>commentary to=create_node <|constrain|>json<|message|>{"title":"A"}'
    const { provider, server } = await setup(sse(sseBody([content(text), '[DONE]'])))
    const { message } = await provider.chat({ messages: [{ role: 'user', content: 'x' }] })
    expect(message).toEqual({
      role: 'assistant',
      content: '',
      tool_calls: [{ id: 'call_0', type: 'function', function: { name: 'create_node', arguments: '{"title":"A"}' } }],
    })
    expect(bodyOf(server)).not.toHaveProperty('tools')
  })

  it('answers what arrived when the stream ends without its end marker', async () => {
    const { provider } = await setup(sse(sseBody([content('cut '), content('short')])))
    const { message } = await provider.chat({ messages: [{ role: 'user', content: 'x' }] })
    expect(message).toEqual({ role: 'assistant', content: 'cut short' })
  })
})

describe('OpenAICompatibleProvider probe and model list', () => {
  it('probes with one token and keeps the reason of a refusal', async () => {
    const { provider, server, native } = await setup({ status: 401, body: 'z'.repeat(300) })
    provider.configure({ apiKey: key })
    expect(await provider.isAvailable()).toBe(false)
    expect(provider.lastAvailabilityError).toBe(`HTTP 401: ${'z'.repeat(200)}`)
    expect(bodyOf(server)).toEqual({ model: 'local-model', messages: [{ role: 'user', content: 'ping' }], max_tokens: 1 })
    expect(server.requests[0]!.headers.authorization).toBe(`Bearer ${key}`)
    expect(native.callsOf('http_request')[0]).toMatchObject({ input: { method: 'POST', timeout_ms: 5000 } })

    server.route('POST', '/v1/chat/completions', { body: '{}' })
    expect(await provider.isAvailable()).toBe(true)
    expect(provider.lastAvailabilityError).toBeNull()
  })

  it('lists the models sorted by name, sending its headers with the list request too', async () => {
    const { provider, server, native } = await setup()
    provider.configure({ apiKey: key })
    server.route('GET', '/v1/models', {
      body: JSON.stringify({ data: [{ id: 'zeta' }, { id: 'm-2', name: 'Alpha' }, { name: 'no id' }, { id: 'beta' }] }),
    })
    expect(await provider.listModels()).toEqual([
      { id: 'm-2', name: 'Alpha' },
      { id: 'beta', name: 'beta' },
      { id: 'zeta', name: 'zeta' },
    ])
    expect(server.requestsTo('GET', '/v1/models')[0]!.headers).toMatchObject({
      'content-type': 'application/json',
      authorization: `Bearer ${key}`,
    })
    expect(native.callsOf('http_request')[0]).toMatchObject({ input: { method: 'GET', timeout_ms: 10000 } })
  })

  it.each<[string, ScriptedAnswer | null]>([
    ['an error status', { status: 500, body: '{"data":[{"id":"a"}]}' }],
    ['a body that is not JSON', { body: 'nope' }],
    ['no data list', { body: '{"models":[]}' }],
    ['no server', null],
  ])('gives an empty list on %s', async (_name, answer) => {
    const { provider, server } = await setup()
    if (answer) server.route('GET', '/v1/models', answer)
    else await server.close()
    expect(await provider.listModels()).toEqual([])
  })
})

describe('OpenAICompatibleProvider keys', () => {
  it('sends the key only in the Authorization header and never shows it', async () => {
    const { provider, server } = await setup(sse('', 401))
    provider.configure({ apiKey: key })
    expect(provider.getConfig()).toEqual({
      apiKey: '***',
      baseUrl: `${server.url}/v1`,
      model: 'local-model',
      timeout: 300000,
      contextLength: 4096,
      hasApiKey: true,
    })
    const failure = await provider.generate({ prompt: 'p' }).catch((e: Error) => e)
    expect(String(failure)).not.toContain(key)
    await provider.isAvailable()
    expect(provider.lastAvailabilityError).not.toContain(key)
    await server.close()
    await provider.listModels()
    await provider.chat({ messages: [{ role: 'user', content: 'x' }] }).catch(() => {})

    expect(server.requests.map((r) => r.headers.authorization)).toEqual([`Bearer ${key}`, `Bearer ${key}`])
    expect(server.requests.every((r) => !r.body.includes(key))).toBe(true)
    expect(JSON.stringify(consoleLines)).not.toContain(key)
    expect(JSON.stringify(provider)).not.toContain(key)
    expect(JSON.stringify({ ...localStorage })).not.toContain(key)
  })

  it('takes an empty key as removal, and leaves fields given empty or zero', async () => {
    const { provider, server } = await setup(sse(sseBody(['[DONE]'])))
    provider.configure({ apiKey: key })
    provider.configure({ apiKey: '', model: '', baseUrl: '', timeout: 0, contextLength: 0 })
    expect(provider.getConfig()).toMatchObject({ apiKey: '', hasApiKey: false, model: 'local-model', timeout: 300000, contextLength: 4096 })
    await provider.generate({ prompt: 'p' })
    expect(server.requests[0]!.headers.authorization).toBeUndefined()
    provider.configure({ model: 'other' })
    expect(provider.getConfig()).toMatchObject({ hasApiKey: false, model: 'other' })
  })
})
