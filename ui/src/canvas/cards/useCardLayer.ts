// The card layer: the cards the view draws, their rendered text and the text being typed, their
// look, hover, drag and resize, their colours and fitting to content, and each card's handlers.

import { computed, onBeforeUnmount, provide, ref, shallowRef, watch, type Ref } from 'vue'
import type { Node } from '../../bridge/contracts'
import { useCardContent } from '../../content/useCardContent'
import { useNodeHover } from '../../content/useNodeHover'
import { useDisplayStore } from '../../stores/display'
import { useThemeMode } from '../../stores/useThemeMode'
import type { CanvasContext } from '../view/canvasContext'
import type { CanvasView } from '../view/useCanvasView'
import { cardFadesInKey, cardMeetsViewport } from '../view/useLevelOfDetail'
import { createNodeDoubleClick, createNodeHeight } from './cardRules'
import { collectColorsInUse, nodePalette } from './colors'
import { measureNodeContent } from './measureNodeContent'
import { useCardDisplay } from './useCardDisplay'
import { useFitToContent } from './useFitToContent'
import { useNodeColors } from './useNodeColors'
import { useNodeDrag, type NodeDragOptions } from './useNodeDrag'
import { useNodeResize, type ResizeDirection } from './useNodeResize'
import { useNodeStyles } from './useNodeStyles'

/** While the view moves, cards keep the scale they were drawn at until it rests this long. */
const SETTLE_MS = 200

export interface CardLayerDeps {
  view: CanvasView
  /** The bubble simulation: while it runs, a press on a bubble grabs it instead of dragging. */
  physics: { active: Readonly<Ref<boolean>>; grabWithPointer: (event: PointerEvent, id: string) => void }
  /** The link an Alt-drag from a card draws, and the chosen link that every press lets go of. */
  linking: Pick<NodeDragOptions, 'selectedEdge' | 'isCreatingEdge' | 'edgeStartNode' | 'edgePreviewEnd' | 'onEdgePreviewMove' | 'onEdgeCreate'>
}

/** Each card's handlers, made once per note. */
interface CardHandlers {
  pointerdown: (event: PointerEvent) => void
  pointerenter: (event: PointerEvent) => void
  dblclick: () => void
  startEditingTitle: () => void
  resizeStart: (event: PointerEvent, direction: ResizeDirection) => void
}

export type CardLayer = ReturnType<typeof useCardLayer>

