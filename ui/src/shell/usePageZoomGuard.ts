// Keeps the web view's own page zoom at 1: the canvas zooms its content itself, and a page zoom
// would scale the whole frame under it.

import { onMounted, onUnmounted } from 'vue'
import { isDesktopShell, setWebviewZoom } from '../bridge/invoke'

const zoomKeys = new Set(['+', '-', '=', '_', '0'])

export interface PageZoomGuard {
  /** Schedules one reset for the next animation frame unless one is pending. */
  reset(): void
  install(): void
  uninstall(): void
}

export function createPageZoomGuard(): PageZoomGuard {
  let pending = false

  function reset(): void {
    if (!isDesktopShell() || pending) return
    pending = true
    requestAnimationFrame(() => {
      pending = false
      setWebviewZoom(1).catch(() => {})
    })
  }

  // A touchpad pinch arrives as a wheel event with Ctrl held; the canvas handles it itself.
  function onWheel(e: WheelEvent): void {
    if (!e.ctrlKey) return
    e.preventDefault()
    reset()
  }

  // Nothing is prevented: the canvas handler still gets these keys for the font scale.
  function onKeydown(e: KeyboardEvent): void {
    if ((e.ctrlKey || e.metaKey) && zoomKeys.has(e.key)) reset()
  }

  return {
    reset,
    install() {
      window.addEventListener('wheel', onWheel, { capture: true, passive: false })
      window.addEventListener('keydown', onKeydown, { capture: true })
      window.addEventListener('resize', reset)
      reset()
    },
    uninstall() {
      window.removeEventListener('wheel', onWheel, { capture: true })
      window.removeEventListener('keydown', onKeydown, { capture: true })
      window.removeEventListener('resize', reset)
    },
  }
}

export function usePageZoomGuard(): void {
  const guard = createPageZoomGuard()
  onMounted(() => guard.install())
  onUnmounted(() => guard.uninstall())
}
