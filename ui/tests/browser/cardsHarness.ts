// A page of the browser rig with node cards alone, one per state, laid out in a grid on one
// layer, so the rig can look at them (screenshots) and read their real layout and stacking.
import { createPinia } from 'pinia'
import { createApp, defineComponent, h, ref } from 'vue'
import type { Node } from '../../src/bridge/contracts'
import CanvasNodeCard from '../../src/canvas/cards/CanvasNodeCard.vue'
import { measureNodeContent } from '../../src/canvas/cards/measureNodeContent'
import { useNodeStyles } from '../../src/canvas/cards/useNodeStyles'
import { i18n } from '../../src/i18n'
import { useNodesStore } from '../../src/stores/nodes'

const COLUMNS = 5
const CELL_W = 260
const CELL_H = 230

function note(id: string, partial: Partial<Node> = {}): Node {
  return {
    id, title: '', file_path: null, markdown_content: '', node_type: 'note', canvas_x: 0, canvas_y: 0,
    width: 200, height: 120, z_index: 0, color_theme: null, is_collapsed: false, tags: null, workspace_id: null,
    checksum: null, created_at: 0, updated_at: 0, deleted_at: null, ...partial,
  }
}

const entity = (i: number) => note(`entity-${i}`, { title: ['Ada', 'Paris', 'Turing 1936', 'Entropy', 'Lamp'][i - 1]!, node_type: 'character' })
const picture = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="120"><rect width="200" height="120" fill="#0ea5e9"/><circle cx="60" cy="60" r="30" fill="#fde047"/></svg>',
)

interface Scene {
  state: string
  node: Node
  props?: Record<string, unknown>
}

