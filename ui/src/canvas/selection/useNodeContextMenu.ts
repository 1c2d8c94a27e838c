// The state of a card's context menu: where it opened, on which card, and which cards it acts on.

import { computed, ref } from 'vue'

export interface NodeContextMenuOptions {
  getSelectedNodeIds: () => readonly string[]
}

export function useNodeContextMenu({ getSelectedNodeIds }: NodeContextMenuOptions) {
  const visible = ref(false)
  const position = ref({ x: 0, y: 0 })
  const nodeId = ref<string | null>(null)
  const storylineSubmenu = ref(false)
  const workspaceSubmenu = ref(false)
  const entitySubmenu = ref(false)
  const affectedNodeIds = ref<string[]>([])
  const nodeCount = computed(() => affectedNodeIds.value.length)

  function closeSubmenus(): void {
    storylineSubmenu.value = false
    workspaceSubmenu.value = false
    entitySubmenu.value = false
  }

  /** A right-click on one of several selected cards acts on the whole selection, else on that card. */
  function open(event: MouseEvent, id: string): void {
    nodeId.value = id
    position.value = { x: event.clientX, y: event.clientY }
    visible.value = true
    closeSubmenus()
    const selection = getSelectedNodeIds()
    affectedNodeIds.value = selection.length > 1 && selection.includes(id) ? [...selection] : [id]
  }

  function close(): void {
    visible.value = false
    closeSubmenus()
    nodeId.value = null
    affectedNodeIds.value = []
  }

  return {
    visible,
    position,
    nodeId,
    storylineSubmenu,
    workspaceSubmenu,
    entitySubmenu,
    affectedNodeIds,
    nodeCount,
    open,
    close,
  }
}
