import { describe, expect, it, vi } from 'vitest'
import type { ChatMessage, ToolDefinition } from '../../../src/panels/llm/contract'
import { OpenAIProvider } from '../../../src/panels/llm/openai'
import { installFakeNative, uninstallFakeNative } from '../../fakeNative'
import { startLoopback } from './loopback'
import { keyedProviderHarness } from './keyedHarness'

const key = 'sk-test-0123456789abcdef'
const h = keyedProviderHarness(key)

function provider(withKey = true): OpenAIProvider {
  const p = new OpenAIProvider()
  p.configure({ baseUrl: `${h.server.url}/v1`, model: 'gpt-4o', timeout: 5000, ...(withKey ? { apiKey: key } : {}) })
  return p
}

const completion = (message: object) => ({ body: JSON.stringify({ choices: [{ message }] }) })
const lastBody = () => JSON.parse(h.server.requests[h.server.requests.length - 1]!.body) as Record<string, unknown>

describe('requests', () => {
  it('sends the key as a bearer token on every request, with a content type only on bodies', async () => {
    h.server.route('POST', '/v1/chat/completions', completion({ content: 'ok' }))
    h.server.route('GET', '/v1/models', { body: '{"data":[]}' })
    const p = provider()
    await p.isAvailable()
    await p.listModels()
    await p.generate({ prompt: 'hi' })
    expect(h.server.requests.map((r) => [r.method, r.path, r.headers.authorization, r.headers['content-type']])).toEqual([
      ['POST', '/v1/chat/completions', `Bearer ${key}`, 'application/json'],
      ['GET', '/v1/models', `Bearer ${key}`, undefined],
      ['POST', '/v1/chat/completions', `Bearer ${key}`, 'application/json'],
    ])
    const limits = h.native.callsOf('http_request').map((c) => (c.input as { timeout_ms: number }).timeout_ms)
    expect(limits).toEqual([10000, 10000, 5000])
  })

  it.each([
    ['with a system text', 'Be brief', [{ role: 'system', content: 'Be brief' }, { role: 'user', content: 'Hi' }]],
    ['with an empty system text', '', [{ role: 'user', content: 'Hi' }]],
    ['without a system text', undefined, [{ role: 'user', content: 'Hi' }]],
  ])('generate sends only model and messages %s', async (_, system, messages) => {
    h.server.route('POST', '/v1/chat/completions', completion({ content: 'Hello' }))
    const progress = vi.fn()
    expect(await provider().generate({ prompt: 'Hi', system, onProgress: progress })).toEqual({ content: 'Hello' })
    expect(lastBody()).toEqual({ model: 'gpt-4o', messages })
    expect(progress).not.toHaveBeenCalled()
  })

  it('chat sends the conversation unchanged and the tools rebuilt', async () => {
    h.server.route('POST', '/v1/chat/completions', completion({ content: 'ok' }))
    const messages: ChatMessage[] = [
      { role: 'system', content: 'sys' },
      { role: 'user', content: 'go' },
      { role: 'assistant', content: '', tool_calls: [{ id: 'c1', type: 'function', function: { name: 'f', arguments: '{"a":1}' } }] },
      { role: 'tool', content: 'done', tool_call_id: 'c1' },
    ]
    const tool = { type: 'function', function: { name: 'f', description: 'd', parameters: { type: 'object' }, strict: true }, extra: 1 }
    await provider().chat({ messages, tools: [tool as unknown as ToolDefinition] })
    expect(lastBody()).toEqual({
      model: 'gpt-4o',
      messages,
      tools: [{ type: 'function', function: { name: 'f', description: 'd', parameters: { type: 'object' } } }],
    })
  })

  it('chat leaves `tools` out when the list is empty', async () => {
    h.server.route('POST', '/v1/chat/completions', completion({ content: 'ok' }))
    await provider().chat({ messages: [{ role: 'user', content: 'hi' }], tools: [] })
    expect(lastBody()).not.toHaveProperty('tools')
  })
})

describe('answers', () => {
  it.each([
    [
      'service calls with their ids and argument text',
      { content: null, tool_calls: [{ id: 'call_abc', type: 'function', function: { name: 'create_node', arguments: '{"title": "X"}' } }] },
      { role: 'assistant', content: '', tool_calls: [{ id: 'call_abc', type: 'function', function: { name: 'create_node', arguments: '{"title": "X"}' } }] },
    ],
    ['an empty call list', { content: 'hi', tool_calls: [] }, { role: 'assistant', content: 'hi', tool_calls: [] }],
    // Hosted models do not write calls into text: such text is content.
    ['a call written as text', { content: 'to=create_node {"title":"X"}' }, { role: 'assistant', content: 'to=create_node {"title":"X"}' }],
  ])('chat reads %s', async (_, answer, expected) => {
    h.server.route('POST', '/v1/chat/completions', completion(answer))
    expect((await provider().chat({ messages: [{ role: 'user', content: 'hi' }] })).message).toEqual(expected)
  })

  it('generate answers empty text when the reply has no choice', async () => {
    h.server.route('POST', '/v1/chat/completions', { body: '{"choices":[]}' })
    expect(await provider().generate({ prompt: 'hi' })).toEqual({ content: '' })
  })

  it('lists only ids that begin with "gpt", in locale order', async () => {
    h.server.route('GET', '/v1/models', {
      body: JSON.stringify({ data: ['gpt-4o-mini', 'whisper-1', 'GPT-5', 'gpt-4o', 'gpt-3.5-turbo', 'text-gpt'].map((id) => ({ id })) }),
    })
    expect(await provider().listModels()).toEqual(['gpt-3.5-turbo', 'gpt-4o', 'gpt-4o-mini'].map((id) => ({ id, name: id })))
  })

  it.each([
    ['an error status', { status: 500, body: '{"data":[{"id":"gpt-4o"}]}' }],
    ['a body that is not JSON', { body: 'oops' }],
  ])('lists nothing on %s', async (_, answer) => {
    h.server.route('GET', '/v1/models', answer)
    expect(await provider().listModels()).toEqual([])
  })
})

