// A page of the browser rig with the canvas's preview panel alone, over the fake native: reading
// a dated, tagged note, then editing it with the "[[" picker's place marked where the node picker
// mounts.
import { createPinia } from 'pinia'
import { createApp, defineComponent, h } from 'vue'
import CanvasPreviewPanel from '../../src/panels/CanvasPreviewPanel.vue'
import type { NodePickerMount } from '../../src/content/wikilinkPicker'
import { i18n } from '../../src/i18n'
import { useNodesStore } from '../../src/stores/nodes'
import { installFakeNative } from '../fakeNative'

const native = installFakeNative()
native.addNode({ id: 'alpha', title: 'Alpha', markdown_content: 'The first note' })
const note = native.addNode({
  id: 'moon',
  title: 'Moon landing',
  tags: JSON.stringify(['space', 'history']),
  markdown_content:
    '---\ndate: 1969-07-20\ndate_end: 1969-07-24\n---\n# Apollo 11\n\nThe crew of **three** reached the Moon; see [[Alpha]] and [[Nowhere]].\n\n- launch\n- landing\n\n$E = m c^2$',
})

const Harness = defineComponent({
  setup() {
    const store = useNodesStore()
    void store.initialize().then(() => document.body.setAttribute('data-harness-ready', 'true'))
    return () => {
      const node = store.getNode(note.id)
      return h('div', { class: 'canvas-viewport', style: { position: 'relative', width: '100vw', height: '100vh', background: '#fafafa' } }, [
        h(
          CanvasPreviewPanel,
          {
            visible: node !== undefined,
            title: node?.title ?? '',
            rawContent: node?.markdown_content ?? '',
            nodeId: node?.id ?? '',
            connectedNodes: [],
            onSave: (id: string, text: string) => void store.updateNodeContent(id, text),
          },
          {
            'node-picker': (mount: NodePickerMount) =>
              h('div', {
                class: 'picker-mark',
                style: { position: 'fixed', left: `${mount.x}px`, top: `${mount.y}px`, width: `${mount.width}px`,
                  height: `${mount.height}px`, border: '2px dashed #8b5cf6', background: 'rgba(139, 92, 246, 0.08)' },
              }),
          },
        ),
      ])
    }
  },
})

Reflect.set(window, '__kavexFake', native)
createApp(Harness).use(createPinia()).use(i18n).mount('#app')
