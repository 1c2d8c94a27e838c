// Files dropped onto the window become content where they were dropped: Markdown files become
// notes, bibliographies citation notes (asking first when they name a collection), ontologies go to
// the native import and PDFs to the PDF import. The shell has admitted every dropped path for the
// guarded reads before the drop event arrives, so the files are read through the native commands.
//
// Drops are handled one after another: a drop that arrives while an import runs waits for it, and
// every import keeps its own cancellation flag and created ids, so Stop reaches only the import
// that runs. Bibliographies that wait for the options dialog queue up in the order they came.

import { ref, shallowRef } from 'vue'
import type { CreateEdgeInput, CreateNodeInput, FileDropEvent, Node, OntologyImportResult } from '../bridge/contracts'
import { errorText, listen, readTextFile, windowScaleFactor } from '../bridge/invoke'
import { createLogger } from '../bridge/logger'
import { fileBaseName, toLogicalPosition, type Point } from '../bridge/paths'
import type { useEdgesStore } from '../stores/edges'
import type { NodesStore } from '../stores/nodes'
import { vaultImportOf, type OntologyImportOptions } from '../stores/vaultImport'
import { bibEntryNoteText, parseBibliography, type BibEntry } from '../text/citations'
import { toTagName } from '../text/noteText'
import { isBibFile, isMarkdownFile, isOntologyFile, sanitizeImportName } from '../content/documentImport'
import { createPdfImport, newPdfImportState, pdfImportStoreOf } from './import/pdfImport'
import { nodeLayoutOf } from './nodeLayout'

const dropLog = createLogger('FileDrop')
const ontologyLog = createLogger('Ontology')

/** Each PDF, Markdown file and bibliography of one drop stands this far below the one before. */
export const DROP_ROW_HEIGHT = 300
/** Citation notes of one bibliography: a grid of this many columns, this far apart both ways. */
export const CITATION_COLUMNS = 4
export const CITATION_SPACING = 250

/** What the options dialog chose for a bibliography. */
export interface ImportOptionsChoice {
  tagCollection: boolean
  importAttachments: boolean
  layout: 'grid' | 'force'
}

export interface BibImportOptions {
  /** Absent counts as true; without a collection nothing is tagged either way. */
  tagCollection?: boolean
  /** "force" lays the new citation notes out after the grid placement. */
  layout?: 'grid' | 'force'
}

export interface BibImportResult {
  count: number
  collectionName: string | null
}

/** A bibliography that waits for the options dialog. */
export interface PendingBibImport {
  filePath: string
  filename: string
  entries: readonly BibEntry[]
  collectionName: string | null
  hasAttachments: boolean
  /** Canvas position of the first citation note. */
  x: number
  y: number
}

export interface FileImportOptions {
  store: {
    createNode: (input: CreateNodeInput) => Promise<Node>
    updateNodeContent: (id: string, content: string) => Promise<unknown>
    updateNodeTitle: (id: string, title: string) => Promise<unknown>
    deleteNode: (id: string) => Promise<unknown>
    createEdge: (input: CreateEdgeInput) => Promise<unknown>
    importOntology: (path: string, options?: OntologyImportOptions) => Promise<OntologyImportResult>
    getNodes: () => readonly Node[]
    updateNodeColor: (id: string, color: string | null) => Promise<unknown>
    /** The force layout of these notes among themselves, positions stored. */
    layoutNodes: (ids: readonly string[]) => Promise<unknown>
  }
  viewState: {
    getViewportCenter: () => Point
    /** Window point to canvas point. */
    screenToCanvas: (x: number, y: number) => Point
  }
  llm: {
    simpleGenerate: (prompt: string, system?: string, onProgress?: (textSoFar: string) => void) => Promise<string>
  }
  pushCreationUndo: (nodeIds: readonly string[]) => void
  /** Called after a PDF import with its cleaned text (no source line), its name, its note and place. */
  onDocumentImported?: (text: string, name: string, nodeId: string, x: number, y: number) => void
}

/** The import's calls on the nodes and edges stores, the layout over the nodes store's view. */
export function fileImportStoreOf(
  nodes: NodesStore,
  edges: Pick<ReturnType<typeof useEdgesStore>, 'createEdge'>,
): FileImportOptions['store'] {
  const layout = nodeLayoutOf(nodes)
  return {
    ...pdfImportStoreOf(nodes, edges),
    deleteNode: (id) => nodes.deleteNode(id),
    importOntology: (path, options) => vaultImportOf(nodes).importOntology(path, options),
    layoutNodes: (ids) => layout.layoutNodes(ids),
  }
}

/** The file name of `path` without a final ".md" or ".markdown", cleaned; "Imported Note" when empty. */
export function markdownNameOf(path: string): string {
  const base = fileBaseName(path).replace(/\.(md|markdown)$/i, '')
  return sanitizeImportName(base === '' ? 'Imported Note' : base)
}

/** The text of the first level-1 heading line anywhere in the text, front matter and code included. */
export function firstHeading(text: string): string | null {
  const match = /^#[ \t]+(\S.*)$/m.exec(text)
  const title = match?.[1]?.trim() ?? ''
  return title === '' ? null : title
}