describe('failures', () => {
  it.each([
    ['the service message of a 401', { status: 401, body: '{"error":{"message":"Incorrect API key provided"}}' }, 'Incorrect API key provided'],
    ['the status of a 500 that is not JSON', { status: 500, body: '<html>bad gateway</html>' }, 'OpenAI error: 500'],
    ['the status of an error body without a message', { status: 429, body: '{"error":{}}' }, 'OpenAI error: 429'],
    // Services quote a refused key back; it must not reach the user's error line.
    ['a service message quoting the key', { status: 401, body: JSON.stringify({ error: { message: `Bad key ${key}.` } }) }, 'Bad key ***.'],
  ])('generate and chat fail with %s', async (_, answer, text) => {
    h.server.route('POST', '/v1/chat/completions', answer)
    await expect(provider().generate({ prompt: 'hi' })).rejects.toThrow(new Error(text))
    await expect(provider().chat({ messages: [{ role: 'user', content: 'hi' }] })).rejects.toThrow(new Error(text))
  })

  it('fails a success whose body is not JSON with the parser message', async () => {
    h.server.route('POST', '/v1/chat/completions', { body: 'not json' })
    await expect(provider().generate({ prompt: 'hi' })).rejects.toThrow(/^Invalid JSON response: /)
  })

  it('fails without a key before sending, and probes nothing', async () => {
    const p = provider(false)
    await expect(p.generate({ prompt: 'hi' })).rejects.toThrow(/^OpenAI API key not configured$/)
    await expect(p.chat({ messages: [] })).rejects.toThrow(/^OpenAI API key not configured$/)
    expect(await p.isAvailable()).toBe(false)
    expect(p.lastAvailabilityError).toBe('No API key configured')
    expect(await p.listModels()).toEqual([])
    expect(h.server.requests).toEqual([])
  })

  it('passes the relay failure through unchanged', async () => {
    const gone = await startLoopback()
    await gone.close()
    h.keyOrigin = gone.url
    const p = new OpenAIProvider()
    p.configure({ apiKey: key, baseUrl: gone.url })
    const failure = await p.generate({ prompt: 'hi' }).catch((e: unknown) => e)
    expect(failure).toEqual(expect.stringMatching(/^could not connect/))
    expect(await p.listModels()).toEqual([])
    expect(await p.isAvailable()).toBe(false)
    expect(p.lastAvailabilityError).toMatch(/^could not connect/)
  })

  it('probes with one token and words a refusal with the status and body, key masked', async () => {
    h.server.route('POST', '/v1/chat/completions', { status: 401, body: `{"error":{"message":"Incorrect API key provided: ${key}"}}` })
    const p = provider()
    expect(await p.isAvailable()).toBe(false)
    expect(p.lastAvailabilityError).toBe('HTTP 401: {"error":{"message":"Incorrect API key provided: ***"}}')
    expect(lastBody()).toEqual({ model: 'gpt-4o', max_tokens: 1, messages: [{ role: 'user', content: 'hi' }] })
    h.server.route('POST', '/v1/chat/completions', completion({ content: 'h' }))
    expect(await p.isAvailable()).toBe(true)
    expect(p.lastAvailabilityError).toBeNull()
  })
})

describe('configure', () => {
  it('keeps a held key on empty text and never shows it', () => {
    const p = new OpenAIProvider()
    expect(p.getConfig()).toMatchObject({ apiKey: '', hasApiKey: false })
    p.configure({ apiKey: key, model: 'gpt-4.1', timeout: 9000 })
    p.configure({ apiKey: '', model: '', timeout: 0, baseUrl: '' })
    expect(p.getConfig()).toEqual({ apiKey: '***', baseUrl: 'https://api.openai.com/v1', model: 'gpt-4.1', timeout: 9000, hasApiKey: true })
  })
})

describe('outside the desktop shell', () => {
  it('reaches the service with the page fetch', async () => {
    uninstallFakeNative()
    h.server.route('POST', '/v1/chat/completions', completion({ content: 'direct' }))
    expect(await provider().generate({ prompt: 'hi' })).toEqual({ content: 'direct' })
    expect(h.server.requests[0]!.headers.authorization).toBe(`Bearer ${key}`)
    h.native = installFakeNative()
  })
})
