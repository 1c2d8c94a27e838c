// Card content: the budget, the cut, the Markdown cache, and the update pass with its triggers,
// driven through a component that shows the record in the page as the canvas does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, onMounted, shallowRef, type ShallowRef } from 'vue'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'
import { diagramCache, renderedMathCache } from '../../src/content/markdownRender'
import {
  cardWikilinkExists,
  contentCharBudget,
  createCardRenderer,
  truncateContent,
  useCardContent,
  type CardContent,
  type CardContentNode,
} from '../../src/content/useCardContent'

const diagrams = vi.hoisted(() => ({
  initialize: vi.fn(),
  render: vi.fn(async () => ({ svg: '<svg><g></g></svg>' })),
}))
vi.mock('mermaid', () => ({ default: diagrams }))

describe('contentCharBudget', () => {
  it.each([
    [200, 120, 1, 324],
    [300, 200, 1, 820],
    [400, 600, 1, 3300],
    [800, 800, 1, 4000],
    [50, 50, 1, 200],
    [200, 120, 1.5, 200],
    [null, null, 1, 324],
    [undefined, 600, 1, 1620],
    [1, 1, 1, 200],
  ])('%s x %s at scale %s gives %s', (width, height, scale, budget) => {
    expect(contentCharBudget(width, height, scale)).toBe(budget)
  })
})

describe('truncateContent', () => {
  const noBreaks = 'a'.repeat(1000)
  const withBreakAt = (at: number) => 'a'.repeat(at) + '\n' + 'b'.repeat(999 - at)
  it.each([
    ['1000 characters, no break', noBreaks, 324, noBreaks.slice(0, 324), true],
    ['a break at 300', withBreakAt(300), 324, 'a'.repeat(300), true],
    ['its only break at 100', withBreakAt(100), 324, withBreakAt(100).slice(0, 324), true],
    ['a break at exactly half', withBreakAt(162), 324, withBreakAt(162).slice(0, 324), true],
    ['a break at the limit', withBreakAt(324), 324, 'a'.repeat(324), true],
    ['exactly the limit', 'c'.repeat(324), 324, 'c'.repeat(324), false],
    ['nothing', null, 324, '', false],
    ['the default limit', 'd'.repeat(4001), undefined, 'd'.repeat(4000), true],
  ])('%s', (_, text, limit, content, truncated) => {
    expect(truncateContent(text, limit)).toEqual({ content, truncated })
  })
})

const node = (id: string, markdown: string | null, extra: Partial<CardContentNode> = {}): CardContentNode => ({
  id,
  title: id,
  file_path: null,
  markdown_content: markdown,
  width: 200,
  height: 120,
  ...extra,
})

describe('cardWikilinkExists', () => {
  const nodes = [
    node('Alpha', null),
    node('Gamma', null, { file_path: '/vault/Projects/Beta Plan.md' }),
  ]
  it.each([
    ['alpha', true],
    ['ALPHA', true],
    ['projects/beta', true],
    ['notes/Alpha', true],
    ['a/b/gamma', true],
    ['Beta Plan', true],
    ['Delta', false],
    ['Alpha/x', false],
  ])('%s exists: %s', (target, exists) => {
    expect(cardWikilinkExists(nodes, target)).toBe(exists)
  })
})

