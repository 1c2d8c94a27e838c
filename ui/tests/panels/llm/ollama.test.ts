import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { ChatMessage } from '../../../src/panels/llm/contract'
import { OllamaProvider } from '../../../src/panels/llm/ollama'
import { startLoopback, type LoopbackServer } from './loopback'

let server: LoopbackServer

beforeAll(async () => {
  server = await startLoopback()
})
afterAll(() => server.close())
beforeEach(() => {
  server.requests.length = 0
})

function provider(timeout?: number): OllamaProvider {
  const p = new OllamaProvider()
  p.configure({ baseUrl: server.url, model: 'qwen3', contextLength: 8192, timeout })
  return p
}

const lastBody = () => JSON.parse(server.requests[server.requests.length - 1]!.body) as Record<string, unknown>
const ndjson = (...lines: object[]) => lines.map((l) => `${JSON.stringify(l)}\n`).join('')

describe('generate', () => {
  it.each([
    ['without system or progress', {}, { model: 'qwen3', prompt: 'Hi', stream: false, options: { num_ctx: 8192 } }],
    ['with a system text', { system: 'Be brief' }, { model: 'qwen3', prompt: 'Hi', system: 'Be brief', stream: false, options: { num_ctx: 8192 } }],
  ])('sends the exact body %s and answers `response`', async (_, extra, expected) => {
    server.route('POST', '/api/generate', { body: JSON.stringify({ response: 'Hello', done: true }) })
    expect(await provider().generate({ prompt: 'Hi', ...extra })).toEqual({ content: 'Hello' })
    expect(lastBody()).toEqual(expected)
    expect(server.requests[0]!.headers['content-type']).toBe('application/json')
  })

  it('answers empty text when the reply has no `response`', async () => {
    server.route('POST', '/api/generate', { body: '{"done":true}' })
    expect(await provider().generate({ prompt: 'Hi' })).toEqual({ content: '' })
  })

  it('streams NDJSON, joining a two-byte character split between writes', async () => {
    const bytes = Buffer.from(
      ndjson({ response: 'Caf' }, { response: 'é au ' }, { response: '' }) + '\n  \n' + ndjson({ response: 'lait' }, { done: true }),
      'utf8',
    )
    const split = bytes.indexOf(0xc3) + 1 // between the two bytes of "é"
    server.route('POST', '/api/generate', {
      headers: { 'content-type': 'application/x-ndjson' },
      writes: [bytes.subarray(0, split), { data: bytes.subarray(split), delayMs: 20 }],
    })
    const seen: string[] = []
    const result = await provider().generate({ prompt: 'Hi', onProgress: (t) => seen.push(t) })
    expect(result.content).toBe('Café au lait')
    expect(seen).toEqual(['Caf', 'Café au ', 'Café au lait'])
    expect(lastBody().stream).toBe(true)
  })

  it('reads a last line that has no line feed', async () => {
    server.route('POST', '/api/generate', { body: '{"response":"a"}\n{"response":"b"}' })
    expect((await provider().generate({ prompt: 'Hi', onProgress: () => {} })).content).toBe('ab')
  })

  it('fails on an error line instead of answering the partial text', async () => {
    server.route('POST', '/api/generate', {
      writes: [ndjson({ response: 'Par' }), { data: ndjson({ error: 'model runner crashed' }), delayMs: 10 }],
    })
    const seen: string[] = []
    await expect(provider().generate({ prompt: 'Hi', onProgress: (t) => seen.push(t) })).rejects.toThrow(
      /^Ollama error: model runner crashed$/,
    )
    expect(seen).toEqual(['Par'])
  })

  it('fails with the parser message on a line that is not JSON', async () => {
    server.route('POST', '/api/generate', { body: '{"response":"a"}\nnot json\n' })
    const failure = await provider()
      .generate({ prompt: 'Hi', onProgress: () => {} })
      .catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(SyntaxError)
  })
})

describe('chat', () => {
  const route = (message: unknown) => server.route('POST', '/api/chat', { body: JSON.stringify({ message }) })

  it('sends assistant call arguments as objects and leaves the rest of the conversation as it is', async () => {
    route({ role: 'assistant', content: 'ok' })
    const call = (id: string, args: string) => ({ id, type: 'function' as const, function: { name: 'create_node', arguments: args } })
    const messages: ChatMessage[] = [
      { role: 'system', content: 'sys' },
      { role: 'user', content: 'make two' },
      { role: 'assistant', content: '', tool_calls: [call('a', '{"title":"X"}'), call('b', 'not json'), call('c', '[1,2]')] },
      { role: 'tool', content: 'done', tool_call_id: 'a' },
    ]
    const tools = [{ type: 'function' as const, function: { name: 'create_node', description: 'd', parameters: { type: 'object' } } }]
    await provider().chat({ messages, tools })
    expect(lastBody()).toEqual({
      model: 'qwen3',
      messages: [
        messages[0],
        messages[1],
        {
          role: 'assistant',
          content: '',
          tool_calls: [
            { id: 'a', type: 'function', function: { name: 'create_node', arguments: { title: 'X' } } },
            { id: 'b', type: 'function', function: { name: 'create_node', arguments: {} } },
            { id: 'c', type: 'function', function: { name: 'create_node', arguments: {} } },
          ],
        },
        messages[3],
      ],
      tools,
      stream: false,
      options: { num_ctx: 8192 },
    })
    // The caller's records keep their text arguments.
    expect(messages[2]!.tool_calls![0]!.function.arguments).toBe('{"title":"X"}')
  })

  it('leaves `tools` out when the request has none', async () => {
    route({ role: 'assistant', content: 'ok' })
    await provider().chat({ messages: [{ role: 'user', content: 'hi' }] })
    expect(lastBody()).not.toHaveProperty('tools')
  })

  const textCall = 'to=create_node {"title":"Paris"}'
  it.each([
    [
      'native calls renumbered, unnamed dropped, arguments as text',
      { role: 'assistant', content: '', tool_calls: [{ id: 'srv-9', function: { name: 'create_node', arguments: { title: 'X' } } }, { function: { arguments: {} } }] },
      { role: 'assistant', content: '', tool_calls: [{ id: 'call_0', type: 'function', function: { name: 'create_node', arguments: '{"title":"X"}' } }] },
    ],
    [
      'an empty native list keeps the content unsearched',
      { role: 'assistant', content: textCall, tool_calls: [] },
      { role: 'assistant', content: textCall, tool_calls: [] },
    ],
    [
      'a call written in the text when there is no list',
      { role: 'assistant', content: textCall },
      { role: 'assistant', content: '', tool_calls: [{ id: 'call_0', type: 'function', function: { name: 'create_node', arguments: '{"title":"Paris"}' } }] },
    ],
    ['a reply without a message', undefined, { role: 'assistant', content: '' }],
    ['the role the service gives', { role: 'tool', content: 'x' }, { role: 'tool', content: 'x' }],
  ])('reads %s', async (_, answer, expected) => {
    route(answer)
    expect((await provider().chat({ messages: [{ role: 'user', content: 'hi' }] })).message).toEqual(expected)
  })
})

