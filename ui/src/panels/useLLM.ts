// NOT BUILT YET: the assistant work replaces the model calls, the log's tasks and the conversation;
// a generation fails with "not implemented: simpleGenerate". The prompt history is kept for real.

import { ref } from 'vue'
import { llmStorage } from '../settings/storage'

const HISTORY_LIMIT = 50

export interface ConversationEntry {
  role: string
  content: string
}

export function useLLM() {
  const provider = llmStorage.getProvider()
  const config = llmStorage.getProviderConfig(provider)
  const model = ref(config.model ?? '')
  const contextLength = ref(config.contextLength ?? 0)
  const isRunning = ref(false)
  const log = ref<string[]>([])
  const tasks = ref<unknown[]>([])
  const conversationHistory = ref<ConversationEntry[]>([])
  const transcript = ref<unknown[]>([])
  const agentTools = ref<unknown[]>([])

  let history = llmStorage.getPromptHistory().filter((p): p is string => typeof p === 'string')
  // Past the newest entry: the field shows what is being typed.
  let position = history.length

  function savePromptToHistory(prompt: string): void {
    position = history.length
    if (prompt.trim() === '' || history[history.length - 1] === prompt) return
    history = [...history, prompt].slice(-HISTORY_LIMIT)
    llmStorage.setPromptHistory(history)
    position = history.length
  }

  /** The older ("up") or newer ("down") entry; null at either end, where the position stays. */
  function navigateHistory(direction: 'up' | 'down'): string | null {
    if (direction === 'up') {
      if (position <= 0) return null
      position -= 1
      return history[position] ?? null
    }
    if (position >= history.length - 1) {
      position = history.length
      return null
    }
    position += 1
    return history[position] ?? null
  }

  return {
    model,
    contextLength,
    isRunning,
    log,
    tasks,
    conversationHistory,
    transcript,
    simpleGenerate: async (_prompt: string): Promise<string> => {
      throw new Error('not implemented: simpleGenerate')
    },
    savePromptToHistory,
    navigateHistory,
    agentTools,
    getActiveProviderId: (): string => llmStorage.getProvider(),
  }
}

export type LLMState = ReturnType<typeof useLLM>
