import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { dispatchSettingsChange } from '../../src/settings/events'
import { useDisplayStore } from '../../src/stores/display'
import { useThemeMode } from '../../src/stores/useThemeMode'
import { mount } from './mountHelper'

beforeEach(() => setActivePinia(createPinia()))

describe('the display store', () => {
  it('reads the stored preferences, and reloads them on the settings event while listening', () => {
    localStorage.setItem('kavex-semantic-zoom-threshold', '0.8')
    const display = useDisplayStore()
    expect(display.semanticZoomThreshold).toBe(0.8)
    expect(display.lodThreshold).toBe(500)
    display.setupListener()
    localStorage.setItem('kavex-semantic-zoom-threshold', '0.3')
    dispatchSettingsChange('kavex-display-settings-change')
    expect(display.semanticZoomThreshold).toBe(0.3)
    display.cleanupListener()
    localStorage.setItem('kavex-semantic-zoom-threshold', '0.9')
    dispatchSettingsChange('kavex-display-settings-change')
    expect(display.semanticZoomThreshold).toBe(0.3)
  })

  it('toggleAgentPanel without persisting lasts until the next start', () => {
    const display = useDisplayStore()
    const before = display.agentPanelCollapsed
    display.toggleAgentPanel({ persist: false })
    expect(display.agentPanelCollapsed).toBe(!before)
    setActivePinia(createPinia())
    expect(useDisplayStore().agentPanelCollapsed).toBe(before)
    useDisplayStore().toggleAgentPanel()
    setActivePinia(createPinia())
    expect(useDisplayStore().agentPanelCollapsed).toBe(!before)
  })

  it('readNode is not touched by reload', () => {
    const display = useDisplayStore()
    display.readNode('n1')
    display.reload()
    expect(display.readingNodeId).toBe('n1')
  })
})

describe('useThemeMode', () => {
  const root = document.documentElement
  const flush = async () => {
    await nextTick()
    await new Promise((r) => setTimeout(r, 0))
  }

  function mountObserver() {
    const changes: boolean[] = []
    let mode!: ReturnType<typeof useThemeMode>
    const app = mount(
      defineComponent({
        setup() {
          mode = useThemeMode({ onThemeChange: (dark) => changes.push(dark) })
          return () => h('div')
        },
      }),
    )
    return { app, changes, mode }
  }

  it('follows data-theme and reports only the flips between light and dark', async () => {
    root.setAttribute('data-theme', 'dark')
    const { app, changes, mode } = mountObserver()
    // The flag starts false: mounting under a dark theme is one change.
    expect(changes).toEqual([true])
    expect(mode.currentTheme.value).toBe('dark')
    root.setAttribute('data-theme', 'pitch-black')
    await flush()
    expect(mode.currentTheme.value).toBe('pitch-black')
    expect(changes).toEqual([true])
    root.setAttribute('data-theme', 'mine')
    await flush()
    expect(mode.isDarkMode.value).toBe(false)
    expect(changes).toEqual([true, false])
    app.unmount()
    root.setAttribute('data-theme', 'cyber')
    await flush()
    expect(changes).toEqual([true, false])
    root.removeAttribute('data-theme')
  })

  it('reads "light" when the attribute is missing', () => {
    root.removeAttribute('data-theme')
    const { mode, app, changes } = mountObserver()
    expect(mode.currentTheme.value).toBe('light')
    expect(changes).toEqual([])
    app.unmount()
  })
})
