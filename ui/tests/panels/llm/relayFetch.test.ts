import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { HttpRequestInput } from '../../../src/bridge/contracts'
import { probeAvailability, relayFetch, type RelayFetchOptions } from '../../../src/panels/llm/relayFetch'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { startLoopback, type LoopbackServer } from './loopback'
import { installRelayStandIns } from './relayStandIns'

let server: LoopbackServer | undefined

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(async () => {
  await server?.close()
  server = undefined
  uninstallFakeNative()
  vi.restoreAllMocks()
})

const consoleText = () =>
  vi
    .mocked(console.error)
    .mock.calls.map((args) => args.map(String).join(' '))
    .join('\n')

describe('relayFetch inside the shell', () => {
  let native: FakeNative
  let inputs: HttpRequestInput[]

  function answer(status: number, body: string) {
    native.handle('http_request', ({ input }) => {
      inputs.push(input)
      return { status, body }
    })
  }

  beforeEach(() => {
    native = installFakeNative()
    inputs = []
    answer(200, '{}')
  })

  it.each<[string, RelayFetchOptions['headers'], Record<string, string>]>([
    ['a plain map', { Authorization: 'Bearer k', 'Content-Type': 'application/json' }, { Authorization: 'Bearer k', 'Content-Type': 'application/json' }],
    ['a list of pairs', [['Authorization', 'Bearer k'], ['Content-Type', 'application/json']], { Authorization: 'Bearer k', 'Content-Type': 'application/json' }],
    // A header collection keeps names in lower case, as the page's fetch would send them.
    ['a header collection', new Headers({ Authorization: 'Bearer k' }), { authorization: 'Bearer k' }],
    ['no headers', undefined, {}],
  ])('sends headers given as %s as one map', async (_label, headers, expected) => {
    await relayFetch('http://127.0.0.1:9/x', { headers })
    expect(inputs[0]!.headers).toEqual(expected)
  })

  it.each<[number | undefined, number]>([
    [undefined, 60000],
    [0, 60000],
    [1500, 1500],
  ])('connectTimeout %s gives timeout_ms %i', async (connectTimeout, timeout) => {
    await relayFetch('http://127.0.0.1:9/x', connectTimeout === undefined ? {} : { connectTimeout })
    expect(inputs[0]!.timeout_ms).toBe(timeout)
  })

  it('sends the method and body as given, GET and no body key by default', async () => {
    await relayFetch('http://127.0.0.1:9/a')
    await relayFetch('http://127.0.0.1:9/b', { method: 'POST', body: '{"q":1}' })
    expect(native.callsOf('http_request')).toEqual([
      { input: { url: 'http://127.0.0.1:9/a', method: 'GET', headers: {}, timeout_ms: 60000 } },
      { input: { url: 'http://127.0.0.1:9/b', method: 'POST', headers: {}, body: '{"q":1}', timeout_ms: 60000 } },
    ])
    expect(Object.keys(inputs[0]!)).not.toContain('body')
  })

  it.each([
    [200, true],
    [204, true],
    [299, true],
    [301, false],
    [404, false],
    [500, false],
  ])('status %i is an answer with ok %s', async (status, ok) => {
    answer(status, 'body text')
    const response = await relayFetch('http://127.0.0.1:9/x')
    expect([response.ok, response.status, response.statusText, [...response.headers.keys()]]).toEqual([ok, status, '', []])
    expect(await response.text()).toBe('body text')
  })

  it('json() parses the body', async () => {
    answer(200, '{"data":[1,2]}')
    expect(await (await relayFetch('http://127.0.0.1:9/x')).json()).toEqual({ data: [1, 2] })
  })

  it('json() of a body that is no JSON logs its first 200 characters and fails with the parser\'s message', async () => {
    const body = `<html>${'x'.repeat(300)}`
    answer(502, body)
    let parserMessage = ''
    try {
      JSON.parse(body)
    } catch (e) {
      parserMessage = (e as Error).message
    }
    const response = await relayFetch('http://127.0.0.1:9/x')
    await expect(response.json()).rejects.toThrow(new Error(`Invalid JSON response: ${parserMessage}`))
    expect(vi.mocked(console.error).mock.calls).toEqual([
      ['[Relay] Failed to parse API response as JSON:', body.slice(0, 200)],
    ])
  })

  it('a relay failure reaches the caller unchanged; its console line holds the origin and the text only', async () => {
    const failure = 'could not connect: Connection refused'
    native.handle('http_request', () => {
      throw failure
    })
    const call = relayFetch('https://api.example.test/v1/chat?session=s-77', {
      method: 'POST',
      headers: { Authorization: 'Bearer sk-secret-key' },
      body: '{"prompt":"private words"}',
    })
    await expect(call).rejects.toBe(failure)
    const logged = consoleText()
    expect(logged).toContain('https://api.example.test')
    expect(logged).toContain(failure)
    for (const hidden of ['sk-secret-key', 'private words', '/v1/chat', 's-77']) expect(logged).not.toContain(hidden)
  })

  it('through the relay stand-in, a loopback server gets the request and its 404 comes back as an answer', async () => {
    server = await startLoopback({
      'POST /v1/thing': { status: 404, headers: { 'Content-Type': 'application/json' }, body: '{"error":"no such thing"}' },
    })
    installRelayStandIns(native)
    const response = await relayFetch(`${server.url}/v1/thing`, {
      method: 'POST',
      headers: [['X-Api-Key', 'k1']],
      body: '{"a":1}',
    })
    expect([response.ok, response.status]).toEqual([false, 404])
    expect(await response.json()).toEqual({ error: 'no such thing' })
    const [request] = server.requestsTo('POST', '/v1/thing')
    expect([request?.headers['x-api-key'], request?.body]).toEqual(['k1', '{"a":1}'])
  })
})

