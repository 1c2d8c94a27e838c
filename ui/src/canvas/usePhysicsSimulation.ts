// NOT BUILT YET: the live physics with its worker replaces this; until then physics is never
// available, so toggling and stopping it change nothing.

import { ref } from 'vue'

export function usePhysicsSimulation(_options: Record<string, unknown> = {}) {
  return {
    active: ref(false),
    running: ref(false),
    available: ref(false),
    live: ref(null),
    start: (): void => {},
    stop: (): void => {},
    toggle: (): void => {},
    grabWithPointer: (_event: PointerEvent, _nodeId: string): void => {},
  }
}
