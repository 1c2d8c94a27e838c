// The document graph over the real nodes, edges and undo stores on the fake native: the offer, the
// build, the references checked against a scripted literature service on 127.0.0.1 (its clock
// faked, its I/O real), and the claims asked of a model on 127.0.0.1 through `simpleGenerate`.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { SemanticScholarClient } from '../../src/bridge/semanticScholar'
import { i18n } from '../../src/i18n'
import PdfGraphDialog from '../../src/panels/PdfGraphDialog.vue'
import { documentGraphStoreOf, useDocumentGraph, type DocumentGraphOptions } from '../../src/panels/useDocumentGraph'
import { useLLM } from '../../src/panels/useLLM'
import { useEdgesStore } from '../../src/stores/edges'
import type { FakeNative } from '../fakeNative'
import { startStore, toasts } from '../stores/storeHarness'
import { undoManagerOver } from '../stores/undoAdapter'
import { sseBody, startLoopback, type LoopbackServer, type ScriptedAnswer } from './llm/loopback'
import { installRelayStandIns } from './llm/relayStandIns'
import { advance, paper, startSemanticScholarFake, useClientClock, type FakeRoutes, type SemanticScholarFake } from './literature/semanticScholarFake'

let scholar: SemanticScholarFake | null = null
let model: LoopbackServer | null = null
afterEach(async () => {
  await scholar?.close()
  await model?.close()
  scholar = null
  model = null
  vi.useRealTimers()
})

const lines = (...parts: string[]) => parts.join('\n')
const DOC = { x: 100, y: 200 }

const ATTENTION_DOI = '10.48550/arXiv.1706.03762'
const REFERENCES = [
  `1. Vaswani, A. (2017). Attention is all you need. NeurIPS. doi:${ATTENTION_DOI}`,
  '2. Smith, J. (2020). A study of things. Journal of Stuff.',
  '3. Doe, K. (2019). Unknown paper here. Nowhere Press.',
  '4. Roe, R. (2018). Broken service paper. Some Journal.',
]
const PAPER = lines(
  'Preprint notice before the first heading.',
  '# Deep Nets Revisited',
  'We look at deep nets again.',
  '## Method',
  'How it was done.',
  '### Details',
  'The fine print.',
  '## Results',
  'What came out.',
  '# References',
  ...REFERENCES,
)

async function harness(seed?: (native: FakeNative) => void) {
  let documentId = ''
  const { native, store } = await startStore((n) => {
    documentId = n.addNode({ title: 'Deep Nets Revisited', canvas_x: DOC.x, canvas_y: DOC.y, markdown_content: 'the PDF' }).id
    seed?.(n)
  })
  const edges = useEdgesStore()
  const { manager } = undoManagerOver(store)
  const llm = useLLM()
  const client = new SemanticScholarClient({ baseUrl: scholar?.baseUrl ?? 'http://127.0.0.1:9' })
  const graph = useDocumentGraph({
    store: documentGraphStoreOf(store, edges),
    llm: { simpleGenerate: (prompt) => llm.simpleGenerate(prompt) },
    pushCreationUndo: (ids) => manager.pushCreationUndo(ids),
    client,
  })
  const node = (id: string) => store.getNode(id)!
  const titleOf = (id: string) => store.getNode(id)?.title
  const links = () =>
    edges.edges
      .filter((e) => e.link_type !== 'tagged')
      .map((e) => `${titleOf(e.source_node_id)} -${e.link_type}-> ${titleOf(e.target_node_id)}`)
  const creations = () => manager.undoStack.flatMap((e) => (e.type === 'creation' ? [e.creation.nodeIds] : []))
  return { native, store, edges, graph, documentId, node, links, creations }
}

const choose = (chosen: Partial<DocumentGraphOptions>): DocumentGraphOptions => ({
  sections: false,
  references: false,
  verify: false,
  zotero: false,
  semantic: false,
  ...chosen,
})

