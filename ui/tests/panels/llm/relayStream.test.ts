import { afterEach, describe, expect, it } from 'vitest'
import { shellUnavailableText } from '../../../src/bridge/invoke'
import { relayStream } from '../../../src/panels/llm/relayStream'
import { installFakeNative, uninstallFakeNative } from '../../fakeNative'
import { startLoopback, type LoopbackServer } from './loopback'
import { installRelayStandIns, perChar } from './relayStandIns'

let server: LoopbackServer | undefined

afterEach(async () => {
  await server?.close()
  server = undefined
  uninstallFakeNative()
})

describe('relayStream', () => {
  // First in the file: the bridge keeps the shell's interface once it has loaded it.
  it('fails outside the desktop shell, which alone has the relay', async () => {
    await expect(relayStream('http://127.0.0.1:1/', { onChunk: () => {} })).rejects.toBe(shellUnavailableText('createChannel'))
  })

  it('hands every piece to onChunk in order and answers the status after the body', async () => {
    const native = installFakeNative()
    installRelayStandIns(native, perChar)
    server = await startLoopback({ 'POST /x': { status: 503, body: 'né' } })
    const events: string[] = []
    const status = await relayStream(`${server.url}/x`, {
      headers: { 'Content-Type': 'application/json' },
      body: '{"a":1}',
      onChunk: (chunk) => events.push(chunk),
    }).then((s) => (events.push(`status ${s}`), s))
    expect(status).toBe(503)
    expect(events).toEqual(['n', 'é', 'status 503'])
    expect(server.requests[0]).toMatchObject({ method: 'POST', body: '{"a":1}', headers: { 'content-type': 'application/json' } })
  })

  it.each([
    [{}, { method: 'POST', headers: {}, timeout_ms: 60000 }],
    [{ connectTimeout: 0, method: 'GET' }, { method: 'GET', headers: {}, timeout_ms: 60000 }],
    [{ connectTimeout: 2500, body: 'b' }, { method: 'POST', headers: {}, body: 'b', timeout_ms: 2500 }],
  ])('sends %j as the input %j', async (options, input) => {
    const native = installFakeNative()
    native.handle('http_stream_request', () => 200)
    await relayStream('http://127.0.0.1:9/v1', { ...options, onChunk: () => {} })
    const [args] = native.callsOf('http_stream_request')
    expect(args!.input).toEqual({ url: 'http://127.0.0.1:9/v1', ...input })
    expect(args!.onChunk).toMatchObject({ id: expect.any(Number) })
  })
})
