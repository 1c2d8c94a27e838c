// The whole frame on a fresh page, mounted into the document as the page mounts it.
import { createApp, type App as VueApp } from 'vue'
import { createPinia } from 'pinia'
import App from '../../src/shell/App.vue'
import { i18n } from '../../src/i18n'
import { freshPage, settle } from '../stores/storeHarness'
import type { FakeNative } from '../fakeNative'

const mounted: VueApp[] = []

/** Mounts the frame over a fresh fake native (seeded first) and waits until start-up is quiet. */
export async function mountApp(seed?: (native: FakeNative) => void): Promise<{ native: FakeNative; host: HTMLElement; app: VueApp }> {
  const native = freshPage()
  seed?.(native)
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(App).use(createPinia()).use(i18n)
  app.mount(host)
  mounted.push(app)
  await settle(native)
  return { native, host, app }
}

/** Takes down every frame `mountApp` put up; for each test's clean-up. */
export function unmountApps(): void {
  for (const app of mounted.splice(0)) app.unmount()
}
