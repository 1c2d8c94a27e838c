// The registry of local-storage keys of the interface's preferences. Accessors take their keys from
// here, never from a literal, so a renamed key changes in one place.

export const SettingsKeys = {
  workspaces: 'kavex-workspaces',
  currentWorkspace: 'kavex-current-workspace',
  magnifier: 'kavex-magnifier',
  agentPanelCollapsed: 'kavex-agent-panel-collapsed',
  readerTocVisible: 'kavex-reader-toc-visible',
  fontScale: 'kavex-font-scale',
  lodThreshold: 'kavex-lod-threshold',
  semanticZoomThreshold: 'kavex-semantic-zoom-threshold',
  edgeLabelZoomThreshold: 'kavex-edge-label-zoom-threshold',
  edgeHoverThreshold: 'kavex-edge-hover-threshold',
  magnifierZoomThreshold: 'kavex-magnifier-zoom-threshold',
  promptHistory: 'kavex-prompt-history',
  llmPrompt: 'kavex_llm_prompt',
  llmAgentPrompt: 'kavex_llm_agent_prompt',
  llmProvider: 'kavex_llm_provider',
  llmProviderConfigs: 'kavex_llm_provider_configs',
  llmEnabled: 'kavex_llm_enabled',
  canvasGridSnap: 'kavex_canvas_grid_snap',
  canvasGridSize: 'kavex_canvas_grid_size',
  canvasEdgeStyle: 'kavex_canvas_edge_style',
  canvasRadialStyle: 'kavex_canvas_radial_style',
  canvasBubbleMode: 'kavex_canvas_bubble_mode',
  canvasEdgeHideThreshold: 'kavex_canvas_edge_hide_threshold',
  canvasEdgeLabelSize: 'kavex_canvas_edge_label_size',
  canvasHideWikilinkEdges: 'kavex_canvas_hide_wikilink_edges',
  canvasHideStorylineEdges: 'kavex_canvas_hide_storyline_edges',
  canvasZoomMode: 'kavex_canvas_zoom_mode',
  chainContextLimit: 'kavex_chain_context_limit',
  /** A secret: the name of its entry in the secret store, never a local-storage key. */
  searchApiKey: 'kavex_search_api_key',
  showTagNodes: 'kavex_show_tag_nodes',
  showPerfOverlay: 'kavex_show_perf_overlay',
  zoteroUserId: 'kavex_zotero_user_id',
  /** A secret: the name of its entry in the secret store, never a local-storage key. */
  zoteroApiKey: 'kavex_zotero_api_key',
  spellcheckEnabled: 'kavex_spellcheck_enabled',
  hoverTooltipEnabled: 'kavex_hover_tooltip_enabled',
  updateCheckEnabled: 'kavex-update-check-enabled',
  onboardingComplete: 'kavex-onboarding-complete',
  gestureCoachDone: 'kavex-gesture-coach-done',
  mcpEnabled: 'kavex-mcp-enabled',
} as const

export type SettingsKey = (typeof SettingsKeys)[keyof typeof SettingsKeys]

/** Keys the accessors build outside the registry. */
export const DerivedKeys = {
  agentPanelPreferenceReset: 'kavex-agent-panel-preference-reset',
  memoriesPrefix: 'kavex_memories_',
  storylinePositionPrefix: 'kavex-storyline-position-',
  agentSessionPrefix: 'kavex_agent_session_',
  agentStackPrefix: 'kavex_agent_stack_',
} as const

/** The timelines' range fields: the texts typed, kept apart from the registry's preferences. */
export const TimelineRangeKeys = {
  from: 'kavex-timeline-range-from',
  to: 'kavex-timeline-range-to',
} as const

/** The fallback when the text is absent, empty or not JSON; otherwise the parsed value. */
export function parseStoredJson<T>(text: string | null | undefined, fallback: T): T {
  if (text === null || text === undefined || text === '') return fallback
  try {
    return JSON.parse(text) as T
  } catch {
    return fallback
  }
}
