// Note deletions and moves, and storyline membership changes, with their undo entries recorded.

import { inject, type InjectionKey } from 'vue'
import type { Edge, Node } from '../bridge/contracts'
import type { Point } from './undo'

export interface NodeServiceStore {
  getNode(id: string): Node | undefined
  deleteNode(id: string): Promise<void>
  deleteNodes(ids: string[]): Promise<void>
  updateNodePosition(id: string, x: number, y: number): Promise<void>
}

export interface NodeServiceUndo {
  pushDeletionUndo(node: Node, edges: readonly Edge[]): void
  pushPositionUndo(positions: ReadonlyMap<string, Point>): void
}

const touches = (edge: Edge, id: string) => edge.source_node_id === id || edge.target_node_id === id

export class NodeService {
  constructor(
    private readonly store: NodeServiceStore,
    private readonly undo: NodeServiceUndo,
    private readonly getEdges: () => readonly Edge[],
  ) {}

  /** Records the deletion only once it succeeded: a failed one must leave nothing to undo. */
  async deleteNode(id: string): Promise<void> {
    const node = this.store.getNode(id)
    if (!node) return
    const edges = this.getEdges().filter((e) => touches(e, id))
    await this.store.deleteNode(id)
    this.undo.pushDeletionUndo(node, edges)
  }

  /** One entry per note, recorded first, so one undo step restores one note. */
  async deleteNodes(ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return
    const edges = this.getEdges()
    for (const id of ids) {
      const node = this.store.getNode(id)
      if (node) this.undo.pushDeletionUndo(node, edges.filter((e) => touches(e, id)))
    }
    await this.store.deleteNodes([...ids])
  }

  async moveNode(id: string, x: number, y: number): Promise<void> {
    const node = this.store.getNode(id)
    if (!node) return
    this.undo.pushPositionUndo(new Map([[id, { x: node.canvas_x, y: node.canvas_y }]]))
    await this.store.updateNodePosition(id, x, y)
  }

  async moveNodes(moves: readonly { id: string; x: number; y: number }[]): Promise<void> {
    if (moves.length === 0) return
    const before = new Map<string, Point>()
    for (const m of moves) {
      const node = this.store.getNode(m.id)
      if (node) before.set(m.id, { x: node.canvas_x, y: node.canvas_y })
    }
    if (before.size === 0) return
    this.undo.pushPositionUndo(before)
    for (const m of moves) await this.store.updateNodePosition(m.id, m.x, m.y)
  }

  /** Records the places notes had before a change made elsewhere, as one undo step. */
  recordMoves(before: ReadonlyMap<string, Point>): void {
    if (before.size > 0) this.undo.pushPositionUndo(before)
  }
}

export const nodeServiceKey: InjectionKey<NodeService> = Symbol('nodeService')

export function useNodeService(): NodeService | null {
  const service = inject(nodeServiceKey, null)
  if (!service) {
    console.warn(
      '[useNodeService] NodeService not provided. Undo will not work for node deletions/moves. ' +
        'Make sure App provides the service.',
    )
  }
  return service
}

export interface StorylineServiceStore {
  getStorylineNodeIds(storylineId: string): string[]
  reorderStorylineNodes(storylineId: string, nodeIds: string[]): Promise<void>
  addNodeToStoryline(storylineId: string, nodeId: string, position?: number): Promise<void>
  removeNodeFromStoryline(storylineId: string, nodeId: string): Promise<void>
}

export interface StorylineServiceUndo {
  pushStorylineNodesUndo(storylineId: string, nodeIds: readonly string[]): void
}

export const storylineServiceKey = 'storylineService'

export class StorylineService {
  constructor(
    private readonly store: StorylineServiceStore,
    private readonly undo: StorylineServiceUndo,
  ) {}

  #record(storylineId: string): void {
    this.undo.pushStorylineNodesUndo(storylineId, this.store.getStorylineNodeIds(storylineId))
  }

  async reorderNodes(storylineId: string, nodeIds: string[]): Promise<void> {
    this.#record(storylineId)
    await this.store.reorderStorylineNodes(storylineId, nodeIds)
  }

  async addNode(storylineId: string, nodeId: string, position?: number): Promise<void> {
    this.#record(storylineId)
    await this.store.addNodeToStoryline(storylineId, nodeId, position)
  }

  async removeNode(storylineId: string, nodeId: string): Promise<void> {
    this.#record(storylineId)
    await this.store.removeNodeFromStoryline(storylineId, nodeId)
  }
}