describe('relayFetch outside the shell', () => {
  it('uses the page\'s fetch: the server sees the headers and body, any status is an answer', async () => {
    server = await startLoopback({
      'POST /echo': (request) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: request.body }),
      'GET /missing': { status: 404, body: 'not here' },
    })
    const response = await relayFetch(`${server.url}/echo`, {
      method: 'POST',
      headers: [['X-Test', 'yes']],
      body: '{"n":3}',
      connectTimeout: 5,
    })
    expect([response.ok, response.status]).toEqual([true, 200])
    expect(await response.json()).toEqual({ n: 3 })
    expect(server.requestsTo('POST', '/echo')[0]?.headers['x-test']).toBe('yes')

    const missing = await relayFetch(`${server.url}/missing`)
    expect([missing.ok, missing.status, await missing.text()]).toEqual([false, 404, 'not here'])
  })
})

describe('probeAvailability', () => {
  const response = (status: number, body?: string) => ({
    ok: status >= 200 && status <= 299,
    status,
    ...(body !== undefined ? { text: async () => body } : {}),
  })
  const long = 'e'.repeat(500)

  it.each<[string, () => Promise<ReturnType<typeof response>>, { available: boolean; reason: string | null }]>([
    ['a success', async () => response(200, 'fine'), { available: true, reason: null }],
    ['401 with a long body', async () => response(401, long), { available: false, reason: `HTTP 401: ${long.slice(0, 200)}` }],
    ['500 with an empty body', async () => response(500, ''), { available: false, reason: 'HTTP 500' }],
    ['a response that cannot give text', async () => response(503), { available: false, reason: 'HTTP 503' }],
    [
      'a body that fails to read',
      async () => ({ ok: false, status: 502, text: () => Promise.reject(new Error('reset')) }),
      { available: false, reason: 'HTTP 502' },
    ],
    ['a failure to send', () => Promise.reject(new Error('Failed to fetch')), { available: false, reason: 'Failed to fetch' }],
    ['a relay text thrown', () => Promise.reject('timed out after 5s'), { available: false, reason: 'timed out after 5s' }],
  ])('%s', async (_label, send, expected) => {
    expect(await probeAvailability(send)).toEqual(expected)
  })
})
