// The document phase over rendered HTML in the page: math through the fake native's
// render_typst_math, diagrams through a stand-in for the diagram library (it cannot lay out text in
// jsdom; the browser checks run the real one).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'
import {
  diagramCache,
  reinitializeMermaid,
  renderMarkdown,
  renderMathAndDiagrams,
  renderMermaidBlocks,
  renderPendingMath,
  renderedMathCache,
} from '../../src/content/markdownRender'

const diagrams = vi.hoisted(() => ({
  failLoad: false,
  initialize: vi.fn<(config: Record<string, unknown>) => void>(),
  render: vi.fn<(id: string, source: string) => Promise<{ svg: string }>>(),
}))

vi.mock('mermaid', () => ({
  get default() {
    if (diagrams.failLoad) throw new Error('chunk failed')
    return { initialize: diagrams.initialize, render: diagrams.render }
  },
}))

let native: FakeNative

function page(markdown: string): HTMLElement {
  const root = document.createElement('section')
  root.innerHTML = renderMarkdown(markdown)
  document.body.append(root)
  return root
}

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

beforeEach(() => {
  vi.useFakeTimers()
  native = installFakeNative()
  renderedMathCache.clear()
  diagramCache.clear()
  diagrams.failLoad = false
  diagrams.initialize.mockReset()
  diagrams.render.mockReset()
  diagrams.render.mockImplementation(async (_, source) => ({
    svg: `<svg xmlns="http://www.w3.org/2000/svg"><text>${source.length}</text></svg>`,
  }))
  document.documentElement.removeAttribute('data-theme')
})

afterEach(() => {
  document.body.innerHTML = ''
  uninstallFakeNative()
  vi.useRealTimers()
})

describe('renderPendingMath', () => {
  it.each([
    // [answer, class after, content check]
    ['<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0"/></svg>', 'typst-inline', 'svg path'],
    ['', 'typst-inline typst-fallback', null],
    [{ error: 'expected expression' }, 'typst-inline typst-error', null],
    [{ error: 'not implemented: render_typst_math' }, 'typst-inline typst-error', null],
  ] as const)('an answer of %j leaves %j', async (answer, className, svgSelector) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    native.typstAnswers.set('x^2', answer)
    const root = page('see $x^2$')
    await renderPendingMath(root)
    const el = root.querySelector<HTMLElement>('[data-math]')!
    expect(el.className).toBe(className)
    if (svgSelector) expect(el.querySelector(svgSelector)).not.toBeNull()
    else expect(el.textContent).toBe('x^2')
    const failed = typeof answer === 'object'
    expect(warn.mock.calls).toEqual(failed ? [['[MarkdownRenderService] Math render error:', answer.error]] : [])
    expect(native.callsOf('render_typst_math')).toEqual([{ math: 'x^2', displayMode: false }])
  })

  it('sanitises the SVG it is given', async () => {
    native.typstAnswers.set(
      'x',
      '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script>' +
        '<a href="javascript:alert(3)"><use xlink:href="#g1"/></a><symbol id="g1"><path d="M0"/></symbol></svg>',
    )
    const root = page('$x$')
    await renderPendingMath(root)
    const html = root.innerHTML
    expect(html).not.toMatch(/onload|script|javascript:/)
    expect(root.querySelector('symbol#g1 path')).not.toBeNull()
    expect(root.querySelector('use')?.getAttribute('xlink:href')).toBe('#g1')
  })

  it('renders in document order with one call in flight', async () => {
    const answers: ReturnType<typeof deferred<string>>[] = []
    native.handle('render_typst_math', () => {
      const d = deferred<string>()
      answers.push(d)
      return d.promise
    })
    const root = page('$$d$$ then $a$ and $b$')
    const pass = renderPendingMath(root)
    for (const expected of [{ math: 'd', displayMode: true }, { math: 'a', displayMode: false }, { math: 'b', displayMode: false }]) {
      await vi.advanceTimersByTimeAsync(0)
      expect(native.callsOf('render_typst_math').at(-1)).toEqual(expected)
      expect(answers).toHaveLength(native.callsOf('render_typst_math').length)
      answers.at(-1)!.resolve('<svg></svg>')
    }
    await pass
    expect(root.querySelectorAll('.typst-pending')).toHaveLength(0)
  })

  it('asks once per expression and mode, and never caches a failure', async () => {
    await renderPendingMath(page('$x$ $$x$$'))
    await renderPendingMath(page('card two: $x$ and $$x$$'))
    expect(native.callsOf('render_typst_math')).toEqual([
      { math: 'x', displayMode: false },
      { math: 'x', displayMode: true },
    ])
    expect([...renderedMathCache.keys()].sort()).toEqual(['d:x', 'i:x'])

    vi.spyOn(console, 'warn').mockImplementation(() => {})
    native.typstAnswers.set('y', { error: 'unknown variable: y' })
    await renderPendingMath(page('$y$'))
    native.typstAnswers.delete('y')
    const again = page('$y$')
    await renderPendingMath(again)
    expect(native.callsOf('render_typst_math').filter((c) => c.math === 'y')).toHaveLength(2)
    expect(again.querySelector('[data-math="y"]')?.className).toBe('typst-inline')
  })

  it('leaves an element with an empty expression pending and asks nothing', async () => {
    const root = page('$ $')
    await renderPendingMath(root)
    expect(root.querySelector('.typst-pending')).not.toBeNull()
    expect(native.callsOf('render_typst_math')).toEqual([])
  })
})

