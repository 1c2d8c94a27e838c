// The canvas's display toggles and its edge preferences for one workspace. Grid lock and the
// highlighting of all edges are deliberately not stored: every start of the canvas has them off.

import { onBeforeUnmount, onMounted, ref } from 'vue'
import { onSettingsChange } from '../../settings/events'
import { canvasStorage } from '../../settings/storage'

export const GRID_SIZE = 20

export function useCanvasSettings(workspaceId?: string | null) {
  const gridLockEnabled = ref(false)
  const gridSize = GRID_SIZE
  const highlightAllEdges = ref(false)
  const edgeHideThreshold = ref(canvasStorage.getEdgeHideThreshold(workspaceId))
  const edgeLabelSize = ref(canvasStorage.getEdgeLabelSize(workspaceId))
  const hideWikilinkEdges = ref(canvasStorage.getHideWikilinkEdges(workspaceId))
  const hideStorylineEdges = ref(canvasStorage.getHideStorylineEdges(workspaceId))
  const showHelpModal = ref(false)

  const toggleGridLock = (): void => {
    gridLockEnabled.value = !gridLockEnabled.value
  }
  const toggleHighlightAllEdges = (): void => {
    highlightAllEdges.value = !highlightAllEdges.value
  }
  const showHelp = (): void => {
    showHelpModal.value = true
  }
  const hideHelp = (): void => {
    showHelpModal.value = false
  }

  function snapToGrid(value: number): number {
    return gridLockEnabled.value ? Math.round(value / GRID_SIZE) * GRID_SIZE : value
  }

  // The events are sent after the value is stored; reading it back for this workspace keeps a
  // change meant for another workspace's canvas from leaking in through the event's detail.
  let stops: (() => void)[] = []
  onMounted(() => {
    stops = [
      onSettingsChange('kavex-edge-hide-threshold-change', () => {
        edgeHideThreshold.value = canvasStorage.getEdgeHideThreshold(workspaceId)
      }),
      onSettingsChange('kavex-edge-label-size-change', () => {
        edgeLabelSize.value = canvasStorage.getEdgeLabelSize(workspaceId)
      }),
      onSettingsChange('kavex-hide-wikilink-edges-change', () => {
        hideWikilinkEdges.value = canvasStorage.getHideWikilinkEdges(workspaceId)
      }),
      onSettingsChange('kavex-hide-storyline-edges-change', () => {
        hideStorylineEdges.value = canvasStorage.getHideStorylineEdges(workspaceId)
      }),
    ]
  })
  onBeforeUnmount(() => {
    for (const stop of stops) stop()
    stops = []
  })

  return {
    gridLockEnabled,
    gridSize,
    highlightAllEdges,
    edgeHideThreshold,
    edgeLabelSize,
    hideWikilinkEdges,
    hideStorylineEdges,
    showHelpModal,
    toggleGridLock,
    toggleHighlightAllEdges,
    showHelp,
    hideHelp,
    snapToGrid,
  }
}
