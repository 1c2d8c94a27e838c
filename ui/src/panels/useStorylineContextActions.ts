// The card context menu's storyline and workspace commands: add the notes it acts on to a
// storyline, start a storyline from them, or send them to another workspace.

import { toValue, type MaybeRefOrGetter } from 'vue'
import type { Node, Storyline } from '../bridge/contracts'
import { errorText } from '../bridge/invoke'
import { i18n } from '../i18n'
import type { NotificationType } from '../stores/notifications'

const t = i18n.global.t

/** What the actions use of the nodes store. */
export interface StorylineContextStore {
  readonly selectedNodeIds: readonly string[]
  readonly workspaces: readonly { id: string; name: string }[]
  getNode(id: string): Node | undefined
  addNodeToStoryline(storylineId: string, nodeId: string): Promise<void>
  createStoryline(title: string): Promise<Storyline>
  moveNodesToWorkspace(ids: readonly string[], workspaceId: string | null): Promise<void>
}

export interface StorylineContextActionsOptions {
  store: StorylineContextStore
  /** The note the menu was opened on. */
  contextMenuNodeId: MaybeRefOrGetter<string | null>
  getAffectedNodeIds?: () => readonly string[]
  closeContextMenu: () => void
  showToast: (message: string, type: NotificationType) => void
}

export function useStorylineContextActions(options: StorylineContextActionsOptions) {
  const { store, closeContextMenu, showToast } = options

  // The menu's own list when it has one; else the selection when the menu's note is part of a
  // larger one; else that note alone.
  function affected(): string[] {
    const given = options.getAffectedNodeIds?.() ?? []
    if (given.length > 0) return [...given]
    const id = toValue(options.contextMenuNodeId)
    if (!id) return []
    const selection = store.selectedNodeIds
    return selection.length > 1 && selection.includes(id) ? [...selection] : [id]
  }

  async function addNodeToStoryline(storylineId: string): Promise<void> {
    const ids = affected()
    if (ids.length === 0) return
    try {
      for (const id of ids) await store.addNodeToStoryline(storylineId, id)
    } catch (e) {
      console.error('Failed to add nodes to storyline:', e)
      showToast(t('storylineActions.addFailed', { error: errorText(e) }), 'error')
      return
    }
    showToast(t('storylineActions.added', { n: ids.length }), 'success')
    closeContextMenu()
  }

  async function createStorylineFromNode(): Promise<void> {
    const ids = affected()
    const first = ids.length > 0 ? store.getNode(ids[0]!) : undefined
    if (!first) return
    const title = ids.length > 1
      ? t('storylineActions.titleMany', { n: ids.length })
      : t('storylineActions.titleOne', { title: first.title })
    try {
      const storyline = await store.createStoryline(title)
      for (const id of ids) await store.addNodeToStoryline(storyline.id, id)
    } catch (e) {
      console.error('Failed to create storyline:', e)
      showToast(t('storylineActions.failed', { error: errorText(e) }), 'error')
      return
    }
    showToast(t('storylineActions.created', { n: ids.length }), 'success')
    closeContextMenu()
  }

  /** `workspaceId` null (or left out) sends the notes to the default workspace. */
  async function moveNodesToWorkspace(workspaceId: string | null = null): Promise<void> {
    const ids = affected()
    if (ids.length === 0) return
    try {
      await store.moveNodesToWorkspace(ids, workspaceId)
    } catch (e) {
      console.error('Failed to move nodes:', e)
      showToast(t('storylineActions.failed', { error: errorText(e) }), 'error')
      return
    }
    const name = workspaceId === null
      ? t('contextMenu.defaultWorkspace')
      : store.workspaces.find((w) => w.id === workspaceId)?.name ?? t('storylineActions.someWorkspace')
    showToast(t('storylineActions.moved', { n: ids.length, name }), 'success')
    closeContextMenu()
  }

  return { addNodeToStoryline, createStorylineFromNode, moveNodesToWorkspace }
}
