import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import CanvasEmptyState from '../../src/canvas/CanvasEmptyState.vue'
import { i18n } from '../../src/i18n'
import { PAGE_HOOKS } from '../../src/shell/startup'
import { nodeServiceKey, NodeService, StorylineService } from '../../src/stores/services'
import { UNDO_HANDLER_KEYS } from '../../src/stores/undo'
import { settle } from '../stores/storeHarness'
import { mountApp, unmountApps } from './appHarness'
import { useNotifications } from '../../src/stores/notifications'

const { notifications, clearAll } = useNotifications()

// The themes store fetches its YAML reader while the theme list is asked for; loading that module
// the first time can outlast `settle` on a busy machine, so it is loaded before any start-up runs.
beforeAll(async () => {
  await import('yaml')
})

afterEach(() => {
  unmountApps()
  vi.restoreAllMocks()
  document.body.replaceChildren()
})


const hooksDefined = () => PAGE_HOOKS.every((name) => typeof Reflect.get(window, name) === 'function')

describe('App', () => {
  it('mounts the frame, loads the notes and then defines the page hooks', async () => {
    let hooksAtFirstNodeLoad: boolean | null = null
    const { native, host } = await mountApp((n) => {
      n.addNode({ title: 'One' })
      n.handle('get_nodes', () => {
        hooksAtFirstNodeLoad ??= hooksDefined()
        return [...n.nodes.values()]
      })
    })
    expect(hooksAtFirstNodeLoad).toBe(false)
    expect(hooksDefined()).toBe(true)
    expect(native.callsOf('get_nodes')).toHaveLength(1)
    expect(host.querySelector('.app-title')?.textContent).toBe('Kavex')
    expect(host.querySelector('.offline-notice')).toBeNull()
    // One note visible: its card, and no empty state.
    expect(host.querySelectorAll('.canvas-viewport .node-card')).toHaveLength(1)
    expect(host.querySelector('.canvas-empty-state')).toBeNull()
    expect(host.querySelector('.toolbar-undo')?.getAttribute('data-tooltip')).toBe('Undo (Ctrl+Z)')
    expect(host.querySelector('.toolbar-redo')?.getAttribute('data-tooltip')).toBe('Redo (Ctrl+Shift+Z)')
    expect(host.querySelector('.toolbar-settings')?.getAttribute('data-tooltip')).toBe('Settings (Ctrl+,)')
    expect(host.querySelector('.toolbar-undo')?.hasAttribute('disabled')).toBe(true)
    expect(document.querySelectorAll('.tooltip-layer')).toHaveLength(1)
  })

  it('the hooks are removed when the frame goes away', async () => {
    await mountApp()
    expect(hooksDefined()).toBe(true)
    unmountApps()
    expect(PAGE_HOOKS.some((name) => Reflect.has(window, name))).toBe(false)
  })

  it('while the notes are offline a notice with Retry loads them again', async () => {
    let failing = true
    const { native, host } = await mountApp((n) => {
      n.addNode({ title: 'Stored' })
      n.handle('get_nodes', () => {
        if (failing) throw 'Database error: disk I/O error'
        return [...n.nodes.values()]
      })
    })
    const notice = host.querySelector('.offline-notice')
    expect(notice?.textContent).toContain('Using offline mode with sample data')
    failing = false
    host.querySelector<HTMLButtonElement>('.offline-retry')!.click()
    await settle(native)
    await nextTick()
    expect(host.querySelector('.offline-notice')).toBeNull()
    expect(native.callsOf('get_nodes').length).toBe(2)
  })

  it('an empty workspace shows the canvas with its empty state and the double-click hint', async () => {
    const { host } = await mountApp()
    expect(host.querySelector('.main-content .canvas-viewport')).not.toBeNull()
    expect(host.querySelector('.canvas-empty-title')?.textContent).toBe('No nodes yet')
    expect(host.querySelector('.canvas-empty-hint')?.textContent).toBe('Double-click anywhere to create a node')
  })

  it('the canvas empty state shows both texts only while visible', () => {
    const host = document.createElement('div')
    const app = createApp(CanvasEmptyState, { visible: true }).use(i18n)
    app.mount(host)
    expect(host.querySelector('.canvas-empty-title')?.textContent).toBe('No nodes yet')
    expect(host.querySelector('.canvas-empty-hint')?.textContent).toBe('Double-click anywhere to create a node')
    app.unmount()
    const hidden = createApp(CanvasEmptyState, { visible: false }).use(i18n)
    hidden.mount(host)
    expect(host.querySelector('.canvas-empty-state')).toBeNull()
    hidden.unmount()
  })

  it('opening the settings from the native menu mounts the settings dialog', async () => {
    const { host } = await mountApp()
    expect(host.querySelector('.settings-modal')).toBeNull()
    window.__KAVEX_OPEN_SETTINGS?.()
    await nextTick()
    expect(host.querySelector('.settings-modal')).not.toBeNull()
  })

  it('the application keys reach the frame: Ctrl+K shows the search, Escape closes settings first', async () => {
    const { host } = await mountApp()
    const key = (init: KeyboardEventInit) => window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }))
    key({ key: 'k', ctrlKey: true })
    await nextTick()
    expect(document.querySelector('.search-overlay')).not.toBeNull()
    window.__KAVEX_OPEN_SETTINGS?.()
    await nextTick()
    key({ key: 'Escape' })
    await nextTick()
    expect(host.querySelector('.settings-modal')).toBeNull()
    expect(document.querySelector('.search-overlay')).not.toBeNull()
    key({ key: 'Escape' })
    await nextTick()
    expect(document.querySelector('.search-overlay')).toBeNull()
  })

  it('provides the toast, the services, the undo recorders and the MCP state', async () => {
    const { app } = await mountApp()
    const provides = ((app._instance as unknown as { provides?: object } | null)?.provides ?? {}) as Record<string | symbol, unknown>
    expect(provides[nodeServiceKey as symbol]).toBeInstanceOf(NodeService)
    expect(provides.storylineService).toBeInstanceOf(StorylineService)
    for (const key of UNDO_HANDLER_KEYS) expect(typeof provides[key]).toBe('function')
    for (const key of ['mcpStartServer', 'mcpStopServer', 'mcpGetStatus']) expect(typeof provides[key]).toBe('function')
    expect((provides.mcpRunning as { value: boolean }).value).toBe(false)
    expect((provides.mcpConnections as { value: string[] }).value).toEqual([])

    const showToast = provides.showToast as (message: string, kind?: string) => void
    clearAll()
    showToast('Stopped', 'warning')
    showToast('Plain')
    showToast('Odd kind', 'fatal')
    expect(notifications.map((n) => [n.type, n.message])).toEqual([
      ['warning', 'Stopped'],
      ['info', 'Plain'],
      ['info', 'Odd kind'],
    ])
  })
})
