// The link picker opened from a card's context menu: choose a note, and the card links to it.

import { ref, type Ref } from 'vue'
import { createLogger } from '../../bridge/logger'

const log = createLogger('LinkPicker')

export interface LinkPickerOptions {
  contextMenuNodeId: Readonly<Ref<string | null>>
  closeContextMenu: () => void
  /** Creates the link source -> target; the canvas passes one with link type "related". */
  createEdge: (sourceId: string, targetId: string) => Promise<unknown>
}

export function useLinkPicker({ contextMenuNodeId, closeContextMenu, createEdge }: LinkPickerOptions) {
  const showLinkPicker = ref(false)
  const linkPickerSourceNodeId = ref<string | null>(null)

  function openLinkPicker(): void {
    linkPickerSourceNodeId.value = contextMenuNodeId.value
    showLinkPicker.value = true
    closeContextMenu()
  }

  function closeLinkPicker(): void {
    showLinkPicker.value = false
    linkPickerSourceNodeId.value = null
  }

  async function linkToNode(targetId: string): Promise<void> {
    const source = linkPickerSourceNodeId.value
    if (source !== null) {
      try {
        await createEdge(source, targetId)
      } catch (e) {
        log.error('Failed to create edge:', e)
      }
    }
    closeLinkPicker()
  }

  return { showLinkPicker, linkPickerSourceNodeId, openLinkPicker, closeLinkPicker, linkToNode }
}
