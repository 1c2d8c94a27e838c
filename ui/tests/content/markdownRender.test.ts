// The string phase: note text to sanitised HTML with math placeholders, diagram wrappers and
// wikilink anchors, read back through the DOM so attribute order and quoting do not matter.
import { describe, expect, it } from 'vitest'
import {
  decodeHtmlEntities,
  escapeHtml,
  renderMarkdown,
  sanitizeNoteHtml,
  stripAllTags,
} from '../../src/content/markdownRender'

function dom(html: string): HTMLElement {
  const root = document.createElement('div')
  root.innerHTML = html
  return root
}

const all = (root: ParentNode, selector: string) => [...root.querySelectorAll<HTMLElement>(selector)]

describe('renderMarkdown', () => {
  it.each([
    ['', ''],
    [null, ''],
    [undefined, ''],
    ['---\ntitle: Only\ntags: [a]\n---\n', ''],
  ])('renders %j to %j', (text, html) => {
    expect(renderMarkdown(text)).toBe(html)
  })

  it('drops the front matter and renders the body', () => {
    const root = dom(renderMarkdown('---\ntitle: T\n---\n# Head\n\nbody'))
    expect(root.querySelector('h1')?.textContent).toBe('Head')
    expect(root.textContent).not.toContain('title: T')
  })

  it('numbers display math first, then inline math', () => {
    const root = dom(renderMarkdown('Inline $x$ and display $$ a+b $$ then $y$'))
    const display = all(root, '.typst-display')
    const inline = all(root, '.typst-inline')
    expect(display.map((e) => [e.tagName, e.className, e.dataset.math, e.textContent])).toEqual([
      ['DIV', 'typst-display typst-pending', 'a+b', 'a+b'],
    ])
    expect(inline.map((e) => [e.tagName, e.className, e.dataset.math])).toEqual([
      ['SPAN', 'typst-inline typst-pending', 'x'],
      ['SPAN', 'typst-inline typst-pending', 'y'],
    ])
    expect(root.innerHTML).not.toContain('KAVEX_MATH')
  })

  it.each([
    // [note, inline expressions, display expressions]
    ['$$a+b$$ $x$', ['x'], ['a+b']],
    ['It costs $5 and $10 today', ['5 and'], []],
    ['$$', [], []],
    ['a $$ b', [], []],
    ['split $x\ny$ pair', [], []],
    ['$$\nx\n= 1\n$$', [], ['x\n= 1']],
    ['$$x$$$', [], ['x']],
    ['$$$a$', [], []],
    ['*$x_1$* and $y$', ['x_1', 'y'], []],
    ['[see $x$](https://example.org)', ['x'], []],
    ['# Head $h$\n\n- item $i$\n\n> $$q$$', ['h', 'i'], ['q']],
    // Across an empty line, as a paragraph would not hold it, and with pipes in a table cell.
    ['$$\na\n\nb\n$$', [], ['a\n\nb']],
    ['| h | k |\n|---|---|\n| $|x|$ | $y$ |', ['|x|', 'y'], []],
    // A blank expression still gets its element, with an empty attribute the math pass skips.
    ['$ $ empty', [''], []],
  ])('finds the math of %j', (text, inline, display) => {
    const root = dom(renderMarkdown(text))
    expect(all(root, '.typst-inline').map((e) => e.dataset.math)).toEqual(inline)
    expect(all(root, '.typst-display').map((e) => e.dataset.math)).toEqual(display)
  })

  // Each of these once took a dollar pair out of a link, an image, code or markup.
  const first = (selector: string, read: (e: HTMLElement) => string | null) => (root: HTMLElement) => {
    const found = root.querySelector<HTMLElement>(selector)
    return found ? read(found) : null
  }
  const href = first('a', (a) => a.getAttribute('href'))
  const text = (selector: string) => first(selector, (e) => e.textContent)
  it.each([
    ['a link destination', '[x](https://shop/?min=$5&max=$10)', href, 'https://shop/?min=$5&max=$10', []],
    ['a link title', '[x](https://a "from $a$ to $b$")', first('a', (a) => a.title), 'from $a$ to $b$', []],
    ['an image description', '![cost $a$ and $b$](https://i/x.png)', first('img', (i) => i.getAttribute('alt')),
      'cost $a$ and $b$', []],
    ['a fence info string', '```js $x$\nlet a = 1\n```', text('pre'), 'let a = 1', []],
    ['a fenced block', '```\n$$q$$\n```', text('code'), '$$q$$', []],
    ['an indented block', '    $k$ = 1', text('code'), '$k$ = 1', []],
    ['a code span', 'a `$x` b `$y` c', text('p'), 'a $x b $y c', []],
    ['an autolink', '<https://x/$a$> and $b$', href, 'https://x/$a$', ['b']],
    ['a bare URL', '$5 at https://shop/?max=$10', href, 'https://shop/?max=$10', []],
    ['raw HTML', '<abbr title="$a$">t</abbr> and $b$', first('abbr', (e) => e.title), '$a$', ['b']],
    ['an HTML block', '<div>\n$x$\n</div>', text('div'), '\n$x$\n', []],
    ['a reference definition', '[r]: https://a/$x$\n\n[ref][r] $2', href, 'https://a/$x$', []],
    ['a dollar before a link holding the other', 'Price $5 [x](/a?b=$10) end', href, '/a?b=$10', []],
    ['a pair split by a link text', '$a [b$](https://u) c', text('a'), 'b$', []],
    ['a code block inside double dollars', '$$ a\n```js\nb $$\n```', text('code'), 'b $$', []],
    ['escaped dollars', '\\$5 and \\$10', text('p'), '$5 and $10', []],
  ])('leaves math out of %s', (_, note, read, expected, inline) => {
    const root = dom(renderMarkdown(note))
    expect(read(root)).toBe(expected)
    expect(all(root, '.typst-inline').map((e) => e.dataset.math)).toEqual(inline)
    expect(all(root, '.typst-display')).toEqual([])
  })

  it.each([
    ['a line of text', '---\nFoo\n---\nBody', 'Foo', 'h2'],
    ['a list', '---\n- a\n- b\n---\nBody', 'a', 'li'],
    ['a quoted scalar', '---\n"just text"\n---\nBody', '"just text"', 'h2'],
  ])('shows an opening block of %s as text', (_, note, shown, tag) => {
    const root = dom(renderMarkdown(note))
    expect(root.querySelector(tag)?.textContent).toBe(shown)
    expect(root.textContent).toContain('Body')
  })

  it.each([
    ['a mapping', '---\ntitle: T\ntags:\n- a\n---\nBody'],
    ['an indented mapping', '---\n  title: T\n---\nBody'],
    ['comments only', '---\n# nothing yet\n---\nBody'],
    ['an empty line', '---\n\n---\nBody'],
    ['a flow mapping', '---\n{title: T}\n---\nBody'],
  ])('drops an opening block of %s', (_, note) => {
    expect(dom(renderMarkdown(note)).textContent?.trim()).toBe('Body')
  })

  it('writes the expression in data-math and escapes it as text', () => {
    const root = dom(renderMarkdown('$a<b & "c"$'))
    const el = root.querySelector<HTMLElement>('.typst-inline')!
    expect(el.dataset.math).toBe('a<b & "c"')
    expect(el.textContent).toBe('a<b & "c"')
    expect(el.children).toHaveLength(0)
  })

  it.each([
    ['```mermaid\ngraph TD\n  A-->B\n```', 'graph TD\n  A-->B'],
    ['```mermaid\nA["x & <y>"]\n```', 'A["x & <y>"]'],
  ])('wraps the mermaid fence %j', (text, source) => {
    const root = dom(renderMarkdown(text))
    const pre = root.querySelector('.mermaid-wrapper > pre.mermaid')
    expect(pre?.textContent).toBe(source)
    expect(pre?.children).toHaveLength(0)
    expect(root.querySelector('code')).toBeNull()
  })

  it.each([
    // The info string's further words are classes the renderer does not own: the sanitiser drops them.
    ['```mermaid extra\nA-->B\n```', 'language-mermaid'],
    ['```ts\nlet a = 1\n```', 'language-ts'],
    ['```c++"x\'\nint a;\n```', 'language-c++"x\''],
    ['```ts node-card\nlet a = 1\n```', 'language-ts'],
  ])('keeps %j as a code block of class %j', (text, className) => {
    const root = dom(renderMarkdown(text))
    expect(root.querySelector('.mermaid-wrapper')).toBeNull()
    expect(root.querySelector('pre > code')?.getAttribute('class')).toBe(className)
  })

  it('writes no class for code without an info string, and trims the code', () => {
    const html = renderMarkdown('```\n\n  a < b\n\n```')
    expect(html).toContain('<pre><code>a &lt; b</code></pre>')
    expect(dom(renderMarkdown('    indented <x>')).querySelector('pre > code')?.outerHTML).toBe(
      '<code>indented &lt;x&gt;</code>',
    )
  })

  it.each([
    // [note, existing titles, target, text, missing]
    ['[[Alpha|the first]]', ['alpha'], 'Alpha', 'the first', false],
    ['[[Alpha|the first]]', null, 'Alpha', 'the first', true],
    ['[[ Alpha ]]', ['alpha'], 'Alpha', ' Alpha ', false],
    ['[[Beta]]', ['alpha'], 'Beta', 'Beta', true],
    ['[[R&D]]', ['r&d'], 'R&D', 'R&D', false],
    ['[[a < b]]', ['a < b'], 'a < b', 'a < b', false],
    ['`[[Code]]`', ['code'], 'Code', 'Code', false],
    ['[[Say "hi"]]', ['say "hi"'], 'Say "hi"', 'Say "hi"', false],
  ])('turns %j into a wikilink anchor', (text, titles, target, label, missing) => {
    const seen: string[] = []
    const exists = titles
      ? (t: string) => {
          seen.push(t)
          return titles.includes(t.toLowerCase())
        }
      : undefined
    const root = dom(renderMarkdown(text, { wikilinkExists: exists }))
    const links = all(root, 'a.wikilink')
    expect(links.map((a) => [a.dataset.target, a.textContent, a.classList.contains('missing')])).toEqual([
      [target, label, missing],
    ])
    if (titles) expect(seen).toEqual([target])
  })

  it('renders GitHub tables, strike-through and single line breaks', () => {
    const root = dom(renderMarkdown('a\nb\n\n| h |\n|---|\n| c |\n\n~~gone~~'))
    expect(root.querySelector('p')?.innerHTML).toBe('a<br>b')
    expect(root.querySelector('table td')?.textContent).toBe('c')
    expect(root.querySelector('del')?.textContent).toBe('gone')
  })
})