describe('offerGraph', () => {
  it.each<[string, string, { sectionCount: number; references: number } | null]>([
    ['two sections and no bibliography: no offer', lines('# A', 'a', '## B', 'b'), null],
    ['three sections: sections only', lines('# A', '## B', '## C'), { sectionCount: 3, references: 0 }],
    ['one section and a bibliography', lines('# A', 'a', '# References', '- One entry of text'), { sectionCount: 1, references: 1 }],
    ['two sections and a bibliography of short pieces only: no offer', lines('# A', '# B', '# References', '- short'), null],
    ['a text without headings: no offer', 'Only a paragraph of extracted text.', null],
  ])('%s', async (_, text, offered) => {
    const { graph } = await harness()
    graph.offerGraph(text, 'paper', 'doc-1', 10, 20)
    const pending = graph.pendingGraphImport.value
    expect(pending && { sectionCount: pending.sectionCount, references: pending.references.length }).toEqual(offered)
  })

  it('plans from 380 right of the note, and a later offer replaces the earlier one', async () => {
    const { graph } = await harness()
    graph.offerGraph(lines('# A', '## B', '## C'), 'first', 'doc-1', 10, 20)
    graph.offerGraph(PAPER, 'second', 'doc-2', 100, 200)
    const pending = graph.pendingGraphImport.value!
    expect([pending.filename, pending.documentNodeId, pending.sectionCount]).toEqual(['second', 'doc-2', 4])
    expect(pending.plan.nodes.map((n) => [n.key, n.x, n.y])).toEqual([
      ['s0', 480, 200], ['s1', 780, 200], ['s2', 1080, 200],
      ['r0', 1830, 200], ['r1', 1830, 350], ['r2', 1830, 500], ['r3', 1830, 650],
    ])
    graph.cancelGraphImport()
    expect(graph.pendingGraphImport.value).toBeNull()
  })
})

describe('confirmGraphImport', () => {
  it('builds the sections along the outline, tagged, and the citations cited by the first section, as one undo step', async () => {
    const { graph, documentId, node, links, creations, native } = await harness()
    graph.offerGraph(PAPER, 'Deep Nets Revisited', documentId, DOC.x, DOC.y)
    const building = graph.confirmGraphImport(choose({ sections: true, references: true }))
    expect(graph.pendingGraphImport.value).toBeNull()
    const result = await building

    expect(result.createdNodeIds.map((id) => [node(id).title, node(id).node_type, node(id).canvas_x, node(id).canvas_y])).toEqual([
      ['Deep Nets Revisited', 'note', 480, 200],
      ['Method', 'note', 780, 200],
      ['Results', 'note', 1080, 200],
      ['Attention is all you need', 'citation', 1830, 200],
      ['A study of things', 'citation', 1830, 350],
      ['Unknown paper here', 'citation', 1830, 500],
      ['Broken service paper', 'citation', 1830, 650],
    ])
    expect(result.citationNodeIds).toEqual(result.createdNodeIds.slice(3))
    expect(result.semanticSkipped).toBe(0)
    expect(node(result.createdNodeIds[1]!).markdown_content).toBe('How it was done.\n\n### Details\n\nThe fine print.')
    expect(node(result.createdNodeIds[3]!).markdown_content).toBe(
      `Vaswani, A. (2017). Attention is all you need. NeurIPS. doi:${ATTENTION_DOI}\n\nDOI: ${ATTENTION_DOI}`,
    )
    const created = native.callsOf('create_node').map((c) => (c.input as { tags?: string[] }).tags)
    expect(created).toEqual([...Array(3).fill(['deep-nets-revisited']), ...Array(4).fill(undefined)])
    expect(links()).toEqual([
      'Deep Nets Revisited -related-> Method',
      'Deep Nets Revisited -related-> Results',
      'Deep Nets Revisited -cites-> Attention is all you need',
      'Deep Nets Revisited -cites-> A study of things',
      'Deep Nets Revisited -cites-> Unknown paper here',
      'Deep Nets Revisited -cites-> Broken service paper',
    ])
    // The document's own note is the first section's namesake, not one of the built notes.
    expect(result.createdNodeIds).not.toContain(documentId)
    expect(creations()).toEqual([result.createdNodeIds])
  })

  it('links every citation from the document\'s note when the references are built without sections', async () => {
    const { graph, documentId, links, creations } = await harness()
    graph.offerGraph(PAPER, 'paper', documentId, DOC.x, DOC.y)
    const result = await graph.confirmGraphImport(choose({ references: true }))
    expect(result.createdNodeIds).toHaveLength(4)
    expect(links()).toEqual(REFERENCES.map((_, i) => `Deep Nets Revisited -cites-> ${['Attention is all you need', 'A study of things', 'Unknown paper here', 'Broken service paper'][i]}`))
    expect(creations()).toEqual([result.createdNodeIds])
  })

  it('resolves to nothing without an offer, and after a cancel', async () => {
    const { graph, native } = await harness()
    expect(await graph.confirmGraphImport(choose({ sections: true }))).toEqual({ createdNodeIds: [], citationNodeIds: [], semanticSkipped: 0 })
    graph.offerGraph(PAPER, 'paper', 'doc', 0, 0)
    graph.cancelGraphImport()
    expect(await graph.confirmGraphImport(choose({ sections: true, references: true }))).toEqual({ createdNodeIds: [], citationNodeIds: [], semanticSkipped: 0 })
    expect(native.callsOf('create_node')).toEqual([])
  })

  it('ends at a failed link, the notes made before it staying as one undo step', async () => {
    const { graph, store, documentId, creations } = await harness()
    graph.offerGraph(PAPER, 'paper', documentId, DOC.x, DOC.y)
    // The document's note went away while the dialog was open: the citations have no one to cite them.
    await store.deleteNode(documentId)
    await expect(graph.confirmGraphImport(choose({ references: true }))).rejects.toThrow(`Source node ${documentId} does not exist`)
    expect(creations()).toHaveLength(1)
    expect(creations()[0]!.map((id) => store.getNode(id)?.node_type)).toEqual(['citation', 'citation', 'citation', 'citation'])
  })
})

