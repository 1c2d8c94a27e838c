// Hashtags in note text become stored tags and tag nodes: small notes of type "tag", one per
// workspace and tag, joined to every carrying note by a "tagged" link.

import { invoke } from '../bridge/invoke'
import type { CreateEdgeInput, CreateNodeInput, Edge, Node } from '../bridge/contracts'
import { createLogger } from '../bridge/logger'
import { codeOnlyHashtags, extractHashtags } from '../text/hashtags'

const tagsLog = createLogger('Tags')

/** A note is shared-tagged when at least this many notes carry the tag. */
export const SHARED_TAG_THRESHOLD = 2

export const TAG_NODE_WIDTH = 70
export const TAG_NODE_HEIGHT = 22
const tagNodeGap = 80
const defaultWidth = 200

export function normalizeTag(tag: string): string {
  return (tag.startsWith('#') ? tag.slice(1) : tag).toLowerCase()
}

/** "default", empty and absent all mean the default workspace. */
export function workspaceOf(id: string | null | undefined): string | null {
  return id === undefined || id === null || id === '' || id === 'default' ? null : id
}

/** The stored list's items; text that is not a JSON array counts as no tags. */
export function parseStoredTags(node: Pick<Node, 'id' | 'tags'>, warn = false): unknown[] | null {
  if (node.tags === null || node.tags === undefined || node.tags === '') return []
  try {
    const value: unknown = JSON.parse(node.tags)
    return Array.isArray(value) ? value : []
  } catch {
    if (warn) tagsLog.warn(`Invalid JSON in tags for node ${node.id}, resetting`)
    return null
  }
}

const textItems = (items: readonly unknown[]): string[] =>
  items.filter((t): t is string => typeof t === 'string')

export function storedTextTags(node: Pick<Node, 'id' | 'tags'>, warn = false): string[] {
  return textItems(parseStoredTags(node, warn) ?? [])
}

export interface HashtagDiff {
  tags: string[]
  added: string[]
  removed: string[]
}

/** Tags the text no longer has go; tags that never came from the text stay. Exact comparison. */
export function diffHashtags(oldText: string | null | undefined, newText: string, storedTags: readonly string[]): HashtagDiff {
  const before = extractHashtags(oldText ?? '')
  const after = extractHashtags(newText)
  const afterSet = new Set(after)
  const removed = before.filter((t) => !afterSet.has(t))
  const removedSet = new Set(removed)
  const kept = storedTags.filter((t) => !removedSet.has(t))
  const storedSet = new Set(storedTags)
  const added = after.filter((t) => !storedSet.has(t))
  const keptSet = new Set(kept)
  return { tags: [...kept, ...after.filter((t) => !keptSet.has(t))], added, removed }
}

export interface TagApi {
  getOrCreateTagNode(tag: string, forNodeId?: string): Promise<Node>
  createTagEdges(nodeId: string, tags: readonly string[]): Promise<void>
  getTagNodes(): Node[]
}

export type RemoveTagEdges = (nodeId: string, removedTags: readonly string[]) => Promise<void>

/** Makes the note's hashtags its stored tags, with tag links for the added and none for the removed. */
export async function syncNoteTags(
  note: Node,
  newText: string,
  tagApi?: TagApi | null,
  oldText?: string | null,
  removeTagEdges?: RemoveTagEdges | null,
): Promise<void> {
  const items = parseStoredTags(note, true) ?? []
  const diff = diffHashtags(oldText, newText, textItems(items))
  // Items that are not texts ride along where they stood.
  const removedSet = new Set(diff.removed)
  const kept = items.filter((t) => typeof t !== 'string' || !removedSet.has(t))
  const keptText = new Set(textItems(kept))
  const next = [...kept, ...diff.tags.filter((t) => !keptText.has(t))]
  if (diff.added.length === 0 && diff.removed.length === 0 && next.length === items.length) return
  note.tags = JSON.stringify(next)
  try {
    await invoke('update_node_tags', { id: note.id, tags: next as string[] })
  } catch (e) {
    console.error('Failed to update tags:', e)
  }
  if (tagApi && diff.added.length > 0) {
    try {
      await tagApi.createTagEdges(note.id, diff.added)
    } catch (e) {
      console.error('Failed to create tag edges:', e)
    }
  }
  if (removeTagEdges && diff.removed.length > 0) {
    try {
      await removeTagEdges(note.id, diff.removed)
    } catch (e) {
      console.error('Failed to remove tag edges:', e)
    }
  }
}