describe('sanitizeNoteHtml on hostile notes', () => {
  it.each([
    ['<script>alert(1)</script>ok', 'script'],
    ['<img src="x" onerror="alert(1)">', '[onerror]'],
    ['<a href="javascript:alert(1)">x</a>', '[href]'],
    ['<a href="JaVaScRiPt&colon;alert(1)">x</a>', '[href]'],
    ['<style>.node-card{display:none}</style>', 'style'],
    ['<form action="https://example.org"><input name="q"><button>Go</button></form>', 'form, input, button'],
    ['<textarea>t</textarea><select><option>o</option></select>', 'textarea, select'],
    ['<iframe src="https://example.org"></iframe><object data="x"></object><embed src="x">', 'iframe, object, embed'],
    ['<svg><script>alert(1)</script></svg><math><mi>x</mi></math>', 'svg, math, script'],
    ['<div class="node-card" data-node-id="X" role="dialog" id="card" aria-modal="true">Card</div>', '[class], [data-node-id], [role], [id], [aria-modal]'],
    ['<p data-shortcut="k" data-target="T" data-math="x" data-mermaid-code="A">p</p>', '[data-shortcut]'],
    ['<meta http-equiv="refresh" content="0;url=https://example.org"><base href="https://example.org/">', 'meta, base'],
    ['<details open ontoggle="alert(1)">x</details>', '[ontoggle]'],
    ['[x](javascript:alert(1)) <img src="file:///etc/passwd">', '[href], [src]'],
    ['```ts node-card\nx\n```', '.node-card'],
  ])('%s loses %s', (text, selector) => {
    const root = dom(renderMarkdown(text))
    expect(all(root, selector)).toEqual([])
  })

  it('keeps the classes and data attributes it writes itself, and nothing else', () => {
    const root = dom(
      sanitizeNoteHtml(
        '<a class="wikilink missing node-card" data-target="T">T</a>' +
          '<code class="language-ts editor-key">c</code><span class="language-ts">s</span>' +
          '<p data-target="t" data-math="m" data-mermaid-code="g">p</p>',
      ),
    )
    expect(root.querySelector('a')?.className).toBe('wikilink missing')
    expect(root.querySelector('code')?.className).toBe('language-ts')
    expect(root.querySelector('span')?.hasAttribute('class')).toBe(false)
    expect({ ...root.querySelector('p')!.dataset }).toEqual({ target: 't', math: 'm', mermaidCode: 'g' })
  })

  it('keeps ordinary links, images and the text of a fake card', () => {
    const root = dom(
      renderMarkdown(
        '[site](https://example.org) ![pic](https://example.org/a.png)\n\n<div class="node-card" data-node-id="X">Card</div>',
      ),
    )
    expect(root.querySelector('a')?.getAttribute('href')).toBe('https://example.org')
    expect(root.querySelector('img')?.getAttribute('src')).toBe('https://example.org/a.png')
    const card = all(root, 'div').find((d) => d.textContent === 'Card')
    expect(card?.attributes).toHaveLength(0)
  })
})

describe('text helpers', () => {
  it.each([
    ['a & b < c > d', 'a &amp; b &lt; c &gt; d'],
    ['"quoted" \'x\'', '"quoted" \'x\''],
    ['no\u00a0break', 'no&nbsp;break'],
  ])('escapeHtml(%j)', (text, escaped) => {
    expect(escapeHtml(text)).toBe(escaped)
  })

  it.each([
    ['&amp;lt;', '&lt;'],
    ['&quot;x&#39; &#x41;', '"x\' A'],
    ['<b>&amp;</b>', '<b>&</b>'],
    ['plain', 'plain'],
  ])('decodeHtmlEntities(%j)', (text, decoded) => {
    expect(decodeHtmlEntities(text)).toBe(decoded)
  })

  it('stripAllTags leaves the text, still escaped', () => {
    expect(stripAllTags('<p onclick="x">a &amp; <b>b</b> &lt;c&gt;</p><script>bad()</script>')).toBe('a &amp; b &lt;c&gt;')
  })
})
