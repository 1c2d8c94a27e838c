// Linking notes to entity notes (characters, places, citations, terms, items) from the context
// menu, the entities each card shows, and the jump to an entity from its badge.

import { computed, toValue, type MaybeRefOrGetter, type Ref } from 'vue'
import { errorText } from '../../bridge/invoke'
import type { Edge, Node } from '../../bridge/contracts'
import { t } from '../../i18n/translate'
import { ENTITY_TYPES, isEntityLinkType } from '../../stores/entities'
import { unwrappedNodes } from '../../stores/unwrapped'
import { entityStyle } from '../cards/entityStyles'

type ToastType = 'info' | 'success' | 'warning' | 'error'

export interface EntityLinkingStore {
  /**
   * The notes of the current view, followed as they change. A note's type is read untracked: the
   * list is expected to be a new one whenever a type changes, as the nodes store's filtered list is.
   */
  filteredNodes: MaybeRefOrGetter<readonly Node[]>
  /** The current workspace's links, when the canvas has them: the entities are then read from them. */
  getEdges?: () => readonly Edge[]
  getLinkedEntities: (nodeId: string) => Node[]
  selectNode: (id: string | null) => void
  createEntityNode: (type: string, title: string) => Promise<Node>
  linkToEntity: (sourceId: string, entityId: string) => Promise<unknown>
  getNode: (id: string) => Node | undefined
}

export interface EntityLinkingOptions {
  store: EntityLinkingStore
  affectedNodeIds: Readonly<Ref<readonly string[]>>
  close: () => void
  showToast?: (message: string, type: ToastType) => void
}

export function newEntityTitle(type: string): string {
  return t(entityStyle(type).newTitleKey)
}

export const ZOOM_TO_NODE_EVENT = 'zoom-to-node'

const entityTypes: ReadonlySet<string> = new Set(ENTITY_TYPES)
const none = Object.freeze([]) as unknown as Node[]

export function useEntityLinking({ store, affectedNodeIds, close, showToast }: EntityLinkingOptions) {
  const toast = (message: string, type: ToastType) => showToast?.(message, type)

  // Only notes of the view that have entities and are no entity themselves have an entry. With
  // the links at hand the map is made in one pass over them; asking the store note by note scans
  // every link and every note once per note, which a large view cannot afford.
  const linkedEntitiesMap = computed(() => {
    const map = new Map<string, Node[]>()
    const nodes = toValue(store.filteredNodes)
    if (!store.getEdges) {
      for (const raw of unwrappedNodes(nodes)) {
        if (entityTypes.has(raw.node_type)) continue
        const linked = store.getLinkedEntities(raw.id)
        if (linked.length > 0) map.set(raw.id, linked)
      }
      return map
    }
    const bySource = new Map<string, Node[]>()
    for (const e of store.getEdges()) {
      if (!isEntityLinkType(e.link_type)) continue
      const target = store.getNode(e.target_node_id)
      if (!target) continue
      const list = bySource.get(e.source_node_id)
      if (list) list.push(target)
      else bySource.set(e.source_node_id, [target])
    }
    if (bySource.size === 0) return map
    for (const raw of unwrappedNodes(nodes)) {
      const linked = bySource.get(raw.id)
      if (linked && !entityTypes.has(raw.node_type)) map.set(raw.id, linked)
    }
    return map
  })

  function getLinkedEntities(id: string): Node[] {
    return linkedEntitiesMap.value.get(id) ?? none
  }

  function flyTo(id: string): void {
    window.dispatchEvent(new CustomEvent(ZOOM_TO_NODE_EVENT, { detail: { nodeId: id } }))
  }

  function handleEntityClick(entityId: string): void {
    store.selectNode(entityId)
    flyTo(entityId)
  }

  async function linkToEntity(entityId: string): Promise<void> {
    // Closing the menu clears its list; the loop works on the list as it was when asked.
    const affected = [...affectedNodeIds.value]
    for (const id of affected) {
      try {
        await store.linkToEntity(id, entityId)
      } catch (e) {
        console.error('Failed to link to entity:', e)
      }
    }
    const title = store.getNode(entityId)?.title || t('entities.fallbackTitle')
    toast(t('entities.linked', { n: affected.length, title }), 'success')
    close()
  }

  async function handleCreateEntity(type: string): Promise<void> {
    const affected = [...affectedNodeIds.value]
    const title = newEntityTitle(type)
    let entity: Node
    try {
      entity = await store.createEntityNode(type, title)
      for (const id of affected) await store.linkToEntity(id, entity.id)
    } catch (e) {
      toast(t('entities.createFailed', { error: errorText(e) }), 'error')
      close()
      return
    }
    toast(t('entities.created', { title, n: affected.length }), 'success')
    close()
    store.selectNode(entity.id)
    flyTo(entity.id)
  }

  return { linkedEntitiesMap, getLinkedEntities, handleEntityClick, linkToEntity, handleCreateEntity }
}
