import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './shell/App.vue'
import { i18n, initialLocaleReady } from './i18n'
import { installNativeSecretStore } from './settings/nativeSecrets'
import { showMountFailure } from './shell/mountFailure'

// The developer's frame-time probe (window.perfMonitor) comes in a file of its own, beside the page.
void import('./shell/perfMonitor').then(
  (m) => m.installPerfMonitor(),
  (e: unknown) => console.warn('[perf] Could not load the frame-time probe:', e),
)

// The starting language's texts are in before the first paint.
void initialLocaleReady.then(() => {
  try {
    // API keys go to the native protected store before any setting is read.
    installNativeSecretStore()
    // Pinia before the translations: later stores read the locale at creation.
    createApp(App).use(createPinia()).use(i18n).mount('#app')
  } catch (e) {
    showMountFailure(e)
  }
})
