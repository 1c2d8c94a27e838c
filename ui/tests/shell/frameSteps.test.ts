import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { createFrameSteps } from '../../src/shell/frameSteps'

function frame(timelines = false) {
  const panel = ref(false)
  const assistantToggles = ref(0)
  const gestures: string[] = []
  const state = {
    readerStorylineId: ref<string | null>(null),
    readerFullWidth: ref(false),
    timelinesOpen: ref(timelines),
    panelOpen: () => panel.value,
    showPanel: () => void (panel.value = true),
    closePanel: () => void (panel.value = false),
    openPreferredStoryline: () => {
      state.readerStorylineId.value = 'story-1'
      state.readerFullWidth.value = false
    },
    toggleAssistant: () => void assistantToggles.value++,
    recordGesture: (side: 'right' | 'left') => void gestures.push(side),
  }
  const stage = () =>
    state.readerStorylineId.value === null
      ? panel.value
        ? 'panel'
        : 'nothing'
      : state.readerFullWidth.value
        ? 'reader full'
        : 'reader half'
  return { steps: createFrameSteps(state), stage, assistantToggles, gestures }
}

describe('edge steps of the frame', () => {
  it('right opens panel, reader, full width; left undoes one at a time, then toggles the assistant', () => {
    const { steps, stage, assistantToggles, gestures } = frame()
    const seen: string[] = []
    for (const step of ['R', 'R', 'R', 'R', 'L', 'L', 'L', 'L'] as const) {
      if (step === 'R') steps.stepRight()
      else steps.stepLeft()
      seen.push(stage())
    }
    expect(seen).toEqual([
      'panel',
      'reader half',
      'reader full',
      'reader full',
      'reader half',
      'panel',
      'nothing',
      'nothing',
    ])
    expect(assistantToggles.value).toBe(1)
    expect(gestures).toEqual(['right', 'right', 'right', 'right', 'left', 'left', 'left', 'left'])
  })

  it('with the timelines open a right step opens the reader and closing it leaves the panel shut', () => {
    const { steps, stage } = frame(true)
    steps.stepRight()
    expect(stage()).toBe('reader half')
    steps.stepLeft()
    expect(stage()).toBe('nothing')
  })
})
