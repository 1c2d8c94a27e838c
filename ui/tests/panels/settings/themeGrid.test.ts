import { createPinia, setActivePinia } from 'pinia'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { invoke } from '../../../src/bridge/invoke'
import { i18n } from '../../../src/i18n'
import ThemeGrid from '../../../src/panels/settings/ThemeGrid.vue'
import { useThemesStore } from '../../../src/stores/themes'
import { installFakeNative, uninstallFakeNative } from '../../fakeNative'

let unmount: (() => void) | null = null

afterEach(() => {
  unmount?.()
  unmount = null
  uninstallFakeNative()
  vi.restoreAllMocks()
  document.body.replaceChildren()
})

/** The grid over the four built-in themes and the custom ones named, with `current` chosen. */
async function grid(custom: string[] = [], current?: string) {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  const native = installFakeNative()
  const pinia = createPinia()
  setActivePinia(pinia)
  const ids: Record<string, string> = {}
  for (const name of custom) {
    const yaml = `name: ${name}\nvariables:\n  bg_canvas: "#010203"\n`
    ids[name] = (await invoke('create_theme', { input: { name, display_name: `My ${name}`, yaml_content: yaml } })).id
  }
  if (current !== undefined) localStorage.setItem('kavex-theme', current)
  const store = useThemesStore()
  await store.initialize()
  const host = document.createElement('div')
  document.body.appendChild(host)
  const errors: unknown[] = []
  const app = createApp(ThemeGrid).use(pinia).use(i18n)
  app.config.errorHandler = (e) => errors.push(e)
  app.mount(host)
  unmount = () => app.unmount()
  await nextTick()
  native.calls.length = 0
  const tile = (name: string) => host.querySelector<HTMLLabelElement>(`.theme-tile[data-theme-name="${name}"]`)
  const shown = () => [...host.querySelectorAll('[data-theme-preview]')].map((el) => el.getAttribute('data-theme-preview'))
  const selected = () =>
    [...host.querySelectorAll('.theme-tile.selected')].map((el) => el.getAttribute('data-theme-name'))
  const checked = () => host.querySelector<HTMLInputElement>('.theme-radio:checked')?.value
  return { native, store, host, ids, errors, tile, shown, selected, checked }
}

const settled = () => new Promise((r) => setTimeout(r, 0)).then(() => nextTick())

describe('the theme grid', () => {
  it('shows one tile per theme in list order, a delete button on custom tiles only', async () => {
    const { host, shown, tile } = await grid(['mine', 'alpha'])
    expect(host.querySelector('h3')?.textContent).toBe('Themes')
    expect(shown()).toEqual(['cyber', 'dark', 'light', 'pitch-black', 'alpha', 'mine'])
    expect([...host.querySelectorAll('.theme-name')].map((el) => el.textContent)).toEqual([
      'Cyber',
      'Dark',
      'Light',
      'Pitch Black',
      'My alpha',
      'My mine',
    ])
    const withDelete = [...host.querySelectorAll('.theme-delete')].map((b) => b.closest('.theme-tile')!.getAttribute('data-theme-name'))
    expect(withDelete).toEqual(['alpha', 'mine'])
    const button = tile('mine')!.querySelector('.theme-delete')!
    expect([button.getAttribute('title'), button.getAttribute('aria-label')]).toEqual(['Delete', 'Delete'])
    expect(tile('cyber')!.querySelector('.theme-preview')!.classList.contains('preview-cyber')).toBe(true)
    expect(tile('mine')!.querySelector('.theme-preview')!.classList.contains('preview-plain')).toBe(true)
  })

  it('marks the current theme and follows the store', async () => {
    const { store, selected, checked } = await grid([], 'dark')
    expect([selected(), checked()]).toEqual([['dark'], 'dark'])
    store.setTheme('pitch-black')
    await nextTick()
    expect([selected(), checked()]).toEqual([['pitch-black'], 'pitch-black'])
  })

  it.each([['the tile', null], ['its name', '.theme-name'], ['its preview', '.theme-preview']])(
    'a click on %s chooses the theme at once and keeps the choice',
    async (_, part) => {
      const { store, tile, selected } = await grid()
      const cyber = tile('cyber')!
      ;(part === null ? cyber : cyber.querySelector<HTMLElement>(part)!).click()
      await nextTick()
      expect(store.currentThemeName).toBe('cyber')
      expect(localStorage.getItem('kavex-theme')).toBe('cyber')
      expect(document.documentElement.getAttribute('data-theme')).toBe('cyber')
      expect(selected()).toEqual(['cyber'])
    },
  )

  // The delete button lies inside the tile's label: its click must never reach the radio.
  it.each([
    ['refused, another theme current', false, 'light', 'light', ['mine']],
    ['confirmed, another theme current', true, 'light', 'light', []],
    ['confirmed, the deleted theme current', true, 'mine', 'light', []],
    ['refused, the theme current', false, 'mine', 'mine', ['mine']],
  ])('delete %s', async (_, confirmed, current, after, left) => {
    const { native, store, ids, tile, selected, shown } = await grid(['mine'], current)
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(confirmed)
    tile('mine')!.querySelector<HTMLButtonElement>('.theme-delete')!.click()
    await settled()
    expect(confirm).toHaveBeenCalledWith('Delete this custom theme?')
    expect(native.callsOf('delete_theme')).toEqual(confirmed ? [{ id: ids.mine }] : [])
    expect(shown().filter((name) => name === 'mine')).toEqual(left)
    expect(store.currentThemeName).toBe(after)
    expect(selected()).toEqual([after])
    // Only a deletion of the current theme writes a choice, and that choice is light.
    expect(localStorage.getItem('kavex-theme')).toBe(current === 'mine' && confirmed ? 'light' : current)
  })

  it('a failed delete keeps the tile and leaves the grid working', async () => {
    const { native, store, errors, tile, shown } = await grid(['mine'])
    native.handle('delete_theme', () => {
      throw 'Database error: database is locked'
    })
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    tile('mine')!.querySelector<HTMLButtonElement>('.theme-delete')!.click()
    await settled()
    expect(errors).toEqual(['Database error: database is locked'])
    expect(shown()).toContain('mine')
    expect(store.currentThemeName).toBe('light')
    tile('mine')!.click()
    await nextTick()
    expect(store.currentThemeName).toBe('mine')
  })
})
