// A side panel's size, open state and drag-to-resize, with the size kept in local storage.

import { computed, ref } from 'vue'

export type PanelSide = 'left' | 'right' | 'bottom'

export interface ResizablePanelOptions {
  minSize?: number
  maxSize?: number
  defaultSize?: number
  side?: PanelSide
  storageKey?: string
}

export const AGENT_PANEL: ResizablePanelOptions = {
  side: 'left', minSize: 280, maxSize: 640, defaultSize: 380, storageKey: 'kavex-agent-panel-width',
}

export const STORYLINE_PANEL: ResizablePanelOptions = {
  side: 'right', minSize: 200, maxSize: 480, defaultSize: 260, storageKey: 'kavex-storyline-panel-width',
}

export const TIMELINES_STRIP: ResizablePanelOptions = {
  side: 'bottom', minSize: 120, maxSize: 900, defaultSize: 240, storageKey: 'kavex-timelines-height',
}

/** The timelines strip's height in px while none is stored: room for its lanes (one at least). */
export const timelinesLaneHeight = (lanes: number) => 108 + 52 * Math.max(1, lanes)

/** That height as shown: never above 45 % of the window height. */
export const timelinesShownHeight = (lanes: number, windowHeight: number) =>
  Math.min(timelinesLaneHeight(lanes), 0.45 * windowHeight)

/** The storyline reader: up to the whole window width it was created in, half of it by default. */
export function readerPanel(windowWidth: number): ResizablePanelOptions {
  return {
    side: 'right',
    minSize: 0,
    maxSize: Math.max(1, windowWidth),
    defaultSize: Math.round(windowWidth / 2),
    storageKey: 'kavex-reader-width',
  }
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value))

/** The stored size when it is a finite number above 0; anything else means none was kept. */
function storedSize(key: string | undefined): number | null {
  if (key === undefined) return null
  const text = localStorage.getItem(key)
  if (text === null) return null
  const value = Number(text)
  return Number.isFinite(value) && value > 0 ? value : null
}

export function useResizablePanel(options: ResizablePanelOptions = {}) {
  const minSize = options.minSize ?? 200
  const maxSize = options.maxSize ?? 480
  const defaultSize = options.defaultSize ?? 260
  const side = options.side ?? 'left'
  const storageKey = options.storageKey

  const pinned = ref(false)
  // Open for the moment (edge stepping, a hover), not pinned.
  const shown = ref(false)
  const resizing = ref(false)
  const stored = storedSize(storageKey)
  const size = ref(stored === null ? defaultSize : clamp(stored, minSize, maxSize))
  const hasStoredSize = ref(stored !== null)
  const isOpen = computed(() => pinned.value || shown.value)

  function onEdgeEnter(): void {
    shown.value = true
  }

  function togglePin(): void {
    pinned.value = !pinned.value
    if (!pinned.value) shown.value = false
  }

  function close(): void {
    pinned.value = false
    shown.value = false
  }

  function setSize(value: number): void {
    size.value = clamp(value, minSize, maxSize)
    hasStoredSize.value = true
    if (storageKey !== undefined) localStorage.setItem(storageKey, String(size.value))
  }

  /** `startSize`: the size the panel shows when that is not its own (a strip sized by content). */
  function beginResize(event: PointerEvent, startSize = size.value): void {
    event.preventDefault()
    resizing.value = true
    const vertical = side === 'bottom'
    const startCoordinate = vertical ? event.clientY : event.clientX
    // A left panel grows as the pointer moves right; a right or bottom one as it moves left or up.
    const direction = side === 'left' ? 1 : -1
    const onMove = (e: PointerEvent) => {
      const coordinate = vertical ? e.clientY : e.clientX
      setSize(startSize + direction * (coordinate - startCoordinate))
    }
    const onUp = () => {
      resizing.value = false
      document.removeEventListener('pointermove', onMove)
      document.removeEventListener('pointerup', onUp)
    }
    document.addEventListener('pointermove', onMove)
    document.addEventListener('pointerup', onUp)
  }

  return { isOpen, pinned, resizing, size, hasStoredSize, onEdgeEnter, togglePin, close, setSize, beginResize }
}
