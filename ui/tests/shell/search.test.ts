import { createPinia, setActivePinia } from 'pinia'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, reactive } from 'vue'
import type { Node } from '../../src/bridge/contracts'
import { i18n } from '../../src/i18n'
import SearchOverlay from '../../src/shell/SearchOverlay.vue'
import { createAppKeyHandler, escapeChain } from '../../src/shell/useAppShortcuts'
import { normalizeText, normalizedTexts, searchNodes, stepHighlight, useNodeSearch } from '../../src/shell/useNodeSearch'

let n = 0
function note(title: string, markdown_content: string | null = null, node_type = 'note'): Node {
  return {
    id: `n${++n}`, title, file_path: null, markdown_content, node_type, canvas_x: 0, canvas_y: 0,
    width: 200, height: 120, z_index: 0, color_theme: null, is_collapsed: false, tags: null,
    workspace_id: null, checksum: null, created_at: 0, updated_at: 0, deleted_at: null,
  }
}

const titles = (list: Node[]) => list.map((x) => x.title)

describe('normalizeText', () => {
  it.each([
    ['Café', 'cafe'],
    ['ÉCOLE Über', 'ecole uber'],
    ['naïve Ångström', 'naive angstrom'],
    // Only marks U+0300 to U+036F go; other letters stay as they are.
    ['Straße ø', 'straße ø'],
    ['  spaced  ', '  spaced  '],
    ['PLAIN Ascii 123', 'plain ascii 123'],
    // Lower-casing İ gives i and a combining dot, which goes as well.
    ['İstanbul', 'istanbul'],
  ])('%s -> %s', (input, out) => expect(normalizeText(input)).toBe(out))
})

describe('searchNodes', () => {
  const notes = [
    note('Zebra notes', 'nothing about cafés here'),
    note('Café'),
    note('café crème', null),
    note('Le Café du coin'),
    note('Unrelated', 'a text about the CAFE on the corner'),
    note('Beta café'),
  ]

  it.each<[string, string, string[]]>([
    // equal title, then starting, then containing (by normalised title), then text only
    ['accent-blind, any case', 'CAFE', ['Café', 'café crème', 'Beta café', 'Le Café du coin', 'Unrelated', 'Zebra notes']],
    ['text-only matches last', 'corner', ['Unrelated']],
    ['a blank query finds nothing', '   ', []],
    ['a lone combining mark matches every title', '\u0301', ['Beta café', 'Café', 'café crème', 'Le Café du coin', 'Unrelated', 'Zebra notes']],
    ['the empty query finds nothing', '', []],
    // not trimmed for matching: the space must be there
    ['a trailing space must match', 'cafe ', ['café crème', 'Le Café du coin', 'Unrelated']],
    ['no match', 'xylophone', []],
  ])('%s', (_, query, expected) => {
    expect(titles(searchNodes(notes, query))).toEqual(expected)
  })

  it('keeps the best ten of many, in rank order', () => {
    const many = [
      ...Array.from({ length: 30 }, (_, i) => note(`Other ${String(i).padStart(2, '0')}`, 'mentions topic')),
      note('topic'),
      note('Topic map'),
      note('A topic'),
    ]
    expect(titles(searchNodes(many, 'topic'))).toEqual([
      'topic', 'Topic map', 'A topic',
      'Other 00', 'Other 01', 'Other 02', 'Other 03', 'Other 04', 'Other 05', 'Other 06',
    ])
  })

  it('keeps the list order among equal titles', () => {
    const a = note('Same', 'x')
    const b = note('same', 'x')
    const c = note('SAME', 'x')
    expect(searchNodes([a, b, c], 'sam')).toEqual([a, b, c])
  })

  it('normalises a note once per change of its texts', () => {
    const record = reactive(note('Título', 'Contenido')) as Node
    const first = normalizedTexts(record)
    expect(normalizedTexts(record)).toBe(first)
    record.markdown_content = 'Otro texto'
    const second = normalizedTexts(record)
    expect(second).not.toBe(first)
    expect(second.normContent).toBe('otro texto')
    record.title = 'Nuevo'
    expect(normalizedTexts(record).normTitle).toBe('nuevo')
  })
})

