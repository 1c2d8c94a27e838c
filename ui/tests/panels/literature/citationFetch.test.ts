// The context menu's citation fetch over the nodes store on the fake native, with the literature
// service a scripted fake on 127.0.0.1 and the client's clock faked: the queue, its notices, the
// cross-reference pass over cached answers, the limit per paper and the wait reports.
import { describe, expect, it, vi } from 'vitest'
import { effectScope, ref, watch } from 'vue'
import { SemanticScholarClient } from '../../../src/bridge/semanticScholar'
import { useCitationFetch } from '../../../src/panels/literature/useCitationFetch'
import { useEdgesStore } from '../../../src/stores/edges'
import type { FakeNative } from '../../fakeNative'
import { startStore } from '../../stores/storeHarness'
import { scholarFakeEachTest } from './literatureSetup'
import {
  advance,
  paper,
  paperRoutes,
  runClock,
  useClientClock,
  type FakeRoutes,
} from './semanticScholarFake'

const scholar = scholarFakeEachTest()

const doiNote = (native: FakeNative, title: string, doi: string) =>
  native.addNode({ title, canvas_x: 0, canvas_y: 0, markdown_content: `---\ndoi: ${doi}\n---\n\n# ${title}\n`, node_type: 'citation' })

// One reference and one citing paper unless a test says otherwise.
const service = (doi: string, id: string, references = [paper(`${id}-r`)], citing = [paper(`${id}-c`)]): FakeRoutes =>
  paperRoutes(doi, id, references, citing)

async function controller(routes: FakeRoutes, seed: (native: FakeNative) => void) {
  const { native, store } = await startStore(seed)
  const edges = useEdgesStore()
  const fake = await scholar.start(routes)
  useClientClock()
  const client = new SemanticScholarClient({ baseUrl: fake.baseUrl })
  const affected = ref<string[]>([])
  const menuNode = ref<string | null>(null)
  const showToast = vi.fn()
  const scope = effectScope()
  const fetch = scope.run(() =>
    useCitationFetch({
      store: {
        getFilteredNodes: () => store.filteredNodes,
        getFilteredEdges: () => store.filteredEdges,
        getCurrentWorkspaceId: () => store.currentWorkspaceId,
        getNode: (id) => store.getNode(id),
        createNode: (input) => store.createNode(input),
        createEdge: (input) => edges.createEdge(input),
      },
      getAffectedNodeIds: () => affected.value,
      contextMenuNodeId: menuNode,
      showToast,
      client,
    }),
  )!
  const idOf = (title: string) => store.filteredNodes.find((n) => n.title === title)!.id
  const choose = (...titles: string[]) => {
    affected.value = titles.map(idOf)
    menuNode.value = affected.value[0] ?? null
  }
  const shown = () => showToast.mock.calls.map(([message, kind]) => `${kind}: ${message}`)
  const titleOf = (id: string) => store.getNode(id)?.title
  const links = () =>
    store.filteredEdges.filter((e) => e.link_type === 'cites').map((e) => [titleOf(e.source_node_id), titleOf(e.target_node_id)])
  return { native, store, client, fetch, scope, choose, shown, links, affected, menuNode }
}

