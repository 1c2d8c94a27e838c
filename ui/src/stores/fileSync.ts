// The client of the native vault watcher: outside edits to a vault's Markdown files reach their
// notes, new files become notes, and deleted files unbind or remove theirs. A deletion waits a
// moment, so that a "Created" of the same file name right after it is followed as a move instead.

import { computed, isReactive, ref } from 'vue'
import type { FileChangeEvent, Node } from '../bridge/contracts'
import {
  createNodeFromFile,
  errorText,
  getWorkspace,
  invoke,
  listen,
  readTextFileWithChecksum,
  syncNodeWikilinks,
} from '../bridge/invoke'
import { storeLogger as log } from '../bridge/logger'
import { i18n } from '../i18n'
import { t } from '../i18n/translate'
import { toast } from './notifications'
import { readFrontmatterTags, readFrontmatterTitle, splitFrontmatter } from '../text/frontmatter'
import { textChecksum } from './checksum'
import { useEdgesStore } from './edges'
import type { NodesStore } from './nodes'
import { onePerStore } from './onePerStore'

export interface FileSyncHost {
  getNodes(): readonly Node[]
  getCurrentWorkspaceId(): string | null
  updateNodeInPlace(id: string, fields: Partial<Node>): void
  addNode(node: Node): void
  removeNode(id: string): void
  getEditingNodeId?(): string | null
  reloadEdges?(): Promise<void>
  updateNodeTitle?(id: string, title: string): Promise<void>
  updateNodeTags?(id: string, tags: string[]): Promise<void>
}

/** How long a deleted file's note waits for a "Created" of the same name, in milliseconds. */
export const MOVE_WINDOW_MS = 500
/** Edge reloads asked for within this many milliseconds are merged into one. */
export const EDGE_RELOAD_DELAY_MS = 300

interface PendingDeletion {
  filePath: string
  filename: string
  nodeId: string
  timeoutId: ReturnType<typeof setTimeout>
}

/** The part of a path after its last "/" or "\"; the whole path when it has neither. */
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
}

const nowSeconds = () => Math.floor(Date.now() / 1000)

/**
 * The front-matter title of the note's file as this program last read or wrote it: the note's
 * text is that file when it opens with the block (a save writes such a text as it is) or when its
 * checksum is the note's; null when that file had no title. Undefined when the file held a block
 * the text lacks (one written for the note, or kept across saves), which was never read here.
 */
function lastKnownTitle(node: Node): string | null | undefined {
  const text = node.markdown_content ?? ''
  if (splitFrontmatter(text).frontmatter !== null) return readFrontmatterTitle(text)
  if (node.checksum !== null && textChecksum(text) === node.checksum) return null
  return undefined
}

