// The PDF import against the real nodes store, the fake native side's PDF commands and a language
// model on 127.0.0.1 reached through `simpleGenerate`; then the highlight import that follows it.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { ref, watch } from 'vue'
import type { PdfAnnotation } from '../../../src/bridge/contracts'
import { precleanPdfText, splitTextIntoSections } from '../../../src/content/documentImport'
import { highlightNoteText } from '../../../src/content/pdfHighlights'
import { createPdfImport, newPdfImportState, pdfImportStoreOf, pdfNameOf, type PdfImport } from '../../../src/panels/import/pdfImport'
import { DEFAULT_SYSTEM_PROMPT, useLLM } from '../../../src/panels/useLLM'
import { useEdgesStore } from '../../../src/stores/edges'
import { startStore } from '../../stores/storeHarness'
import type { FakeNative } from '../../fakeNative'
import { eventually } from '../../eventually'
import { startModelServer, type ModelServer, type Script } from './modelServer'
import { annotation } from './pdfAnnotations'

const VAULT = '/home/me/Papers'
const PDF = `${VAULT}/paper.pdf`
const X = 100
const Y = 200

let model: ModelServer | null = null
let dispose = () => {}

afterEach(async () => {
  dispose()
  await model?.close()
  model = null
  vi.useRealTimers()
  vi.restoreAllMocks()
  localStorage.clear()
})

// Words of a document, sentences and paragraphs, `length` characters at least.
function documentText(length: number): string {
  const sentence = 'The measured values agree with the model across every sample we took. '
  const paragraphs: string[] = []
  let total = 0
  while (total < length) {
    const paragraph = sentence.repeat(12).trim()
    paragraphs.push(paragraph)
    total += paragraph.length + 2
  }
  return paragraphs.join('\n\n')
}

interface Setup {
  text?: string
  annotations?: PdfAnnotation[]
  /** The file's bytes; a PDF unless given. */
  file?: string
  script?: Script | null
  seed?: (native: FakeNative) => void
}

async function setup(options: Setup = {}) {
  model = await startModelServer(options.script === undefined ? () => ['Cleaned.'] : options.script)
  localStorage.setItem('kavex_llm_provider', 'ollama')
  localStorage.setItem('kavex_llm_provider_configs', JSON.stringify({ ollama: { baseUrl: model.url, model: 'm', timeout: 30000 } }))
  const { native, store } = await startStore((n) => {
    n.addWorkspace({ id: 'w-papers', name: 'Papers', vault_path: VAULT })
    n.files.set(PDF, options.file ?? '%PDF-1.7\n')
    if (options.text !== undefined) n.pdfs.set(PDF, { text: options.text, annotations: options.annotations ?? [] })
    options.seed?.(n)
  })
  dispose = () => store.$dispose()
  const edges = useEdgesStore()
  const llm = useLLM()
  const isProcessing = ref(false)
  const processingStatus = ref('')
  const statuses: string[] = []
  watch(processingStatus, (status) => statuses.push(status), { flush: 'sync' })
  const undo: string[][] = []
  const documents: unknown[][] = []
  // Every progress report the model's answer gives, as the import receives it.
  const reports: string[] = []
  let onDocumentImported = (..._args: unknown[]): void => {}
  const pdf: PdfImport = createPdfImport({
    store: pdfImportStoreOf(store, edges),
    llm: {
      simpleGenerate: (prompt, system, onProgress) =>
        llm.simpleGenerate(prompt, system, (soFar) => {
          reports.push(soFar)
          onProgress?.(soFar)
        }),
    },
    pushCreationUndo: (ids) => undo.push([...ids]),
    onDocumentImported: (...args) => {
      documents.push(args)
      onDocumentImported(...args)
    },
    isProcessing,
    processingStatus,
  })
  const run = (path = PDF) => pdf.processPdfDrop(path, X, Y, newPdfImportState())
  const created = () => native.callsOf('create_node').map((c) => (c.input as { title: string }).title)
  const contentWrites = (id: string) =>
    native.callsOf('save_node_content').filter((c) => c.id === id).map((c) => c.content as string)
  const setOnDocumentImported = (f: typeof onDocumentImported) => {
    onDocumentImported = f
  }
  return { native, store, pdf, run, statuses, isProcessing, undo, documents, reports, created, contentWrites, setOnDocumentImported }
}

