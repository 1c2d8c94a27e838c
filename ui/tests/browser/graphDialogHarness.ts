// A page of the browser rig with the document-graph dialog hosted as the canvas hosts it: the real
// nodes and edges stores over the fake native (injected before this script), a document offered to
// the real `useDocumentGraph`, the dialog bound to the offer, and its import building the graph.
// `?scene=` picks the offer: "full" (sections and references), "sections" (three sections only).
import { createPinia, setActivePinia } from 'pinia'
import { createApp, defineComponent, h, shallowRef } from 'vue'
import { i18n, initialLocaleReady } from '../../src/i18n'
import PdfGraphDialog from '../../src/panels/PdfGraphDialog.vue'
import { documentGraphStoreOf, useDocumentGraph, type DocumentGraphOptions, type DocumentGraphResult } from '../../src/panels/useDocumentGraph'
import { useEdgesStore } from '../../src/stores/edges'
import { useNodesStore } from '../../src/stores/nodes'

const documents: Record<string, string> = {
  full: [
    '# A Study of Deep Nets',
    'Why we look again.',
    '## Method',
    'How it was done.',
    '### Details',
    'The fine print.',
    '## Results',
    'What came out.',
    '# References',
    '1. Vaswani, A. (2017). Attention is all you need. NeurIPS. doi:10.48550/arXiv.1706.03762',
    '2. Smith, J. (2020). A study of things. Journal of Stuff.',
  ].join('\n'),
  sections: ['# Notes on Graphs', 'Intro.', '## Nodes', 'Cards.', '## Edges', 'Links.'].join('\n'),
}

const query = new URLSearchParams(location.search)
const scene = query.get('scene') ?? 'full'
const services = query.get('services') !== 'none'
const filename = query.get('name') ?? 'A Study of Deep Nets (final version, with appendices and errata)'

const pinia = createPinia()
setActivePinia(pinia)
const store = useNodesStore()
const edges = useEdgesStore()
const graph = useDocumentGraph({
  store: documentGraphStoreOf(store, edges),
  llm: { simpleGenerate: () => Promise.reject(new Error('no model in this page')) },
  pushCreationUndo: () => {},
})

const events: unknown[] = []
const built = shallowRef<{ result: DocumentGraphResult; titles: string[] } | null>(null)
Object.assign(window, { __graphEvents: events, __graphBuilt: built })

async function importGraph(options: DocumentGraphOptions): Promise<void> {
  events.push(options)
  const result = await graph.confirmGraphImport(options)
  built.value = { result, titles: result.createdNodeIds.map((id) => store.getNode(id)?.title ?? '?') }
}

const Page = defineComponent({
  setup() {
    return () => {
      const offer = graph.pendingGraphImport.value
      return h('div', { class: 'harness-canvas', style: 'position:fixed;inset:0;background:#f8fafc' }, [
        offer
          ? h(PdfGraphDialog, {
              filename: offer.filename,
              sectionCount: offer.sectionCount,
              referenceCount: offer.references.length,
              zoteroAvailable: services,
              llmAvailable: services,
              onImport: importGraph,
              onCancel: () => {
                events.push('cancel')
                graph.cancelGraphImport()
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
  const document = await store.createNode({ title: filename, canvas_x: 100, canvas_y: 100, markdown_content: 'the PDF' })
  graph.offerGraph(documents[scene] ?? documents.full!, filename, document.id, 100, 100)
  createApp(Page).use(pinia).use(i18n).mount('#app')
  window.document.body.dataset.harnessReady = 'true'
}
void start()
