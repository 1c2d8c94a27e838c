// Exclusive locks on the files of notes under edit, so another program cannot write a file while
// its note is open here. Notes without a file need no lock.

import { ref } from 'vue'
import type { Node } from '../bridge/contracts'
import { acquireEditLock, checkFileAvailable, errorText, releaseEditLock } from '../bridge/invoke'
import { storeLogger } from '../bridge/logger'
import { t } from '../i18n/translate'
import { toast } from './notifications'
import type { NodesStore } from './nodes'
import { onePerStore } from './onePerStore'

export interface EditLockHost {
  getNode(id: string): Node | undefined
}

export function useEditLocks(host: EditLockHost) {
  const lockedNodeIds = ref(new Set<string>())

  /** Whether the note's file is free now; a failed check answers true so editing is not blocked. */
  async function isNodeEditable(nodeId: string): Promise<boolean> {
    const path = host.getNode(nodeId)?.file_path
    if (!path) return true
    try {
      return await checkFileAvailable(path)
    } catch (e) {
      storeLogger.error('Failed to check file availability:', e)
      return true
    }
  }

  /** True when editing may begin; a refused lock shows why and answers false, never throws. */
  async function startEditing(nodeId: string): Promise<boolean> {
    const node = host.getNode(nodeId)
    if (!node?.file_path) return true
    try {
      await acquireEditLock(nodeId)
    } catch (e) {
      const text = errorText(e)
      if (text.includes('being edited')) {
        toast.error(t('vaultSync.cannotEdit', { title: node.title }), t('vaultSync.openElsewhere'))
      } else {
        toast.error(t('vaultSync.lockFailed'), text)
      }
      return false
    }
    lockedNodeIds.value.add(nodeId)
    storeLogger.debug(`Acquired edit lock for node: ${node.title}`)
    return true
  }

  async function stopEditing(nodeId: string): Promise<void> {
    if (!lockedNodeIds.value.has(nodeId)) return
    try {
      await releaseEditLock(nodeId)
    } catch (e) {
      storeLogger.error('Failed to release edit lock:', e)
      return
    }
    lockedNodeIds.value.delete(nodeId)
    storeLogger.debug(`Released edit lock for node: ${nodeId}`)
  }

  return {
    lockedNodeIds,
    isNodeEditable,
    startEditing,
    stopEditing,
    hasEditLock: (nodeId: string): boolean => lockedNodeIds.value.has(nodeId),
  }
}

export type EditLocks = ReturnType<typeof useEditLocks>

/** The edit locks this nodes store's page holds, made on first use. */
export const editLocksOf = onePerStore(
  (nodes: Pick<NodesStore, 'getNode'>): EditLocks => useEditLocks({ getNode: (id) => nodes.getNode(id) }),
)
