// Papers between the canvas and the user's Zotero library: the collections, the import of items as
// citation notes laid out in a grid, and the adding of citation notes as new library items. Nothing
// in the library is ever changed or deleted, and nothing is synchronised.

import { computed, readonly, ref, shallowRef, type Ref } from 'vue'
import type { CreateNodeInput, Node } from '../../bridge/contracts'
import { errorText } from '../../bridge/invoke'
import { createLogger } from '../../bridge/logger'
import { DOI_RESOLVER, citationNoteText, extractCitationMetadata } from '../../text/citations'
import { withZoteroRetry, zoteroClient, type ZoteroClient, type ZoteroItemData } from './zoteroClient'

const log = createLogger('Zotero')

export interface ZoteroCollection {
  key: string
  name: string
  parent_key: string | null
  item_count: number
}

export interface ZoteroCreator {
  first_name: string | null
  last_name: string | null
  creator_type: string | null
}

export interface ZoteroItem {
  key: string
  item_type: string | null
  title: string | null
  creators: ZoteroCreator[]
  date: string | null
  publication_title: string | null
  publisher: string | null
  volume: string | null
  issue: string | null
  pages: string | null
  doi: string | null
  url: string | null
  abstract_note: string | null
  collections: string[]
}

export interface ZoteroProgress {
  current: number
  total: number
  currentItem: string
}

export interface ZoteroAddOutcome {
  added: number
  errors: string[]
  skipped: number
  duplicates: number
  cancelled: boolean
}

export interface ZoteroImportOptions {
  startX?: number
  startY?: number
  /** The current workspace when absent. */
  workspaceId?: string | null
}

export interface ZoteroImportResult {
  nodesCreated: number
  nodeIds: string[]
}

export type CreateNode = (input: CreateNodeInput) => Promise<Node>

// Citation cards: 300 × 200 with 40 between them, in a grid as square as the count allows.
export const CITATION_CARD = { width: 300, height: 200, gap: 40 } as const
const ADD_PAUSE_MS = 200

/** Where the i-th of n cards goes in the import grid. */
export function gridPosition(i: number, n: number, startX: number, startY: number): { x: number; y: number } {
  const columns = Math.ceil(Math.sqrt(n))
  return {
    x: startX + (i % columns) * (CITATION_CARD.width + CITATION_CARD.gap),
    y: startY + Math.floor(i / columns) * (CITATION_CARD.height + CITATION_CARD.gap),
  }
}

/** The new citation card of an imported item, at its place in the grid. */
export function citationCardInput(title: string, markdown: string, at: { x: number; y: number }): CreateNodeInput {
  return {
    title,
    canvas_x: at.x,
    canvas_y: at.y,
    width: CITATION_CARD.width,
    height: CITATION_CARD.height,
    node_type: 'citation',
    markdown_content: markdown,
  }
}

// One library state for the whole page: the settings panel lists, the canvas reads.
const collections = shallowRef<ZoteroCollection[]>([])
const isLoading = ref(false)
const error = ref<string | null>(null)
const importProgress = ref<ZoteroProgress | null>(null)
const isConnected = ref(false)
let connectionRead = 0

/**
 * Reads the stored credentials again; `isConnected` follows once the secret store has answered.
 * Only the newest of overlapping reads is applied.
 */
export async function refreshZoteroConnection(client: ZoteroClient = zoteroClient): Promise<boolean> {
  const run = ++connectionRead
  let configured = false
  try {
    configured = await client.isConfigured
  } catch {
    configured = false
  }
  if (run === connectionRead) isConnected.value = configured
  return configured
}

const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null)