// The plain reading of the ranking: every match, sorted, the first ten. The search must give the
// same rows whatever it remembers from earlier keystrokes, lists and texts.
const collator = new Intl.Collator()
function plainSearch(list: readonly Node[], query: string): Node[] {
  if (query.trim() === '') return []
  const q = normalizeText(query)
  return list
    .map((node, i) => ({ node, i, t: normalizeText(node.title), x: normalizeText(node.markdown_content ?? '') }))
    .filter((e) => e.t.includes(q) || e.x.includes(q))
    .map((e) => ({ ...e, rank: e.t === q ? 0 : e.t.startsWith(q) ? 1 : e.t.includes(q) ? 2 : 3 }))
    .sort((a, b) => a.rank - b.rank || collator.compare(a.t, b.t) || a.i - b.i)
    .slice(0, 10)
    .map((e) => e.node)
}

describe('searchNodes against the plain reading', () => {
  const words = ['café', 'cafe', 'crème', 'Ångström', 'an', 'ang', 'x1', 'n12', 'Note', 'note 1', 'é', ' ', 'zq']
  const titleWords = ['Note', 'note 1', 'Plan', 'Café', 'zq', 'Z']
  // A small fixed generator: the same notes on every run.
  let seed = 7
  const next = (k: number) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0
    return seed % k
  }
  const phrase = (count: number, from = words) => Array.from({ length: count }, () => from[next(from.length)]).join(next(3) ? ' ' : '')
  // Titles from few words, so that most rows come from the texts; texts long and short: long ones
  // are skipped by their pieces, short ones always read.
  const makeNotes = (count: number) =>
    Array.from({ length: count }, () => note(phrase(1 + next(2), titleWords), next(5) === 0 ? null : phrase(next(2) ? 3 : 120)))

  // Long texts are skipped by the pairs and triples they lack; what they hold must still be found.
  const filler = 'lorem ipsum '.repeat(30)
  it.each<[string, string, string]>([
    ['a letter only at the very end', `${filler}q`, 'q'],
    ['a letter only at the start', `k${filler}`, 'k'],
    ['a pair across the last two letters', `${filler}zk`, 'zk'],
    ['a triple of other scripts', `${filler}Straße ø Ωμέγα`, 'ωμε'],
    ['digits and a space', `${filler} n 12`, 'n 12'],
    ['the whole text', filler, filler],
    ['a NUL in the text', `${filler}a\u0000b`, 'a\u0000b'],
  ])('finds %s', (_, text, query) => {
    const target = note('Untitled', text)
    const list = [note('Other', filler), note('Another', `${filler}m`), target]
    // Every text read once: the next reading takes it apart and checks its pieces.
    expect(searchNodes(list, '\u0001')).toEqual([])
    expect(searchNodes(list, query)).toContain(target)
    expect(searchNodes(list, `${query}#`)).toEqual([])
  })

  it('finds a note edited in place to hold what it missed, and what a longer query missed', () => {
    const filler = 'lorem ipsum '.repeat(30)
    const list = [note('One', filler), note('Two', filler)].map((x) => reactive(x) as Node)
    expect(searchNodes(list, 'zq')).toEqual([])
    list[1]!.markdown_content = `${filler} zqx`
    expect(searchNodes(list, 'zqx')).toEqual([list[1]])
    list[0]!.title = 'zq title'
    expect(searchNodes(list, 'zq')).toEqual([list[0], list[1]])
    // Missing a longer query says nothing about a shorter one.
    expect(searchNodes(list, 'lorem zz')).toEqual([])
    expect(searchNodes(list, 'lorem')).toEqual([list[1], list[0]])
  })

  it('gives the same rows as typing, editing, reordering and trimming go on', () => {
    const list = makeNotes(300).map((x) => reactive(x) as Node)
    const typed = ['cafe creme', 'angstrom', 'x1 n12', 'note 1', 'zqzq', 'e a', ' c', 'cafe\u0000c']
    const queries = [...typed.flatMap((t) => Array.from({ length: t.length }, (_, i) => t.slice(0, i + 1))), 'ang', 'an', 'n1']
    const differ: string[] = []
    const check = (where: string, nodes: readonly Node[]) => {
      for (const q of queries) {
        const got = searchNodes(nodes, q).map((x) => x.id)
        const want = plainSearch(nodes, q).map((x) => x.id)
        if (JSON.stringify(got) !== JSON.stringify(want)) differ.push(`${where} ${JSON.stringify(q)}`)
      }
    }
    check('first', list)
    // Texts and titles edited in place: what a note missed before must not hide it now.
    for (let i = 0; i < list.length; i += 7) list[i]!.markdown_content = `${phrase(60)} zqzq angstrom`
    for (let i = 3; i < list.length; i += 11) list[i]!.title = phrase(2)
    check('edited', list)
    // The same records in another order, fewer of them, and a new one.
    const shuffled = [...list].reverse().filter((_, i) => i % 5 !== 0)
    shuffled.splice(17, 0, reactive(note('Cafe creme', 'x1')) as Node, note('cafe\u0000creme', null))
    check('reordered', shuffled)
    check('back to the first list', list)
    expect(differ).toEqual([])
  })
})