describe('verification against the literature service', () => {
  const routes: FakeRoutes = {
    [`/graph/v1/paper/DOI:${ATTENTION_DOI}`]: { body: paper('P1', { externalIds: { DOI: ATTENTION_DOI } }) },
    '/graph/v1/paper/search/match': (request) => {
      const query = request.query.get('query')
      if (query === 'A study of things') return { body: { data: [paper('P2', { externalIds: { DOI: '10.1000/things' } })] } }
      if (query === 'Unknown paper here') return { status: 404, body: { error: 'Title match not found' } }
      return { status: 500, body: { error: 'boom' } }
    },
  }

  it('marks each reference in turn, in the background, over the text the note has when its answer comes', async () => {
    scholar = await startSemanticScholarFake(routes)
    const { graph, documentId, node, store } = await harness()
    useClientClock()
    graph.offerGraph(PAPER, 'paper', documentId, DOC.x, DOC.y)
    const { citationNodeIds: ids } = await graph.confirmGraphImport(choose({ references: true, verify: true }))
    const before = ids.map((id) => node(id).markdown_content)
    // The user edits the last reference while the first look-ups are out.
    await store.updateNodeContent(ids[3]!, 'Edited by hand')
    await advance(12_000)

    const raw = REFERENCES.map((r) => r.replace(/^\d+\. /, ''))
    expect(ids.map((id) => node(id).markdown_content)).toEqual([
      `---\nverification: verified\n---\n${raw[0]}\n\nDOI: ${ATTENTION_DOI}`,
      `---\nverification: verified\n---\n${raw[1]}\n\nDOI: 10.1000/things`,
      `---\nverification: not_found\n---\n${raw[2]}`,
      '---\nverification: not_checked (lookup failed: HTTP 500)\n---\nEdited by hand',
    ])
    // Nothing was marked when the build resolved.
    expect(before.every((text) => !text?.includes('verification'))).toBe(true)
    expect(scholar.requests.map((path) => path.split('&')[0])).toEqual([
      `/graph/v1/paper/DOI:${encodeURIComponent(ATTENTION_DOI)}?fields=paperId,externalIds,title,authors,year,venue`,
      '/graph/v1/paper/search/match?query=A%20study%20of%20things',
      '/graph/v1/paper/search/match?query=Unknown%20paper%20here',
      '/graph/v1/paper/search/match?query=Broken%20service%20paper',
    ])
    // One request every three seconds, through the client's queue.
    expect(scholar.sent.map((s) => s.at - scholar!.sent[0]!.at)).toEqual([0, 3000, 6000, 9000])
  })

  it('checks nothing without the option or without the references', async () => {
    scholar = await startSemanticScholarFake(routes)
    const { graph, documentId } = await harness()
    useClientClock()
    graph.offerGraph(PAPER, 'paper', documentId, DOC.x, DOC.y)
    await graph.confirmGraphImport(choose({ references: true }))
    graph.offerGraph(PAPER, 'paper', documentId, DOC.x, DOC.y)
    await graph.confirmGraphImport(choose({ sections: true, verify: true }))
    await advance(6000)
    expect(scholar.requests).toEqual([])
  })
})

