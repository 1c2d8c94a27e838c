// Bringing files into a workspace: a vault folder (its notes placed by sub-folder), a
// bibliography file, an ontology file; and refreshing a workspace's notes from their files.

import { ref } from 'vue'
import type { CreateNodeInput, Edge, Node, NodePosition, OntologyImportResult } from '../bridge/contracts'
import {
  errorText,
  invoke,
  readTextFile,
  refreshWorkspace as refreshFromFiles,
  setWorkspaceSync,
  syncAllWikilinks,
} from '../bridge/invoke'
import { storeLogger as log } from '../bridge/logger'
import { i18n } from '../i18n'
import { t } from '../i18n/translate'
import { toast } from './notifications'
import { citationToMarkdown, parseCitations } from '../text/citations'
import { useEdgesStore } from './edges'
import { fileNameOf, fileSyncOf, type FileSyncNodes } from './fileSync'
import type { NodesStore } from './nodes'
import { onePerStore } from './onePerStore'

export interface VaultImportHost {
  getCurrentWorkspaceId(): string | null
  setNodes(nodes: Node[]): void
  addNodes(nodes: Node[]): void
  setEdges(edges: Edge[]): void
  deduplicateEdges(edges: Edge[]): Edge[]
  createNode(input: CreateNodeInput): Promise<Node>
  watchVault(path: string): Promise<void>
  updateNodePosition?(id: string, x: number, y: number): void
  /** Moves many notes and stores them in one call; the import places its folders through it when present. */
  updateNodePositions?(positions: readonly NodePosition[]): Promise<void>
}

export interface OntologyImportOptions {
  workspaceId?: string | null
  createClassNodes?: boolean
  createIndividualNodes?: boolean
  layout?: 'grid' | 'hierarchical'
}

// ---- placing imported notes by folder ----

const CLUSTER_ORIGIN = 100
const NOTES_PER_ROW = 3
const CLUSTERS_PER_ROW = 3
const NOTE_GAP = 30
const CLUSTER_GAP = 150

// The vault path with "/" separators and without one trailing "/".
function vaultRootOf(vaultPath: string): string {
  const vault = vaultPath.includes('\\') ? vaultPath.replace(/\\/g, '/') : vaultPath
  return vault.endsWith('/') ? vault.slice(0, -1) : vault
}

function folderBelow(filePath: string, root: string): string {
  const file = filePath.includes('\\') ? filePath.replace(/\\/g, '/') : filePath
  if (file.length <= root.length + 1 || !file.startsWith(root) || file.charCodeAt(root.length) !== 47) return ''
  const slash = file.lastIndexOf('/')
  return slash <= root.length ? '' : file.slice(root.length + 1, slash)
}

/**
 * The folder of `filePath` relative to the vault, "/"-separated: empty for a file directly in the
 * vault and for one outside it.
 */
export function vaultFolderOf(filePath: string, vaultPath: string): string {
  return folderBelow(filePath, vaultRootOf(vaultPath))
}

/**
 * Places the imported notes of each sub-folder as a cluster: clusters in rows of three from
 * (100, 100), the notes of a cluster in rows of three. Notes directly in the vault keep the
 * import's positions. Answers the number of folders placed.
 */
export function placeFoldersAsClusters(
  nodes: readonly Node[],
  vaultPath: string,
  host: Pick<VaultImportHost, 'updateNodePosition'>,
): number {
  const place = host.updateNodePosition
  if (!place) return 0
  const { positions, folders } = folderClusters(nodes, vaultPath)
  for (const p of positions) place(p.id, p.x, p.y)
  return folders
}

