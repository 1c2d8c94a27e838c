// A dropped PDF as one readable note: the native side extracts the text, fixed rules tidy it, and
// the configured language model cleans it up section by section while the placeholder note shows
// the answer growing. Then the PDF's highlights are offered as notes beside it, and the document
// is handed on for the graph offer. The file import composes this; each import brings its own
// state, so a Stop reaches only the import that runs.

import { shallowRef, type Ref } from 'vue'
import type { CreateEdgeInput, CreateNodeInput, Node } from '../../bridge/contracts'
import { errorText, extractPdfAnnotations, extractPdfText } from '../../bridge/invoke'
import { createLogger } from '../../bridge/logger'
import { fileBaseName } from '../../bridge/paths'
import { CHUNK_OVERLAP, CHUNK_SIZE, precleanPdfText, sanitizeImportTitle, splitTextIntoSections } from '../../content/documentImport'
import {
  highlightEntries,
  highlightNoteText,
  highlightTitle,
  importedHighlightKeys,
  type HighlightEntry,
} from '../../content/pdfHighlights'
import type { useEdgesStore } from '../../stores/edges'
import type { NodesStore } from '../../stores/nodes'

const log = createLogger('PdfImport')

/** The least time between two preview writes of the streamed answer. */
export const PREVIEW_INTERVAL_MS = 250
/** Highlight notes stand this far right of the document's note, one below the other. */
export const HIGHLIGHT_OFFSET_X = 420
export const HIGHLIGHT_ROW_HEIGHT = 200

export const DEFAULT_PDF_NAME = 'Imported PDF'
export const NO_TEXT_CONTENT = '_PDF has no extractable text (may be image-only)_'
export const PLACEHOLDER_TITLE = 'Processing PDF...'
export const PLACEHOLDER_CONTENT = '_Cleaning up text with AI..._'
export const ERROR_TITLE = 'PDF Error'

/** What one PDF import counts and collects; made fresh by the caller for every import. */
export interface PdfImportState {
  cancelled: boolean
  createdIds: string[]
  lastFailure: string | null
  failedSections: number
  sectionCount: number
}

export function newPdfImportState(): PdfImportState {
  return { cancelled: false, createdIds: [], lastFailure: null, failedSections: 0, sectionCount: 0 }
}

/** The highlights of a just-imported PDF that wait for the picker. */
export interface PendingHighlights {
  /** "{name}.pdf" */
  filename: string
  sourceNodeId: string
  entries: HighlightEntry[]
  x: number
  y: number
}

export interface PdfImportDeps {
  store: {
    createNode: (input: CreateNodeInput) => Promise<Node>
    updateNodeContent: (id: string, content: string) => Promise<unknown>
    updateNodeTitle: (id: string, title: string) => Promise<unknown>
    createEdge: (input: CreateEdgeInput) => Promise<unknown>
    getNodes: () => readonly Node[]
    updateNodeColor: (id: string, color: string | null) => Promise<unknown>
  }
  llm: {
    simpleGenerate: (prompt: string, system?: string, onProgress?: (textSoFar: string) => void) => Promise<string>
  }
  pushCreationUndo: (nodeIds: readonly string[]) => void
  /** The document-graph offer: the cleaned text without its source line, the PDF name, the note. */
  onDocumentImported?: (text: string, name: string, nodeId: string, x: number, y: number) => void
  isProcessing: Ref<boolean>
  processingStatus: Ref<string>
}

/** The import's calls on the nodes and edges stores. */
export function pdfImportStoreOf(
  nodes: Pick<NodesStore, 'createNode' | 'updateNodeContent' | 'updateNodeTitle' | 'nodes' | 'updateNodeColor'>,
  edges: Pick<ReturnType<typeof useEdgesStore>, 'createEdge'>,
): PdfImportDeps['store'] {
  return {
    createNode: (input) => nodes.createNode(input),
    updateNodeContent: (id, content) => nodes.updateNodeContent(id, content),
    updateNodeTitle: (id, title) => nodes.updateNodeTitle(id, title),
    createEdge: (input) => edges.createEdge(input),
    getNodes: () => nodes.nodes,
    updateNodeColor: (id, color) => nodes.updateNodeColor(id, color),
  }
}

