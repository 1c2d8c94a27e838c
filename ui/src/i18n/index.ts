// Translations: one catalogue with a table per language, served by vue-i18n in composition mode.

import { createI18n } from 'vue-i18n'
import en from './locales/en'
import de from './locales/de'
import fr from './locales/fr'
import es from './locales/es'
import it from './locales/it'

/** Language codes in picker order, with the names the pickers show (written without accents). */
export const LOCALES = [
  { code: 'en', name: 'English' },
  { code: 'de', name: 'Deutsch' },
  { code: 'fr', name: 'Francais' },
  { code: 'es', name: 'Espanol' },
  { code: 'it', name: 'Italiano' },
] as const

export type Locale = (typeof LOCALES)[number]['code']

export const LOCALE_KEY = 'kavex-locale'

export const messages = { en, de, fr, es, it } satisfies Record<Locale, typeof en>

export function isSupportedLocale(code: unknown): code is Locale {
  return typeof code === 'string' && LOCALES.some((l) => l.code === code)
}

/** The stored choice when supported, else the browser's language before its first "-", else "en". */
export function initialLocale(): Locale {
  const stored = localStorage.getItem(LOCALE_KEY)
  if (isSupportedLocale(stored)) return stored
  const browser = (typeof navigator !== 'undefined' ? navigator.language : '').split('-')[0]
  if (isSupportedLocale(browser)) return browser
  return 'en'
}

/** Two forms, "one | other": the first only for a magnitude of exactly 1, 0 included in "other". */
export function pluralRule(choice: number, choicesLength: number): number {
  if (choicesLength < 2) return 0
  return Math.abs(choice) === 1 ? 0 : 1
}

const pluralRules = Object.fromEntries(LOCALES.map((l) => [l.code, pluralRule]))

export const i18n = createI18n({
  legacy: false,
  locale: initialLocale(),
  fallbackLocale: 'en',
  messages,
  pluralRules,
  missingWarn: false,
  fallbackWarn: false,
})

export function setLocale(code: Locale): void {
  i18n.global.locale.value = code
  localStorage.setItem(LOCALE_KEY, code)
  document.documentElement.setAttribute('lang', code)
}

export function getLocale(): Locale {
  return i18n.global.locale.value as Locale
}
