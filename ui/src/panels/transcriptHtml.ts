// A transcript turn's text as HTML. The answer comes from a model, possibly steered by fetched
// pages, and the page's content policy admits any https image: an image address could carry data
// out the moment it is shown. So nothing remote is loaded from a turn: images only from data:
// addresses, and no inline style that could fetch one.

import { renderMarkdown } from '../content/markdownRender'

const DATA_ADDRESS = /^\s*data:/i
// The line breaks the renderer leaves between blocks would show as blank lines in a text that
// keeps its line breaks.
const BLOCK_PARENTS = new Set(['UL', 'OL', 'TABLE', 'THEAD', 'TBODY', 'TR', 'BLOCKQUOTE', 'DIV'])
// url(), image-set() and image() fetch; a backslash could spell either with a CSS escape.
const FETCHING_STYLE = /url|image|\\/i

/** The turn's Markdown rendered and sanitised, with every remote image and fetching style removed. */
export function renderTurnHtml(text: string): string {
  const html = renderMarkdown(text)
  if (html === '') return ''
  const template = document.createElement('template')
  template.innerHTML = html
  for (const img of template.content.querySelectorAll('img')) {
    if (!DATA_ADDRESS.test(img.getAttribute('src') ?? '')) img.remove()
  }
  for (const el of template.content.querySelectorAll('[style]')) {
    if (FETCHING_STYLE.test(el.getAttribute('style') ?? '')) el.removeAttribute('style')
  }
  dropLayoutWhitespace(template.content)
  return template.innerHTML
}

function dropLayoutWhitespace(root: DocumentFragment): void {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
  const idle: Text[] = []
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentNode
    const layout = parent === root || (parent instanceof Element && BLOCK_PARENTS.has(parent.tagName))
    if (layout && node.nodeValue?.trim() === '') idle.push(node as Text)
  }
  for (const node of idle) node.remove()
}
