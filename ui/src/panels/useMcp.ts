// The interface's end of the MCP bridge: starts and stops the native server, follows its three
// events, and answers every relayed request through the dispatcher. The state lives as long as the
// frame that creates it; the server itself outlives a reload of the page.

import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'
import type { Edge, McpStatus, Node } from '../bridge/contracts'
import {
  approveMcpConnection,
  errorText,
  forgetMcpTrustedClients,
  getMcpStatus,
  getMcpTrustedCount,
  listen,
  sendMcpResponse,
  startMcpServer,
  stopMcpServer,
} from '../bridge/invoke'
import { createLogger } from '../bridge/logger'
import type { Point } from '../stores/undo'
import type { McpCanvasAdapter, McpGraphAdapter } from './mcpAdapters'
import { McpRequestDispatcher } from './mcp/McpRequestDispatcher'

export type { McpStatus }

export interface McpUndo {
  pushPositionUndo(positions: ReadonlyMap<string, Point>): void
  pushDeletionUndo(node: Node, edges: readonly Edge[]): void
  pushCreationUndo(nodeIds: readonly string[]): void
}

export interface McpOptions {
  store: McpGraphAdapter
  viewport: McpCanvasAdapter['viewport']
  zotero: McpCanvasAdapter['zotero']
  undo: McpUndo
  onConnectionRequest?: (connectionId: string) => void
  onConnectionClosed?: (connectionId: string) => void
}

export interface McpState {
  isRunning: Ref<boolean>
  port: Ref<number | null>
  pendingConnections: Ref<string[]>
  approvedConnections: Ref<string[]>
  error: Ref<string | null>
  startServer(): Promise<void>
  stopServer(): Promise<void>
  approveConnection(connectionId: string): Promise<void>
  rejectConnection(connectionId: string): Promise<void>
  getStatus(): Promise<McpStatus>
}

const log = createLogger('MCP')

/** The remembered clients, for the settings panel: how many, and forgetting them all. */
export const mcpTrustedClients = {
  count: (): Promise<number> => getMcpTrustedCount(),
  forget: (): Promise<number> => forgetMcpTrustedClients(),
}

/** A failure's text as the native side or a store gave it. */
export const mcpErrorText = errorText

export function useMcp(options: McpOptions): McpState {
  const dispatcher = McpRequestDispatcher(options.store, options.viewport, options.undo, options.zotero)
  const isRunning = ref(false)
  const port = ref<number | null>(null)
  const pendingConnections = ref<string[]>([])
  const approvedConnections = ref<string[]>([])
  const error = ref<string | null>(null)

  const without = (list: Ref<string[]>, id: string) => {
    list.value = list.value.filter((c) => c !== id)
  }

  const getStatus = (): Promise<McpStatus> => getMcpStatus()

  async function startServer(): Promise<void> {
    error.value = null
    try {
      port.value = await startMcpServer()
      isRunning.value = true
      log.info(`Server started on port ${port.value}`)
    } catch (e) {
      const text = errorText(e)
      if (text.includes('already running')) {
        log.info('Server already running, syncing state')
        const status = await getStatus()
        isRunning.value = status.running
        port.value = status.port
        return
      }
      error.value = text
      log.error('Failed to start server:', e)
      throw e
    }
  }

  async function stopServer(): Promise<void> {
    error.value = null
    try {
      await stopMcpServer()
    } catch (e) {
      error.value = errorText(e)
      log.error('Failed to stop server:', e)
      throw e
    }
    port.value = null
    isRunning.value = false
    pendingConnections.value = []
    approvedConnections.value = []
    log.info('Server stopped')
  }

  async function decide(connectionId: string, approved: boolean): Promise<void> {
    try {
      await approveMcpConnection(connectionId, approved)
    } catch (e) {
      log.error(approved ? 'Failed to approve connection:' : 'Failed to reject connection:', e)
      throw e
    }
    without(pendingConnections, connectionId)
    if (approved) approvedConnections.value = [...approvedConnections.value, connectionId]
    log.info(`Connection ${connectionId} ${approved ? 'approved' : 'rejected'}`)
  }

  // Only the method is logged: parameters and results may carry note text.
  async function relay(connectionId: string, request: Parameters<typeof dispatcher.handleRequest>[0]): Promise<void> {
    log.info(`Message from ${connectionId}: ${String(request?.method)}`)
    const response = await dispatcher.handleRequest(request, connectionId)
    try {
      await sendMcpResponse(connectionId, JSON.stringify(response))
    } catch (e) {
      log.error('Failed to send response:', e)
    }
  }

  const unlisteners: (() => void)[] = []
  let unmounted = false

  onMounted(async () => {
    const subscriptions = [
      () =>
        listen('mcp-connection-request', ({ connection_id }) => {
          pendingConnections.value = [...pendingConnections.value, connection_id]
          options.onConnectionRequest?.(connection_id)
          log.info(`Connection request: ${connection_id}`)
        }),
      () => listen('mcp-message', ({ connection_id, request }) => void relay(connection_id, request)),
      () =>
        listen('mcp-connection-closed', ({ connection_id }) => {
          without(pendingConnections, connection_id)
          without(approvedConnections, connection_id)
          dispatcher.handleConnectionClosed(connection_id)
          options.onConnectionClosed?.(connection_id)
          log.info(`Connection closed: ${connection_id}`)
        }),
    ]
    try {
      for (const subscribe of subscriptions) {
        const stop = await subscribe()
        // A frame that went while a registration was under way takes nothing with it.
        if (unmounted) stop()
        else unlisteners.push(stop)
      }
    } catch (e) {
      log.error('Failed to listen to the bridge:', e)
    }
    if (unmounted) return
    try {
      const status = await getStatus()
      isRunning.value = status.running
      port.value = status.port
    } catch {
      // Without the status the bridge counts as stopped until a start says otherwise.
    }
  })

  onBeforeUnmount(() => {
    unmounted = true
    for (const stop of unlisteners.splice(0)) stop()
  })

  return {
    isRunning,
    port,
    pendingConnections,
    approvedConnections,
    error,
    startServer,
    stopServer,
    approveConnection: (id) => decide(id, true),
    rejectConnection: (id) => decide(id, false),
    getStatus,
  }
}