describe('pdfNameOf', () => {
  it.each([
    ['/home/me/Report.PDF', 'Report'],
    ['C:\\Papers\\notes.pdf.pdf', 'notes.pdf'],
    ['/home/me/.pdf', 'Imported PDF'],
    ['/home/me/a:b?.pdf', 'a_b_'],
    ['/home/me/scan', 'scan'],
  ])('%s gives %s', (path, name) => {
    expect(pdfNameOf(path)).toBe(name)
  })
})

describe('processPdfDrop', () => {
  it.each([
    ['one section of 3,000 characters', 3000, ['Extracting text...', 'Cleaning up text...', '']],
    [
      'three sections',
      9000,
      ['Extracting text...', 'Cleaning up text...', 'Cleaning section 1/3...', 'Cleaning section 2/3...', 'Cleaning section 3/3...', ''],
    ],
  ])('%s: one note filled section by section, then the highlights, then the graph offer', async (_, length, expectedStatuses) => {
    const text = documentText(length).slice(0, length)
    const sections = splitTextIntoSections(text, 4000)
    const answers = [['# Measured ', 'Values\n\nFirst part.'], ['Second part.'], ['Third part.']]
    const s = await setup({ text, annotations: [annotation(1, 'Marked')], script: (_p, n) => answers[n]! })
    let highlightsFirst = false
    s.setOnDocumentImported(() => (highlightsFirst = s.pdf.pendingHighlights.value !== null))

    await s.run()

    expect(model!.requests.map((r) => [r.system, r.stream])).toEqual(sections.map(() => [DEFAULT_SYSTEM_PROMPT, true]))
    model!.requests.forEach((request, i) => {
      expect(request.prompt.endsWith(`\nText to clean:\n${precleanPdfText(sections[i]!)}`)).toBe(true)
      expect(request.prompt.includes('level-1 "# " title')).toBe(i === 0)
    })
    const cleaned = answers.slice(0, sections.length).map((a) => a.join('')).join('\n\n')
    const [note] = s.store.nodes
    expect(s.store.nodes).toHaveLength(1)
    expect(note).toMatchObject({ title: 'Measured Values', canvas_x: X, canvas_y: Y, markdown_content: `> Source: paper.pdf\n\n${cleaned}` })
    expect(s.native.callsOf('create_node')[0]!.input).toMatchObject({
      title: 'Processing PDF...',
      markdown_content: '_Cleaning up text with AI..._',
      node_type: 'note',
      canvas_x: X,
      canvas_y: Y,
    })
    expect(s.native.nodes.get(note!.id)?.markdown_content).toBe(note!.markdown_content)
    expect(s.statuses).toEqual(expectedStatuses)
    expect(s.isProcessing.value).toBe(false)
    expect(s.documents).toEqual([[cleaned, 'paper', note!.id, X, Y]])
    expect(highlightsFirst).toBe(true)
    expect(s.undo).toEqual([[note!.id]])
  })

  it('cuts 9,000 characters of words without blank lines or sentence ends into three requests', async () => {
    const words = 'alpha beta gamma delta epsilon zeta eta theta iota kappa lambda '
    const text = words.repeat(Math.ceil(9000 / words.length)).slice(0, 9000)
    const s = await setup({ text })
    await s.run()
    // Each cut just after the last space at or before 4000 of what remains; the rest from 200 before it.
    const expected: string[] = []
    let rest = text
    while (rest.length > 4000) {
      const cut = rest.lastIndexOf(' ', 4000) + 1
      expect(cut).toBeGreaterThan(2800)
      expected.push(rest.slice(0, cut).trim())
      rest = rest.slice(cut - 200).trim()
    }
    expected.push(rest)
    expect(expected).toHaveLength(3)
    expect(model!.requests.map((r) => r.prompt.slice(r.prompt.indexOf('Text to clean:\n') + 15))).toEqual(expected)
  })

  it.each([
    ['one section without a heading', 'Some extracted words of a paper.', 1, 'paper'],
    ['one section with a "# " line', 'Intro words\n# Heading of it\nmore words', 1, 'Heading of it'],
    ['three sections', documentText(9000), 3, 'paper'],
  ])('with the model unavailable, %s keeps the pre-cleaned text and says so', async (_, text, n, title) => {
    const s = await setup({ text, script: () => ({ status: 404, body: '{"error":"model \\"m\\" not found"}' }) })
    await s.run()
    expect(model!.requests).toHaveLength(n)
    const fallback = splitTextIntoSections(text, 4000).map(precleanPdfText).join('\n\n')
    const [note] = s.store.nodes
    expect(note!.title).toBe(title)
    expect(note!.markdown_content!.split('\n').slice(0, 3)).toEqual([
      '> Source: paper.pdf',
      '>',
      `> _${n} of ${n} sections imported as extracted: Ollama error: 404_`,
    ])
    expect(note!.markdown_content).toBe(
      `> Source: paper.pdf\n>\n> _${n} of ${n} sections imported as extracted: Ollama error: 404_\n\n${fallback}`,
    )
    expect(s.documents).toEqual([[fallback, 'paper', note!.id, X, Y]])
  })

  it.each([
    ['an empty text layer', ''],
    ['white space only', ' \n\t '],
    ['one blank page', '\f'],
  ])('%s gives one note with the remark and asks no model', async (_, text) => {
    const s = await setup({ text, annotations: [annotation(1, 'Marked')] })
    await s.run()
    expect(s.created()).toEqual(['paper'])
    const [note] = s.store.nodes
    expect(note).toMatchObject({ markdown_content: '_PDF has no extractable text (may be image-only)_', canvas_x: X, canvas_y: Y })
    expect(model!.requests).toEqual([])
    expect(s.statuses).toEqual(['Extracting text...', ''])
    expect(s.pdf.pendingHighlights.value).toBeNull()
    expect(s.documents).toEqual([])
    expect(s.undo).toEqual([[note!.id]])
  })

  it.each([
    ['a file that is no PDF', PDF, { file: 'plain words' }, 'PDF extraction failed: not a readable PDF document'],
    ['a file outside every vault', '/tmp/elsewhere.pdf', { seed: (n: FakeNative) => n.files.set('/tmp/elsewhere.pdf', '%PDF-1.7') }, 'Access denied: path is not within any workspace vault'],
  ])('%s: only the "PDF Error" note, with the error', async (_, path, options, error) => {
    const s = await setup({ text: 'words', ...options })
    await s.run(path)
    expect(s.created()).toEqual(['PDF Error'])
    const [note] = s.store.nodes
    expect(note).toMatchObject({ markdown_content: `Error importing PDF: ${error}`, canvas_x: X, canvas_y: Y })
    expect(s.undo).toEqual([[note!.id]])
    expect(s.isProcessing.value).toBe(false)
  })

  it('a failure once the note is final leaves it and adds the "PDF Error" note beside it', async () => {
    const s = await setup({ text: 'Some words.', script: () => ['# Done\n\nBody'] })
    s.setOnDocumentImported(() => {
      throw new Error('the offer broke')
    })
    await s.run()
    const [document, error] = s.store.nodes
    expect(document).toMatchObject({ title: 'Done', markdown_content: '> Source: paper.pdf\n\n# Done\n\nBody' })
    expect(error).toMatchObject({
      title: 'PDF Error',
      markdown_content: 'Error importing PDF: the offer broke',
      canvas_x: X,
      canvas_y: Y,
    })
    expect(s.undo).toEqual([[document!.id, error!.id]])
  })

  it('Stop while the text is extracted makes nothing', async () => {
    const s = await setup({ text: 'Some words.' })
    const running = s.run()
    s.pdf.stop()
    await running
    expect(s.created()).toEqual([])
    expect(model!.requests).toEqual([])
    expect(s.undo).toEqual([])
    expect(s.isProcessing.value).toBe(false)
  })

  it('Stop during the clean-up leaves "Processing PDF..." with the preview; the next import runs', async () => {
    const text = documentText(6000)
    const s = await setup({ text, annotations: [annotation(1, 'Marked')], script: null })
    const running = s.run()
    const first = await model!.request(0)
    first.write('Streamed so far')
    const [placeholder] = await eventually(() => {
      expect(s.store.nodes).toHaveLength(1)
      return s.store.nodes
    })
    await eventually(() => expect(s.contentWrites(placeholder!.id)).toEqual(['Streamed so far']))
    s.pdf.stop()
    first.write(' and a little more')
    first.end()
    await running

    expect(model!.requests).toHaveLength(1)
    expect(s.store.getNode(placeholder!.id)).toMatchObject({ title: 'Processing PDF...', markdown_content: 'Streamed so far' })
    expect(s.statuses).toEqual(['Extracting text...', 'Cleaning up text...', 'Cleaning section 1/2...', ''])
    expect(s.pdf.pendingHighlights.value).toBeNull()
    expect(s.documents).toEqual([])
    expect(s.undo).toEqual([[placeholder!.id]])

    // The Stop belonged to that import alone.
    model!.script = () => ['Cleaned again.']
    await s.run()
    expect(s.documents).toHaveLength(1)
    expect(s.pdf.pendingHighlights.value).not.toBeNull()
  })

  it('writes the preview at most every 250 ms, never two at once, and the whole text last', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(1_000_000)
    const s = await setup({ text: 'A short paper.', script: null })
    // The fake's own save, held while `hold` is pending.
    let hold: Promise<void> | null = null
    let inFlight = 0
    let mostInFlight = 0
    s.native.handle('save_node_content', async ({ id, content }) => {
      inFlight++
      mostInFlight = Math.max(mostInFlight, inFlight)
      if (hold) await hold
      s.native.nodes.set(id, { ...s.native.nodes.get(id)!, markdown_content: content })
      inFlight--
      return { checksum: null, edges_added: [], edges_removed: [] }
    })
    const running = s.run()
    const answer = await model!.request(0)
    const [placeholder] = s.store.nodes
    const writes = () => s.contentWrites(placeholder!.id)
    const report = async (atMs: number, piece: string) => {
      vi.setSystemTime(1_000_000 + atMs)
      const seen = s.reports.length
      answer.write(piece)
      await eventually(() => expect(s.reports).toHaveLength(seen + 1))
    }

    await report(0, 'A')
    await eventually(() => expect(writes()).toEqual(['A']))
    await report(100, 'B') // too soon after the last write
    let release = () => {}
    hold = new Promise<void>((resolve) => (release = resolve))
    await report(260, 'C')
    await eventually(() => expect(writes()).toEqual(['A', 'ABC']))
    await report(600, 'D') // the write before it has not finished
    hold = null
    release()
    await eventually(() => expect(inFlight).toBe(0))
    // The answer ends while a preview is under way: the whole text must wait for it, or it could
    // be overtaken and replaced by the preview.
    hold = new Promise<void>((resolve) => (release = resolve))
    await report(900, 'E')
    await eventually(() => expect(writes()).toEqual(['A', 'ABC', 'ABCDE']))
    answer.end()
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0))
    expect(inFlight).toBe(1)
    hold = null
    release()
    await running

    expect(s.reports).toEqual(['A', 'AB', 'ABC', 'ABCD', 'ABCDE'])
    expect(writes()).toEqual(['A', 'ABC', 'ABCDE', '> Source: paper.pdf\n\nABCDE'])
    expect(mostInFlight).toBe(1)
    expect(s.native.nodes.get(placeholder!.id)?.markdown_content).toBe('> Source: paper.pdf\n\nABCDE')
  })
})

