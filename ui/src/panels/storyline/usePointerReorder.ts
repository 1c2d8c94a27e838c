// Reordering a vertical list by pressing an item and dragging it onto another. Used for the members
// of a storyline and for whole storylines, which nest: each drag counts only the items of its own list.

import { ref, type Ref } from 'vue'

/**
 * A copy of `list` with the item at `from` moved in front of the item that was at `to`. Taking the
 * item out shifts everything after it up by one, hence `to - 1` when moving down; dropping onto
 * the next item therefore changes nothing.
 */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list]
  if (from < 0 || from >= next.length) return next
  const [item] = next.splice(from, 1)
  next.splice(to > from ? to - 1 : to, 0, item as T)
  return next
}

export interface PointerReorderOptions {
  itemSelector: string
  containerSelector: string
  /** Called once a drag ends over another item: the dragged index and the target's. */
  onReorder: (from: number, to: number) => void
  /** Presses inside these start no drag, so the item's controls keep working. */
  ignoreSelector?: string
}

export interface PointerReorder {
  draggingIndex: Ref<number | null>
  dragOverIndex: Ref<number | null>
  onPointerDown: (event: PointerEvent, index: number) => void
}

/** Movement below this is a click, not a drag: a hand never holds perfectly still. */
const dragThreshold = 5
const bodyClass = 'storyline-dragging'

export function usePointerReorder(options: PointerReorderOptions): PointerReorder {
  const ignoreSelector = options.ignoreSelector ?? 'button, input, textarea'
  const draggingIndex = ref<number | null>(null)
  const dragOverIndex = ref<number | null>(null)
  let startY = 0
  let dragging = false
  let draggedItem: Element | null = null
  let container: Element | null = null

  function itemsOf(list: Element): Element[] {
    return [...list.querySelectorAll(options.itemSelector)].filter(
      (el) => el.closest(options.containerSelector) === list,
    )
  }

  function itemUnder(x: number, y: number): Element | null {
    const stack = typeof document.elementsFromPoint === 'function' ? document.elementsFromPoint(x, y) : []
    for (const el of stack) {
      const item = el.closest(options.itemSelector)
      if (item) return item
    }
    return null
  }

  function onMove(event: PointerEvent): void {
    if (!dragging) {
      if (Math.abs(event.clientY - startY) <= dragThreshold) return
      dragging = true
      document.body.classList.add(bodyClass)
    }
    const item = itemUnder(event.clientX, event.clientY)
    if (!item || item === draggedItem || !container || item.closest(options.containerSelector) !== container) return
    const index = itemsOf(container).indexOf(item)
    if (index !== -1) dragOverIndex.value = index
  }

  function cleanUp(): void {
    document.removeEventListener('pointermove', onMove)
    document.removeEventListener('pointerup', onUp)
    document.removeEventListener('pointercancel', cleanUp)
    document.body.classList.remove(bodyClass)
    draggingIndex.value = null
    dragOverIndex.value = null
    draggedItem = null
    container = null
  }

  function onUp(): void {
    const from = draggingIndex.value
    const to = dragOverIndex.value
    const wasDrag = dragging
    cleanUp()
    if (!wasDrag) return
    swallowNextClick()
    if (from !== null && to !== null && to !== from) options.onReorder(from, to)
  }

  function onPointerDown(event: PointerEvent, index: number): void {
    if (event.button !== 0) return
    const target = event.target instanceof Element ? event.target : null
    if (target?.closest(ignoreSelector)) return
    event.preventDefault()
    if (draggingIndex.value !== null) cleanUp()
    const from = event.currentTarget instanceof Element ? event.currentTarget : target
    draggedItem = from?.closest(options.itemSelector) ?? null
    container = draggedItem?.closest(options.containerSelector) ?? null
    draggingIndex.value = index
    startY = event.clientY
    dragging = false
    document.addEventListener('pointermove', onMove)
    document.addEventListener('pointerup', onUp)
    document.addEventListener('pointercancel', cleanUp)
  }

  return { draggingIndex, dragOverIndex, onPointerDown }
}

// A release after a drag may still produce a click on the item under it; that click is part of
// the drag, not a choice of the item.
function swallowNextClick(): void {
  const swallow = (event: Event) => {
    event.stopPropagation()
    event.preventDefault()
  }
  document.addEventListener('click', swallow, { capture: true, once: true })
  setTimeout(() => document.removeEventListener('click', swallow, { capture: true }), 0)
}
