// Storylines and their ordered members. Consecutive members are joined by "related" links that
// carry the storyline's id and colour, so the storyline shows on the canvas; every change of
// membership or order keeps those links in step through the edges store.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { CreateEdgeInput, Edge, Node, Storyline } from '../bridge/contracts'
import { invoke } from '../bridge/invoke'
import { storeLogger as log } from '../bridge/logger'
import { useEdgesStore } from './edges'

/** What the nodes store hands over once the notes are loaded. */
export interface StorylineDependencies {
  getCurrentWorkspaceId: () => string | null
  getEdges: () => readonly Edge[]
  createEdge: (input: CreateEdgeInput) => Promise<Edge>
  deleteEdge: (id: string) => Promise<void>
  getNodes?: () => readonly Node[]
}

export const notInitializedText = 'Storylines store not initialized'

const wireWorkspaceId = (id: string | null | undefined): string | null => (id && id !== 'default' ? id : null)

/** The ends of a link as one key, in either direction. */
const pairKey = (a: string, b: string): string => (a < b ? `${a}:${b}` : `${b}:${a}`)

export const useStorylinesStore = defineStore('storylines', () => {
  const storylines = ref<Storyline[]>([])
  const storylineNodes = ref(new Map<string, string[]>())
  const storylineNodesVersion = ref(0)
  let deps: StorylineDependencies | undefined
  const hasDependencies = ref(false)
  let loadGeneration = 0

  function setDependencies(dependencies: StorylineDependencies): void {
    deps = dependencies
    hasDependencies.value = true
  }

  function required(): StorylineDependencies {
    if (!deps) throw new Error(notInitializedText)
    return deps
  }

  const filteredStorylines = computed(() => {
    if (!hasDependencies.value || !deps) return storylines.value
    const current = wireWorkspaceId(deps.getCurrentWorkspaceId())
    return storylines.value.filter((s) => (s.workspace_id ?? null) === current)
  })

  function setMembers(storylineId: string, ids: string[]): void {
    const next = new Map(storylineNodes.value)
    next.set(storylineId, ids)
    storylineNodes.value = next
  }

  function storylineEdges(d: StorylineDependencies, storylineId: string): Edge[] {
    return d.getEdges().filter((e) => e.storyline_id === storylineId)
  }

  function findStorylineEdge(d: StorylineDependencies, storylineId: string, a: string, b: string): Edge | undefined {
    const key = pairKey(a, b)
    return storylineEdges(d, storylineId).find((e) => pairKey(e.source_node_id, e.target_node_id) === key)
  }

  function createStorylineEdge(d: StorylineDependencies, storylineId: string, from: string, to: string): Promise<Edge> {
    const color = storylines.value.find((s) => s.id === storylineId)?.color
    const input: CreateEdgeInput = {
      source_node_id: from,
      target_node_id: to,
      link_type: 'related',
      storyline_id: storylineId,
    }
    if (color) input.color = color
    return d.createEdge(input)
  }

  async function loadStorylines(): Promise<void> {
    if (!deps) return
    const generation = ++loadGeneration
    try {
      const loaded = await invoke('get_storylines', { workspaceId: wireWorkspaceId(deps.getCurrentWorkspaceId()) })
      if (generation !== loadGeneration) return
      storylines.value = loaded
      log.debug(`Loaded ${loaded.length} storylines`)
      const members = new Map<string, string[]>()
      for (const storyline of loaded) {
        try {
          const nodes = await invoke('get_storyline_nodes', { storylineId: storyline.id })
          members.set(storyline.id, nodes.map((n) => n.id))
        } catch {
          members.set(storyline.id, [])
        }
      }
      if (generation !== loadGeneration) return
      storylineNodes.value = members
      storylineNodesVersion.value++
    } catch (e) {
      log.error('Failed to load storylines:', e)
    }
  }

  /** `workspaceId` given, even as null, is used as it is; left out, the current workspace is. */
  async function createStoryline(
    title: string,
    description?: string | null,
    color?: string | null,
    workspaceId?: string | null,
  ): Promise<Storyline> {
    const d = required()
    const workspace = workspaceId !== undefined ? workspaceId : d.getCurrentWorkspaceId()
    try {
      const storyline = await invoke('create_storyline', {
        input: {
          title,
          description: description ?? null,
          color: color ?? null,
          ...(wireWorkspaceId(workspace) !== null ? { workspace_id: wireWorkspaceId(workspace) } : {}),
        },
      })
      storylines.value = [...storylines.value, storyline]
      storylineNodes.value.set(storyline.id, [])
      log.info(`Created storyline: ${title}`)
      return storyline
    } catch (e) {
      log.error('Failed to create storyline:', e)
      throw e
    }
  }

  async function updateStoryline(
    id: string,
    title: string,
    description: string | null,
    color: string | null,
  ): Promise<void> {
    try {
      await invoke('update_storyline', { id, title, description, color })
    } catch (e) {
      log.error('Failed to update storyline:', e)
      throw e
    }
    storylines.value = storylines.value.map((s) =>
      s.id === id ? { ...s, title, description: description || null, color: color || null } : s,
    )
  }

  async function deleteStoryline(id: string): Promise<void> {
    try {
      await invoke('delete_storyline', { id })
    } catch (e) {
      log.error('Failed to delete storyline:', e)
      throw e
    }
    storylines.value = storylines.value.filter((s) => s.id !== id)
    storylineNodes.value.delete(id)
    log.info(`Deleted storyline: ${id}`)
  }

  async function reorderStorylines(ids: readonly string[]): Promise<void> {
    const byId = new Map(storylines.value.map((s) => [s.id, s]))
    const named = ids.flatMap((id) => {
      const s = byId.get(id)
      if (!s) return []
      byId.delete(id)
      return [s]
    })
    storylines.value = [...named, ...storylines.value.filter((s) => byId.has(s.id))]
    try {
      await invoke('reorder_storylines', { ids: [...ids] })
    } catch (e) {
      log.error('Failed to persist storyline order:', e)
    }
  }

  async function addNodeToStoryline(storylineId: string, nodeId: string, position?: number): Promise<void> {
    const d = required()
    try {
      await invoke('add_node_to_storyline', {
        storylineId,
        nodeId,
        ...(position !== undefined ? { position } : {}),
      })
      const list = [...(storylineNodes.value.get(storylineId) ?? [])]
      // The database keeps a member where it is; so do the list and its links.
      if (list.includes(nodeId)) {
        log.debug(`Node ${nodeId} is already in storyline ${storylineId}`)
        return
      }
      // The database clamps the place to the member count; so does the list.
      const at = position === undefined ? list.length : Math.max(0, Math.min(position, list.length))
      const given = position !== undefined
      if (given && at > 0 && at < list.length) {
        const between = findStorylineEdge(d, storylineId, list[at - 1]!, list[at]!)
        if (between) await d.deleteEdge(between.id)
      }
      if (at > 0) {
        const before = list[at - 1]!
        if (!findStorylineEdge(d, storylineId, before, nodeId)) await createStorylineEdge(d, storylineId, before, nodeId)
      }
      if (given && at < list.length) {
        const after = list[at]!
        if (!findStorylineEdge(d, storylineId, nodeId, after)) await createStorylineEdge(d, storylineId, nodeId, after)
      }
      list.splice(at, 0, nodeId)
      setMembers(storylineId, list)
      log.debug(`Added node ${nodeId} to storyline ${storylineId}`)
    } catch (e) {
      log.error('Failed to add node to storyline:', e)
      throw e
    }
  }

  async function removeNodeFromStoryline(storylineId: string, nodeId: string): Promise<void> {
    const d = required()
    try {
      await invoke('remove_node_from_storyline', { storylineId, nodeId })
      const list = storylineNodes.value.get(storylineId) ?? []
      const index = list.indexOf(nodeId)
      for (const edge of storylineEdges(d, storylineId)) {
        if (edge.source_node_id === nodeId || edge.target_node_id === nodeId) await d.deleteEdge(edge.id)
      }
      if (index > 0 && index < list.length - 1) {
        const before = list[index - 1]!
        const after = list[index + 1]!
        if (!findStorylineEdge(d, storylineId, before, after)) await createStorylineEdge(d, storylineId, before, after)
      }
      setMembers(storylineId, list.filter((id) => id !== nodeId))
      log.debug(`Removed node ${nodeId} from storyline ${storylineId}`)
    } catch (e) {
      log.error('Failed to remove node from storyline:', e)
      throw e
    }
  }

  async function relinkInOrder(d: StorylineDependencies, storylineId: string, order: readonly string[]): Promise<void> {
    for (const edge of storylineEdges(d, storylineId)) {
      try {
        await d.deleteEdge(edge.id)
      } catch {
        // Skipped: the next repair finds it.
      }
    }
    for (let i = 0; i + 1 < order.length; i++) {
      try {
        await createStorylineEdge(d, storylineId, order[i]!, order[i + 1]!)
      } catch {
        // Skipped: the next repair finds it missing.
      }
    }
  }

  async function reorderStorylineNodes(storylineId: string, nodeIds: readonly string[]): Promise<void> {
    const d = required()
    setMembers(storylineId, [...nodeIds])
    storylineNodesVersion.value++
    try {
      await invoke('reorder_storyline_nodes', { storylineId, nodeIds: [...nodeIds] })
    } catch (e) {
      log.error('Failed to persist storyline reorder:', e)
    }
    try {
      await relinkInOrder(d, storylineId, nodeIds)
      log.debug(`Reordered nodes in storyline ${storylineId}`)
    } catch (e) {
      log.error('Failed to update storyline edges:', e)
    }
  }

  async function repairStorylineEdges(storylineId: string): Promise<void> {
    if (!deps) return
    const d = deps
    try {
      const list = storylineNodes.value.get(storylineId) ?? []
      if (list.length < 2) return
      const expected = new Set<string>()
      for (let i = 0; i + 1 < list.length; i++) expected.add(pairKey(list[i]!, list[i + 1]!))
      for (const edge of storylineEdges(d, storylineId)) {
        if (expected.has(pairKey(edge.source_node_id, edge.target_node_id))) continue
        await d.deleteEdge(edge.id)
        log.debug(`Deleted orphan storyline edge ${edge.id}`)
      }
      for (let i = 0; i + 1 < list.length; i++) {
        const a = list[i]!
        const b = list[i + 1]!
        if (findStorylineEdge(d, storylineId, a, b)) continue
        await createStorylineEdge(d, storylineId, a, b)
        log.debug(`Created missing storyline edge ${a} -> ${b}`)
      }
    } catch (e) {
      log.error('Failed to repair storyline edges:', e)
    }
  }

  async function getStorylineNodes(storylineId: string): Promise<Node[]> {
    try {
      const nodes = await invoke('get_storyline_nodes', { storylineId })
      setMembers(storylineId, nodes.map((n) => n.id))
      storylineNodesVersion.value++
      await repairStorylineEdges(storylineId)
      return nodes
    } catch (e) {
      log.error('Failed to get storyline nodes:', e)
      throw e
    }
  }

  function getStorylineNodeIds(storylineId: string): string[] {
    return storylineNodes.value.get(storylineId) ?? []
  }

  function getStorylinesForNode(nodeId: string): Storyline[] {
    return storylines.value.filter((s) => storylineNodes.value.get(s.id)?.includes(nodeId))
  }

  async function updateStorylineEdgeColors(storylineId: string, color: string | null): Promise<void> {
    if (!deps) return
    const targets = storylineEdges(deps, storylineId)
    if (targets.length === 0) return
    // The records change at once, in one new list, so the canvas redraws them in the new colour.
    const edgesStore = useEdgesStore()
    const ids = new Set(targets.map((e) => e.id))
    edgesStore.edges = edgesStore.edges.map((e) => (ids.has(e.id) ? { ...e, color } : e))
    for (const edge of targets) {
      try {
        await invoke('update_edge_color', { id: edge.id, color })
      } catch (e) {
        log.error(`Failed to update edge color for ${edge.id}:`, e)
      }
    }
  }

  return {
    storylines,
    storylineNodes,
    storylineNodesVersion,
    filteredStorylines,
    setDependencies,
    loadStorylines,
    createStoryline,
    updateStoryline,
    deleteStoryline,
    reorderStorylines,
    addNodeToStoryline,
    removeNodeFromStoryline,
    reorderStorylineNodes,
    getStorylineNodes,
    getStorylineNodeIds,
    getStorylinesForNode,
    repairStorylineEdges,
    updateStorylineEdgeColors,
  }
})
