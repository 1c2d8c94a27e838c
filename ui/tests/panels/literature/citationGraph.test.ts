// Citation expansion over the nodes store on the fake native, with the literature service a
// scripted fake on 127.0.0.1 and the client's clock faked: where new papers land, how papers on
// the canvas are recognised, stubs, limits and failures.
import { describe, expect, it, vi } from 'vitest'
import type { Node } from '../../../src/bridge/contracts'
import { SemanticScholarClient, type SemanticScholarPaper } from '../../../src/bridge/semanticScholar'
import { fanPosition, normalizeTitle, useCitationGraph } from '../../../src/panels/literature/useCitationGraph'
import { useEdgesStore } from '../../../src/stores/edges'
import { citationStubFieldsOf, citationStubText } from '../../../src/text/citations'
import type { FakeNative } from '../../fakeNative'
import { startStore } from '../../stores/storeHarness'
import { scholarFakeEachTest } from './literatureSetup'
import {
  citationsAnswer,
  paper,
  paperRoutes,
  referencesAnswer,
  runClock,
  useClientClock,
  type FakeRoutes,
} from './semanticScholarFake'

const scholar = scholarFakeEachTest()

const frontMatter = (fields: Record<string, string>) =>
  `---\n${Object.entries(fields).map(([k, v]) => `${k}: ${v}`).join('\n')}\n---\n\n# Note\n`

// No citing papers unless a test says otherwise.
const service = (doi: string, id: string, references: SemanticScholarPaper[], citing: SemanticScholarPaper[] = []): FakeRoutes =>
  paperRoutes(doi, id, references, citing)

/** A canvas whose notes `seed` makes, and the expansion over it. */
async function expansion(routes: FakeRoutes, seed: (native: FakeNative) => void) {
  const { native, store } = await startStore(seed)
  const edges = useEdgesStore()
  const fake = await scholar.start(routes)
  useClientClock()
  const graph = useCitationGraph({
    getNodes: () => store.filteredNodes,
    getEdges: () => store.filteredEdges,
    createNode: (input) => store.createNode(input),
    createEdge: (input) => edges.createEdge(input),
    getCurrentWorkspaceId: () => store.currentWorkspaceId,
    client: new SemanticScholarClient({ baseUrl: fake.baseUrl }),
  })
  const byTitle = (title: string) => store.filteredNodes.find((n) => n.title === title)
  const links = () =>
    store.filteredEdges.filter((e) => e.link_type === 'cites').map((e) => [titleOf(e.source_node_id), titleOf(e.target_node_id)])
  const titleOf = (id: string) => store.getNode(id)?.title
  return { native, store, graph, byTitle, links }
}

const source = (native: FakeNative, text = frontMatter({ doi: '10.1000/src' }), extra: Partial<Node> = {}) =>
  native.addNode({ title: 'Source', canvas_x: 1000, canvas_y: 1000, width: 300, height: 200, markdown_content: text, node_type: 'citation', ...extra })

describe('placement', () => {
  it.each<[number, 'above' | 'below', number, number]>([
    [0, 'above', 990, 500],
    [1, 'above', 990 + 500 * Math.sin(0.12), 1000 - 500 * Math.cos(0.12)],
    [2, 'above', 990 - 500 * Math.sin(0.12), 1000 - 500 * Math.cos(0.12)],
    [3, 'above', 990 + 500 * Math.sin(0.24), 1000 - 500 * Math.cos(0.24)],
    [0, 'below', 990, 1500],
    [1, 'below', 990 - 500 * Math.sin(0.12), 1000 + 500 * Math.cos(0.12)],
  ])('paper %i %s a 300-wide source at (1000, 1000)', (n, side, x, y) => {
    const at = fanPosition({ canvas_x: 1000, canvas_y: 1000, width: 300 }, n, side)
    expect(at.x).toBeCloseTo(x, 6)
    expect(at.y).toBeCloseTo(y, 6)
  })

  it.each([
    ['Graph Théory: A Survey!', 'graph thory a survey'],
    ['  Deep\t\nLearning  ', 'deep learning'],
    ['snake_case 42', 'snake_case 42'],
    ['¿Qué?', 'qu'],
  ])('normalises the title %j to %j', (title, normal) => {
    expect(normalizeTitle(title)).toBe(normal)
  })
})

