// Undo and redo of note changes. Entries keep the state to bring back; applying one goes through
// the nodes store's ordinary actions, so an undone change is stored and synchronised like any edit.

import { computed, inject, shallowReactive, toRaw } from 'vue'
import type { Edge, Node } from '../bridge/contracts'
import { t } from '../i18n/translate'
import { setContentUndoSink, type ContentUndoItem } from './contentUndo'

export interface Point {
  x: number
  y: number
}

export interface SizeRecord {
  width: number
  height: number
  x: number
  y: number
}

export type UndoEntry =
  | { type: 'position'; positions: Map<string, Point> }
  | { type: 'content'; content: { nodeId: string; oldContent: string | null; oldTitle: string } }
  | { type: 'contents'; contents: Map<string, { content: string | null; title: string }> }
  | { type: 'deletion'; deletion: { node: Node; edges: Edge[] } }
  | { type: 'creation'; creation: { nodeIds: string[]; nodes: Node[] } }
  | { type: 'color'; colors: Map<string, string | null> }
  | { type: 'size'; sizes: Map<string, SizeRecord> }
  | { type: 'storyline-nodes'; storylineId: string; nodeIds: string[] }

export type UndoKind = UndoEntry['type']

/** What the manager needs of the stores; the root assembles it. */
export interface UndoStoreAdapter {
  getNode(id: string): Node | undefined
  getFilteredNodes(): readonly Node[]
  updateNodePosition(id: string, x: number, y: number): Promise<void>
  updateNodeSize(id: string, width: number, height: number): Promise<void>
  updateNodeContent(id: string, content: string, options?: { skipUndo?: boolean }): Promise<void>
  updateNodeTitle(id: string, title: string, options?: { skipUndo?: boolean }): Promise<void>
  updateNodeColor(id: string, color: string | null): Promise<void>
  restoreNode(node: Node): Promise<void>
  restoreEdge(edge: Edge): Promise<void>
  deleteNode(id: string): Promise<void>
  getStorylineNodeIds?(storylineId: string): string[]
  reorderStorylineNodes?(storylineId: string, nodeIds: string[]): Promise<void>
  // With these two an undone membership change reaches storage too, not only the order.
  addNodeToStoryline?(storylineId: string, nodeId: string, position?: number): Promise<void>
  removeNodeFromStoryline?(storylineId: string, nodeId: string): Promise<void>
}

export type ShowToast = (message: string, type: 'info' | 'success' | 'warning' | 'error') => void

export interface UndoManagerOptions {
  store: UndoStoreAdapter
  showToast: ShowToast
  maxUndo?: number
}

function positionsOf(nodes: readonly Node[]): Map<string, Point> {
  const positions = new Map<string, Point>()
  // Read past the proxies: a snapshot needs no tracking, and 20,000 tracked reads cost.
  for (const n of toRaw(nodes)) {
    const raw = toRaw(n)
    positions.set(raw.id, { x: raw.canvas_x, y: raw.canvas_y })
  }
  return positions
}

