// Answers the requests that outside MCP clients send through the bridge, on the same stores the
// canvas uses. A connection may pin itself to one workspace; its requests then see a view of that
// workspace and leave the user's undo history alone.

import type { Edge, Node } from '../../bridge/contracts'
import type { McpGraphAdapter } from '../mcpAdapters'
import type { McpUndo } from '../useMcp'
import { editMethods } from './mcpEditMethods'
import {
  McpError,
  McpErrorCode,
  failureMessage,
  invalidParams,
  type McpContext,
  type McpMethod,
  type McpParams,
  type McpRequest,
  type McpResponse,
  type McpViewport,
  type McpZotero,
} from './mcpProtocol'
import { readMethods } from './mcpReadMethods'

export interface McpDispatcher {
  handleRequest(request: McpRequest, connectionId?: string): Promise<McpResponse>
  handleConnectionClosed(connectionId: string): void
}

const DEFAULT_ID = 'default'

export function McpRequestDispatcher(
  adapter: McpGraphAdapter,
  viewport?: McpViewport,
  undo?: McpUndo,
  zotero?: McpZotero,
): McpDispatcher {
  // Connection id -> workspace id; null is the default workspace, no entry an unscoped connection.
  const scopes = new Map<string, string | null>()

  const workspaceMethods: Record<string, (params: McpParams, connectionId: string | undefined) => unknown> = {
    list_workspaces: () => adapter.getWorkspaces(),
    set_workspace: (params, connectionId) => {
      const wanted = params.workspace
      if (typeof wanted !== 'string' || wanted === '') throw invalidParams('workspace (id or name) required')
      if (connectionId === undefined) throw invalidParams('set_workspace requires a connection')
      const folded = wanted.toLowerCase()
      const entry = adapter.getWorkspaces().find((w) => w.id === wanted || w.name.toLowerCase() === folded)
      if (!entry) throw invalidParams(`Unknown workspace: ${wanted}`)
      scopes.set(connectionId, entry.id === DEFAULT_ID ? null : entry.id)
      return { success: true, workspace: entry.name }
    },
    get_workspace: (_params, connectionId) => {
      const list = adapter.getWorkspaces()
      const scope = connectionId === undefined ? undefined : scopes.get(connectionId)
      if (scope === undefined) return { scoped: false, workspace: list.find((w) => w.current)?.name }
      const entry = list.find((w) => w.id === (scope ?? DEFAULT_ID))
      return entry ? { scoped: true, workspace: entry.name } : { scoped: true }
    },
  }

  const graphMethods: Record<string, McpMethod> = { ...readMethods, ...editMethods }

  async function run(request: McpRequest, connectionId: string | undefined): Promise<unknown> {
    const params: McpParams = request.params ?? {}
    const method = request.method
    const workspaceMethod = Object.hasOwn(workspaceMethods, method) ? workspaceMethods[method] : undefined
    if (workspaceMethod) return workspaceMethod(params, connectionId)
    const graphMethod = Object.hasOwn(graphMethods, method) ? graphMethods[method] : undefined
    if (!graphMethod) throw new McpError(McpErrorCode.METHOD_NOT_FOUND, `Method not found: ${String(method)}`)

    const scope = connectionId === undefined ? undefined : scopes.get(connectionId)
    const ctx: McpContext = {
      view: scope === undefined ? adapter : await scopedView(adapter, scope),
      adapter,
      scope,
      undo: scope === undefined ? undo : undefined,
      viewport,
      zotero,
      connectionId,
      afterRequest: [],
    }
    try {
      return await graphMethod(params, ctx)
    } finally {
      // Also after a failure: a method that stops half way may already have changed what they reload.
      for (const step of ctx.afterRequest) await step()
    }
  }

  return {
    async handleRequest(request, connectionId) {
      const id = request?.id ?? null
      try {
        return { jsonrpc: '2.0', id, result: await run(request, connectionId) }
      } catch (e) {
        const code = e instanceof McpError ? e.code : McpErrorCode.INTERNAL_ERROR
        return { jsonrpc: '2.0', id, error: { code, message: failureMessage(e) } }
      }
    },
    handleConnectionClosed(connectionId) {
      scopes.delete(connectionId)
    },
  }
}

/**
 * The adapter as one workspace sees it for the length of one request: its notes, the edges loaded
 * once now, and creation into it. Edges are created and deleted by the native commands directly,
 * as the edges store holds only the open workspace's.
 */
async function scopedView(adapter: McpGraphAdapter, workspaceId: string | null): Promise<McpGraphAdapter> {
  const edges: Edge[] = await adapter.loadWorkspaceEdges(workspaceId)
  const inScope = (n: Node) => (n.workspace_id ?? null) === workspaceId && !n.deleted_at
  const nodes = () => adapter.getAllNodes().filter(inScope)
  const storylines = () => adapter.getAllStorylines().filter((s) => (s.workspace_id ?? null) === workspaceId)
  return {
    ...adapter,
    getFilteredNodes: nodes,
    getFilteredEdges: () => edges,
    // The adapter's look-up is by id; filtering every held note per call made batches quadratic.
    getNode: (id: string) => {
      const node = adapter.getNode(id)
      return node && inScope(node) ? node : undefined
    },
    createNode: (input, options) => adapter.createNode({ ...input, workspace_id: workspaceId ?? DEFAULT_ID }, options),
    createEdge: (input) => adapter.createEdgeRaw(input),
    deleteEdge: (id) => adapter.deleteEdgeRaw(id),
    getFilteredStorylines: storylines,
    getStoryline: (id: string) => storylines().find((s) => s.id === id),
    createStoryline: (title, description, color) => adapter.createStoryline(title, description, color, workspaceId),
  }
}
