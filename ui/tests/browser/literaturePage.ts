// What the literature pages set up alike before the application starts: the fake native, shown to
// the checks as `window.__kavexFake`, and the shared literature client asking the loopback fake
// whose origin the address names ("?ss=http://127.0.0.1:port").
import { semanticScholarClient } from '../../src/bridge/semanticScholar'
import { installFakeNative, type FakeNative } from '../fakeNative'

export function installLiteraturePage(): FakeNative {
  const native = installFakeNative()
  const service = new URLSearchParams(location.search).get('ss')
  if (service) semanticScholarClient.baseUrl = service
  Reflect.set(window, '__kavexFake', native)
  return native
}