describe('createCardRenderer', () => {
  it('cuts a long note to its card and marks the cut, and shows a short one whole', () => {
    const renderer = createCardRenderer(() => [])
    const long = renderer.card(node('n', 'w'.repeat(1000)), 1)
    expect(long).toBe(`<p>${'w'.repeat(324)}</p>\n<p class="content-continues">...</p>`)
    const short = renderer.card(node('n', 'w'.repeat(324)), 1)
    expect(short).toBe(`<p>${'w'.repeat(324)}</p>\n`)
    expect(renderer.card(node('n', null), 1)).toBe('')
  })

  it('keeps at most 2000 texts and drops the oldest first', () => {
    let lookups = 0
    // A counting stand-in for the renderer: 2001 sanitiser runs in jsdom would take seconds.
    const renderer = createCardRenderer(
      () => [],
      (text) => {
        lookups++
        return `<p>${text}</p>`
      },
    )
    for (let i = 0; i <= 2000; i++) renderer.html(`[[x]] ${i}`)
    expect([renderer.cacheSize, lookups]).toEqual([2000, 2001])
    renderer.html('[[x]] 2000')
    renderer.html('[[x]] 1')
    expect(lookups).toBe(2001)
    renderer.html('[[x]] 0')
    expect(lookups).toBe(2002)
  })

  it('marks links against the nodes of the moment', () => {
    const nodes = [node('Alpha', null)]
    const html = createCardRenderer(() => nodes).html('[[alpha]] [[Beta]]')
    expect(html).toContain('<a class="wikilink" data-target="alpha">alpha</a>')
    expect(html).toContain('<a class="wikilink missing" data-target="Beta">Beta</a>')
  })
})

interface Harness {
  content: CardContent
  nodes: ShallowRef<CardContentNode[]>
  renderable: ShallowRef<CardContentNode[] | null>
  version: ShallowRef<number>
  scale: { value: number }
  records: Readonly<Record<string, string>>[]
  /** With cards of their own: the list's renders and each card's. */
  renders: { list: number; cards: Record<string, number> }
  unmount: () => void
}

// The canvas's use: created in setup, watchers started on mount, the record shown in the page;
// with `ownCards`, as a list of cards that each read their own HTML.
function mountCards(initial: CardContentNode[], ownCards = false, use = useCardContent): Harness {
  const nodes = shallowRef(initial)
  const renderable = shallowRef<CardContentNode[] | null>(null)
  const scale = { value: 1 }
  const version = shallowRef(0)
  const records: Readonly<Record<string, string>>[] = []
  let content!: CardContent
  const renders = { list: 0, cards: {} as Record<string, number> }
  const Card = defineComponent({
    props: { id: { type: String, required: true } },
    setup(props) {
      return () => {
        renders.cards[props.id] = (renders.cards[props.id] ?? 0) + 1
        return h('div', { class: 'node-content', innerHTML: content.renderedContentOf(props.id) })
      }
    },
  })
  const host = document.createElement('div')
  document.body.append(host)
  const app = createApp(
    defineComponent({
      setup() {
        content = use({
          getFilteredNodes: () => nodes.value,
          getFontScale: () => scale.value,
          getRenderableNodes: () => renderable.value ?? nodes.value,
          getContentVersion: () => version.value,
        })
        onMounted(() => content.setupWatchers())
        return () => {
          if (ownCards) {
            renders.list++
            return h('div', nodes.value.map((n) => h(Card, { key: n.id, id: n.id })))
          }
          const record = content.nodeRenderedContent.value
          if (records.at(-1) !== record) records.push(record)
          return h(
            'div',
            Object.entries(record).map(([id, html]) => h('div', { key: id, class: 'node-content', innerHTML: html })),
          )
        }
      },
    }),
  )
  app.mount(host)
  return { content, nodes, renderable, scale, version, records, renders, unmount: () => app.unmount() }
}

