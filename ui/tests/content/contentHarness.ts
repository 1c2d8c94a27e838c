// Shared by the tests that mount one content view over the fake native's store: the view renders in
// a host attached to the page, and after each test it is unmounted, the page emptied and real timers
// brought back.
import { afterEach, vi } from 'vitest'
import { createApp, type App, type VNode } from 'vue'
import { getActivePinia } from 'pinia'
import { i18n } from '../../src/i18n'

let app: App | undefined

export function useContentHarness() {
  afterEach(() => {
    app?.unmount()
    app = undefined
    document.body.innerHTML = ''
    vi.useRealTimers()
  })
}

/** Mounts `render` with the active store and the translations in a new host; returns the host. */
export function mountContent(render: () => VNode, host: HTMLElement = document.createElement('div')): HTMLElement {
  document.body.append(host)
  app = createApp({ render })
  app.use(getActivePinia()!).use(i18n).mount(host)
  return host
}
