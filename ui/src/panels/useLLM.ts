// The canvas's access to language models: plain generation for the importers and the orchestrator,
// chat with the agent's tools, the agent's shared state and the prompt history. Creating it makes
// the stored provider active and configures it, key included, from the user's settings.

import { computed, ref, shallowRef, watch } from 'vue'
import { llmStorage } from '../settings/storage'
import type { ChatMessage, ProviderConfig, ToolDefinition } from './llm/contract'
import type { TranscriptTurn } from './agent/transcriptTurns'
import { providerRegistry } from './llm/providerRegistry'
import { llmQueue } from './LlmQueue'
import { registerAllTools } from './agent/registerAllTools'
import { toolRegistry } from './agent/toolRegistry'

const HISTORY_LIMIT = 50
const FALLBACK_MODEL = 'llama3.2'
const FALLBACK_CONTEXT_LENGTH = 4096

/** The writing prompt of every plain generation unless the user stored one of their own. */
export const DEFAULT_SYSTEM_PROMPT = `Output content directly. No preamble. No explanation.

FORBIDDEN (never use these):
- "Here is..." / "Here's..."
- "Sure!" / "Certainly!"
- "I'll..." / "Let me..."
- "This is..." / "The following..."
- Code fences (\`\`\`) unless the content is actual code
- YAML or JSON wrappers

FORMAT: Open Knowledge Format (OKF v0.2), that is Markdown with YAML front matter that Obsidian can read. Use [[wikilinks]], #tags, **bold** text and lists. Do not write the front matter block: Kavex adds it.

START YOUR RESPONSE WITH THE ACTUAL CONTENT IMMEDIATELY.`

/** The rules that close the agent's system message unless the user stored rules of their own. */
export const DEFAULT_AGENT_PROMPT = `CONTENT RULES:
- A title is a short label: the actual entity or concept name. The content is the substance.
- No preamble ("Here is", "Sure" and the like): start with the content.
- No code fences unless the content is code.
- Open Knowledge Format (OKF v0.2): use [[wikilinks]], #tags, **bold** text and lists in the body. Kavex writes the front matter (type, title, tags, generated) itself; never author it.

NODE RULES:
- Create nodes only for real entities, concepts or things.
- No category nodes such as "Functions", "Regions", "Types", "Overview".
- No meta nodes such as "Node 1", "Item 3" or placeholder names.
- A category becomes a tag (tag_nodes), not a node.

EDGE RULES:
- Always give edges semantic labels, never blank ones: "contains", "part of", "connects to", "regulates", "produces", "located in", "type of", "causes", "inhibits".
- Hierarchies use "contains" from parent to child.
- Mind maps use descriptive labels.

BEHAVIOR:
- Do exactly what the user asks, no more and no less.
- Use create_nodes_batch for 3 or more nodes and create_edges_batch for 3 or more edges.
- Add no extra operations: no moving or connecting unless asked.
- Semantic tasks about categories use smart_move, smart_layout, smart_color, smart_connect.
- Always call done when finished.
- Only use tools; never answer in plain text.

QUESTIONS:
- A request that starts with "are there", "how many", "what", "which", "is there" or "do we have" is a question.
- Call query_nodes with the search term, then read_node on the hits the answer needs.
- Call read_graph only for questions about the graph as a whole (duplicates, counts).
- Finish with done, carrying the answer in its summary.
- Example: "What is X?" -> query_nodes("X"), read_node(id), done(summary: the answer).
- Example: "Are there duplicates?" -> read_graph(), done(summary: the answer).
- Questions never modify the graph.`

// The definitions of every registered tool, in registration order, taken once the catalogue has
// been registered as the interface loads.
registerAllTools()
const agentToolDefinitions: readonly ToolDefinition[] = toolRegistry.getToolDefinitions()

/**
 * Makes the stored provider active and configures it from its stored record and its key. The key
 * comes from the secret store, which answers asynchronously; the returned promise settles once the
 * provider is configured and never rejects (an unreadable key counts as none).
 */
