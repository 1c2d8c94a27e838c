// How much detail the canvas draws: the size classes of the graph, when cards collapse to titles,
// when bubbles on one canvas replace the cards, how large a bubble is, and how cards are mounted a
// few per frame.

import {
  computed,
  getCurrentInstance,
  getCurrentScope,
  onBeforeUnmount,
  onScopeDispose,
  ref,
  shallowRef,
  toRaw,
  watch,
  type ComputedRef,
  type InjectionKey,
  type Ref,
} from 'vue'
import type { Edge, Node } from '../../bridge/contracts'
import { canvasStorage } from '../../settings/storage'
import { useDisplayStore } from '../../stores/display'
import { unwrappedNodes } from '../../stores/unwrapped'

export interface LevelOfDetailOptions {
  displayNodes: Readonly<Ref<readonly Node[]>>
  visibleNodes: Readonly<Ref<readonly Node[]>>
  filteredNodes: Readonly<Ref<readonly Node[]>>
  filteredEdges: Readonly<Ref<readonly Edge[]>>
  neighborhoodMode: Readonly<Ref<boolean>>
  scale: Readonly<Ref<number>>
  workspaceId: Readonly<Ref<string | null>>
  gestureActive: Readonly<Ref<boolean>>
  getEditingNodeId: () => string | null
}

export interface LevelOfDetail {
  isLargeGraph: ComputedRef<boolean>
  isHugeGraph: ComputedRef<boolean>
  isMassiveGraph: ComputedRef<boolean>
  isSemanticZoomCollapsed: Readonly<Ref<boolean>>
  isTextHidden: ComputedRef<boolean>
  isLODMode: ComputedRef<boolean>
  lodCircleNodes: ComputedRef<readonly Node[]>
  lodCardNodes: ComputedRef<readonly Node[]>
  useSimpleEdges: ComputedRef<boolean>
  isBubbleModeForced: Readonly<Ref<boolean>>
  nodeDegree: ComputedRef<ReadonlyMap<string, number>>
  getLODRadius: (id: string) => number
  toggleBubbleMode: () => void
}

/** Size classes: more notes to display, or more filtered links, than these. */
export const GRAPH_SIZE_LIMITS = {
  large: { nodes: 500, edges: 1500 },
  huge: { nodes: 1000, edges: 2000 },
  massive: { nodes: 2000, edges: 4000 },
} as const

export const TEXT_HIDDEN_BELOW = 0.1
export const SIMPLE_EDGES_BELOW = 4 / 12
/** In a massive graph cards collapse this much earlier. */
export const MASSIVE_COLLAPSE_SHIFT = 0.2
/** Collapsed cards expand only this far above the point where they collapsed. */
export const COLLAPSE_HYSTERESIS = 0.05
export const BUBBLE_SWITCH_ON_BELOW = 30 / 200
export const BUBBLE_SWITCH_OFF_FROM = 40 / 200
export const BUBBLE_SWITCH_ON_ABOVE_VISIBLE = 20
export const BUBBLE_SWITCH_OFF_BELOW_VISIBLE = 12
/** New cards mounted per animation frame. */
export const CARDS_PER_FRAME = 8
export const MAX_BUBBLE_RADIUS = 60

// Sums such as 0.5 + 0.2 + 0.05 land a hair off the decimal a user reads; a threshold stays the
// point it names.
const EPSILON = 1e-9

/** min(60, 5 + log2(degree + 1) × 9) canvas units. */
export function bubbleRadius(degree: number): number {
  return Math.min(MAX_BUBBLE_RADIUS, 5 + Math.log2(Math.max(0, degree) + 1) * 9)
}

/**
 * The still-wanted ids of `previous`, plus at most `budget` wanted ids not yet among them, in the
 * wanted order; with a budget of 0 or less, exactly the wanted ids.
 */
export function growMountedSet(previous: ReadonlySet<string>, wanted: readonly string[], budget: number): Set<string> {
  if (budget <= 0) return new Set(wanted)
  const next = new Set<string>()
  for (const id of wanted) if (previous.has(id)) next.add(id)
  let added = 0
  for (const id of wanted) {
    if (added >= budget) break
    if (next.has(id)) continue
    next.add(id)
    added++
  }
  return next
}

export function mountedSetIncomplete(mounted: ReadonlySet<string>, wanted: readonly string[]): boolean {
  for (const id of wanted) if (!mounted.has(id)) return true
  return false
}