describe('the per-node fetch', () => {
  it('puts references below and citing papers above, on one fan, each linked by "cites"', async () => {
    const refs = [paper('r1', { externalIds: { DOI: '10.1000/r1' } }), paper('r2')]
    const citing = [paper('c1'), paper('c2')]
    const x = await expansion(service('10.1000/src', 'S', refs, citing), (n) => source(n))
    const src = x.byTitle('Source')!
    const result = await runClock(x.graph.fetchBothForNode(src.id, { paperIndex: 2, paperCount: 3 }))
    expect(result).toEqual({ edgesCreated: 4, papersCreated: 4 })
    const placed = ['Paper r1', 'Paper r2', 'Paper c1', 'Paper c2'].map((t) => x.byTitle(t)!)
    const expected = [fanPosition(src, 0, 'below'), fanPosition(src, 1, 'below'), fanPosition(src, 2, 'above'), fanPosition(src, 3, 'above')]
    placed.forEach((node, i) => {
      expect(node.canvas_x).toBeCloseTo(expected[i]!.x, 6)
      expect(node.canvas_y).toBeCloseTo(expected[i]!.y, 6)
      expect([node.node_type, node.width, node.height, node.color_theme, node.tags, node.workspace_id]).toEqual(['citation', 320, 220, null, null, null])
    })
    expect(placed[0]!.markdown_content).toBe(citationStubText(citationStubFieldsOf(refs[0]!)).trim())
    expect(x.links()).toEqual([['Source', 'Paper r1'], ['Source', 'Paper r2'], ['Paper c1', 'Source'], ['Paper c2', 'Source']])
    expect(x.native.callsOf('create_edge').map((c) => (c.input as { label: string }).label)).toEqual(['cites', 'cites', 'cites', 'cites'])
    // The progress stays for the controller to clear.
    expect(x.graph.isFetchingCitations.value).toBe(true)
    expect(x.graph.fetchProgress.value).toEqual({ current: 2, total: 2, paperTitle: 'Paper c2', paperIndex: 2, paperCount: 3 })
    x.graph.resetFetchState()
    expect([x.graph.isFetchingCitations.value, x.graph.fetchProgress.value]).toEqual([false, null])
  })

  it.each<[string, string, string, SemanticScholarPaper]>([
    ['the DOI in another letter case', 'Known', frontMatter({ doi: '10.5555/KNOWN.Paper' }), paper('k', { externalIds: { DOI: '10.5555/known.paper' } })],
    ['a bare DOI in the text', 'Known', 'See https://doi.org/10.5555/bare for it.', paper('k', { externalIds: { DOI: '10.5555/BARE' } })],
    ['the service id', 'Known', frontMatter({ semantic_scholar_id: 'abc123' }), paper('abc123', { title: 'Another title' })],
    ['the title without accents and marks', 'Graph Théory: a survey', 'plain note', paper('k', { title: 'graph thory - A SURVEY' })],
  ])('links a reference already on the canvas by %s, creating no node', async (_, title, text, reference) => {
    const x = await expansion(service('10.1000/src', 'S', [reference]), (n) => {
      source(n)
      n.addNode({ title, canvas_x: 0, canvas_y: 0, markdown_content: text })
    })
    const result = await runClock(x.graph.fetchReferencesForNode(x.byTitle('Source')!.id))
    expect(result).toEqual({ edgesCreated: 1, papersCreated: 0 })
    expect(x.links()).toEqual([['Source', title]])
  })

  it('expands a node whose DOI is only in its text, and a second fetch adds nothing', async () => {
    const x = await expansion(service('10.1000/src', 'S', [paper('r1')], [paper('c1')]), (n) =>
      source(n, 'Published as doi:10.1000/src.'),
    )
    const id = x.byTitle('Source')!.id
    expect(await runClock(x.graph.fetchBothForNode(id))).toEqual({ edgesCreated: 2, papersCreated: 2 })
    x.graph.resetFetchState()
    expect(await runClock(x.graph.fetchBothForNode(id))).toEqual({ edgesCreated: 0, papersCreated: 0 })
    expect(x.native.callsOf('create_edge').length).toBe(2)
    expect(x.native.callsOf('create_node').length).toBe(2)
  })

  // The store refuses a link from a note to itself; that refusal used to end the whole run.
  it('gives the source no link to itself when a listed paper is the source', async () => {
    const self = paper('S', { externalIds: { DOI: '10.1000/SRC' } })
    const x = await expansion(service('10.1000/src', 'S', [self, paper('r1')], [self]), (n) => source(n))
    expect(await runClock(x.graph.fetchBothForNode(x.byTitle('Source')!.id))).toEqual({ edgesCreated: 1, papersCreated: 1 })
    expect(x.links()).toEqual([['Source', 'Paper r1']])
  })

  it('skips a reference without a title: no node and no link', async () => {
    const x = await expansion(service('10.1000/src', 'S', [paper('r1', { title: null }), paper('r2')]), (n) => source(n))
    expect(await runClock(x.graph.fetchReferencesForNode(x.byTitle('Source')!.id))).toEqual({ edgesCreated: 1, papersCreated: 1 })
    expect(x.links()).toEqual([['Source', 'Paper r2']])
  })

  it.each<[string, string, object, SemanticScholarPaper[], SemanticScholarPaper[], number, boolean]>([
    ['references beyond maxReferences', 'references', { maxReferences: 3 }, ['a', 'b', 'c', 'd', 'e'].map((i) => paper(i)), [], 3, true],
    ['both directions counted together', 'both', { maxPapers: 3 }, [paper('a'), paper('b')], [paper('c'), paper('d')], 3, true],
    ['a limit met by the last paper', 'references', { maxReferences: 2 }, [paper('a'), paper('b')], [], 2, false],
  ])('stops at the limit: %s', async (_, direction, limits, refs, citing, created, logged) => {
    const x = await expansion(service('10.1000/src', 'S', refs, citing), (n) => source(n))
    const id = x.byTitle('Source')!.id
    const fetch = direction === 'both' ? x.graph.fetchBothForNode : x.graph.fetchReferencesForNode
    const result = await runClock(fetch(id, limits))
    expect(result).toEqual({ edgesCreated: created, papersCreated: created })
    const limit = Object.values(limits)[0] as number
    const stopLine = `[CitationGraph] Stopped at ${limit} new papers for Source`
    expect(vi.mocked(console.warn).mock.calls.some((c) => c[0] === stopLine)).toBe(logged)
  })

  it.each<[string, FakeRoutes, string]>([
    ['the paper', { '/graph/v1/paper/DOI:10.1000/src': { status: 500 } }, 'Semantic Scholar API error: 500'],
    ['the references', { ...service('10.1000/src', 'S', []), '/graph/v1/paper/S/references': { status: 403 } }, 'Semantic Scholar API error: 403'],
  ])('a failed look-up of %s ends the fetch with its message and clears the progress', async (_, routes, message) => {
    const x = await expansion(routes, (n) => source(n))
    expect(await runClock(x.graph.fetchBothForNode(x.byTitle('Source')!.id))).toEqual({ edgesCreated: 0, papersCreated: 0, error: message })
    expect([x.graph.isFetchingCitations.value, x.graph.fetchProgress.value]).toEqual([false, null])
    expect(x.native.callsOf('create_node')).toEqual([])
  })

  it.each<[string, (n: FakeNative) => void, FakeRoutes]>([
    ['no DOI (a service id alone)', (n) => source(n, frontMatter({ semantic_scholar_id: 'S' })), {}],
    ['a paper the service does not know', (n) => source(n), {}],
  ])('does nothing for a node with %s', async (_, seed, routes) => {
    const x = await expansion(routes, seed)
    expect(await runClock(x.graph.fetchBothForNode(x.byTitle('Source')!.id))).toEqual({ edgesCreated: 0, papersCreated: 0 })
    expect(x.native.callsOf('create_node')).toEqual([])
  })

  it('does nothing once cancelled', async () => {
    const x = await expansion(service('10.1000/src', 'S', [paper('a')]), (n) => source(n))
    x.graph.cancelFetch()
    expect(await x.graph.fetchReferencesForNode(x.byTitle('Source')!.id)).toEqual({ edgesCreated: 0, papersCreated: 0 })
    expect(scholar.fake.requests).toEqual([])
  })
})

