// Screen-edge stepping: in fullscreen, pushing the mouse against the right or left window edge,
// within a band around the edge's middle, steps the panels one stage. The shell chooses the stages.

import { getCurrentInstance, onMounted, onUnmounted, ref } from 'vue'
import { isDesktopShell, isFullscreen as shellWindowIsFullscreen } from '../bridge/invoke'

/** How close to an edge the pointer must come; 3 px once a panel on that side is open. */
export const EDGE_THRESHOLD = 12
export const EDGE_THRESHOLD_OPEN = 3
/** A pointer leaving the window this close to a side edge counts as pushing against it. */
export const EDGE_LEAVE_DISTANCE = 40

export interface EdgeZone {
  start: number
  end: number
  size: number
}

/** The stepping band of an edge of length `length`: 30 % of it, kept within 120…320 px and the edge. */
export function edgeZone(length: number): EdgeZone {
  const size = Math.min(Math.max(0.3 * length, 120), 320, length)
  const start = (length - size) / 2
  return { start, end: start + size, size }
}

const inZone = (coordinate: number, length: number) => {
  const zone = edgeZone(length)
  return zone.start <= coordinate && coordinate <= zone.end
}

export interface EdgeDetectorOptions {
  threshold: number
  rightThreshold?: () => number
  leftThreshold?: () => number
  stepRight: () => void
  stepLeft: () => void
  enabled?: () => boolean
}

/**
 * Fires a step once when the pointer arrives at an edge; the side re-arms only after the pointer
 * has left that edge (or stepping was disabled).
 */
export function createEdgeDetector(options: EdgeDetectorOptions) {
  const rightThreshold = options.rightThreshold ?? (() => options.threshold)
  const leftThreshold = options.leftThreshold ?? (() => options.threshold)
  const enabled = options.enabled ?? (() => true)
  let rightArmed = true
  let leftArmed = true

  function disabled(): boolean {
    if (enabled()) return false
    rightArmed = true
    leftArmed = true
    return true
  }

  function onPointer(x: number, y: number, width: number, height: number): void {
    if (disabled()) return
    const zone = inZone(y, height)
    if (zone && x >= width - rightThreshold()) {
      if (rightArmed) {
        rightArmed = false
        options.stepRight()
      }
    } else {
      rightArmed = true
    }
    if (zone && x <= leftThreshold()) {
      if (leftArmed) {
        leftArmed = false
        options.stepLeft()
      }
    } else {
      leftArmed = true
    }
  }

  // A fast push can leave the window before a move lands within the threshold.
  function onPointerLeave(x: number, y: number, width: number, height: number): void {
    if (disabled()) return
    if (!inZone(y, height)) return
    if (x >= width - EDGE_LEAVE_DISTANCE) {
      if (rightArmed) {
        rightArmed = false
        options.stepRight()
      }
    } else if (x <= EDGE_LEAVE_DISTANCE) {
      if (leftArmed) {
        leftArmed = false
        options.stepLeft()
      }
    }
  }

  return { onPointer, onPointerLeave }
}

/** Whether the window is in fullscreen, re-read on resizes and fullscreen changes while mounted. */
export function useFullscreen() {
  const isFullscreen = ref(false)
  let latest = 0

  async function read(): Promise<void> {
    const request = ++latest
    let answer: boolean
    if (isDesktopShell()) {
      try {
        answer = (await shellWindowIsFullscreen()) === true
      } catch {
        answer = false
      }
    } else {
      answer = document.fullscreenElement != null
    }
    // Answers can arrive out of order; only the newest request's counts.
    if (request === latest) isFullscreen.value = answer
  }

  const onChange = () => void read()
  if (getCurrentInstance()) {
    onMounted(() => {
      void read()
      window.addEventListener('resize', onChange)
      document.addEventListener('fullscreenchange', onChange)
    })
    onUnmounted(() => {
      window.removeEventListener('resize', onChange)
      document.removeEventListener('fullscreenchange', onChange)
    })
  }

  return { isFullscreen, read }
}

export interface EdgeSteppingOptions {
  threshold?: number
  rightThreshold?: () => number
  leftThreshold?: () => number
  stepRight: () => void
  stepLeft: () => void
}

// Pen and touch never step: only a mouse can be pushed against an edge on purpose.
const isMouse = (event: PointerEvent) => event.pointerType === 'mouse' || event.pointerType === ''

/** Edge stepping for the window; the caller adds the two handlers to its pointermove and pointerout. */
export function useEdgeStepping(options: EdgeSteppingOptions) {
  const { isFullscreen } = useFullscreen()
  const detector = createEdgeDetector({
    threshold: options.threshold ?? EDGE_THRESHOLD,
    rightThreshold: options.rightThreshold,
    leftThreshold: options.leftThreshold,
    stepRight: options.stepRight,
    stepLeft: options.stepLeft,
    enabled: () => isFullscreen.value,
  })

  function onEdgePointerMove(event: PointerEvent): void {
    if (!isMouse(event)) return
    detector.onPointer(event.clientX, event.clientY, window.innerWidth, window.innerHeight)
  }

  function onEdgePointerOut(event: PointerEvent): void {
    if (!isMouse(event) || event.relatedTarget != null) return
    detector.onPointerLeave(event.clientX, event.clientY, window.innerWidth, window.innerHeight)
  }

  return { isFullscreen, onEdgePointerMove, onEdgePointerOut }
}

/** The shell's right-edge threshold: finer once the storyline panel or the reader is open. */
export function rightEdgeThreshold(open: { panel: boolean; reader: boolean }): number {
  return open.panel || open.reader ? EDGE_THRESHOLD_OPEN : EDGE_THRESHOLD
}

/** The shell's left-edge threshold: finer once the panel, the reader or the timelines strip is open. */
export function leftEdgeThreshold(open: { panel: boolean; reader: boolean; strip: boolean }): number {
  return open.panel || open.reader || open.strip ? EDGE_THRESHOLD_OPEN : EDGE_THRESHOLD
}
