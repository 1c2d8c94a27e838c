// The check a model-chosen web address must pass before anything is fetched: http or https to a
// public host. The native fetch guards again after name resolution and on every redirect; this
// check keeps literal local addresses and reserved names from ever reaching it.

const DOTTED_IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/
const TRAILING_IPV4 = /:(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})$/
const HEX_GROUP = /^[0-9a-f]{1,4}$/

// RFC 6761 reserves the whole "localhost" domain, not only the name itself.
const BLOCKED_NAME_SUFFIXES = ['.localhost', '.local', '.internal']

function isBlockedIpv4(a: number, b: number): boolean {
  if (a === 127 || a === 10 || a === 0) return true
  return (a === 169 && b === 254) || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31)
}

/** The eight 16-bit groups of an IPv6 address in hexadecimal notation, or null when it is not one. */
function ipv6Groups(text: string): number[] | null {
  const halves = text.split('::')
  if (halves.length > 2) return null
  const split = (part: string) => (part === '' ? [] : part.split(':'))
  const head = split(halves[0]!)
  const tail = halves.length === 2 ? split(halves[1]!) : []
  if (![...head, ...tail].every((group) => HEX_GROUP.test(group))) return null
  const missing = 8 - head.length - tail.length
  if (halves.length === 2 ? missing < 1 : missing !== 0) return null
  return [...head, ...Array<string>(missing).fill('0'), ...tail].map((group) => parseInt(group, 16))
}

// The URL parser writes the IPv4 part of an IPv4-mapped (::ffff:0:0/96), IPv4-compatible (::/96)
// or NAT64 (64:ff9b::/96) address as two hexadecimal groups, so 127.0.0.1 arrives as
// "::ffff:7f00:1"; such an address reaches whatever host its last 32 bits name.
function embeddedIpv4Blocked(groups: number[]): boolean {
  const [g0, g1, g2, g3, g4, g5, high] = groups
  const zeroFrom2 = g2 === 0 && g3 === 0 && g4 === 0
  const compatible = g0 === 0 && g1 === 0 && zeroFrom2 && g5 === 0
  const mapped = g0 === 0 && g1 === 0 && zeroFrom2 && g5 === 0xffff
  const nat64 = g0 === 0x64 && g1 === 0xff9b && zeroFrom2 && g5 === 0
  if (!compatible && !mapped && !nat64) return false
  return isBlockedIpv4(high! >> 8, high! & 0xff)
}

/** Whether a host must not be contacted: local names, loopback, private and link-local addresses. */
export function isBlockedHost(host: string): boolean {
  let h = host.toLowerCase()
  if (h.startsWith('[')) h = h.slice(1)
  if (h.endsWith(']')) h = h.slice(0, -1)
  // A fully qualified "localhost." resolves like "localhost".
  if (h.endsWith('.')) h = h.slice(0, -1)
  if (h === 'localhost' || BLOCKED_NAME_SUFFIXES.some((suffix) => h.endsWith(suffix))) return true
  const dotted = DOTTED_IPV4.exec(h)
  if (dotted) return isBlockedIpv4(Number(dotted[1]), Number(dotted[2]))
  if (!h.includes(':')) return false
  if (h === '::1' || h === '::' || h.startsWith('fe80:') || h.startsWith('fc') || h.startsWith('fd')) return true
  const trailing = TRAILING_IPV4.exec(h)
  if (trailing) return isBlockedHost(trailing[1]!)
  const groups = ipv6Groups(h)
  return groups !== null && embeddedIpv4Blocked(groups)
}

/** Whether a model may have this address fetched: http or https to a public host. Never fails. */
export function isSafeFetchUrl(text: unknown): boolean {
  if (typeof text !== 'string') return false
  let url: URL
  try {
    url = new URL(text)
  } catch {
    return false
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false
  return !isBlockedHost(url.hostname.toLowerCase())
}
