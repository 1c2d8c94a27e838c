// What the storyline views do with the node list's requests: add, create, comment, remove and
// reorder members through the storyline service, so each change can be undone, with a notice of
// the outcome. Also the members of a storyline as the views show them.

import { computed, toValue, type ComputedRef, type MaybeRefOrGetter } from 'vue'
import type { CreateNodeInput, Node } from '../../bridge/contracts'
import { errorText } from '../../bridge/invoke'
import { i18n } from '../../i18n'
import type { StorylineService } from '../../stores/services'
import type { NotificationType } from '../../stores/notifications'
import { createStorylineComment, type StorylineCommentStore } from './createStorylineComment'

/** What the actions use of the nodes store. */
export interface StorylineNodeActionsStore extends StorylineCommentStore {
  createNode(input: CreateNodeInput): Promise<Node>
  addNodeToStoryline(storylineId: string, nodeId: string, position?: number): Promise<void>
  removeNodeFromStoryline(storylineId: string, nodeId: string): Promise<void>
  reorderStorylineNodes(storylineId: string, nodeIds: string[]): Promise<void>
}

export type ShowToast = (message: string, type: NotificationType) => void

export interface StorylineNodeActionsOptions {
  store: StorylineNodeActionsStore
  /** Without it the store's own operations are used, and nothing is recorded for undo. */
  storylineService?: Pick<StorylineService, 'addNode' | 'removeNode' | 'reorderNodes'> | null
  selectedStorylineId: MaybeRefOrGetter<string | null | undefined>
  storylineNodes: () => readonly Node[]
  showToast?: ShowToast | null
}

const t = i18n.global.t

// Looked up when shown, so a notice follows the language chosen since the module loaded.
const nodeActionTexts = {
  added: () => t('storyline.nodeAdded'),
  created: (title: string) => t('storyline.nodeCreated', { title }),
  commented: () => t('storyline.commentAdded'),
  addFailed: (error: string) => t('storyline.addNodeFailed', { error }),
  createFailed: (error: string) => t('storyline.createNodeFailed', { error }),
  commentFailed: (error: string) => t('storyline.createCommentFailed', { error }),
}

export function useStorylineNodeActions(options: StorylineNodeActionsOptions) {
  const { store } = options
  const service = options.storylineService ?? null
  const toast = (message: string, type: NotificationType) => options.showToast?.(message, type)
  const selected = () => toValue(options.selectedStorylineId) || null

  const add = (storylineId: string, nodeId: string, index: number) =>
    service ? service.addNode(storylineId, nodeId, index) : store.addNodeToStoryline(storylineId, nodeId, index)

  async function handleNodeAdd(index: number, nodeId: string): Promise<void> {
    const storylineId = selected()
    if (!storylineId) return
    try {
      await add(storylineId, nodeId, index)
    } catch (e) {
      console.error('Failed to add node:', e)
      toast(nodeActionTexts.addFailed(errorText(e)), 'error')
      return
    }
    toast(nodeActionTexts.added(), 'success')
  }

  async function handleNodeCreate(index: number, title: string): Promise<void> {
    const storylineId = selected()
    if (!storylineId) return
    try {
      const node = await store.createNode({ title, markdown_content: '', canvas_x: 0, canvas_y: 0 })
      await add(storylineId, node.id, index)
    } catch (e) {
      console.error('Failed to create node:', e)
      toast(nodeActionTexts.createFailed(errorText(e)), 'error')
      return
    }
    toast(nodeActionTexts.created(title), 'success')
  }

  async function handleCommentCreate(index: number, text: string, commentType = 'note'): Promise<void> {
    // The storyline may change while the comment is being made; it belongs where it was asked for.
    const storylineId = selected()
    if (!storylineId) return
    try {
      await createStorylineComment({
        store,
        storylineNodes: options.storylineNodes(),
        index,
        text,
        commentType,
        addToStoryline: (nodeId, gap) => add(storylineId, nodeId, gap),
      })
    } catch (e) {
      console.error('Failed to create comment:', e)
      toast(nodeActionTexts.commentFailed(errorText(e)), 'error')
      return
    }
    toast(nodeActionTexts.commented(), 'success')
  }

  async function handleNodeRemove(nodeId: string): Promise<void> {
    const storylineId = selected()
    if (!storylineId) return
    try {
      if (service) await service.removeNode(storylineId, nodeId)
      else await store.removeNodeFromStoryline(storylineId, nodeId)
    } catch (e) {
      console.error('Failed to remove node:', e)
    }
  }

  async function handleNodeReorder(nodeIds: string[]): Promise<void> {
    const storylineId = selected()
    if (!storylineId) return
    try {
      if (service) await service.reorderNodes(storylineId, [...nodeIds])
      else await store.reorderStorylineNodes(storylineId, [...nodeIds])
    } catch (e) {
      console.error('Failed to reorder nodes:', e)
    }
  }

  return { handleNodeAdd, handleNodeCreate, handleCommentCreate, handleNodeRemove, handleNodeReorder }
}

/**
 * Adds notes to a storyline one after another, each awaited before the next starts: the storyline's
 * links are made between the neighbours the previous addition left. With a gap the notes keep their
 * order there; without one each is appended. The first failure is thrown and the rest are not
 * tried; the notes added before it stay.
 */
export async function addNodesInOrder(
  add: (storylineId: string, nodeId: string, position?: number) => Promise<void>,
  storylineId: string,
  nodeIds: readonly string[],
  gap?: number | null,
): Promise<void> {
  let at = gap ?? undefined
  for (const nodeId of nodeIds) {
    await add(storylineId, nodeId, at)
    if (at !== undefined) at++
  }
}

/** What the member list reads of the nodes store. */
export interface StorylineMembersStore {
  readonly storylineNodes: ReadonlyMap<string, readonly string[]>
  readonly storylineNodesVersion: number
  getNode(id: string): Node | undefined
}

export interface StorylineMembers {
  /** The members the store holds, in storyline order. */
  nodes: ComputedRef<Node[]>
  /** Every member id, also of notes not loaded (another workspace's, or not loaded yet). */
  count: ComputedRef<number>
}

export function useStorylineMembers(
  store: StorylineMembersStore,
  storylineId: MaybeRefOrGetter<string | null | undefined>,
): StorylineMembers {
  const ids = computed(() => {
    // The counter moves whenever the member lists are loaded again, even when the map stays the same.
    void store.storylineNodesVersion
    const id = toValue(storylineId)
    return id ? store.storylineNodes.get(id) ?? [] : []
  })
  const nodes = computed(() => ids.value.flatMap((id) => store.getNode(id) ?? []))
  const count = computed(() => ids.value.length)
  return { nodes, count }
}
