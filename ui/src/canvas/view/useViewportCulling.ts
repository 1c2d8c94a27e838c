// Which notes lie in or near the viewport, so that only those get cards or bubbles. Small
// workspaces are tested one note at a time; from GRID_FROM notes on a grid finds the candidates.

import {
  computed,
  getCurrentInstance,
  getCurrentScope,
  onBeforeUnmount,
  onMounted,
  onScopeDispose,
  ref,
  toRaw,
  type ComputedRef,
  type Ref,
} from 'vue'
import type { Node } from '../../bridge/contracts'
import { unwrappedNodes } from '../../stores/unwrapped'
import { CullingGrid } from './cullingGrid'
import { DEFAULT_NODE_SIZE } from './useViewState'

export interface ViewportCullingOptions {
  scale: Readonly<Ref<number>>
  offsetX: Readonly<Ref<number>>
  offsetY: Readonly<Ref<number>>
  displayNodes: Readonly<Ref<readonly Node[]>>
  selectedNodeIds: Readonly<Ref<readonly string[]>>
  nodeLayoutVersion: Readonly<Ref<number>>
  /**
   * Runs a new list's grid build later, such as after the first frames: until then the notes are
   * tested one at a time, with the same answer. Without it the grid is built at once.
   */
  deferIndex?: (build: () => void) => void
}

export interface ViewportCulling {
  viewportWidth: Ref<number>
  viewportHeight: Ref<number>
  visibleNodes: ComputedRef<readonly Node[]>
  visibleNodeIds: ComputedRef<ReadonlySet<string>>
}

/** Below this many notes a linear test is cheaper than keeping a grid. */
export const GRID_FROM = 200
export const CULLING_CELL_SIZE = 500

/** 500 screen pixels in canvas units, at most 1000 units. */
export function cullingMargin(scale: number): number {
  return Math.min(500 / Math.max(scale, 0.1), 1000)
}

export interface CullingRect {
  left: number
  top: number
  right: number
  bottom: number
}

export function cullingRect(scale: number, offsetX: number, offsetY: number, width: number, height: number): CullingRect {
  const margin = cullingMargin(scale)
  return {
    left: -offsetX / scale - margin,
    top: -offsetY / scale - margin,
    right: (width - offsetX) / scale + margin,
    bottom: (height - offsetY) / scale + margin,
  }
}

function meets(n: Node, r: CullingRect): boolean {
  const x = n.canvas_x
  const y = n.canvas_y
  return (
    x + (n.width || DEFAULT_NODE_SIZE.WIDTH) >= r.left &&
    x <= r.right &&
    y + (n.height || DEFAULT_NODE_SIZE.HEIGHT) >= r.top &&
    y <= r.bottom
  )
}

