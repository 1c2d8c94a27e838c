import { afterEach, describe, expect, it, vi } from 'vitest'
import { catalogueKeys } from './fixtures/catalogueKeys'
import { flatten, type Tree } from './fixtures/catalogueTree'

async function freshI18n(browserLanguage = 'en-US') {
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(browserLanguage)
  vi.resetModules()
  const i18n = await import('../src/i18n')
  await i18n.initialLocaleReady
  return i18n
}

afterEach(() => {
  document.documentElement.setAttribute('lang', 'en')
})

describe('initial language', () => {
  it.each([
    ['fr', 'en-US', 'fr'],
    ['pt', 'de-DE', 'de'],
    ['pt', 'pt-BR', 'en'],
    [null, 'it', 'it'],
    [null, 'es-MX', 'es'],
    ['DE', 'en-GB', 'en'],
    [null, 'FR-fr', 'en'],
  ])('stored %s, browser %s: %s', async (stored, browser, expected) => {
    if (stored !== null) localStorage.setItem('kavex-locale', stored)
    const { initialLocale, getLocale } = await freshI18n(browser)
    expect(initialLocale()).toBe(expected)
    expect(getLocale()).toBe(expected)
  })

  it('writes nothing until a choice is made', async () => {
    await freshI18n('it')
    expect(localStorage.getItem('kavex-locale')).toBeNull()
    expect(document.documentElement.getAttribute('lang')).toBe('en')
  })

  it('setLocale switches the texts, stores the code and sets the page language', async () => {
    const { i18n, setLocale, getLocale } = await freshI18n('de-AT')
    expect(i18n.global.t('common.cancel')).toBe('Abbrechen')
    await setLocale('en')
    expect(getLocale()).toBe('en')
    expect(i18n.global.t('common.cancel')).toBe('Cancel')
    expect(localStorage.getItem('kavex-locale')).toBe('en')
    expect(document.documentElement.getAttribute('lang')).toBe('en')
  })
})

describe('language tables', () => {
  it('only English is in the page at first; another language comes with its first use', async () => {
    const { i18n, setLocale } = await freshI18n('en-US')
    expect(i18n.global.availableLocales).toEqual(['en'])
    expect(i18n.global.t('common.cancel', {}, { locale: 'de' })).toBe('Cancel')
    await setLocale('de')
    expect(i18n.global.t('common.cancel')).toBe('Abbrechen')
    expect(i18n.global.availableLocales.sort()).toEqual(['de', 'en'])
  })

  it('the starting language other than English is in before the page mounts', async () => {
    const { i18n, initialLocaleReady } = await freshI18n('it-IT')
    await initialLocaleReady
    expect(i18n.global.t('common.cancel')).toBe('Annulla')
  })
})

describe('message format', () => {
  it.each([
    [1, '1 citation found'],
    [0, '0 citations found'],
    [2, '2 citations found'],
    [-1, '-1 citation found'],
  ])('entriesFound with count %i: %s', async (count, text) => {
    const { i18n } = await freshI18n()
    expect(i18n.global.t('import.options.entriesFound', { count })).toBe(text)
  })

  it('without a count a plural text takes its first form', async () => {
    const { i18n } = await freshI18n()
    expect(i18n.global.t('import.options.importButton')).toBe('Import  citation')
  })

  it('the status hint is displayed whole, bars included, in every language', async () => {
    const { i18n, setLocale, LOCALES } = await freshI18n()
    expect(i18n.global.t('canvas.status.hint')).toBe(
      'Scroll up/down: zoom | Scroll sideways: pan | Alt+drag: link | Dbl-click: new',
    )
    for (const { code } of LOCALES) {
      await setLocale(code)
      expect(i18n.global.t('canvas.status.hint').split(' | ')).toHaveLength(4)
    }
  })

  it('fills named placeholders', async () => {
    const { i18n } = await freshI18n()
    expect(i18n.global.t('workspace.deleteConfirmText', { name: 'Thesis' })).toBe(
      'Are you sure you want to delete "Thesis"?',
    )
    expect(i18n.global.t('settings.okfBackfillResult', { add: 2, keep: 5, none: 1 })).toBe(
      '2 files would gain frontmatter, 5 already have it, 1 have no file.',
    )
  })
})



