import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './shell/App.vue'
import { i18n, initialLocaleReady } from './i18n'
import { installNativeSecretStore } from './settings/nativeSecrets'
import { moveProviderKeysToSecretStore } from './settings/providerKeys'
import { showMountFailure } from './shell/mountFailure'

// The developer's frame-time probe (window.perfMonitor) comes in a file of its own, beside the page.
void import('./shell/perfMonitor').then(
  (m) => m.installPerfMonitor(),
  (e: unknown) => console.warn('[perf] Could not load the frame-time probe:', e),
)

// The starting language's texts are in before the first paint.
void initialLocaleReady.then(async () => {
  try {
    // API keys go to the native protected store before any setting is read.
    installNativeSecretStore()
    // Keys an older build kept in the provider settings move there too, before anything reads
    // those settings. It never rejects: a key it cannot move stays where it was.
    await moveProviderKeysToSecretStore()
    // Pinia before the translations: later stores read the locale at creation.
    createApp(App).use(createPinia()).use(i18n).mount('#app')
  } catch (e) {
    showMountFailure(e)
  }
})
