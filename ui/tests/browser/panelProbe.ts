// Page-side entry of the rig's panel page: a right-docked panel with its grip, sized by the
// storyline panel's options, so a real pointer can drag it.
import { createApp, defineComponent, h } from 'vue'
import { STORYLINE_PANEL, useResizablePanel } from '../../src/panels/useResizablePanel'

const Probe = defineComponent({
  setup() {
    const panel = useResizablePanel(STORYLINE_PANEL)
    return () =>
      h('div', { class: 'probe-panel', style: { position: 'fixed', top: '0', right: '0', bottom: '0', width: `${panel.size.value}px`, background: '#ddd' } }, [
        h('div', {
          class: 'probe-grip',
          style: { position: 'absolute', top: '0', left: '0', bottom: '0', width: '6px', cursor: 'col-resize', background: '#888' },
          onPointerdown: panel.beginResize,
        }),
      ])
  },
})

document.addEventListener('DOMContentLoaded', () => {
  const host = document.createElement('div')
  document.body.appendChild(host)
  createApp(Probe).mount(host)
})
