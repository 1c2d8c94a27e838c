// The colour themes: the list the native side stores, the current theme's name (kept under
// "kavex-theme"), and the CSS of the current theme applied to the page.

import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { CreateThemeInput, Theme, UpdateThemeInput } from '../bridge/contracts'
import { BUILTIN_THEME_NAMES } from '../bridge/contracts'
import { errorText, invoke } from '../bridge/invoke'
import { storeLogger as log } from '../bridge/logger'
import { t } from '../i18n/translate'
import { uiStorage } from '../settings/storage'
import { buildThemeRules, type ParsedTheme, type ThemeRule } from './themeCss'

export const THEME_STORAGE_KEY = 'kavex-theme'
export const THEME_STYLE_ID = 'kavex-dynamic-theme'
/** The themes the stylesheet styles dark; every other name, a custom theme's too, counts as light. */
export const DARK_THEME_NAMES: ReadonlySet<string> = new Set(['dark', 'pitch-black', 'cyber'])

// The YAML reader weighs as much as a sixth of the page: it is a file of its own, fetched while
// the theme list is asked for, and the themes are read once it is in.
type YamlParse = typeof import('yaml').parse
const yamlParse = shallowRef<YamlParse | null>(null)
let yamlLoading: Promise<void> | null = null

/** Fetches the YAML reader once; a failed fetch is tried again by the next call. */
export function loadYamlReader(): Promise<void> {
  yamlLoading ??= import('yaml').then(
    (module) => {
      yamlParse.value = module.parse
    },
    (e: unknown) => {
      yamlLoading = null
      throw e
    },
  )
  return yamlLoading
}

/** The YAML text as the library reads it, or null when it does not parse (or the reader is not in yet). */
export function parseThemeYaml(text: string): unknown {
  const parse = yamlParse.value
  if (parse === null) return null
  try {
    // The native side lets the last of a repeated extra win; so does this reading.
    return parse(text, { uniqueKeys: false })
  } catch {
    return null
  }
}

function readStoredName(): string | null {
  try {
    return localStorage.getItem(THEME_STORAGE_KEY)
  } catch {
    return null
  }
}

function storeName(name: string): void {
  try {
    localStorage.setItem(THEME_STORAGE_KEY, name)
  } catch {
    // Storage full or disabled: the choice holds for this page.
  }
}

/**
 * Puts `rules` into the sheet of the one theme style element (made at the end of the head on first
 * use, after the fixed sheet, so its rules win over fixed ones of equal weight) in place of what it
 * held. No theme value is ever part of a sheet's text: each rule goes in with an empty body and
 * each value through `setProperty`, which takes one declaration's value or nothing.
 */
export function applyThemeCss(rules: readonly ThemeRule[]): void {
  const found = document.getElementById(THEME_STYLE_ID)
  let element: HTMLStyleElement
  if (found instanceof HTMLStyleElement) {
    element = found
  } else {
    found?.remove()
    element = document.createElement('style')
    element.id = THEME_STYLE_ID
    document.head.appendChild(element)
  }
  const sheet = element.sheet
  if (sheet === null) return
  for (let i = sheet.cssRules.length - 1; i >= 0; i--) sheet.deleteRule(i)
  for (const { selectors, declarations } of rules) {
    const index = sheet.insertRule(`${selectors.join(', ')} {}`, sheet.cssRules.length)
    const { style } = sheet.cssRules[index] as CSSStyleRule
    for (const [property, value] of declarations) style.setProperty(property, value)
  }
}

// The rules of each parsed theme, made once: the parse stays the same object until the theme's
// text or the choice changes, and re-applying the same theme is the common case.
const builtRules = new WeakMap<ParsedTheme, { rules: ThemeRule[] | null; rejected: string[] }>()

function rulesOf(theme: ParsedTheme): { rules: ThemeRule[] | null; rejected: string[] } {
  let built = builtRules.get(theme)
  if (!built) {
    const rejected: string[] = []
    built = { rules: buildThemeRules(theme, (name) => rejected.push(name)), rejected }
    builtRules.set(theme, built)
  }
  return built
}

