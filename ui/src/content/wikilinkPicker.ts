// The "[[" picker of the text editors: when it opens, when it closes again, where it stands and
// what choosing a note writes. The picker itself is a node picker with search and without note
// creation, mounted by the editor through its "node-picker" slot.

import { computed, nextTick, ref, type Ref } from 'vue'
import type { Node } from '../bridge/contracts'

/** What an editor hands the node picker it mounts. */
export interface NodePickerMount {
  /** Top-left corner in window pixels (the picker is fixed). */
  x: number
  y: number
  width: number
  height: number
  /** The note being edited: it is not offered. */
  excludeNodeIds: string[]
  select: (node: Pick<Node, 'title'>) => void
  close: () => void
}

export interface PickerBox {
  width: number
  height: number
}

/** The panel's picker: 60 px below the text area's top, 20 px right of its left edge. */
export const PANEL_PICKER: PickerBox = { width: 320, height: 300 }
/** The full-screen view's picker: 80 px below the editor's top, centred on it. */
export const FULLSCREEN_PICKER: PickerBox = { width: 260, height: 300 }
/** The least distance the picker keeps from each window edge. */
export const PICKER_MARGIN = 20

/** Where "[[" starts when the text before the caret ends with it, else null. */
export function pickerOpening(text: string, caret: number): number | null {
  return caret >= 2 && text.slice(caret - 2, caret) === '[[' ? caret - 2 : null
}

/** An open picker stays open while the text from its brackets to the caret is an unfinished link. */
export function pickerStaysOpen(text: string, start: number, caret: number): boolean {
  if (caret < start) return false
  const typed = text.slice(start, caret)
  return typed.startsWith('[[') && !typed.includes(']]')
}

/** The text with the typed link replaced by a link to `title`, and the caret just after it. */
export function insertPickedLink(text: string, start: number, caret: number, title: string): { text: string; caret: number } {
  const link = `[[${title}]]`
  return { text: text.slice(0, start) + link + text.slice(caret), caret: start + link.length }
}

function clamp(value: number, size: number, room: number): number {
  return Math.max(PICKER_MARGIN, Math.min(value, room - size - PICKER_MARGIN))
}

export interface AnchorRect {
  left: number
  top: number
  width: number
}

/** The picker's corner for the panel's text area, kept inside the window. */
export function panelPickerPlace(anchor: AnchorRect, windowWidth: number, windowHeight: number): { x: number; y: number } {
  return {
    x: clamp(anchor.left + 20, PANEL_PICKER.width, windowWidth),
    y: clamp(anchor.top + 60, PANEL_PICKER.height, windowHeight),
  }
}

/** The picker's corner for the full-screen editor, kept inside the window. */
export function fullscreenPickerPlace(anchor: AnchorRect, windowWidth: number, windowHeight: number): { x: number; y: number } {
  return {
    x: clamp(anchor.left + anchor.width / 2 - FULLSCREEN_PICKER.width / 2, FULLSCREEN_PICKER.width, windowWidth),
    y: clamp(anchor.top + 80, FULLSCREEN_PICKER.height, windowHeight),
  }
}

export interface WikilinkPickerOptions {
  editor: Readonly<Ref<HTMLTextAreaElement | null>>
  /** The editor's text, written back when a note is chosen. */
  text: Ref<string>
  box: PickerBox
  place: (anchor: AnchorRect, windowWidth: number, windowHeight: number) => { x: number; y: number }
  excludeId: () => string | null
  /** After a chosen link has been written into the text. */
  onPicked?: () => void
}

/** The picker's state for one text area: call `onInput` after each input event of it. */
export function useWikilinkPicker(o: WikilinkPickerOptions) {
  const isOpen = ref(false)
  const position = ref({ x: 0, y: 0 })
  let start = 0

  function onInput(): void {
    const el = o.editor.value
    if (!el) return
    const caret = el.selectionStart ?? el.value.length
    const opening = pickerOpening(el.value, caret)
    if (opening !== null) {
      start = opening
      position.value = o.place(el.getBoundingClientRect(), window.innerWidth, window.innerHeight)
      isOpen.value = true
    } else if (isOpen.value && !pickerStaysOpen(el.value, start, caret)) {
      isOpen.value = false
    }
  }

  function close(): void {
    isOpen.value = false
  }

  function select(node: Pick<Node, 'title'>): void {
    if (!isOpen.value) return
    const el = o.editor.value
    const caret = el?.selectionStart ?? o.text.value.length
    const result = insertPickedLink(o.text.value, start, Math.max(caret, start), node.title)
    o.text.value = result.text
    isOpen.value = false
    o.onPicked?.()
    void nextTick(() => {
      const area = o.editor.value
      if (!area) return
      area.focus()
      area.setSelectionRange(result.caret, result.caret)
    })
  }

  const mount = computed<NodePickerMount | null>(() => {
    if (!isOpen.value) return null
    const exclude = o.excludeId()
    return {
      ...position.value,
      width: o.box.width,
      height: o.box.height,
      excludeNodeIds: exclude ? [exclude] : [],
      select,
      close,
    }
  })

  return { isOpen, mount, onInput, close, select }
}
