// The notes of every workspace, the selection and the edge toggles, and the one front through which
// the interface changes notes. An action changes the local record first, then stores it, then does
// the follow-up work (tags, wikilinks, undo); follow-up work never fails the action. The file sync,
// the imports, the edit locks and the tag work are modules of their own over this store.

import { defineStore, getActivePinia } from 'pinia'
import { computed, onScopeDispose, reactive, ref, shallowRef, toRaw } from 'vue'
import type {
  CreateEdgeInput,
  CreateNodeInput,
  Edge,
  Node,
  NodePosition,
  Storyline,
} from '../bridge/contracts'
import { errorText, getWorkspace, invoke } from '../bridge/invoke'
import { createLogger, storeLogger } from '../bridge/logger'
import { randomUuid } from '../bridge/uuid'
import { wikilinkTargetSet } from '../text/wikilinks'
import { t } from '../i18n/translate'
import { i18n, LOCALE_KEY } from '../i18n'
import { toast } from './notifications'
import { canvasStorage, tagNodesStorage } from '../settings/storage'
import { starterContent } from './starter/starterContent'
import type { StarterContent } from './starter/types'
import { recordContentUndo, withContentUndoBatch } from './contentUndo'
import { useEdgesStore } from './edges'
import { useEntityLinks } from './entities'
import { fileSyncOf } from './fileSync'
import { useStorylinesStore } from './storylines'
import { tagSyncOf } from './tagSync'
import { workspaceOf } from './tags'
import { rememberUnwrapped } from './unwrapped'
import { undirectedNeighbours } from './neighbours'
import { keepUnchanged } from './keepUnchanged'
import { useWorkspacesStore } from './workspaces'

const nodesLog = createLogger('Nodes')
const tagsLog = createLogger('Tags')

export const COORDINATE_LIMIT = 1_000_000
export const MIN_NODE_SIZE = 50
export const MAX_NODE_SIZE = 5000
const fallbackSize = 200
// Half a unit: a resize handle's rounding noise, not a change worth a write.
const minResizeDelta = 0.5

/** A failure the caller wants to see as a rejection, beside the store's own handling. */
export interface RaiseOption {
  raise?: boolean
}

export const clampCoordinate = (v: number): number =>
  Number.isFinite(v) ? Math.min(COORDINATE_LIMIT, Math.max(-COORDINATE_LIMIT, v)) : 0

export const clampSize = (v: number): number =>
  Number.isFinite(v) ? Math.min(MAX_NODE_SIZE, Math.max(MIN_NODE_SIZE, v)) : fallbackSize

export function isValidCoordinate(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v) && Math.abs(v) < COORDINATE_LIMIT
}

const hexColor = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i
// Besides parentheses, nothing that could end a declaration or a style attribute: the text comes
// from files and outside assistants and ends up in styles.
const functionalColor = /^(?:rgba?|hsla?)\([^()'";{}<>\\]*\)$/i
const variableColor = /^var\(--[a-z0-9_-]+\)$/i

/** The colour forms cards accept; anything else only when the page's CSS parser reads a colour. */
export function isValidColor(color: unknown): color is string {
  if (typeof color !== 'string') return false
  const c = color.trim()
  if (c === '') return false
  if (hexColor.test(c) || functionalColor.test(c) || variableColor.test(c)) return true
  return typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('color', c)
}

const nowSeconds = () => Math.floor(Date.now() / 1000)
const settled: Promise<void> = Promise.resolve()

// Without frames (a hidden window) the work after loading waits this long at most.
const FRAMELESS_WAIT_MS = 1000

/**
 * Runs `work` once two frames from now are out and the page is idle: the first frame shows the
 * loaded notes, and the canvas fits its view 50 ms after they appear; anything run sooner lands
 * between the two and holds the fitted frame back. Without idle callbacks, the task after the
 * second frame.
 */
export function afterFirstFrames(work: () => void): void {
  let done = false
  const run = (): void => {
    if (done) return
    done = true
    work()
  }
  if (typeof requestAnimationFrame !== 'function') {
    setTimeout(run, 0)
    return
  }
  const fallback = setTimeout(run, FRAMELESS_WAIT_MS)
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      clearTimeout(fallback)
      if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: FRAMELESS_WAIT_MS })
      else setTimeout(run, 0)
    }),
  )
}

// The proxy of each record, kept beside Vue's own: its lookup checks the target's kind on every
// call, which a switch over 20,000 notes feels.
const proxies = new WeakMap<Node, Node>()
function proxyOf(raw: Node): Node {
  let proxy = proxies.get(raw)
  if (!proxy) {
    proxy = reactive(raw) as Node
    proxies.set(raw, proxy)
  }
  return proxy
}

// Proxies made once when a list arrives: a workspace switch then only looks them up.
function adopt(list: Node[]): Node[] {
  for (const n of list) proxyOf(n)
  return list
}

/** Trailing blanks go from every line, then the whole text is trimmed. */
export function normalizeContent(text: string): string {
  return text
    .split('\n')
    .map((line) => line.trimEnd())
    .join('\n')
    .trim()
}

export interface ConnectedNode {
  id: string
  title: string
  content: string
}

