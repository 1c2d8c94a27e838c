// Which sections cross a band of the scroll container; the first of them is the one being read.

import { getCurrentScope, onScopeDispose, ref, type Ref } from 'vue'

export interface SectionObserverOptions {
  root: Ref<HTMLElement | null>
  selector: string
  rootMargin: string
  threshold?: number
}

export function useSectionObserver({ root, selector, rootMargin, threshold = 0 }: SectionObserverOptions) {
  const activeIndex = ref<number | null>(null)
  const visibleIndices = ref<ReadonlySet<number>>(new Set())
  let observer: IntersectionObserver | null = null

  function onEntries(entries: IntersectionObserverEntry[]): void {
    const visible = new Set(visibleIndices.value)
    for (const entry of entries) {
      const index = Number((entry.target as HTMLElement).dataset.nodeIndex)
      if (!Number.isInteger(index)) continue
      if (entry.isIntersecting) visible.add(index)
      else visible.delete(index)
    }
    visibleIndices.value = visible
    if (visible.size > 0) activeIndex.value = Math.min(...visible)
  }

  function disconnectObserver(): void {
    observer?.disconnect()
    observer = null
  }

  function initObserver(): void {
    disconnectObserver()
    visibleIndices.value = new Set()
    const el = root.value
    if (!el || typeof IntersectionObserver === 'undefined') return
    observer = new IntersectionObserver(onEntries, { root: el, rootMargin, threshold })
    for (const section of el.querySelectorAll(selector)) observer.observe(section)
  }

  if (getCurrentScope()) onScopeDispose(disconnectObserver)

  return { activeIndex, visibleIndices, initObserver, refreshObserver: initObserver, disconnectObserver }
}
