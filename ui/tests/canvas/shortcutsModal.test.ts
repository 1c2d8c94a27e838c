import { afterEach, describe, expect, it } from 'vitest'
import { createApp, nextTick, ref } from 'vue'
import { i18n, loadLocaleMessages, setLocale, type Locale } from '../../src/i18n'
import KeyboardShortcutsModal from '../../src/canvas/KeyboardShortcutsModal.vue'
import { filterShortcuts, translatedRows } from '../../src/canvas/shortcutRows'
import { createCanvasKeyHandler } from '../../src/canvas/useKeyboardShortcuts'

const rowsIn = (locale: Locale) => translatedRows((key, values) => i18n.global.t(key, values ?? {}, { locale }))
const en = rowsIn('en')

describe('the shortcut rows', () => {
  it('are the 21 rows, the physics key the literal P', () => {
    expect(en).toHaveLength(21)
    expect(en[15]).toEqual({ category: 'Layout', key: 'P', description: 'Toggle physics mode' })
    expect(en.every((r) => !r.key.startsWith('shortcuts.') && !r.description.startsWith('shortcuts.'))).toBe(true)
  })

  // The export row names the key the canvas binds (Ctrl or Cmd with E, never with Shift), written
  // as the language writes the command modifier in its other rows.
  it.each<[Locale, string, string, [string, string, string]]>([
    ['en', 'Ctrl+E', 'Export graph as YAML', ['Ctrl+A', 'Ctrl+Click', 'Ctrl+Z']],
    ['de', 'Strg+E', 'Graph als YAML exportieren', ['Strg+A', 'Strg+Klick', 'Strg+Z']],
    ['fr', 'Ctrl+E', 'Exporter le graphe en YAML', ['Ctrl+A', 'Ctrl+Clic', 'Ctrl+Z']],
    ['es', 'Ctrl+E', 'Exportar el grafo como YAML', ['Ctrl+A', 'Ctrl+Clic', 'Ctrl+Z']],
    ['it', 'Ctrl+E', 'Esporta il grafo come YAML', ['Ctrl+A', 'Ctrl+Clic', 'Ctrl+Z']],
  ])('%s: the export row reads %j', async (locale, exportKey, exportText, [selectAll, cmdClick, undo]) => {
    await loadLocaleMessages(locale)
    const rows = rowsIn(locale)
    expect(rows[17]).toEqual({ category: i18n.global.t('shortcuts.categories.data', {}, { locale }), key: exportKey, description: exportText })
    expect([rows[6]!.key, rows[9]!.key, rows[11]!.key]).toEqual([selectAll, cmdClick, undo])
    expect(rows[15]!.key).toBe('P')
    expect(rows.every((r) => r.key !== '' && !r.key.startsWith('shortcuts.') && !r.category.startsWith('shortcuts.'))).toBe(true)
  })

  const shown = (query: string) =>
    filterShortcuts(en, query).map((g) => `${g.category}: ${g.rows.map((r) => r.key).join(', ')}`)

  it.each<[string, string[]]>([
    ['click', ['Selection: Click, Shift+Click', 'Editing: Double-click, Ctrl+Click']],
    ['math', ['Math: $...$, $$...$$']],
    ['UNDO', ['Editing: Ctrl+Z']],
    ['undo ', []],
    ['?', []],
  ])('filter %j', (query, expected) => {
    expect(shown(query)).toEqual(expected)
  })

  it('are all shown, in six groups, for a blank query', () => {
    const groups = filterShortcuts(en, '  ')
    expect(groups.map((g) => g.category)).toEqual(['Navigation', 'Selection', 'Editing', 'Layout', 'Data', 'Math'])
    expect(groups.flatMap((g) => g.rows)).toEqual(en)
  })

  it('follow the language, P included', async () => {
    await loadLocaleMessages('de')
    const de = rowsIn('de')
    expect(de[0]!.category).toBe(i18n.global.t('shortcuts.categories.navigation', {}, { locale: 'de' }))
    expect(de[11]!.description).not.toBe('Undo')
    // The command modifier in the language's own word; never the Mac's.
    expect(de[11]!.key).toBe('Strg+Z')
    expect(de[15]!.key).toBe('P')
  })
})