describe('the claims pass', () => {
  const long = (word: string, length: number) => `${word} `.repeat(Math.ceil(length / (word.length + 1))).slice(0, length).trim()
  const sections = {
    Alpha: long('ALPHA', 400),
    Bravo: long('BRAVO', 400),
    Charlie: long('CHARLIE', 5000),
    Delta: long('DELTA', 150),
    Echo: long('ECHO', 300),
  }
  const document = lines(
    '# Claims Paper',
    ...Object.entries(sections).flatMap(([title, text]) => [`## ${title}`, text]),
  )
  const longClaim = 'A claim that runs on for well over sixty characters, so its title is cut'
  const replies: Record<string, ScriptedAnswer | string> = {
    ALPHA: `Sure, here they are:\n${JSON.stringify([
      { claim: ' Deep nets generalise ', relation: 'supports' },
      { claim: '   ', relation: 'supports' },
      { claim: longClaim, relation: 'contradicts' },
      { claim: 'An aside', relation: 'maybe' },
    ])}\nHope this helps.`,
    BRAVO: 'I found no claims worth listing in this text.',
    CHARLIE: JSON.stringify(Array.from({ length: 6 }, (_, i) => ({ claim: `Claim ${i + 1}`, relation: null }))),
    ECHO: { status: 500, body: 'the model fell over' },
  }

  async function withModel() {
    const seen: { marker: string; prompt: string; status: string }[] = []
    let h!: Awaited<ReturnType<typeof harness>>
    model = await startLoopback({
      'POST /v1/chat/completions': (request) => {
        const messages = JSON.parse(request.body).messages as { role: string; content: string }[]
        const prompt = messages.find((m) => m.role === 'user')!.content
        const marker = Object.keys(replies).find((m) => prompt.includes(`Text:\n${m}`)) ?? '?'
        seen.push({ marker, prompt, status: h.graph.importStatus.value })
        const reply = replies[marker] ?? '[]'
        if (typeof reply !== 'string') return reply
        return { headers: { 'content-type': 'text/event-stream' }, body: sseBody([{ choices: [{ delta: { content: reply } }] }, '[DONE]']) }
      },
    })
    localStorage.setItem('kavex_llm_provider', 'openai-compatible')
    localStorage.setItem('kavex_llm_provider_configs', JSON.stringify({ 'openai-compatible': { baseUrl: `${model.url}/v1`, model: 'local' } }))
    h = await harness()
    installRelayStandIns(h.native)
    return { ...h, seen }
  }

  it('asks once per long section, makes at most four claims of each at their places, and counts what it could not read', async () => {
    const { graph, documentId, node, links, creations, seen } = await withModel()
    graph.offerGraph(document, 'claims', documentId, DOC.x, DOC.y)
    const plan = graph.pendingGraphImport.value!.plan
    const at = (title: string) => plan.nodes.find((n) => n.title === title)!
    const result = await graph.confirmGraphImport(choose({ sections: true, semantic: true }))

    // Delta's 150 characters are not sent; the sections go one after the other.
    expect(seen.map((s) => [s.marker, s.status])).toEqual([
      ['ALPHA', 'Extracting claims: Alpha...'],
      ['BRAVO', 'Extracting claims: Bravo...'],
      ['CHARLIE', 'Extracting claims: Charlie...'],
      ['ECHO', 'Extracting claims: Echo...'],
    ])
    expect(graph.importStatus.value).toBe('')
    const charlie = seen.find((s) => s.marker === 'CHARLIE')!.prompt
    expect(charlie.endsWith(`\n\nText:\n${sections.Charlie.slice(0, 4000)}`)).toBe(true)
    expect(charlie).toMatch(/ONLY a JSON array/)
    expect(result.semanticSkipped).toBe(2) // Bravo answered no array, Echo's call failed

    const claims = result.createdNodeIds.slice(plan.nodes.length)
    const alpha = at('Alpha')
    const charlieNode = at('Charlie')
    expect(claims.map((id) => [node(id).title, node(id).markdown_content, node(id).canvas_x, node(id).canvas_y])).toEqual([
      ['Deep nets generalise', 'Deep nets generalise', alpha.x + 40, alpha.y + 260],
      [`${longClaim.slice(0, 57)}...`, longClaim, alpha.x + 40, alpha.y + 260 + 2 * 120],
      ['An aside', 'An aside', alpha.x + 40, alpha.y + 260 + 3 * 120],
      ...[0, 1, 2, 3].map((j) => [`Claim ${j + 1}`, `Claim ${j + 1}`, charlieNode.x + 40, charlieNode.y + 260 + j * 120]),
    ])
    expect(links().filter((l) => !l.startsWith('Claims Paper'))).toEqual([
      'Alpha -supports-> Deep nets generalise',
      `Alpha -contradicts-> ${longClaim.slice(0, 57)}...`,
      'Alpha -related-> An aside',
      ...[1, 2, 3, 4].map((n) => `Charlie -related-> Claim ${n}`),
    ])
    expect(creations()).toEqual([result.createdNodeIds.slice(0, plan.nodes.length), claims])
  })

  it.each([
    ['the option is off', { sections: true, references: true }],
    ['the sections are not built', { references: true, semantic: true }],
  ])('asks nothing when %s', async (_, chosen) => {
    const { graph, documentId, seen } = await withModel()
    graph.offerGraph(document, 'claims', documentId, DOC.x, DOC.y)
    const result = await graph.confirmGraphImport(choose(chosen))
    expect(result.semanticSkipped).toBe(0)
    expect(seen).toEqual([])
    expect(toasts()).toEqual([])
  })
})

