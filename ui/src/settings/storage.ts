// Accessors of the interface's preferences. Synchronous and stateless: every call reads or writes
// local storage, so two readers never disagree. Secrets are the exception: they go through the
// asynchronous secret store and never touch local storage.

import { DerivedKeys, SettingsKeys, TimelineRangeKeys, parseStoredJson } from './keys'
import { llmApiKeySecretName, readSecret, writeSecret } from './secrets'

function read(key: string): string | null {
  return localStorage.getItem(key)
}

function write(key: string, value: string): void {
  localStorage.setItem(key, value)
}

/** Default on: true unless the stored text is exactly "false". */
function readDefaultOn(key: string): boolean {
  return read(key) !== 'false'
}

/** Default off: true only when the stored text is exactly "true". */
function readDefaultOff(key: string): boolean {
  return read(key) === 'true'
}

function writeBool(key: string, value: boolean): void {
  write(key, value ? 'true' : 'false')
}

// A text that yields no number ("abc") reads as the default too: NaN would reach layout maths.
function readInt(key: string, fallback: number): number {
  const text = read(key)
  if (text === null || text === '') return fallback
  const value = Number.parseInt(text, 10)
  return Number.isNaN(value) ? fallback : value
}

function readDecimal(key: string, fallback: number): number {
  const text = read(key)
  if (text === null || text === '') return fallback
  const value = Number.parseFloat(text)
  return Number.isNaN(value) ? fallback : value
}