describe('the build', () => {
  const twelve = Array.from({ length: 12 }, (_, i) => paper(`r${i}`))

  it('makes at most 10 stubs per paper, diagonally from 400 units right of it; citing papers get no node', async () => {
    const x = await expansion(service('10.1000/src', 'S', twelve, [paper('c1')]), (n) => source(n))
    const result = await runClock(x.graph.buildCitationGraph())
    expect(result).toEqual({ edgesCreated: 10, stubNodesCreated: 10, errors: [], papersProcessed: 1, cancelled: false })
    const stubs = x.store.filteredNodes.filter((n) => n.node_type === 'citation-stub')
    expect(stubs.map((n) => [n.title, n.canvas_x, n.canvas_y, n.width, n.height])).toEqual(
      Array.from({ length: 10 }, (_, s) => [`Paper r${s}`, 1400 + s * 50, 1000 + s * 50, 250, 150]),
    )
    expect(x.graph.progress.value).toEqual({ phase: 'done', current: 1, total: 1, currentPaper: '', errors: [] })
  })

  it('makes an "Untitled" stub for a reference without a title, and a second build adds nothing', async () => {
    const x = await expansion(service('10.1000/src', 'S', [paper('r1', { title: null })], [paper('c1')]), (n) => {
      source(n)
      n.addNode({ title: 'Paper c1', canvas_x: 0, canvas_y: 0, markdown_content: 'cites the source' })
    })
    expect(await runClock(x.graph.buildCitationGraph())).toMatchObject({ edgesCreated: 2, stubNodesCreated: 1 })
    expect(x.links()).toEqual([['Source', 'Untitled'], ['Paper c1', 'Source']])
    expect(await runClock(x.graph.buildCitationGraph())).toMatchObject({ edgesCreated: 0, stubNodesCreated: 0 })
    expect(x.native.callsOf('create_edge').length).toBe(2)
  })

  it('takes a paper known by its service id, leaves stubs out, and collects failures per paper', async () => {
    const x = await expansion(
      {
        '/graph/v1/paper/S1': { body: paper('S1') },
        '/graph/v1/paper/S1/references': referencesAnswer([paper('r1')]),
        '/graph/v1/paper/S1/citations': citationsAnswer([]),
        '/graph/v1/paper/DOI:10.1000/broken': { body: paper('B') },
        '/graph/v1/paper/B/references': { status: 500 },
      },
      (n) => {
        n.addNode({ title: 'By id', canvas_x: 0, canvas_y: 0, markdown_content: frontMatter({ semantic_scholar_id: 'S1' }) })
        n.addNode({ title: 'Unknown', canvas_x: 0, canvas_y: 0, markdown_content: frontMatter({ doi: '10.1000/none' }) })
        n.addNode({ title: 'Broken', canvas_x: 0, canvas_y: 0, markdown_content: frontMatter({ doi: '10.1000/broken' }) })
        n.addNode({ title: 'A stub', canvas_x: 0, canvas_y: 0, markdown_content: frontMatter({ doi: '10.1000/stub' }), node_type: 'citation-stub' })
      },
    )
    vi.mocked(console.error).mockClear()
    const result = await runClock(x.graph.buildCitationGraph({ createStubs: false }))
    expect(result).toEqual({
      edgesCreated: 0,
      stubNodesCreated: 0,
      errors: ['Paper not found: Unknown', 'Error processing Broken: Semantic Scholar API error: 500'],
      papersProcessed: 3,
      cancelled: false,
    })
    expect(vi.mocked(console.error).mock.calls.map((c) => c[0])).toContain('[CitationGraph] Error processing Broken:')
    expect(scholar.fake.requests.some((p) => p.includes('stub'))).toBe(false)
  })

  it('answers without a request when no node names a paper', async () => {
    const x = await expansion({}, (n) => n.addNode({ title: 'Plain', canvas_x: 0, canvas_y: 0, markdown_content: 'no identifiers' }))
    expect(await x.graph.buildCitationGraph()).toEqual({
      edgesCreated: 0,
      stubNodesCreated: 0,
      errors: ['No papers with DOI or Semantic Scholar ID found'],
      papersProcessed: 0,
      cancelled: false,
    })
    expect([x.graph.progress.value, x.graph.isBuilding.value]).toEqual([null, false])
  })

  it('stops before the next paper when asked to', async () => {
    const x = await expansion({ ...service('10.1000/a', 'A', [paper('r1')]), ...service('10.1000/b', 'B', [paper('r2')]) }, (n) => {
      n.addNode({ title: 'A', canvas_x: 0, canvas_y: 0, markdown_content: frontMatter({ doi: '10.1000/a' }) })
      n.addNode({ title: 'B', canvas_x: 0, canvas_y: 0, markdown_content: frontMatter({ doi: '10.1000/b' }) })
    })
    const build = x.graph.buildCitationGraph()
    expect(x.graph.isBuilding.value).toBe(true)
    x.graph.cancelBuild()
    expect(await runClock(build)).toMatchObject({ papersProcessed: 1, stubNodesCreated: 1, cancelled: true })
    expect(scholar.fake.requests.some((p) => p.includes('10.1000%2Fb'))).toBe(false)
  })

  it('with cacheOnly reads the cache alone: uncached papers are skipped without a word', async () => {
    const x = await expansion(service('10.1000/a', 'A', [paper('r1')]), (n) => {
      n.addNode({ title: 'A', canvas_x: 0, canvas_y: 0, markdown_content: frontMatter({ doi: '10.1000/a' }) })
      n.addNode({ title: 'Paper r1', canvas_x: 0, canvas_y: 0, markdown_content: frontMatter({ doi: '10.1000/uncached' }) })
    })
    const client = new SemanticScholarClient({ baseUrl: scholar.fake.baseUrl })
    await runClock(Promise.all([client.getPaperByDOI('10.1000/a'), client.getReferences('A')]))
    const asked = scholar.fake.requests.length
    expect(await x.graph.buildCitationGraph({ cacheOnly: true, createStubs: false })).toEqual({
      edgesCreated: 1,
      stubNodesCreated: 0,
      errors: [],
      papersProcessed: 2,
      cancelled: false,
    })
    expect(scholar.fake.requests.length).toBe(asked)
    expect(x.links()).toEqual([['A', 'Paper r1']])
  })
})
