// The one-shot repair of tag nodes: duplicates of one tag in one workspace become one node, titles
// get back their "#", and the current workspace's tag nodes that no note uses go. Planned first on
// the loaded lists, then carried out one call after another so that a failure stops at its step.

import type { Edge, Node } from '../../bridge/contracts'
import { invoke } from '../../bridge/invoke'
import { findUnusedTagNodes, normalizeTag, workspaceOf } from '../../stores/tags'

export interface TagMerge {
  keepId: string
  dropIds: string[]
  /** Tagged edges to a dropped node whose source does not yet tag the kept one. */
  repointEdges: { id: string; sourceNodeId: string }[]
  /** Tagged edges to a dropped node whose source already tags the kept one. */
  deleteEdgeIds: string[]
}

export interface TagRepairPlan {
  merges: TagMerge[]
  renames: { id: string; title: string }[]
  unusedIds: string[]
}

export interface TagRepairCounts {
  merged: number
  edgesRepointed: number
  edgesDeleted: number
  renamed: number
  removedUnused: number
}

export interface TagRepairActions {
  createTaggedEdge(sourceNodeId: string, targetNodeId: string): Promise<unknown>
  deleteEdge(edgeId: string): Promise<unknown>
  deleteNode(nodeId: string): Promise<unknown>
  renameNode(nodeId: string, title: string): Promise<unknown>
}

/** A tag node's title as a tag: one leading "#" dropped, lower-cased. */
export function tagTitleKey(title: string): string {
  return normalizeTag(title)
}

const isTagNode = (node: Node) => node.node_type === 'tag'
const isTagged = (edge: Edge) => edge.link_type === 'tagged'

export function isTagRepairPlanEmpty(plan: TagRepairPlan): boolean {
  return plan.merges.length === 0 && plan.renames.length === 0 && plan.unusedIds.length === 0
}

function groupKey(node: Node): string {
  return `${node.workspace_id ?? ''}::${tagTitleKey(node.title)}`
}

/**
 * The edges a repair must plan on: the loaded ones, which are the current workspace's, and those of
 * every other workspace where duplicates stand. Planned on the loaded list alone, a merge there
 * would delete the dropped node and leave its notes' tag links pointing at it.
 */
export async function edgesForRepair(
  nodes: readonly Node[],
  loaded: readonly Edge[],
  currentWorkspaceId: string | null | undefined,
): Promise<Edge[]> {
  const sizes = new Map<string, number>()
  for (const node of nodes) if (isTagNode(node)) sizes.set(groupKey(node), (sizes.get(groupKey(node)) ?? 0) + 1)
  const current = workspaceOf(currentWorkspaceId)
  const others = new Set<string | null>()
  for (const node of nodes) {
    if (!isTagNode(node) || (sizes.get(groupKey(node)) ?? 0) < 2) continue
    const workspace = workspaceOf(node.workspace_id)
    if (workspace !== current) others.add(workspace)
  }
  const byId = new Map(loaded.map((edge) => [edge.id, edge]))
  for (const workspaceId of others) {
    for (const edge of await invoke('get_edges', { workspaceId })) if (!byId.has(edge.id)) byId.set(edge.id, edge)
  }
  return [...byId.values()]
}

export function planTagRepair(
  nodes: readonly Node[],
  edges: readonly Edge[],
  currentWorkspaceId: string | null | undefined,
): TagRepairPlan {
  const tagNodes = nodes.filter(isTagNode)
  // A Map keeps the groups in the order their first member stands in the store.
  const groups = new Map<string, Node[]>()
  for (const node of tagNodes) {
    const key = groupKey(node)
    const group = groups.get(key)
    if (group) group.push(node)
    else groups.set(key, [node])
  }

  const merges: TagMerge[] = []
  // Dropped node id -> the node it merges into.
  const mergedInto = new Map<string, string>()
  const deletedEdges = new Set<string>()
  for (const group of groups.values()) {
    const [keep, ...drops] = group
    if (keep === undefined || drops.length === 0) continue
    const dropIds = drops.map((n) => n.id)
    for (const id of dropIds) mergedInto.set(id, keep.id)
    const dropped = new Set(dropIds)
    const tagging = new Set(edges.filter((e) => isTagged(e) && e.target_node_id === keep.id).map((e) => e.source_node_id))
    const merge: TagMerge = { keepId: keep.id, dropIds, repointEdges: [], deleteEdgeIds: [] }
    for (const edge of edges) {
      if (!isTagged(edge) || !dropped.has(edge.target_node_id)) continue
      if (tagging.has(edge.source_node_id)) {
        merge.deleteEdgeIds.push(edge.id)
        deletedEdges.add(edge.id)
      } else {
        merge.repointEdges.push({ id: edge.id, sourceNodeId: edge.source_node_id })
        tagging.add(edge.source_node_id)
      }
    }
    merges.push(merge)
  }

  const remaining = tagNodes.filter((n) => !mergedInto.has(n.id))
  const renames = remaining.filter((n) => !n.title.startsWith('#')).map((n) => ({ id: n.id, title: `#${n.title}` }))

  // Uses are judged on the edges as the merges leave them: a dropped node's edge counts for the
  // node it merges into, a deleted duplicate not at all.
  const edgesAfter = edges
    .filter((e) => !deletedEdges.has(e.id))
    .map((e) => {
      const into = isTagged(e) ? mergedInto.get(e.target_node_id) : undefined
      return into === undefined ? e : { ...e, target_node_id: into }
    })
  const current = workspaceOf(currentWorkspaceId)
  const candidates = remaining.filter((n) => workspaceOf(n.workspace_id) === current).map((n) => n.id)
  const nodesAfter = nodes.filter((n) => !mergedInto.has(n.id))
  const unusedIds = findUnusedTagNodes(candidates, nodesAfter, edgesAfter)

  return { merges, renames, unusedIds }
}

/** Carries the plan out strictly in order; the first failing call rejects, and what was done stays. */
export async function applyTagRepair(plan: TagRepairPlan, actions: TagRepairActions): Promise<TagRepairCounts> {
  const counts: TagRepairCounts = { merged: 0, edgesRepointed: 0, edgesDeleted: 0, renamed: 0, removedUnused: 0 }
  for (const merge of plan.merges) {
    for (const edge of merge.repointEdges) {
      await actions.createTaggedEdge(edge.sourceNodeId, merge.keepId)
      await actions.deleteEdge(edge.id)
      counts.edgesRepointed++
    }
    for (const id of merge.deleteEdgeIds) {
      await actions.deleteEdge(id)
      counts.edgesDeleted++
    }
    for (const id of merge.dropIds) {
      await actions.deleteNode(id)
      counts.merged++
    }
  }
  for (const rename of plan.renames) {
    await actions.renameNode(rename.id, rename.title)
    counts.renamed++
  }
  for (const id of plan.unusedIds) {
    await actions.deleteNode(id)
    counts.removedUnused++
  }
  return counts
}
