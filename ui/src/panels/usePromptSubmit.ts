// Sends the prompt of the assistant's bar: one run at a time, the selection taken at sending, and
// the text given back to the field when the run could not start.
import { shallowRef, type Ref, type ShallowRef } from 'vue'
import { t } from '../i18n/translate'

/** What a run reports; "paused" means it waits (for a plan's approval) and will go on. */
export interface PromptRunResult {
  status?: string
}

export interface PromptSubmitOptions {
  /** The text of the prompt field. */
  prompt: Ref<string>
  /** Set while a prompt runs; a second prompt is refused meanwhile. */
  loading: Ref<boolean>
  getSelectedNodeIds: () => readonly string[]
  savePromptToHistory: (prompt: string) => void
  run: (prompt: string) => Promise<PromptRunResult | null | undefined | void>
  reportError: (message: string) => void
}

export interface PromptSubmit {
  sendPrompt: () => Promise<void>
  /**
   * The ids selected when the running prompt was sent, or null. A paused run keeps them until
   * the next prompt is sent, so its continuation acts on the same notes.
   */
  runSelection: ShallowRef<string[] | null>
}

function messageOf(error: unknown): string {
  if (typeof error === 'string' && error !== '') return error
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const message = (error as { message: unknown }).message
    if (typeof message === 'string' && message !== '') return message
  }
  return t('canvas.agent.unknownError')
}

export function usePromptSubmit(options: PromptSubmitOptions): PromptSubmit {
  const { prompt, loading } = options
  const runSelection = shallowRef<string[] | null>(null)

  async function sendPrompt(): Promise<void> {
    const text = prompt.value.trim()
    if (text === '' || loading.value) return
    let result: PromptRunResult | null | undefined | void
    try {
      options.savePromptToHistory(text)
      loading.value = true
      runSelection.value = [...options.getSelectedNodeIds()]
      prompt.value = ''
      result = await options.run(text)
    } catch (error) {
      // What the user typed while the run was starting is newer than the failed prompt.
      if (prompt.value === '') prompt.value = text
      options.reportError(messageOf(error))
    } finally {
      loading.value = false
      if (result?.status !== 'paused') runSelection.value = null
    }
  }

  return { sendPrompt, runSelection }
}

export const usePromptSender = usePromptSubmit
