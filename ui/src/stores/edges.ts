// The links of the current workspace, and the one place through which the interface creates,
// changes and deletes links in the database.

import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import type { CreateEdgeInput, Edge } from '../bridge/contracts'
import { errorText, invoke } from '../bridge/invoke'
import { storeLogger as log } from '../bridge/logger'
import { randomUuid } from '../bridge/uuid'
import { i18n } from '../i18n'
import { toast } from './notifications'
import { keepUnchanged } from './keepUnchanged'
import { workspaceOf } from './tags'
import { useWorkspacesStore } from './workspaces'

/** `raise`: reject with the native error text after the store's own handling (toast, local state). */
export interface RaiseOption {
  raise?: boolean
}

export type EdgeDirection = 'outgoing' | 'incoming' | 'both'

const entityLinkTypes = new Set(['mentions', 'appears_in', 'references', 'defines'])

const linkTypeOf = (type: string | null | undefined): string => type || 'related'

/**
 * Two edges with one key are one link: a directed edge by its ends in order, an undirected one by
 * its ends sorted as texts; the link type always counts.
 */
export function edgeKey(edge: Pick<Edge, 'source_node_id' | 'target_node_id' | 'link_type' | 'directed'>): string {
  const { source_node_id: s, target_node_id: t } = edge
  if (edge.directed !== false) return `${s}:${t}:${edge.link_type}`
  return s < t ? `${s}:${t}:${edge.link_type}` : `${t}:${s}:${edge.link_type}`
}

/** The default workspace is null on the wire; "default" names it too. */
const wireWorkspaceId = (id: string | null | undefined): string | null => (id && id !== 'default' ? id : null)

/** What the links need to know of the notes; the nodes store hands it over as it starts. */
export interface EdgeNotes {
  /** True while the notes failed to load: links then change on the page alone, nothing is stored. */
  offline(): boolean
  /** Whether the page holds this note. */
  has(noteId: string): boolean
  /** The native side rewrote these notes' texts: a deleted wikilink edge takes its links out of them. */
  takeRewrittenTexts(noteIds: readonly string[]): Promise<void>
}

// The notes whose texts the native side unlinks as it deletes the edge: the source's links to the
// target, and for an undirected (merged) edge the target's links to the source as well.
function unlinkedNotes(edge: Edge): string[] {
  if (edge.link_type !== 'wikilink') return []
  return edge.directed === false ? [edge.source_node_id, edge.target_node_id] : [edge.source_node_id]
}

const nowSeconds = () => Math.floor(Date.now() / 1000)

function pageOnlyEdge(input: CreateEdgeInput): Edge {
  return {
    id: randomUuid(),
    source_node_id: input.source_node_id,
    target_node_id: input.target_node_id,
    label: input.label ?? null,
    link_type: input.link_type ?? 'related',
    weight: 1,
    color: input.color ?? null,
    storyline_id: input.storyline_id ?? null,
    created_at: nowSeconds(),
    directed: input.directed ?? true,
  }
}

