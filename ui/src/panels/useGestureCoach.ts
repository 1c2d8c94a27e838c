// The gesture coach: two short lessons that teach the window-edge steps, first the right edge, then
// the left. The frame reports every edge step; only the one the current lesson asks for counts.

import { computed, ref, type Ref } from 'vue'
import { firstRunStorage } from '../settings/storage'

export type GestureLesson = 'right' | 'left'

const LESSONS: readonly GestureLesson[] = ['right', 'left']

export interface GestureCoach {
  active: Readonly<Ref<boolean>>
  /** The lesson shown, or null while the coach is not active. */
  lesson: Readonly<Ref<GestureLesson | null>>
  /** 1-based position of the lesson, for "{step} / {total}". */
  step: Readonly<Ref<number>>
  total: Readonly<Ref<number>>
  /** Starts at the first lesson unless the coach was finished or skipped before. */
  start(): void
  /** Forgets that the coach was done, then starts it. */
  restart(): void
  recordGesture(side: GestureLesson): void
  skip(): void
}

export function useGestureCoach(): GestureCoach {
  const index = ref(0)
  const active = ref(false)

  const lesson = computed(() => (active.value ? (LESSONS[index.value] ?? null) : null))
  const step = computed(() => index.value + 1)
  const total = computed(() => LESSONS.length)

  function start(): void {
    if (firstRunStorage.getGestureCoachDone()) return
    index.value = 0
    active.value = true
  }

  function finish(): void {
    active.value = false
    firstRunStorage.setGestureCoachDone()
  }

  function recordGesture(side: GestureLesson): void {
    if (!active.value || side !== lesson.value) return
    if (index.value >= LESSONS.length - 1) finish()
    else index.value++
  }

  return {
    active,
    lesson,
    step,
    total,
    start,
    restart(): void {
      firstRunStorage.clearGestureCoachDone()
      start()
    },
    recordGesture,
    skip: finish,
  }
}
