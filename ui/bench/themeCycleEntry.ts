// Page-side half of the theme benchmark: the real themes store over the fake native, and the
// floor, which puts the same rules, made beforehand, into the same sheet and sets the same attribute.
import { createPinia, setActivePinia } from 'pinia'
import { parse } from 'yaml'
import { BUILTIN_THEME_NAMES } from '../src/bridge/contracts'
import { buildThemeRules, type ParsedTheme } from '../src/stores/themeCss'
import { THEME_STYLE_ID, applyThemeCss, useThemesStore } from '../src/stores/themes'
import { installFakeNative } from '../tests/fakeNative'
import { BUILTIN_THEME_TEXTS } from '../tests/fixtures/builtinThemes'

installFakeNative()
setActivePinia(createPinia())
const store = useThemesStore()

const rules = BUILTIN_THEME_NAMES.map((name) => buildThemeRules(parse(BUILTIN_THEME_TEXTS[name]!) as ParsedTheme, () => {})!)
// Both sides step from what the page shows, so that every timed step really changes the theme.
const shownIndex = () => Math.max(0, (BUILTIN_THEME_NAMES as readonly string[]).indexOf(document.documentElement.getAttribute('data-theme') ?? ''))

Reflect.set(window, '__themeBench', {
  ready: store.initialize(),
  /** Untimed: the store takes the theme the page shows. */
  syncStore: () => store.setTheme(BUILTIN_THEME_NAMES[shownIndex()]!),
  cycle: () => store.cycleTheme(),
  floor: () => {
    const next = (shownIndex() + 1) % rules.length
    applyThemeCss(rules[next]!)
    document.documentElement.setAttribute('data-theme', BUILTIN_THEME_NAMES[next]!)
  },
  current: () => [store.currentThemeName, (document.getElementById(THEME_STYLE_ID) as HTMLStyleElement | null)?.sheet?.cssRules.length ?? 0],
})