// Callers index stored lists and objects; a stored value of the wrong JSON shape reads as the fallback.
function readList<T>(key: string): T[] {
  const value = parseStoredJson<unknown>(read(key), [])
  return Array.isArray(value) ? (value as T[]) : []
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function readObject<T extends object>(key: string): T | null {
  const value = parseStoredJson<unknown>(read(key), null)
  return isPlainObject(value) ? (value as T) : null
}

export const workspaceStorage = {
  getAll<T = unknown>(): T[] {
    return readList<T>(SettingsKeys.workspaces)
  },
  setAll(workspaces: readonly unknown[]): void {
    write(SettingsKeys.workspaces, JSON.stringify(workspaces))
  },
  getCurrent(): string | null {
    const id = read(SettingsKeys.currentWorkspace)
    return id === null || id === '' ? null : id
  },
  setCurrent(id: string | null): void {
    write(SettingsKeys.currentWorkspace, id ?? '')
  },
}

/** Discards, once, a panel state saved before the panel started collapsed by default. */
export function resetAgentPanelPreferenceOnce(): void {
  if (read(DerivedKeys.agentPanelPreferenceReset) !== null) return
  write(DerivedKeys.agentPanelPreferenceReset, 'true')
  localStorage.removeItem(SettingsKeys.agentPanelCollapsed)
}

export const uiStorage = {
  getMagnifierEnabled: (): boolean => readDefaultOn(SettingsKeys.magnifier),
  getAgentPanelCollapsed(): boolean {
    resetAgentPanelPreferenceOnce()
    const text = read(SettingsKeys.agentPanelCollapsed)
    return text === null ? true : text === 'true'
  },
  setAgentPanelCollapsed: (collapsed: boolean): void =>
    writeBool(SettingsKeys.agentPanelCollapsed, collapsed),
  getReaderTocVisible: (): boolean => readDefaultOn(SettingsKeys.readerTocVisible),
  setReaderTocVisible: (visible: boolean): void => writeBool(SettingsKeys.readerTocVisible, visible),
  getFontScale: (): number => readDecimal(SettingsKeys.fontScale, 1),
  setFontScale: (scale: number): void => write(SettingsKeys.fontScale, String(scale)),
  getSpellcheckEnabled: (): boolean => readDefaultOff(SettingsKeys.spellcheckEnabled),
  setSpellcheckEnabled: (on: boolean): void => writeBool(SettingsKeys.spellcheckEnabled, on),
  getHoverTooltipEnabled: (): boolean => readDefaultOn(SettingsKeys.hoverTooltipEnabled),
  setHoverTooltipEnabled: (on: boolean): void => writeBool(SettingsKeys.hoverTooltipEnabled, on),
}

export const displayThresholdStorage = {
  getLodThreshold: (): number => readInt(SettingsKeys.lodThreshold, 500),
  getSemanticZoomThreshold: (): number => readDecimal(SettingsKeys.semanticZoomThreshold, 0.5),
  setSemanticZoomThreshold: (value: number): void =>
    write(SettingsKeys.semanticZoomThreshold, String(value)),
  getEdgeLabelZoomThreshold: (): number => readDecimal(SettingsKeys.edgeLabelZoomThreshold, 0.5),
  setEdgeLabelZoomThreshold: (value: number): void =>
    write(SettingsKeys.edgeLabelZoomThreshold, String(value)),
  getEdgeHoverThreshold: (): number => readInt(SettingsKeys.edgeHoverThreshold, 1500),
  getMagnifierZoomThreshold: (): number => readDecimal(SettingsKeys.magnifierZoomThreshold, 0.4),
}

/** A language-model provider's settings; `apiKey` travels to and from the secret store only. */
export interface LLMProviderConfig {
  apiKey?: string
  baseUrl?: string
  model?: string
  timeout?: number
  maxTokens?: number
  contextLength?: number
}

export type StoredProviderConfig = Omit<LLMProviderConfig, 'apiKey'>

const keylessProviders = new Set(['ollama', 'openai-compatible'])

function withoutApiKey(config: LLMProviderConfig): StoredProviderConfig {
  const { apiKey: _secret, ...rest } = config
  return rest
}

function storeProviderConfigs(configs: Record<string, StoredProviderConfig>): void {
  write(SettingsKeys.llmProviderConfigs, JSON.stringify(configs))
}

export const llmStorage = {
  getPromptHistory: (): string[] => readList<string>(SettingsKeys.promptHistory),
  setPromptHistory: (history: readonly string[]): void =>
    write(SettingsKeys.promptHistory, JSON.stringify(history)),
  getSystemPrompt(defaultPrompt: string): string {
    return read(SettingsKeys.llmPrompt) || defaultPrompt
  },
  setSystemPrompt: (prompt: string): void => write(SettingsKeys.llmPrompt, prompt),
  getAgentPrompt(defaultPrompt: string): string {
    return read(SettingsKeys.llmAgentPrompt) || defaultPrompt
  },
  setAgentPrompt: (prompt: string): void => write(SettingsKeys.llmAgentPrompt, prompt),
  getProvider: (): string => read(SettingsKeys.llmProvider) || 'ollama',
  setProvider: (provider: string): void => write(SettingsKeys.llmProvider, provider),

  /** Every provider's stored settings, without keys. */
  getProviderConfigs(): Record<string, StoredProviderConfig> {
    return readObject<Record<string, StoredProviderConfig>>(SettingsKeys.llmProviderConfigs) ?? {}
  },
  /** Stores the settings; any `apiKey` goes to the secret store, never to local storage. */
  async setProviderConfigs(configs: Record<string, LLMProviderConfig>): Promise<void> {
    const stored: Record<string, StoredProviderConfig> = {}
    for (const [provider, config] of Object.entries(configs)) {
      stored[provider] = withoutApiKey(config)
      if (config.apiKey !== undefined) await writeSecret(llmApiKeySecretName(provider), config.apiKey)
    }
    storeProviderConfigs(stored)
  },
  getProviderConfig(provider: string): StoredProviderConfig {
    const entry = llmStorage.getProviderConfigs()[provider]
    return isPlainObject(entry) ? entry : {}
  },
  /** The provider's settings with its key from the secret store ("" when absent). */
  async getProviderConfigWithKey(provider: string): Promise<LLMProviderConfig> {
    return { ...llmStorage.getProviderConfig(provider), apiKey: await readSecret(llmApiKeySecretName(provider)) }
  },
  async setProviderConfig(provider: string, config: LLMProviderConfig): Promise<void> {
    if (config.apiKey !== undefined) await writeSecret(llmApiKeySecretName(provider), config.apiKey)
    // Read after the wait: another provider's record stored meanwhile stays.
    const configs = llmStorage.getProviderConfigs()
    configs[provider] = withoutApiKey(config)
    storeProviderConfigs(configs)
  },
  getProviderApiKey: (provider: string): Promise<string> => readSecret(llmApiKeySecretName(provider)),
  /**
   * The provider records exactly as stored, including fields that an older build or a hand edit
   * left there (an `apiKey`); null when absent or not a JSON object.
   */
  getStoredProviderRecords(): Record<string, unknown> | null {
    return readObject<Record<string, unknown>>(SettingsKeys.llmProviderConfigs)
  },
  /**
   * Removes the stored `apiKey` field of each provider named, but only while the field still holds
   * the value given with it; everything else stays as stored. It can only remove, never add.
   */
  removeStoredApiKeys(fields: ReadonlyMap<string, unknown>): void {
    const records = llmStorage.getStoredProviderRecords()
    if (!records) return
    let changed = false
    for (const [provider, value] of fields) {
      const record = Object.hasOwn(records, provider) ? records[provider] : undefined
      if (!isPlainObject(record) || !Object.hasOwn(record, 'apiKey') || record.apiKey !== value) continue
      delete record.apiKey
      changed = true
    }
    if (changed) write(SettingsKeys.llmProviderConfigs, JSON.stringify(records))
  },

  getLLMEnabled: (): boolean => readDefaultOn(SettingsKeys.llmEnabled),
  setLLMEnabled: (on: boolean): void => writeBool(SettingsKeys.llmEnabled, on),
  getChainContextLimit: (): number => readInt(SettingsKeys.chainContextLimit, 25000),
  setChainContextLimit: (limit: number): void => write(SettingsKeys.chainContextLimit, String(limit)),
  getSearchApiKey: (): Promise<string> => readSecret(SettingsKeys.searchApiKey),
  setSearchApiKey: (key: string): Promise<void> => writeSecret(SettingsKeys.searchApiKey, key),

  /** Local providers need no key; every other provider is configured once its key is set. */
  async isLLMConfigured(): Promise<boolean> {
    const provider = llmStorage.getProvider()
    if (keylessProviders.has(provider)) return true
    return (await llmStorage.getProviderApiKey(provider)) !== ''
  },
}

export const EDGE_STYLES = ['orthogonal', 'diagonal', 'curved', 'hyperbolic', 'straight', 'direct'] as const
export type EdgeStyle = (typeof EDGE_STYLES)[number]
export type RadialStyle = 'compact' | 'spacious'
export type ZoomMode = 'scroll' | 'pinch'

function isEdgeStyle(value: string | null): value is EdgeStyle {
  return value !== null && (EDGE_STYLES as readonly string[]).includes(value)
}

// The default workspace (null, or the id "default") uses the bare key; there is no fallback from a
// workspace's key to the bare one.
function workspaceKey(key: string, workspaceId?: string | null): string {
  return workspaceId && workspaceId !== 'default' ? `${key}_${workspaceId}` : key
}

// A number field the user empties stores the empty text, which reads back as the default.
export const canvasStorage = {
  _key: workspaceKey,
  getGridSnap: (workspaceId?: string | null): boolean =>
    readDefaultOn(workspaceKey(SettingsKeys.canvasGridSnap, workspaceId)),
  setGridSnap: (on: boolean, workspaceId?: string | null): void =>
    writeBool(workspaceKey(SettingsKeys.canvasGridSnap, workspaceId), on),
  getGridSize: (workspaceId?: string | null): number =>
    readInt(workspaceKey(SettingsKeys.canvasGridSize, workspaceId), 20),
  setGridSize: (size: number | '', workspaceId?: string | null): void =>
    write(workspaceKey(SettingsKeys.canvasGridSize, workspaceId), String(size)),
  getEdgeStyle(workspaceId?: string | null): EdgeStyle {
    const text = read(workspaceKey(SettingsKeys.canvasEdgeStyle, workspaceId))
    return isEdgeStyle(text) ? text : 'hyperbolic'
  },
  setEdgeStyle: (style: EdgeStyle, workspaceId?: string | null): void =>
    write(workspaceKey(SettingsKeys.canvasEdgeStyle, workspaceId), style),
  getRadialStyle: (): RadialStyle =>
    read(SettingsKeys.canvasRadialStyle) === 'spacious' ? 'spacious' : 'compact',
  setRadialStyle: (style: RadialStyle): void => write(SettingsKeys.canvasRadialStyle, style),
  getBubbleMode: (workspaceId?: string | null): boolean =>
    readDefaultOff(workspaceKey(SettingsKeys.canvasBubbleMode, workspaceId)),
  setBubbleMode: (on: boolean, workspaceId?: string | null): void =>
    writeBool(workspaceKey(SettingsKeys.canvasBubbleMode, workspaceId), on),
  getEdgeHideThreshold: (workspaceId?: string | null): number =>
    readInt(workspaceKey(SettingsKeys.canvasEdgeHideThreshold, workspaceId), 0),
  setEdgeHideThreshold: (value: number | '', workspaceId?: string | null): void =>
    write(workspaceKey(SettingsKeys.canvasEdgeHideThreshold, workspaceId), String(value)),
  getEdgeLabelSize: (workspaceId?: string | null): number =>
    Math.min(12, Math.max(8, readInt(workspaceKey(SettingsKeys.canvasEdgeLabelSize, workspaceId), 12))),
  setEdgeLabelSize: (size: number | '', workspaceId?: string | null): void =>
    write(workspaceKey(SettingsKeys.canvasEdgeLabelSize, workspaceId), String(size)),
  getHideWikilinkEdges: (workspaceId?: string | null): boolean =>
    readDefaultOff(workspaceKey(SettingsKeys.canvasHideWikilinkEdges, workspaceId)),
  setHideWikilinkEdges: (on: boolean, workspaceId?: string | null): void =>
    writeBool(workspaceKey(SettingsKeys.canvasHideWikilinkEdges, workspaceId), on),
  getHideStorylineEdges: (workspaceId?: string | null): boolean =>
    readDefaultOff(workspaceKey(SettingsKeys.canvasHideStorylineEdges, workspaceId)),
  setHideStorylineEdges: (on: boolean, workspaceId?: string | null): void =>
    writeBool(workspaceKey(SettingsKeys.canvasHideStorylineEdges, workspaceId), on),
  getZoomMode: (): ZoomMode => (read(SettingsKeys.canvasZoomMode) === 'pinch' ? 'pinch' : 'scroll'),
  setZoomMode: (mode: ZoomMode): void => write(SettingsKeys.canvasZoomMode, mode),
}

export const updaterStorage = {
  /** On unless the stored text is exactly "false". */
  getEnabled: (): boolean => readDefaultOn(SettingsKeys.updateCheckEnabled),
  setEnabled: (on: boolean): void => writeBool(SettingsKeys.updateCheckEnabled, on),
}

/** The two first-run marks: the onboarding cards and the gesture coach, each finished or skipped. */
export const firstRunStorage = {
  /** Any stored text counts; only an absent or empty mark shows the cards again. */
  getOnboardingComplete: (): boolean => (read(SettingsKeys.onboardingComplete) ?? '') !== '',
  setOnboardingComplete: (): void => write(SettingsKeys.onboardingComplete, 'true'),
  getGestureCoachDone: (): boolean => readDefaultOff(SettingsKeys.gestureCoachDone),
  setGestureCoachDone: (): void => write(SettingsKeys.gestureCoachDone, 'true'),
  clearGestureCoachDone: (): void => localStorage.removeItem(SettingsKeys.gestureCoachDone),
}

/** Whether the MCP bridge starts at launch: only the stored text "true" starts it. */
export const mcpStorage = {
  getEnabled: (): boolean => readDefaultOff(SettingsKeys.mcpEnabled),
  setEnabled: (on: boolean): void => writeBool(SettingsKeys.mcpEnabled, on),
}

export const perfOverlayStorage = {
  getShowPerfOverlay: (): boolean => readDefaultOff(SettingsKeys.showPerfOverlay),
  setShowPerfOverlay: (on: boolean): void => writeBool(SettingsKeys.showPerfOverlay, on),
}

export const tagNodesStorage = {
  getShowTagNodes: (): boolean => readDefaultOff(SettingsKeys.showTagNodes),
  setShowTagNodes: (on: boolean): void => writeBool(SettingsKeys.showTagNodes, on),
}

const maxMemories = 50

export const memoryStorage = {
  getMemories: (workspaceId: string): string[] =>
    readList<string>(DerivedKeys.memoriesPrefix + workspaceId),
  addMemory(workspaceId: string, fact: string): void {
    const next = [...memoryStorage.getMemories(workspaceId), fact].slice(-maxMemories)
    write(DerivedKeys.memoriesPrefix + workspaceId, JSON.stringify(next))
  },
}

export const zoteroStorage = {
  getUserId: (): string => read(SettingsKeys.zoteroUserId) ?? '',
  setUserId: (id: string): void => write(SettingsKeys.zoteroUserId, id),
  getApiKey: (): Promise<string> => readSecret(SettingsKeys.zoteroApiKey),
  setApiKey: (key: string): Promise<void> => writeSecret(SettingsKeys.zoteroApiKey, key),
  async isConfigured(): Promise<boolean> {
    return zoteroStorage.getUserId() !== '' && (await zoteroStorage.getApiKey()) !== ''
  },
}

export interface StorylinePosition {
  nodeIndex: number
  scrollTop: number
}

export const storylinePositionStorage = {
  getPosition: (storylineId: string): StorylinePosition | null =>
    readObject<StorylinePosition>(DerivedKeys.storylinePositionPrefix + storylineId),
  setPosition: (storylineId: string, position: StorylinePosition): void =>
    write(DerivedKeys.storylinePositionPrefix + storylineId, JSON.stringify(position)),
  clearPosition: (storylineId: string): void =>
    localStorage.removeItem(DerivedKeys.storylinePositionPrefix + storylineId),
}

/** The timelines' two range fields, as typed; empty when never set. */
export const timelineRangeStorage = {
  getFrom: (): string => read(TimelineRangeKeys.from) ?? '',
  setFrom: (text: string): void => write(TimelineRangeKeys.from, text),
  getTo: (): string => read(TimelineRangeKeys.to) ?? '',
  setTo: (text: string): void => write(TimelineRangeKeys.to, text),
}

export interface AgentSession {
  goal: string
  /** 0..100 */
  progress: number
  completed: string[]
  current_step: string
  next_steps: string[]
  blockers: string[]
  /** ISO time text. */
  started_at: string
}

export interface AgentTask {
  id: string
  created_at: string
  [field: string]: unknown
}

export interface AgentMemory {
  session: AgentSession | null
  stack: AgentTask[]
  facts: string[]
}

function randomBase36(length: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(length))
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('')
}