function nameOr(path: string, fallback: string): string {
  const base = fileBaseName(path)
  return sanitizeImportName(base === '' ? fallback : base)
}

// The platform of the desktop shell, a GTK window: its drop positions are physical pixels, the
// logical position times the scale factor. The page's own platform reading is not to be trusted
// for this, as a web view may give a browser's.
const SHELL_PLATFORM = 'linux'

export function useFileImport(options: FileImportOptions) {
  const { store, viewState } = options
  const isProcessing = ref(false)
  const processingStatus = ref('')
  const showImportOptions = ref(false)
  const pendingBibImport = shallowRef<PendingBibImport | null>(null)

  const pdf = createPdfImport({
    store,
    llm: options.llm,
    pushCreationUndo: options.pushCreationUndo,
    onDocumentImported: options.onDocumentImported,
    isProcessing,
    processingStatus,
  })

  // ---- one import at a time -----------------------------------------------------------------

  let queue: Promise<void> = Promise.resolve()
  /** Runs `work` once everything queued before it has ended, failed or not. */
  function inTurn<T>(work: () => Promise<T>): Promise<T> {
    const result = queue.then(work)
    queue = result.then(
      () => undefined,
      () => undefined,
    )
    return result
  }

  function begin(status: string): void {
    isProcessing.value = true
    processingStatus.value = status
  }
  function end(): void {
    isProcessing.value = false
    processingStatus.value = ''
  }

  // ---- bibliographies waiting for the dialog, first in first out ----------------------------

  const waitingBibs: PendingBibImport[] = []
  function showFirstBib(): void {
    pendingBibImport.value = waitingBibs[0] ?? null
    showImportOptions.value = waitingBibs.length > 0
  }
  function awaitDialog(record: PendingBibImport): void {
    waitingBibs.push(record)
    showFirstBib()
  }
  function takeFirstBib(): PendingBibImport | null {
    const first = waitingBibs.shift() ?? null
    showFirstBib()
    return first
  }

  // ---- Markdown -----------------------------------------------------------------------------

  async function processMarkdownDrop(path: string, x: number, y: number): Promise<Node> {
    const name = markdownNameOf(path)
    const created: string[] = []
    begin(`Importing ${name}...`)
    try {
      const text = await readTextFile(path)
      const node = await store.createNode({
        title: firstHeading(text) ?? name,
        node_type: 'note',
        markdown_content: text,
        canvas_x: x,
        canvas_y: y,
      })
      created.push(node.id)
      options.pushCreationUndo([...created])
      return node
    } finally {
      end()
    }
  }

  // ---- bibliographies -----------------------------------------------------------------------

  function collectionOf(entries: readonly BibEntry[]): string | null {
    const first = entries[0]?.collections?.[0]
    return typeof first === 'string' && first.trim() !== '' ? first : null
  }

  // The preview's reading: null when the file cannot be read or holds no entries.
  async function readBibliography(path: string, x: number, y: number): Promise<PendingBibImport | null> {
    try {
      const entries = parseBibliography(await readTextFile(path))
      if (entries.length === 0) return null
      return {
        filePath: path,
        filename: nameOr(path, 'Citations'),
        entries,
        collectionName: collectionOf(entries),
        hasAttachments: entries.some((e) => (e.attachments?.length ?? 0) > 0),
        x,
        y,
      }
    } catch (error) {
      dropLog.debug('Not a readable bibliography:', errorText(error))
      return null
    }
  }

  /** Reads a bibliography and queues it for the options dialog; null when it holds no entries. */
  async function previewBibFile(path: string, x: number, y: number): Promise<PendingBibImport | null> {
    const record = await readBibliography(path, x, y)
    if (record) awaitDialog(record)
    return record
  }

  async function processBibDrop(
    path: string,
    x: number,
    y: number,
    choice: BibImportOptions = {},
  ): Promise<BibImportResult> {
    const name = nameOr(path, 'Citations')
    const created: string[] = []
    begin(`Parsing ${name}...`)
    try {
      const entries = parseBibliography(await readTextFile(path))
      if (entries.length === 0) return { count: 0, collectionName: null }
      const collectionName = collectionOf(entries)
      // A name of only dropped characters gives no tag rather than an empty one.
      const tag = collectionName !== null && choice.tagCollection !== false ? toTagName(collectionName) : ''
      processingStatus.value = `Creating ${entries.length} citation nodes...`
      for (const [i, entry] of entries.entries()) {
        const input: CreateNodeInput = {
          title: entry.title?.trim() || entry.key,
          node_type: 'citation',
          markdown_content: bibEntryNoteText(entry),
          canvas_x: x + (i % CITATION_COLUMNS) * CITATION_SPACING,
          canvas_y: y + Math.floor(i / CITATION_COLUMNS) * CITATION_SPACING,
        }
        if (tag !== '') input.tags = [tag]
        created.push((await store.createNode(input)).id)
      }
      if (choice.layout === 'force') await store.layoutNodes(created)
      return { count: entries.length, collectionName }
    } finally {
      // Notes made before a failure stay, and can be undone with the rest.
      if (created.length > 0) options.pushCreationUndo([...created])
      end()
    }
  }

  /** The dialog's import: the first waiting bibliography is imported, the next one shows. */
  function confirmBibImport(choice: ImportOptionsChoice): Promise<BibImportResult> {
    const record = takeFirstBib()
    if (record === null) return Promise.resolve({ count: 0, collectionName: null })
    const bibOptions: BibImportOptions = { tagCollection: choice.tagCollection, layout: choice.layout }
    return inTurn(() => processBibDrop(record.filePath, record.x, record.y, bibOptions)).catch((error: unknown) => {
      dropLog.error('Citation import error:', errorText(error))
      return { count: 0, collectionName: record.collectionName }
    })
  }

  function cancelBibImport(): void {
    takeFirstBib()
  }

  // ---- ontologies ---------------------------------------------------------------------------

  async function processOntologyDrop(path: string): Promise<OntologyImportResult> {
    begin(`Importing ${nameOr(path, 'Ontology')}...`)
    try {
      // The native import lays the notes out itself; the drop position plays no part.
      const result = await store.importOntology(path, { createClassNodes: true, layout: 'hierarchical' })
      if (result.nodeIds.length > 0) options.pushCreationUndo([...result.nodeIds])
      return result
    } catch (error) {
      ontologyLog.error('Import failed:', errorText(error))
      throw error
    } finally {
      end()
    }
  }

  // ---- PDFs ---------------------------------------------------------------------------------

  /** Imports one PDF at (x, y) with a state of its own; never rejects. */
  function processPdfDrop(path: string, x: number, y: number): Promise<void> {
    return pdf.processPdfDrop(path, x, y, newPdfImportState())
  }

  // ---- the drop -----------------------------------------------------------------------------

  // The drop point in canvas units. The scale factor is read now: the window may have moved to
  // another screen since the last drop.
  async function startPoint(position: FileDropEvent['position']): Promise<Point> {
    if (!position || !Number.isFinite(position.x) || !Number.isFinite(position.y)) return viewState.getViewportCenter()
    let scale = 1
    try {
      const read = await windowScaleFactor()
      if (Number.isFinite(read) && read > 0) scale = read
    } catch (error) {
      dropLog.warn('Scale factor unknown, taken as 1:', errorText(error))
    }
    const logical = toLogicalPosition(position, scale, SHELL_PLATFORM)
    return viewState.screenToCanvas(logical.x, logical.y)
  }

  async function importFiles(paths: readonly string[], start: Point): Promise<void> {
    let offset = 0
    for (const path of paths) {
      const y = start.y + offset
      if (path.toLowerCase().endsWith('.pdf')) {
        await processPdfDrop(path, start.x, y)
        offset += DROP_ROW_HEIGHT
      } else if (isOntologyFile(path)) {
        try {
          await processOntologyDrop(path)
        } catch (error) {
          dropLog.error('Ontology import error:', errorText(error))
        }
      } else if (isMarkdownFile(path)) {
        try {
          await processMarkdownDrop(path, start.x, y)
          offset += DROP_ROW_HEIGHT
        } catch (error) {
          dropLog.error('Markdown import error:', errorText(error))
        }
      } else if (isBibFile(path)) {
        try {
          const record = await readBibliography(path, start.x, y)
          if (record === null) continue
          if (record.collectionName === null) await processBibDrop(path, start.x, y)
          else awaitDialog(record)
          offset += DROP_ROW_HEIGHT
        } catch (error) {
          dropLog.error('Citation import error:', errorText(error))
        }
      }
    }
  }

  /** Handles one drop: its start point is taken at once, its files once earlier imports have ended. */
  function onDrop(event: FileDropEvent): Promise<void> {
    const start = startPoint(event.position)
    const paths = Array.isArray(event.paths) ? event.paths.filter((p) => typeof p === 'string') : []
    return inTurn(async () => importFiles(paths, await start))
  }

  let unlisten: (() => void) | null = null
  let listening = false
  function setup(): void {
    if (listening) return
    listening = true
    void listen('window-file-drop', (event) => void onDrop(event)).then((stopListening) => {
      // Cleaned up before the subscription was in place.
      if (!listening) stopListening()
      else unlisten = stopListening
    })
  }
  function cleanup(): void {
    listening = false
    unlisten?.()
    unlisten = null
  }

  /** Cancels the running PDF import; the other imports run to their end. */
  function stop(): void {
    pdf.stop()
    end()
  }

  return {
    isProcessing,
    processingStatus,
    showImportOptions,
    pendingBibImport,
    pendingHighlights: pdf.pendingHighlights,
    setup,
    cleanup,
    stop,
    processPdfDrop,
    processOntologyDrop,
    processMarkdownDrop,
    processBibDrop,
    previewBibFile,
    confirmBibImport,
    cancelBibImport,
    confirmHighlightImport: pdf.confirmHighlightImport,
    cancelHighlightImport: pdf.cancelHighlightImport,
    isOntologyFile,
    isBibFile,
    isMarkdownFile,
  }
}

export type FileImport = ReturnType<typeof useFileImport>
