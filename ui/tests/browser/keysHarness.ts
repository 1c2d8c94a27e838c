// A page of the browser rig with the search overlay and the application's key handler over the
// real nodes store, for checks with the real keyboard before the frame mounts them itself.
import { createPinia } from 'pinia'
import { createApp, defineComponent, h } from 'vue'
import { i18n } from '../../src/i18n'
import SearchOverlay from '../../src/shell/SearchOverlay.vue'
import { escapeChain, useAppShortcuts } from '../../src/shell/useAppShortcuts'
import { useNodeSearch } from '../../src/shell/useNodeSearch'
import { useNodesStore } from '../../src/stores/nodes'
import type { FakeNative } from '../fakeNative'

const fake = Reflect.get(window, '__kavexFake') as FakeNative
fake.addNode({ title: 'Café crème', markdown_content: 'Notes about coffee' })
fake.addNode({ title: 'Tea', markdown_content: 'Nothing about cafes here' })

const Harness = defineComponent({
  setup() {
    const store = useNodesStore()
    const search = useNodeSearch({ getFilteredNodes: () => store.filteredNodes, selectNode: (id) => store.selectNode(id) })
    useAppShortcuts({
      onUndo: () => {},
      onRedo: () => {},
      onSearch: search.toggleSearch,
      onSettings: () => {},
      onResetSizes: () => {},
      onDelete: () => {},
      onEscape: escapeChain({
        isSettingsOpen: () => false,
        closeSettings: () => {},
        isSearchShown: () => search.showSearch.value,
        closeSearch: search.closeSearch,
        hasSelection: () => store.selectedNodeIds.length > 0,
        clearSelection: () => store.selectNode(null),
      }),
    })
    void store.initialize().then(() => document.body.setAttribute('data-harness-ready', 'true'))
    return () => h('div', [h('input', { class: 'search-input picker-field' }), h(SearchOverlay, { search })])
  },
})

createApp(Harness).use(createPinia()).use(i18n).mount('#app')