export const useEdgesStore = defineStore('edges', () => {
  // Replaced as a whole on every change: 50,000 links as deep proxies cost more than they give.
  const edges = shallowRef<Edge[]>([])
  const workspacesStore = useWorkspacesStore()
  const loading = ref(false)
  const error = ref<string | null>(null)
  let nodeExists: ((id: string) => boolean) | undefined
  let notes: EdgeNotes | undefined
  const offline = () => notes?.offline() === true
  // Only the latest load may fill the list: a slow answer for the workspace just left must not
  // replace the links of the one switched to.
  let loadGeneration = 0
  let latestLoad: Promise<void> = Promise.resolve()
  // Creations under way by source, target and type, so a second request for the same link joins
  // the first instead of failing on the database's uniqueness rule.
  const creating = new Map<string, Promise<Edge>>()

  function setNodeExistsCallback(test: (id: string) => boolean): void {
    nodeExists = test
  }

  function attachNotes(next: EdgeNotes): void {
    notes = next
  }

  function deduplicateEdgesLocal(list: readonly Edge[]): Edge[] {
    const seen = new Set<string>()
    const kept = list.filter((edge) => {
      const key = edgeKey(edge)
      if (seen.has(key)) return false
      seen.add(key)
      return true
    })
    const dropped = list.length - kept.length
    if (dropped > 0) log.info(`Deduplication removed ${dropped} edges (${list.length} -> ${kept.length})`)
    return kept
  }

  /**
   * Fills the list from kavex.db. When another load is asked for before this one is done, the
   * latest fills the list, and this call returns once that one has: afterwards the list holds at
   * least what kavex.db held when it was called. Without a workspace, the current one's.
   */
  async function loadEdges(
    workspaceId: string | null = workspaceOf(workspacesStore.currentWorkspaceId),
  ): Promise<void> {
    const load = fillFromDatabase(workspaceId)
    latestLoad = load
    await load
    for (let waited = load; latestLoad !== waited; ) {
      waited = latestLoad
      await waited
    }
  }

  async function fillFromDatabase(workspaceId: string | null): Promise<void> {
    const generation = ++loadGeneration
    loading.value = true
    error.value = null
    try {
      try {
        const merged = await invoke('merge_bidirectional_edges')
        if (merged > 0) log.info(`Merged ${merged} bidirectional edges`)
      } catch (e) {
        log.warn('Failed to merge bidirectional edges:', e)
      }
      const loaded = await invoke('get_edges', { workspaceId: wireWorkspaceId(workspaceId) })
      if (generation !== loadGeneration) return
      log.debug(`Loaded ${loaded.length} edges for workspace ${workspaceId}`)
      const shown = edges.value
      const kept = keepUnchanged(shown, deduplicateEdgesLocal(loaded))
      if (kept !== shown) edges.value = [...kept]
    } catch (e) {
      if (generation !== loadGeneration) return
      error.value = errorText(e)
      log.error('Failed to load edges:', e)
      edges.value = []
    } finally {
      if (generation === loadGeneration) loading.value = false
    }
  }

  /**
   * Puts what a save changed in the links in place, instead of loading every link again: each
   * edge of `added` replaces the one with its id, or joins the list when `shown` admits it, and
   * the ids of `removed` leave it.
   */
  function applyLinkChanges(added: readonly Edge[], removed: readonly string[], shown: (edge: Edge) => boolean): void {
    if (added.length === 0 && removed.length === 0) return
    const gone = new Set(removed)
    const changed = new Map(added.map((edge) => [edge.id, edge]))
    const next: Edge[] = []
    for (const edge of edges.value) {
      if (gone.has(edge.id)) continue
      const replaced = changed.get(edge.id)
      changed.delete(edge.id)
      next.push(replaced ?? edge)
    }
    for (const edge of changed.values()) if (shown(edge)) next.push(edge)
    edges.value = deduplicateEdgesLocal(next)
  }

  function findSameLink(source: string, target: string, linkType: string): Edge | undefined {
    return edges.value.find(
      (e) => e.source_node_id === source && e.target_node_id === target && linkTypeOf(e.link_type) === linkType,
    )
  }

  async function createEdge(input: CreateEdgeInput): Promise<Edge> {
    if (offline()) {
      const edge = pageOnlyEdge(input)
      edges.value = [...edges.value, edge]
      return edge
    }
    const { source_node_id: source, target_node_id: target } = input
    if (source === target) throw new Error('Cannot create self-referencing edge')
    const linkType = linkTypeOf(input.link_type)
    const existing = findSameLink(source, target, linkType)
    if (existing) {
      log.debug(`Edge already exists: ${source} -> ${target} (${linkType})`)
      return existing
    }
    if (nodeExists) {
      if (!nodeExists(source)) throw new Error(`Source node ${source} does not exist`)
      if (!nodeExists(target)) throw new Error(`Target node ${target} does not exist`)
    }
    const key = JSON.stringify([source, target, linkType])
    const pending = creating.get(key)
    if (pending) return pending
    const creation = (async () => {
      try {
        const edge = await invoke('create_edge', { input })
        edges.value = [...edges.value, edge]
        log.debug(`Created edge: ${source} -> ${target}`)
        return edge
      } catch (e) {
        log.error('Failed to create edge:', e)
        toast.error(i18n.global.t('toasts.linkCreateFailed'), errorText(e))
        throw e
      } finally {
        creating.delete(key)
      }
    })()
    creating.set(key, creation)
    return creation
  }

  function replaceEdge(id: string, change: Partial<Edge>): void {
    edges.value = edges.value.map((e) => (e.id === id ? { ...e, ...change } : e))
  }

  // Local-first: the change stays, but the user learns that the database did not take it.
  function reportUpdateFailure(what: string, e: unknown, options: RaiseOption): void {
    log.error(what, e)
    toast.error(i18n.global.t('toasts.linkUpdateFailed'), errorText(e))
    if (options.raise) throw errorText(e)
  }

  async function deleteEdge(id: string, options: RaiseOption = {}): Promise<void> {
    const removed = edges.value.flatMap((edge, index) => (edge.id === id ? [{ edge, index }] : []))
    edges.value = edges.value.filter((e) => e.id !== id)
    if (offline()) return
    const rewritten = removed.flatMap(({ edge }) => unlinkedNotes(edge))
    let failure: unknown = undefined
    try {
      await invoke('delete_edge', { id })
    } catch (e) {
      failure = e
      log.error('Failed to delete edge:', e)
      // The link is still in the database, so it stays on the canvas where it was.
      const next = [...edges.value]
      for (const { edge, index } of removed) {
        if (!next.some((other) => other.id === edge.id)) next.splice(Math.min(index, next.length), 0, edge)
      }
      edges.value = next
      toast.error(i18n.global.t('toasts.linkDeleteFailed'), errorText(e))
    }
    // Asked after a refusal too: the texts may have been saved before the row could not be deleted.
    if (rewritten.length > 0 && notes) await notes.takeRewrittenTexts(rewritten)
    if (failure !== undefined && options.raise) throw errorText(failure)
  }

  /**
   * Brings back a link deleted with its note. A link the list holds, under this id or another one
   * for the same ends and type, is still in kavex.db and is left as it is: a note's links outlive
   * its deletion, and its wikilinks are bound again as it returns. A refused restore is shown, and
   * the link is not drawn.
   */
  async function restoreEdge(edge: Edge): Promise<void> {
    // A link of a note that is gone again has nothing to join.
    if (notes && (!notes.has(edge.source_node_id) || !notes.has(edge.target_node_id))) return
    const present = (e: Edge) => e.id === edge.id
    if (offline()) {
      if (!edges.value.some(present)) edges.value = [...edges.value, edge]
      return
    }
    if (edges.value.some(present) || findSameLink(edge.source_node_id, edge.target_node_id, linkTypeOf(edge.link_type))) {
      return
    }
    try {
      await invoke('restore_edge', { edge })
    } catch (e) {
      log.error('Failed to restore edge:', e)
      toast.error(i18n.global.t('toasts.linkRestoreFailed'), errorText(e))
      return
    }
    if (!edges.value.some(present)) edges.value = [...edges.value, edge]
  }

  async function updateEdgeDirected(id: string, directed: boolean, options: RaiseOption = {}): Promise<void> {
    replaceEdge(id, { directed })
    if (offline()) return
    try {
      await invoke('update_edge_directed', { id, directed })
    } catch (e) {
      reportUpdateFailure('Failed to update edge directed:', e, options)
    }
  }

  async function updateEdgeLabel(id: string, label: string, options: RaiseOption = {}): Promise<void> {
    replaceEdge(id, { label })
    if (offline()) return
    try {
      await invoke('update_edge_label', { id, label })
    } catch (e) {
      reportUpdateFailure('Failed to update edge label:', e, options)
    }
  }

  /** Changes the list only when the database took the link type; a failure reaches the caller. */
  async function updateEdgeLinkType(id: string, linkType: string): Promise<void> {
    if (!offline()) await invoke('update_edge_link_type', { id, linkType })
    replaceEdge(id, { link_type: linkType })
  }

  /**
   * Changes the list only when the database took the colour; a failure always reaches the caller
   * with the native error text (`raise` is accepted for the same call shape as the other updates).
   */
  async function updateEdgeColor(id: string, color: string | null, _options: RaiseOption = {}): Promise<void> {
    try {
      if (!offline()) await invoke('update_edge_color', { id, color })
    } catch (e) {
      throw errorText(e)
    }
    replaceEdge(id, { color })
  }

  /** Drops the links with an end outside `nodeIds`; without them, outside the notes the page holds. */
  function cleanupOrphanEdges(nodeIds?: ReadonlySet<string>): number {
    const held = notes
    const live = (id: string) => (nodeIds ? nodeIds.has(id) : (held?.has(id) ?? true))
    const before = edges.value.length
    const kept = edges.value.filter((e) => live(e.source_node_id) && live(e.target_node_id))
    if (kept.length !== before) edges.value = kept
    return before - kept.length
  }

  async function deduplicateEdges(): Promise<number> {
    if (offline()) return 0
    let removedInDatabase = 0
    try {
      removedInDatabase = await invoke('deduplicate_edges')
      log.info(`Backend deduplication removed ${removedInDatabase} edges`)
    } catch (e) {
      log.error('Backend deduplication failed:', e)
    }
    const before = edges.value.length
    edges.value = deduplicateEdgesLocal(edges.value)
    return removedInDatabase + before - edges.value.length
  }

  async function cleanupOrphanEdgesDb(): Promise<number> {
    try {
      const count = await invoke('cleanup_orphan_edges')
      log.info(`Cleaned up ${count} orphan edges from database`)
      return count
    } catch (e) {
      log.error('Failed to cleanup orphan edges:', e)
      return 0
    }
  }

  function getEdge(id: string): Edge | undefined {
    return edges.value.find((e) => e.id === id)
  }

  function getEntityEdgesForNode(nodeId: string, direction: EdgeDirection = 'both'): Edge[] {
    return edges.value.filter((e) => {
      if (!entityLinkTypes.has(e.link_type)) return false
      const leaves = e.source_node_id === nodeId
      const enters = e.target_node_id === nodeId
      return direction === 'outgoing' ? leaves : direction === 'incoming' ? enters : leaves || enters
    })
  }

  return {
    edges,
    loading,
    error,
    loadEdges,
    applyLinkChanges,
    initialize: loadEdges,
    setNodeExistsCallback,
    attachNotes,
    createEdge,
    deleteEdge,
    restoreEdge,
    updateEdgeLinkType,
    updateEdgeColor,
    updateEdgeLabel,
    updateEdgeDirected,
    cleanupOrphanEdges,
    deduplicateEdges,
    deduplicateEdgesLocal,
    cleanupOrphanEdgesDb,
    getEdge,
    getEntityEdgesForNode,
  }
})
