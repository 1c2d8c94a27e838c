import { describe, expect, it, vi } from 'vitest'
import { ANTHROPIC_FALLBACK_MODELS, AnthropicProvider } from '../../../src/panels/llm/anthropic'
import type { ChatMessage, ToolCall } from '../../../src/panels/llm/contract'
import { startLoopback } from './loopback'
import { keyedProviderHarness } from './keyedHarness'

const key = 'sk-ant-test-0123456789'
const h = keyedProviderHarness(key)

function provider(withKey = true): AnthropicProvider {
  const p = new AnthropicProvider()
  p.configure({ baseUrl: h.server.url, model: 'claude-x', timeout: 5000, maxTokens: 1024, ...(withKey ? { apiKey: key } : {}) })
  return p
}

const reply = (...content: object[]) => ({ body: JSON.stringify({ content }) })
const lastBody = () => JSON.parse(h.server.requests[h.server.requests.length - 1]!.body) as Record<string, unknown>
const call = (id: string, args: string): ToolCall => ({ id, type: 'function', function: { name: 'create_node', arguments: args } })

describe('requests', () => {
  it('sends the key and version on every request, with a content type only on bodies', async () => {
    h.server.route('POST', '/v1/messages', reply({ type: 'text', text: 'ok' }))
    h.server.route('GET', '/v1/models', { body: '{"data":[]}' })
    const p = provider()
    await p.isAvailable()
    await p.listModels()
    await p.generate({ prompt: 'hi' })
    expect(
      h.server.requests.map((r) => [r.method, r.path, r.headers['x-api-key'], r.headers['anthropic-version'], r.headers['content-type']]),
    ).toEqual([
      ['POST', '/v1/messages', key, '2023-06-01', 'application/json'],
      ['GET', '/v1/models', key, '2023-06-01', undefined],
      ['POST', '/v1/messages', key, '2023-06-01', 'application/json'],
    ])
    expect(h.server.requests[0]!.headers.authorization).toBeUndefined()
    const limits = h.native.callsOf('http_request').map((c) => (c.input as { timeout_ms: number }).timeout_ms)
    expect(limits).toEqual([10000, 10000, 5000])
    expect(JSON.parse(h.server.requests[0]!.body)).toEqual({ model: 'claude-x', max_tokens: 1, messages: [{ role: 'user', content: 'hi' }] })
  })

  it.each([
    ['with a system text', 'Be brief', { system: 'Be brief' }],
    ['without one', undefined, {}],
  ])('generate sends the prompt and the token limit %s', async (_, system, extra) => {
    h.server.route('POST', '/v1/messages', reply({ type: 'text', text: 'Hello' }, { type: 'text', text: ' unread' }))
    const progress = vi.fn()
    expect(await provider().generate({ prompt: 'Hi', system, onProgress: progress })).toEqual({ content: 'Hello' })
    expect(lastBody()).toEqual({ model: 'claude-x', max_tokens: 1024, ...extra, messages: [{ role: 'user', content: 'Hi' }] })
    expect(progress).not.toHaveBeenCalled()
  })

  it('generate answers empty text when the first block is a tool use', async () => {
    h.server.route('POST', '/v1/messages', reply({ type: 'tool_use', id: 't', name: 'f', input: {} }, { type: 'text', text: 'late' }))
    expect(await provider().generate({ prompt: 'Hi' })).toEqual({ content: '' })
  })

  it.each<[string, ChatMessage[], unknown, unknown]>([
    [
      'a tool-using turn: calls in one assistant message, their results in one user message',
      [
        { role: 'system', content: 'sys' },
        { role: 'user', content: 'make two' },
        { role: 'assistant', content: '', tool_calls: [call('a', '{"title":"X"}'), call('b', 'not json')] },
        { role: 'tool', content: 'made X', tool_call_id: 'a' },
        { role: 'tool', content: 'failed', tool_call_id: 'b' },
        { role: 'user', content: 'thanks' },
      ],
      'sys',
      [
        { role: 'user', content: 'make two' },
        {
          role: 'assistant',
          content: [
            { type: 'tool_use', id: 'a', name: 'create_node', input: { title: 'X' } },
            { type: 'tool_use', id: 'b', name: 'create_node', input: {} },
          ],
        },
        {
          role: 'user',
          content: [
            { type: 'tool_result', tool_use_id: 'a', content: 'made X' },
            { type: 'tool_result', tool_use_id: 'b', content: 'failed' },
          ],
        },
        { role: 'user', content: 'thanks' },
      ],
    ],
    [
      'the last of two system messages; an empty assistant text dropped',
      [
        { role: 'system', content: 'first' },
        { role: 'user', content: 'q' },
        { role: 'assistant', content: '' },
        { role: 'system', content: 'second' },
        { role: 'assistant', content: 'an answer' },
      ],
      'second',
      [
        { role: 'user', content: 'q' },
        { role: 'assistant', content: 'an answer' },
      ],
    ],
    [
      'assistant text before its call; a result after plain user text opens its own message',
      [
        { role: 'user', content: 'q' },
        { role: 'assistant', content: 'Let me look.', tool_calls: [call('c', '{}')] },
        { role: 'user', content: 'also this' },
        { role: 'tool', content: 'r' },
      ],
      undefined,
      [
        { role: 'user', content: 'q' },
        {
          role: 'assistant',
          content: [
            { type: 'text', text: 'Let me look.' },
            { type: 'tool_use', id: 'c', name: 'create_node', input: {} },
          ],
        },
        { role: 'user', content: 'also this' },
        { role: 'user', content: [{ type: 'tool_result', tool_use_id: '', content: 'r' }] },
      ],
    ],
  ])('chat translates %s', async (_, messages, system, expected) => {
    h.server.route('POST', '/v1/messages', reply({ type: 'text', text: 'ok' }))
    await provider().chat({ messages })
    const body = lastBody()
    expect(body.system).toEqual(system)
    expect('system' in body).toBe(system !== undefined)
    expect(body.messages).toEqual(expected)
    expect(body).not.toHaveProperty('tools')
  })

  it('chat sends tools with their schema as `input_schema`', async () => {
    h.server.route('POST', '/v1/messages', reply({ type: 'text', text: 'ok' }))
    const parameters = { type: 'object', properties: { title: { type: 'string' } } }
    await provider().chat({
      messages: [{ role: 'user', content: 'q' }],
      tools: [{ type: 'function', function: { name: 'create_node', description: 'Creates a note', parameters } }],
    })
    expect(lastBody()).toMatchObject({ max_tokens: 1024, tools: [{ name: 'create_node', description: 'Creates a note', input_schema: parameters }] })
  })
})