const sameItems = (a: readonly Node[], b: readonly Node[]): boolean => {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

const NOT_SEEN = 0
const CANDIDATE = 1
const SELECTED = 2

export function useViewportCulling(options: ViewportCullingOptions): ViewportCulling {
  const viewportWidth = ref(typeof window === 'undefined' ? 0 : window.innerWidth)
  const viewportHeight = ref(typeof window === 'undefined' ? 0 : window.innerHeight)

  const selectedSet = computed(() => new Set(options.selectedNodeIds.value))

  // Rebuilt when the list or the layout version changes. Positions are read unwrapped: tracking
  // every coordinate of 20,000 notes on each view change costs more than the test itself, and a
  // moved note announces itself through the layout version.
  let indexedList: readonly Node[] | null = null
  let indexedVersion = -1
  let grid: CullingGrid | null = null
  const indexOf = new Map<string, number>()
  let raw: readonly Node[] = []
  let marks = new Uint8Array(0)
  // The box of every note: a view that holds it shows the whole list.
  let contentLeft = 0
  let contentTop = 0
  let contentRight = 0
  let contentBottom = 0

  function reindex(list: readonly Node[], version: number): void {
    // The same list in a new layout: the grid moves only the notes whose cells changed, which
    // leaves it as a fresh build would, at a fraction of the cost per animated layout frame.
    const moved = list === indexedList && grid !== null && list.length === raw.length
    indexedList = list
    indexedVersion = version
    if (!moved) {
      indexOf.clear()
      raw = unwrappedNodes(list)
      for (let i = 0; i < raw.length; i++) indexOf.set(raw[i]!.id, i)
    }
    contentLeft = contentTop = Infinity
    contentRight = contentBottom = -Infinity
    for (let i = 0; i < raw.length; i++) {
      const n = raw[i]!
      const x = n.canvas_x
      const y = n.canvas_y
      if (x < contentLeft) contentLeft = x
      if (y < contentTop) contentTop = y
      const r = x + (n.width || DEFAULT_NODE_SIZE.WIDTH)
      const b = y + (n.height || DEFAULT_NODE_SIZE.HEIGHT)
      if (r > contentRight) contentRight = r
      if (b > contentBottom) contentBottom = b
      // A note without numeric coordinates cannot be inside any box.
      if (!Number.isFinite(r) || !Number.isFinite(b)) contentLeft = NaN
    }
    if (moved) {
      for (const n of raw) grid!.insert(n)
    } else {
      grid = null
      if (list.length >= GRID_FROM) {
        if (options.deferIndex) options.deferIndex(() => buildGrid(list, version))
        else buildGrid(list, version)
      }
    }
  }

  function buildGrid(list: readonly Node[], version: number): void {
    // A build that waited is for the list and layout it was asked for, or for none.
    if (list !== indexedList || version !== indexedVersion || list.length !== raw.length || grid !== null) return
    grid = new CullingGrid(CULLING_CELL_SIZE)
    grid.build(raw)
    if (marks.length < list.length) marks = new Uint8Array(list.length)
  }

  let previous: readonly Node[] = []
  let previousList: readonly Node[] | null = null
  // Filled afresh on each computation; handed out only when the result changed.
  let scratch: Node[] = []

  const visibleNodes = computed<readonly Node[]>(() => {
    const list = options.displayNodes.value
    const version = options.nodeLayoutVersion.value
    const selected = selectedSet.value
    const rect = cullingRect(
      options.scale.value,
      options.offsetX.value,
      options.offsetY.value,
      viewportWidth.value,
      viewportHeight.value,
    )
    // A list grown or shrunk in place counts as a new one.
    if (list !== indexedList || version !== indexedVersion || list.length !== raw.length) reindex(list, version)

    const out = scratch
    out.length = 0
    if (
      contentLeft >= rect.left &&
      contentTop >= rect.top &&
      contentRight <= rect.right &&
      contentBottom <= rect.bottom
    ) {
      for (let i = 0; i < list.length; i++) out.push(list[i]!)
    } else if (!grid) {
      for (let i = 0; i < list.length; i++) {
        const n = raw[i]!
        if (selected.has(n.id) || meets(n, rect)) out.push(list[i]!)
      }
    } else {
      // Candidates are marked by place in the list and collected in list order, so the result
      // does not reorder (and restack) as the view moves over the grid's cells.
      let first = list.length
      let last = -1
      const mark = (i: number, kind: number): void => {
        if (marks[i]! < kind) marks[i] = kind
        if (i < first) first = i
        if (i > last) last = i
      }
      grid.visitViewport(rect.left, rect.top, rect.right, rect.bottom, (id) => {
        const i = indexOf.get(id)
        if (i !== undefined) mark(i, CANDIDATE)
      })
      for (const id of selected) {
        const i = indexOf.get(id)
        if (i !== undefined) mark(i, SELECTED)
      }
      for (let i = first; i <= last; i++) {
        const kind = marks[i]
        if (kind === NOT_SEEN) continue
        marks[i] = NOT_SEEN
        if (kind === SELECTED || meets(raw[i]!, rect)) out.push(list[i]!)
      }
    }

    if (list === previousList && sameItems(out, previous)) return previous
    previousList = list
    previous = out
    scratch = []
    return out
  })

  const visibleNodeIds = computed<ReadonlySet<string>>(() => {
    const ids = new Set<string>()
    for (const n of visibleNodes.value) ids.add(toRaw(n).id)
    return ids
  })

  // Added after the canvas's own resize listener, so that the window's inner size is what stays.
  const onResize = (): void => {
    viewportWidth.value = window.innerWidth
    viewportHeight.value = window.innerHeight
  }
  if (typeof window !== 'undefined') {
    if (getCurrentInstance()) {
      onMounted(() => window.addEventListener('resize', onResize))
      onBeforeUnmount(() => window.removeEventListener('resize', onResize))
    } else {
      window.addEventListener('resize', onResize)
      if (getCurrentScope()) onScopeDispose(() => window.removeEventListener('resize', onResize))
    }
  }

  return { viewportWidth, viewportHeight, visibleNodes, visibleNodeIds }
}
