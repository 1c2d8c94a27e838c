// What a step against the right or left window edge does to the frame's strips: each step opens
// (or, to the left, closes) one stage more.

import type { Ref } from 'vue'

export interface FrameStepState {
  readerStorylineId: Ref<string | null>
  readerFullWidth: Ref<boolean>
  timelinesOpen: Ref<boolean>
  panelOpen: () => boolean
  showPanel: () => void
  closePanel: () => void
  openPreferredStoryline: () => void
  toggleAssistant: () => void
  recordGesture: (side: 'right' | 'left') => void
}

export function createFrameSteps(s: FrameStepState) {
  const readerOpen = () => s.readerStorylineId.value !== null
  return {
    stepRight(): void {
      s.recordGesture('right')
      if (readerOpen()) s.readerFullWidth.value = true
      else if (s.timelinesOpen.value || s.panelOpen()) s.openPreferredStoryline()
      else s.showPanel()
    },
    stepLeft(): void {
      s.recordGesture('left')
      if (readerOpen()) {
        if (s.readerFullWidth.value) s.readerFullWidth.value = false
        else {
          s.readerStorylineId.value = null
          if (!s.timelinesOpen.value) s.showPanel()
        }
      } else if (s.panelOpen()) s.closePanel()
      else s.toggleAssistant()
    },
  }
}
