import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { useNotifications } from '../../src/stores/notifications'
import { settle } from '../stores/storeHarness'
import { mountApp, unmountApps } from './appHarness'

const { notifications } = useNotifications()

beforeAll(async () => {
  await import('yaml')
})

afterEach(() => {
  unmountApps()
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.body.replaceChildren()
  localStorage.clear()
})

const dialogId = () => document.querySelector('.mcp-approval-id code')?.textContent ?? null

describe('the frame and the MCP bridge', () => {
  it('starts the bridge at launch when enabled; a running one is synchronised, not an error', async () => {
    localStorage.setItem('kavex-mcp-enabled', 'true')
    const { native, app } = await mountApp((n) => {
      n.handle('start_mcp_server', () => {
        throw 'Server already running'
      })
      n.handle('get_mcp_status', () => ({ running: true, port: 9745, pending_connections: 0 }))
    })
    const provides = ((app._instance as unknown as { provides: object }).provides ?? {}) as Record<string, { value: unknown }>
    expect(native.callsOf('start_mcp_server')).toEqual([{}])
    expect([provides.mcpRunning!.value, provides.mcpPort!.value, provides.mcpError!.value]).toEqual([true, 9745, null])
    expect(console.error).not.toHaveBeenCalledWith('[App] Failed to auto-start MCP server:', expect.anything())
  })

  it('shows the newest request, approves it with a notice, and closes when the client goes', async () => {
    const { native } = await mountApp((n) => n.handle('approve_mcp_connection', () => null))
    native.emit('mcp-connection-request', { connection_id: 'aaaaaaaa-1', peer_addr: '127.0.0.1:5000' })
    native.emit('mcp-connection-request', { connection_id: 'bbbbbbbb-2', peer_addr: '127.0.0.1:5001' })
    await nextTick()
    expect(dialogId()).toBe('bbbbbbbb...')

    // Approve takes clicks once the newest request has been shown for a moment.
    await new Promise((r) => setTimeout(r, 800))
    await nextTick()
    document.querySelector<HTMLButtonElement>('.mcp-approval-approve')!.click()
    await settle(native)
    expect(native.callsOf('approve_mcp_connection')).toEqual([{ connectionId: 'bbbbbbbb-2', approved: true }])
    expect(dialogId()).toBeNull()
    expect(notifications.map((n) => [n.type, n.message])).toContainEqual(['success', 'Approve - Connection approved'])

    native.emit('mcp-connection-request', { connection_id: 'cccccccc-3', peer_addr: '127.0.0.1:5002' })
    await nextTick()
    expect(dialogId()).toBe('cccccccc...')
    native.emit('mcp-connection-closed', { connection_id: 'cccccccc-3' })
    await nextTick()
    expect(dialogId()).toBeNull()
  })

  it('a failed rejection keeps the dialog for another try', async () => {
    const { native } = await mountApp((n) =>
      n.handle('approve_mcp_connection', () => {
        throw 'Connection already processed'
      }),
    )
    native.emit('mcp-connection-request', { connection_id: 'dddddddd-4', peer_addr: '127.0.0.1:5003' })
    await nextTick()
    document.querySelector<HTMLButtonElement>('.mcp-approval-reject')!.click()
    await settle(native)
    expect(native.callsOf('approve_mcp_connection')).toEqual([{ connectionId: 'dddddddd-4', approved: false }])
    expect(dialogId()).toBe('dddddddd...')
  })
})
