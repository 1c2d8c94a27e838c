// The set-up of the hosted providers' tests: one loopback server for the file, the fake native
// with the relay stand-ins for each test, every console line caught, and after each test the
// check that the key went nowhere but the headers of requests to the one allowed origin.
import { afterAll, afterEach, beforeAll, beforeEach, expect, vi } from 'vitest'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { startLoopback, type LoopbackServer } from './loopback'
import { installRelayStandIns } from './relayStandIns'

export interface KeyedHarness {
  server: LoopbackServer
  native: FakeNative
  consoleLines: unknown[][]
  /** The one origin the key may travel to in the current test (the server's, unless changed). */
  keyOrigin: string
}

export function keyedProviderHarness(key: string): KeyedHarness {
  const h = { consoleLines: [] } as unknown as KeyedHarness
  beforeAll(async () => {
    h.server = await startLoopback()
  })
  afterAll(() => h.server.close())
  beforeEach(() => {
    h.server.requests.length = 0
    h.native = installFakeNative()
    installRelayStandIns(h.native)
    h.consoleLines = []
    h.keyOrigin = h.server.url
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void h.consoleLines.push(args))
    }
  })
  afterEach(() => {
    // Whatever a test did, the key went nowhere but the headers.
    expect(JSON.stringify(h.consoleLines)).not.toContain(key)
    expect(JSON.stringify({ ...localStorage })).not.toContain(key)
    for (const call of h.native.callsOf('http_request')) {
      const input = call.input as { url: string; body?: string }
      expect(input.url.startsWith(`${h.keyOrigin}/`)).toBe(true)
      expect(input.body ?? '').not.toContain(key)
    }
    uninstallFakeNative()
  })
  return h
}
