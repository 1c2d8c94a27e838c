// Cards dragged from the canvas onto the storyline panel: while the drag hovers the panel, which
// storyline and gap it would land in; at the release, the cards added there one after another.

import { onMounted, onUnmounted, ref, toValue, type MaybeRefOrGetter, type Ref } from 'vue'
import type { Storyline } from '../../bridge/contracts'
import { errorText } from '../../bridge/invoke'
import { setStorylineDropActive } from '../../canvas/cards/storylineDrop'
import { i18n } from '../../i18n'
import type { StorylineService } from '../../stores/services'
import { addNodesInOrder, type ShowToast } from './useStorylineNodeActions'

const t = i18n.global.t

// For the panel's own notices: components do not reach into the bridge.
export { errorText }

/** Where dropped notes go: a storyline and the gap in front of a member, or its end when null. */
export interface DropTarget {
  storylineId: string
  gap: number | null
}

/** What the drop uses of the nodes store. */
export interface StorylineDropStore {
  readonly storylines: readonly Storyline[]
  addNodeToStoryline(storylineId: string, nodeId: string, position?: number): Promise<void>
}

export interface StorylineDropTargetOptions {
  store: StorylineDropStore
  /** Without it the store adds the notes, and nothing is recorded for undo. */
  storylineService?: Pick<StorylineService, 'addNode'> | null
  showToast?: ShowToast | null
  resolveDropTarget: (x: number, y: number) => DropTarget | null
  fallbackTarget: () => DropTarget | null
  onNodesAdded?: (storylineId: string) => void
}

export interface StorylineDropTarget {
  /** A card drag is over the panel. */
  isDropTarget: Ref<boolean>
  /** Where the hovering cards would land; null when they are not over a storyline. */
  dropPreview: Ref<DropTarget | null>
}

interface DroppedDetail {
  nodeIds?: unknown
  x?: unknown
  y?: unknown
}

export function useStorylineDropTarget(
  panel: MaybeRefOrGetter<HTMLElement | null | undefined>,
  options: StorylineDropTargetOptions,
): StorylineDropTarget {
  const isDropTarget = ref(false)
  const dropPreview = ref<DropTarget | null>(null)
  const toast: ShowToast = (message, type) => options.showToast?.(message, type)
  let clearTimer: ReturnType<typeof setTimeout> | undefined

  function inside(x: number, y: number): boolean {
    const el = toValue(panel)
    if (!el) return false
    const r = el.getBoundingClientRect()
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom
  }

  function onPointerMove(event: PointerEvent): void {
    if (!document.body.classList.contains('node-dragging')) return
    const over = inside(event.clientX, event.clientY)
    isDropTarget.value = over
    setStorylineDropActive(over)
    dropPreview.value = over ? options.resolveDropTarget(event.clientX, event.clientY) : null
  }

  function onPointerUp(): void {
    isDropTarget.value = false
    dropPreview.value = null
    // The canvas handles the same release after this listener and must still see the flag.
    clearTimeout(clearTimer)
    clearTimer = setTimeout(() => setStorylineDropActive(false), 0)
  }

  async function onDropped(event: Event): Promise<void> {
    const detail = ((event as CustomEvent<DroppedDetail>).detail ?? {}) as DroppedDetail
    const nodeIds = Array.isArray(detail.nodeIds) ? detail.nodeIds.filter((id): id is string => typeof id === 'string') : []
    if (nodeIds.length === 0) return
    const x = Number(detail.x)
    const y = Number(detail.y)
    const target = (Number.isFinite(x) && Number.isFinite(y) ? options.resolveDropTarget(x, y) : null)
      ?? options.fallbackTarget()
    if (!target) {
      toast(t('storyline.needStoryline'), 'info')
      return
    }
    const service = options.storylineService ?? null
    const add = (storylineId: string, nodeId: string, position?: number) =>
      service ? service.addNode(storylineId, nodeId, position) : options.store.addNodeToStoryline(storylineId, nodeId, position)
    try {
      await addNodesInOrder(add, target.storylineId, nodeIds, target.gap)
    } catch (e) {
      toast(t('storyline.addNodesFailed', { error: errorText(e) }), 'error')
      return
    }
    const title = options.store.storylines.find((s) => s.id === target.storylineId)?.title
    toast(
      title === undefined
        ? t('storylineActions.added', { n: nodeIds.length })
        : t('storyline.nodesAdded', { count: nodeIds.length, title }),
      'success',
    )
    options.onNodesAdded?.(target.storylineId)
  }

  const onDroppedEvent = (event: Event) => void onDropped(event)

  onMounted(() => {
    document.addEventListener('pointermove', onPointerMove)
    document.addEventListener('pointerup', onPointerUp)
    window.addEventListener('node-dropped-on-storyline', onDroppedEvent)
  })

  onUnmounted(() => {
    document.removeEventListener('pointermove', onPointerMove)
    document.removeEventListener('pointerup', onPointerUp)
    window.removeEventListener('node-dropped-on-storyline', onDroppedEvent)
    clearTimeout(clearTimer)
    // A panel that is gone can take no drop.
    setStorylineDropActive(false)
  })

  return { isDropTarget, dropPreview }
}
