// Translations: one catalogue with a table per language, served by vue-i18n in composition mode.
// English is part of the page; every other table is a file of its own, fetched when that language
// is first shown, so the page does not carry four languages it does not show.

import { createI18n } from 'vue-i18n'
import en from './locales/en'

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

export type Messages = typeof en

const loaders: Record<Exclude<Locale, 'en'>, () => Promise<{ default: Messages }>> = {
  de: () => import('./locales/de'),
  fr: () => import('./locales/fr'),
  es: () => import('./locales/es'),
  it: () => import('./locales/it'),
}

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
  messages: { en } as Record<Locale, Messages>,
  pluralRules,
  missingWarn: false,
  fallbackWarn: false,
})

const loading = new Map<Locale, Promise<void>>()

/** Fetches a language's table once; until it is in, texts fall back to English. */
export function loadLocaleMessages(code: Locale): Promise<void> {
  if (code === 'en') return Promise.resolve()
  let pending = loading.get(code)
  if (!pending) {
    pending = loaders[code]().then(
      (table) => i18n.global.setLocaleMessage(code, table.default),
      (e: unknown) => {
        // A later choice of the language tries again.
        loading.delete(code)
        throw e
      },
    )
    loading.set(code, pending)
  }
  return pending
}

/** The starting language's table; the page mounts once it is in (or failed to come). */
export const initialLocaleReady: Promise<void> = loadLocaleMessages(getLocale()).catch((e: unknown) => {
  console.warn('[i18n] Could not load the starting language, showing English:', e)
})

/** Switches to a language once its table is in; a table that cannot be fetched keeps the current one. */
export async function setLocale(code: Locale): Promise<void> {
  await loadLocaleMessages(code)
  i18n.global.locale.value = code
  localStorage.setItem(LOCALE_KEY, code)
  document.documentElement.setAttribute('lang', code)
}

export function getLocale(): Locale {
  return i18n.global.locale.value as Locale
}