export function useCardLayer(ctx: CanvasContext, deps: CardLayerDeps) {
  const { store, editor, display, settings, undo, filteredNodes, selectedNodeIds } = ctx
  const { scale } = ctx.view
  const { lod, culling, zoomToNode, isCollapsed, isBubbleMode } = deps.view
  const displayStore = useDisplayStore()

  // Typing belongs to the card's text area: what it types reaches the editor without going back
  // through the card list, which would otherwise render again, with all its cards, on every key.
  // The list reads the latest text untracked, so a card rendered again for any other reason keeps
  // what was typed; text the editor sets itself, and each new edit, renders the list.
  let latestEditContent = editor.editContent.value
  let typedContent: string | null = null
  const editContentPushes = ref(0)
  watch(
    [editor.editContent, editor.editingNodeId],
    ([text], [, editedBefore]) => {
      latestEditContent = text
      if (text !== typedContent || editor.editingNodeId.value !== editedBefore) editContentPushes.value++
      typedContent = null
    },
    { flush: 'sync' },
  )
  function shownEditContent(): string {
    void editContentPushes.value
    return latestEditContent
  }
  // The same text, untracked, for the edited card's own renders.
  const readEditContent = (): string => latestEditContent
  function onEditContentInput(text: string): void {
    typedContent = text
    editor.editContent.value = text
  }

  // The note being edited is rendered even while culling would leave it out.
  const renderableNodes = computed<readonly Node[]>(() => {
    // In bubble mode no visible note is a card but the one being edited: nothing else to render.
    const visible = lod.isLODMode.value ? lod.lodCardNodes.value : culling.visibleNodes.value
    const editingId = editor.editingNodeId.value
    if (editingId === null || culling.visibleNodeIds.value.has(editingId)) return visible
    const editing = store.getNode(editingId)
    return editing ? [...visible, editing] : visible
  })
  const cardContent = useCardContent({
    getFilteredNodes: () => filteredNodes.value,
    getFontScale: () => displayStore.fontScale,
    getRenderableNodes: () => renderableNodes.value,
    getContentVersion: () => store.contentVersion,
  })
  const renderDiagrams = (): void => void cardContent.renderMermaidDiagrams()

  const theme = useThemeMode({ onThemeChange: () => cardContent.reinitializeMermaid() })

  const cardDisplay = useCardDisplay({ scale, filteredNodes, contentVersion: () => store.contentVersion })

  const hover = useNodeHover({
    isCollapsed,
    isLODMode: isBubbleMode,
    selectedNodeIds,
    filteredEdges: ctx.filteredEdges,
    getNode: (id) => store.getNode(id),
    hoverTooltipEnabled: computed(() => displayStore.hoverTooltipEnabled),
    isPanning: deps.view.gestures.isPanning,
  })
  watch(hover.hoveredNodeId, (id) => {
    store.hoverHighlightNodeId = id
  })

  const layoutNeighborhood = (id: string) => display.layout(id)

  const resize = useNodeResize({
    store,
    scale,
    gridLockEnabled: settings.gridLockEnabled,
    snapToGrid: settings.snapToGrid,
    neighborhoodMode: display.neighborhoodMode,
    focusNodeId: display.focusNodeId,
    layoutNeighborhood,
    setLastDragEndTime: ctx.setLastDragEndTime,
    pushSizeUndo: undo.pushSizeUndo,
    getVisualNode: (id) => display.getVisualNode(id),
  })

  const { linking } = deps
  const drag = useNodeDrag({
    store,
    snapToGrid: settings.snapToGrid,
    editingNodeId: editor.editingNodeId,
    editingTitleId: editor.editingTitleId,
    selectedEdge: linking.selectedEdge,
    isCreatingEdge: linking.isCreatingEdge,
    edgeStartNode: linking.edgeStartNode,
    edgePreviewEnd: linking.edgePreviewEnd,
    onEdgePreviewMove: linking.onEdgePreviewMove,
    onEdgeCreate: linking.onEdgeCreate,
    pushUndo: undo.pushUndo,
    screenToCanvas: ctx.view.screenToCanvas,
    zoomToNode: (id) => zoomToNode(id, 1),
    setLastDragEndTime: ctx.setLastDragEndTime,
    onFullscreenOpen: (id) => ctx.requests.openFullscreen(id),
  })

  const colors = useNodeColors({ store, pushColorUndo: undo.pushColorUndo })

  /** Measures the card and gives the note that size; nothing without the note or its card. */
  function fitNodeToContent(id: string): void {
    const node = store.getNode(id)
    const cards = ctx.canvasRef.value?.querySelectorAll<HTMLElement>('.node-card[data-node-id]') ?? []
    const card = [...cards].find((el) => el.getAttribute('data-node-id') === id)
    if (!node || !card) return
    const size = measureNodeContent(card, node.width || 200)
    if (!size) return
    void store.updateNodeSize(id, size.width, size.height)
    const focus = display.focusNodeId.value
    if (display.neighborhoodMode.value && focus !== null) ctx.later(10, () => void layoutNeighborhood(focus))
  }

  const fitting = useFitToContent({
    getNode: (id) => store.getNode(id),
    getSelectedNodeIds: () => store.selectedNodeIds,
    getEditingNodeId: () => editor.editingNodeId.value,
    finishEditing: async (id) => {
      if (editor.editingNodeId.value === id) await editor.saveEditing()
    },
    setRenderedContent: (id, html) => cardContent.setRenderedContent(id, html),
    renderMarkdown: (text) => cardContent.renderMarkdown(text),
    renderTypstMath: () => cardContent.renderTypstMath(),
    renderMermaidDiagrams: () => cardContent.renderMermaidDiagrams(),
    fitNodeToContent,
    pushSizeUndo: undo.pushSizeUndo,
  })

  // While the view is zoomed, pinched or panned the cards keep the scale they were last drawn at,
  // and take the new one when the gesture ends: a border width changing on every frame would lay
  // out and repaint every card on every frame.
  const settledScale = ref(scale.value)
  let settleTimer: ReturnType<typeof setTimeout> | null = null
  watch([scale, ctx.gestureActive], ([, moving]) => {
    if (settleTimer !== null) clearTimeout(settleTimer)
    settleTimer = null
    if (moving) return
    // A quiet moment first: wheel steps that come a little apart are still one gesture.
    settleTimer = setTimeout(() => {
      settleTimer = null
      settledScale.value = scale.value
    }, SETTLE_MS)
  })
  onBeforeUnmount(() => {
    if (settleTimer !== null) clearTimeout(settleTimer)
  })
  // The stacking order a radial layout announces, by note id; a card not in it keeps its own.
  const nodeZOrder = shallowRef<ReadonlyMap<string, number>>(new Map())
  const styles = useNodeStyles({
    fontScale: () => displayStore.fontScale,
    resizingNode: resize.resizingNode,
    resizePreview: resize.resizePreview,
    nodeZOrder,
    nodeBorderWidth: computed(() => Math.max(1, 2 / settledScale.value)),
    isSemanticZoomCollapsed: isCollapsed,
    currentTheme: theme.currentTheme,
  })

  // The card height edges anchor to.
  const getNodeHeight = createNodeHeight(() => isCollapsed.value)
  // A card that mounts in the culling margin, out of sight, skips its fade.
  provide(cardFadesInKey, (node) => cardMeetsViewport(
    { x: node.canvas_x, y: node.canvas_y, width: node.width, height: getNodeHeight(node) },
    { scale: scale.value, offsetX: ctx.view.offsetX.value, offsetY: ctx.view.offsetY.value },
    deps.view.viewportSize.value,
  ))

  const onNodeDoubleClick = createNodeDoubleClick({
    neighborhoodMode: () => display.neighborhoodMode.value,
    focusNodeId: () => display.focusNodeId.value,
    layoutNeighborhood,
    isBubbleMode: () => isBubbleMode.value,
    isCollapsed: () => isCollapsed.value,
    zoomToNode,
    startEditing: (id) => editor.startEditing(id),
  })

  function onCardPointerDown(event: PointerEvent, id: string): void {
    if (isBubbleMode.value && deps.physics.active.value) deps.physics.grabWithPointer(event, id)
    else drag.onNodePointerDown(event, id)
  }

  // Each card's handlers are made once per note: a fresh closure per render would count as a
  // changed property and re-render every card whenever the canvas re-renders, as it does on each
  // pointer move of a drag.
  const handlerCache = new Map<string, CardHandlers>()
  function cardHandlers(id: string): CardHandlers {
    let kept = handlerCache.get(id)
    if (!kept) {
      kept = {
        pointerdown: (event) => onCardPointerDown(event, id),
        pointerenter: (event) => hover.onNodePointerEnter(event, id),
        dblclick: () => onNodeDoubleClick(id),
        startEditingTitle: () => editor.startEditingTitle(id),
        resizeStart: (event, direction) => resize.onResizePointerDown(event, id, direction),
      }
      handlerCache.set(id, kept)
    }
    return kept
  }
  // Handlers of notes no longer shown are let go.
  watch(
    () => filteredNodes.value,
    (list) => {
      if (handlerCache.size <= list.length) return
      const ids = new Set(list.map((n) => n.id))
      for (const id of handlerCache.keys()) if (!ids.has(id)) handlerCache.delete(id)
    },
  )

  const searchOpenOn = (id: string) =>
    editor.showNodeSearch.value && (editor.searchNodeId.value ?? editor.editingNodeId.value) === id

  const cardNodes = computed(() => lod.lodCardNodes.value)
  const selectedSet = computed(() => new Set(selectedNodeIds.value))
  const palette = computed(() => nodePalette(theme.currentTheme.value))
  const colorsInUse = computed(() =>
    collectColorsInUse(
      filteredNodes.value.map((n) => n.color_theme),
      palette.value,
    ),
  )
  const getFilteredNodeColor = (id: string) => filteredNodes.value.find((n) => n.id === id)?.color_theme

  return {
    cardContent,
    renderDiagrams,
    theme,
    cardDisplay,
    hover,
    resize,
    drag,
    colors,
    fitNodeToContent,
    fitting,
    settledScale,
    nodeZOrder,
    styles,
    getNodeHeight,
    onNodeDoubleClick,
    onCardPointerDown,
    cardHandlers,
    searchOpenOn,
    shownEditContent,
    readEditContent,
    onEditContentInput,
    cardNodes,
    selectedSet,
    palette,
    colorsInUse,
    getFilteredNodeColor,
  }
}