export function useFileSync(host: FileSyncHost) {
  const isWatching = ref(false)
  let unsubscribe: (() => void) | null = null
  // Raised by every start and stop: a start whose subscription arrives after a newer start or a
  // stop drops it, so two quick starts never leave two listeners.
  let generation = 0
  // Several deletions of one file name may wait at once (two folders holding "Notes.md"); each
  // timer takes only its own entry out.
  const pendingDeletions = new Map<string, PendingDeletion[]>()
  let edgeReload: ReturnType<typeof setTimeout> | null = null

  // Notes by file path, built again only when a path or the list itself changes: the echo of
  // every save looks its note up, and the text and checksum changes of saving leave this alone.
  // The first note of a path wins, as a scan of the list would find it.
  const byPath = computed(() => {
    const map = new Map<string, Node>()
    for (const n of host.getNodes()) if (n.file_path && !map.has(n.file_path)) map.set(n.file_path, n)
    return map
  })
  // A plain list tells no one of its changes: it is scanned each time.
  const boundNode = (path: string) => {
    const list = host.getNodes()
    return isReactive(list) ? byPath.value.get(path) : list.find((n) => n.file_path === path)
  }

  // Asked anew each time: the workspace dialog may have switched it since the last event.
  async function syncEnabled(): Promise<boolean> {
    const id = host.getCurrentWorkspaceId()
    if (id === null) return false
    try {
      return (await getWorkspace(id))?.sync_enabled === true
    } catch {
      return false
    }
  }

  function scheduleEdgeReload(): void {
    const reload = host.reloadEdges
    if (!reload) return
    if (edgeReload !== null) clearTimeout(edgeReload)
    edgeReload = setTimeout(() => {
      edgeReload = null
      reload().catch((e) => log.error('[FileSync] Failed to reload edges:', e))
    }, EDGE_RELOAD_DELAY_MS)
  }

  function takePending(filename: string, checksum: string | null): PendingDeletion | undefined {
    const list = pendingDeletions.get(filename)
    if (!list || list.length === 0) return undefined
    // The note whose last known text is the arriving file's is the one that moved.
    const byChecksum =
      checksum === null
        ? -1
        : list.findIndex((p) => host.getNodes().find((n) => n.id === p.nodeId)?.checksum === checksum)
    const [entry] = list.splice(byChecksum === -1 ? list.length - 1 : byChecksum, 1)
    if (list.length === 0) pendingDeletions.delete(filename)
    return entry
  }

  function dropPending(entry: PendingDeletion): void {
    const list = pendingDeletions.get(entry.filename)
    if (!list) return
    const at = list.indexOf(entry)
    if (at !== -1) list.splice(at, 1)
    if (list.length === 0) pendingDeletions.delete(entry.filename)
  }

  async function onCreated(event: FileChangeEvent): Promise<void> {
    const filename = fileNameOf(event.path)
    const moved = takePending(filename, event.new_checksum)
    if (moved) {
      clearTimeout(moved.timeoutId)
      host.updateNodeInPlace(moved.nodeId, { file_path: event.path, updated_at: nowSeconds() })
      try {
        await invoke('update_node_file_path', { id: moved.nodeId, filePath: event.path })
        log.info(`File moved: ${moved.filePath} -> ${event.path}`)
      } catch (e) {
        log.error('[FileSync] Failed to record a moved file:', e)
        toast.error(t('vaultSync.couldNotFollowMove'), `${filename}: ${errorText(e)}`)
      }
      // A file of the same name with other text (a branch switch, a restore from elsewhere) is
      // taken in: the note must not later save its old text over the file.
      const note = host.getNodes().find((n) => n.id === moved.nodeId)
      if (note && event.new_checksum !== null && note.checksum !== event.new_checksum) {
        await onModified({ ...event, change_type: 'Modified' })
      }
      return
    }
    // Files this program writes itself (an export, "Sync Files") come back as "Created" too.
    if (boundNode(event.path)) return
    if (!(await syncEnabled())) return
    try {
      const node = await createNodeFromFile(event.path, host.getCurrentWorkspaceId())
      host.addNode(node)
      log.info(`Created node from new file: ${event.path}`)
    } catch (e) {
      log.error('Failed to create node from file:', e)
    }
  }

  async function onModified(event: FileChangeEvent): Promise<void> {
    log.info(`[FileSync] Processing modified file: ${event.path}`)
    const node = boundNode(event.path)
    if (!node) {
      log.info(`[FileSync] No matching node found for file: ${event.path}`)
      return
    }
    log.info(`[FileSync] Found node: ${node.title} (${node.id})`)
    log.info(`[FileSync] Checksums - old: ${node.checksum}, new: ${event.new_checksum}`)
    // The echo of this program's own write carries the checksum the note already holds. It is
    // told apart before the editor check: every autosave of the open note causes one.
    if (event.new_checksum === null || event.new_checksum === node.checksum) return
    if (host.getEditingNodeId?.() === node.id) {
      log.info('[FileSync] Skipping external change: node is being edited')
      toast.info(t('vaultSync.externalNotApplied'), t('vaultSync.openForEditing', { title: node.title }))
      return
    }
    let file
    try {
      file = await readTextFileWithChecksum(event.path)
    } catch (e) {
      // The note keeps its old checksum: the next event reads again, and no save of the old text
      // passes as if the outside edit had been seen.
      log.error('Failed to reload file content:', e)
      toast.error(t('vaultSync.couldNotRead'), `${fileNameOf(event.path)}: ${errorText(e)}`)
      return
    }
    try {
      log.info(`[FileSync] Read new content (${file.content.length} chars)`)
      const changes: Partial<Node> = {
        markdown_content: file.content,
        checksum: file.checksum,
        updated_at: nowSeconds(),
      }
      const title = readFrontmatterTitle(file.content)
      // Only a title changed in this edit renames the note: a file whose title never was the
      // note's (an imported vault's), or one left behind by a retitle, says nothing new.
      const before = title === null || title === node.title ? undefined : lastKnownTitle(node)
      if (title !== null && before !== undefined && title !== before && title !== node.title) {
        changes.title = title
        log.info(`[FileSync] Updated title from frontmatter: ${title}`)
        host.updateNodeTitle?.(node.id, title).catch((e) => log.error('Failed to persist frontmatter title:', e))
      }
      const tags = readFrontmatterTags(file.content)
      if (tags !== null && tags.length > 0) {
        changes.tags = JSON.stringify(tags)
        log.info(`[FileSync] Updated tags from frontmatter: ${tags.join(', ')}`)
        host.updateNodeTags?.(node.id, tags).catch((e) => log.error('Failed to persist frontmatter tags:', e))
      }
      host.updateNodeInPlace(node.id, changes)
      await invoke('update_node_content_from_file', { id: node.id, content: file.content, checksum: file.checksum })
      log.info('[FileSync] Content updated in DB')
      const created = await syncNodeWikilinks(node.id)
      log.info(`[FileSync] syncNodeWikilinks returned: ${created} new edges`)
      scheduleEdgeReload()
      if (created > 0) {
        toast.info(t('vaultSync.externalChange'), i18n.global.t('vaultSync.newLinks', { n: created }, created))
      }
      log.info(`Synced external changes: ${node.title}`)
    } catch (e) {
      log.error('Failed to reload file content:', e)
      host.updateNodeInPlace(node.id, { checksum: event.new_checksum })
    }
  }

  function onDeleted(event: FileChangeEvent): void {
    const node = boundNode(event.path)
    if (!node) return
    const filename = fileNameOf(event.path)
    const list = pendingDeletions.get(filename) ?? []
    // A second report of the same deletion changes nothing: the first timer decides.
    if (list.some((p) => p.nodeId === node.id && p.filePath === event.path)) return
    const entry: PendingDeletion = {
      filePath: event.path,
      filename,
      nodeId: node.id,
      timeoutId: setTimeout(() => void expire(entry), MOVE_WINDOW_MS),
    }
    list.push(entry)
    pendingDeletions.set(filename, list)
  }

  async function expire(entry: PendingDeletion): Promise<void> {
    dropPending(entry)
    const sync = await syncEnabled()
    // Only a note still bound to the vanished path goes: one whose file was renamed from here
    // (a title change) meanwhile is bound to the new name and keeps living.
    const node = host.getNodes().find((n) => n.id === entry.nodeId)
    if (!node || node.file_path !== entry.filePath) return
    if (sync) host.removeNode(node.id)
    else host.updateNodeInPlace(node.id, { file_path: null, updated_at: nowSeconds() })
  }

  async function handleFileChange(event: FileChangeEvent): Promise<void> {
    if (event.change_type === 'Created') return onCreated(event)
    if (event.change_type === 'Modified') return onModified(event)
    if (event.change_type === 'Deleted') return onDeleted(event)
  }

  async function stopWatching(): Promise<void> {
    generation++
    unsubscribe?.()
    unsubscribe = null
    for (const list of pendingDeletions.values()) for (const p of list) clearTimeout(p.timeoutId)
    pendingDeletions.clear()
    if (edgeReload !== null) clearTimeout(edgeReload)
    edgeReload = null
    try {
      await invoke('stop_watching')
    } catch {
      // Nothing is watched then either.
    }
    isWatching.value = false
  }

  async function watchVault(path: string): Promise<void> {
    const stopped = stopWatching()
    const mine = generation
    await stopped
    log.info(`[FileSync] Starting vault watcher for: ${path}`)
    const unlisten = await listen('vault-file-changed', (event) => {
      log.info(`[FileSync] File change detected: ${event.change_type} - ${event.path}`)
      handleFileChange(event).catch((e) => log.error('[FileSync] Failed to handle a file change:', e))
    })
    if (mine !== generation) {
      unlisten()
      return
    }
    unsubscribe = unlisten
    try {
      await invoke('watch_vault', { path })
    } catch (e) {
      if (mine === generation) {
        unsubscribe = null
        unlisten()
      }
      throw e
    }
    if (mine !== generation) return
    isWatching.value = true
    log.info('[FileSync] Vault watcher started successfully')
  }

  return { isWatching, watchVault, stopWatching, handleFileChange }
}

