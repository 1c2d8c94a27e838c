// Page-side half of the theme application benchmark: the real store applying "cyber", and the
// floor, which makes the same object-model calls on the same sheet from rules made beforehand.
import { createPinia, setActivePinia } from 'pinia'
import { parse } from 'yaml'
import { buildThemeRules, type ParsedTheme } from '../src/stores/themeCss'
import { THEME_STYLE_ID, useThemesStore } from '../src/stores/themes'
import { installFakeNative } from '../tests/fakeNative'
import { BUILTIN_THEME_TEXTS } from '../tests/fixtures/builtinThemes'

installFakeNative()
setActivePinia(createPinia())
const store = useThemesStore()

const rules = buildThemeRules(parse(BUILTIN_THEME_TEXTS.cyber!) as ParsedTheme, () => {})!.map((rule) => ({
  selector: rule.selectors.join(', '),
  declarations: rule.declarations,
}))
const root = document.documentElement

function floor(): void {
  const sheet = (document.getElementById(THEME_STYLE_ID) as HTMLStyleElement).sheet!
  for (let i = sheet.cssRules.length - 1; i >= 0; i--) sheet.deleteRule(i)
  for (const { selector, declarations } of rules) {
    const index = sheet.insertRule(`${selector} {}`, sheet.cssRules.length)
    const { style } = sheet.cssRules[index] as CSSStyleRule
    for (const [property, value] of declarations) style.setProperty(property, value)
  }
  root.setAttribute('data-theme', 'cyber')
  root.style.setProperty('--font-scale', '1')
}

/** What the theme sheet holds, to see that both sides leave the same page. */
const shown = () =>
  [...(document.getElementById(THEME_STYLE_ID) as HTMLStyleElement).sheet!.cssRules].map((r) => r.cssText).join('\n') +
  `|${root.getAttribute('data-theme')}|${root.style.getPropertyValue('--font-scale')}`

Reflect.set(window, '__themeApplyBench', {
  ready: store.initialize().then(() => store.setTheme('cyber')),
  apply: () => store.applyCurrentTheme(),
  floor,
  shown,
})