/** Everything reachable from the start over the edges, either way round, in the order first reached. */
export function collectConnectedNodes(
  startId: string,
  edges: readonly Edge[],
  getNode: (id: string) => Node | undefined,
): ConnectedNode[] {
  const neighbours = undirectedNeighbours(edges)
  const seen = new Set([startId])
  const queue = [startId]
  const found: ConnectedNode[] = []
  for (let i = 0; i < queue.length; i++) {
    for (const next of neighbours.get(queue[i]!) ?? []) {
      if (seen.has(next)) continue
      seen.add(next)
      queue.push(next)
      const node = getNode(next)
      if (node) found.push({ id: node.id, title: node.title || 'Untitled', content: node.markdown_content ?? '' })
    }
  }
  return found
}

function sampleNodes(): Node[] {
  const t0 = nowSeconds()
  const base = {
    node_type: 'note',
    width: 200,
    height: 120,
    z_index: 0,
    color_theme: null,
    is_collapsed: false,
    file_path: null,
    tags: null,
    workspace_id: null,
    checksum: null,
    created_at: t0,
    updated_at: t0,
    deleted_at: null,
  }
  return [
    {
      ...base,
      id: '1',
      title: 'Welcome to Kavex',
      markdown_content: '# Welcome\n\nThis is your first node.',
      canvas_x: 100,
      canvas_y: 100,
    },
    {
      ...base,
      id: '2',
      title: 'Getting Started',
      markdown_content: '## Getting Started\n\nDrag nodes to arrange them.',
      canvas_x: 400,
      canvas_y: 150,
    },
  ]
}

// A reactive array's search methods track the list as a whole (membership and order) without a
// dependency per element: filtering 20,000 notes must not subscribe to 40,000 properties.
const noItem = Symbol('no item')
function trackList(list: readonly unknown[]): void {
  list.indexOf(noItem)
}

type Filtered = { list: Node[]; ids: Set<string> }