export function useUndoManager(options: UndoManagerOptions) {
  const { store, showToast } = options
  const maxUndo = options.maxUndo ?? 50
  // Entries hold copies; deep proxies over 20,000 positions would only cost.
  const undoStack = shallowReactive<UndoEntry[]>([])
  const redoStack = shallowReactive<UndoEntry[]>([])

  function record(entry: UndoEntry): void {
    undoStack.push(entry)
    if (undoStack.length > maxUndo) undoStack.shift()
    redoStack.splice(0, redoStack.length)
  }

  function pushUndo(): void {
    const nodes = store.getFilteredNodes()
    if (nodes.length === 0) return
    record({ type: 'position', positions: positionsOf(nodes) })
  }

  function pushPositionUndo(positions: ReadonlyMap<string, Point>): void {
    if (positions.size === 0) return
    const copy = new Map<string, Point>()
    for (const [id, p] of positions) copy.set(id, { x: p.x, y: p.y })
    record({ type: 'position', positions: copy })
  }

  function pushContentUndo(nodeId: string, oldContent: string | null, oldTitle: string): void {
    record({ type: 'content', content: { nodeId, oldContent, oldTitle } })
  }

  function pushContentsUndo(items: readonly ContentUndoItem[]): void {
    if (items.length === 0) return
    const contents = new Map<string, { content: string | null; title: string }>()
    for (const item of items) contents.set(item.nodeId, { content: item.content, title: item.title })
    record({ type: 'contents', contents })
  }

  function pushDeletionUndo(node: Node, edges: readonly Edge[]): void {
    record({ type: 'deletion', deletion: { node: { ...node }, edges: edges.map((e) => ({ ...e })) } })
  }

  function pushCreationUndo(nodeIds: readonly string[]): void {
    if (nodeIds.length === 0) return
    const nodes: Node[] = []
    for (const id of nodeIds) {
      const node = store.getNode(id)
      if (node) nodes.push({ ...node })
    }
    record({ type: 'creation', creation: { nodeIds: [...nodeIds], nodes } })
  }

  function pushColorUndo(colors: ReadonlyMap<string, string | null>): void {
    if (colors.size === 0) return
    record({ type: 'color', colors: new Map(colors) })
  }

  function pushSizeUndo(sizes: ReadonlyMap<string, SizeRecord>): void {
    if (sizes.size === 0) return
    const copy = new Map<string, SizeRecord>()
    for (const [id, s] of sizes) copy.set(id, { ...s })
    record({ type: 'size', sizes: copy })
  }

  function pushStorylineNodesUndo(storylineId: string, nodeIds: readonly string[]): void {
    record({ type: 'storyline-nodes', storylineId, nodeIds: [...nodeIds] })
  }

  // The entry that brings back what is present now, for the other stack; null drops the entry.
  function counterEntry(entry: UndoEntry): UndoEntry | null {
    switch (entry.type) {
      case 'position':
        return { type: 'position', positions: positionsOf(store.getFilteredNodes()) }
      case 'content': {
        const node = store.getNode(entry.content.nodeId)
        if (!node) return null
        return {
          type: 'content',
          content: { nodeId: node.id, oldContent: node.markdown_content, oldTitle: node.title },
        }
      }
      case 'contents': {
        const contents = new Map<string, { content: string | null; title: string }>()
        for (const id of entry.contents.keys()) {
          const node = store.getNode(id)
          if (node) contents.set(id, { content: node.markdown_content, title: node.title })
        }
        return { type: 'contents', contents }
      }
      case 'deletion':
      case 'creation':
        return entry
      case 'color': {
        const colors = new Map<string, string | null>()
        for (const id of entry.colors.keys()) {
          const node = store.getNode(id)
          if (node) colors.set(id, node.color_theme ?? null)
        }
        return { type: 'color', colors }
      }
      case 'size': {
        const sizes = new Map<string, SizeRecord>()
        for (const id of entry.sizes.keys()) {
          const node = store.getNode(id)
          if (node) sizes.set(id, { width: node.width, height: node.height, x: node.canvas_x, y: node.canvas_y })
        }
        return { type: 'size', sizes }
      }
      case 'storyline-nodes': {
        if (!store.getStorylineNodeIds || !store.reorderStorylineNodes) return null
        return {
          type: 'storyline-nodes',
          storylineId: entry.storylineId,
          nodeIds: [...store.getStorylineNodeIds(entry.storylineId)],
        }
      }
    }
  }

  // Membership first, then order: a reorder alone stores only the order of the members listed.
  async function applyStorylineNodes(storylineId: string, saved: readonly string[]): Promise<void> {
    const current = store.getStorylineNodeIds!(storylineId)
    const wanted = new Set(saved)
    if (store.removeNodeFromStoryline) {
      for (const id of current) if (!wanted.has(id)) await store.removeNodeFromStoryline(storylineId, id)
    }
    if (store.addNodeToStoryline) {
      const present = new Set(store.getStorylineNodeIds!(storylineId))
      for (const [index, id] of saved.entries()) {
        if (!present.has(id)) await store.addNodeToStoryline(storylineId, id, index)
      }
    }
    await store.reorderStorylineNodes!(storylineId, [...saved])
  }

  async function applyState(entry: UndoEntry): Promise<void> {
    switch (entry.type) {
      case 'position':
        for (const [id, p] of entry.positions) await store.updateNodePosition(id, p.x, p.y)
        return
      case 'content':
        await store.updateNodeContent(entry.content.nodeId, entry.content.oldContent ?? '', { skipUndo: true })
        await store.updateNodeTitle(entry.content.nodeId, entry.content.oldTitle, { skipUndo: true })
        return
      case 'contents':
        for (const [id, saved] of entry.contents) {
          await store.updateNodeContent(id, saved.content ?? '', { skipUndo: true })
          await store.updateNodeTitle(id, saved.title, { skipUndo: true })
        }
        return
      case 'color':
        for (const [id, color] of entry.colors) await store.updateNodeColor(id, color)
        return
      case 'size':
        for (const [id, s] of entry.sizes) {
          await store.updateNodeSize(id, s.width, s.height)
          await store.updateNodePosition(id, s.x, s.y)
        }
        return
      case 'storyline-nodes':
        await applyStorylineNodes(entry.storylineId, entry.nodeIds)
        return
      case 'deletion':
      case 'creation':
        throw new Error(`${entry.type} entries are applied by direction`)
    }
  }

  function undoToast(entry: UndoEntry): string {
    switch (entry.type) {
      case 'position': return t('history.undoPosition')
      case 'content': return t('history.undoContent')
      case 'contents': return t('history.undoRestored', { n: entry.contents.size })
      case 'deletion': return t('history.undoDeletion')
      case 'creation': return t('history.undoDeleted', { n: entry.creation.nodeIds.length })
      case 'color': return t('history.undoColor')
      case 'size': return t('history.undoResize')
      case 'storyline-nodes': return t('history.undoStoryline')
    }
  }

  function redoToast(entry: UndoEntry): string {
    switch (entry.type) {
      case 'position': return t('history.redoPosition')
      case 'content': return t('history.redoContent')
      case 'contents': return t('history.redoRestored', { n: entry.contents.size })
      case 'deletion': return t('history.redoDeletion')
      case 'creation': return t('history.redoRestored', { n: entry.creation.nodeIds.length })
      case 'color': return t('history.redoColor')
      case 'size': return t('history.redoResize')
      case 'storyline-nodes': return t('history.redoStoryline')
    }
  }

  // One step at a time: a click while a step is still being applied waits for it, so that steps
  // reach kavex.db, and the lists loaded back from it, in the order they were asked for.
  let applying: Promise<void> = Promise.resolve()
  function inTurn(step: () => Promise<void>): Promise<void> {
    const run = applying.then(step)
    applying = run.catch(() => undefined)
    return run
  }

  async function undoStep(): Promise<void> {
    const entry = undoStack.pop()
    if (!entry) {
      showToast(t('history.nothingToUndo'), 'info')
      return
    }
    const counter = counterEntry(entry)
    if (!counter) return
    redoStack.push(counter)
    if (entry.type === 'deletion') {
      await store.restoreNode(entry.deletion.node)
      await Promise.all(entry.deletion.edges.map((edge) => store.restoreEdge(edge)))
    } else if (entry.type === 'creation') {
      for (const id of entry.creation.nodeIds) await store.deleteNode(id)
    } else {
      await applyState(entry)
    }
    showToast(undoToast(entry), 'info')
  }

  async function redoStep(): Promise<void> {
    const entry = redoStack.pop()
    if (!entry) return
    const counter = counterEntry(entry)
    if (!counter) return
    undoStack.push(counter)
    if (entry.type === 'deletion') {
      await store.deleteNode(entry.deletion.node.id)
    } else if (entry.type === 'creation') {
      for (const node of entry.creation.nodes) await store.restoreNode(node)
    } else {
      await applyState(entry)
    }
    showToast(redoToast(entry), 'info')
  }

  return {
    undoStack,
    redoStack,
    pushUndo,
    pushPositionUndo,
    pushContentUndo,
    pushContentsUndo,
    pushDeletionUndo,
    pushCreationUndo,
    pushColorUndo,
    pushSizeUndo,
    pushStorylineNodesUndo,
    undo: (): Promise<void> => inTurn(undoStep),
    redo: (): Promise<void> => inTurn(redoStep),
    canUndo: computed(() => undoStack.length > 0),
    canRedo: computed(() => redoStack.length > 0),
    clear(): void {
      undoStack.splice(0, undoStack.length)
      redoStack.splice(0, redoStack.length)
    },
  }
}