describe('useCardContent', () => {
  let native: FakeNative
  let harness: Harness | undefined

  beforeEach(() => {
    vi.useFakeTimers()
    native = installFakeNative()
    renderedMathCache.clear()
    diagramCache.clear()
    diagrams.initialize.mockClear()
    diagrams.render.mockClear()
  })

  afterEach(() => {
    harness?.unmount()
    harness = undefined
    document.body.innerHTML = ''
    uninstallFakeNative()
    vi.useRealTimers()
  })

  it('renders the cards 50 ms after mounting, then their math', async () => {
    harness = mountCards([node('a', 'see $x$ and [[b]]'), node('b', 'plain')])
    await vi.advanceTimersByTimeAsync(49)
    expect(harness.content.nodeRenderedContent.value).toEqual({})
    await vi.advanceTimersByTimeAsync(1)
    expect(Object.keys(harness.content.nodeRenderedContent.value)).toEqual(['a', 'b'])
    expect(harness.content.nodeRenderedContent.value.a).toContain('<a class="wikilink" data-target="b">b</a>')
    await vi.advanceTimersByTimeAsync(0)
    expect(native.callsOf('render_typst_math')).toEqual([{ math: 'x', displayMode: false }])
    expect(document.querySelector('.typst-inline')?.className).toBe('typst-inline')
  })

  it('collapses a burst of edits into one pass and re-renders only changed cards', async () => {
    harness = mountCards([node('a', 'one'), node('b', 'two')])
    await vi.advanceTimersByTimeAsync(50)
    const first = harness.content.nodeRenderedContent.value
    for (const text of ['one!', 'one!!', 'one!!!']) {
      harness.nodes.value = [node('a', text), harness.nodes.value[1]!]
      await vi.advanceTimersByTimeAsync(20)
    }
    await vi.advanceTimersByTimeAsync(50)
    const after = harness.content.nodeRenderedContent.value
    expect(harness.records).toHaveLength(3)
    expect(after).toEqual({ a: '<p>one!!!</p>\n', b: first.b })
  })

  it('re-renders a resized card at the next pass, which the resize alone does not request', async () => {
    const long = 'w'.repeat(1000)
    harness = mountCards([node('a', long)])
    await vi.advanceTimersByTimeAsync(50)
    expect(harness.content.nodeRenderedContent.value.a).toContain('content-continues')
    // Resized in place, as the nodes store does.
    Object.assign(harness.nodes.value[0]!, { width: 800, height: 800 })
    await vi.advanceTimersByTimeAsync(200)
    expect(harness.content.nodeRenderedContent.value.a).toContain('content-continues')
    harness.content.updateRenderedContent()
    await vi.advanceTimersByTimeAsync(50)
    expect(harness.content.nodeRenderedContent.value.a).toBe(`<p>${long}</p>\n`)
  })

  // Two cards, "cat" and "owl": changes that leave the count of cards and of characters alike.
  it.each<[string, string[], (h: Harness) => void, Record<string, string>]>([
    [
      'a text edited in place to one of the same length',
      ['a', 'b'],
      (h) => {
        h.nodes.value[0]!.markdown_content = 'dog'
        h.version.value++
      },
      { a: '<p>dog</p>\n', b: '<p>owl</p>\n' },
    ],
    [
      'a card come into view in place of one with a text as long',
      ['a'],
      (h) => {
        h.renderable.value = [h.nodes.value[1]!]
      },
      { a: '<p>cat</p>\n', b: '<p>owl</p>\n' },
    ],
  ])('renders %s', async (_name, shownFirst, change, shown) => {
    harness = mountCards([node('a', 'cat'), node('b', 'owl')])
    harness.renderable.value = harness.nodes.value.filter((n) => shownFirst.includes(n.id))
    await vi.advanceTimersByTimeAsync(50)
    change(harness)
    await vi.advanceTimersByTimeAsync(50)
    expect(harness.content.nodeRenderedContent.value).toEqual(shown)
  })

  it('drops a removed node and renders only the renderable ones', async () => {
    harness = mountCards([node('a', 'A'), node('b', 'B'), node('c', 'C')])
    harness.renderable.value = [harness.nodes.value[0]!, harness.nodes.value[1]!]
    await vi.advanceTimersByTimeAsync(50)
    expect(Object.keys(harness.content.nodeRenderedContent.value)).toEqual(['a', 'b'])
    harness.nodes.value = [harness.nodes.value[0]!, harness.nodes.value[2]!]
    harness.renderable.value = [harness.nodes.value[0]!]
    await vi.advanceTimersByTimeAsync(50)
    expect(harness.content.nodeRenderedContent.value).toEqual({ a: '<p>A</p>\n' })
  })

  it('re-runs the diagram pass 100 ms after a diagram edit, and not after other edits', async () => {
    const chart = (edge: string) => `intro\n\n\`\`\`mermaid\ngraph TD\n  ${edge}\n\`\`\`\n`
    harness = mountCards([node('a', chart('A-->B'))])
    // Off screen: no card pass runs, so every diagram pass seen comes from the diagram trigger.
    harness.renderable.value = []
    const block = document.createElement('pre')
    block.className = 'mermaid'
    block.textContent = 'graph TD'
    document.body.append(block)
    await vi.advanceTimersByTimeAsync(200)
    const passes = () => diagrams.initialize.mock.calls.length
    const start = passes()

    harness.nodes.value = [node('a', chart('A-->B').replace('intro', 'intro, longer'))]
    await vi.advanceTimersByTimeAsync(200)
    expect(passes()).toBe(start)

    harness.nodes.value = [node('a', chart('A-->C'))]
    await vi.advanceTimersByTimeAsync(99)
    expect(passes()).toBe(start)
    await vi.advanceTimersByTimeAsync(1)
    expect(passes()).toBe(start + 1)

    // The same record edited in place, as the nodes store does, with its content version raised.
    harness.nodes.value[0]!.markdown_content = chart('A-->D')
    harness.version.value++
    await vi.advanceTimersByTimeAsync(99)
    expect(passes()).toBe(start + 1)
    await vi.advanceTimersByTimeAsync(1)
    expect(passes()).toBe(start + 2)
  })

  it('serves renderMarkdown from the cache without a budget', () => {
    harness = mountCards([node('Alpha', null)])
    const text = 'z'.repeat(5000) + ' [[alpha]]'
    expect(harness.content.renderMarkdown(text)).toContain('<a class="wikilink" data-target="alpha">alpha</a>')
    expect(harness.content.renderMarkdown(text)).not.toContain('content-continues')
    expect(harness.content.renderMarkdown('')).toBe('')
    expect(harness.content.renderMarkdown(null)).toBe('')
  })
  it('keeps HTML set from outside until the card changes size or text', async () => {
    const long = 'w'.repeat(1000)
    harness = mountCards([node('a', long)])
    await vi.advanceTimersByTimeAsync(50)
    const whole = await harness.content.renderMarkdown(long)
    harness.content.setRenderedContent('a', whole)
    expect(harness.content.nodeRenderedContent.value.a).toBe(whole)
    harness.content.updateRenderedContent()
    await vi.advanceTimersByTimeAsync(50)
    expect(harness.content.nodeRenderedContent.value.a).toBe(whole)
    harness.nodes.value = [node('a', long, { height: 121 })]
    harness.content.updateRenderedContent()
    await vi.advanceTimersByTimeAsync(50)
    expect(harness.content.nodeRenderedContent.value.a).toContain('content-continues')
  })
})

