// A page of the browser rig with the edge layer alone: twelve card outlines and their links, drawn
// by the real edge composables, with the highlights the hover gives the lines of a hovered note.
import { createApp, defineComponent, h, ref, shallowRef } from 'vue'
import type { Edge, Node } from '../../src/bridge/contracts'
import CanvasEdgesSVG from '../../src/canvas/edges/CanvasEdgesSVG.vue'
import { createNodeHeight } from '../../src/canvas/cards/cardRules'
import { useEdgeLines } from '../../src/canvas/edges/useEdgeLines'
import { useEdgeStyles } from '../../src/canvas/edges/useEdgeStyles'
import { useVisibleEdges } from '../../src/canvas/edges/useVisibleEdges'
import type { EdgeStyle } from '../../src/settings/storage'

const note = (i: number): Node => ({
  id: `c${i}`, title: `Card ${i + 1}`, file_path: null, markdown_content: '', node_type: 'note',
  canvas_x: (i % 4) * 320, canvas_y: Math.floor(i / 4) * 260, width: 200, height: 120, z_index: 0,
  color_theme: i === 5 ? '#fee2e2' : null, is_collapsed: false, tags: null, workspace_id: null,
  checksum: null, created_at: 0, updated_at: 0, deleted_at: null,
})
const link = (a: number, b: number, extra: Partial<Edge> = {}): Edge => ({
  id: `e${a}-${b}`, source_node_id: `c${a}`, target_node_id: `c${b}`, label: null, link_type: 'related',
  weight: 1, color: null, storyline_id: null, created_at: 0, directed: true, ...extra,
})
const nodes = Array.from({ length: 12 }, (_, i) => note(i))
const edges = [
  link(0, 1, { link_type: 'wikilink' }), link(1, 2, { label: 'depends on' }), link(2, 3, { color: '#ef4444' }),
  link(0, 4), link(4, 8, { directed: false }), link(5, 6), link(6, 5), link(1, 5), link(3, 6), link(8, 10),
  link(9, 11, { link_type: 'cites' }), link(7, 10), link(5, 9, { label: 'see also' }), link(2, 11),
]

const theme = ref('light')
const hovered = ref<string | null>(null)
const style = ref<EdgeStyle>('orthogonal')

const Harness = defineComponent({
  setup() {
    const styles = useEdgeStyles({
      store: { updateEdgeColor: () => undefined }, selectedEdgeId: ref(null), currentTheme: theme, scale: ref(1), workspaceId: ref(null),
    })
    const no = ref(false)
    const { edgeLines } = useEdgeLines({
      store: { nodeLayoutVersion: 0, edges, filteredEdges: edges }, displayNodes: shallowRef(nodes),
      neighborhoodMode: no, focusNodeId: ref(null), isMassiveGraph: no, isHugeGraph: no, isLODMode: no,
      globalEdgeStyle: style, getNodeHeight: createNodeHeight(() => false), isDragging: no, isMoving: no,
    })
    const touching = (id: string | null) => new Set(edges.filter((e) => id !== null && (e.source_node_id === id || e.target_node_id === id)).map((e) => e.id))
    const highlighted = shallowRef<ReadonlySet<string>>(new Set())
    const { visibleEdgeLines } = useVisibleEdges({
      edgeLines, totalEdgeCount: ref(edges.length), visibleNodeIds: ref(new Set()), hoveredNodeId: hovered,
      highlightedEdgeIds: highlighted, selectedNodeIds: ref([]), selectedEdge: ref(null), highlightAllEdges: no,
      edgeHideThreshold: ref(0), hideWikilinkEdges: no, hideStorylineEdges: no, edgeStrokeWidth: styles.edgeStrokeWidth,
      highlightColor: styles.highlightColor, selectedColor: styles.selectedColor, getEdgeColor: styles.getEdgeColor,
      getEdgeHighlightColor: styles.getEdgeHighlightColor, getNode: (id) => nodes.find((n) => n.id === id),
      edgeHoverThreshold: ref(1500),
    })
    Reflect.set(window, '__kavexEdges', {
      hover: (id: string | null, t: string) => {
        theme.value = t
        hovered.value = id
        highlighted.value = touching(id)
        document.documentElement.setAttribute('data-theme', t)
        document.body.style.background = t === 'cyber' ? '#05010f' : '#fafafa'
      },
      setStyle: (s: EdgeStyle) => {
        style.value = s
      },
    })
    return () => h('div', { style: 'position:relative;width:1400px;height:900px;overflow:hidden' }, [
      h('div', { style: 'position:absolute;left:0;top:0;width:1px;height:1px;transform:translate(60px,60px);transform-origin:0 0' }, [
        h(CanvasEdgesSVG, {
          edges: visibleEdgeLines.value, edgeStrokeWidth: styles.edgeStrokeWidth.value, zoom: 1, edgeLabelSize: 12,
          currentTheme: theme.value, highlightColor: styles.highlightColor.value,
        }),
        ...nodes.map((n) => h('div', {
          style: `position:absolute;left:${n.canvas_x}px;top:${n.canvas_y}px;width:200px;height:120px;box-sizing:border-box;border:1px solid #94a3b8;border-radius:8px;font:12px sans-serif;padding:6px;background:${n.id === hovered.value ? 'rgba(59,130,246,0.15)' : 'transparent'};color:${theme.value === 'cyber' ? '#e0e0ff' : '#1f2937'}`,
        }, n.title)),
      ]),
    ])
  },
})

createApp(Harness).mount('#app')
