// The entities the reader's current section links to, grouped by kind, and the moves between the
// sections in which one of them occurs or onto the entity on the canvas.

import { computed, toValue, type MaybeRefOrGetter } from 'vue'
import type { Node } from '../../bridge/contracts'
import { ENTITY_TYPES, type EntityType } from '../../stores/entities'
import { useNodesStore } from '../../stores/nodes'

export type EntitiesByType = Record<EntityType, Node[]>
export type EntityDirection = 'next' | 'prev'

const isEntityType = (type: string): type is EntityType => (ENTITY_TYPES as readonly string[]).includes(type)

/**
 * `nodes` are the reader's members in order; `goToNode` takes a member index; `onClose` closes the
 * reader before the canvas is moved to an entity.
 */
export function useReaderEntities(
  nodes: MaybeRefOrGetter<readonly Node[]>,
  activeNodeIndex: MaybeRefOrGetter<number>,
  goToNode: (index: number) => void,
  onClose: () => void,
) {
  const store = useNodesStore()

  const currentNodeEntities = computed<Node[]>(() => {
    const member = toValue(nodes)[toValue(activeNodeIndex)]
    return member ? store.getLinkedEntities(member.id) : []
  })

  // Linked notes of other types count for `hasEntities` but belong to no group.
  const entitiesByType = computed<EntitiesByType>(() => {
    const groups = Object.fromEntries(ENTITY_TYPES.map((type) => [type, [] as Node[]])) as EntitiesByType
    for (const entity of currentNodeEntities.value) {
      if (isEntityType(entity.node_type)) groups[entity.node_type].push(entity)
    }
    return groups
  })

  const hasEntities = computed(() => currentNodeEntities.value.length > 0)

  /** Goes to the nearest section in that direction that links to the entity; stops at the ends. */
  function navigateToEntityNode(entityId: string, direction: EntityDirection): void {
    const members = toValue(nodes)
    const step = direction === 'next' ? 1 : -1
    for (let i = toValue(activeNodeIndex) + step; i >= 0 && i < members.length; i += step) {
      if (store.getLinkedEntities(members[i]!.id).some((e) => e.id === entityId)) {
        goToNode(i)
        return
      }
    }
  }

  function panToEntity(entityId: string): void {
    store.selectNode(entityId)
    onClose()
    window.dispatchEvent(new CustomEvent('zoom-to-node', { detail: { nodeId: entityId } }))
  }

  return { currentNodeEntities, entitiesByType, hasEntities, navigateToEntityNode, panToEntity }
}