const sameSet = (a: ReadonlySet<string>, b: ReadonlySet<string>): boolean => {
  if (a.size !== b.size) return false
  for (const id of a) if (!b.has(id)) return false
  return true
}

const sameItems = (a: readonly Node[], b: readonly Node[]): boolean => {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

const noNodes: readonly Node[] = Object.freeze([])

export interface ScreenView {
  scale: number
  offsetX: number
  offsetY: number
}

/**
 * Whether a card box (canvas units) meets the viewport, give or take `slack` screen pixels. Without
 * a measured viewport every card counts as seen.
 */
export function cardMeetsViewport(
  box: { x: number; y: number; width: number; height: number },
  view: ScreenView,
  size: { width: number; height: number } | null,
  slack = 40,
): boolean {
  if (size === null) return true
  const left = box.x * view.scale + view.offsetX
  const top = box.y * view.scale + view.offsetY
  const right = left + box.width * view.scale
  const bottom = top + box.height * view.scale
  // Written so that a NaN anywhere counts as seen: a card never loses its fade to bad input.
  return !(right < -slack || bottom < -slack || left > size.width + slack || top > size.height + slack)
}

/**
 * Asked once by each card as it mounts: whether it fades in. Cards are mounted ahead of the view,
 * in the culling margin, and a fade there is never seen, yet each running fade is a compositing
 * layer of its own that the browser rebuilds its layer list for on every frame. Without a provider
 * every card fades.
 */
export const cardFadesInKey: InjectionKey<(node: Node) => boolean> = Symbol('cardFadesIn')

/** Runs `stop` when the owning component unmounts, or when the owning scope ends. */
function onTeardown(stop: () => void): void {
  if (getCurrentInstance()) onBeforeUnmount(stop)
  else if (getCurrentScope()) onScopeDispose(stop)
}

export function useLevelOfDetail(options: LevelOfDetailOptions): LevelOfDetail {
  const display = useDisplayStore()
  const { scale, gestureActive, neighborhoodMode } = options

  const nodeCount = () => options.displayNodes.value.length
  const edgeCount = () => options.filteredEdges.value.length
  const sizeClass = (limits: { nodes: number; edges: number }) =>
    computed(() => !neighborhoodMode.value && (nodeCount() > limits.nodes || edgeCount() > limits.edges))
  const isLargeGraph = sizeClass(GRAPH_SIZE_LIMITS.large)
  const isHugeGraph = sizeClass(GRAPH_SIZE_LIMITS.huge)
  const isMassiveGraph = sizeClass(GRAPH_SIZE_LIMITS.massive)

  const isTextHidden = computed(() => scale.value < TEXT_HIDDEN_BELOW)
  const useSimpleEdges = computed(() => isLargeGraph.value || scale.value < SIMPLE_EDGES_BELOW)

  // Collapse with hysteresis, so that a zoom resting on the threshold does not flicker.
  const isSemanticZoomCollapsed = ref(scale.value < display.semanticZoomThreshold)
  watch(
    [scale, () => display.semanticZoomThreshold],
    ([s, t]) => {
      const point = isMassiveGraph.value ? t + MASSIVE_COLLAPSE_SHIFT : t
      if (isSemanticZoomCollapsed.value) {
        if (s >= point + COLLAPSE_HYSTERESIS - EPSILON) isSemanticZoomCollapsed.value = false
      } else if (s < point - EPSILON) {
        isSemanticZoomCollapsed.value = true
      }
    },
    { flush: 'sync' },
  )

  // The zoom bubble switch, frozen while a gesture runs so that bubbles and cards do not trade
  // places under the pointer.
  const visibleCount = () => options.visibleNodes.value.length
  const zoomBubbles = ref(false)
  watch(
    [scale, visibleCount, gestureActive],
    ([s, count, gesture]) => {
      if (gesture) return
      if (zoomBubbles.value) {
        if (s >= BUBBLE_SWITCH_OFF_FROM - EPSILON || count < BUBBLE_SWITCH_OFF_BELOW_VISIBLE) zoomBubbles.value = false
      } else if (s < BUBBLE_SWITCH_ON_BELOW - EPSILON && count > BUBBLE_SWITCH_ON_ABOVE_VISIBLE) {
        zoomBubbles.value = true
      }
    },
    { immediate: true },
  )

  const isBubbleModeForced = ref(canvasStorage.getBubbleMode(options.workspaceId.value))
  watch(options.workspaceId, (id) => {
    isBubbleModeForced.value = canvasStorage.getBubbleMode(id)
  })
  function toggleBubbleMode(): void {
    isBubbleModeForced.value = !isBubbleModeForced.value
    canvasStorage.setBubbleMode(isBubbleModeForced.value, options.workspaceId.value)
  }

  const isLODMode = computed(
    () => isBubbleModeForced.value || visibleCount() > display.lodThreshold || zoomBubbles.value,
  )

  const nodeDegree = computed<ReadonlyMap<string, number>>(() => {
    const degree = new Map<string, number>()
    for (const n of unwrappedNodes(options.filteredNodes.value)) degree.set(n.id, 0)
    for (const e of options.filteredEdges.value) {
      const { source_node_id: source, target_node_id: target } = toRaw(e)
      const s = degree.get(source)
      if (s !== undefined) degree.set(source, s + 1)
      const t = degree.get(target)
      if (t !== undefined) degree.set(target, t + 1)
    }
    return degree
  })
  const getLODRadius = (id: string): number => bubbleRadius(nodeDegree.value.get(id) ?? 0)

  const editingVisible = (): Node | null => {
    const id = options.getEditingNodeId()
    if (id === null) return null
    for (const n of options.visibleNodes.value) if (toRaw(n).id === id) return n
    return null
  }

  const lodCircleNodes = computed<readonly Node[]>(() => {
    if (!isLODMode.value) return noNodes
    const visible = options.visibleNodes.value
    const editing = editingVisible()
    return editing ? visible.filter((n) => n !== editing) : visible
  })

  /** Cards wanted now, in visible order. */
  const wantedNodes = (): readonly Node[] => {
    if (!isLODMode.value) return options.visibleNodes.value
    const editing = editingVisible()
    return editing ? [editing] : noNodes
  }

  // Cards are mounted a few per animation frame, whatever moves the view: a drag, a wheel pan, the
  // frames after a zoom ends or a workspace that opens with a hundred cards in view would otherwise
  // stall on the frame that reveals them.
  const mounted = shallowRef<ReadonlySet<string>>(new Set())
  let pendingFrame: number | null = null
  let disposed = false

  // New cards join only in the frame's own step, one step a frame. A change of the visible notes
  // lands in a task or in another frame callback (the wheel's smoothing), and growing there too
  // would put two steps' cards into one painted frame; there it only drops what left the view.
  function step(inFrame: boolean): void {
    if (disposed) return
    const wanted = wantedNodes().map((n) => toRaw(n).id)
    const current = mounted.value
    const next = inFrame
      ? growMountedSet(current, wanted, CARDS_PER_FRAME)
      : new Set(wanted.filter((id) => current.has(id)))
    if (!sameSet(next, current)) mounted.value = next
    if (pendingFrame === null && mountedSetIncomplete(next, wanted)) {
      pendingFrame = requestAnimationFrame(() => {
        pendingFrame = null
        step(true)
      })
    }
  }
  // The edited note joins the triggers: in bubble mode it is the one card, and starting an edit
  // must show it in the next frame without waiting for the view to move.
  watch([options.visibleNodes, isLODMode, () => options.getEditingNodeId()], () => step(false), {
    immediate: true,
  })
  onTeardown(() => {
    disposed = true
    if (pendingFrame !== null) cancelAnimationFrame(pendingFrame)
    pendingFrame = null
  })

  let previousCards: readonly Node[] = noNodes
  const lodCardNodes = computed<readonly Node[]>(() => {
    const set = mounted.value
    const wanted = wantedNodes()
    let missing = 0
    for (const n of wanted) if (!set.has(toRaw(n).id)) missing++
    const cards = missing === 0 ? wanted : wanted.filter((n) => set.has(toRaw(n).id))
    if (sameItems(cards, previousCards)) return previousCards
    previousCards = cards
    return cards
  })

  return {
    isLargeGraph,
    isHugeGraph,
    isMassiveGraph,
    isSemanticZoomCollapsed,
    isTextHidden,
    isLODMode,
    lodCircleNodes,
    lodCardNodes,
    useSimpleEdges,
    isBubbleModeForced,
    nodeDegree,
    getLODRadius,
    toggleBubbleMode,
  }
}