export interface TagNodeHost {
  getNodes(): readonly Node[]
  getCurrentWorkspaceId(): string | null
  createNode(input: CreateNodeInput): Promise<Node>
  getEdges(): readonly Edge[]
  createEdge(input: CreateEdgeInput): Promise<Edge>
}

const isTagNode = (n: Node) => n.node_type === 'tag'

export function useTagNodes(host: TagNodeHost): TagApi {
  // Keyed by the JSON of [workspace, key]: concurrent callers share one creation.
  const inFlight = new Map<string, Promise<Node>>()

  function getOrCreateTagNode(tag: string, forNodeId?: string): Promise<Node> {
    const key = normalizeTag(tag)
    const nodes = host.getNodes()
    const owner = forNodeId === undefined ? undefined : nodes.find((n) => n.id === forNodeId)
    const workspace = workspaceOf(owner ? owner.workspace_id : host.getCurrentWorkspaceId())
    const existing = nodes.find(
      (n) => isTagNode(n) && workspaceOf(n.workspace_id) === workspace && normalizeTag(n.title) === key,
    )
    if (existing) return Promise.resolve(existing)
    const flightKey = JSON.stringify([workspace, key])
    const pending = inFlight.get(flightKey)
    if (pending) return pending
    const x = owner ? owner.canvas_x + (owner.width || defaultWidth) + tagNodeGap : 100
    const y = owner ? owner.canvas_y : 100
    const creation = host
      .createNode({
        title: `#${tag}`,
        node_type: 'tag',
        canvas_x: x,
        canvas_y: y,
        width: TAG_NODE_WIDTH,
        height: TAG_NODE_HEIGHT,
        workspace_id: workspace ?? 'default',
      })
      .finally(() => inFlight.delete(flightKey))
    inFlight.set(flightKey, creation)
    return creation
  }

  async function createTagEdges(nodeId: string, tags: readonly string[]): Promise<void> {
    const edges = host.getEdges()
    for (const tag of tags) {
      const tagNode = await getOrCreateTagNode(tag, nodeId)
      const linked = edges.some(
        (e) => e.link_type === 'tagged' && e.source_node_id === nodeId && e.target_node_id === tagNode.id,
      )
      if (!linked) {
        await host.createEdge({ source_node_id: nodeId, target_node_id: tagNode.id, link_type: 'tagged' })
      }
    }
  }

  return {
    getOrCreateTagNode,
    createTagEdges,
    getTagNodes: () => host.getNodes().filter(isTagNode),
  }
}

export interface TagCleanupHost {
  getNodes(): readonly Node[]
  getEdges(): readonly Edge[]
  deleteEdge(id: string): Promise<void>
  /** The nodes store's full deletion: command, local removal, its error toast. */
  deleteNode(id: string): Promise<void>
}

/** Drops the note's links to the removed tags, then every tag node nothing links to any more. */
export async function removeTagEdges(host: TagCleanupHost, nodeId: string, removedTags: readonly string[]): Promise<void> {
  if (removedTags.length === 0) return
  const keys = new Set(removedTags.map(normalizeTag))
  const candidates = host.getNodes().filter((n) => isTagNode(n) && keys.has(normalizeTag(n.title)))
  const candidateIds = new Set(candidates.map((n) => n.id))
  const mine = host
    .getEdges()
    .filter((e) => e.link_type === 'tagged' && e.source_node_id === nodeId && candidateIds.has(e.target_node_id))
  const dropped = new Set(mine.map((e) => e.id))
  for (const edge of mine) await host.deleteEdge(edge.id)
  for (const candidate of candidates) {
    const reached = host
      .getEdges()
      .some((e) => e.link_type === 'tagged' && e.target_node_id === candidate.id && !dropped.has(e.id))
    if (!reached) await host.deleteNode(candidate.id)
  }
}

/** The targets of the notes' "tagged" links, taken before the notes go. */
export function tagTargetsOf(edges: readonly Edge[], nodeIds: ReadonlySet<string>): string[] {
  const targets = new Set<string>()
  for (const e of edges) if (e.link_type === 'tagged' && nodeIds.has(e.source_node_id)) targets.add(e.target_node_id)
  return [...targets]
}