export type UndoManager = ReturnType<typeof useUndoManager>

/** The recording functions every component can inject; `pushPositionUndo` is handed out directly. */
export const UNDO_HANDLER_KEYS = [
  'pushUndo',
  'pushContentUndo',
  'pushContentsUndo',
  'pushDeletionUndo',
  'pushCreationUndo',
  'pushColorUndo',
  'pushSizeUndo',
  'pushStorylineNodesUndo',
] as const

type UndoHandlerKey = (typeof UNDO_HANDLER_KEYS)[number]

export function provideUndoHandlers(
  provide: (key: string, value: unknown) => void,
  manager: Partial<Pick<UndoManager, UndoHandlerKey>>,
): void {
  for (const key of UNDO_HANDLER_KEYS) {
    const fn = manager[key]
    if (fn) provide(key, fn)
  }
  const push = manager.pushContentsUndo
  setContentUndoSink(push ? { pushContentsUndo: push } : null)
}

const missingWarnings = {
  pushUndo: 'pushUndo not provided - undo will not work',
  pushContentUndo: 'pushContentUndo not provided - content undo will not work',
  pushContentsUndo: 'pushContentsUndo not provided - batch content undo will not work',
  pushDeletionUndo: 'pushDeletionUndo not provided - deletion undo will not work',
  pushCreationUndo: 'pushCreationUndo not provided - creation undo will not work',
  pushColorUndo: 'pushColorUndo not provided - color undo will not work',
  pushSizeUndo: 'pushSizeUndo not provided - size undo will not work',
} as const satisfies Partial<Record<UndoHandlerKey, string>>

type ComponentUndoKey = keyof typeof missingWarnings

function wrapped<K extends ComponentUndoKey>(key: K): UndoManager[K] {
  const fn = inject<UndoManager[K] | null>(key, null)
  return ((...args: unknown[]) => {
    if (!fn) {
      console.warn(missingWarnings[key])
      return
    }
    return (fn as (...a: unknown[]) => unknown)(...args)
  }) as UndoManager[K]
}

/** The component side: the recording functions the root provided, each warning when missing. */
export function useUndo() {
  return {
    pushUndo: wrapped('pushUndo'),
    pushContentUndo: wrapped('pushContentUndo'),
    pushContentsUndo: wrapped('pushContentsUndo'),
    pushDeletionUndo: wrapped('pushDeletionUndo'),
    pushCreationUndo: wrapped('pushCreationUndo'),
    pushColorUndo: wrapped('pushColorUndo'),
    pushSizeUndo: wrapped('pushSizeUndo'),
  }
}