async function configureStoredProvider(): Promise<void> {
  const id = llmStorage.getProvider()
  if (!providerRegistry.setActiveProvider(id)) return
  // Judged on what local storage holds: a key alone does not make a configuration.
  if (Object.keys(llmStorage.getProviderConfig(id)).length === 0) return
  const { apiKey, ...record } = await llmStorage.getProviderConfigWithKey(id)
  const config: ProviderConfig = apiKey ? { ...record, apiKey } : record
  providerRegistry.configureProvider(id, config)
}

export function useLLM() {
  // Requests wait for it, so none goes out before the stored provider and its key are in place.
  const ready = configureStoredProvider().catch(() => undefined)

  const systemPrompt = ref(llmStorage.getSystemPrompt(DEFAULT_SYSTEM_PROMPT))
  watch(systemPrompt, (text) => llmStorage.setSystemPrompt(text))

  const activeConfig = computed(() => {
    // Read so that a configuration or a provider switch recomputes what depends on it.
    void providerRegistry.configVersion.value
    return providerRegistry.getActiveProvider()?.getConfig()
  })
  const model = computed(() => activeConfig.value?.model || FALLBACK_MODEL)
  const contextLength = computed(() => activeConfig.value?.contextLength || FALLBACK_CONTEXT_LENGTH)

  const isRunning = ref(false)
  const tasks = ref<unknown[]>([])
  const log = ref<string[]>([])
  const conversationHistory = ref<ChatMessage[]>([])
  const transcript = ref<TranscriptTurn[]>([])
  const agentTools = shallowRef<ToolDefinition[]>([...agentToolDefinitions])

  const promptHistory = ref<string[]>(
    llmStorage.getPromptHistory().filter((p): p is string => typeof p === 'string').slice(-HISTORY_LIMIT),
  )
  // Counts back from the newest entry; -1 while not walking the history.
  let cursor = -1

  async function simpleGenerate(
    prompt: string,
    system?: string,
    onProgress?: (textSoFar: string) => void,
  ): Promise<string> {
    await ready
    return llmQueue.generate(prompt, system || systemPrompt.value, 0, onProgress)
  }

  async function chatWithTools(messages: ChatMessage[]): Promise<ChatMessage> {
    await ready
    const result = await llmQueue.chat(messages, agentTools.value)
    return result.message
  }

  function savePromptToHistory(prompt: string): void {
    cursor = -1
    const list = promptHistory.value
    if (prompt.trim() === '' || list[list.length - 1] === prompt) return
    promptHistory.value = [...list, prompt].slice(-HISTORY_LIMIT)
    llmStorage.setPromptHistory(promptHistory.value)
  }

  /**
   * The older ("up") or newer ("down") entry. Stepping down from the newest answers the empty
   * text, which clears the prompt; null where there is nowhere to go, and the prompt stays.
   */
  function navigateHistory(direction: 'up' | 'down'): string | null {
    const list = promptHistory.value
    if (direction === 'up' && cursor < list.length - 1) {
      cursor += 1
      return list[list.length - 1 - cursor] ?? null
    }
    if (direction === 'down' && cursor > 0) {
      cursor -= 1
      return list[list.length - 1 - cursor] ?? null
    }
    if (direction === 'down' && cursor === 0) {
      cursor = -1
      return ''
    }
    return null
  }

  function addLog(line: string): void {
    log.value = [...log.value, line]
  }

  function clearState(): void {
    tasks.value = []
    log.value = []
    conversationHistory.value = []
    transcript.value = []
    isRunning.value = false
  }

  function stop(): void {
    isRunning.value = false
    addLog('Agent stopped by user')
  }

  return {
    systemPrompt,
    model,
    contextLength,
    isRunning,
    tasks,
    log,
    conversationHistory,
    transcript,
    promptHistory,
    agentTools,
    DEFAULT_SYSTEM_PROMPT,
    /** Settles once the stored provider is active and configured. */
    ready,
    simpleGenerate,
    chatWithTools,
    savePromptToHistory,
    navigateHistory,
    addLog,
    clearState,
    stop,
    getActiveProvider: () => providerRegistry.getActiveProvider(),
    getActiveProviderId: (): string => providerRegistry.getActiveProviderId(),
  }
}

export type LLMState = ReturnType<typeof useLLM>
