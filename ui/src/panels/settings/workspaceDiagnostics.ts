// Counting notes per workspace, for finding notes that a lost or deleted workspace hides from the
// canvas. The section component shows the rows; this module reads the notes from the native side.

import type { Node } from '../../bridge/contracts'
import { invoke } from '../../bridge/invoke'
import { createLogger } from '../../bridge/logger'
import type { WorkspaceEntry } from '../../stores/workspaces'

export { errorText } from '../../bridge/invoke'
export { getLogLevel, setLogLevel, type LogLevel } from '../../bridge/logger'

export const LOG_LEVELS = ['debug', 'info', 'warn', 'error'] as const

export const settingsLog = createLogger('Settings')

export interface WorkspaceStatRow {
  /** The workspace id; empty for the notes without a workspace. */
  id: string
  name: string
  nodeCount: number
}

const DELETED_WORKSPACE_NAME = '(deleted)'
const NO_WORKSPACE_NAME = '(no workspace)'
// The count key of notes without a workspace; never shown, and never taken for a workspace id.
const noWorkspaceKey = '(none)'

/**
 * The store's workspaces in list order (0 included), then the ids that notes carry but the list
 * lacks in the order first met, then the notes without a workspace; largest count first, ties in
 * that order.
 */
export function workspaceStatRows(
  nodes: readonly Pick<Node, 'workspace_id'>[],
  workspaces: readonly Pick<WorkspaceEntry, 'id' | 'name'>[],
): WorkspaceStatRow[] {
  // A Map keeps insertion order, which is the first-met order the unknown ids are listed in.
  const counts = new Map<string, number>()
  for (const node of nodes) {
    const key = node.workspace_id || noWorkspaceKey
    counts.set(key, (counts.get(key) ?? 0) + 1)
  }
  const rows: WorkspaceStatRow[] = []
  for (const workspace of workspaces) {
    rows.push({ id: workspace.id, name: workspace.name, nodeCount: counts.get(workspace.id) ?? 0 })
    counts.delete(workspace.id)
  }
  for (const [id, nodeCount] of counts) {
    if (id !== noWorkspaceKey) rows.push({ id, name: DELETED_WORKSPACE_NAME, nodeCount })
  }
  const unassigned = counts.get(noWorkspaceKey)
  if (unassigned !== undefined) rows.push({ id: '', name: NO_WORKSPACE_NAME, nodeCount: unassigned })
  // Array.prototype.sort is stable, so equal counts keep the order built above.
  return rows.sort((a, b) => b.nodeCount - a.nodeCount)
}

/** Reads every live note and counts it; a failure of the read rejects with the native error. */
export async function scanWorkspaceStats(
  workspaces: readonly Pick<WorkspaceEntry, 'id' | 'name'>[],
): Promise<WorkspaceStatRow[]> {
  const rows = workspaceStatRows(await invoke('get_nodes'), workspaces)
  settingsLog.info('Workspace stats:', rows)
  return rows
}