describe('renderMermaidBlocks', () => {
  it('draws each block at the strict level for the theme of the moment and keeps its source', async () => {
    document.documentElement.setAttribute('data-theme', 'pitch-black')
    diagrams.render.mockResolvedValueOnce({ svg: '<svg onload="x()"><script>y()</script><g><rect/></g></svg>' })
    const root = page('```mermaid\ngraph TD\n  A-->B\n```')
    await renderMermaidBlocks(root)
    const block = root.querySelector<HTMLElement>('pre.mermaid')!
    expect(block.dataset.mermaidCode).toBe('graph TD\n  A-->B')
    expect(block.innerHTML).toBe('<svg><g><rect></rect></g></svg>')
    expect(diagrams.initialize).toHaveBeenCalledWith(
      expect.objectContaining({
        startOnLoad: false,
        theme: 'dark',
        securityLevel: 'strict',
        htmlLabels: false,
        flowchart: { htmlLabels: false },
        class: { htmlLabels: false },
      }),
    )
    expect(diagrams.render.mock.calls[0]![0]).toMatch(/^m\d+[0-9a-z]{5}$/)
    expect([...diagramCache.keys()]).toEqual(['dark:graph TD\n  A-->B'])

    // A second pass finds the SVG and draws nothing.
    await renderMermaidBlocks(root)
    expect(diagrams.render).toHaveBeenCalledTimes(1)
  })

  it.each([
    [null, 'default', 'light'],
    ['light', 'default', 'light'],
    ['cyber', 'dark', 'dark'],
    ['dark', 'dark', 'dark'],
    ['sepia', 'default', 'light'],
  ])('under the theme %s draws with %s and caches under %s', async (theme, libraryTheme, prefix) => {
    if (theme) document.documentElement.setAttribute('data-theme', theme)
    await renderMermaidBlocks(page('```mermaid\nA\n```'))
    expect(diagrams.initialize.mock.lastCall?.[0].theme).toBe(libraryTheme)
    expect([...diagramCache.keys()]).toEqual([`${prefix}:A`])
  })

  it('shows a failed diagram as the error box, cached, and never renders the box text', async () => {
    diagrams.render.mockRejectedValue(new Error(`Parse error on line 2: ${'x'.repeat(200)}`))
    const root = page('```mermaid\ngraph <TD\n```')
    await renderMermaidBlocks(root)
    const box = root.querySelector<HTMLElement>('pre.mermaid > div')!
    expect(box.getAttribute('style')).toBe('color:var(--danger-color);font-size:11px;padding:8px;user-select:text;')
    expect(box.textContent).toBe(`Diagram error: ${`Parse error on line 2: ${'x'.repeat(200)}`.slice(0, 100)}`)

    await renderMermaidBlocks(root)
    const second = page('```mermaid\ngraph <TD\n```')
    await renderMermaidBlocks(second)
    expect(diagrams.render.mock.calls).toEqual([[expect.any(String), 'graph <TD']])
    expect(second.querySelector('pre.mermaid')!.innerHTML).toBe(root.querySelector('pre.mermaid')!.innerHTML)
  })

  it('writes a thrown non-error as text into the box, escaped', async () => {
    diagrams.render.mockRejectedValue('<b>bad</b>')
    const root = page('```mermaid\nA\n```')
    await renderMermaidBlocks(root)
    expect(root.querySelector('pre.mermaid > div')?.innerHTML).toBe('Diagram error: &lt;b&gt;bad&lt;/b&gt;')
  })

  it('folds three calls made during a pass into one more pass on the last root, 50 ms later', async () => {
    const first = deferred<{ svg: string }>()
    diagrams.render.mockImplementationOnce(() => first.promise)
    const roots = ['```mermaid\nA\n```', '```mermaid\nB\n```', '```mermaid\nC\n```', '```mermaid\nD\n```'].map(page)
    const pass = renderMermaidBlocks(roots[0])
    await vi.advanceTimersByTimeAsync(0)
    for (const root of roots.slice(1)) await renderMermaidBlocks(root)
    first.resolve({ svg: '<svg></svg>' })
    await pass
    await vi.advanceTimersByTimeAsync(49)
    expect(diagrams.render.mock.calls.map((c) => c[1])).toEqual(['A'])
    await vi.advanceTimersByTimeAsync(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(diagrams.render.mock.calls.map((c) => c[1])).toEqual(['A', 'D'])
  })

  it('retries a failed load at the next pass, leaving the source in place', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    // An earlier test left the library loaded; this forgets it.
    reinitializeMermaid(document.createElement('div'))
    await vi.advanceTimersByTimeAsync(50)
    diagrams.failLoad = true
    const root = page('```mermaid\nA-->B\n```')
    await renderMermaidBlocks(root)
    expect(root.querySelector('pre.mermaid')?.textContent).toBe('A-->B')
    expect(error.mock.calls[0]?.[0]).toBe('[MarkdownRenderService] Mermaid load error:')
    diagrams.failLoad = false
    await renderMermaidBlocks(root)
    expect(root.querySelector('pre.mermaid svg')).not.toBeNull()
  })

  it('redraws in the new theme after reinitializeMermaid, failures included', async () => {
    diagrams.render.mockImplementation(async (_, source) => {
      const dark = diagrams.initialize.mock.lastCall?.[0].theme === 'dark'
      if (source === 'bad' && !dark) throw new Error('light only')
      return { svg: `<svg><text>${dark ? 'dark' : 'light'} ${source}</text></svg>` }
    })
    const root = page('```mermaid\ngood\n```\n\n```mermaid\nbad\n```')
    await renderMermaidBlocks(root)
    const [good, bad] = [...root.querySelectorAll<HTMLElement>('pre.mermaid')]
    expect([good!.textContent, bad!.textContent]).toEqual(['light good', 'Diagram error: light only'])

    document.documentElement.setAttribute('data-theme', 'dark')
    reinitializeMermaid(root)
    expect(good!.innerHTML).toBe('good')
    expect(diagramCache.size).toBe(0)
    await vi.advanceTimersByTimeAsync(50)
    expect([good!.textContent, bad!.textContent]).toEqual(['dark good', 'dark bad'])
  })
})

describe('renderMathAndDiagrams', () => {
  it('fills math and diagrams under one root and leaves other roots alone', async () => {
    const elsewhere = page('$z$')
    const root = page('[[Alpha|the first]] $$a+b$$ $x$\n\n```mermaid\nA-->B\n```')
    await renderMathAndDiagrams(root)
    expect(root.querySelectorAll('.typst-pending')).toHaveLength(0)
    expect(root.querySelectorAll('.typst-display svg, .typst-inline svg')).toHaveLength(2)
    expect(root.querySelector('pre.mermaid svg')).not.toBeNull()
    expect(elsewhere.querySelector('.typst-pending')).not.toBeNull()
  })
})
