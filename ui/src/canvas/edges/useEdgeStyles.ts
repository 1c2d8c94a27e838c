// The look of every edge of the canvas: the workspace's edge style, the line width for the zoom,
// and the colours of lines, highlights and the selection for the current theme.

import { computed, onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'
import { onSettingsChange } from '../../settings/events'
import { EDGE_STYLES, canvasStorage, type EdgeStyle } from '../../settings/storage'
import {
  CYBER_HIGHLIGHT_COLORS,
  EDGE_PALETTE_DARK,
  EDGE_PALETTE_LIGHT,
  LINK_TYPE_COLORS_DARK,
  LINK_TYPE_COLORS_LIGHT,
  NODE_PALETTE_DARK,
  NODE_PALETTE_LIGHT,
  isDarkTheme,
  lightEdgeColor,
} from '../cards/colors'

export interface EdgeStylesOptions {
  store: { updateEdgeColor: (id: string, color: string | null) => Promise<unknown> | unknown }
  selectedEdgeId: Readonly<Ref<string | null>>
  currentTheme: Readonly<Ref<string>>
  scale: Readonly<Ref<number>>
  workspaceId: Readonly<Ref<string | null>>
}

export interface EdgeColorInput {
  link_type?: string | null
  color?: string | null
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

/** The style after `style` in the cycle; the last one wraps to the first. */
export function nextEdgeStyle(style: EdgeStyle): EdgeStyle {
  const i = EDGE_STYLES.indexOf(style)
  return EDGE_STYLES[(i + 1) % EDGE_STYLES.length]!
}

/** Lines 1.5 screen pixels wide at zooms 0.05 to 3, in canvas units. */
export function edgeStrokeWidthFor(scale: number): number {
  return clamp(1.5 / scale, 0.5, 30)
}

const own = (table: Readonly<Record<string, string>>, key: string) =>
  Object.hasOwn(table, key) ? table[key] : undefined

/** The stroke colour of an edge in a theme: its own colour, its link type's, or the default. */
export function edgeColorFor(edge: EdgeColorInput, theme: string): string {
  const dark = isDarkTheme(theme)
  const adapt = (c: string) => (dark ? c : lightEdgeColor(c))
  if (edge.color && edge.color.startsWith('#')) return adapt(edge.color)
  const type = edge.link_type ?? ''
  const typed = own(dark ? LINK_TYPE_COLORS_DARK : LINK_TYPE_COLORS_LIGHT, type)
  if (typed !== undefined) return typed
  if (type.startsWith('#')) return adapt(type)
  return (dark ? EDGE_PALETTE_DARK : EDGE_PALETTE_LIGHT)[0]!
}

const highlightFor = (theme: string) => (isDarkTheme(theme) ? '#00ffcc' : '#1a1a1a')

/** The colour that marks the edges of a hovered note of colour `nodeColor`. */
export function edgeHighlightColorFor(nodeColor: string | null | undefined, theme: string): string {
  const highlight = highlightFor(theme)
  if (!nodeColor) return highlight
  if (theme === 'cyber') {
    const neon = own(CYBER_HIGHLIGHT_COLORS, nodeColor)
    if (neon !== undefined) return neon
  }
  if (theme !== 'dark' && theme !== 'pitch-black') {
    const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(nodeColor)
    if (m) {
      const [r, g, b] = [m[1]!, m[2]!, m[3]!].map((h) => parseInt(h, 16)) as [number, number, number]
      // Too light to see against the canvas.
      if ((299 * r + 587 * g + 114 * b) / 1000 > 200) return highlight
    }
  }
  return nodeColor
}

export function useEdgeStyles(o: EdgeStylesOptions) {
  const globalEdgeStyle = ref<EdgeStyle>(canvasStorage.getEdgeStyle(o.workspaceId.value))
  watch(o.workspaceId, (id) => {
    globalEdgeStyle.value = canvasStorage.getEdgeStyle(id)
  })

  let stop: (() => void) | null = null
  onMounted(() => {
    stop = onSettingsChange('kavex-edge-style-change', (detail) => {
      if (detail) globalEdgeStyle.value = detail
    })
  })
  onBeforeUnmount(() => {
    stop?.()
    stop = null
  })

  function cycleEdgeStyle(): void {
    globalEdgeStyle.value = nextEdgeStyle(globalEdgeStyle.value)
    canvasStorage.setEdgeStyle(globalEdgeStyle.value, o.workspaceId.value)
  }

  const dark = computed(() => isDarkTheme(o.currentTheme.value))
  const edgeStrokeWidth = computed(() => edgeStrokeWidthFor(o.scale.value))
  const edgeColorPalette = computed(() => (dark.value ? EDGE_PALETTE_DARK : EDGE_PALETTE_LIGHT))
  const highlightColor = computed(() => highlightFor(o.currentTheme.value))
  const selectedColor = computed(() => (dark.value ? '#ff00ff' : '#1a1a1a'))
  const nodeColors = computed(() => (dark.value ? NODE_PALETTE_DARK : NODE_PALETTE_LIGHT))

  const getEdgeColor = (edge: EdgeColorInput): string => edgeColorFor(edge, o.currentTheme.value)
  const getEdgeHighlightColor = (nodeColor: string | null | undefined): string =>
    edgeHighlightColorFor(nodeColor, o.currentTheme.value)

  function changeEdgeColor(color: string): void {
    const id = o.selectedEdgeId.value
    if (id !== null) void o.store.updateEdgeColor(id, color)
  }

  return {
    globalEdgeStyle,
    cycleEdgeStyle,
    edgeStrokeWidth,
    edgeColorPalette,
    highlightColor,
    selectedColor,
    nodeColors,
    getEdgeColor,
    getEdgeHighlightColor,
    changeEdgeColor,
  }
}