export function zoteroItemOf(data: ZoteroItemData): ZoteroItem {
  const creators = Array.isArray(data.creators) ? data.creators : []
  return {
    key: typeof data.key === 'string' ? data.key : '',
    item_type: textOrNull(data.itemType),
    title: textOrNull(data.title),
    creators: creators.map((c) => ({
      first_name: textOrNull(c.firstName),
      last_name: textOrNull(c.lastName) ?? textOrNull(c.name),
      creator_type: textOrNull(c.creatorType),
    })),
    date: textOrNull(data.date),
    publication_title: textOrNull(data.publicationTitle),
    publisher: textOrNull(data.publisher),
    volume: textOrNull(data.volume),
    issue: textOrNull(data.issue),
    pages: textOrNull(data.pages),
    doi: textOrNull(data.DOI),
    url: textOrNull(data.url),
    abstract_note: textOrNull(data.abstractNote),
    collections: Array.isArray(data.collections) ? data.collections.filter((k) => typeof k === 'string') : [],
  }
}

export function formatItemAsMarkdown(item: ZoteroItem): string {
  return citationNoteText({
    title: item.title || 'Untitled',
    doi: item.doi,
    zoteroKey: item.key || null,
    itemType: item.item_type,
    date: item.date,
    journal: item.publication_title,
    volume: item.volume,
    issue: item.issue,
    pages: item.pages,
    abstract: item.abstract_note,
    authors: item.creators
      .filter((c) => c.creator_type === 'author')
      .map((c) => ({ firstName: c.first_name, lastName: c.last_name })),
  })
}

export const isCitationType = (node: Pick<Node, 'node_type'>): boolean =>
  node.node_type === 'citation' || node.node_type === 'citation-stub'

/** The library item for a citation note, from what its text says; members without a value left out. */
export function zoteroItemFromNode(node: Pick<Node, 'title' | 'markdown_content'>): Record<string, unknown> {
  const meta = extractCitationMetadata(node.markdown_content ?? '')
  const item: Record<string, unknown> = { itemType: 'journalArticle', title: node.title }
  if (meta.creators.length > 0) {
    item.creators = meta.creators.map((c) => ({
      creatorType: c.creatorType,
      // The service takes a two-field name with an empty first part; a one-word name has none.
      firstName: c.firstName ?? '',
      lastName: c.lastName,
    }))
  }
  if (meta.date) item.date = meta.date
  if (meta.journal) item.publicationTitle = meta.journal
  if (meta.doi) {
    item.DOI = meta.doi
    item.url = DOI_RESOLVER + meta.doi
  }
  return item
}

const hasText = (node: Pick<Node, 'markdown_content'>): boolean => (node.markdown_content ?? '').trim() !== ''