describe('useCardContent, card by card', () => {
  let unmount = () => {}

  beforeEach(() => {
    vi.useFakeTimers()
    installFakeNative()
  })

  afterEach(() => {
    unmount()
    unmount = () => {}
    vi.restoreAllMocks()
    document.body.innerHTML = ''
    uninstallFakeNative()
    vi.useRealTimers()
  })

  const mountList = (initial: CardContentNode[]) => {
    const harness = mountCards(initial, true)
    unmount = harness.unmount
    return { ...harness, content: () => harness.content }
  }

  it('re-renders only the card whose HTML changed, and keeps the record in step', async () => {
    const list = mountList([node('a', 'one'), node('b', 'two')])
    await vi.advanceTimersByTimeAsync(50)
    expect(list.renders).toEqual({ list: 1, cards: { a: 2, b: 2 } })
    list.nodes.value[0]!.markdown_content = 'three'
    list.version.value++
    await vi.advanceTimersByTimeAsync(50)
    expect(list.renders).toEqual({ list: 1, cards: { a: 3, b: 2 } })
    expect(list.content().renderedContentOf('a')).toBe('<p>three</p>\n')
    expect(list.content().nodeRenderedContent.value).toEqual({ a: '<p>three</p>\n', b: '<p>two</p>\n' })
    list.content().setRenderedContent('b', '<p>whole</p>')
    await vi.advanceTimersByTimeAsync(0)
    expect(list.renders).toEqual({ list: 1, cards: { a: 3, b: 3 } })
    expect(document.querySelectorAll('.node-content')[1]!.innerHTML).toBe('<p>whole</p>')
    // A node gone leaves no HTML behind.
    list.nodes.value = [list.nodes.value[0]!]
    await vi.advanceTimersByTimeAsync(50)
    expect(list.content().renderedContentOf('b')).toBe('')
    expect(Object.keys(list.content().nodeRenderedContent.value)).toEqual(['a'])
  })

  it('renders what outlasts a slice in the frames after, and a new pass takes over what is left', async () => {
    // Each reading of the clock 3 ms later: a slice holds two cards.
    let now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 3))
    const list = mountList(['a', 'b', 'c', 'd', 'e'].map((id) => node(id, `text ${id}`)))
    const shown = () => Object.keys(list.content().nodeRenderedContent.value)
    const nextSlice = async () => {
      await vi.advanceTimersToNextFrame()
      // The fake clock runs a timer of 0 ms one millisecond on.
      await vi.advanceTimersByTimeAsync(1)
    }
    await vi.advanceTimersByTimeAsync(50)
    expect(shown()).toEqual(['a', 'b'])
    await nextSlice()
    expect(shown()).toEqual(['a', 'b', 'c', 'd'])
    // Edited before its slice comes: the new pass renders the new text, and once.
    list.nodes.value[4]!.markdown_content = 'edited'
    list.version.value++
    await vi.advanceTimersByTimeAsync(50)
    expect(list.content().nodeRenderedContent.value.e).toBe('<p>edited</p>\n')
    await nextSlice()
    await nextSlice()
    expect(list.renders.cards).toEqual({ a: 2, b: 2, c: 2, d: 2, e: 2 })
    expect(document.querySelectorAll('.node-content')[4]!.innerHTML).toBe('<p>edited</p>\n')
  })
})

