// Components that only appear on a user's action (a dialog, a panel) stay out of the page's first
// script: this stand-in renders nothing until the prop that opens the component first asks for it,
// then fetches the component and keeps it mounted from then on, as a plain import would.

import { defineAsyncComponent, defineComponent, h, ref, watch, type Component } from 'vue'

/**
 * `loader`'s component, fetched the first time `opens(props[prop])` holds. Every prop, listener
 * and slot goes through unchanged; until then nothing is rendered, which is what the component
 * itself renders while closed.
 */
export function loadOnFirstUse<T extends Component>(
  loader: () => Promise<{ default: T }>,
  prop: string,
  opens: (value: unknown) => boolean,
): T {
  const Loaded = defineAsyncComponent(loader)
  return defineComponent({
    name: 'LoadOnFirstUse',
    inheritAttrs: false,
    props: { [prop]: { type: null, required: false } },
    setup(props: Record<string, unknown>, { attrs, slots }) {
      const wanted = ref(opens(props[prop]))
      if (!wanted.value) {
        // Pre-flush, so the render that first shows the component is the one that asks for it.
        const stop = watch(
          () => opens(props[prop]),
          (open) => {
            if (!open) return
            wanted.value = true
            stop()
          },
        )
      }
      return () => (wanted.value ? h(Loaded, { ...attrs, [prop]: props[prop] }, slots) : null)
    },
  }) as unknown as T
}