describe('answers', () => {
  it.each([
    [
      'texts joined directly around a call, its input as JSON text',
      [
        { type: 'text', text: 'Making ' },
        { type: 'tool_use', id: 'toolu_1', name: 'create_node', input: { title: 'X', x: 1 } },
        { type: 'thinking', thinking: 'skipped' },
        { type: 'text', text: 'it.' },
      ],
      {
        role: 'assistant',
        content: 'Making it.',
        tool_calls: [{ id: 'toolu_1', type: 'function', function: { name: 'create_node', arguments: '{"title":"X","x":1}' } }],
      },
    ],
    ['text only, no call list', [{ type: 'text', text: 'to=create_node {"title":"X"}' }], { role: 'assistant', content: 'to=create_node {"title":"X"}' }],
    ['no blocks', [], { role: 'assistant', content: '' }],
  ])('chat reads %s', async (_, content, expected) => {
    h.server.route('POST', '/v1/messages', reply(...content))
    expect((await provider().chat({ messages: [{ role: 'user', content: 'q' }] })).message).toEqual(expected)
  })

  it('lists the service models by display name, falling back to the id', async () => {
    h.server.route('GET', '/v1/models', {
      body: JSON.stringify({ data: [{ id: 'claude-b', display_name: 'Zeta' }, { id: 'claude-a' }, { id: 'claude-c', display_name: 'Alpha' }] }),
    })
    expect(await provider().listModels()).toEqual([
      { id: 'claude-c', name: 'Alpha' },
      { id: 'claude-a', name: 'claude-a' },
      { id: 'claude-b', name: 'Zeta' },
    ])
  })

  it.each([
    ['an empty list', { body: '{"data":[]}' }],
    ['an error status', { status: 401, body: '{"error":{"message":"invalid x-api-key"}}' }],
    ['a body that is not JSON', { body: 'oops' }],
  ])('offers the six fixed models on %s', async (_, answer) => {
    h.server.route('GET', '/v1/models', answer)
    const models = await provider().listModels()
    expect(models).toEqual(ANTHROPIC_FALLBACK_MODELS)
    expect(models.map((m) => m.id)).toEqual([
      'claude-sonnet-4-20250514',
      'claude-3-7-sonnet-20250219',
      'claude-3-5-sonnet-20241022',
      'claude-3-5-haiku-20241022',
      'claude-3-opus-20240229',
      'claude-3-haiku-20240307',
    ])
  })

  it('offers the fixed models when the relay fails', async () => {
    const gone = await startLoopback()
    await gone.close()
    h.keyOrigin = gone.url
    const p = new AnthropicProvider()
    p.configure({ apiKey: key, baseUrl: gone.url })
    expect(await p.listModels()).toEqual(ANTHROPIC_FALLBACK_MODELS)
    await expect(p.chat({ messages: [{ role: 'user', content: 'q' }] })).rejects.toMatch(/^could not connect/)
  })
})

