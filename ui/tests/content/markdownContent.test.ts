import { describe, expect, it, vi } from 'vitest'
import { h, nextTick, reactive } from 'vue'
import MarkdownContent from '../../src/content/MarkdownContent.vue'
import { startStore } from '../stores/storeHarness'
import { mountContent, useContentHarness } from './contentHarness'
import { eventually } from '../eventually'

useContentHarness()

async function show(content: string | null) {
  const { native } = await startStore((n) => n.addNode({ title: 'Alpha' }))
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] })
  const props = reactive({ content, contentClass: 'preview-content' })
  const events: [string, string][] = []
  const outside: string[] = []
  const host = document.createElement('div')
  host.addEventListener('click', () => outside.push('click'))
  mountContent(
    () =>
      h(MarkdownContent, {
        ...props,
        'onWikilink-click': (t: string) => events.push(['wikilink-click', t]),
        'onLink-click': (href: string) => events.push(['link-click', href]),
      }),
    host,
  )
  await nextTick()
  const root = () => host.querySelector<HTMLElement>('.markdown-content')!
  return { native, props, events, outside, root }
}

describe('MarkdownContent', () => {
  it('shows the rendered note in its classes, with wikilinks to notes on show found whatever their case', async () => {
    const v = await show('---\ntitle: X\n---\n[[alpha]] and [[Nowhere]]')
    expect(v.root().className).toBe('markdown-content preview-content')
    const links = [...v.root().querySelectorAll('a')].map((a) => [a.className, a.dataset.target])
    expect(links).toEqual([
      ['wikilink', 'alpha'],
      ['wikilink missing', 'Nowhere'],
    ])
    expect(v.root().textContent).not.toContain('title:')
  })

  it.each([
    ['a wikilink reports its target', '[[Alpha|the first]]', 'a.wikilink', [['wikilink-click', 'Alpha']]],
    ['a Markdown link reports its address', '[site](https://example.org/page)', 'a', [['link-click', 'https://example.org/page']]],
    ['a raw anchor reports its address', '<a href="mailto:me@example.org"><b>mail</b></a>', 'b', [['link-click', 'mailto:me@example.org']]],
    ['an anchor without an address reports nothing', '<a>bare</a>', 'a', []],
  ])('%s, and the click goes no further', async (_what, content, selector, expected) => {
    const v = await show(content)
    const target = v.root().querySelector<HTMLElement>(selector)!
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    target.dispatchEvent(click)
    expect(v.events).toEqual(expected)
    expect(click.defaultPrevented).toBe(true)
    expect(v.outside).toEqual([])
  })

  it('a click on plain text is left alone', async () => {
    const v = await show('plain words')
    v.root().querySelector('p')!.click()
    expect(v.events).toEqual([])
    expect(v.outside).toEqual(['click'])
  })

  it('fills math one frame and 50 ms after the HTML changes, and again for new content', async () => {
    const v = await show('$x$')
    await nextTick()
    vi.advanceTimersByTime(16)
    vi.advanceTimersByTime(49)
    await Promise.resolve()
    expect(v.native.callsOf('render_typst_math')).toEqual([])
    vi.advanceTimersByTime(1)
    await eventually(() => expect(v.root().querySelector('.typst-inline svg')).not.toBeNull())
    expect(v.native.callsOf('render_typst_math')).toEqual([{ math: 'x', displayMode: false }])
    v.props.content = '$$y+1$$'
    await nextTick()
    await nextTick()
    vi.advanceTimersByTime(100)
    await eventually(() => expect(v.root().querySelector('.typst-display svg')).not.toBeNull())
    expect(v.root().querySelector('.typst-pending')).toBeNull()
  })

  it('no content shows an empty element and asks for nothing', async () => {
    const v = await show(null)
    vi.advanceTimersByTime(200)
    expect(v.root().innerHTML).toBe('')
    expect(v.native.calls).toEqual([])
  })
})
