import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './shell/App.vue'
import { i18n } from './i18n'
import { installNativeSecretStore } from './settings/nativeSecrets'
import { installPerfMonitor } from './shell/perfMonitor'

installPerfMonitor()

/** A page that failed to start says why instead of staying blank. */
export function showMountFailure(error: unknown): void {
  console.error('Kavex: Failed to mount app', error)
  const message = error instanceof Error ? error.message : String(error)
  document.body.replaceChildren()
  const block = document.createElement('pre')
  block.setAttribute('style', 'color:red;padding:20px')
  block.textContent = `Error: ${message}`
  document.body.appendChild(block)
}

try {
  // API keys go to the native protected store before any setting is read.
  installNativeSecretStore()
  // Pinia before the translations: later stores read the locale at creation.
  createApp(App).use(createPinia()).use(i18n).mount('#app')
} catch (e) {
  showMountFailure(e)
}