export function useZotero(client: ZoteroClient = zoteroClient) {
  const addToZoteroProgress: Ref<ZoteroProgress | null> = ref(null)
  let stopRequested = false

  const topLevelCollections = computed(() => collections.value.filter((c) => c.parent_key === null))
  void refreshZoteroConnection(client)

  async function loadCollections(): Promise<void> {
    if (!(await client.isConfigured)) return
    isLoading.value = true
    error.value = null
    try {
      const listed = await client.getCollections()
      collections.value = listed.map((c) => ({
        key: c.key,
        name: typeof c.data?.name === 'string' ? c.data.name : '',
        parent_key: c.data?.parentCollection ? String(c.data.parentCollection) : null,
        item_count: 0,
      }))
    } catch (e) {
      error.value = errorText(e)
      collections.value = []
    } finally {
      isLoading.value = false
    }
  }

  async function listItems(list: () => Promise<ZoteroItemData[]>): Promise<ZoteroItem[]> {
    try {
      return (await list()).map(zoteroItemOf)
    } catch (e) {
      error.value = errorText(e)
      return []
    }
  }

  const getCollectionItems = (collectionKey: string) => listItems(() => client.getCollectionItems(collectionKey))
  const getAllItems = () => listItems(() => client.getItems())

  async function importItems(items: ZoteroItem[], createNode: CreateNode, options: ZoteroImportOptions): Promise<ZoteroImportResult> {
    const n = items.length
    if (n === 0) return { nodesCreated: 0, nodeIds: [] }
    const startX = options.startX ?? 100
    const startY = options.startY ?? 100
    const nodeIds: string[] = []
    importProgress.value = { current: 0, total: n, currentItem: '' }
    try {
      for (const [i, item] of items.entries()) {
        const title = item.title || 'Untitled'
        importProgress.value = { current: i + 1, total: n, currentItem: title }
        try {
          const node = await createNode({
            ...citationCardInput(title, formatItemAsMarkdown(item), gridPosition(i, n, startX, startY)),
            ...(options.workspaceId !== undefined ? { workspace_id: options.workspaceId } : {}),
          })
          nodeIds.push(node.id)
        } catch (e) {
          log.error(`Failed to create node for ${title}:`, e)
        }
      }
    } finally {
      importProgress.value = null
    }
    return { nodesCreated: nodeIds.length, nodeIds }
  }

  async function importCollectionToCanvas(
    collectionKey: string,
    createNode: CreateNode,
    options: ZoteroImportOptions = {},
  ): Promise<ZoteroImportResult> {
    return importItems(await getCollectionItems(collectionKey), createNode, options)
  }

  async function importAllToCanvas(createNode: CreateNode, options: ZoteroImportOptions = {}): Promise<ZoteroImportResult> {
    return importItems(await getAllItems(), createNode, options)
  }

  async function addNodesToZotero(nodes: readonly Node[]): Promise<ZoteroAddOutcome> {
    stopRequested = false
    addToZoteroProgress.value = { current: 0, total: nodes.length, currentItem: 'Loading existing DOIs...' }
    try {
      let known: Set<string>
      try {
        known = await client.getAllDOIs()
      } catch (e) {
        // Without the library's DOIs an add could make duplicates: nothing is written.
        return {
          added: 0,
          errors: [`Could not read the Zotero library, so duplicates could not be checked: ${errorText(e)}`],
          skipped: 0,
          duplicates: 0,
          cancelled: false,
        }
      }
      if (stopRequested) return { added: 0, errors: [], skipped: 0, duplicates: 0, cancelled: true }

      let skipped = 0
      let duplicates = 0
      const queued: Node[] = []
      for (const node of nodes) {
        if (!hasText(node)) {
          skipped++
          continue
        }
        const doi = extractCitationMetadata(node.markdown_content ?? '').doi
        if (doi && known.has(doi)) {
          duplicates++
          continue
        }
        if (doi) known.add(doi)
        queued.push(node)
      }

      let added = 0
      const errors: string[] = []
      for (const [i, node] of queued.entries()) {
        if (stopRequested) break
        const progress = { current: i + 1, total: queued.length, currentItem: node.title }
        addToZoteroProgress.value = progress
        const item = zoteroItemFromNode(node)
        try {
          await withZoteroRetry(() => client.createItem(item), {
            onRetry: (delayMs) => {
              addToZoteroProgress.value = { ...progress, currentItem: `Rate limited, waiting ${delayMs / 1000}s...` }
            },
          })
          added++
        } catch (e) {
          errors.push(`${node.title}: ${errorText(e)}`)
        }
        // Keeps a long add inside the service's rate limits.
        if (i < queued.length - 1) await new Promise<void>((resolve) => setTimeout(resolve, ADD_PAUSE_MS))
      }
      return { added, errors, skipped, duplicates, cancelled: stopRequested }
    } finally {
      addToZoteroProgress.value = null
    }
  }

  /** Stops an add before its next item; the item being sent is finished. */
  function cancelAddToZotero(): void {
    stopRequested = true
  }

  return {
    collections: readonly(collections) as Readonly<Ref<readonly ZoteroCollection[]>>,
    isLoading: readonly(isLoading),
    error: readonly(error),
    importProgress: readonly(importProgress),
    isConnected: readonly(isConnected),
    topLevelCollections,
    addToZoteroProgress: readonly(addToZoteroProgress),
    loadCollections,
    getCollectionItems,
    getAllItems,
    formatItemAsMarkdown,
    importCollectionToCanvas,
    importAllToCanvas,
    addNodesToZotero,
    cancelAddToZotero,
  }
}

export type UseZotero = ReturnType<typeof useZotero>