describe('stepHighlight', () => {
  it.each<[string, number, number, 1 | -1, number]>([
    ['down one', 0, 3, 1, 1],
    ['down past the last wraps to the first', 2, 3, 1, 0],
    ['up past the first wraps to the last', 0, 3, -1, 2],
    ['one row stays', 0, 1, 1, 0],
    ['no rows', 0, 0, -1, 0],
  ])('%s', (_, index, count, by, expected) => expect(stepHighlight(index, count, by)).toBe(expected))
})

describe('the search overlay', () => {
  afterEach(() => {
    document.body.innerHTML = ''
    vi.useRealTimers()
  })

  function mountOverlay(list: Node[]) {
    setActivePinia(createPinia())
    const selected: string[] = []
    let search!: ReturnType<typeof useNodeSearch>
    const host = document.createElement('div')
    document.body.append(host)
    const app = createApp({
      components: { SearchOverlay },
      setup() {
        search = useNodeSearch({ getFilteredNodes: () => list, selectNode: (id) => selected.push(id) })
        return { search }
      },
      template: '<input class="search-input picker-field" /><SearchOverlay :search="search" />',
    })
    app.use(i18n)
    app.mount(host)
    return { app, search: () => search, selected }
  }

  it('shows rows with badges and snippets, and the no-result line', async () => {
    const long = 'x'.repeat(100)
    const { search } = mountOverlay([note('Alpha', long), note('Alpha tag', null, 'tag')])
    search().showSearch.value = true
    search().searchQuery.value = 'alpha'
    await nextTick()
    const rows = [...document.querySelectorAll('.search-result')]
    expect(rows.map((r) => r.querySelector('.search-result-badge')!.textContent)).toEqual(['N', 'F'])
    expect(rows[0]!.querySelector('.search-result-snippet')!.textContent).toBe(`${'x'.repeat(60)}... `)
    expect(rows[1]!.querySelector('.search-result-snippet')).toBeNull()
    expect(document.querySelector<HTMLInputElement>('.search-overlay-input')!.placeholder).toBe(
      'Search nodes by title or content...',
    )
    search().searchQuery.value = 'zzz'
    await nextTick()
    expect(document.querySelector('.search-no-results')!.textContent!.trim()).toBe('No results found')
  })

  it('focuses its own field, not the first search-input of the page', async () => {
    vi.useFakeTimers()
    const { search } = mountOverlay([])
    search().toggleSearch()
    await nextTick()
    vi.advanceTimersByTime(50)
    expect(document.activeElement).toBe(document.querySelector('.search-overlay-input'))
  })

  it('hides on Escape in the field and on a click outside, keeping the query', async () => {
    const { search } = mountOverlay([note('One')])
    search().showSearch.value = true
    search().searchQuery.value = 'one'
    await nextTick()
    document.querySelector('.search-overlay-input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(search().showSearch.value).toBe(false)
    expect(search().searchQuery.value).toBe('one')
    search().showSearch.value = true
    await nextTick()
    document.querySelector('.search-dialog')!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(search().showSearch.value).toBe(true)
    document.querySelector('.search-overlay')!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(search().showSearch.value).toBe(false)
    expect(search().searchQuery.value).toBe('one')
  })

  it('selects a row: the note, an emptied query, and a zoom to it', async () => {
    const target = note('Target')
    const { search, selected } = mountOverlay([target])
    const zooms: unknown[] = []
    const onZoom = (e: Event) => zooms.push((e as CustomEvent).detail)
    window.addEventListener('zoom-to-node', onZoom)
    search().showSearch.value = true
    search().searchQuery.value = 'targ'
    await nextTick()
    document.querySelector<HTMLButtonElement>('.search-result')!.click()
    window.removeEventListener('zoom-to-node', onZoom)
    expect(selected).toEqual([target.id])
    expect(zooms).toEqual([{ nodeId: target.id }])
    expect(search().showSearch.value).toBe(false)
    expect(search().searchQuery.value).toBe('')
  })

  it('arrows move the highlight, Enter opens the highlighted row, a new query starts at the top', async () => {
    const list = [note('Apple one'), note('Apple two'), note('Apple three')]
    const { search, selected } = mountOverlay(list)
    search().showSearch.value = true
    search().searchQuery.value = 'apple'
    await nextTick()
    const field = document.querySelector<HTMLInputElement>('.search-overlay-input')!
    const key = async (k: string) => {
      const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })
      field.dispatchEvent(e)
      await nextTick()
      return e
    }
    const highlighted = () =>
      [...document.querySelectorAll('.search-result')].flatMap((r) =>
        r.classList.contains('highlighted') ? [r.querySelector('.search-result-title')!.textContent] : [])
    expect(highlighted()).toEqual(['Apple one'])
    // The caret stays where it is: the arrows are the list's.
    expect((await key('ArrowDown')).defaultPrevented).toBe(true)
    await key('ArrowDown')
    expect(highlighted()).toEqual(['Apple two'])
    await key('ArrowUp')
    expect(highlighted()).toEqual(['Apple three'])
    search().searchQuery.value = 'apple t'
    await nextTick()
    expect(highlighted()).toEqual(['Apple three'])
    await key('ArrowDown')
    expect(highlighted()).toEqual(['Apple two'])
    expect((await key('Enter')).defaultPrevented).toBe(true)
    expect(selected).toEqual([list[1]!.id])
    expect(search().showSearch.value).toBe(false)
  })

  it('Enter with no rows does nothing', async () => {
    const { search, selected } = mountOverlay([note('One')])
    search().showSearch.value = true
    search().searchQuery.value = 'zzz'
    await nextTick()
    document.querySelector('.search-overlay-input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    expect(selected).toEqual([])
    expect(search().showSearch.value).toBe(true)
  })

  it('Escape in the field hides the overlay, then the same press clears the selection', async () => {
    const { search } = mountOverlay([note('One')])
    let selection = ['n-selected']
    const onKeydown = createAppKeyHandler({
      onUndo: () => {}, onRedo: () => {}, onSearch: () => {}, onSettings: () => {}, onResetSizes: () => {}, onDelete: () => {},
      onEscape: escapeChain({
        isSettingsOpen: () => false,
        closeSettings: () => {},
        isSearchShown: () => search().showSearch.value,
        closeSearch: () => search().closeSearch(),
        hasSelection: () => selection.length > 0,
        clearSelection: () => (selection = []),
      }),
    })
    window.addEventListener('keydown', onKeydown)
    search().showSearch.value = true
    search().searchQuery.value = 'one'
    await nextTick()
    document.querySelector('.search-overlay-input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    window.removeEventListener('keydown', onKeydown)
    expect(search().showSearch.value).toBe(false)
    expect(search().searchQuery.value).toBe('one')
    expect(selection).toEqual([])
  })
})