export const agentMemoryStorage = {
  getSession: (workspaceId: string): AgentSession | null =>
    readObject<AgentSession>(DerivedKeys.agentSessionPrefix + workspaceId),
  setSession: (workspaceId: string, session: AgentSession): void =>
    write(DerivedKeys.agentSessionPrefix + workspaceId, JSON.stringify(session)),
  clearSession: (workspaceId: string): void =>
    localStorage.removeItem(DerivedKeys.agentSessionPrefix + workspaceId),
  updateProgress(workspaceId: string, progress: number, completedAction?: string): void {
    const session = agentMemoryStorage.getSession(workspaceId)
    if (!session) return
    session.progress = Math.min(100, Math.max(0, progress))
    if (completedAction) session.completed = [...(session.completed ?? []), completedAction]
    agentMemoryStorage.setSession(workspaceId, session)
  },

  getStack: (workspaceId: string): AgentTask[] =>
    readList<AgentTask>(DerivedKeys.agentStackPrefix + workspaceId),
  pushTask(workspaceId: string, task: Record<string, unknown>): AgentTask {
    const stored: AgentTask = {
      ...task,
      id: `task_${Date.now()}_${randomBase36(5)}`,
      created_at: new Date().toISOString(),
    }
    const stack = [...agentMemoryStorage.getStack(workspaceId), stored]
    write(DerivedKeys.agentStackPrefix + workspaceId, JSON.stringify(stack))
    return stored
  },
  popTask(workspaceId: string): AgentTask | null {
    const stack = agentMemoryStorage.getStack(workspaceId)
    const last = stack.pop()
    if (last === undefined) return null
    write(DerivedKeys.agentStackPrefix + workspaceId, JSON.stringify(stack))
    return last
  },
  peekTask: (workspaceId: string): AgentTask | null =>
    agentMemoryStorage.getStack(workspaceId).at(-1) ?? null,
  clearStack: (workspaceId: string): void =>
    localStorage.removeItem(DerivedKeys.agentStackPrefix + workspaceId),

  getAgentMemory: (workspaceId: string): AgentMemory => ({
    session: agentMemoryStorage.getSession(workspaceId),
    stack: agentMemoryStorage.getStack(workspaceId),
    facts: memoryStorage.getMemories(workspaceId),
  }),
}
