import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h } from 'vue'
import { setLogLevel } from '../../../src/bridge/logger'
import { useMcp, type McpState } from '../../../src/panels/useMcp'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { fakeGraph, type FakeGraph } from './fakeMcpAdapter'

const flush = () => new Promise((r) => setTimeout(r, 0))

let unmount: (() => void) | null = null
afterEach(() => {
  unmount?.()
  unmount = null
  uninstallFakeNative()
  vi.restoreAllMocks()
  setLogLevel('warn')
})

interface Mounted {
  native: FakeNative
  mcp: McpState
  graph: FakeGraph
  requested: string[]
  closed: string[]
  sent: { connectionId: string; response: unknown }[]
}

// useMcp in a host component over the fake native side, with the bridge commands answering as the
// native bridge does for a stopped server.
async function mountMcp(prepare?: (native: FakeNative) => void): Promise<Mounted> {
  for (const level of ['log', 'debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation(() => {})
  }
  const native = installFakeNative()
  const sent: Mounted['sent'] = []
  native.handle('send_mcp_response', ({ connectionId, response }) => {
    sent.push({ connectionId, response: JSON.parse(response) })
    return null
  })
  native.handle('approve_mcp_connection', () => null)
  prepare?.(native)
  const graph = fakeGraph()
  const requested: string[] = []
  const closed: string[] = []
  let mcp!: McpState
  const Host = defineComponent({
    setup() {
      mcp = useMcp({
        store: graph.adapter,
        viewport: { getViewport: () => ({ x: 1, y: 2, zoom: 3 }), focusNode: () => {} },
        zotero: { addNodes: async () => ({ added: 0, duplicates: 0, skipped: 0, errors: [] }) },
        undo: { pushPositionUndo: () => {}, pushDeletionUndo: () => {}, pushCreationUndo: () => {} },
        onConnectionRequest: (id) => void requested.push(id),
        onConnectionClosed: (id) => void closed.push(id),
      })
      return () => h('div')
    },
  })
  const host = document.createElement('div')
  const app = createApp(Host)
  app.mount(host)
  unmount = () => app.unmount()
  for (let i = 0; i < 5; i++) await flush()
  return { native, mcp, graph, requested, closed, sent }
}

describe('useMcp', () => {
  it('listens to the three events in order, then reads the status', async () => {
    const { native, mcp } = await mountMcp((n) =>
      n.handle('get_mcp_status', () => ({ running: true, port: 9743, pending_connections: 1 })),
    )
    for (const event of ['mcp-connection-request', 'mcp-message', 'mcp-connection-closed']) {
      expect(native.listenerCount(event)).toBe(1)
    }
    expect(native.calls.map((c) => c.cmd)).toEqual(['get_mcp_status'])
    expect([mcp.isRunning.value, mcp.port.value]).toEqual([true, 9743])
    unmount?.()
    unmount = null
    expect(native.listenerCount('mcp-message')).toBe(0)
  })

  it.each([
    ['a start', () => 9742, null, { running: true, port: 9742, error: null }],
    [
      'a start that finds the server running (a reload)',
      () => {
        throw 'Server already running'
      },
      { running: true, port: 9750, pending_connections: 0 },
      { running: true, port: 9750, error: null },
    ],
  ])('%s: running with the native port and no error', async (_name, start, status, expected) => {
    const { native, mcp } = await mountMcp((n) => {
      n.handle('start_mcp_server', start)
      if (status) n.handle('get_mcp_status', () => status)
    })
    await mcp.startServer()
    expect({ running: mcp.isRunning.value, port: mcp.port.value, error: mcp.error.value }).toEqual(expected)
    expect(native.callsOf('start_mcp_server')).toEqual([{}])
  })

  it('a refused start keeps its text as the error and fails with it', async () => {
    const { mcp } = await mountMcp((n) =>
      n.handle('start_mcp_server', () => {
        throw 'No available port found'
      }),
    )
    await expect(mcp.startServer()).rejects.toBe('No available port found')
    expect([mcp.isRunning.value, mcp.error.value]).toEqual([false, 'No available port found'])
    expect(console.error).toHaveBeenCalledWith('[MCP] Failed to start server:', 'No available port found')
  })

  it('a stop empties both lists at once; a failed stop changes nothing but the error', async () => {
    let stopFails = true
    const { native, mcp } = await mountMcp((n) => {
      n.handle('start_mcp_server', () => 9742)
      n.handle('stop_mcp_server', () => {
        if (stopFails) throw 'Server not running'
        return null
      })
    })
    await mcp.startServer()
    native.emit('mcp-connection-request', { connection_id: 'c1', peer_addr: '127.0.0.1:5000' })
    native.emit('mcp-connection-request', { connection_id: 'c2', peer_addr: '127.0.0.1:5001' })
    await mcp.approveConnection('c1')
    await expect(mcp.stopServer()).rejects.toBe('Server not running')
    expect([mcp.isRunning.value, mcp.error.value, mcp.pendingConnections.value, mcp.approvedConnections.value]).toEqual([
      true,
      'Server not running',
      ['c2'],
      ['c1'],
    ])
    stopFails = false
    await mcp.stopServer()
    expect([mcp.isRunning.value, mcp.port.value, mcp.error.value]).toEqual([false, null, null])
    expect([mcp.pendingConnections.value, mcp.approvedConnections.value]).toEqual([[], []])
  })

  it('requests queue up as pending; a decision moves or drops its id; a failed one keeps the lists', async () => {
    const { native, mcp, requested } = await mountMcp()
    native.emit('mcp-connection-request', { connection_id: 'c1', peer_addr: '127.0.0.1:5000' })
    native.emit('mcp-connection-request', { connection_id: 'c2', peer_addr: '127.0.0.1:5001' })
    expect([requested, mcp.pendingConnections.value]).toEqual([
      ['c1', 'c2'],
      ['c1', 'c2'],
    ])

    await mcp.approveConnection('c2')
    await mcp.rejectConnection('c1')
    expect(native.callsOf('approve_mcp_connection')).toEqual([
      { connectionId: 'c2', approved: true },
      { connectionId: 'c1', approved: false },
    ])
    expect([mcp.pendingConnections.value, mcp.approvedConnections.value]).toEqual([[], ['c2']])

    native.emit('mcp-connection-request', { connection_id: 'c3', peer_addr: '127.0.0.1:5002' })
    native.handle('approve_mcp_connection', () => {
      throw 'Connection not found'
    })
    await expect(mcp.approveConnection('c3')).rejects.toBe('Connection not found')
    expect([mcp.pendingConnections.value, mcp.approvedConnections.value]).toEqual([['c3'], ['c2']])
    expect(console.error).toHaveBeenCalledWith('[MCP] Failed to approve connection:', 'Connection not found')
  })

  it('answers each relayed request with the dispatcher response as JSON text, logging only the method', async () => {
    setLogLevel('debug')
    const { native, sent, graph } = await mountMcp()
    graph.addNode({ id: 'n1', title: 'Secret plans', markdown_content: 'the private text' })
    native.emit('mcp-message', {
      connection_id: 'c1',
      request: { jsonrpc: '2.0', id: 7, method: 'search_nodes', params: { query: 'private' } },
    })
    native.emit('mcp-message', { connection_id: 'c2', request: { jsonrpc: '2.0', id: 'x', method: 'no_such' } })
    for (let i = 0; i < 5; i++) await flush()
    // Answers leave in completion order; each carries its own request's id.
    sent.sort((a, b) => a.connectionId.localeCompare(b.connectionId))
    expect(sent).toEqual([
      { connectionId: 'c1', response: { jsonrpc: '2.0', id: 7, result: [{ id: 'n1', title: 'Secret plans' }] } },
      { connectionId: 'c2', response: { jsonrpc: '2.0', id: 'x', error: { code: -32601, message: 'Method not found: no_such' } } },
    ])
    expect(console.info).toHaveBeenCalledWith('[MCP] Message from c1: search_nodes')
    const logged = JSON.stringify(
      (['log', 'debug', 'info', 'warn', 'error'] as const).flatMap((level) => vi.mocked(console[level]).mock.calls),
    )
    expect(logged).not.toMatch(/private|Secret plans/)
  })

  it('a failed send is logged and not retried', async () => {
    const { native } = await mountMcp((n) =>
      n.handle('send_mcp_response', () => {
        throw 'channel closed'
      }),
    )
    native.emit('mcp-message', { connection_id: 'c1', request: { jsonrpc: '2.0', id: 1, method: 'list_workspaces' } })
    for (let i = 0; i < 5; i++) await flush()
    expect(native.callsOf('send_mcp_response')).toHaveLength(1)
    expect(console.error).toHaveBeenCalledWith('[MCP] Failed to send response:', 'channel closed')
  })

  it('a closed connection leaves both lists and loses its workspace scope', async () => {
    const { native, mcp, closed, sent } = await mountMcp()
    native.emit('mcp-connection-request', { connection_id: 'c1', peer_addr: '127.0.0.1:5000' })
    await mcp.approveConnection('c1')
    const ask = (id: number, method: string, params?: Record<string, unknown>) =>
      native.emit('mcp-message', { connection_id: 'c1', request: { jsonrpc: '2.0', id, method, params } })
    ask(1, 'set_workspace', { workspace: 'default' })
    for (let i = 0; i < 3; i++) await flush()
    native.emit('mcp-connection-closed', { connection_id: 'c1' })
    ask(2, 'get_workspace')
    for (let i = 0; i < 3; i++) await flush()
    expect(closed).toEqual(['c1'])
    expect([mcp.pendingConnections.value, mcp.approvedConnections.value]).toEqual([[], []])
    expect(sent.map((s) => s.response)).toEqual([
      { jsonrpc: '2.0', id: 1, result: { success: true, workspace: 'Default' } },
      { jsonrpc: '2.0', id: 2, result: { scoped: false, workspace: 'Default' } },
    ])
  })
})
