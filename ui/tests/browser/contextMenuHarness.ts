// A page of the browser rig with the card context menu alone: cards placed at the window's edges
// open it where they are right-clicked, as the canvas does, so the rig can read where a real
// browser puts the menu and its submenus.
import { createApp, defineComponent, h, reactive } from 'vue'
import CanvasContextMenu from '../../src/canvas/selection/CanvasContextMenu.vue'
import { i18n } from '../../src/i18n'

const state = reactive({
  visible: false,
  position: { x: 0, y: 0 },
  nodeId: null as string | null,
  storylineSubmenu: false,
  workspaceSubmenu: false,
  entitySubmenu: false,
})

const log: unknown[][] = []
;(window as unknown as { __menuLog: unknown[][] }).__menuLog = log

const storylines = Array.from({ length: 40 }, (_, i) => ({ id: `s${i}`, title: `Storyline ${i + 1}` }))
const workspaces = [{ id: 'w1', name: 'Research' }, { id: 'w2', name: 'Drafts' }]
const entities = [
  { id: 'c1', title: 'Ada', node_type: 'character', color_theme: '#ef4444' },
  { id: 'l1', title: 'Harbour', node_type: 'location', color_theme: null },
]

// Cards at the corners and edges; each opens the menu at the pointer.
const cards = [
  { id: 'left', style: 'left:40px;top:40px' },
  { id: 'right', style: 'right:0;top:40px' },
  { id: 'bottom-right', style: 'right:0;bottom:0' },
]

const Page = defineComponent({
  setup() {
    function open(e: MouseEvent, id: string) {
      e.preventDefault()
      state.nodeId = id
      state.position = { x: e.clientX, y: e.clientY }
      state.storylineSubmenu = state.workspaceSubmenu = state.entitySubmenu = false
      state.visible = true
    }
    return () => h('div', { style: 'position:fixed;inset:0' }, [
      ...cards.map((c) => h('div', {
        class: 'harness-card', 'data-card': c.id,
        style: `position:absolute;width:160px;height:90px;background:#ddd;${c.style}`,
        onContextmenu: (e: MouseEvent) => open(e, c.id),
      })),
      h(CanvasContextMenu, {
        ...state,
        nodeCount: 1,
        storylines, workspaces, entities,
        currentWorkspaceId: 'w1',
        'onUpdate:storylineSubmenu': (v: boolean) => { state.storylineSubmenu = v },
        'onUpdate:workspaceSubmenu': (v: boolean) => { state.workspaceSubmenu = v },
        'onUpdate:entitySubmenu': (v: boolean) => { state.entitySubmenu = v },
        onClose: () => {
          log.push(['close'])
          state.visible = false
        },
        onMoveToWorkspace: (id: string | null) => log.push(['move-to-workspace', id]),
      }),
    ])
  },
})

const app = createApp(Page)
app.use(i18n)
app.mount('#app')
document.body.dataset.harnessReady = 'true'
