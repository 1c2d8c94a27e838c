// Note content in the real window over a seeded kavex.db: the diagram library arrives from the
// app's own scheme under its CSP and draws an SVG, every math element leaves the pending state,
// typeset or marked as an error, whatever the native math renderer answers, and dollars in a
// link, an image or a fence stay where they are written.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { createNotes, openSession, until } from './harness.js'

const diagramNote = {
  title: 'Content diagram',
  canvas_x: 0,
  canvas_y: 0,
  width: 420,
  height: 380,
  markdown_content: '---\ntags: [probe]\n---\nA chart:\n\n```mermaid\ngraph TD\n  A[Start] --> B[End]\n```\n',
}
const mathNote = {
  title: 'Content math',
  canvas_x: 460,
  canvas_y: 0,
  width: 300,
  height: 200,
  markdown_content: 'Display $$a+b$$ and inline $x^2$, and [[Content diagram|the chart]].',
}

// Dollar pairs where no math belongs, under an opening block that is no front matter.
const dollarsNote = {
  title: 'Content dollars',
  canvas_x: 0,
  canvas_y: 420,
  width: 460,
  height: 360,
  markdown_content:
    '---\nNot front matter\n---\n[shop](https://shop.example/?min=$5&max=$10)\n\n' +
    '![cost $a$ and $b$](kavex://localhost/none.png)\n\n```js $x$\nlet a = 1\n```\n',
}

describe('note content', { skip: !process.env.DISPLAY }, () => {
  let session
  let ids
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        ids = createNotes(dataHome, [diagramNote, mathNote, dollarsNote])
      },
    })
  })
  after(async () => {
    await session?.close()
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const diagramSvg = () =>
    script(
      `const card = document.querySelector('.node-card[data-node-id="' + arguments[0] + '"]');
       return card?.querySelector('pre.mermaid svg')?.outerHTML ?? null`,
      ids[0],
    )

  it('loads the diagram library from the app scheme under the CSP and draws an SVG', async () => {
    const svg = await until(diagramSvg, (s) => s !== null, 'the diagram SVG')
    assert.match(svg, /<svg[\s>]/)
    assert.doesNotMatch(svg, /Diagram error/)
    // The diagram's pieces come from kavex://localhost beside the page's own script: the preload
    // links the loader adds for them say where from. The page as shipped names none of them.
    const loaded = await script(`return {
      page: [...document.scripts].map((s) => s.src),
      pieces: [...document.querySelectorAll('link[rel="modulepreload"]')].map((l) => l.href),
    }`)
    assert.ok(loaded.page.length === 1 && loaded.page[0].startsWith('kavex://localhost/assets/'), loaded.page.join(', '))
    assert.ok(loaded.pieces.some((f) => /flowDiagram/.test(f)), loaded.pieces.join(', '))
    for (const f of loaded.pieces) assert.ok(f.startsWith('kavex://localhost/assets/'), f)
    const shipped = await session.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1]; fetch('/index.html').then((r) => r.text()).then(done, (e) => done('failed: ' + e))`,
    )
    assert.match(shipped, /<script[^>]+src="[^"]*index-[^"]+\.js"/)
    assert.doesNotMatch(shipped, /mermaid|flowDiagram/)
    // A theme switch draws it again; the load and the drawing raise no CSP violation.
    await script(`window.__e2eViolations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__e2eViolations.push(e.violatedDirective + ' ' + e.blockedURI));
      document.querySelector('.toolbar-theme').click()`)
    await until(
      () => script(`return document.documentElement.getAttribute('data-theme')`),
      (t) => t === 'dark',
      'the dark theme',
    )
    const dark = await until(diagramSvg, (s) => s !== null && s !== svg, 'the diagram drawn again')
    assert.match(dark, /<svg[\s>]/)
    assert.deepEqual(await script('return window.__e2eViolations'), [])
  })

  it('leaves no math element pending: each is typeset or marked as an error', async () => {
    const read = () =>
      script(
        `const card = document.querySelector('.node-card[data-node-id="' + arguments[0] + '"]');
         return [...(card?.querySelectorAll('.typst-display, .typst-inline') ?? [])].map((el) =>
           ({ cls: el.className, math: el.getAttribute('data-math'), svg: el.querySelector('svg') !== null }))`,
        ids[1],
      )
    const math = await until(
      read,
      (list) => list.length === 2 && list.every((m) => !m.cls.includes('typst-pending')),
      'math leaving the pending state',
    )
    assert.deepEqual(
      math.map((m) => m.math),
      ['a+b', 'x^2'],
    )
    for (const m of math) assert.ok(m.svg || m.cls.split(' ').includes('typst-error'), JSON.stringify(m))
    const link = await script(
      `const a = document.querySelector('.node-card[data-node-id="' + arguments[0] + '"] a.wikilink');
       return a && [a.className, a.getAttribute('data-target'), a.textContent]`,
      ids[1],
    )
    assert.deepEqual(link, ['wikilink', 'Content diagram', 'the chart'])
  })

  it('keeps dollars in a link, an image and a fence where they are written', async () => {
    const read = () =>
      script(
        `const card = document.querySelector('.node-card[data-node-id="' + arguments[0] + '"]');
         return card && {
           heading: card.querySelector('h2')?.textContent ?? null,
           href: card.querySelector('a')?.getAttribute('href') ?? null,
           alt: card.querySelector('img')?.getAttribute('alt') ?? null,
           code: card.querySelector('pre code')?.textContent ?? null,
           math: card.querySelectorAll('.typst-display, .typst-inline').length,
         }`,
        ids[2],
      )
    const shown = await until(read, (r) => r !== null && r.code !== null, 'the card of dollars')
    assert.deepEqual(shown, {
      heading: 'Not front matter',
      href: 'https://shop.example/?min=$5&max=$10',
      alt: 'cost $a$ and $b$',
      code: 'let a = 1',
      math: 0,
    })
  })
})
