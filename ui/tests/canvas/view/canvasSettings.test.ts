import { describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import { useCanvasSettings } from '../../../src/canvas/view/useCanvasSettings'
import { dispatchSettingsChange } from '../../../src/settings/events'
import { canvasStorage } from '../../../src/settings/storage'
import { mount } from '../../stores/mountHelper'

function mountSettings(workspaceId?: string | null) {
  let settings!: ReturnType<typeof useCanvasSettings>
  const app = mount(
    defineComponent({
      setup() {
        settings = useCanvasSettings(workspaceId)
        return () => h('div')
      },
    }),
  )
  return { app, settings }
}

describe('useCanvasSettings', () => {
  it('snaps to the 20 grid only while the lock is on', () => {
    const { app, settings } = mountSettings()
    expect(settings.gridSize).toBe(20)
    expect([29, 31, -31].map(settings.snapToGrid)).toEqual([29, 31, -31])
    settings.toggleGridLock()
    expect([29, 31, -31, 10, 0].map(settings.snapToGrid)).toEqual([20, 40, -40, 20, 0])
    app.unmount()
  })

  it('grid lock and highlight-all start off at every start and are never stored', () => {
    const first = mountSettings()
    first.settings.toggleGridLock()
    first.settings.toggleHighlightAllEdges()
    first.settings.showHelp()
    expect(first.settings.highlightAllEdges.value).toBe(true)
    first.app.unmount()
    expect(localStorage.length).toBe(0)
    const second = mountSettings()
    expect(second.settings.gridLockEnabled.value).toBe(false)
    expect(second.settings.highlightAllEdges.value).toBe(false)
    expect(second.settings.showHelpModal.value).toBe(false)
    second.app.unmount()
  })

  it("follows its own workspace's edge preferences while mounted", () => {
    canvasStorage.setEdgeLabelSize(9, 'w1')
    const { app, settings } = mountSettings('w1')
    expect(settings.edgeLabelSize.value).toBe(9)
    canvasStorage.setHideWikilinkEdges(true, 'w1')
    dispatchSettingsChange('kavex-hide-wikilink-edges-change', true)
    canvasStorage.setEdgeHideThreshold(300, 'w1')
    dispatchSettingsChange('kavex-edge-hide-threshold-change', 300)
    expect(settings.hideWikilinkEdges.value).toBe(true)
    expect(settings.edgeHideThreshold.value).toBe(300)
    // Another workspace's change: this canvas keeps its own value.
    canvasStorage.setHideStorylineEdges(true, 'w2')
    dispatchSettingsChange('kavex-hide-storyline-edges-change', true)
    expect(settings.hideStorylineEdges.value).toBe(false)
    app.unmount()
    canvasStorage.setEdgeLabelSize(11, 'w1')
    dispatchSettingsChange('kavex-edge-label-size-change', 11)
    expect(settings.edgeLabelSize.value).toBe(9)
  })
})
