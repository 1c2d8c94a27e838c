import { createApp, type Component } from 'vue'

/** Mounts a component into a detached element and returns the app, for tests of provide/inject. */
export function mount(component: Component) {
  const app = createApp(component)
  app.mount(document.createElement('div'))
  return app
}
