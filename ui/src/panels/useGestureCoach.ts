// NOT BUILT YET: the first-run work replaces this; until then no lesson is ever active.

import { ref, type Ref } from 'vue'

export type GestureLesson = 'right' | 'left'

export interface GestureCoach {
  lesson: Ref<GestureLesson | null>
  step: Ref<number>
  total: Ref<number>
  start(): void
  restart(): void
  recordGesture(side: GestureLesson): void
  skip(): void
}

export function useGestureCoach(): GestureCoach {
  return {
    lesson: ref(null),
    step: ref(1),
    total: ref(2),
    start: () => {},
    restart: () => {},
    recordGesture: () => {},
    skip: () => {},
  }
}
