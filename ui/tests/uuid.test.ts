import { afterEach, describe, expect, it, vi } from 'vitest'
import { randomUuid } from '../src/bridge/uuid'
import { clearAll, notify } from '../src/stores/notifications'

const v4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
const realCrypto = globalThis.crypto

// A page where only the byte generator is there, as outside a secure context.
function bytesOnly(fill?: number) {
  vi.stubGlobal('crypto', {
    getRandomValues: (a: Uint8Array) => (fill === undefined ? realCrypto.getRandomValues(a) : a.fill(fill)),
  })
}

afterEach(() => {
  vi.unstubAllGlobals()
  clearAll()
})

describe('randomUuid', () => {
  it('takes the generator of a secure context', () => {
    vi.stubGlobal('isSecureContext', true)
    const spy = vi.spyOn(realCrypto, 'randomUUID').mockReturnValue('11111111-2222-4333-8444-555555555555')
    expect(randomUuid()).toBe('11111111-2222-4333-8444-555555555555')
    expect(spy).toHaveBeenCalledOnce()
  })

  it.each([
    ['an insecure context that still has randomUUID', false, true],
    ['a page without randomUUID', true, false],
  ])('builds distinct version-4 UUIDs from random bytes in %s', (_, secure, hasRandomUuid) => {
    vi.stubGlobal('isSecureContext', secure)
    const spy = vi.fn(() => realCrypto.randomUUID())
    vi.stubGlobal('crypto', {
      getRandomValues: (a: Uint8Array) => realCrypto.getRandomValues(a),
      ...(hasRandomUuid ? { randomUUID: spy } : {}),
    })
    const ids = new Set(Array.from({ length: 200 }, () => randomUuid()))
    expect(spy).not.toHaveBeenCalled()
    expect(ids.size).toBe(200)
    for (const id of ids) expect(id).toMatch(v4)
  })

  it.each([
    [0xff, 'ffffffff-ffff-4fff-bfff-ffffffffffff'],
    [0x00, '00000000-0000-4000-8000-000000000000'],
  ])('sets only the version and variant bits when every byte is %i', (fill, expected) => {
    bytesOnly(fill)
    expect(randomUuid()).toBe(expected)
  })

  it('names toasts where only the byte generator exists', () => {
    bytesOnly()
    expect(notify('info', 'hello')).toMatch(v4)
  })
})
