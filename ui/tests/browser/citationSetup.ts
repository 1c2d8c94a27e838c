// The citation page's fake native: one paper note with a DOI.
import { installLiteraturePage } from './literaturePage'

const native = installLiteraturePage()
native.addNode({
  title: 'Attention Is All You Need',
  canvas_x: 0,
  canvas_y: 0,
  width: 320,
  height: 220,
  node_type: 'citation',
  markdown_content: '---\ndoi: 10.48550/arXiv.1706.03762\n---\n\n# Attention Is All You Need\n',
})