describe('the highlight import', () => {
  const marks = [
    annotation(1, 'First marked passage', { color: '#ffcc00', author: 'Ann' }),
    annotation(2, ''), // the PDF stores only the marked region
    annotation(3, 'Noted before'),
    annotation(4, 'Line one\nline two', { comment: 'Why it matters' }),
  ]
  const earlier = (n: FakeNative) => void n.addNode({ title: 'Old', markdown_content: highlightNoteText('paper.pdf', marks[2]!) })

  async function imported() {
    const s = await setup({ text: 'Words of the paper.', annotations: marks, script: () => ['# Paper\n\nBody'], seed: earlier })
    await s.run()
    const document = s.store.nodes.find((n) => n.title === 'Paper')!
    return { ...s, document }
  }

  it('offers every marking in order: unavailable and already imported ones marked', async () => {
    const { pdf, document } = await imported()
    const pending = pdf.pendingHighlights.value!
    expect({ ...pending, entries: undefined }).toEqual({ filename: 'paper.pdf', sourceNodeId: document.id, entries: undefined, x: X, y: Y })
    expect(pending.entries.map((e) => [e.key, e.page, e.available, e.alreadyImported])).toEqual([
      ['paper.pdf#p1:First marked passage', 1, true, false],
      ['paper.pdf#p2:', 2, false, false],
      ['paper.pdf#p3:Noted before', 3, true, true],
      ['paper.pdf#p4:Line one line two', 4, true, false],
    ])
    expect(pending.entries[0]!.annotation).toEqual(marks[0])
  })

  it('makes the chosen notes 420 right of the document, 200 apart, cited by it and coloured, as one undo step', async () => {
    const s = await imported()
    const entries = s.pdf.pendingHighlights.value!.entries
    s.undo.length = 0
    const chosen = [entries[0]!, entries[2]!, entries[3]!]

    expect(await s.pdf.confirmHighlightImport(chosen)).toBe(3)

    const made = s.undo[0]!.map((id) => s.store.getNode(id)!)
    expect(s.undo).toHaveLength(1)
    expect(made.map((n) => [n.title, n.canvas_x, n.canvas_y, n.node_type, n.color_theme ?? null])).toEqual([
      ['First marked passage', X + 420, Y, 'note', '#ffcc00'],
      ['Noted before', X + 420, Y + 200, 'note', null],
      ['Line one line two', X + 420, Y + 400, 'note', null],
    ])
    expect(made[2]!.markdown_content).toBe(
      '---\nsource_highlight: paper.pdf#p4:Line one line two\n---\n> Line one\n> line two\n\nWhy it matters\n\n_paper.pdf, p. 4_',
    )
    const cites = [...s.native.edges.values()].filter((e) => e.link_type === 'cites')
    expect(cites.map((e) => [e.source_node_id, e.target_node_id])).toEqual(made.map((n) => [s.document.id, n.id]))
    expect(s.pdf.pendingHighlights.value).toBeNull()
  })

  it.each([
    ['confirming with nothing chosen', (pdf: PdfImport) => pdf.confirmHighlightImport([])],
    ['cancelling', (pdf: PdfImport) => pdf.cancelHighlightImport()],
  ])('%s makes nothing and clears the offer', async (_, act) => {
    const s = await imported()
    const before = s.native.callsOf('create_node').length
    s.undo.length = 0
    expect(await act(s.pdf)).toBeFalsy()
    expect(s.native.callsOf('create_node')).toHaveLength(before)
    expect(s.undo).toEqual([])
    expect(s.pdf.pendingHighlights.value).toBeNull()
  })

  it('ends with the store\'s error when the document note is gone, keeping the note made', async () => {
    const s = await imported()
    const entries = s.pdf.pendingHighlights.value!.entries
    s.undo.length = 0
    await s.store.deleteNode(s.document.id)
    await expect(s.pdf.confirmHighlightImport([entries[0]!, entries[3]!])).rejects.toThrow(
      `Source node ${s.document.id} does not exist`,
    )
    expect(s.undo).toHaveLength(1)
    expect(s.undo[0]!.map((id) => s.store.getNode(id)?.title)).toEqual(['First marked passage'])
  })

  it.each([
    ['a PDF without markings', (_n: FakeNative) => {}, []],
    [
      'annotations the command cannot read',
      (n: FakeNative) =>
        n.handle('extract_pdf_annotations', () => {
          throw 'Failed to load PDF: damaged'
        }),
      marks,
    ],
  ])('%s offers nothing and the graph offer still follows', async (_, arrange, annotations) => {
    const s = await setup({ text: 'Words.', annotations, script: () => ['# Paper\n\nBody'], seed: arrange })
    await s.run()
    expect(s.pdf.pendingHighlights.value).toBeNull()
    expect(s.documents).toHaveLength(1)
    expect(s.store.nodes.map((n) => n.title)).toEqual(['Paper'])
  })
})
