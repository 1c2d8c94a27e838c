// A page of the browser rig with the highlight picker hosted as the canvas hosts it: the real nodes
// and edges stores over the fake native (injected before this script, "?scene=empty"), a PDF in a
// vault with four markings, one of them imported before, run through the real PDF import (no model
// answers, so the text stays as extracted), and the picker bound to the offer it leaves.
import { createPinia, setActivePinia } from 'pinia'
import { createApp, defineComponent, h, ref, shallowRef } from 'vue'
import { highlightNoteText, type HighlightEntry } from '../../src/content/pdfHighlights'
import { i18n, initialLocaleReady } from '../../src/i18n'
import PdfHighlightPicker from '../../src/panels/PdfHighlightPicker.vue'
import { createPdfImport, newPdfImportState, pdfImportStoreOf } from '../../src/panels/import/pdfImport'
import { useEdgesStore } from '../../src/stores/edges'
import { useNodesStore } from '../../src/stores/nodes'
import type { FakeNative } from '../fakeNative'
import { annotation } from '../panels/import/pdfAnnotations'

const PDF = '/home/me/Papers/Attention in Practice - A Field Study of Sequence Models in Production (preprint, second revision).pdf'
const marks = [
  annotation(1, 'Attention lets every position look at every other one in a single step.', { color: '#facc15', author: 'Ann Author' }),
  annotation(2, ''), // the reader stored only the marked region
  annotation(3, 'Earlier models read the sequence one token after the other.', { color: '#60a5fa', author: 'Bo' }),
  annotation(5, 'The cost grows with the square of the length,\nwhich limits long inputs.', { color: '#f87171', comment: 'Check the appendix' }),
]

const native = Reflect.get(window, '__kavexFake') as FakeNative
native.addWorkspace({ id: 'w-papers', name: 'Papers', vault_path: '/home/me/Papers' })
native.files.set(PDF, '%PDF-1.7\n')
native.pdfs.set(PDF, { text: 'Attention in Practice\n\nSome extracted words of the paper.', annotations: marks })
const filename = 'Attention in Practice - A Field Study of Sequence Models in Production (preprint, second revision).pdf'
native.addNode({ title: 'Earlier models', canvas_x: 900, canvas_y: 500, markdown_content: highlightNoteText(filename, marks[2]!) })

const pinia = createPinia()
setActivePinia(pinia)
const store = useNodesStore()
const edges = useEdgesStore()
const pdf = createPdfImport({
  store: pdfImportStoreOf(store, edges),
  llm: { simpleGenerate: () => Promise.reject(new Error('no model in this page')) },
  pushCreationUndo: () => {},
  isProcessing: ref(false),
  processingStatus: ref(''),
})

interface Made {
  title: string
  x: number
  y: number
  color: string | null
  citedBy: string | null
}
const events: unknown[] = []
const made = shallowRef<Made[] | null>(null)
Object.assign(window, { __highlightEvents: events, __highlightsMade: made })

async function importHighlights(chosen: HighlightEntry[]): Promise<void> {
  events.push(chosen.map((entry) => entry.page))
  const documentId = pdf.pendingHighlights.value?.sourceNodeId ?? null
  const before = new Set(store.nodes.map((n) => n.id))
  await pdf.confirmHighlightImport(chosen)
  // Every new note, tag notes included: the "#p5" of a highlight's front-matter key is no tag.
  made.value = store.nodes
    .filter((n) => !before.has(n.id))
    .map((n) => ({
      title: n.title,
      x: n.canvas_x,
      y: n.canvas_y,
      color: n.color_theme ?? null,
      citedBy: [...native.edges.values()].find((e) => e.target_node_id === n.id && e.link_type === 'cites')?.source_node_id === documentId ? 'document' : null,
    }))
}

const Page = defineComponent({
  setup() {
    return () => {
      const pending = pdf.pendingHighlights.value
      return h('div', { class: 'harness-canvas', style: 'position:fixed;inset:0;background:#f8fafc' }, [
        pending
          ? h(PdfHighlightPicker, {
              entries: pending.entries,
              filename: pending.filename,
              onImport: importHighlights,
              onCancel: () => {
                events.push('cancel')
                pdf.cancelHighlightImport()
              },
            })
          : null,
      ])
    }
  },
})

async function start(): Promise<void> {
  await initialLocaleReady
  await store.initialize()
  await pdf.processPdfDrop(PDF, 100, 100, newPdfImportState())
  createApp(Page).use(pinia).use(i18n).mount('#app')
  window.document.body.dataset.harnessReady = 'true'
}
void start()
