// The address check in front of every model-chosen page fetch, through the real URL parser.
import { describe, expect, it } from 'vitest'
import { isBlockedHost, isSafeFetchUrl } from '../../../src/panels/agent/fetchSafety'

describe('isSafeFetchUrl', () => {
  it.each([
    ['https://example.org/a', true],
    ['HTTP://example.org/', true],
    ['http://user:pw@example.org:8080/p?q#f', true],
    ['http://172.32.0.1/', true],
    ['http://172.15.255.255/', true],
    ['http://100.64.0.1/', true],
    ['http://[2001:db8::1]/', true],
    ['http://[::ffff:203.0.113.7]/', true],
    ['http://[64:ff9b::808:808]/', true],
    ['http://[::808:808]/', true],
    ['http://notlocalhost/', true],
    ['http://localhost.example.org/', true],
    ['http://fcexample.org/', true],
    ['file:///etc/passwd', false],
    ['ftp://example.org/', false],
    ['data:text/plain,hi', false],
    ['javascript:alert(1)', false],
    ['http://10.1.2.3/', false],
    ['http://172.16.0.1/', false],
    ['http://172.31.255.255/', false],
    ['http://192.168.0.10/', false],
    ['http://169.254.169.254/latest/meta-data', false],
    ['http://0.0.0.0/', false],
    ['http://127.0.0.1:8080/', false],
    ['http://2130706433/', false],
    ['http://0x7f.1/', false],
    ['http://0177.0.0.1/', false],
    ['http://127.0.0.1./', false],
    ['http://localhost:8080/', false],
    ['http://LOCALHOST/', false],
    ['http://localhost./', false],
    ['http://a.localhost/', false],
    ['http://a.b.localhost./', false],
    ['http://printer.local/', false],
    ['http://x.local./', false],
    ['http://metadata.google.internal/', false],
    ['http://metadata.google.internal./', false],
    ['http://[::1]/', false],
    ['http://[::]/', false],
    ['http://[0:0:0:0:0:0:0:1]/', false],
    ['http://[fe80::1]/', false],
    ['http://[fd12:3456::1]/', false],
    ['http://[fc00::]/', false],
    ['http://[::ffff:127.0.0.1]/', false],
    ['http://[::ffff:7f00:1]/', false],
    ['http://[::ffff:a00:1]/', false],
    ['http://[::ffff:0:0]/', false],
    ['http://[::127.0.0.1]/', false],
    ['http://[::a00:1]/', false],
    ['http://[64:ff9b::a00:1]/', false],
    ['http://[64:ff9b::127.0.0.1]/', false],
    ['http://[64:ff9b::c0a8:1]/', false],
    ['http://[64:ff9b::]/', false],
    ['example.org', false],
    ['//example.org/', false],
    ['', false],
    ['http://', false],
    [42, false],
    [null, false],
  ])('%s passes: %s', (url, passes) => {
    expect(isSafeFetchUrl(url)).toBe(passes)
  })
})

describe('isBlockedHost', () => {
  // Hosts as a caller might hand them over without the URL parser's normalising.
  it.each([
    ['example.org', false],
    ['[2001:db8::1]', false],
    ['2001:db8::1', false],
    ['::ffff:203.0.113.7', false],
    ['64:ff9b::cb00:7107', false],
    ['64:ff9b:1::a00:1', false],
    ['localhost..', false],
    ['localhost', true],
    ['Localhost.', true],
    ['printer.LOCAL', true],
    ['[::1]', true],
    ['[FE80::1]', true],
    ['0:0:0:0:0:ffff:7f00:1', true],
    ['64:ff9b:0:0:0:0:a9fe:a9fe', true],
    ['64:ff9b::10.0.0.1', true],
    ['::ffff:192.168.1.1', true],
    ['192.168.1.1.', true],
  ])('%s blocked: %s', (host, blocked) => {
    expect(isBlockedHost(host)).toBe(blocked)
  })
})
