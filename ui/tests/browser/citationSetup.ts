// The citation page's fake native: one paper note with a DOI. The page's shared literature client
// asks the loopback fake whose origin the address names ("?ss=http://127.0.0.1:port").
import { semanticScholarClient } from '../../src/bridge/semanticScholar'
import { installFakeNative } from '../fakeNative'

const native = installFakeNative()
native.addNode({
  title: 'Attention Is All You Need',
  canvas_x: 0,
  canvas_y: 0,
  width: 320,
  height: 220,
  node_type: 'citation',
  markdown_content: '---\ndoi: 10.48550/arXiv.1706.03762\n---\n\n# Attention Is All You Need\n',
})
const service = new URLSearchParams(location.search).get('ss')
if (service) semanticScholarClient.baseUrl = service
Reflect.set(window, '__kavexFake', native)