/** The places `placeFoldersAsClusters` gives, in the order it gives them, and the number of folders. */
export function folderClusters(
  nodes: readonly Node[],
  vaultPath: string,
): { positions: NodePosition[]; folders: number } {
  const positions: NodePosition[] = []
  const root = vaultRootOf(vaultPath)
  const groups = new Map<string, Node[]>()
  for (const node of nodes) {
    if (!node.file_path) continue
    const folder = folderBelow(node.file_path, root)
    if (folder === '') continue
    const group = groups.get(folder)
    if (group) group.push(node)
    else groups.set(folder, [node])
  }
  // Compared as texts (code units), as the folders were named: no locale, no case folding.
  const folders = [...groups.keys()].sort()
  let clusterX = CLUSTER_ORIGIN
  let clusterY = CLUSTER_ORIGIN
  let rowBottom = clusterY
  // Index loops: this runs over every note of a vault, and entry pairs would be made per note.
  for (let index = 0; index < folders.length; index++) {
    const group = groups.get(folders[index]!)!
    let x = clusterX
    let y = clusterY
    let right = clusterX
    let bottom = clusterY
    let tallest = 0
    for (let i = 0; i < group.length; i++) {
      const node = group[i]!
      const width = node.width || 200
      const height = node.height || 120
      positions.push({ id: node.id, x, y })
      if (x + width > right) right = x + width
      if (y + height > bottom) bottom = y + height
      if (height > tallest) tallest = height
      x += width + NOTE_GAP
      if ((i + 1) % NOTES_PER_ROW === 0) {
        x = clusterX
        y += tallest + NOTE_GAP
        tallest = 0
      }
    }
    if (bottom > rowBottom) rowBottom = bottom
    if ((index + 1) % CLUSTERS_PER_ROW === 0) {
      clusterX = CLUSTER_ORIGIN
      clusterY = rowBottom + CLUSTER_GAP
      rowBottom = clusterY
    } else {
      clusterX = right + CLUSTER_GAP
    }
  }
  return { positions, folders: folders.length }
}

// ---- the operations ----

type Context = 'Import' | 'Citation import' | 'Ontology import' | 'Refresh'

const failedTitleKey: Record<Context, string> = {
  Import: 'vaultSync.importFailed',
  'Citation import': 'vaultSync.citationImportFailed',
  'Ontology import': 'vaultSync.ontologyImportFailed',
  Refresh: 'vaultSync.refreshFailed',
}

// The default workspace travels as null to the native side, whichever way the page names it.
const nativeWorkspace = (id: string | null | undefined) => (id === undefined || id === 'default' ? null : id)