describe('KeyboardShortcutsModal', () => {
  afterEach(() => {
    document.body.innerHTML = ''
    void setLocale('en')
  })

  function mountModal() {
    const show = ref(false)
    const closes: number[] = []
    const reachedWindow: string[] = []
    const host = document.createElement('div')
    document.body.append(host)
    const app = createApp({
      components: { KeyboardShortcutsModal },
      setup: () => ({ show, onClose: () => { closes.push(1); show.value = false } }),
      template: '<KeyboardShortcutsModal :show="show" @close="onClose" />',
    })
    app.use(i18n)
    app.mount(host)
    const onKey = (e: KeyboardEvent) => reachedWindow.push(e.key)
    window.addEventListener('keydown', onKey)
    return { app, show, closes, reachedWindow, stop: () => window.removeEventListener('keydown', onKey) }
  }

  const field = () => document.querySelector<HTMLInputElement>('.shortcuts-search')!
  const search = async (text: string) => {
    field().value = text
    field().dispatchEvent(new Event('input'))
    await nextTick()
  }
  const keyOn = (el: Element, key: string) => {
    const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
    el.dispatchEvent(e)
    return e
  }

  it('opens with an empty, focused search and closes on Escape without the press going further', async () => {
    const m = mountModal()
    m.show.value = true
    await nextTick()
    await nextTick()
    expect(document.activeElement).toBe(field())
    const backdrop = document.querySelector('.shortcuts-backdrop')!
    expect(backdrop.getAttribute('role')).toBe('dialog')
    expect(backdrop.getAttribute('aria-modal')).toBe('true')
    expect(backdrop.getAttribute('aria-labelledby')).toBe('keyboard-shortcuts-title')
    expect(document.getElementById('keyboard-shortcuts-title')!.textContent).toBe('Keyboard Shortcuts')
    expect(field().placeholder).toBe('Search shortcuts...')
    expect(field().getAttribute('aria-label')).toBe('Search keyboard shortcuts')
    expect(document.querySelector('.shortcuts-footer')!.textContent).toBe('Press ? to toggle this help')
    await search('undo')
    expect([...document.querySelectorAll('.shortcuts-row')].map((r) => r.textContent)).toEqual(['Ctrl+ZUndo'])
    keyOn(field(), 'Escape')
    await nextTick()
    expect(m.closes).toHaveLength(1)
    expect(m.reachedWindow).toEqual([])
    expect(document.querySelector('.shortcuts-backdrop')).toBeNull()

    // Shown again: the search starts empty.
    m.show.value = true
    await nextTick()
    expect(field().value).toBe('')
    expect(document.querySelectorAll('.shortcuts-row')).toHaveLength(21)
    m.show.value = false
    await nextTick()

    // Hidden, it listens no more.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '?' }))
    expect(m.closes).toHaveLength(1)
    expect(m.reachedWindow).toEqual(['Escape', '?'])
    m.stop()
    m.app.unmount()
  })

  // "?" toggles the help off while there is nothing to search for; with search text it is one more
  // character of it. Escape closes either way. A press the sheet takes goes no further and types
  // nothing; one it leaves reaches the page as usual.
  it.each<[string, string, string, boolean]>([
    ['"?" with an empty search closes', '', '?', true],
    ['"?" after search text is typed', 'undo', '?', false],
    ['"?" after blanks is typed', '  ', '?', false],
    ['Escape with an empty search closes', '', 'Escape', true],
    ['Escape with search text closes', 'undo', 'Escape', true],
  ])('%s', async (_name, text, key, closes) => {
    const m = mountModal()
    m.show.value = true
    await nextTick()
    await search(text)
    const e = keyOn(field(), key)
    await nextTick()
    expect(m.closes).toHaveLength(closes ? 1 : 0)
    expect(e.defaultPrevented).toBe(closes)
    expect(m.reachedWindow).toEqual(closes ? [] : [key])
    expect(document.querySelector('.shortcuts-backdrop') === null).toBe(closes)
    m.stop()
    m.app.unmount()
  })

  it('"?" toggles together with the canvas that opens it: never reopened by the press that closed it', async () => {
    const show = ref(false)
    let opens = 0
    const noop = () => {}
    const canvas = createCanvasKeyHandler({
      typing: { holds: () => false, listen: () => noop },
      selectedNodeIds: ref([]),
      selectedEdge: ref(null),
      deleteSelectedNodes: noop,
      deleteSelectedEdge: noop,
      selectAllNodes: noop,
      copySelectedNodes: noop,
      pasteNodes: noop,
      startEditingAndSearch: noop,
      layoutNodes: noop,
      fitToContent: noop,
      toggleNeighborhoodMode: noop,
      togglePhysics: noop,
      fontScale: ref(1),
      increaseFontScale: noop,
      decreaseFontScale: noop,
      refreshFromFiles: noop,
      exportGraphAsYaml: noop,
      showHelp: () => {
        opens++
        show.value = true
      },
    })
    window.addEventListener('keydown', canvas)
    const host = document.createElement('div')
    document.body.append(host)
    const app = createApp({
      components: { KeyboardShortcutsModal },
      setup: () => ({ show }),
      template: '<KeyboardShortcutsModal :show="show" @close="show = false" />',
    })
    app.use(i18n)
    app.mount(host)
    // A key goes to the focused element; a character that nothing prevented lands in a field.
    const press = async (key: string) => {
      const target = document.activeElement ?? document.body
      const e = keyOn(target, key)
      if (!e.defaultPrevented && target instanceof HTMLInputElement) {
        target.value += key
        target.dispatchEvent(new Event('input'))
      }
      await nextTick()
      await nextTick()
    }
    const rowKeys = () => [...document.querySelectorAll('.shortcuts-key')].map((k) => k.textContent)

    await press('?')
    expect([opens, show.value]).toEqual([1, true])
    expect(document.activeElement).toBe(field())
    expect(field().value).toBe('')

    await press('?')
    expect([opens, show.value]).toEqual([1, false])

    await press('?')
    expect([opens, show.value]).toEqual([2, true])
    for (const key of 'click') await press(key)
    expect(rowKeys()).toEqual(['Click', 'Shift+Click', 'Double-click', 'Ctrl+Click'])
    await press('?')
    expect(field().value).toBe('click?')
    expect([opens, show.value]).toEqual([2, true])
    expect(document.querySelector('.shortcuts-empty')!.textContent).toBe('No results found')

    await press('Escape')
    expect([opens, show.value]).toEqual([2, false])
    window.removeEventListener('keydown', canvas)
    app.unmount()
  })

  it('closes on the backdrop and the close button, not on a click in the panel', async () => {
    const m = mountModal()
    m.show.value = true
    await nextTick()
    document.querySelector<HTMLElement>('.shortcuts-panel')!.click()
    expect(m.closes).toHaveLength(0)
    document.querySelector<HTMLElement>('.shortcuts-backdrop')!.click()
    expect(m.closes).toHaveLength(1)
    m.show.value = true
    await nextTick()
    const close = document.querySelector<HTMLButtonElement>('.shortcuts-close')!
    expect(close.getAttribute('aria-label')).toBe('Close')
    close.click()
    expect(m.closes).toHaveLength(2)
    m.stop()
    m.app.unmount()
  })

  it('shows "No results found" when nothing matches, and German after a switch', async () => {
    const m = mountModal()
    m.show.value = true
    await nextTick()
    await search('zzzz')
    expect(document.querySelector('.shortcuts-empty')!.textContent).toBe('No results found')
    await setLocale('de')
    await search('')
    const de = (key: string) => i18n.global.t(key, {}, { locale: 'de' })
    expect(document.querySelector('#keyboard-shortcuts-title')!.textContent).toBe(de('shortcuts.title'))
    expect(document.querySelector('.shortcuts-category')!.textContent).toBe(de('shortcuts.categories.navigation'))
    expect(document.querySelectorAll('.shortcuts-key')[15]!.textContent).toBe('P')
    expect(document.querySelectorAll('.shortcuts-key')[17]!.textContent).toBe('Strg+E')
    expect(document.querySelector('.shortcuts-footer')!.textContent).toBe(de('shortcuts.toggle'))
    expect(field().getAttribute('aria-label')).toBe(de('shortcuts.searchLabel'))
    expect(document.querySelector('.shortcuts-close')!.getAttribute('aria-label')).toBe('Schließen')
    await search('zzzz')
    expect(document.querySelector('.shortcuts-empty')!.textContent).toBe(de('search.noResults'))
    m.stop()
    m.app.unmount()
  })
})