/** The file name without a final ".pdf", "Imported PDF" when nothing is left, as a note title. */
export function pdfNameOf(path: string): string {
  const base = fileBaseName(path).replace(/\.pdf$/i, '')
  return sanitizeImportTitle(base === '' ? DEFAULT_PDF_NAME : base)
}

/** The request for one section; the first is asked to open with the document's title. */
export function cleanupPrompt(text: string, first: boolean): string {
  const markdown = first
    ? '4. Format as clean, readable Markdown, starting with a level-1 "# " title for the document.'
    : '4. Format as clean, readable Markdown.'
  return [
    'The following text was extracted from a PDF and pre-processed, but it may still have issues. Clean it up:',
    '',
    '1. Fix OCR errors, garbled characters and encoding issues.',
    '2. Let paragraphs flow naturally, with no line breaks in the middle of a sentence.',
    '3. Remove page numbers, headers, footers and repeated navigation text.',
    markdown,
    '5. Preserve meaningful structure: headings, lists, tables and block quotes.',
    '6. Keep citations and references intact.',
    '7. Add no commentary or explanations; output only the cleaned text.',
    '',
    'Text to clean:',
    text,
  ].join('\n')
}

/** The rest of the first line that begins with "#" and white space, else the fallback. */
export function documentTitle(text: string, fallback: string): string {
  for (const line of text.split(/\r\n?|\n/)) {
    if (/^#\s/.test(line)) return line.slice(1).trim() || fallback
  }
  return fallback
}

export function createPdfImport(deps: PdfImportDeps) {
  const { store, llm } = deps
  const pendingHighlights = shallowRef<PendingHighlights | null>(null)
  // Imports under way; Stop flags these and none waiting behind them.
  const running = new Set<PdfImportState>()

  async function createNote(state: PdfImportState, title: string, content: string, x: number, y: number) {
    const node = await store.createNode({ title, markdown_content: content, node_type: 'note', canvas_x: x, canvas_y: y })
    state.createdIds.push(node.id)
    return node
  }

  // Cleans the sections one after the other into the placeholder; a section the model fails on
  // keeps its pre-cleaned text, counted in the state.
  async function cleanSections(state: PdfImportState, noteId: string, sections: readonly string[]): Promise<string[]> {
    const cleaned: string[] = []
    let lastWriteAt = -Infinity
    let writing: Promise<void> | null = null
    const preview = (soFar: string) => {
      if (writing !== null || state.cancelled) return
      const now = Date.now()
      if (now - lastWriteAt < PREVIEW_INTERVAL_MS) return
      lastWriteAt = now
      const text = [...cleaned, soFar].join('\n\n')
      writing = Promise.resolve()
        .then(() => store.updateNodeContent(noteId, text))
        .then(
          () => undefined,
          (error: unknown) => log.debug('Preview write failed:', errorText(error)),
        )
        .finally(() => {
          writing = null
        })
    }
    for (let i = 0; i < sections.length && !state.cancelled; i++) {
      if (sections.length > 1) deps.processingStatus.value = `Cleaning section ${i + 1}/${sections.length}...`
      const precleaned = precleanPdfText(sections[i]!)
      try {
        cleaned.push(await llm.simpleGenerate(cleanupPrompt(precleaned, i === 0), undefined, preview))
      } catch (error) {
        state.lastFailure = errorText(error)
        state.failedSections += 1
        cleaned.push(precleaned)
      }
    }
    // A preview still on its way would land after the final text and replace it.
    if (writing !== null) await writing
    return cleaned
  }

  /** Imports one PDF at (x, y). Resolves when it has ended, failed or been stopped; never rejects. */
  async function processPdfDrop(path: string, x: number, y: number, state: PdfImportState): Promise<void> {
    Object.assign(state, newPdfImportState())
    running.add(state)
    deps.isProcessing.value = true
    deps.processingStatus.value = 'Extracting text...'
    const name = pdfNameOf(path)
    let placeholder: Node | null = null
    try {
      const raw = await extractPdfText(path)
      if (state.cancelled) return
      if (raw.trim() === '') {
        await createNote(state, name, NO_TEXT_CONTENT, x, y)
        return
      }
      placeholder = await createNote(state, PLACEHOLDER_TITLE, PLACEHOLDER_CONTENT, x, y)
      deps.processingStatus.value = 'Cleaning up text...'
      const sections = splitTextIntoSections(raw, CHUNK_SIZE, CHUNK_OVERLAP)
      state.sectionCount = sections.length
      const cleaned = await cleanSections(state, placeholder.id, sections)
      if (state.cancelled) return

      const text = cleaned.join('\n\n')
      // The notice is one quoted line: a line break in the provider's message would end the quote.
      const failure = (state.lastFailure ?? '').replace(/\s*[\r\n]+\s*/g, ' ')
      const notice =
        state.failedSections > 0
          ? `\n>\n> _${state.failedSections} of ${state.sectionCount} sections imported as extracted: ${failure}_`
          : ''
      await store.updateNodeTitle(placeholder.id, documentTitle(text, name))
      await store.updateNodeContent(placeholder.id, `> Source: ${name}.pdf${notice}\n\n${text}`)
      await collectHighlights(path, `${name}.pdf`, placeholder.id, x, y)
      deps.onDocumentImported?.(text, name, placeholder.id, x, y)
    } catch (error) {
      // Stopped while the text was extracted: nothing is made, an error note neither.
      if (state.cancelled && placeholder === null) return
      log.error('PDF import failed:', errorText(error))
      try {
        await createNote(state, ERROR_TITLE, `Error importing PDF: ${errorText(error)}`, x, y)
      } catch (noteError) {
        log.error('Could not create the error note:', errorText(noteError))
      }
    } finally {
      running.delete(state)
      deps.isProcessing.value = false
      deps.processingStatus.value = ''
      if (state.createdIds.length > 0) deps.pushCreationUndo([...state.createdIds])
    }
  }

  // Offers the PDF's markings once its note is final; a PDF without any, or one the command cannot
  // open, offers nothing and says nothing.
  async function collectHighlights(path: string, filename: string, sourceNodeId: string, x: number, y: number) {
    let annotations
    try {
      annotations = await extractPdfAnnotations(path)
    } catch (error) {
      log.debug('No highlights read:', errorText(error))
      return
    }
    if (annotations.length === 0) return
    const imported = importedHighlightKeys(store.getNodes())
    pendingHighlights.value = { filename, sourceNodeId, entries: highlightEntries(annotations, filename, imported), x, y }
  }

  /** Makes a note per chosen entry beside the document's note; resolves to the number made. */
  async function confirmHighlightImport(chosen: readonly HighlightEntry[]): Promise<number> {
    const pending = pendingHighlights.value
    pendingHighlights.value = null
    if (pending === null || chosen.length === 0) return 0
    const made: string[] = []
    try {
      for (const [i, entry] of chosen.entries()) {
        const node = await store.createNode({
          title: highlightTitle(entry),
          markdown_content: highlightNoteText(pending.filename, entry.annotation),
          node_type: 'note',
          canvas_x: pending.x + HIGHLIGHT_OFFSET_X,
          canvas_y: pending.y + i * HIGHLIGHT_ROW_HEIGHT,
        })
        made.push(node.id)
        await store.createEdge({ source_node_id: pending.sourceNodeId, target_node_id: node.id, link_type: 'cites' })
        if (entry.color) await store.updateNodeColor(node.id, entry.color)
      }
    } finally {
      // Notes made before a failure stay; they can be undone with the rest.
      if (made.length > 0) deps.pushCreationUndo(made)
    }
    return made.length
  }

  function cancelHighlightImport(): void {
    pendingHighlights.value = null
  }

  /** Stops the PDF imports under way after their current request returns. */
  function stop(): void {
    for (const state of running) state.cancelled = true
  }

  return { processPdfDrop, pendingHighlights, confirmHighlightImport, cancelHighlightImport, stop }
}

export type PdfImport = ReturnType<typeof createPdfImport>