describe('a run from the menu', () => {
  it('fetches the chosen papers one after the other, counting papers asked for meanwhile', async () => {
    const x = await controller({ ...service('10.1000/a', 'A'), ...service('10.1000/b', 'B'), ...service('10.1000/c', 'C') }, (n) => {
      doiNote(n, 'A', '10.1000/a')
      doiNote(n, 'B', '10.1000/b')
      doiNote(n, 'C', '10.1000/c')
      n.addNode({ title: 'Plain', canvas_x: 0, canvas_y: 0, markdown_content: 'no DOI' })
    })
    const papers: number[][] = []
    watch(x.fetch.fetchProgress, (p) => p && papers.push([p.paperIndex, p.paperCount]), { flush: 'sync' })
    x.choose('A', 'Plain', 'B')
    const run = x.fetch.handleFetchBoth()
    await advance(1000)
    expect([x.fetch.isFetchingCitations.value, x.fetch.queueSize.value]).toEqual([true, 2])
    x.choose('C')
    await x.fetch.handleFetchBoth()
    await runClock(run)
    expect(x.shown()).toEqual([
      'info: Fetching citations & references for 2 paper(s) (2 pending)',
      'info: Fetching citations & references for 1 paper(s) (3 pending)',
      'info: Building cross-references...',
      'success: Created 6 paper(s) and 6 edge(s)',
    ])
    expect([...new Set(papers.map((p) => p.join('/')))]).toEqual(['1/2', '2/3', '3/3'])
    // Three requests a paper; the cross-reference pass sends none.
    expect(scholar.fake.requests.length).toBe(9)
    expect([x.fetch.isFetchingCitations.value, x.fetch.queueSize.value, x.fetch.fetchProgress.value]).toEqual([false, 0, null])
  })

  it('links papers through cached answers after the run, without a request', async () => {
    const x = await controller(service('10.1000/b', 'B', [paper('P')], []), (n) => {
      doiNote(n, 'A', '10.1000/a')
      doiNote(n, 'B', '10.1000/b')
    })
    // A was expanded an hour ago: its answers are cached, and it cites P.
    const at = Date.now() - 3_600_000
    const cache = (key: string, data: unknown) => localStorage.setItem(`kavex_ss_cache_${key}`, JSON.stringify({ data, timestamp: at }))
    cache('doi_10.1000/a', paper('A', { externalIds: { DOI: '10.1000/a' } }))
    cache('refs_A', [paper('P')])
    cache('cites_A', [])
    x.choose('B')
    await runClock(x.fetch.handleFetchReferences())
    expect(x.shown()).toEqual([
      'info: Fetching references for 1 paper(s) (1 pending)',
      'info: Building cross-references...',
      'success: Created 1 paper(s) and 2 edge(s)',
    ])
    expect(x.links()).toEqual([['B', 'Paper P'], ['A', 'Paper P']])
    expect(scholar.fake.requests.map((p) => p.split('?')[0])).toEqual(['/graph/v1/paper/DOI:10.1000%2Fb', '/graph/v1/paper/B/references'])
  })

  it('says when nothing new was found', async () => {
    const x = await controller(service('10.1000/a', 'A', [], []), (n) => doiNote(n, 'A', '10.1000/a'))
    x.choose('A')
    await runClock(x.fetch.handleFetchCitations())
    expect(x.shown()).toEqual(['info: Fetching citations for 1 paper(s) (1 pending)', 'info: No new papers found'])
  })

  it.each<[string, string[], boolean, string]>([
    ['a selection without a DOI', ['Plain'], false, 'info: No papers with DOI found in selection'],
    ['nothing chosen', [], false, 'info: No papers with DOI found in selection'],
    ['papers already queued, while a run goes on', ['A'], true, 'info: Papers already in queue'],
  ])('queues nothing for %s', async (_, titles, whileRunning, message) => {
    const x = await controller(service('10.1000/a', 'A'), (n) => {
      doiNote(n, 'A', '10.1000/a')
      n.addNode({ title: 'Plain', canvas_x: 0, canvas_y: 0, markdown_content: 'no DOI' })
    })
    let run: Promise<void> | null = null
    if (whileRunning) {
      x.choose('A')
      run = x.fetch.handleFetchBoth()
      await advance(500)
    }
    x.choose(...titles)
    const before = x.fetch.queueSize.value
    await x.fetch.handleFetchCitations()
    expect(x.shown().at(whileRunning ? 1 : 0)).toBe(message)
    expect(x.fetch.queueSize.value).toBe(before)
    if (run) await runClock(run)
  })

  it('stops at a failed look-up, keeps that paper and the rest queued, and tries them again when asked', async () => {
    const x = await controller(
      { ...service('10.1000/a', 'A'), ...service('10.1000/b', 'B'), '/graph/v1/paper/DOI:10.1000/a': { status: 500 } },
      (n) => {
        doiNote(n, 'A', '10.1000/a')
        doiNote(n, 'B', '10.1000/b')
      },
    )
    x.choose('A', 'B')
    await runClock(x.fetch.handleFetchCitations())
    expect(x.shown()).toEqual([
      'info: Fetching citations for 2 paper(s) (2 pending)',
      'error: Could not look up citations: Semantic Scholar API error: 500',
      'info: No new papers found',
    ])
    expect([x.fetch.queueSize.value, x.fetch.isFetchingCitations.value]).toEqual([2, false])
    scholar.fake.route(service('10.1000/a', 'A'))
    x.choose('A')
    await runClock(x.fetch.handleFetchCitations())
    expect(x.shown().slice(3)).toEqual(['info: Papers already in queue', 'info: Building cross-references...', 'success: Created 2 paper(s) and 2 edge(s)'])
    expect(x.links()).toEqual([['Paper A-c', 'A'], ['Paper B-c', 'B']])
    expect(x.fetch.queueSize.value).toBe(0)
  })

  it('runs papers asked for while a run ends', async () => {
    const x = await controller({ ...service('10.1000/a', 'A', [], []), ...service('10.1000/b', 'B', [], []) }, (n) => {
      doiNote(n, 'A', '10.1000/a')
      doiNote(n, 'B', '10.1000/b')
    })
    x.choose('A')
    const run = x.fetch.handleFetchCitations()
    await advance(3200)
    // A's two requests are done: the run is in its closing pause.
    expect(scholar.fake.requests.length).toBe(2)
    x.choose('B')
    void x.fetch.handleFetchCitations()
    await runClock(run)
    expect(scholar.fake.requests.map((p) => p.split('?')[0])).toContain('/graph/v1/paper/B/citations')
    expect(x.fetch.queueSize.value).toBe(0)
  })

  it('cancels at the next paper, empties the queue and reports nothing else', async () => {
    const x = await controller({ ...service('10.1000/a', 'A'), ...service('10.1000/b', 'B') }, (n) => {
      doiNote(n, 'A', '10.1000/a')
      doiNote(n, 'B', '10.1000/b')
    })
    x.choose('A', 'B')
    const run = x.fetch.handleFetchCitations()
    await advance(1000)
    x.fetch.cancelFetch()
    await runClock(run)
    expect(x.shown()).toEqual(['info: Fetching citations for 2 paper(s) (2 pending)', 'info: Citation fetch cancelled'])
    expect(x.fetch.queueSize.value).toBe(0)
    expect(scholar.fake.requests.some((p) => p.includes('10.1000%2Fb'))).toBe(false)
  })

  it('creates at most 200 new papers for a paper cited 250 times, and says so on the console', async () => {
    const citing = Array.from({ length: 250 }, (_, i) => paper(`c${i}`))
    const x = await controller(service('10.1000/a', 'A', [], citing), (n) => doiNote(n, 'A', '10.1000/a'))
    x.choose('A')
    await runClock(x.fetch.handleFetchCitations())
    expect(x.store.filteredNodes.filter((n) => n.node_type === 'citation').length).toBe(201)
    expect(vi.mocked(console.warn)).toHaveBeenCalledWith('[CitationGraph] Stopped at 200 new papers for A')
    expect(x.shown()).toEqual([
      'info: Fetching citations for 1 paper(s) (1 pending)',
      'info: Building cross-references...',
      'success: Created 200 paper(s) and 200 edge(s)',
    ])
  })

  it('reports an unexpected failure', async () => {
    const x = await controller(service('10.1000/a', 'A'), (n) => doiNote(n, 'A', '10.1000/a'))
    x.native.handle('create_node', () => {
      throw 'Database error: disk full'
    })
    x.choose('A')
    await runClock(x.fetch.handleFetchCitations())
    expect(x.shown()).toEqual(['info: Fetching citations for 1 paper(s) (1 pending)', 'error: Failed to fetch papers'])
    expect(vi.mocked(console.error)).toHaveBeenCalledWith('Failed to fetch papers:', 'Database error: disk full')
    expect(x.fetch.isFetchingCitations.value).toBe(false)
  })
})

