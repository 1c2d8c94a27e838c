// A page of the browser rig with the note pickers alone: a node picker below and one above an
// anchor, and the link picker dialog, so the rig can read their real layout and press real keys.
import { createPinia } from 'pinia'
import { createApp, defineComponent, h } from 'vue'
import type { Node } from '../../src/bridge/contracts'
import CanvasLinkPickerModal from '../../src/canvas/edges/CanvasLinkPickerModal.vue'
import NodePicker from '../../src/content/NodePicker.vue'
import { i18n } from '../../src/i18n'
import { useNodesStore } from '../../src/stores/nodes'

function note(i: number): Node {
  return {
    id: `n${i}`, title: `Note ${i}`, file_path: null, markdown_content: '', node_type: 'note', canvas_x: 0, canvas_y: 0,
    width: 200, height: 120, z_index: 0, color_theme: null, is_collapsed: false, tags: null, workspace_id: null,
    checksum: null, created_at: 0, updated_at: 0, deleted_at: null,
  }
}

const scene = new URLSearchParams(location.search).get('scene') ?? 'below'
const events: unknown[][] = []
const record = (name: string) => (...args: unknown[]) => events.push([name, ...args])
const handlers = {
  onSelect: record('select'),
  onCreate: record('create'),
  onCreateComment: record('create-comment'),
  onClose: record('close'),
}

const anchorStyle = (top: number) => ({
  position: 'absolute', left: '300px', top: `${top}px`, width: '120px', height: '30px', background: '#e4e4e7',
})

const Harness = defineComponent({
  setup() {
    const store = useNodesStore()
    // The source note and 25 candidates.
    store.nodes = Array.from({ length: 26 }, (_, i) => note(i))
    return () => {
      if (scene === 'modal') return h(CanvasLinkPickerModal, { visible: true, excludeNodeIds: ['n0'], ...handlers })
      const above = scene === 'above'
      return h('div', { class: 'anchor', style: anchorStyle(above ? 600 : 100) }, [
        h(NodePicker, { maxItems: 30, position: above ? 'above' : 'below', ...handlers }),
      ])
    }
  },
})

Reflect.set(window, '__kavexPickers', { events })
createApp(Harness).use(createPinia()).use(i18n).mount('#app')
document.body.setAttribute('data-harness-ready', 'true')