describe('failures', () => {
  it.each([
    ['the service message', { status: 400, body: '{"type":"error","error":{"type":"invalid_request_error","message":"max_tokens too large"}}' }, 'max_tokens too large'],
    ['the status of a body that is not JSON', { status: 529, body: 'Overloaded' }, 'Anthropic error: 529'],
    ['the status of an error without a message', { status: 500, body: '{"error":{"message":""}}' }, 'Anthropic error: 500'],
    ['a service message with the key masked', { status: 401, body: JSON.stringify({ error: { message: `key ${key} refused` } }) }, 'key *** refused'],
  ])('generate and chat fail with %s', async (_, answer, text) => {
    h.server.route('POST', '/v1/messages', answer)
    await expect(provider().generate({ prompt: 'hi' })).rejects.toThrow(new Error(text))
    await expect(provider().chat({ messages: [{ role: 'user', content: 'hi' }] })).rejects.toThrow(new Error(text))
  })

  it('fails a success whose body is not JSON with the parser message', async () => {
    h.server.route('POST', '/v1/messages', { body: '<html>' })
    await expect(provider().chat({ messages: [{ role: 'user', content: 'q' }] })).rejects.toThrow(/^Invalid JSON response: /)
  })

  it('without a key fails before sending, probes nothing and lists nothing', async () => {
    const p = provider(false)
    await expect(p.generate({ prompt: 'hi' })).rejects.toThrow(/^Anthropic API key not configured$/)
    await expect(p.chat({ messages: [] })).rejects.toThrow(/^Anthropic API key not configured$/)
    expect(await p.isAvailable()).toBe(false)
    expect(p.lastAvailabilityError).toBe('No API key configured')
    expect(await p.listModels()).toEqual([])
    expect(h.server.requests).toEqual([])
  })

  it('words a refused probe with the status and the body, key masked', async () => {
    h.server.route('POST', '/v1/messages', { status: 401, body: `{"error":{"message":"bad key ${key}"}}` })
    const p = provider()
    expect(await p.isAvailable()).toBe(false)
    expect(p.lastAvailabilityError).toBe('HTTP 401: {"error":{"message":"bad key ***"}}')
  })
})

describe('configure', () => {
  it('keeps a held key on empty text, takes the token limit and never shows the key', () => {
    const p = new AnthropicProvider()
    expect(p.getConfig()).toEqual({
      apiKey: '',
      baseUrl: 'https://api.anthropic.com',
      model: 'claude-3-5-sonnet-20241022',
      timeout: 60000,
      maxTokens: 4096,
      hasApiKey: false,
    })
    p.configure({ apiKey: key, maxTokens: 2048, contextLength: 99 })
    p.configure({ apiKey: '', maxTokens: 0, model: '' })
    expect(p.getConfig()).toMatchObject({ apiKey: '***', hasApiKey: true, maxTokens: 2048, model: 'claude-3-5-sonnet-20241022' })
    expect(p.getConfig()).not.toHaveProperty('contextLength')
  })
})