export type FileSync = ReturnType<typeof useFileSync>

/** What the page's file sync reads and changes of the nodes store. */
export type FileSyncNodes = Pick<
  NodesStore,
  | 'nodes'
  | 'currentWorkspaceId'
  | 'editingNodeId'
  | 'offline'
  | 'updateNodeInPlace'
  | 'addNodes'
  | 'forgetNodes'
  | 'updateNodeTitle'
  | 'updateNodeTags'
>

/** The one file sync of this nodes store: one watcher subscription per page, made on first use. */
export const fileSyncOf = onePerStore((nodes: FileSyncNodes): FileSync => useFileSync(hostOver(nodes)))

function hostOver(nodes: FileSyncNodes): FileSyncHost {
  const edges = useEdgesStore()
  return {
    getNodes: () => nodes.nodes,
    getCurrentWorkspaceId: () => nodes.currentWorkspaceId,
    getEditingNodeId: () => nodes.editingNodeId,
    updateNodeInPlace: (id, fields) => nodes.updateNodeInPlace(id, fields),
    addNode: (node) => nodes.addNodes([node]),
    removeNode(id) {
      for (const e of [...edges.edges]) {
        if (e.source_node_id === id || e.target_node_id === id) void edges.deleteEdge(e.id)
      }
      nodes.forgetNodes([id])
      if (nodes.offline) return
      invoke('delete_node', { id }).catch((e) => log.error('Failed to delete node:', e))
    },
    reloadEdges: () => edges.loadEdges(nodes.currentWorkspaceId),
    // The sync loads the links itself, once for a burst of outside changes.
    updateNodeTitle: (id, title) => nodes.updateNodeTitle(id, title, { skipUndo: true, skipEdgeReload: true }),
    updateNodeTags: (id, tags) => nodes.updateNodeTags(id, tags, { raise: true }),
  }
}