describe('PdfGraphDialog', () => {
  let app: App | null = null
  afterEach(() => {
    app?.unmount()
    app = null
    document.body.innerHTML = ''
  })

  function mountDialog(props: { sectionCount: number; referenceCount: number; zoteroAvailable: boolean; llmAvailable: boolean }) {
    const emitted: unknown[] = []
    app = createApp(PdfGraphDialog, {
      filename: 'paper',
      ...props,
      onImport: (options: DocumentGraphOptions) => emitted.push(options),
      onCancel: () => emitted.push('cancel'),
    }).use(i18n)
    app.mount(document.body.appendChild(document.createElement('div')))
    const box = (option: string) => document.querySelector<HTMLInputElement>(`[data-option="${option}"] input`)
    // Each option as shown: absent, or [checked, disabled].
    const state = () =>
      Object.fromEntries(['sections', 'references', 'verify', 'zotero', 'semantic'].map((o) => {
        const input = box(o)
        return [o, input ? [input.checked, input.disabled] : null]
      }))
    const toggle = async (option: string) => {
      box(option)!.click()
      await nextTick()
    }
    const build = document.querySelector<HTMLButtonElement>('.graph-build')!
    return { emitted, state, toggle, build }
  }

  it.each([
    [
      'three sections, no references, both services',
      { sectionCount: 3, referenceCount: 0, zoteroAvailable: true, llmAvailable: true },
      { sections: [true, false], references: [false, true], verify: [false, true], zotero: [false, true], semantic: [false, false] },
      true,
    ],
    [
      'two sections and references, no services',
      { sectionCount: 2, referenceCount: 5, zoteroAvailable: false, llmAvailable: false },
      { sections: [false, false], references: [true, false], verify: [true, false], zotero: null, semantic: null },
      true,
    ],
    [
      'one section and no reference',
      { sectionCount: 1, referenceCount: 0, zoteroAvailable: true, llmAvailable: true },
      { sections: [false, true], references: [false, true], verify: [false, true], zotero: [false, true], semantic: [false, true] },
      false,
    ],
  ])('starts with %s', async (_, props, start, buildable) => {
    const { state, build } = mountDialog(props)
    await nextTick()
    expect(state()).toEqual(start)
    expect(build.disabled).toBe(!buildable)
  })

  it('sends a sub-option only with its parent, and cancels from the backdrop and "Keep single node"', async () => {
    const { emitted, state, toggle, build } = mountDialog({ sectionCount: 4, referenceCount: 3, zoteroAvailable: true, llmAvailable: true })
    await nextTick()
    expect(document.querySelector('.graph-heading')?.textContent).toBe('Expand into a graph')
    expect(document.querySelector('.graph-lead')?.textContent).toBe(
      'This document has structure. Choose what becomes part of your graph; the single node stays either way.',
    )
    expect([...document.querySelectorAll('.graph-label')].map((l) => l.textContent)).toEqual([
      '4 sections as nodes', '3 references as citation nodes', 'Verify against Semantic Scholar', 'Add references to Zotero', 'Extract claims with the AI',
    ])
    await toggle('zotero')
    await toggle('semantic')
    build.click()
    await toggle('references')
    expect(state().verify).toEqual([true, true])
    build.click()
    await toggle('sections')
    expect(build.disabled).toBe(true)
    build.click()
    document.querySelector<HTMLButtonElement>('.graph-keep')!.click()
    const backdrop = document.querySelector<HTMLElement>('.graph-backdrop')!
    backdrop.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    backdrop.click()
    // A press that began inside the dialog and ended outside cancels nothing.
    document.querySelector<HTMLElement>('.pdf-graph-dialog')!.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    backdrop.click()
    expect(emitted).toEqual([
      { sections: true, references: true, verify: true, zotero: true, semantic: true },
      { sections: true, references: false, verify: false, zotero: false, semantic: true },
      'cancel',
      'cancel',
    ])
  })
})