export const useNodesStore = defineStore('nodes', () => {
  const edgesStore = useEdgesStore()
  const storylinesStore = useStorylinesStore()
  const workspacesStore = useWorkspacesStore()

  const nodes = ref<Node[]>([])
  const selectedNodeIds = ref<string[]>([])
  const loading = ref(false)
  const error = ref<string | null>(null)
  /** The sample notes are shown because loading failed; nothing is stored until a load succeeds. */
  const offline = ref(false)
  const nodeLayoutVersion = ref(0)
  const showManualEdges = ref(true)
  const showStorylineEdges = ref(true)
  const showWikilinkEdges = ref(true)
  const showTagEdges = ref(tagNodesStorage.getShowTagNodes())
  const hoverHighlightNodeId = ref<string | null>(null)
  const aiWorkingNodeId = ref<string | null>(null)
  const editingNodeId = ref<string | null>(null)
  // Raised when a note's workspace or type changes in place; list changes are tracked directly.
  const filterVersion = shallowRef(0)
  // Raised whenever a note's text changes in place. Views that read every note's text follow this
  // one counter rather than each note's field: a dependency per note costs memory on large canvases.
  const contentVersion = shallowRef(0)
  // Raised whenever a note's title changes in place, for views that list every note's title.
  const titleVersion = shallowRef(0)

  // The store as its callers hold it, which the modules over it are kept by: looked up on the
  // pinia that made this store, whichever pinia is active when it is first asked for.
  const pinia = getActivePinia()
  let me: NodesStore | undefined
  const self = (): NodesStore => (me ??= useNodesStore(pinia))
  const tags = () => tagSyncOf(self())

  const edges = computed(() => edgesStore.edges)
  const workspaces = computed(() => workspacesStore.workspaces)
  const currentWorkspaceId = computed(() => workspacesStore.currentWorkspaceId)
  const backendWorkspaceId = () => workspaceOf(workspacesStore.currentWorkspaceId)

  const index = computed(() => {
    const list = nodes.value
    trackList(list)
    const byId = new Map<string, Node>()
    for (const n of toRaw(list)) byId.set(n.id, n)
    return byId
  })

  function getNode(id: string): Node | undefined {
    const raw = index.value.get(id)
    return raw ? proxyOf(raw) : undefined
  }

  const filtered = computed<Filtered>(() => {
    void filterVersion.value
    const list = nodes.value
    trackList(list)
    const workspace = workspaceOf(workspacesStore.currentWorkspaceId)
    const withTags = showTagEdges.value
    const out: Node[] = []
    const records: Node[] = []
    const ids = new Set<string>()
    for (const n of toRaw(list)) {
      const inWorkspace = workspace === null ? !n.workspace_id : n.workspace_id === workspace
      if (!inWorkspace || (!withTags && n.node_type === 'tag')) continue
      out.push(proxyOf(n))
      records.push(n)
      ids.add(n.id)
    }
    rememberUnwrapped(out, records)
    return { list: out, ids }
  })

  const filteredNodes = computed(() => filtered.value.list)

  function edgeList(): Edge[] {
    const list = edgesStore.edges as Edge[]
    trackList(list)
    return toRaw(list)
  }

  const graphEdges = computed(() => {
    const { ids } = filtered.value
    return edgeList().filter((e) => ids.has(e.source_node_id) && ids.has(e.target_node_id))
  })

  // Exactly one toggle per edge: a storyline edge is judged by the storyline toggle alone.
  const filteredEdges = computed(() => {
    const { ids } = filtered.value
    const storyline = showStorylineEdges.value
    const wikilink = showWikilinkEdges.value
    const tagged = showTagEdges.value
    const manual = showManualEdges.value
    return edgeList().filter((e) => {
      if (!ids.has(e.source_node_id) || !ids.has(e.target_node_id)) return false
      if (e.storyline_id) return storyline
      if (e.link_type === 'wikilink') return wikilink
      if (e.link_type === 'tagged') return tagged
      return manual
    })
  })

  const selectedNodeId = computed(() => selectedNodeIds.value[0] ?? null)
  const selectedNode = computed(() => (selectedNodeId.value === null ? undefined : getNode(selectedNodeId.value)))
  const storylines = computed(() => storylinesStore.storylines)
  const storylineNodes = computed(() => storylinesStore.storylineNodes)
  const storylineNodesVersion = computed(() => storylinesStore.storylineNodesVersion)
  const filteredStorylines = computed(() => storylinesStore.filteredStorylines)

  function setContent(node: Node, text: string | null): void {
    node.markdown_content = text
    contentVersion.value++
  }

  function setTitle(node: Node, title: string): void {
    node.title = title
    titleVersion.value++
  }

  function stamp(node: Node): void {
    node.updated_at = nowSeconds()
  }

  function removeLocally(ids: ReadonlySet<string>): void {
    if (ids.size === 0) return
    nodes.value = nodes.value.filter((n) => !ids.has(n.id))
    const selection = selectedNodeIds.value.filter((id) => !ids.has(id))
    if (selection.length !== selectedNodeIds.value.length) selectedNodeIds.value = selection
    edgesStore.cleanupOrphanEdges(new Set(index.value.keys()))
  }

  // ---- records changed elsewhere (a file, an import): the page only, nothing stored ------------

  function updateNodeInPlace(id: string, fields: Partial<Node>): void {
    const node = getNode(id)
    if (!node) return
    Object.assign(node, fields)
    if ('workspace_id' in fields || 'node_type' in fields) filterVersion.value++
    if ('markdown_content' in fields) contentVersion.value++
    if ('title' in fields) titleVersion.value++
  }

  /** Records the native side already holds (a file's new note, an import's notes). */
  function addNodes(list: readonly Node[]): void {
    nodes.value.push(...list)
  }

  function replaceNodes(list: Node[]): void {
    nodes.value = list
  }

  /** Takes notes off the page with their selection and links; stores nothing. */
  function forgetNodes(ids: readonly string[]): void {
    removeLocally(new Set(ids))
  }

  /**
   * A deleted wikilink edge took its links out of these notes' texts on the native side: the page
   * takes their texts as now stored, all of them one undo step.
   */
  async function takeRewrittenTexts(ids: readonly string[]): Promise<void> {
    let rows: Node[]
    try {
      rows = await invoke('get_nodes')
    } catch (e) {
      storeLogger.error('Failed to load the texts a link deletion changed:', e)
      return
    }
    const wanted = new Set(ids)
    await withContentUndoBatch(async () => {
      for (const row of rows) {
        if (!wanted.has(row.id)) continue
        const node = getNode(row.id)
        if (!node || row.markdown_content === node.markdown_content) continue
        recordContentUndo({ nodeId: node.id, content: node.markdown_content, title: node.title })
        setContent(node, row.markdown_content)
        node.checksum = row.checksum
        node.updated_at = row.updated_at
      }
    })
  }

  edgesStore.attachNotes({
    offline: () => offline.value,
    has: (id) => index.value.has(id),
    takeRewrittenTexts,
  })

  function offlineRefusal(): string {
    return t('noteStore.offline')
  }

  const entityLinks = useEntityLinks({
    getNodes: () => nodes.value,
    getFilteredNodes: () => filteredNodes.value,
    getNode,
    createNode: (input) => createNode(input),
    createEdge: (input) => edgesStore.createEdge(input),
    getEntityEdgesForNode: (id, direction) => edgesStore.getEntityEdgesForNode(id, direction),
  })

  // ---- loading ----------------------------------------------------------------------------------

  async function loadNodes(): Promise<void> {
    const shown = toRaw(nodes.value)
    const loaded = keepUnchanged(shown, await invoke('get_nodes'))
    if (loaded !== shown) nodes.value = adopt([...loaded])
  }

  async function initialize(): Promise<void> {
    loading.value = true
    error.value = null
    try {
      await workspacesStore.initialize()
      const current = workspacesStore.currentWorkspaceId
      const backend = current === 'default' ? null : current
      nodesLog.debug(`Current workspace after init: ${current} (backend: ${backend ?? null})`)
      await edgesStore.initialize(backend)
      const loaded = adopt(await invoke('get_nodes'))
      nodes.value = loaded
      offline.value = false
      console.log(
        '[Nodes] Node sizes from DB:',
        loaded.slice(0, 5).map((n) => ({ id: n.id.slice(0, 8), title: n.title, width: n.width, height: n.height })),
      )
      nodesLog.debug(`Loaded ${loaded.length} total nodes`)
      startTagBackfill(nodes.value)
      const workspaceIds = [...new Set(loaded.map((n) => n.workspace_id))]
      nodesLog.debug(`Workspace IDs in nodes: ${JSON.stringify(workspaceIds)}`)
      nodesLog.debug(`Filtered nodes count: ${filteredNodes.value.length}`)
      edgesStore.setNodeExistsCallback((id: string) => index.value.has(id))
      storylinesStore.setDependencies({
        getCurrentWorkspaceId: () => backendWorkspaceId(),
        getEdges: () => edgesStore.edges,
        getNodes: () => nodes.value,
        createEdge: (input: CreateEdgeInput) => edgesStore.createEdge(input),
        deleteEdge: (id: string) => edgesStore.deleteEdge(id),
      })
      try {
        await storylinesStore.loadStorylines()
      } catch (e) {
        storeLogger.warn('Failed to load storylines (migration may not have run yet):', e)
      }
    } catch (e) {
      error.value = errorText(e)
      offline.value = true
      storeLogger.error('Failed to load nodes:', e)
      toast.error(t('noteStore.loadFailed'), t('noteStore.offlineDetails'))
      nodes.value = sampleNodes()
    } finally {
      loading.value = false
    }
    // The colour resets and tag checks read every note too.
    if (!offline.value) afterFirstFrames(startFollowUps)
  }

  // The scan reads the text of every note; begun after the first frames, it leaves them to the
  // canvas.
  function startTagBackfill(notes: readonly Node[]): void {
    afterFirstFrames(() => void tags().backfill(notes))
  }

  function startFollowUps(): void {
    void (async () => {
      for (const node of [...nodes.value]) {
        if (node.color_theme === null || node.color_theme === undefined || isValidColor(node.color_theme)) continue
        try {
          await updateNodeColor(node.id, null, { raise: true })
        } catch (e) {
          nodesLog.error('Colour reset failed:', e)
        }
      }
    })()
    void (async () => {
      const tagWork = tags()
      await tagWork.withdrawCodeTags()
      try {
        await tagWork.syncAll()
      } catch (e) {
        tagsLog.error('Edge sync failed:', e)
      }
    })()
  }

  // ---- positions and sizes ----------------------------------------------------------------------

  // The native side answers calls on parallel workers, so two writes of one note's position (or
  // size) in flight at once can land in either order and leave kavex.db behind the card on screen.
  // Each note's writes of one field therefore go one after another; other notes still go at once.
  // A write of many notes at once waits for the earlier writes of each of them, and their later
  // writes wait for it.
  const fieldWrites = new Map<string, Promise<unknown>>()
  function writeInOrder(keys: readonly string[], send: () => Promise<unknown>): Promise<void> {
    const before = new Set<Promise<unknown>>()
    for (const key of keys) {
      const pending = fieldWrites.get(key)
      if (pending) before.add(pending)
    }
    const write = (before.size > 0 ? Promise.all(before).then(send) : send()).then(() => undefined)
    const done = write.catch(() => undefined)
    for (const key of keys) fieldWrites.set(key, done)
    void done.then(() => {
      for (const key of keys) if (fieldWrites.get(key) === done) fieldWrites.delete(key)
    })
    return write
  }
  const positionKey = (id: string) => `position ${id}`
  const writePosition = (id: string, x: number, y: number) =>
    writeInOrder([positionKey(id)], () => invoke('update_node_position', { id, x, y }))
  // One command and one commit for all: an import of 658 notes stored one at a time was 658
  // commits, and the edge reload the import dialog waits on queued behind them.
  const writePositions = (positions: readonly NodePosition[]) =>
    writeInOrder(
      positions.map((p) => positionKey(p.id)),
      () => invoke('update_node_positions', { positions }),
    )

  // Not async: drags and layout frames call this per card, and the in-memory part is the hot path.
  function updateNodePosition(
    id: string,
    x: number,
    y: number,
    options: { skipLayoutTrigger?: boolean; skipPersist?: boolean } & RaiseOption = {},
  ): Promise<void> {
    const node = getNode(id)
    if (!node) return settled
    const cx = clampCoordinate(x)
    const cy = clampCoordinate(y)
    node.canvas_x = cx
    node.canvas_y = cy
    stamp(node)
    if (!options.skipLayoutTrigger) nodeLayoutVersion.value++
    if (options.skipPersist || offline.value) return settled
    return writePosition(id, cx, cy).then(
      () => undefined,
      (e) => {
        console.error('Failed to update position:', e)
        if (options.raise) throw errorText(e)
      },
    )
  }

  /**
   * Moves many notes at once (an import's folders, a layout, a drop of several cards): one
   * layout change, and the positions stored in one command. Unknown ids are passed over.
   */
  function updateNodePositions(positions: readonly NodePosition[], options: RaiseOption = {}): Promise<void> {
    const moved: NodePosition[] = []
    for (const p of positions) {
      const node = getNode(p.id)
      if (!node) continue
      const x = clampCoordinate(p.x)
      const y = clampCoordinate(p.y)
      node.canvas_x = x
      node.canvas_y = y
      stamp(node)
      moved.push({ id: p.id, x, y })
    }
    if (moved.length === 0) return settled
    nodeLayoutVersion.value++
    if (offline.value) return settled
    return writePositions(moved).then(
      () => undefined,
      (e) => {
        console.error('Failed to update positions:', e)
        if (options.raise) throw errorText(e)
      },
    )
  }

  function setNodePositionsInMemory(positions: ReadonlyMap<string, { x: number; y: number }>): void {
    let changed = false
    for (const [id, p] of positions) {
      const node = getNode(id)
      if (!node) continue
      node.canvas_x = clampCoordinate(p.x)
      node.canvas_y = clampCoordinate(p.y)
      changed = true
    }
    if (changed) nodeLayoutVersion.value++
  }

  /**
   * Stores where the notes are now: one note with its own command, several (a multi-card drop,
   * the end of a layout's glide) in one.
   */
  async function persistNodePositions(ids: Iterable<string>): Promise<void> {
    if (offline.value) return
    const positions: NodePosition[] = []
    for (const id of ids) {
      const node = getNode(id)
      if (node) positions.push({ id, x: node.canvas_x, y: node.canvas_y })
    }
    if (positions.length === 0) return
    try {
      if (positions.length > 1) await writePositions(positions)
      else await writePosition(positions[0]!.id, positions[0]!.x, positions[0]!.y)
    } catch (e) {
      console.error('Failed to persist position:', e)
    }
  }

  function triggerLayoutUpdate(): void {
    nodeLayoutVersion.value++
  }

  async function updateNodeSize(id: string, width: number, height: number, options: RaiseOption = {}): Promise<void> {
    const node = getNode(id)
    if (!node) return
    const w = clampSize(width)
    const h = clampSize(height)
    if (Math.abs(w - (node.width || 0)) < minResizeDelta && Math.abs(h - (node.height || 0)) < minResizeDelta) return
    node.width = w
    node.height = h
    stamp(node)
    nodeLayoutVersion.value++
    if (offline.value) return
    console.log(`[Nodes] Saving size for ${id}: ${w}x${h}`)
    try {
      await writeInOrder([`size ${id}`], () => invoke('update_node_size', { id, width: w, height: h }))
      console.log(`[Nodes] Size saved successfully for ${id}`)
    } catch (e) {
      console.error('Failed to update size:', e)
      if (options.raise) throw errorText(e)
    }
  }

  // ---- text, title, tags, colour, workspace -----------------------------------------------------

  // Whether a save with no checksum left a vault file behind: the note's own workspace decides.
  function writesVaultFile(node: Node): boolean {
    if (!node.file_path) return false
    const workspace = workspaceOf(node.workspace_id)
    if (workspace === null) return false
    const entry = workspacesStore.workspaces.find((w) => w.id === workspace)
    return entry?.sync_enabled === true && !!entry.vault_path
  }

  // Whether the list of links shown holds `edge`: both its notes are in the current workspace.
  function shownInWorkspace(edge: Edge): boolean {
    const workspace = backendWorkspaceId()
    const source = getNode(edge.source_node_id)
    const target = getNode(edge.target_node_id)
    return (
      !!source && !!target && workspaceOf(source.workspace_id) === workspace && workspaceOf(target.workspace_id) === workspace
    )
  }

  async function updateNodeContent(
    id: string,
    content: string,
    options: { skipUndo?: boolean; skipWikilinkSync?: boolean } & RaiseOption = {},
  ): Promise<void> {
    const node = getNode(id)
    if (!node) return
    const text = normalizeContent(content)
    if (!options.skipUndo && text !== (node.markdown_content ?? '')) {
      recordContentUndo({ nodeId: id, content: node.markdown_content, title: node.title })
    }
    const oldText = node.markdown_content
    setContent(node, text)
    stamp(node)
    if (offline.value) return
    let failure: unknown = undefined
    try {
      // One call saves the text and keeps its links; its answer says which edges changed.
      let checksum: string | null
      if (options.skipWikilinkSync) {
        checksum = await invoke('update_node_content', { id, content: text })
      } else {
        const saved = await invoke('save_node_content', { id, content: text })
        checksum = saved.checksum
        edgesStore.applyLinkChanges(saved.edges_added, saved.edges_removed, shownInWorkspace)
      }
      if (checksum) node.checksum = checksum
      else if (writesVaultFile(node)) {
        toast.error(
          t('noteStore.savedToKavexOnly', { title: node.title }),
          t('noteStore.vaultBehind', { reason: t('noteStore.vaultNotWritten') }),
        )
      }
    } catch (e) {
      failure = e
      storeLogger.error('Failed to update content:', e)
      toast.error(t('noteStore.couldNotSave', { title: node.title }), errorText(e))
    }
    try {
      await tags().textChanged(node, text, oldText)
    } catch (e) {
      console.error('Failed to update tags:', e)
    }
    if (failure !== undefined && options.raise) throw errorText(failure)
  }

  async function updateNodeTitle(
    id: string,
    title: string,
    options: { skipUndo?: boolean; skipEdgeReload?: boolean } & RaiseOption = {},
  ): Promise<void> {
    const trimmed = title.trim()
    // A blank title would leave a note nobody can find or link to.
    if (trimmed === '') return
    const node = getNode(id)
    if (!node) return
    await withContentUndoBatch(async () => {
      const oldTitle = node.title
      const oldContent = node.markdown_content
      const changed = trimmed !== oldTitle
      if (changed) {
        setTitle(node, trimmed)
        stamp(node)
      }
      if (offline.value) return
      let result
      try {
        result = await invoke('update_node_title', { id, title: trimmed })
      } catch (e) {
        console.error('Failed to update title:', e)
        if (changed && node.title === trimmed) setTitle(node, oldTitle)
        toast.error(t('noteStore.couldNotRename', { title: oldTitle }), errorText(e))
        if (options.raise) throw errorText(e)
        return
      }
      // Recorded once the rename held: a refused one leaves nothing to undo.
      if (changed && !options.skipUndo) recordContentUndo({ nodeId: id, content: oldContent, title: oldTitle })
      if (result.filePath) node.file_path = result.filePath
      // The new title went into the file's front matter: the note holds what the file now holds,
      // so its next save keeps that title and the echo of the write is known as its own.
      if (typeof result.content === 'string') setContent(node, result.content)
      if (typeof result.checksum === 'string') node.checksum = result.checksum
      for (const entry of result.relinked ?? []) {
        const linked = getNode(entry.id)
        if (!linked) continue
        if (!options.skipUndo) {
          recordContentUndo({ nodeId: linked.id, content: linked.markdown_content, title: linked.title })
        }
        setContent(linked, entry.content)
        stamp(linked)
      }
      if (changed && !options.skipEdgeReload) await reloadEdges('a retitle')
      const left = result.left ?? []
      if (left.length > 0) {
        toast.warning(
          i18n.global.t('noteStore.linksLeft', { n: left.length }, left.length),
          left.map((entry) => `"${entry.title}"`).join(', '),
        )
      }
    })
  }

  async function updateNodeTags(id: string, tags: string[], options: RaiseOption = {}): Promise<void> {
    const node = getNode(id)
    if (!node) return
    node.tags = JSON.stringify(tags)
    stamp(node)
    if (offline.value) return
    try {
      await invoke('update_node_tags', { id, tags })
    } catch (e) {
      console.error('Failed to update tags:', e)
      if (options.raise) throw errorText(e)
    }
  }

  async function updateNodeColor(id: string, color: string | null, options: RaiseOption = {}): Promise<void> {
    const node = getNode(id)
    if (!node) return
    const stored = color && isValidColor(color) ? color : null
    node.color_theme = stored
    stamp(node)
    if (offline.value) return
    try {
      await invoke('update_node_color', { id, color: stored })
    } catch (e) {
      console.error('Failed to update color:', e)
      if (options.raise) throw errorText(e)
    }
  }

  async function moveNodesToWorkspace(ids: readonly string[], workspaceId: string | null): Promise<void> {
    let tried = 0
    const failures: string[] = []
    for (const id of ids) {
      const node = getNode(id)
      if (!node) continue
      tried++
      node.workspace_id = workspaceId
      stamp(node)
      filterVersion.value++
      if (offline.value) continue
      try {
        await invoke('update_node_workspace', { id, workspaceId })
      } catch (e) {
        console.error('Failed to move node to workspace:', e)
        failures.push(errorText(e))
      }
    }
    if (failures.length > 0) {
      throw t('noteStore.moveFailed', { k: failures.length, n: tried, error: failures[0] })
    }
  }

  async function refreshNodeFromFile(id: string): Promise<boolean> {
    const node = getNode(id)
    if (!node?.file_path || offline.value) return false
    try {
      const file = await invoke('read_file_with_checksum', { path: node.file_path })
      if (file.content === node.markdown_content) return false
      setContent(node, file.content)
      stamp(node)
      // Stored as read, with the checksum of the bytes read: a save here would write the file
      // back, and would take the very text just read for an outside edit to keep aside.
      await invoke('update_node_content_from_file', { id, content: file.content, checksum: file.checksum })
      node.checksum = file.checksum
      return true
    } catch (e) {
      const message = errorText(e)
      if (message.includes('No such file') || message.includes('not found')) {
        node.file_path = null
        node.checksum = null
        stamp(node)
        await invoke('update_node_file_path', { id, filePath: '' }).catch(() => {})
      } else {
        storeLogger.error('Failed to read file:', e)
      }
      return false
    }
  }

  // ---- creating, deleting, restoring ------------------------------------------------------------

  /**
   * Loads the workspace's links again after a change through which the native side makes or drops
   * links of its own accord: a note that appears, is retitled or comes back takes the wikilinks
   * waiting for it, and a restored note has the links it kept. The list learns of them only here.
   */
  async function reloadEdges(after: string): Promise<void> {
    try {
      await edgesStore.loadEdges(backendWorkspaceId())
    } catch (e) {
      storeLogger.error(`Failed to load the links after ${after}:`, e)
    }
  }

  function decideWorkspace(input: CreateNodeInput): string | null {
    if (!('workspace_id' in input) || input.workspace_id === undefined) {
      const current = workspacesStore.currentWorkspaceId
      if (current === null || current === 'default') return null
      return workspacesStore.workspaces.some((w) => w.id === current) ? current : null
    }
    return input.workspace_id === 'default' ? null : input.workspace_id
  }

  function localRecord(input: CreateNodeInput): Node {
    const t0 = nowSeconds()
    return {
      id: randomUuid(),
      title: input.title,
      file_path: input.file_path ?? null,
      markdown_content: input.markdown_content ?? null,
      node_type: input.node_type ?? 'note',
      canvas_x: input.canvas_x,
      canvas_y: input.canvas_y,
      width: input.width ?? 200,
      height: input.height ?? 120,
      z_index: 0,
      color_theme: input.color_theme ?? null,
      is_collapsed: false,
      tags: input.tags ? JSON.stringify(input.tags) : null,
      workspace_id: input.workspace_id ?? null,
      checksum: null,
      created_at: t0,
      updated_at: t0,
      deleted_at: null,
    }
  }

  /** `skipEdgeReload`: the caller makes many notes and loads the links once, after the last. */
  async function createNode(input: CreateNodeInput, options: { skipEdgeReload?: boolean } = {}): Promise<Node> {
    const command: CreateNodeInput = { ...input, title: input.title.trim(), workspace_id: decideWorkspace(input) }
    const text = (input.markdown_content ?? '').trim()
    if (text === '') delete command.markdown_content
    else command.markdown_content = text
    let record: Node
    try {
      record = offline.value ? localRecord(command) : await invoke('create_node', { input: command })
    } catch (e) {
      storeLogger.error('Failed to create node:', e)
      toast.error(t('noteStore.couldNotCreate', { title: command.title }), errorText(e))
      throw e
    }
    nodes.value.push(record)
    nodeLayoutVersion.value++
    const created = getNode(record.id) ?? record
    if (offline.value) return created
    if (created.markdown_content) {
      try {
        await tags().created(created)
      } catch (e) {
        console.error('Failed to create tag edges:', e)
      }
    }
    // Its own wikilinks, and the links waiting for its title or file, are bound on the native side.
    const mayBind = wikilinkTargetSet(input.markdown_content ?? '').size > 0 || command.title !== '' || !!command.file_path
    if (mayBind && !options.skipEdgeReload) {
      await reloadEdges('a new note')
    }
    return created
  }

  async function deleteNode(id: string): Promise<void> {
    const tagWork = tags()
    const targets = tagWork.targetsOf([id])
    if (!offline.value) {
      try {
        await invoke('delete_node', { id })
      } catch (e) {
        storeLogger.error('Failed to delete node:', e)
        toast.error(t('noteStore.couldNotDelete', { title: getNode(id)?.title ?? id }), errorText(e))
        throw e
      }
    }
    removeLocally(new Set([id]))
    await tagWork.dropEmptied(targets)
  }

  async function deleteNodes(ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return
    const tagWork = tags()
    const targets = tagWork.targetsOf(ids)
    if (offline.value) {
      removeLocally(new Set(ids))
      return
    }
    let deleted: string[]
    try {
      deleted = (await invoke('delete_nodes', { ids: [...ids] })) ?? []
    } catch (e) {
      storeLogger.error(`Failed to delete nodes: ${errorText(e)}`)
      // Some may be gone all the same; the reloaded list shows which.
      try {
        await loadNodes()
        const present = index.value
        selectedNodeIds.value = selectedNodeIds.value.filter((s) => present.has(s))
        edgesStore.cleanupOrphanEdges(new Set(present.keys()))
      } catch (reloadError) {
        storeLogger.error('Failed to load nodes:', reloadError)
      }
      toast.error(t('noteStore.couldNotDeleteNotes'), errorText(e))
      await tagWork.dropEmptied(targets)
      throw e
    }
    removeLocally(new Set(deleted))
    await tagWork.dropEmptied(targets)
  }

  async function restoreNode(node: Node): Promise<void> {
    if (!offline.value) {
      try {
        await invoke('restore_node', { node: { ...toRaw(node) } })
      } catch (e) {
        console.error('Failed to restore node:', e)
        toast.error(t('noteStore.couldNotRestore', { title: node.title }), errorText(e))
        throw e
      }
    }
    if (!index.value.has(node.id)) nodes.value.push({ ...toRaw(node) })
    if (offline.value) return
    // Before the tag pass: it would otherwise make again the tag links the note kept.
    await reloadEdges('a restore')
    if (node.node_type !== 'tag') {
      tags()
        .syncAll()
        .catch((e) => tagsLog.error('Edge sync failed:', e))
    }
  }

  // ---- selection, queries -----------------------------------------------------------------------

  function selectNode(id: string | null, additive = false): void {
    if (id === null) {
      selectedNodeIds.value = []
      return
    }
    if (!additive) {
      selectedNodeIds.value = [id]
      return
    }
    const at = selectedNodeIds.value.indexOf(id)
    if (at === -1) selectedNodeIds.value.push(id)
    else selectedNodeIds.value.splice(at, 1)
  }

  function setEditingNode(id: string | null): void {
    editingNodeId.value = id
  }

  function getNeighborIds(id: string): string[] {
    const out: string[] = []
    for (const e of edgesStore.edges) {
      if (e.source_node_id === id) out.push(e.target_node_id)
      else if (e.target_node_id === id) out.push(e.source_node_id)
    }
    return out
  }

  function findNodeByTitle(title: string): Node | undefined {
    const wanted = title.toLowerCase()
    const raw = toRaw(nodes.value).find((n) => n.title.toLowerCase() === wanted)
    return raw ? getNode(raw.id) : undefined
  }

  // ---- storylines and workspaces: stored only while a load has succeeded -------------------------

  function online<A extends unknown[], R>(fn: (...args: A) => Promise<R>): (...args: A) => Promise<R> {
    return (...args: A) => (offline.value ? Promise.reject(offlineRefusal()) : fn(...args))
  }

  // ---- workspace switch, clearing, reset --------------------------------------------------------

  async function switchWorkspace(id: string | null): Promise<void> {
    const fileSync = fileSyncOf(self())
    await fileSync.stopWatching()
    try {
      await loadNodes()
    } catch (e) {
      storeLogger.error('Failed to reload nodes on workspace switch:', e)
    }
    workspacesStore.switchWorkspace(id)
    await edgesStore.initialize(id)
    if (id !== null) {
      try {
        const workspace = await getWorkspace(id)
        if (workspace?.sync_enabled && workspace.vault_path) {
          await fileSync.watchVault(workspace.vault_path)
          storeLogger.info(`Started watching vault: ${workspace.vault_path}`)
        }
      } catch (e) {
        storeLogger.error('Failed to start file watcher:', e)
      }
    }
    await tags().withdrawCodeTags()
  }

  function clearCanvas(): void {
    nodes.value = []
    edgesStore.edges = []
    selectedNodeIds.value = []
  }

  async function resetDefaultWorkspace(content: StarterContent = starterContent): Promise<void> {
    if (offline.value) throw offlineRefusal()
    storeLogger.info('Resetting default workspace to initial state')
    const defaults = nodes.value.filter((n) => !n.workspace_id)
    for (const node of defaults) {
      try {
        await invoke('delete_node', { id: node.id })
      } catch (e) {
        storeLogger.error(`Failed to delete node ${node.id}:`, e)
      }
    }
    // A note whose deletion failed leaves the list too: the new set must not sit beside it.
    removeLocally(new Set(defaults.map((n) => n.id)))
    selectedNodeIds.value = []
    for (const storyline of [...storylinesStore.storylines] as Storyline[]) {
      if (storyline.workspace_id && storyline.workspace_id !== 'default') continue
      try {
        await storylinesStore.deleteStoryline(storyline.id)
      } catch (e) {
        storeLogger.error(`Failed to delete storyline ${storyline.id}:`, e)
      }
    }
    // The stored choice, not the page's language: the page may follow the browser's.
    const language = localStorage.getItem(LOCALE_KEY) ?? 'en'
    const titles = content.titles(language)
    const texts = content.texts(language)
    const created = new Map<string, Node>()
    // A failed note or link rejects here: the store has shown its notice, and the caller's
    // follow-up must not run.
    for (const note of content.notes) {
      const input: CreateNodeInput = {
        title: titles[note.key] ?? '',
        markdown_content: texts[note.key] ?? '',
        canvas_x: note.canvas_x,
        canvas_y: note.canvas_y,
        width: note.width,
        height: note.height,
      }
      if (note.node_type !== undefined) input.node_type = note.node_type
      if (note.color_theme !== undefined) input.color_theme = note.color_theme
      if (note.tag !== undefined) input.tags = [note.tag]
      created.set(note.key, await createNode(input))
    }
    for (const link of content.links) {
      const source = created.get(link.sourceKey)
      const target = created.get(link.targetKey)
      if (!source || !target) continue
      await edgesStore.createEdge({
        source_node_id: source.id,
        target_node_id: target.id,
        link_type: link.linkType,
        directed: link.directed,
        label: link.labelKey ? content.linkLabel(link.labelKey, language) : '',
      })
    }
    try {
      const text = content.storylineText(language)
      const storyline = await storylinesStore.createStoryline(text.title, text.description, content.storyline.color)
      for (const key of content.storyline.nodeKeys) {
        const node = created.get(key)
        if (node) await storylinesStore.addNodeToStoryline(storyline.id, node.id)
      }
    } catch (e) {
      storeLogger.error('Failed to create starter storyline:', e)
    }
    canvasStorage.setEdgeStyle('hyperbolic')
    storeLogger.info('Default workspace reset complete')
  }

  // ---- window events ----------------------------------------------------------------------------

  const onTagNodesChange = (event: Event) => {
    showTagEdges.value = Boolean((event as CustomEvent).detail)
  }
  window.addEventListener('kavex-tag-nodes-change', onTagNodesChange)
  onScopeDispose(() => window.removeEventListener('kavex-tag-nodes-change', onTagNodesChange))

  return {
    nodes,
    selectedNodeIds,
    loading,
    error,
    offline,
    nodeLayoutVersion,
    contentVersion,
    titleVersion,
    showManualEdges,
    showStorylineEdges,
    showWikilinkEdges,
    showTagEdges,
    hoverHighlightNodeId,
    aiWorkingNodeId,
    editingNodeId,

    edges,
    workspaces,
    currentWorkspaceId,
    selectedNodeId,
    selectedNode,
    filteredNodes,
    graphEdges,
    filteredEdges,
    storylines,
    storylineNodes,
    storylineNodesVersion,
    filteredStorylines,

    initialize,
    loadNodes,
    createNode,
    updateNodePosition,
    updateNodePositions,
    setNodePositionsInMemory,
    persistNodePositions,
    triggerLayoutUpdate,
    updateNodeSize,
    updateNodeContent,
    updateNodeTitle,
    updateNodeTags,
    updateNodeColor,
    moveNodesToWorkspace,
    refreshNodeFromFile,
    deleteNode,
    deleteNodes,
    restoreNode,
    selectNode,
    setEditingNode,
    updateNodeInPlace,
    addNodes,
    replaceNodes,
    forgetNodes,
    clearCanvas,
    resetDefaultWorkspace,
    switchWorkspace,

    getNode,
    getNeighborIds,
    findNodeByTitle,

    loadStorylines: () => storylinesStore.loadStorylines(),
    createStoryline: online(storylinesStore.createStoryline),
    updateStoryline: online(storylinesStore.updateStoryline),
    deleteStoryline: online(storylinesStore.deleteStoryline),
    addNodeToStoryline: online(storylinesStore.addNodeToStoryline),
    removeNodeFromStoryline: online(storylinesStore.removeNodeFromStoryline),
    reorderStorylineNodes: online(storylinesStore.reorderStorylineNodes),
    getStorylineNodes: online(storylinesStore.getStorylineNodes),
    getStorylinesForNode: (nodeId: string) => storylinesStore.getStorylinesForNode(nodeId),
    repairStorylineEdges: online(storylinesStore.repairStorylineEdges),
    updateStorylineEdgeColors: online(storylinesStore.updateStorylineEdgeColors),

    createWorkspace: online(workspacesStore.createWorkspace),
    deleteWorkspace: online(workspacesStore.deleteWorkspace),
    recoverWorkspace: online(workspacesStore.recoverWorkspace),
    renameWorkspace: online(workspacesStore.renameWorkspace),
    getOrphanedWorkspaceIds: () => workspacesStore.getOrphanedWorkspaceIds(nodes.value),

    getEntities: entityLinks.getEntities,
    getEntitiesByType: entityLinks.getEntitiesByType,
    getLinkedEntities: entityLinks.getLinkedEntities,
    getNodesReferencingEntity: entityLinks.getNodesReferencingEntity,
    createEntityNode: entityLinks.createEntityNode,
    linkToEntity: entityLinks.linkToEntity,
  }
})

export type NodesStore = ReturnType<typeof useNodesStore>
