import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { i18n } from './i18n'
import { installNativeSecretStore } from './settings/nativeSecrets'

// API keys go to the native protected store before any setting is read.
installNativeSecretStore()

// Pinia before the translations: later stores read the locale at creation.
createApp(App).use(createPinia()).use(i18n).mount('#app')