const body = '<p>Some <strong>rendered</strong> text of the note, with a second sentence to wrap.</p>'
const scenes: Scene[] = [
  { state: 'plain', node: note('plain', { title: 'A titled note' }), props: { renderedContent: body } },
  { state: 'untitled', node: note('untitled'), props: { renderedContent: body } },
  { state: 'selected', node: note('selected', { title: 'Selected note' }), props: { isSelected: true, renderedContent: body } },
  { state: 'collapsed', node: note('collapsed', { title: 'A collapsed card title of forty chars' }), props: { isCollapsed: true } },
  { state: 'collapsed-untitled', node: note('collapsed-untitled'), props: { isCollapsed: true } },
  { state: 'collapsed-selected', node: note('collapsed-selected', { title: 'Collapsed and selected' }), props: { isCollapsed: true, isSelected: true } },
  { state: 'text-hidden', node: note('text-hidden', { title: 'Hidden title' }), props: { isCollapsed: true, isTextHidden: true } },
  { state: 'editing', node: note('editing', { title: 'Being edited' }), props: { isEditing: true, editContent: '# Heading\n\nSome **text**' } },
  { state: 'editing-empty', node: note('editing-empty', { title: 'Empty editor' }), props: { isEditing: true, editContent: '' } },
  { state: 'title-editing', node: note('title-editing', { title: 'Old title' }), props: { isEditing: true, editingTitleId: 'title-editing', editTitle: 'New title', editContent: 'text' } },
  { state: 'dragging', node: note('dragging', { title: 'Dragged' }), props: { isDragging: true, isSelected: true, renderedContent: body } },
  { state: 'resizing', node: note('resizing', { title: 'Resized' }), props: { isResizing: true, renderedContent: body } },
  { state: 'neighbor-highlighted', node: note('neighbor-highlighted', { title: 'A neighbour' }), props: { isNeighborHighlighted: true, renderedContent: body } },
  { state: 'hover-highlighted', node: note('hover-highlighted', { title: 'Hovered elsewhere' }), props: { renderedContent: body } },
  { state: 'ai-working', node: note('ai-working', { title: 'Assistant at work' }), props: { renderedContent: body } },
  { state: 'neighborhood-focus', node: note('neighborhood-focus', { title: 'Focus' }), props: { isNeighborhoodMode: true, isNeighborhoodFocus: true, renderedContent: body } },
  { state: 'tag', node: note('tag', { title: '#research', node_type: 'tag' }) },
  { state: 'tag-coloured', node: note('tag-coloured', { title: '#urgent', node_type: 'tag', color_theme: 'rgba(239, 68, 68, 0.28)' }) },
  { state: 'tag-selected', node: note('tag-selected', { title: '#selected', node_type: 'tag' }), props: { isSelected: true } },
  { state: 'comment', node: note('comment', { title: 'Hidden header', node_type: 'comment' }), props: { renderedContent: '<p>A margin remark in italics.</p>' } },
  { state: 'coloured', node: note('coloured', { title: 'Blue note', color_theme: 'rgba(59, 130, 246, 0.18)' }), props: { renderedContent: body } },
  { state: 'thumbnail', node: note('thumbnail', { title: 'Picture' }), props: { showThumbnail: true, thumbnailSrc: picture } },
  { state: 'search', node: note('search', { title: 'Searching' }), props: { showNodeSearch: true, nodeSearchQuery: 'text', nodeSearchMatchCount: 3, nodeSearchIndex: 0, renderedContent: body } },
  { state: 'search-no-match', node: note('search-no-match', { title: 'Nothing found' }), props: { showNodeSearch: true, nodeSearchQuery: 'zebra', renderedContent: body } },
  { state: 'dated', node: note('dated', { title: 'Moon landing', markdown_content: '---\ndate: 1969-07-20\ndate_end: 1969-07-24\nstatus: draft\n---\nx' }), props: { renderedContent: '<p>x</p>' } },
  { state: 'deprecated', node: note('deprecated', { title: 'Old idea', markdown_content: '---\nstatus: deprecated\n---\nx' }), props: { isSelected: true, renderedContent: '<p>x</p>' } },
  { state: 'date-editor', node: note('date-editor', { title: 'Set a date', markdown_content: '---\ndate: 20 BC\n---\nx' }), props: { renderedContent: '<p>x</p>' } },
  { state: 'entities', node: note('entities', { title: 'Linked to five' }), props: { linkedEntities: [1, 2, 3, 4, 5].map(entity), renderedContent: '<p>x</p>' } },
  { state: 'entity-note', node: note('entity-note', { title: 'An entity itself', node_type: 'character' }), props: { linkedEntities: [entity(1)], renderedContent: '<p>x</p>' } },
  { state: 'tall', node: note('tall', { title: 'Tall content' }), props: { renderedContent: '<p>line</p>'.repeat(30) } },
]

scenes.forEach((scene, i) => {
  scene.node.canvas_x = 30 + (i % COLUMNS) * CELL_W
  scene.node.canvas_y = 30 + Math.floor(i / COLUMNS) * CELL_H
})

const Harness = defineComponent({
  setup() {
    const store = useNodesStore()
    store.hoverHighlightNodeId = 'hover-highlighted'
    store.aiWorkingNodeId = 'ai-working'
    const collapsed = ref(false)
    const { getNodeStyle } = useNodeStyles({
      fontScale: 1,
      resizingNode: null,
      resizePreview: null,
      nodeZOrder: new Map<string, number>(),
      nodeBorderWidth: 2,
      isSemanticZoomCollapsed: collapsed,
      currentTheme: 'light',
    })
    return () =>
      h('div', { class: 'nodes-layer', style: { position: 'absolute', left: '0', top: '0', width: '1px', height: '1px' } },
        scenes.map((scene) => h(CanvasNodeCard, { key: scene.node.id, node: scene.node, style: getNodeStyle(scene.node, { selected: scene.props?.isSelected === true, highlighted: scene.props?.isNeighborHighlighted === true }), ...scene.props })))
  },
})

Reflect.set(window, '__kavexCards', { measureNodeContent, states: scenes.map((s) => s.state) })
createApp(Harness).use(createPinia()).use(i18n).mount('#app')
document.body.setAttribute('data-harness-ready', 'true')
