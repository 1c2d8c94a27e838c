import { afterEach, describe, expect, it } from 'vitest'
import { createApp, nextTick, ref } from 'vue'
import { i18n, loadLocaleMessages, setLocale } from '../../src/i18n'
import KeyboardShortcutsModal from '../../src/canvas/KeyboardShortcutsModal.vue'
import { filterShortcuts, translatedRows } from '../../src/canvas/shortcutRows'

const en = translatedRows((key, values) => i18n.global.t(key, values ?? {}))

describe('the shortcut rows', () => {
  it('are the 21 rows, the physics key the literal P', () => {
    expect(en).toHaveLength(21)
    expect(en[15]).toEqual({ category: 'Layout', key: 'P', description: 'Toggle physics mode' })
    expect(en[17]).toEqual({ category: 'Data', key: 'Ctrl+E', description: 'Export graph as YAML' })
    expect(en.every((r) => !r.key.startsWith('shortcuts.') && !r.description.startsWith('shortcuts.'))).toBe(true)
  })

  const shown = (query: string) =>
    filterShortcuts(en, query).map((g) => `${g.category}: ${g.rows.map((r) => r.key).join(', ')}`)

  it.each<[string, string[]]>([
    ['click', ['Selection: Click, Shift+Click', 'Editing: Double-click, Ctrl+Click']],
    ['math', ['Math: $...$, $$...$$']],
    ['UNDO', ['Editing: Ctrl+Z']],
    ['undo ', []],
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
    const de = translatedRows((key, values) => i18n.global.t(key, values ?? {}, { locale: 'de' }))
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

  it('opens with an empty, focused search and closes on Escape without the press going further', async () => {
    const m = mountModal()
    m.show.value = true
    await nextTick()
    await nextTick()
    expect(document.activeElement).toBe(field())
    const backdrop = document.querySelector('.shortcuts-backdrop')!
    expect(backdrop.getAttribute('role')).toBe('dialog')
    expect(backdrop.getAttribute('aria-labelledby')).toBe('keyboard-shortcuts-title')
    field().value = 'undo'
    field().dispatchEvent(new Event('input'))
    await nextTick()
    expect([...document.querySelectorAll('.shortcuts-row')].map((r) => r.textContent)).toEqual(['Ctrl+ZUndo'])
    field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await nextTick()
    expect(m.closes).toHaveLength(1)
    expect(m.reachedWindow).toEqual([])
    expect(document.querySelector('.shortcuts-backdrop')).toBeNull()

    // Shown again: the search starts empty; "?" closes as well.
    m.show.value = true
    await nextTick()
    expect(field().value).toBe('')
    expect(document.querySelectorAll('.shortcuts-row')).toHaveLength(21)
    field().dispatchEvent(new KeyboardEvent('keydown', { key: '?', bubbles: true }))
    await nextTick()
    expect(m.closes).toHaveLength(2)

    // Hidden, it listens no more.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(m.closes).toHaveLength(2)
    expect(m.reachedWindow).toEqual(['Escape'])
    m.stop()
    m.app.unmount()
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
    field().value = 'zzzz'
    field().dispatchEvent(new Event('input'))
    await nextTick()
    expect(document.querySelector('.shortcuts-empty')!.textContent).toBe('No results found')
    await setLocale('de')
    field().value = ''
    field().dispatchEvent(new Event('input'))
    await nextTick()
    expect(document.querySelector('#keyboard-shortcuts-title')!.textContent).toBe(
      i18n.global.t('shortcuts.title', {}, { locale: 'de' }),
    )
    expect(document.querySelectorAll('.shortcuts-key')[15]!.textContent).toBe('P')
    m.stop()
    m.app.unmount()
  })
})