describe('what the menu and the overlay read', () => {
  it.each<[string[], boolean, number]>([
    [['A', 'B', 'Plain'], true, 2],
    [['Plain', 'A'], false, 1],
    [[], false, 0],
  ])('the menu on %j: node has a DOI %s, %i with a DOI', async (titles, hasDoi, count) => {
    const x = await controller({}, (n) => {
      doiNote(n, 'A', '10.1000/a')
      n.addNode({ title: 'B', canvas_x: 0, canvas_y: 0, markdown_content: 'See https://doi.org/10.1000/b' })
      n.addNode({ title: 'Plain', canvas_x: 0, canvas_y: 0, markdown_content: 'no DOI' })
    })
    x.choose(...titles)
    expect([x.fetch.contextMenuNodeHasDOI.value, x.fetch.contextMenuDOICount.value]).toEqual([hasDoi, count])
  })

  it('follows the wait reports of its client until its scope ends', async () => {
    const x = await controller({ ...service('10.1000/a', 'A', [], []) }, (n) => doiNote(n, 'A', '10.1000/a'))
    expect(x.fetch.waitStatus.value).toEqual({ isWaiting: false, remainingSeconds: 0, reason: null })
    x.choose('A')
    const run = x.fetch.handleFetchCitations()
    await advance(1000)
    // The paper has been asked for; its citations wait for their slot.
    expect(x.fetch.waitStatus.value).toEqual({ isWaiting: true, remainingSeconds: 2, reason: 'rate-limit' })
    await runClock(run)
    expect(x.fetch.waitStatus.value.isWaiting).toBe(false)
    x.scope.stop()
    expect(x.client.waitStatusCallback).toBeNull()
  })
})