const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()
// Escaped literal bars ({'|'}) are not plural separators.
const pluralForms = (text: string) => text.replace(/\{'\|'\}/g, '').split(' | ').length

describe('catalogue', async () => {
  const codes = ['en', 'de', 'fr', 'es', 'it'] as const
  const tables = await Promise.all(codes.map((code) => import(`../src/i18n/locales/${code}.ts`)))
  const messages = Object.fromEntries(codes.map((code, i) => [code, tables[i].default as Tree])) as Record<(typeof codes)[number], Tree>
  const english = flatten(messages.en)

  it('English holds exactly the catalogue keys', () => {
    expect([...english.keys()].sort()).toEqual([...catalogueKeys].sort())
  })

  it.each(['de', 'fr', 'es', 'it'] as const)('%s has every key with the same placeholders and plural forms', (code) => {
    const table = flatten(messages[code])
    expect([...table.keys()].sort()).toEqual([...english.keys()].sort())
    for (const [key, en] of english) {
      const text = table.get(key)!
      expect(text.trim(), key).not.toBe('')
      expect(placeholders(text), key).toEqual(placeholders(en))
      expect(pluralForms(text), key).toBe(pluralForms(en))
    }
  })

  it.each(['de', 'fr', 'es', 'it'] as const)('%s is a translation, not a copy of English', (code) => {
    const table = flatten(messages[code])
    const same = [...english].filter(([key, en]) => table.get(key) === en).length
    expect(same / english.size).toBeLessThan(0.1)
  })

  it.each([
    ['app.name', 'Kavex'],
    ['canvas.status.perfMode', 'PERF'],
    ['canvas.status.mcp', ' MCP '],
    ['shortcuts.keys.fit', 'F'],
    ['shortcuts.keys.neighborhood', 'N'],
    ['shortcuts.keys.layout', 'L'],
    ['shortcuts.keys.inlineMath', '$...$'],
    ['shortcuts.keys.displayMath', '$$...$$'],
    ['settings.zotero.cloud.title', 'Zotero Cloud'],
    ['settings.gridSizeUnit', 'px'],
    ['settings.okfExport', 'Open Knowledge Format'],
    ['export.format.pdf', 'PDF'],
    ['llm.baseUrl.ollamaPlaceholder', 'http://localhost:11434'],
  ])('%s reads %j in every language', (key, text) => {
    for (const table of Object.values(messages)) expect(flatten(table).get(key)).toBe(text)
  })

  it.each(['onboarding.welcome.title', 'updates.available', 'export.formatHint.typst', 'mcp.serverHint'])(
    '%s names the product in every language',
    (key) => {
      for (const table of Object.values(messages)) expect(flatten(table).get(key)).toContain('Kavex')
    },
  )

  it('every text of every language renders without a message error', async () => {
    const { i18n, setLocale, LOCALES } = await freshI18n()
    const errors = vi.spyOn(console, 'error')
    const warns = vi.spyOn(console, 'warn')
    for (const { code } of LOCALES) {
      await setLocale(code)
      for (const [key, en] of english) {
        const values = Object.fromEntries(placeholders(en).map((p) => [p, `<${p}>`]))
        const text = i18n.global.t(key, values, 2)
        expect(text, `${code} ${key}`).not.toBe(key)
        for (const p of placeholders(en)) expect(text, `${code} ${key}`).toContain(`<${p}>`)
      }
    }
    expect(errors).not.toHaveBeenCalled()
    expect(warns).not.toHaveBeenCalled()
  })
})