describe('useCardContent before the note renderer is in', () => {
  let harness: Harness | undefined

  afterEach(() => {
    harness?.unmount()
    harness = undefined
    document.body.innerHTML = ''
    vi.doUnmock('../../src/content/markdownRender')
    vi.resetModules()
    vi.useRealTimers()
  })

  // The page's first script does not carry the renderer: the first pass with a card fetches it.
  it('renders the cards once it arrives, with the texts of that moment and no earlier ones', async () => {
    vi.useFakeTimers()
    let arrive!: () => void
    const arrived = new Promise<void>((resolve) => (arrive = resolve))
    vi.resetModules()
    vi.doMock('../../src/content/markdownRender', async (original) => {
      await arrived
      return original()
    })
    const late = await import('../../src/content/useCardContent')
    harness = mountCards([node('a', 'one')], false, late.useCardContent)
    await vi.advanceTimersByTimeAsync(50)
    const whole = harness.content.renderMarkdown('[[a]]')
    expect(whole).toBeInstanceOf(Promise)
    // Edited while the renderer is on its way: the pass then due supersedes the waiting one.
    harness.nodes.value = [node('a', 'two')]
    await vi.advanceTimersByTimeAsync(50)
    expect(harness.content.nodeRenderedContent.value).toEqual({})
    arrive()
    await vi.waitFor(() => expect(harness!.content.nodeRenderedContent.value).toEqual({ a: '<p>two</p>\n' }))
    expect(harness.records.map((r) => r.a ?? null)).toEqual([null, '<p>two</p>\n'])
    expect(await whole).toContain('<a class="wikilink" data-target="a">a</a>')
  })
})
