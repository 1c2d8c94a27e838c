// The tag work that follows the nodes store's changes: a note's hashtags kept as its stored tags
// and tag links as its text changes, tag nodes nothing links to any more taken away, and the passes
// over every note after loading (hashtags stored, tags once read from code withdrawn, tag links
// for the tags several notes share).

import type { Node } from '../bridge/contracts'
import { invoke } from '../bridge/invoke'
import { createLogger } from '../bridge/logger'
import { useEdgesStore } from './edges'
import type { NodesStore } from './nodes'
import { onePerStore } from './onePerStore'
import {
  backfillTagsFromContent,
  deleteEmptiedTagNodes,
  removeTagEdges,
  syncAllTagNodes,
  syncNoteTags,
  tagTargetsOf,
  useTagNodes,
  withdrawCodeTags,
  type TagCleanupHost,
} from './tags'

const log = createLogger('Tags')
const nodesLog = createLogger('Nodes')

/** What the tag work reads and changes of the nodes store. */
export type TagSyncNodes = Pick<
  NodesStore,
  'nodes' | 'filteredNodes' | 'currentWorkspaceId' | 'createNode' | 'deleteNode' | 'updateNodeTags'
>

export interface TagSync {
  /** After a save of the note's text: its tags follow the hashtags the text gained and lost. */
  textChanged(note: Node, text: string, oldText: string | null | undefined): Promise<void>
  /** After a note was made with a text: its hashtags get tag links. */
  created(note: Node): Promise<void>
  /** The tag nodes these notes link to, read before they go. */
  targetsOf(noteIds: readonly string[]): string[]
  /** Deletes those of the tag nodes that no present note links to any more. */
  dropEmptied(targets: readonly string[]): Promise<void>
  /** Stores the hashtags of the texts that the notes' tags lack, and announces how many notes changed. */
  backfill(notes: readonly Node[]): Promise<void>
  /** Takes back, in the notes on show, stored tags that were once read from code in their text. */
  withdrawCodeTags(): Promise<void>
  /** Tag links for every tag that two notes of the current workspace share. */
  syncAll(): Promise<void>
}

/** The tag work of this nodes store, made on first use. */
export const tagSyncOf = onePerStore(tagSyncOver)

function tagSyncOver(nodes: TagSyncNodes): TagSync {
  const edges = useEdgesStore()
  const tagApi = useTagNodes({
    getNodes: () => nodes.nodes,
    getCurrentWorkspaceId: () => nodes.currentWorkspaceId,
    createNode: (input) => nodes.createNode(input),
    getEdges: () => edges.edges,
    createEdge: (input) => edges.createEdge(input),
  })
  const cleanup: TagCleanupHost = {
    getNodes: () => nodes.nodes,
    getEdges: () => edges.edges,
    deleteEdge: (id) => edges.deleteEdge(id),
    deleteNode: (id) => nodes.deleteNode(id),
  }
  const removeEdges = (nodeId: string, removed: readonly string[]) => removeTagEdges(cleanup, nodeId, removed)

  async function syncAll(): Promise<void> {
    await syncAllTagNodes(nodes.nodes, tagApi, nodes.currentWorkspaceId)
  }

  return {
    textChanged: (note, text, oldText) => syncNoteTags(note, text, tagApi, oldText, removeEdges),
    created: (note) => syncNoteTags(note, note.markdown_content ?? '', tagApi),
    targetsOf: (noteIds) => tagTargetsOf(edges.edges, new Set(noteIds)),
    dropEmptied: (targets) => deleteEmptiedTagNodes(cleanup, targets),
    async backfill(notes) {
      try {
        const count = await backfillTagsFromContent(notes, (id, tags) => invoke('update_node_tags', { id, tags }))
        if (count === 0) return
        nodesLog.debug(`Backfilled tags on ${count} nodes`)
        window.dispatchEvent(new CustomEvent('kavex-tags-backfilled', { detail: count }))
        // The notes that just got their tags may now share them.
        syncAll().catch((e) => log.error('Edge sync failed:', e))
      } catch (e) {
        nodesLog.error('Tag backfill failed:', e)
      }
    },
    async withdrawCodeTags() {
      try {
        const count = await withdrawCodeTags(
          nodes.filteredNodes,
          (id, tags) => nodes.updateNodeTags(id, tags, { raise: true }),
          removeEdges,
        )
        if (count > 0) log.debug(`Withdrew tags read from code on ${count} nodes`)
      } catch (e) {
        log.error('Withdrawing tags read from code failed:', e)
      }
    },
    syncAll,
  }
}
