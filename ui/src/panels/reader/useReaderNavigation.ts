// Moving through the reader's sections: by index, by keyboard, and by following the scroll.

import { nextTick, ref, type Ref } from 'vue'

/** The line below the window's top that a section has to reach to count as the one being read. */
export const READING_LINE_PX = 100

/** Whether keys typed here belong to a field rather than to the reader. */
function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable
}

export function scrollContainerTo(container: HTMLElement, top: number): void {
  if (typeof container.scrollTo === 'function') container.scrollTo({ top, behavior: 'smooth' })
  else container.scrollTop = top
}

/** Where `element` lies below the container's visible top, in the container's scroll offsets. */
export function offsetInContainer(container: HTMLElement, element: Element): number {
  return container.scrollTop + element.getBoundingClientRect().top - container.getBoundingClientRect().top
}

export function useReaderNavigation(contentRef: Ref<HTMLElement | null>, nodeCount: () => number, onClose: () => void) {
  const activeNodeIndex = ref(0)

  function goToNode(index: number): void {
    activeNodeIndex.value = index
    void nextTick(() => {
      const container = contentRef.value
      const section = container?.querySelector(`#node-${index}`)
      if (container && section) scrollContainerTo(container, offsetInContainer(container, section))
    })
  }

  function goToPrevious(): void {
    if (activeNodeIndex.value > 0) goToNode(activeNodeIndex.value - 1)
  }

  function goToNext(): void {
    if (activeNodeIndex.value < nodeCount() - 1) goToNode(activeNodeIndex.value + 1)
  }

  function handleKeydown(event: KeyboardEvent): void {
    if (isTypingTarget(event.target) || isTypingTarget(document.activeElement)) return
    switch (event.key) {
      case 'Escape':
        onClose()
        return
      case 'ArrowLeft':
      case 'ArrowUp':
        event.preventDefault()
        goToPrevious()
        return
      case 'ArrowRight':
      case 'ArrowDown':
        event.preventDefault()
        goToNext()
    }
  }

  /** Makes current the note section whose top is nearest the reading line; callouts do not count. */
  function handleScroll(): void {
    const container = contentRef.value
    if (!container) return
    let best: number | null = null
    let bestDistance = Infinity
    for (const section of container.querySelectorAll<HTMLElement>('.reader-section[data-node-index]')) {
      const distance = Math.abs(section.getBoundingClientRect().top - READING_LINE_PX)
      if (distance < bestDistance) {
        bestDistance = distance
        best = Number(section.dataset.nodeIndex)
      }
    }
    if (best !== null && Number.isInteger(best)) activeNodeIndex.value = best
  }

  const setupKeyboardListeners = () => window.addEventListener('keydown', handleKeydown)
  const cleanupKeyboardListeners = () => window.removeEventListener('keydown', handleKeydown)

  return {
    activeNodeIndex,
    goToNode,
    goToPrevious,
    goToNext,
    handleKeydown,
    handleScroll,
    setupKeyboardListeners,
    cleanupKeyboardListeners,
  }
}
