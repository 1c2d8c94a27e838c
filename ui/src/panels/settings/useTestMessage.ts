// The AI tab's two live checks: a test message sent through the request queue the way the agent
// sends its requests, with its timing, and the test of the web-search key.

import { ref } from 'vue'
import { invoke } from '../../bridge/invoke'
import { annotateProviderError } from '../llm/errors'
import { llmQueue } from '../LlmQueue'

// Ahead of waiting plain generations, as a connection test should be.
const TEST_PRIORITY = 10

export interface TestMessageResult {
  reply: string
  /** From sending to the first non-empty partial answer; null when the provider did not stream. */
  firstByteMs: number | null
  totalMs: number
  attempts: number
}

export function useTestMessage(initialPrompt: string) {
  const prompt = ref(initialPrompt)
  const running = ref(false)
  const reply = ref('')
  const result = ref<TestMessageResult | null>(null)
  const error = ref<string | null>(null)

  async function send(): Promise<void> {
    if (running.value || prompt.value.trim() === '') return
    running.value = true
    reply.value = ''
    result.value = null
    error.value = null
    const startedAt = Date.now()
    let attempts = 1
    let firstByteAt: number | null = null
    try {
      const answer = await llmQueue.generate(
        prompt.value,
        undefined,
        TEST_PRIORITY,
        (textSoFar) => {
          if (firstByteAt === null && textSoFar !== '') firstByteAt = Date.now()
          reply.value = textSoFar
        },
        {
          onRetry: (attempt) => {
            attempts = attempt + 1
          },
        },
      )
      reply.value = answer
      result.value = {
        reply: answer,
        firstByteMs: firstByteAt === null ? null : firstByteAt - startedAt,
        totalMs: Date.now() - startedAt,
        attempts,
      }
    } catch (e) {
      error.value = annotateProviderError(e, attempts, Date.now() - startedAt).message
    } finally {
      running.value = false
    }
  }

  return { prompt, running, reply, result, error, send }
}

/** Seconds with one decimal, or "-" when there is no time to show. */
export function formatSeconds(ms: number | null): string {
  return ms === null ? '-' : (ms / 1000).toFixed(1)
}

/** Whether the search service accepts the key: one search for "test". */
export async function searchKeyWorks(apiKey: string): Promise<boolean> {
  try {
    await invoke('web_search', { query: 'test', apiKey })
    return true
  } catch {
    return false
  }
}
