// NOT BUILT YET: the MCP answering-side work replaces this with the request dispatcher and the
// bridge client; until then the server is never started from the interface and no request arrives.

import { ref, type Ref } from 'vue'
import type { McpCanvasAdapter, McpGraphAdapter } from './mcpAdapters'
import type { Point } from '../stores/undo'
import type { Edge, Node } from '../bridge/contracts'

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

export interface McpStatus {
  running: boolean
  port: number | null
  pending_connections: string[]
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

export const mcpNotBuiltText = 'The MCP server cannot be started from the interface yet'

export function useMcp(_options: McpOptions): McpState {
  const notBuilt = async (): Promise<never> => {
    throw mcpNotBuiltText
  }
  return {
    isRunning: ref(false),
    port: ref(null),
    pendingConnections: ref([]),
    approvedConnections: ref([]),
    error: ref(null),
    startServer: notBuilt,
    stopServer: notBuilt,
    approveConnection: notBuilt,
    rejectConnection: notBuilt,
    getStatus: async () => ({ running: false, port: null, pending_connections: [] }),
  }
}
