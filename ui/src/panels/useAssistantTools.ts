// NOT BUILT YET: the assistant work replaces this with the tools that call the language model
// (smart layout and the rest); until then those fail with "not implemented: {name}" and any other
// name is not one of its tools.

import type { Ref } from 'vue'
import type { ContentUndoItem } from '../stores/contentUndo'
import type { LlmRequestQueue } from './LlmQueue'
import type { PlanState } from './usePlanState'

export interface AssistantToolsOptions {
  llmQueue: LlmRequestQueue
  callOllama: (prompt: string) => Promise<string>
  store: unknown
  themesStore: unknown
  planState: PlanState
  tasks: Ref<unknown[]>
  agentTasksStore: { totalTasks: number }
  memoryStorage: unknown
  agentMemoryStorage: unknown
  log: (entry: string) => void
  pushContentUndo: (nodeId: string, oldContent: string | null, oldTitle: string) => void
  pushContentsUndo: (items: ContentUndoItem[]) => void
  isRunning: Ref<boolean>
}

export function useAssistantTools(_options: AssistantToolsOptions) {
  return {
    executeLLMTool: async (name: string, _args: Record<string, unknown>): Promise<string | null> => {
      if (name.startsWith('smart_')) throw new Error(`not implemented: ${name}`)
      return null
    },
  }
}
