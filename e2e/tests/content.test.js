// Note content in the real window over a seeded kavex.db: the diagram library arrives from the
// app's own scheme under its CSP and draws an SVG, and every math element leaves the pending state,
// typeset or marked as an error, whatever the native math renderer answers.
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

describe('note content', { skip: !process.env.DISPLAY }, () => {
  let session
  let ids
  before(async () => {
    session = await openSession({
      arrange(dataHome) {
        ids = createNotes(dataHome, [diagramNote, mathNote])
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
})