export const useThemesStore = defineStore('themes', () => {
  const themes = ref<Theme[]>([])
  const currentThemeName = ref('light')
  const isLoading = ref(false)
  const error = ref<string | null>(null)

  const currentTheme = computed(() => themes.value.find((theme) => theme.name === currentThemeName.value))

  const parsedCurrentTheme = computed((): ParsedTheme | null => {
    const record = currentTheme.value
    if (!record) return null
    const parsed = parseThemeYaml(record.yaml_content)
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as ParsedTheme) : null
  })

  const builtinThemes = computed(() => themes.value.filter((theme) => theme.is_builtin === 1))
  const customThemes = computed(() => themes.value.filter((theme) => theme.is_builtin === 0))
  const isDark = computed(() => parsedCurrentTheme.value?.is_dark === true)

  function applyCurrentTheme(): void {
    // Before the reader is in no theme can be read; the start-up applies the theme once it is.
    const readable = yamlParse.value !== null
    const parsed = parsedCurrentTheme.value
    // Said here rather than in the derivation, which may be read any number of times.
    if (readable && currentTheme.value && !parsed) log.error('Failed to parse current theme YAML')
    if (parsed) {
      const { rules, rejected } = rulesOf(parsed)
      for (const name of rejected) log.warn(t('themes.valueRejected', { name }))
      if (rules !== null) {
        applyThemeCss(rules)
        document.documentElement.setAttribute('data-theme', String(parsed.name))
      }
    }
    // Rewriting an unchanged value still restyles and relays out the whole page.
    const scale = String(uiStorage.getFontScale())
    const rootStyle = document.documentElement.style
    if (rootStyle.getPropertyValue('--font-scale') !== scale) rootStyle.setProperty('--font-scale', scale)
  }

  async function initialize(): Promise<void> {
    isLoading.value = true
    error.value = null
    try {
      const reader = loadYamlReader().catch((e: unknown) => log.error('Failed to load the YAML reader:', e))
      themes.value = await invoke('get_themes')
      await reader
      const stored = readStoredName()
      if (stored !== null && themes.value.some((theme) => theme.name === stored)) {
        currentThemeName.value = stored
      } else if (themes.value.length > 0) {
        // Not written back: the stored choice stays until the user makes another.
        currentThemeName.value = themes.value.some((theme) => theme.name === 'light')
          ? 'light'
          : themes.value[0]!.name
      }
      applyCurrentTheme()
    } catch (e) {
      error.value = `Failed to load themes: ${errorText(e)}`
      log.error(error.value)
    } finally {
      isLoading.value = false
    }
  }

  function setTheme(name: string): void {
    if (!themes.value.some((theme) => theme.name === name)) {
      log.warn(`Theme '${name}' not found`)
      return
    }
    currentThemeName.value = name
    storeName(name)
    applyCurrentTheme()
  }

  function cycleTheme(): void {
    const cycle: readonly string[] = BUILTIN_THEME_NAMES
    const next = cycle[(cycle.indexOf(currentThemeName.value) + 1) % cycle.length]!
    if (themes.value.some((theme) => theme.name === next)) {
      setTheme(next)
      return
    }
    if (themes.value.length === 0) return
    const names = themes.value.map((theme) => theme.name)
    // indexOf -1 for a name not in the list gives the first name.
    setTheme(names[(names.indexOf(currentThemeName.value) + 1) % names.length]!)
  }

  async function createTheme(input: CreateThemeInput): Promise<Theme> {
    const theme = await invoke('create_theme', { input })
    themes.value = [...themes.value, theme]
    return theme
  }

  async function updateTheme(input: UpdateThemeInput): Promise<void> {
    await invoke('update_theme', { input })
    themes.value = await invoke('get_themes')
    if (currentTheme.value?.id === input.id) applyCurrentTheme()
  }

  async function deleteTheme(id: string): Promise<boolean> {
    const theme = themes.value.find((record) => record.id === id)
    if (!theme || theme.is_builtin === 1) return false
    const deleted = await invoke('delete_theme', { id })
    if (deleted) {
      themes.value = themes.value.filter((record) => record.id !== id)
      if (theme.name === currentThemeName.value) setTheme('light')
    }
    return deleted
  }

  async function validateYaml(yamlContent: string): Promise<boolean> {
    try {
      await invoke('validate_theme_yaml', { yamlContent })
      return true
    } catch {
      return false
    }
  }

  return {
    themes,
    currentThemeName,
    isLoading,
    error,
    currentTheme,
    parsedCurrentTheme,
    builtinThemes,
    customThemes,
    isDark,
    initialize,
    setTheme,
    cycleTheme,
    createTheme,
    updateTheme,
    deleteTheme,
    validateYaml,
    parseThemeYaml,
    applyCurrentTheme,
  }
})