/**
 * Of the given ids, those of loaded notes that no "tagged" link from a loaded note points to. A
 * link whose source is gone does not count: the native side keeps a deleted note's links.
 */
export function findUnusedTagNodes(ids: readonly string[], nodes: readonly Node[], edges: readonly Edge[]): string[] {
  const loaded = new Set(nodes.map((n) => n.id))
  const used = new Set<string>()
  for (const e of edges) if (e.link_type === 'tagged' && loaded.has(e.source_node_id)) used.add(e.target_node_id)
  return ids.filter((id) => loaded.has(id) && !used.has(id))
}

/** Deletes the candidate tag nodes that no present note links to any more. */
export async function deleteEmptiedTagNodes(host: TagCleanupHost, candidates: readonly string[]): Promise<void> {
  for (const id of candidates) {
    const nodes = host.getNodes()
    const present = new Set(nodes.map((n) => n.id))
    if (!present.has(id)) continue
    const reached = host
      .getEdges()
      .some((e) => e.link_type === 'tagged' && e.target_node_id === id && present.has(e.source_node_id))
    if (reached) continue
    try {
      await host.deleteNode(id)
    } catch (e) {
      tagsLog.error('Could not delete an emptied tag node:', e)
    }
  }
}

export type TagWriter = (nodeId: string, tags: string[]) => Promise<unknown>

/** Stores the text's hashtags that a note's tags lack; a note counts only once its write succeeded. */
export async function backfillTagsFromContent(notes: readonly Node[], writer: TagWriter): Promise<number> {
  const work: { note: Node; tags: string[] }[] = []
  for (const note of notes) {
    if (!note.markdown_content) continue
    const stored = storedTextTags(note)
    const have = new Set(stored)
    const missing = extractHashtags(note.markdown_content).filter((t) => !have.has(t))
    if (missing.length > 0) work.push({ note, tags: [...stored, ...missing] })
  }
  let changed = 0
  for (const { note, tags } of work) {
    try {
      await writer(note.id, tags)
    } catch {
      continue
    }
    note.tags = JSON.stringify(tags)
    changed++
  }
  return changed
}

/** Takes back stored tags that were once read from code in the note's text. */
export async function withdrawCodeTags(
  notes: readonly Node[],
  updateTags: TagWriter,
  removeEdges: RemoveTagEdges,
): Promise<number> {
  let changed = 0
  for (const note of notes) {
    if (isTagNode(note) || !note.markdown_content) continue
    const items = parseStoredTags(note)
    if (items === null || items.length === 0) continue
    const fromCode = new Set(codeOnlyHashtags(note.markdown_content))
    const withdrawn = textItems(items).filter((t) => fromCode.has(t))
    if (withdrawn.length === 0) continue
    const withdrawnSet = new Set(withdrawn)
    try {
      await updateTags(note.id, textItems(items).filter((t) => !withdrawnSet.has(t)))
      changed++
      await removeEdges(note.id, withdrawn)
    } catch {
      // This note's tags stay as they are; the next note follows.
    }
  }
  return changed
}

/** The normalised tags that at least two notes carry. */
export function sharedTags(notes: readonly Node[]): Set<string> {
  const counts = new Map<string, number>()
  for (const note of notes) {
    if (isTagNode(note)) continue
    const own = new Set(storedTextTags(note).map(normalizeTag))
    for (const tag of own) counts.set(tag, (counts.get(tag) ?? 0) + 1)
  }
  const shared = new Set<string>()
  for (const [tag, count] of counts) if (count >= SHARED_TAG_THRESHOLD) shared.add(tag)
  return shared
}

/** Tag links for every shared tag of the workspace; a tag one note carries gets none here. */
export async function syncAllTagNodes(notes: readonly Node[], tagApi: TagApi, workspaceId: string | null): Promise<void> {
  const workspace = workspaceOf(workspaceId)
  const selected = notes.filter((n) => workspaceOf(n.workspace_id) === workspace)
  const shared = sharedTags(selected)
  for (const note of selected) {
    if (isTagNode(note) || !note.tags) continue
    try {
      const items = storedTextTags(note).filter((t) => shared.has(normalizeTag(t)))
      if (items.length > 0) await tagApi.createTagEdges(note.id, items)
    } catch {
      // Tried again by the next bulk pass.
    }
  }
}
