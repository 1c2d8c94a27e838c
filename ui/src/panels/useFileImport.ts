// NOT BUILT YET: the import work replaces this with the import of files dropped onto the window
// (notes, bibliographies, PDFs and their highlights, ontologies); until then a drop imports nothing.

import { ref, shallowRef } from 'vue'
import type { CreateEdgeInput, CreateNodeInput, Node } from '../bridge/contracts'
import type { PdfHighlightEntry } from './PdfHighlightPicker.vue'

export interface BibImportOptions {
  collectionName?: string
  includeAttachments?: boolean
}

export interface PendingBibImport {
  filename: string
  entries: readonly unknown[]
  collectionName: string
  hasAttachments: boolean
}

export interface PendingHighlights {
  entries: readonly PdfHighlightEntry[]
  filename: string
}

export interface FileImportOptions {
  store: {
    createNode: (input: CreateNodeInput) => Promise<Node>
    updateNodeContent: (id: string, content: string) => Promise<unknown>
    updateNodeTitle: (id: string, title: string) => Promise<unknown>
    deleteNode: (id: string) => Promise<unknown>
    createEdge: (input: CreateEdgeInput) => Promise<unknown>
    importOntology: (path: string) => Promise<unknown>
    getNodes: () => readonly Node[]
    updateNodeColor: (id: string, color: string | null) => Promise<unknown>
  }
  /** The document graph's offer, called once a document has been imported. */
  onDocumentImported: (document: { filename: string; text: string }) => void
  viewState: {
    getViewportCenter: () => { x: number; y: number }
    screenToCanvas: (x: number, y: number) => { x: number; y: number }
  }
  llm: { simpleGenerate: (prompt: string) => Promise<string> }
  pushCreationUndo: (nodeIds: readonly string[]) => void
}

export function useFileImport(_options: FileImportOptions) {
  const isProcessing = ref(false)
  const processingStatus = ref('')
  const showImportOptions = ref(false)
  const pendingBibImport = shallowRef<PendingBibImport | null>(null)
  const pendingHighlights = shallowRef<PendingHighlights | null>(null)
  return {
    setup: (): void => {},
    cleanup: (): void => {},
    isProcessing,
    processingStatus,
    stop: (): void => {
      isProcessing.value = false
      processingStatus.value = ''
    },
    showImportOptions,
    pendingBibImport,
    confirmBibImport: async (_options: BibImportOptions): Promise<void> => {
      pendingBibImport.value = null
      showImportOptions.value = false
    },
    cancelBibImport: (): void => {
      pendingBibImport.value = null
      showImportOptions.value = false
    },
    pendingHighlights,
    confirmHighlightImport: async (_entries: readonly PdfHighlightEntry[]): Promise<number> => {
      pendingHighlights.value = null
      return 0
    },
    cancelHighlightImport: (): void => {
      pendingHighlights.value = null
    },
  }
}

export type FileImport = ReturnType<typeof useFileImport>
