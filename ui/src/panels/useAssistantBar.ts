// The state of the assistant's bar on the canvas: the prompt, whether a prompt runs, the log panel,
// and whether the bar shows at all (the assistant switched on in the settings and its provider set
// up).

import { computed, ref } from 'vue'
import { llmStorage } from '../settings/storage'
import { createLogger } from '../bridge/logger'

const log = createLogger('Assistant')

export function useAssistantBar() {
  const graphPrompt = ref('')
  const isGraphLLMLoading = ref(false)
  const showAgentLogPanel = ref(false)
  const llmEnabled = ref(llmStorage.getLLMEnabled())
  const llmConfigured = ref(false)
  const showLLMBar = computed(() => llmEnabled.value && llmConfigured.value)

  // A later answer wins: a slow read must not undo a newer one.
  let reads = 0
  async function refreshLLMConfigured(): Promise<void> {
    const read = ++reads
    let configured = false
    try {
      configured = await llmStorage.isLLMConfigured()
    } catch (error) {
      log.warn('Could not read whether the assistant is configured', error)
    }
    if (read === reads) llmConfigured.value = configured
  }
  void refreshLLMConfigured()

  return {
    graphPrompt,
    isGraphLLMLoading,
    showAgentLogPanel,
    llmEnabled,
    llmConfigured,
    showLLMBar,
    refreshLLMConfigured,
  }
}

export const useGraphLLMState = useAssistantBar
