// Whether the page shows a dark theme, read from the root's data-theme attribute so that a
// component follows every change of theme without reaching for the store.

import { onBeforeUnmount, onMounted, ref } from 'vue'
import { DARK_THEME_NAMES } from './themes'

export interface ThemeModeOptions {
  /** Called each time the page turns from light to dark or back, with the new state. */
  onThemeChange?: (isDark: boolean) => void
}

export function useThemeMode(options: ThemeModeOptions = {}) {
  // Starts false: a component mounted under a dark theme hears one change at mount.
  const isDarkMode = ref(false)
  const currentTheme = ref('light')
  let observer: MutationObserver | undefined

  function updateTheme(): void {
    currentTheme.value = document.documentElement.getAttribute('data-theme') ?? 'light'
    const dark = DARK_THEME_NAMES.has(currentTheme.value)
    if (dark === isDarkMode.value) return
    isDarkMode.value = dark
    options.onThemeChange?.(dark)
  }

  onMounted(() => {
    updateTheme()
    observer = new MutationObserver(updateTheme)
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] })
  })

  onBeforeUnmount(() => {
    observer?.disconnect()
    observer = undefined
  })

  return { isDarkMode, currentTheme, updateTheme }
}

/** The same observer under the name the settings and panels use. */
export const useThemeObserver = useThemeMode