describe('failures', () => {
  type Operation = (p: OllamaProvider) => Promise<unknown>
  const operations: [string, string, Operation][] = [
    ['chat', '/api/chat', (p) => p.chat({ messages: [{ role: 'user', content: 'hi' }] })],
    ['generate', '/api/generate', (p) => p.generate({ prompt: 'hi' })],
    ['streamed generate', '/api/generate', (p) => p.generate({ prompt: 'hi', onProgress: () => {} })],
  ]

  // Used to hang for ever once the head had arrived: the timer stopped at the head.
  it.each(operations)('%s times out on a body that stalls after the head', async (_, path, run) => {
    server.route('POST', path, { writes: ['{"message":{"role":"assis'], stall: true })
    await expect(run(provider(300))).rejects.toThrow(/^Request timed out$/)
  })

  it.each(operations)('%s times out on a server slow to answer', async (_, path, run) => {
    server.route('POST', path, { headDelayMs: 1000, body: '{}' })
    await expect(run(provider(200))).rejects.toThrow(/^Request timed out$/)
  })

  it.each(operations)('%s fails with the status of a refused request', async (_, path, run) => {
    server.route('POST', path, { status: 404, body: '{"error":"model \\"qwen3\\" not found"}' })
    await expect(run(provider())).rejects.toThrow(/^Ollama error: 404$/)
  })

  it.each(operations)('%s names the way to start the server when none listens', async (_, __, run) => {
    const gone = await startLoopback()
    await gone.close()
    const p = new OllamaProvider()
    p.configure({ baseUrl: gone.url })
    await expect(run(p)).rejects.toThrow(/^Cannot connect to Ollama\. Start it with: ollama serve$/)
  })
})

describe('probe and models', () => {
  it('probes with one token and clears the last error on success', async () => {
    server.route('POST', '/api/chat', { status: 500, body: 'out of memory' })
    const p = provider()
    expect(await p.isAvailable()).toBe(false)
    expect(p.lastAvailabilityError).toBe('HTTP 500: out of memory')
    server.route('POST', '/api/chat', { body: '{"message":{"role":"assistant","content":"h"}}' })
    expect(await p.isAvailable()).toBe(true)
    expect(p.lastAvailabilityError).toBeNull()
    expect(lastBody()).toEqual({ model: 'qwen3', messages: [{ role: 'user', content: 'hi' }], stream: false, options: { num_predict: 1 } })
  })

  it('reports a failure to connect as the reason', async () => {
    const gone = await startLoopback()
    await gone.close()
    const p = new OllamaProvider()
    p.configure({ baseUrl: gone.url })
    expect(await p.isAvailable()).toBe(false)
    expect(p.lastAvailabilityError).toEqual(expect.any(String))
    expect(p.lastAvailabilityError).not.toBe('')
  })

  it.each([
    ['the listed names', { body: '{"models":[{"name":"llama3.2:latest"},{"name":"qwen3:8b"}]}' }, ['llama3.2:latest', 'qwen3:8b']],
    ['nothing without `models`', { body: '{}' }, []],
    ['nothing on an error status', { status: 500, body: '{"models":[{"name":"x"}]}' }, []],
    ['nothing for a body that is not JSON', { body: '<html>' }, []],
  ])('lists %s', async (_, answer, names) => {
    server.route('GET', '/api/tags', answer)
    expect(await provider().listModels()).toEqual(names.map((n) => ({ id: n, name: n })))
  })
})

describe('configure', () => {
  it('leaves a field on empty text or zero and reports its four fields', () => {
    const p = new OllamaProvider()
    p.configure({ baseUrl: 'http://localhost:11500', model: 'mistral', contextLength: 2048, timeout: 1000, apiKey: 'k' })
    p.configure({ baseUrl: '', model: '', contextLength: 0, timeout: 0 })
    expect(p.getConfig()).toEqual({ baseUrl: 'http://localhost:11500', model: 'mistral', contextLength: 2048, timeout: 1000 })
  })
})
