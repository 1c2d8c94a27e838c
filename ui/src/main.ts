import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './shell/App.vue'
import { i18n } from './i18n'
import { installNativeSecretStore } from './settings/nativeSecrets'
import { installPerfMonitor } from './shell/perfMonitor'
import { showMountFailure } from './shell/mountFailure'

installPerfMonitor()

try {
  // API keys go to the native protected store before any setting is read.
  installNativeSecretStore()
  // Pinia before the translations: later stores read the locale at creation.
  createApp(App).use(createPinia()).use(i18n).mount('#app')
} catch (e) {
  showMountFailure(e)
}
