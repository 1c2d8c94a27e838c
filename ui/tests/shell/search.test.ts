import { createPinia, setActivePinia } from 'pinia'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, reactive } from 'vue'
import type { Node } from '../../src/bridge/contracts'
import { i18n } from '../../src/i18n'
import SearchOverlay from '../../src/shell/SearchOverlay.vue'
import { createAppKeyHandler, escapeChain } from '../../src/shell/useAppShortcuts'
import { normalizeText, normalizedTexts, searchNodes, useNodeSearch } from '../../src/shell/useNodeSearch'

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