export function useVaultImport(host: VaultImportHost) {
  const loading = ref(false)
  const error = ref<string | null>(null)

  function createErrorHandler(context: Context) {
    return (e: unknown): never => {
      const message = errorText(e)
      error.value = message
      log.error(`${context}:`, e)
      toast.error(t(failedTitleKey[context]), message)
      throw e
    }
  }

  async function run<T>(context: Context, body: () => Promise<T>): Promise<T> {
    loading.value = true
    try {
      return await body()
    } catch (e) {
      return createErrorHandler(context)(e)
    } finally {
      loading.value = false
    }
  }

  // One call stores the whole placement when the host can; stored before the edges are reloaded,
  // so whatever reads the notes next sees them in their clusters.
  async function placeImported(nodes: readonly Node[], path: string): Promise<number> {
    if (!host.updateNodePositions) return placeFoldersAsClusters(nodes, path, host)
    const { positions, folders } = folderClusters(nodes, path)
    if (positions.length > 0) await host.updateNodePositions(positions)
    return folders
  }

  function importVault(path: string, deleteOriginals?: boolean, workspaceId?: string | null): Promise<Node[]> {
    return run('Import', async () => {
      const workspace = nativeWorkspace(workspaceId ?? host.getCurrentWorkspaceId())
      const remove = deleteOriginals ?? false
      log.info(`Importing vault: ${path}, deleteOriginals: ${remove}`)
      const result = await invoke('import_vault', { path, workspaceId: workspace, deleteOriginals: remove })
      log.info(`Imported ${result.nodes.length} nodes`)
      host.addNodes(result.nodes)
      if (result.skipped.length > 0) {
        toast.warning(
          t('vaultSync.importedSkipped', { n: result.nodes.length, m: result.skipped.length }),
          result.skipped.map((s) => `${fileNameOf(s.path)}: ${s.reason}`).join('; '),
        )
      }
      const placed = await placeImported(result.nodes, path)
      if (placed > 0) log.info(`Placed ${placed} folders as clusters`)
      host.setEdges(host.deduplicateEdges(await invoke('get_edges', { workspaceId: workspace })))
      if (workspace !== null) {
        await setWorkspaceSync(workspace, true)
        log.info(`Enabled sync mode for workspace: ${workspace}`)
      }
      // Only a workspace's vault folder is watched: a folder imported into a workspace whose
      // vault lies elsewhere (or that has none) is imported, not watched.
      try {
        await host.watchVault(path)
        log.info(`Started watching vault: ${path}`)
      } catch (e) {
        log.warn(`Not watching ${path}:`, e)
      }
      return result.nodes
    })
  }

  function importCitations(path: string): Promise<Node[]> {
    return run('Citation import', async () => {
      log.info(`Importing citations from: ${path}`)
      const entries = parseCitations(await readTextFile(path))
      if (entries.length === 0) {
        toast.warning(t('vaultSync.noCitations'), t('vaultSync.noCitationsDetails'))
        return []
      }
      log.info(`Parsed ${entries.length} citation entries`)
      const created: Node[] = []
      for (const [i, entry] of entries.entries()) {
        const input: CreateNodeInput = {
          // An empty title (a value whose closing quote is missing) falls back to the key too.
          title: entry.title || entry.key,
          markdown_content: citationToMarkdown(entry),
          node_type: 'citation',
          canvas_x: 100 + (i % 4) * 250,
          canvas_y: 100 + Math.floor(i / 4) * 250,
          width: 220,
          height: 180,
        }
        // "a, b," leaves an empty piece, which would become a tag nobody can see or click.
        const tags = entry.keywords?.split(',').map((k) => k.trim()).filter((k) => k !== '') ?? []
        if (tags.length > 0) input.tags = tags
        created.push(await host.createNode(input))
      }
      log.info(`Created ${created.length} citation nodes`)
      toast.success(
        t('vaultSync.citationsImported'),
        i18n.global.t('vaultSync.citationsAdded', { n: created.length }, created.length),
      )
      return created
    })
  }

  function importOntology(path: string, options: OntologyImportOptions = {}): Promise<OntologyImportResult> {
    return run('Ontology import', async () => {
      log.info(`Importing ontology from: ${path}`)
      const current = nativeWorkspace(host.getCurrentWorkspaceId())
      const result = await invoke('import_ontology', {
        input: {
          filePath: path,
          workspaceId: options.workspaceId !== undefined ? nativeWorkspace(options.workspaceId) : current,
          createClassNodes: options.createClassNodes ?? true,
          createIndividualNodes: options.createIndividualNodes ?? false,
          layout: options.layout ?? 'grid',
        },
      })
      log.info(
        `Imported ${result.nodesCreated} nodes, ${result.edgesCreated} edges, ${result.classNodesCreated} class nodes`,
      )
      const [nodes, edges] = await Promise.all([
        invoke('get_nodes'),
        invoke('get_edges', { workspaceId: current }),
      ])
      host.setNodes(nodes)
      host.setEdges(edges)
      toast.success(
        t('vaultSync.ontologyImported'),
        t('vaultSync.ontologyCounts', { nodes: result.nodesCreated, edges: result.edgesCreated }),
      )
      return result
    })
  }

  function refreshWorkspace(): Promise<number> {
    return run('Refresh', async () => {
      const workspace = nativeWorkspace(host.getCurrentWorkspaceId())
      log.info(`Refreshing workspace: ${workspace ?? 'default'}`)
      const count = await refreshFromFiles(workspace)
      host.setNodes(await invoke('get_nodes'))
      if (count > 0) log.info(`Refreshed ${count} nodes from files`)
      const linked = await syncAllWikilinks(workspace)
      if (linked > 0) log.info(`Created ${linked} edges from wikilinks`)
      const edges = await invoke('get_edges', { workspaceId: workspace })
      host.setEdges(edges)
      log.info(`Reloaded ${edges.length} edges`)
      if (count > 0 || linked > 0) {
        toast.success(t('vaultSync.workspaceRefreshed'), t('vaultSync.refreshCounts', { count, n: linked }))
      } else {
        toast.info(t('vaultSync.upToDate'), t('vaultSync.noChanges'))
      }
      return count
    })
  }

  return { loading, error, importVault, importCitations, importOntology, refreshWorkspace }
}

export type VaultImport = ReturnType<typeof useVaultImport>

/** What the page's imports read and change of the nodes store. */
export type VaultImportNodes = FileSyncNodes &
  Pick<NodesStore, 'createNode' | 'replaceNodes' | 'updateNodePositions'>

/** The one importer of this nodes store, made on first use: its loading and error are the page's. */
export const vaultImportOf = onePerStore((nodes: VaultImportNodes): VaultImport => {
  const edges = useEdgesStore()
  return useVaultImport({
    getCurrentWorkspaceId: () => nodes.currentWorkspaceId,
    createNode: (input) => nodes.createNode(input),
    setNodes: (list) => nodes.replaceNodes(list),
    addNodes: (list) => nodes.addNodes(list),
    setEdges: (list) => {
      edges.edges = [...list]
    },
    deduplicateEdges: (list) => edges.deduplicateEdgesLocal(list),
    watchVault: (path) => fileSyncOf(nodes).watchVault(path),
    updateNodePositions: (positions) => nodes.updateNodePositions(positions),
  })
})
