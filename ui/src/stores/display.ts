// Display preferences that many canvas parts read, kept in step with local storage whenever the
// settings announce a change.

import { defineStore } from 'pinia'
import { ref } from 'vue'
import { displayThresholdStorage, uiStorage } from '../settings/storage'

export const DISPLAY_CHANGE_EVENT = 'kavex-display-settings-change'

export const useDisplayStore = defineStore('display', () => {
  const lodThreshold = ref(displayThresholdStorage.getLodThreshold())
  const semanticZoomThreshold = ref(displayThresholdStorage.getSemanticZoomThreshold())
  const edgeLabelZoomThreshold = ref(displayThresholdStorage.getEdgeLabelZoomThreshold())
  const edgeHoverThreshold = ref(displayThresholdStorage.getEdgeHoverThreshold())
  const magnifierZoomThreshold = ref(displayThresholdStorage.getMagnifierZoomThreshold())
  const magnifierEnabled = ref(uiStorage.getMagnifierEnabled())
  const fontScale = ref(uiStorage.getFontScale())
  const spellcheckEnabled = ref(uiStorage.getSpellcheckEnabled())
  const hoverTooltipEnabled = ref(uiStorage.getHoverTooltipEnabled())
  const agentPanelCollapsed = ref(uiStorage.getAgentPanelCollapsed())
  /** A note a component asked to open in the storyline reader; the frame opens it and clears this. */
  const readingNodeId = ref<string | null>(null)

  function reload(): void {
    lodThreshold.value = displayThresholdStorage.getLodThreshold()
    semanticZoomThreshold.value = displayThresholdStorage.getSemanticZoomThreshold()
    edgeLabelZoomThreshold.value = displayThresholdStorage.getEdgeLabelZoomThreshold()
    edgeHoverThreshold.value = displayThresholdStorage.getEdgeHoverThreshold()
    magnifierZoomThreshold.value = displayThresholdStorage.getMagnifierZoomThreshold()
    magnifierEnabled.value = uiStorage.getMagnifierEnabled()
    fontScale.value = uiStorage.getFontScale()
    spellcheckEnabled.value = uiStorage.getSpellcheckEnabled()
    hoverTooltipEnabled.value = uiStorage.getHoverTooltipEnabled()
    agentPanelCollapsed.value = uiStorage.getAgentPanelCollapsed()
  }

  // One function object, so removing it removes exactly what was added.
  const onChange = (): void => reload()

  function setupListener(): void {
    window.addEventListener(DISPLAY_CHANGE_EVENT, onChange)
  }

  function cleanupListener(): void {
    window.removeEventListener(DISPLAY_CHANGE_EVENT, onChange)
  }

  function toggleAgentPanel(options: { persist?: boolean } = {}): void {
    agentPanelCollapsed.value = !agentPanelCollapsed.value
    if (options.persist !== false) uiStorage.setAgentPanelCollapsed(agentPanelCollapsed.value)
  }

  function readNode(nodeId: string): void {
    readingNodeId.value = nodeId
  }

  return {
    lodThreshold,
    semanticZoomThreshold,
    edgeLabelZoomThreshold,
    edgeHoverThreshold,
    magnifierZoomThreshold,
    magnifierEnabled,
    fontScale,
    spellcheckEnabled,
    hoverTooltipEnabled,
    agentPanelCollapsed,
    readingNodeId,
    reload,
    setupListener,
    cleanupListener,
    toggleAgentPanel,
    readNode,
  }
})
