// Whether the side preview of the first selected note shows. It opens by itself only while cards
// are too small to read (collapsed, or drawn as bubbles) and exactly one note is selected; the
// context menu and a short suppression after a right-click keep it shut.

import { computed, nextTick, ref, shallowRef, watch, type Ref } from 'vue'
import type { Node } from '../bridge/contracts'

/** How long a suppression keeps the panel shut whatever the selection does. */
export const PREVIEW_SUPPRESS_MS = 500

export interface PreviewPanelOptions {
  selectedNodeIds: Readonly<Ref<readonly string[]>>
  /** Cards collapsed or bubble mode on. */
  isCollapsed: Readonly<Ref<boolean>>
  contextMenuVisible: Readonly<Ref<boolean>>
  getNode: (id: string) => Node | undefined
  zoomToNode: (id: string, zoom: number) => void
}

export function usePreviewPanel(o: PreviewPanelOptions) {
  const showPreviewPanel = ref(false)
  let suppressedUntil = 0

  function evaluate(): void {
    const selected = o.selectedNodeIds.value
    if (selected.length === 0 || o.contextMenuVisible.value || Date.now() < suppressedUntil) {
      showPreviewPanel.value = false
      return
    }
    if (o.isCollapsed.value && selected.length === 1) showPreviewPanel.value = true
  }

  // The selection's contents, not only its identity: the store changes the list in place.
  watch([() => [...o.selectedNodeIds.value], o.isCollapsed, o.contextMenuVisible], evaluate, { immediate: true })

  const firstSelectedId = computed(() => o.selectedNodeIds.value[0] ?? null)
  const previewNode = shallowRef<Node | null>(null)
  watch(
    firstSelectedId,
    (id) => {
      previewNode.value = id === null ? null : (o.getNode(id) ?? null)
    },
    { immediate: true },
  )

  function closePreviewPanel(): void {
    showPreviewPanel.value = false
  }

  function zoomToPreviewNode(): void {
    const id = o.selectedNodeIds.value[0]
    if (id === undefined) return
    showPreviewPanel.value = false
    void nextTick(() => o.zoomToNode(id, 1))
  }

  function suppressPreviewPanel(): void {
    suppressedUntil = Date.now() + PREVIEW_SUPPRESS_MS
    showPreviewPanel.value = false
  }

  return { showPreviewPanel, previewNode, closePreviewPanel, zoomToPreviewNode, suppressPreviewPanel }
}
