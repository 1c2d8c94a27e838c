// NOT BUILT YET: the in-page assistant replaces this; until then a run over one note ends at once
// without touching the note.

import { ref } from 'vue'

export interface NodeAgentContext {
  nodeId: string
  nodeTitle: string
  nodeContent: string
  connectedNodes: readonly { title: string; content: string }[]
  /** Replaces the whole text of the note. */
  updateContent: (text: string) => void
  updateTitle: (title: string) => void
}

export function useNodeAgent() {
  const isRunning = ref(false)
  const log = ref<string[]>([])
  return {
    isRunning,
    log,
    run: async (_prompt: string, _context: NodeAgentContext): Promise<void> => {},
    stop: (): void => {},
  }
}
